// The division of the lines solve's own traversal among facilities: one line traversal per facility written
// by the service-area writer, then divided by PrepareEdgePieces as the lines solve divides lines that must
// not overlap. Every piece must go to a facility whose node-graph Dijkstra cost there is the lowest of all
// (the lower envelope along the edge), with the envelope's costs at its ends and nothing reached left out.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "com/clsids.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"
#include "tests/servicearea/LineTraversalFixture.h"
#include "tests/support/MessageRecords.h"

namespace meridane::testing {
namespace {

// Cost differences are held to this, scaled up for costs above 1; positions, which are fractions
// of an edge, get the coarser tolerance below.
constexpr double kCostTolerance = 1e-9;
constexpr double kPositionTolerance = 1e-6;

// A stretch of one edge owned by one facility. Positions are fractions from the edge's
// from-junction to its to-junction with low <= high, and lowCost belongs to low whichever way the
// facility reached it.
struct Piece {
    LONG facility;
    double low;
    double high;
    double lowCost;
    double highCost;
};

TEST_F(LineTraversalTest, DividedTraversalIsTheLowerEnvelopeOfFacilityCosts) {
    // The generator is created by its class id further down, so the registration has to stay in
    // scope for the whole test.
    const platform::com::testing::ScopedClassRegistration registration(
        CLSID_AllocationPolygonGenerator, CreateThroughFactory<AllocationPolygonGenerator>);

    // The junctions are the facilities of a case. The last cutoff lies beyond the grid, so there
    // only the competition between facilities limits a piece.
    const struct {
        const char* name;
        double oneWays;
        std::vector<int32_t> junctions;
        double cutoff;
    } kCases[] = {
        {"two-way", 0.0, {1, 15, 36}, 3.0},
        {"one-ways", 0.2, {4, 20, 31}, 3.0},
        {"all reached", 0.0, {8, 29}, 100.0},
    };

    for (const auto& c : kCases) {
        // Each direction gets its own grid and writer, because the edge rows are later read
        // without a filter and every facility in them must have an entry in costs.
        for (const bool fromFacility : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (fromFacility ? ", from" : ", towards"));
            ASSERT_NO_FATAL_FAILURE(
                SetUpGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 7}, PlainGrid(c.oneWays)));
            ASSERT_NO_FATAL_FAILURE(BeginWriter(fromFacility));
            host::oracle::NodeGraph graph(*grid_->Model(), Oracle());
            std::map<LONG, std::vector<double>> costs;  // by FacilityID
            for (const int32_t junction : c.junctions) {
                const solver::SearchLocation facility = AtJunction(junction);
                // The facilities are traversed independently into one writer, so their rows may
                // overlap until the generator divides them.
                ASSERT_EQ(Traverse(facility, c.cutoff), S_OK);
                costs[facility.Index] = JunctionCosts(graph, junction, 0.0);
            }

            ComPtr<ITraversalResult> traversal;
            ASSERT_EQ(context_->get_TraversalResult(traversal.GetAddressOf()), S_OK);
            ComPtr<IPropertySet> properties;
            ASSERT_EQ(traversal->get_Properties(properties.GetAddressOf()), S_OK);
            // The generator is called directly here, so the test itself puts the direction on the
            // traversal, matching the one the writer began with.
            ASSERT_EQ(properties->SetProperty(
                          HxCore::BString(u"TravelDirection"),
                          HxCore::Variant(HxCore::BString(fromFacility ? u"TRAVEL_FROM" : u"TRAVEL_TO"))),
                      S_OK);
            ComPtr<IAllocationPolygonGeneratorImpl> generator;
            ASSERT_EQ(host::testing::CreateObject(CLSID_AllocationPolygonGenerator, &generator), S_OK);
            ComPtr<IGPMessages> messages = host::testing::NewMessageList();
            VARIANT_BOOL partial = VARIANT_FALSE;
            ComPtr<IEnvelope> extent;
            ASSERT_EQ(
                generator->PrepareEdgePieces(traversal.Get(), HxCore::BString(u"Attr_Minutes"),
                                             HxCore::BString(Cumul()), HxCore::BString(u"FacilityID"),
                                             VARIANT_TRUE, &partial, messages.Get(), extent.GetAddressOf()),
                S_OK);

            std::map<LONG, std::vector<Piece>> byEdge;
            // Pieces of all rows are pooled by edge, since an edge can carry rows of several
            // facilities or rows entering from both ends.
            for (const EdgeRow& row : EdgeRows()) {
                const host::Edge& edge = grid_->Model()->EdgeAt(row.eid);
                // Maps a position on the source feature to a fraction of this edge. For an edge
                // spanning 0.25 to 0.75, position 0.375 gives 0.125 / 0.5 = 0.25; the signs cancel
                // when the span runs backwards.
                const auto fraction = [&](double position) {
                    return (position - edge.fromPosition) / (edge.toPosition - edge.fromPosition);
                };
                LONG count = 0;
                ASSERT_EQ(generator->GetEdgePieceCount(static_cast<uint32_t>(row.oid), &count), S_OK);
                // A row with no pieces adds nothing here; the coverage check below fails if that
                // leaves a reached stretch without an owner.
                for (LONG k = 0; k < count; ++k) {
                    double from = 0;
                    double to = 0;
                    double fromCost = 0;
                    double toCost = 0;
                    ASSERT_EQ(generator->GetEdgePiece(static_cast<uint32_t>(row.oid), k, &from, &to,
                                                      &fromCost, &toCost),
                              S_OK);
                    // From the facilities FromCost lies at FromPosition, towards them at ToPosition.
                    const double a = fraction(from);
                    const double b = fraction(to);
                    const double costA = fromFacility ? fromCost : toCost;
                    const double costB = fromFacility ? toCost : fromCost;
                    // Positions and costs are swapped together. A piece from 0.8 to 0.3 with costs
                    // 1.0 and 1.5 is stored as 0.3 to 0.8 with costs 1.5 and 1.0.
                    byEdge[row.eid].push_back(a <= b ? Piece{row.facility, a, b, costA, costB}
                                                     : Piece{row.facility, b, a, costB, costA});
                }
            }

