// The least-impedance division of one feature among its traversed pieces: dominance with ties to the lower
// facility, head-on meetings cut where the costs are equal, overlaps of one facility cut back, and the same
// results for travel towards the facilities with the ends exchanged back.

#include "servicearea/tin/MinimumImpedanceSelection.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace meridane {
namespace {

// A piece of feature 7 of source 1, which runs along the x axis from 0 to 100: points at 100 x position.
struct PieceCase {
    int32_t facility;
    double from;
    double to;
    double fromCost;
    double toCost;
};

TraversedPiece MakePiece(const PieceCase& s, uint32_t edgeOid) {
    TraversedPiece p = TraversedPiece::Empty();
    p.SourceID = 1;
    p.SourceOID = 7;
    p.EdgeOID = edgeOid;
    p.FacilityID = s.facility;
    p.FromPosition = s.from;
    p.ToPosition = s.to;
    p.FromCost = s.fromCost;
    p.ToCost = s.toCost;
    p.X1 = 100.0 * s.from;
    p.Y1 = 0.0;
    p.X2 = 100.0 * s.to;
    p.Y2 = 0.0;
    return p;
}

// For travel towards the facilities a piece's FromCost lies at its ToPosition: the same stretch is given
// with its ends exchanged.
PieceCase Mirrored(PieceCase s) {
    std::swap(s.from, s.to);
    return s;
}

std::vector<TraversedPiece> Select(const std::vector<PieceCase>& cases, bool towards) {
    PagedArray<TraversedPiece> in(TraversedPiece::Empty());
    PagedArray<TraversedPiece> out(TraversedPiece::Empty());
    uint32_t oid = 1;
    for (const PieceCase& s : cases) {
        EXPECT_TRUE(in.append(MakePiece(towards ? Mirrored(s) : s, oid++)));
    }
    EXPECT_TRUE(SelectMinimumImpedancePieces(in, -1, true, !towards, out));
    std::vector<TraversedPiece> pieces;
    for (int32_t i = 0; i < out.count(); ++i) {
        pieces.push_back(*out.at(i));
    }
    std::sort(pieces.begin(), pieces.end(), [](const TraversedPiece& a, const TraversedPiece& b) {
        return a.FacilityID != b.FacilityID
                   ? a.FacilityID < b.FacilityID
                   : std::min(a.FromPosition, a.ToPosition) < std::min(b.FromPosition, b.ToPosition);
    });
    return pieces;
}

TEST(MinimumImpedanceSelection, EachStretchKeepsTheCheapestPiece) {
    const struct {
        const char* label;
        std::vector<PieceCase> in;
        std::vector<PieceCase> out;
    } kCases[] = {
        {"equal pieces keep the lower facility",
         {{9, 0.2, 0.6, 3, 7}, {4, 0.2, 0.6, 3, 7}},
         {{4, 0.2, 0.6, 3, 7}}},
        {"a piece of no length goes", {{1, 0.0, 1.0, 0, 10}, {2, 0.4, 0.4, 1, 1}}, {{1, 0.0, 1.0, 0, 10}}},
        {"a dominated piece goes", {{2, 0.2, 0.5, 5, 8}, {1, 0.0, 1.0, 0, 10}}, {{1, 0.0, 1.0, 0, 10}}},
        {"head-on at equal slopes meet halfway",
         {{1, 0.0, 1.0, 0, 10}, {2, 1.0, 0.0, 0, 10}},
         {{1, 0.0, 0.5, 0, 5}, {2, 1.0, 0.5, 0, 5}}},
        {"head-on with a later start meet where the costs are equal",
         {{1, 0.0, 1.0, 0, 10}, {2, 1.0, 0.0, 4, 14}},
         {{1, 0.0, 0.7, 0, 7}, {2, 1.0, 0.7, 4, 7}}},
        {"the earlier piece keeps the overlap",
         {{1, 0.0, 0.6, 0, 6}, {1, 0.4, 1.0, 5, 11}},
         {{1, 0.0, 0.6, 0, 6}, {1, 0.6, 1.0, 7, 11}}},
        {"the later piece keeps the overlap",
         {{1, 0.0, 0.6, 0, 6}, {1, 0.4, 1.0, 3, 9}},
         {{1, 0.0, 0.4, 0, 4}, {1, 0.4, 1.0, 3, 9}}},
        {"pieces that only touch stay as they are",
         {{1, 0.0, 0.5, 0, 5}, {2, 1.0, 0.5, 2, 7}},
         {{1, 0.0, 0.5, 0, 5}, {2, 1.0, 0.5, 2, 7}}},
    };

    for (const bool towards : {false, true}) {
        for (const auto& c : kCases) {
            SCOPED_TRACE(std::string(c.label) + (towards ? ", towards" : ", from"));
            const std::vector<TraversedPiece> got = Select(c.in, towards);
            ASSERT_EQ(got.size(), c.out.size());
            for (size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE(i);
                const PieceCase want = towards ? Mirrored(c.out[i]) : c.out[i];
                EXPECT_EQ(got[i].FacilityID, want.facility);
                EXPECT_NEAR(got[i].FromPosition, want.from, 1e-12);
                EXPECT_NEAR(got[i].ToPosition, want.to, 1e-12);
                EXPECT_NEAR(got[i].FromCost, want.fromCost, 1e-9);
                EXPECT_NEAR(got[i].ToCost, want.toCost, 1e-9);
                // The points moved with the positions.
                EXPECT_NEAR(got[i].X1, 100.0 * want.from, 1e-9);
                EXPECT_NEAR(got[i].X2, 100.0 * want.to, 1e-9);
                EXPECT_EQ(got[i].Removed, 0);
            }
        }
    }
}

// A feature traversed once passes untouched; other features are resolved apart; an exclusive selection for
// one facility keeps only that facility's pieces, after the division among all of them.
TEST(MinimumImpedanceSelection, SelectsPerFeatureAndForOneFacility) {
    PagedArray<TraversedPiece> in(TraversedPiece::Empty());
    TraversedPiece lone = MakePiece({3, 0.0, 1.0, 0, 10}, 1);
    lone.SourceOID = 2;
    ASSERT_TRUE(in.append(lone));
    ASSERT_TRUE(in.append(MakePiece({1, 0.0, 1.0, 0, 10}, 2)));
    ASSERT_TRUE(in.append(MakePiece({2, 1.0, 0.0, 4, 14}, 3)));

    const struct {
        const char* label;
        int32_t facility;
        bool exclusive;
        std::vector<uint32_t> edges;
    } kCases[] = {
        {"all facilities", -1, true, {1, 2, 3}},
        {"facility 2 only", 2, true, {3}},
        {"every facility when not exclusive", 2, false, {1, 2, 3}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        PagedArray<TraversedPiece> out(TraversedPiece::Empty());
        ASSERT_TRUE(SelectMinimumImpedancePieces(in, c.facility, c.exclusive, true, out));
        std::vector<uint32_t> edges;
        for (int32_t i = 0; i < out.count(); ++i) {
            edges.push_back(out.at(i)->EdgeOID);
            if (out.at(i)->EdgeOID == 3) {
                EXPECT_NEAR(out.at(i)->ToPosition, 0.7, 1e-12);
            }
        }
        std::sort(edges.begin(), edges.end());
        EXPECT_EQ(edges, c.edges);
    }
}

TEST(MinimumImpedanceSelection, PieceCostAndEnds) {
    const TraversedPiece p = MakePiece({1, 0.2, 0.6, 2, 6}, 1);
    EXPECT_DOUBLE_EQ(PieceCostAtPosition(p, 0.2), 2.0);
    EXPECT_DOUBLE_EQ(PieceCostAtPosition(p, 0.6), 6.0);
    EXPECT_NEAR(PieceCostAtPosition(p, 0.5), 5.0, 1e-12);
    // Outside [0, 1] the position is clamped; a piece of no length has its FromCost everywhere.
    EXPECT_NEAR(PieceCostAtPosition(p, 1.5), 10.0, 1e-12);
    EXPECT_DOUBLE_EQ(PieceCostAtPosition(MakePiece({1, 0.3, 0.3, 4, 4}, 1), 0.9), 4.0);

    TraversedPiece moved = p;
    MovePieceEnds(&moved, 0.3, 0.5);
    EXPECT_NEAR(moved.X1, 30.0, 1e-12);
    EXPECT_NEAR(moved.X2, 50.0, 1e-12);
    EXPECT_EQ(moved.FromPosition, 0.2);
    MovePieceEnds(nullptr, 0.0, 1.0);
}

}  // namespace
}  // namespace meridane
