// The point-to-point search over the flat and the contracted index of seeded grids (one-ways, turn costs
// and prohibitions, each U-turn policy) and of the porto roads, against the line-graph Dijkstra of the same
// networks: random pairs of junctions and edge positions (the same edge both ways among them), the found
// path's elements adding up to the cost, and a cancel at the first poll.

#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/model/DimacsParser.h"
#include "host/model/GridGenerator.h"
#include "platform/com/classregistry.h"

#include "tests/routeindex/IndexedNetwork.h"
#include "tests/support/SharedData.h"

namespace meridane {
namespace {

using namespace indexed;

struct GridCase {
    const char* name;
    host::GridOptions options;
    LONG policy;
    bool contracted;
};

TEST(PointToPointSearch, GridPairsGiveLineGraphCostsAndPaths) {
    host::GridOptions turns;
    turns.asymmetry = 0.3;
    turns.oneWayFraction = 0.2;
    turns.missingFraction = 0.1;
    turns.turnRestrictionFraction = 0.15;
    turns.turnCostFraction = 0.3;
    host::GridOptions plain;
    plain.oneWayFraction = 0.3;
    plain.asymmetry = 0.2;
    const GridCase cases[] = {
        {"flat, one-ways, U-turns always", plain, 1, false},
        {"flat, turns, U-turns never", turns, 0, false},
        {"contracted, one-ways, U-turns never", plain, 0, true},
        {"contracted, turns, U-turns always", turns, 1, true},
        {"contracted, turns, U-turns at dead ends", turns, 2, true},
        {"contracted, turns, U-turns at dead ends and intersections", turns, 3, true},
    };
    for (const GridCase& c : cases) {
        for (const uint32_t seed : {4u, 13u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", seed " << seed);
            const host::NetworkResult grid =
                host::GenerateGrid({.rows = 6, .cols = 7, .spacing = 100.0, .seed = seed}, c.options);
            ASSERT_TRUE(grid.ok()) << grid.error.message;
            ModeCase mode{"Minutes", {"Oneway"}, c.policy};
            if (c.options.turnRestrictionFraction > 0.0) {
                mode.restrictions.push_back("TurnRestriction");
            }
            IndexedNetwork index;
            ASSERT_NO_FATAL_FAILURE(index.Build(grid.network, mode, c.contracted));
            host::oracle::OracleOptions options;
            options.costAttribute = "Minutes";
            options.restrictions = mode.restrictions;
            options.uturnPolicy = c.policy;
            host::oracle::LineGraph oracle(*grid.network, options);
            ExpectPairsMatchOracle(index, oracle, seed, 40);
        }
    }
}

TEST(PointToPointSearch, PortoPairsGiveLineGraphCosts) {
    const std::filesystem::path roads = testsupport::SharedDataFolder() / "roads";
    if (!std::filesystem::exists(roads / "porto.gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(roads / "porto.gr");
    }
    const host::NetworkResult porto = host::LoadDimacsFiles(roads / "porto.gr", roads / "porto.co");
    ASSERT_TRUE(porto.ok()) << porto.error.message;
    const ModeCase mode{"Weight", {"Oneway"}, 2};
    IndexedNetwork index;
    ASSERT_NO_FATAL_FAILURE(index.Build(porto.network, mode, true));
    host::oracle::OracleOptions options;
    options.costAttribute = "Weight";
    options.restrictions = mode.restrictions;
    options.uturnPolicy = 2;
    host::oracle::LineGraph oracle(*porto.network, options);
    ExpectPairsMatchOracle(index, oracle, 31, 12);
}

// An element whose data byte has bit 0x40 ends where it starts: a target behind the source on it is reached
// by going round the element, whatever the rest of the network offers; without the bit, only through the
// network.
TEST(PointToPointSearch, BitFortyLeadsRoundTheEdgeToATargetBehind) {
    const host::NetworkResult grid =
        host::GenerateGrid({.rows = 4, .cols = 4, .spacing = 100.0, .seed = 6}, {});
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    const ModeCase mode{"Minutes", {}, 1};
    constexpr uint32_t kRound = 4;
    IndexedNetwork index;
    ASSERT_NO_FATAL_FAILURE(
        index.Build(grid.network, mode, true,
                    [](host::routeindex::RouteIndexDescription& d) { d.edgeData[kRound] |= 0x40; }));
    host::oracle::OracleOptions options;
    options.costAttribute = mode.cost;
    host::oracle::LineGraph oracle(*grid.network, options);
    for (const uint32_t e : {kRound, kRound + 2}) {
        SCOPED_TRACE(::testing::Message() << "element " << e);
        const Place from{false, e, 0.75};
        const Place to{false, e, 0.25};
        const double network = OracleCost(oracle, index.model(), from, to);
        const double got = index.Run(from.Location(), to.Location(), nullptr);
        if (e == kRound) {
            EXPECT_NEAR(got, 0.5 * index.Weight(e), 1e-6);
            EXPECT_LT(got, network);
        } else {
            EXPECT_NEAR(got, network, 1e-4 * (1.0 + network));
        }
        // Ahead on the same element, the bit changes nothing.
        EXPECT_NEAR(index.Run(to.Location(), from.Location(), nullptr), 0.5 * index.Weight(e), 1e-6);
    }
}

TEST(PointToPointSearch, CancelAtTheFirstPollGivesNoCost) {
    host::GridOptions options;
    options.oneWayFraction = 0.2;
    const host::NetworkResult grid =
        host::GenerateGrid({.rows = 5, .cols = 5, .spacing = 100.0, .seed = 2}, options);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    IndexedNetwork index;
    ASSERT_NO_FATAL_FAILURE(index.Build(grid.network, {"Minutes", {"Oneway"}, 1}, true));
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(platform::com::CreateRunning(CLSID_CancelTracker, &tracker), S_OK);
    const RouteIndexLocation corner = Place{true, 0, 0.0}.Location();
    const RouteIndexLocation far = Place{true, 24, 0.0}.Location();
    std::vector<uint32_t> path{7};
    EXPECT_LT(index.Run(corner, far, &path, tracker.Get()), FLT_MAX);
    EXPECT_FALSE(path.empty());
    ASSERT_EQ(tracker->Cancel(), S_OK);
    EXPECT_EQ(index.Run(corner, far, &path, tracker.Get()), FLT_MAX);
    EXPECT_TRUE(path.empty());
}

}  // namespace
}  // namespace meridane
