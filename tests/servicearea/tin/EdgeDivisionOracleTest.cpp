// The division of traversed edges among facilities against an independent oracle: traversal results of
// several facilities, written as an exact expansion of each facility writes them from Boost.Graph Dijkstra
// costs, divided by PrepareEdgePieces, must give every reached stretch to a facility whose cost there is the
// lowest of all (the lower envelope of the facilities' costs along the edge), with the envelope's costs at
// the pieces' ends and nothing reached left out, from the facilities and towards them.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/model/GridGenerator.h"
#include "platform/hxcore/string.h"

#include "com/clsids.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ServiceAreaTraversal.h"
#include "tests/support/SharedData.h"

namespace meridane::testing {
namespace {

using host::testing::EdgeRowSpec;
using host::testing::EdgeWeights;
using host::testing::OracleFacility;
using host::testing::ServiceAreaTraversal;

// Scaled by the envelope's cost where it is used: absolute for costs up to 1, relative above, so a
// cost of 500 may differ by 5e-7.
constexpr double kCostTolerance = 1e-9;
// In fractions of an edge element, not in cost or length. It lets neighbouring pieces meet with a
// rounding difference, both in the overlap check and in the coverage check.
constexpr double kPositionTolerance = 1e-6;

// One divided piece of an edge, as fractions of the edge element with the costs at both.
struct Piece {
    // The facility's id as the traversal rows carry it, not an index into the cost vectors.
    int32_t facility;
    // low and high are ordered along the edge element whatever the direction of travel, and each
    // cost stays with its own end.
    double low;
    double high;
    double lowCost;
    double highCost;
};

struct Network {
    std::unique_ptr<host::testing::ContextFixture> fixture;
    // Names the network attribute the oracle reads its weights from. The traversal's fields keep
    // their Minutes names even when this is "Weight".
    const char* costAttribute;
};

// Writes the expansion of the facilities, divides it and compares every edge with the envelope. Gives the
// number of edges compared.
int32_t CompareWithEnvelope(const Network& network,
                            const std::vector<OracleFacility>& facilities,
                            double breakValue,
                            bool travelFrom) {
    const host::NetworkModel& model = *network.fixture->Model();
    std::unique_ptr<ServiceAreaTraversal> traversal;
    EXPECT_EQ(ServiceAreaTraversal::Create(network.fixture->Context(), network.fixture->Model(), &traversal),
              S_OK);
    // The function returns a value, so a fatal assertion cannot be used here. Returning 0 also
    // fails the callers' minimum on the number of edges compared.
    if (!traversal) {
        return 0;
    }
    // The same travelFrom goes to the oracle's costs, the rows and the reading of the pieces
    // below. If one of them differed, costs would be compared at opposite ends of an edge.
    EXPECT_EQ(traversal->SetTravelDirection(travelFrom ? u"TRAVEL_FROM" : u"TRAVEL_TO"), S_OK);
    const EdgeWeights weights = host::testing::ReadEdgeWeights(model, network.costAttribute);
    // costs[k] belongs to facilities[k]; the lambdas below rely on the two keeping the same order.
    const std::vector<std::vector<double>> costs =
        host::testing::FacilityCosts(model, weights, facilities, travelFrom);
    const std::vector<EdgeRowSpec> rows =
        host::testing::ExpansionRows(model, weights, facilities, costs, breakValue, travelFrom);
    // Parallel to rows: oids[i] is the object id under which the pieces of rows[i] are asked for.
    std::vector<LONG> oids;
    EXPECT_EQ(traversal->Write(rows, &oids), S_OK);

    ComPtr<IAllocationPolygonGeneratorImpl> generator;
    EXPECT_EQ(host::testing::CreateObject(CLSID_AllocationPolygonGenerator, &generator), S_OK);
    ComPtr<IGPMessages> messages = host::testing::NewMessageList();
    VARIANT_BOOL partial = VARIANT_FALSE;
    ComPtr<IEnvelope> extent;
    // Has to run before the piece queries below, which read the division it leaves in the
    // generator.
    EXPECT_EQ(generator->PrepareEdgePieces(traversal->Result(), HxCore::BString(u"Attr_Minutes"),
                                           HxCore::BString(u"Cumul_Minutes"), HxCore::BString(u"FacilityID"),
                                           VARIANT_TRUE, &partial, messages.Get(), extent.GetAddressOf()),
              S_OK);

    // The pieces of every row, by edge.
    std::map<int32_t, std::vector<Piece>> byEdge;
    for (size_t i = 0; i < rows.size(); ++i) {
        const host::Edge& edge = model.EdgeAt(rows[i].eid);
        // Rescales a position to the edge element's own span, as an element may cover only part of
        // its feature: with a span of 0.25 to 0.75, position 0.5 gives 0.5 and position 0.75 gives
        // 1.
        const auto fraction = [&](double position) {
            return (position - edge.fromPosition) / (edge.toPosition - edge.fromPosition);
        };
        LONG count = 0;
        EXPECT_EQ(generator->GetEdgePieceCount(static_cast<uint32_t>(oids[i]), &count), S_OK);
        // Indexing creates the entry even when the row has no pieces, so an edge whose rows all
        // came back empty still goes through the coverage check.
        std::vector<Piece>& pieces = byEdge[rows[i].eid];
        for (LONG k = 0; k < count; ++k) {
            double from = 0;
            double to = 0;
            double fromCost = 0;
            double toCost = 0;
            EXPECT_EQ(
                generator->GetEdgePiece(static_cast<uint32_t>(oids[i]), k, &from, &to, &fromCost, &toCost),
                S_OK);
            // From the facilities FromCost lies at FromPosition, towards them at ToPosition.
            const double a = fraction(from);
            const double b = fraction(to);
            const double costA = travelFrom ? fromCost : toCost;
            const double costB = travelFrom ? toCost : fromCost;
            // Travel against the edge element gives a > b, and then the costs are swapped along
            // with the ends. Going from 1 to 0 with costs 2 to 5 becomes low 0 at cost 5 and high
            // 1 at cost 2.
            pieces.push_back(a <= b ? Piece{rows[i].facility, a, b, costA, costB}
                                    : Piece{rows[i].facility, b, a, costB, costA});
        }
    }

    int32_t compared = 0;
    for (auto& [eid, pieces] : byEdge) {
        SCOPED_TRACE("edge " + std::to_string(eid));
        const auto costOf = [&](size_t k, double p) {
            return host::testing::FacilityCostAt(weights, model, costs[k], eid, p, breakValue, travelFrom);
        };
        // The minimum is taken at each point separately and names no facility, so where several
        // tie, any of them is accepted as the owner.
        const auto envelope = [&](double p) {
            double best = std::numeric_limits<double>::infinity();
            for (size_t k = 0; k < facilities.size(); ++k) {
                best = std::min(best, costOf(k, p));
            }
            return best;
        };
        const auto facilityIndex = [&](int32_t id) {
            for (size_t k = 0; k < facilities.size(); ++k) {
                if (facilities[k].id == id) {
                    return k;
                }
            }
            // One past the last index means that no facility has this id.
            return facilities.size();
        };
        // With the pieces in order of their low ends, comparing each one with its predecessor is
        // enough to find overlaps.
        std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.low < b.low; });
        for (size_t i = 0; i < pieces.size(); ++i) {
            const Piece& piece = pieces[i];
            EXPECT_GT(piece.high - piece.low, 0.0);
            if (i > 0) {
                EXPECT_GE(piece.low, pieces[i - 1].high - kPositionTolerance) << "pieces overlap";
            }
            const size_t owner = facilityIndex(piece.facility);
            if (owner == facilities.size()) {
                ADD_FAILURE() << "a piece of no facility";
                // Going on would index the costs past their end.
                continue;
            }
            // The middle catches a piece drawn straight across a bend. If the envelope went from 1
            // up to 2 and back to 1, a piece with cost 1 at both ends would match there but give 1
            // against 2 at t = 0.5.
            for (const double t : {0.0, 0.5, 1.0}) {
                const double p = piece.low + t * (piece.high - piece.low);
                const double own = piece.lowCost + t * (piece.highCost - piece.lowCost);
                const double best = envelope(p);
                const double scale = std::max(1.0, std::fabs(best));
                // Checks the costs the generator returned; the next check asks the oracle for the
                // owner's cost, which catches a piece with the right costs given to the wrong
                // facility.
                EXPECT_NEAR(own, best, kCostTolerance * scale) << "at " << p;
                EXPECT_NEAR(costOf(owner, p), best, kCostTolerance * scale) << "owner at " << p;
            }
        }
        // Nothing reached is left out.
        for (int s = 0; s <= 64; ++s) {
            const double p = s / 64.0;
            // Unreached points are skipped, and so are those within 1e-9 of the break value, where
            // rounding alone decides whether they count as reached.
            if (envelope(p) >= breakValue - 1e-9) {
                continue;
            }
            const bool covered = std::any_of(pieces.begin(), pieces.end(), [&](const Piece& piece) {
                return piece.low - kPositionTolerance <= p && p <= piece.high + kPositionTolerance;
            });
            EXPECT_TRUE(covered) << "reached at " << p;
        }
        // Counts the edges with at least one row, whether or not their checks passed.
        ++compared;
    }
    return compared;
}

