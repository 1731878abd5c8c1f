// Barrier customization of flat and contracted grid indexes and of porto: with random prohibiting junction
// and edge barriers the point-to-point search over the customized index gives the line-graph Dijkstra's
// costs on the network without those elements; what stores nothing (no barriers, a cancel at the first
// step, barriers that prohibit nothing); an index without an element order refuses barriers.

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"
#include "host/model/DimacsParser.h"
#include "host/model/GridGenerator.h"
#include "platform/com/classregistry.h"

#include "tests/routeindex/IndexedNetwork.h"
#include "tests/support/SharedData.h"

namespace meridane {
namespace {

using namespace indexed;

// Junctions count from 0 and edges hold edge elements, two for each edge of the model. The oracle
// takes neither as they stand, so OracleOptionsOf converts both.
struct Barriers {
    std::vector<uint32_t> junctions;
    std::vector<uint32_t> edges;
};

// Distinct random junctions and edge elements of the model.
Barriers RandomBarriers(const host::NetworkModel& model,
                        std::mt19937& random,
                        size_t junctions,
                        size_t edges) {
    // Junctions are drawn before edges from one generator, so a change to the junction count also
    // changes which edges come out.
    Barriers b;
    const auto pick = [&](std::vector<uint32_t>& out, uint32_t bound, size_t count) {
        // Duplicates are thrown away and drawn again, so the count is capped at the bound or the
        // loop could never end: 10 asked of 3 ids gives 3. A bound of 0 skips the body and with it
        // the division by zero.
        while (out.size() < std::min<size_t>(count, bound)) {
            const uint32_t id = static_cast<uint32_t>(random() % bound);
            if (std::find(out.begin(), out.end(), id) == out.end()) {
                out.push_back(id);
            }
        }
    };
    pick(b.junctions, static_cast<uint32_t>(model.JunctionCount()), junctions);
    pick(b.edges, 2 * static_cast<uint32_t>(model.EdgeCount()), edges);
    return b;
}

// Builds the oracle's view of the same mode and barriers that the index is customized with; the
// two must agree, or the comparison measures different networks.
host::oracle::OracleOptions OracleOptionsOf(const ModeCase& mode, const Barriers& barriers) {
    host::oracle::OracleOptions options;
    options.costAttribute = mode.cost;
    options.restrictions = mode.restrictions;
    options.uturnPolicy = mode.policy;
    // The oracle numbers junctions from 1: index junction 6 becomes barrier 7.
    for (const uint32_t j : barriers.junctions) {
        options.junctionBarriers.push_back(static_cast<int32_t>(j + 1));
    }
    for (const uint32_t e : barriers.edges) {
        options.edgeBarriers.push_back(EdgeOf(e));
    }
    return options;
}

// The index must already be built. It is customized in place, while the oracle is built afresh for
// just these barriers.
void ExpectBarredPairsMatchOracle(
    IndexedNetwork& index, const ModeCase& mode, const Barriers& barriers, uint32_t seed, int pairs) {
    // Customize returns true only for a cancel in these tests, so without a tracker false is
    // expected. The return value does not tell whether costs were stored, hence the separate look
    // at the table.
    EXPECT_FALSE(index.Customize(barriers.junctions, barriers.edges));
    EXPECT_TRUE(index.table().has_any_cost());
    const host::oracle::OracleOptions options = OracleOptionsOf(mode, barriers);
    host::oracle::LineGraph oracle(index.model(), options);
    ExpectPairsMatchOracle(index, oracle, seed, pairs, options.junctionBarriers);
}

// The turns flag switches on missing edges, turn restrictions and turn costs in the grid and adds
// the matching restriction to the mode. The policy reaches both the index and the oracle through
// ModeCase.
struct GridCase {
    const char* name;
    bool turns;
    LONG policy;
    bool contracted;
};

TEST(BarrierCustomization, RandomBarriersGiveTheLineGraphCostsWithoutThem) {
    const GridCase cases[] = {
        {"flat, turns, U-turns always", true, 1, false},
        {"contracted, one-ways, U-turns never", false, 0, true},
        {"contracted, turns, U-turns always", true, 1, true},
        {"contracted, turns, U-turns at dead ends", true, 2, true},
        {"contracted, turns, U-turns at dead ends and intersections", true, 3, true},
    };
    for (const GridCase& c : cases) {
        for (const uint32_t seed : {5u, 17u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", seed " << seed);
            host::GridOptions options;
            options.asymmetry = 0.3;
            options.oneWayFraction = 0.2;
            if (c.turns) {
                options.missingFraction = 0.1;
                options.turnRestrictionFraction = 0.15;
                options.turnCostFraction = 0.3;
            }
            const host::NetworkResult grid =
                host::GenerateGrid({.rows = 7, .cols = 7, .spacing = 100.0, .seed = seed}, options);
            ASSERT_TRUE(grid.ok()) << grid.error.message;
            // The grid's turn restrictions must be named in the mode as well, since the mode is
            // what tells both the index and the oracle to obey them.
            ModeCase mode{"Minutes", {"Oneway"}, c.policy};
            if (c.turns) {
                mode.restrictions.push_back("TurnRestriction");
            }
            // One index serves both barrier sets. The second Customize has to replace the first:
            // the oracle of the second round knows only the second set, so a barrier left over
            // from the first would show up as a cost difference.
            IndexedNetwork index;
            ASSERT_NO_FATAL_FAILURE(index.Build(grid.network, mode, c.contracted));
            // The generator runs on across both barrier sets, so the second is a new draw and not
            // an extension of the first.
            std::mt19937 random(seed * 7 + 1);
            // Few barriers keep most of the grid connected; many close whole stretches.
            for (const auto& [junctions, edges] : {std::pair{2, 4}, std::pair{6, 14}}) {
                SCOPED_TRACE(::testing::Message()
                             << junctions << " junction and " << edges << " edge barriers");
                const Barriers barriers = RandomBarriers(*grid.network, random, junctions, edges);
                ExpectBarredPairsMatchOracle(index, mode, barriers, seed, 40);
            }
        }
    }
}

TEST(BarrierCustomization, PortoBarriersGiveTheLineGraphCostsWithoutThem) {
    // Without the shared road data the test is skipped, not failed.
    const std::filesystem::path roads = testsupport::SharedDataFolder() / "roads";
    if (!std::filesystem::exists(roads / "porto.gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(roads / "porto.gr");
    }
    const host::NetworkResult porto = host::LoadDimacsFiles(roads / "porto.gr", roads / "porto.co");
    ASSERT_TRUE(porto.ok()) << porto.error.message;
    const ModeCase mode{"Weight", {"Oneway"}, 2};
    IndexedNetwork index;
    ASSERT_NO_FATAL_FAILURE(index.Build(porto.network, mode, true));
    std::mt19937 random(3);
    const Barriers barriers = RandomBarriers(*porto.network, random, 40, 200);
    ExpectBarredPairsMatchOracle(index, mode, barriers, 41, 12);
}

// Each case stores nothing; the same barriers prohibiting store costs, so the case is not vacuous.
TEST(BarrierCustomization, WhatStoresNothing) {
    host::GridOptions options;
    options.oneWayFraction = 0.2;
    options.turnCostFraction = 0.3;
    const host::NetworkResult grid =
        host::GenerateGrid({.rows = 5, .cols = 5, .spacing = 100.0, .seed = 9}, options);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    IndexedNetwork index;
    ASSERT_NO_FATAL_FAILURE(index.Build(grid.network, {"Minutes", {"Oneway"}, 1}, true));
    const std::vector<uint32_t> junctions{6, 12, 18};
    const std::vector<uint32_t> edges{3, 20, 31};
    // Fills the table first, so that the empty-barrier case below also shows that an earlier
    // customization is cleared. The later cases start from a table that is already empty.
    ASSERT_FALSE(index.Customize(junctions, edges));
    ASSERT_TRUE(index.table().has_any_cost());

    // False here means not cancelled; that nothing was stored is what the table shows.
    EXPECT_FALSE(index.Customize({}, {}));
    EXPECT_FALSE(index.table().has_any_cost()) << "no barriers";

    // Junction barriers that add nothing are queued and re-evaluated, and come out equal.
    EXPECT_FALSE(index.Customize(junctions, {}, nullptr, 1));
    EXPECT_FALSE(index.table().has_any_cost()) << "junction barriers that prohibit nothing";

    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(platform::com::CreateRunning(CLSID_CancelTracker, &tracker), S_OK);
    // StopAfter is a static setting, not one of this tracker: 0 cancels at the first poll, and -1
    // below switches that off again for the tests that follow. The checks in between are EXPECT,
    // so a failing one still reaches the reset.
    host::CancelTracker::StopAfter(0);
    EXPECT_TRUE(index.Customize(junctions, edges, tracker.Get()));
    EXPECT_FALSE(index.table().has_any_cost()) << "a cancel at the first step";
    host::CancelTracker::StopAfter(-1);
}

TEST(BarrierCustomization, AnIndexWithoutElementOrderRefusesBarriers) {
    const host::NetworkResult grid =
        host::GenerateGrid({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 1}, {});
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    IndexedNetwork index;
    ASSERT_NO_FATAL_FAILURE(index.Build(grid.network, {"Minutes", {}, 1}, true));
    // The order is broken only after the build, so the index is otherwise complete.
    index.BreakOrder();
    // With no barriers there is nothing to apply, and the call must go through even without an
    // element order.
    EXPECT_FALSE(index.Customize({}, {}));
    // A catch block is used because the message is compared too. No exception at all reaches
    // ADD_FAILURE, and one of another type leaves the test body, which the framework counts as a
    // failure.
    try {
        index.Customize({}, {2});
        ADD_FAILURE() << "barriers were applied without an element order";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), Memory_mapped_graph::kNoElementOrder);
    }
}

}  // namespace
}  // namespace meridane