            // A facility's cost at a fraction of the edge, through either end within the cutoff.
            const auto costAt = [&](LONG facility, LONG eid, double p) {
                const host::Edge& edge = grid_->Model()->EdgeAt(eid);
                const std::vector<double>& g = costs.at(facility);
                const double gA = g[static_cast<size_t>(edge.fromJunction - 1)];
                const double gB = g[static_cast<size_t>(edge.toJunction - 1)];
                // The arm through the from-junction is travelled along the edge when leaving the
                // facility and against it when heading there, so the flag flips with the
                // direction. With end costs 1.0 and 1.4 and both arms costing 1.0, p = 0.75 gives
                // 1.75 through one end and 1.65 through the other, so 1.65 counts.
                const double viaA = gA + p * ArmCost(graph, eid, fromFacility, gA);
                const double viaB = gB + (1.0 - p) * ArmCost(graph, eid, !fromFacility, gB);
                const double best =
                    std::min(gA <= c.cutoff ? viaA : kUnreachable, gB <= c.cutoff ? viaB : kUnreachable);
                // The tolerance keeps a point lying exactly at the cutoff reached despite
                // rounding.
                return best <= c.cutoff + kCostTolerance ? best : kUnreachable;
            };
            const auto envelope = [&](LONG eid, double p) {
                double best = kUnreachable;
                for (const auto& [facility, g] : costs) {
                    best = std::min(best, costAt(facility, eid, p));
                }
                return best;
            };
            size_t divided = 0;
            // Runs over every edge of the model, not just those with pieces, so a reached edge
            // that got none is still caught.
            for (int32_t eid = 1; eid <= grid_->Model()->EdgeCount(); ++eid) {
                SCOPED_TRACE("edge " + std::to_string(eid));
                std::vector<Piece>& pieces = byEdge[eid];
                // Pieces arrive in row order; comparing neighbours proves them disjoint only once
                // they are sorted.
                std::sort(pieces.begin(), pieces.end(),
                          [](const Piece& a, const Piece& b) { return a.low < b.low; });
                for (size_t i = 0; i < pieces.size(); ++i) {
                    const Piece& piece = pieces[i];
                    if (i > 0) {
                        EXPECT_GE(piece.low, pieces[i - 1].high - kPositionTolerance) << "pieces overlap";
                        // Counts the changes of owner along an edge, not the breaks between pieces
                        // of one facility.
                        divided += pieces[i - 1].facility != piece.facility ? 1 : 0;
                    }
                    // Inside the piece: a junction at its end may be reached only through another edge.
                    for (const double t : {0.001, 0.5, 0.999}) {
                        const double p = piece.low + t * (piece.high - piece.low);
                        // Cost is taken as linear within a piece: from 0.2 to 0.6 with costs 1.2
                        // and 1.6, t = 0.5 gives 1.4 at p = 0.4. A piece stretched over a bend of
                        // the envelope would differ from it at the sampled points.
                        const double own = piece.lowCost + t * (piece.highCost - piece.lowCost);
                        const double best = envelope(eid, p);
                        const double scale = std::max(1.0, std::fabs(best));
                        EXPECT_NEAR(own, best, kCostTolerance * scale) << "at " << p;
                        // Checks the owner apart from the reported costs; where facilities tie,
                        // either may own the piece.
                        EXPECT_NEAR(costAt(piece.facility, eid, p), best, kCostTolerance * scale)
                            << "owner at " << p;
                    }
                }
                for (int s = 1; s < 32; ++s) {
                    const double p = s / 32.0;
                    // Skips points that are unreached or practically at the cutoff, where rounding
                    // decides whether a piece still includes them.
                    if (!(envelope(eid, p) < c.cutoff - 1e-9)) {
                        continue;
                    }
                    EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(),
                                            [&](const Piece& piece) {
                                                // The margin lets a sample on the seam between two
                                                // pieces count as covered.
                                                return piece.low - kPositionTolerance <= p &&
                                                       p <= piece.high + kPositionTolerance;
                                            }))
                        << "reached at " << p;
                }
            }
            // Without a shared edge the checks above would pass without testing any division.
            EXPECT_GT(divided, 0U) << "no edge shared by two facilities";
        }
    }
}

}  // namespace
}  // namespace meridane::testing