// Facilities at every stride-th junction from first, with ids from 11.
std::vector<OracleFacility> SpreadFacilities(int32_t junctions, int32_t count, int32_t first) {
    std::vector<OracleFacility> facilities;
    // At least 1, so that fewer junctions than facilities does not put them all on one junction.
    // With 64 junctions, 4 facilities and first = 5 the stride is 16, giving junctions 6, 22, 38
    // and 54.
    const int32_t stride = std::max(1, junctions / count);
    for (int32_t k = 0; k < count; ++k) {
        // Junction ids start at 1, so the modulo is taken on a zero-based number and 1 is added
        // afterwards.
        facilities.push_back({1 + (first + k * stride) % junctions, 11 + k});
    }
    return facilities;
}

TEST(EdgeDivisionOracle, GridsDivideAtTheLowerEnvelopeOfFacilityCosts) {
    const struct {
        const char* name;
        host::GridSpec layout;
        bool randomCosts;
        double asymmetry;
        double oneWays;
        int32_t facilities;
        // The cost limit of the expansion; 100 is meant to lie beyond every cost in its grid, the
        // others cut the expansion off part way.
        double breakValue;
    } kCases[] = {
        // Equal costs: facilities meet at junctions and at the middle of edges, with ties everywhere.
        {"equal costs", {.rows = 8, .cols = 8, .spacing = 100.0, .seed = 3}, false, 0.0, 0.0, 4, 1.0},
        {"random costs", {.rows = 12, .cols = 12, .spacing = 100.0, .seed = 7}, true, 0.0, 0.0, 5, 1.5},
        {"random costs, all reached",
         {.rows = 10, .cols = 10, .spacing = 100.0, .seed = 11},
         true,
         0.0,
         0.0,
         3,
         100.0},
        // Each direction of an edge costs its own, and some edges are one-way.
        {"asymmetric with one-ways",
         {.rows = 12, .cols = 12, .spacing = 100.0, .seed = 5},
         true,
         0.3,
         0.2,
         5,
         1.5},
    };

    for (const auto& c : kCases) {
        for (const bool travelFrom : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (travelFrom ? ", from" : ", towards"));
            host::GridOptions options;
            options.randomCosts = c.randomCosts;
            options.asymmetry = c.asymmetry;
            options.oneWayFraction = c.oneWays;
            // A new network for each direction, so the two runs share no state.
            Network network{nullptr, "Minutes"};
            ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(c.layout, options, u"ServiceArea",
                                                                  &network.fixture),
                      S_OK);
            const int32_t junctions = network.fixture->Model()->JunctionCount();
            const int32_t compared = CompareWithEnvelope(
                network, SpreadFacilities(junctions, c.facilities, 5), c.breakValue, travelFrom);
            // Without a minimum the test would pass when the expansion wrote no rows and nothing
            // was compared.
            EXPECT_GT(compared, 20);
        }
    }
}

TEST(EdgeDivisionOracle, RoadNetworkDividesAtTheLowerEnvelopeOfFacilityCosts) {
    const std::filesystem::path base = testsupport::SharedDataFolder() / "roads" / "porto";
    // The extension is appended to the string, and a missing file skips the test instead of
    // failing it.
    if (!std::filesystem::exists(base.string() + ".gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(base.string() + ".gr");
    }
    Network network{nullptr, "Weight"};
    ASSERT_EQ(host::testing::ContextFixture::CreateOnDimacs(base.string() + ".gr", base.string() + ".co",
                                                            u"Porto", &network.fixture),
              S_OK);
    const int32_t junctions = network.fixture->Model()->JunctionCount();
    // Both directions use the one network; each comparison creates its own traversal and
    // generator.
    for (const bool travelFrom : {true, false}) {
        SCOPED_TRACE(travelFrom ? "from" : "towards");
        const int32_t compared =
            CompareWithEnvelope(network, SpreadFacilities(junctions, 10, 17), 1000.0, travelFrom);
        // Guards against an expansion that hardly leaves the facilities, which would make the
        // comparison pass on too few edges.
        EXPECT_GT(compared, 1000);
    }
}

}  // namespace
}  // namespace meridane::testing
