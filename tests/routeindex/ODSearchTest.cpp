// The many-to-many search over flat and contracted grid indexes and porto, with and without customized
// barriers: matrices equal a brute force over the line-graph Dijkstra with cutoffs and target counts for a
// bound of 0, two thirds of the farthest pair's cost and more; accumulated layers follow the winning path;
// no targets, no sources and a target count of 0; a cancel in phase 1; two runs agree.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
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

// The ends of one matrix in two forms: places for the line-graph oracle and locations for the
// search. Entry i of a places list and entry i of its locations list must describe the same end,
// since rows and columns are compared by position.
struct Endpoints {
    std::vector<Place> sources;
    std::vector<Place> targets;
    std::vector<RouteIndexLocation> sourceLocations;
    std::vector<RouteIndexLocation> targetLocations;
};

// Every pair's line-graph cost, by source then target.
std::vector<std::vector<double>> PairCosts(host::oracle::LineGraph& oracle,
                                           const host::NetworkModel& model,
                                           const Endpoints& ends) {
    std::vector<std::vector<double>> costs;
    for (const Place& s : ends.sources) {
        std::vector<double>& row = costs.emplace_back();
        for (const Place& t : ends.targets) {
            // Unreachable pairs are stored as well, as host::oracle::kUnreachable, so every row
            // has one entry per target and the index t stays the matrix column.
            row.push_back(OracleCost(oracle, model, s, t));
        }
    }
    return costs;
}

// Row s of the brute force: the costs within the source's cutoff, the target count smallest of them.
void ExpectMatrixMatches(const TargetLimitedODMatrix& matrix,
                         const std::vector<std::vector<double>>& costs,
                         const Endpoints& ends) {
    for (size_t s = 0; s < costs.size(); ++s) {
        const RouteIndexLocation& source = ends.sourceLocations[s];
        std::vector<std::pair<double, size_t>> within;
        for (size_t t = 0; t < costs[s].size(); ++t) {
            // The cutoff is inclusive: a target whose cost equals it still counts.
            if (costs[s][t] != host::oracle::kUnreachable && costs[s][t] <= source.cutoff) {
                within.push_back({costs[s][t], t});
            }
        }
        // Pairs sort by cost first and by column second, so the first entries are the nearest
        // targets.
        std::sort(within.begin(), within.end());
        // With four targets in reach and a target count of 2, kept is 2; with one in reach and a
        // count of 5, it is 1.
        const size_t kept = std::min<size_t>(within.size(), source.target_count);
        // The largest kept cost; a column tied with it may be kept or not.
        const double edge = kept == 0 ? -1.0 : within[kept - 1].first;
        for (size_t t = 0; t < costs[s].size(); ++t) {
            SCOPED_TRACE(::testing::Message() << "cell " << s << ", " << t << " (K " << source.target_count
                                              << ", cutoff " << source.cutoff << ")");
            const double got = matrix.cell(s, t, 0);
            const auto at =
                std::find_if(within.begin(), within.end(), [&](const auto& w) { return w.second == t; });
            const bool want = at != within.end() && static_cast<size_t>(at - within.begin()) < kept;
            // For costs 2, 3, 3, 5 and a target count of 2, the edge is 3: the 2 must be present,
            // the 5 must be absent, and either 3 may fill the second place. A tied cell may thus
            // be FLT_MAX, but if it has a value, that must be right. With nothing kept, the edge
            // of -1 makes the tolerance 0, so no cell passes as tied.
            if (at != within.end() && std::abs(at->first - edge) < 1e-4 * (1.0 + edge)) {
                if (got != FLT_MAX) {
                    EXPECT_NEAR(got, at->first, 1e-4 * (1.0 + at->first));
                }
                continue;
            }
            // Targets that cannot be reached, lie beyond the cutoff or come after the kept ones
            // must all be left at FLT_MAX.
            if (!want) {
                EXPECT_EQ(got, FLT_MAX);
                continue;
            }
            EXPECT_NEAR(got, at->first, 1e-4 * (1.0 + at->first));
        }
        // Ties are let through one by one above, so this count is what catches a row that keeps
        // both tied targets or neither.
        size_t finite = 0;
        for (size_t t = 0; t < costs[s].size(); ++t) {
            finite += matrix.cell(s, t, 0) != FLT_MAX ? 1 : 0;
        }
        EXPECT_EQ(finite, kept) << "row " << s;
    }
}

Endpoints RandomEndpoints(IndexedNetwork& index,
                          host::oracle::LineGraph& oracle,
                          std::mt19937& random,
                          int sources,
                          int targets,
                          const std::vector<int32_t>& barredJunctions) {
    Endpoints ends;
    // Sources and targets come from one list: the first entries become sources and the rest
    // targets.
    const std::vector<Place> places = RandomPlaces(index, oracle, random, sources + targets, barredJunctions);
    for (int k = 0; k < sources + targets; ++k) {
        RouteIndexLocation l = places[k].Location();
        if (k < sources) {
            // Every fourth source asks for as many targets as were requested, the others for 1 up
            // to that number. Up to two more targets are added below, so with 9 requested even a
            // count of 9 can leave columns out.
            l.target_count = k % 4 == 0 ? static_cast<uint32_t>(targets) : 1 + random() % targets;
            // Sources 1, 4, 7 and so on get a cutoff from 2.0 to 5.9 in steps of 0.1; the others
            // have none in effect. Together with the counts this gives rows limited by either, by
            // both or by neither.
            l.cutoff = k % 3 == 1 ? 2.0 + static_cast<double>(random() % 40) / 10.0 : FLT_MAX;
            ends.sources.push_back(places[k]);
            ends.sourceLocations.push_back(l);
        } else {
            ends.targets.push_back(places[k]);
            ends.targetLocations.push_back(l);
        }
    }
    // A pair on one junction and a pair on one element, the target ahead.
    for (const Place& p : places) {
        // Only the places are added here; the matching locations follow in the loops at the end.
        // If no place is a junction, this pair is left out.
        if (p.junction) {
            ends.sources.push_back(p);
            ends.targets.push_back(p);
            break;
        }
    }
    for (const Place& p : places) {
        if (!p.junction) {
            // The two positions, 0.3 and 0.7, lie on the same element, so the target can be
            // reached without leaving it, a path that a search going only from element to element
            // would miss.
            ends.sources.push_back({false, p.id, 0.3});
            ends.targets.push_back({false, p.id, 0.7});
            break;
        }
    }
    // Brings the locations up to the length of the places. This must come after both pairs are
    // added, since the target count is the final number of targets: these sources are not limited
    // by count and keep the cutoff that Location gives.
    while (ends.sourceLocations.size() < ends.sources.size()) {
        RouteIndexLocation l = ends.sources[ends.sourceLocations.size()].Location();
        l.target_count = static_cast<uint32_t>(ends.targets.size());
        ends.sourceLocations.push_back(l);
    }
    while (ends.targetLocations.size() < ends.targets.size()) {
        ends.targetLocations.push_back(ends.targets[ends.targetLocations.size()].Location());
    }
    return ends;
}

// Two thirds of the farthest finite pair, the probe a solve core would pass.
double FarBound(const std::vector<std::vector<double>>& costs) {
    // Stays 0 when no pair is reachable, which makes the bound 0. With a farthest pair of 9 the
    // bound is 6, so some pairs lie beyond it.
    double far = 0.0;
    for (const auto& row : costs) {
        for (const double c : row) {
            if (c != host::oracle::kUnreachable) {
                far = std::max(far, c);
            }
        }
    }
    return far * 2.0 / 3.0;
}

// One way of building the index: contracted is handed to Build, and barriers decides whether
// Customize runs before the searches.
struct GridCase {
    const char* name;
    bool contracted;
    bool barriers;
};

TEST(ODSearch, GridMatricesMatchBruteForceForEveryBound) {
    const GridCase cases[] = {
        {"flat", false, false},
        {"contracted", true, false},
        {"contracted with barriers", true, true},
        {"flat with barriers", false, true},
    };
    for (const GridCase& c : cases) {
        // The seed drives both the grid and the random draws, so a failure named by case and seed
        // can be repeated.
        for (const uint32_t seed : {2u, 9u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", seed " << seed);
            host::GridOptions options;
            options.asymmetry = 0.3;
            options.oneWayFraction = 0.2;
            options.turnRestrictionFraction = 0.15;
            options.turnCostFraction = 0.3;
            const host::NetworkResult grid =
                host::GenerateGrid({.rows = 7, .cols = 7, .spacing = 100.0, .seed = seed}, options);
            ASSERT_TRUE(grid.ok()) << grid.error.message;
            const ModeCase mode{"Minutes", {"Oneway", "TurnRestriction"}, 1};
            IndexedNetwork index;
            // A failed ASSERT inside Build only returns from Build. The wrapper ends the test as
            // well, so it does not go on with a half-built index.
            ASSERT_NO_FATAL_FAILURE(index.Build(grid.network, mode, c.contracted));
            std::mt19937 random(seed);
            // The oracle gets the same cost attribute, restrictions and U-turn policy as the
            // index; a difference in any of them would make the matrices differ for no fault of
            // the search.
            host::oracle::OracleOptions oracleOptions;
            oracleOptions.costAttribute = mode.cost;
            oracleOptions.restrictions = mode.restrictions;
            oracleOptions.uturnPolicy = mode.policy;
            if (c.barriers) {
                std::vector<uint32_t> junctions;
                for (int k = 0; k < 3; ++k) {
                    // The 7 by 7 grid has 49 junctions, so ids 0 to 48 can be drawn. Repeats are
                    // possible here and among the edges, so a list may name one barrier twice.
                    junctions.push_back(static_cast<uint32_t>(random() % 49));
                }
                std::vector<uint32_t> edges;
                for (int k = 0; k < 8; ++k) {
                    // Each network edge counts for two directed index edges, hence the range of
                    // twice the edge count.
                    edges.push_back(random() % (2 * static_cast<uint32_t>(grid.network->EdgeCount())));
                }
                ASSERT_FALSE(index.Customize(junctions, edges));
                for (const uint32_t j : junctions) {
                    // The index counts junctions from 0 and the oracle from 1, so index junction 0
                    // is barred as 1.
                    oracleOptions.junctionBarriers.push_back(static_cast<int32_t>(j + 1));
                }
                for (const uint32_t e : edges) {
                    oracleOptions.edgeBarriers.push_back(EdgeOf(e));
                }
            }
            // The oracle is built only after the barriers have been added to its options, so that
            // both sides search the same barred network.
            host::oracle::LineGraph oracle(*grid.network, oracleOptions);
            const Endpoints ends =
                RandomEndpoints(index, oracle, random, 10, 9, oracleOptions.junctionBarriers);
            const std::vector<std::vector<double>> costs = PairCosts(oracle, index.model(), ends);
            std::vector<TargetLimitedODMatrix> runs;
            // The bound is a hint on how far to look and must not change the result. 0 is below
            // any useful distance, the second leaves the farthest pairs outside, and 1e30 takes in
            // everything; all three are held against the same costs.
            for (const double bound : {0.0, FarBound(costs), 1e30}) {
                SCOPED_TRACE(::testing::Message() << "bound " << bound);
                runs.push_back(index.RunMatrix(ends.sourceLocations, ends.targetLocations, {0}, 1, bound));
                ExpectMatrixMatches(runs.back(), costs, ends);
            }
            // A second run with the same bound gives the same matrix, cell for cell.
            const TargetLimitedODMatrix again =
                index.RunMatrix(ends.sourceLocations, ends.targetLocations, {0}, 1, FarBound(costs));
            for (size_t s = 0; s < ends.sources.size(); ++s) {
                for (size_t t = 0; t < ends.targets.size(); ++t) {
                    // Exact equality on purpose: two runs on the same input must agree to the last
                    // bit, not just within the tolerance used against the oracle.
                    EXPECT_EQ(again.cell(s, t, 0), runs[1].cell(s, t, 0));
                }
            }
        }
    }
}

TEST(ODSearch, PortoMatrixMatchesBruteForce) {
    const std::filesystem::path roads = testsupport::SharedDataFolder() / "roads";
    // Without the shared road data the test is skipped and not failed, so a skip says nothing
    // about the search on this network.
    if (!std::filesystem::exists(roads / "porto.gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(roads / "porto.gr");
    }
    const host::NetworkResult porto = host::LoadDimacsFiles(roads / "porto.gr", roads / "porto.co");
    ASSERT_TRUE(porto.ok()) << porto.error.message;
    const ModeCase mode{"Weight", {"Oneway"}, 2};
    IndexedNetwork index;
    ASSERT_NO_FATAL_FAILURE(index.Build(porto.network, mode, true));
    host::oracle::OracleOptions options;
    options.costAttribute = mode.cost;
    options.restrictions = mode.restrictions;
    options.uturnPolicy = mode.policy;
    host::oracle::LineGraph oracle(*porto.network, options);
    std::mt19937 random(12);
    Endpoints ends = RandomEndpoints(index, oracle, random, 4, 5, {});
    for (RouteIndexLocation& l : ends.sourceLocations) {
        // Removes the cutoffs between 2.0 and 5.9 that RandomEndpoints drew for some sources. The
        // target counts stay, so rows can still be limited.
        l.cutoff = FLT_MAX;
    }
    const std::vector<std::vector<double>> costs = PairCosts(oracle, index.model(), ends);
    ExpectMatrixMatches(index.RunMatrix(ends.sourceLocations, ends.targetLocations, {0}, 1, FarBound(costs)),
                        costs, ends);
}

// Minutes proportional to Meters on every element, without turn costs: the Meters layer is the impedance
// times the speed along whichever path wins, the Minutes layer the impedance; a fourth id is not computed.
TEST(ODSearch, AccumulatedLayersFollowTheWinningPath) {
    host::GridOptions options;
    // Fixed costs are what ties the two attributes together; with random ones the factor used
    // below would not hold.
    options.randomCosts = false;
    options.oneWayFraction = 0.2;
    const host::NetworkResult grid =
        host::GenerateGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 5}, options);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    const ModeCase mode{"Minutes", {"Oneway"}, 1, "Minutes", "Meters"};
    for (const bool contracted : {false, true}) {
        SCOPED_TRACE(contracted ? "contracted" : "flat");
        IndexedNetwork index;
        ASSERT_NO_FATAL_FAILURE(index.Build(grid.network, mode, contracted));
        host::oracle::OracleOptions oracleOptions;
        oracleOptions.costAttribute = mode.cost;
        oracleOptions.restrictions = mode.restrictions;
        host::oracle::LineGraph oracle(*grid.network, oracleOptions);
        std::mt19937 random(4);
        const Endpoints ends = RandomEndpoints(index, oracle, random, 6, 6, {});
        const std::vector<std::vector<double>> costs = PairCosts(oracle, index.model(), ends);

        struct Layers {
            std::vector<uint32_t> ids;
            uint64_t layers;
        };

        // Layer k accumulates the weight ids[k], with the impedance in layer 0. The four cases ask
        // for one to four layers, and each must leave layer 0 as the brute force has it.
        for (const Layers& l :
             {Layers{{0}, 1}, Layers{{0, 2}, 2}, Layers{{0, 2, 1}, 3}, Layers{{0, 2, 1, 0}, 4}}) {
            SCOPED_TRACE(::testing::Message() << l.ids.size() << " weight ids");
            const TargetLimitedODMatrix m =
                index.RunMatrix(ends.sourceLocations, ends.targetLocations, l.ids, l.layers, FarBound(costs));
            ExpectMatrixMatches(m, costs, ends);
            for (size_t s = 0; s < ends.sources.size(); ++s) {
                for (size_t t = 0; t < ends.targets.size(); ++t) {
                    const double c = m.cell(s, t, 0);
                    for (uint64_t k = 1; k < l.layers; ++k) {
                        // Weight 2 is Meters, 500 for each minute: a path of 0.4 minutes is 200
                        // meters long. A pair without a path has no sum in any layer, and layer 3
                        // stays FLT_MAX even when layer 0 has a value.
                        const double want = c == FLT_MAX || k == 3 ? FLT_MAX : l.ids[k] == 2 ? c * 500.0 : c;
                        // With FLT_MAX expected, the tolerance grows to about 3.4e34, yet an
                        // ordinary path cost is still some 3.4e38 away and fails.
                        EXPECT_NEAR(m.cell(s, t, k), want, 1e-4 * (1.0 + want)) << "layer " << k;
                    }
                }
            }
        }
    }
}

// No targets, no sources, target count 0, and a cancel in phase 1 (the first pop) leaving only what the
// same-location step and the start labels found.
TEST(ODSearch, EmptySidesZeroCountsAndACancelInPhaseOne) {
    host::GridOptions options;
    options.oneWayFraction = 0.2;
    const host::NetworkResult grid =
        host::GenerateGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 3}, options);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    IndexedNetwork index;
    ASSERT_NO_FATAL_FAILURE(index.Build(grid.network, {"Minutes", {"Oneway"}, 1}, true));
    std::vector<RouteIndexLocation> sources;
    std::vector<RouteIndexLocation> targets;
    // Sources stand on junctions 0, 7, 14, 21 and 28, targets on 32, 25, 18, 11 and 4, all within
    // the 36 of the grid. No junction is on both lists, so the copy made below is the only shared
    // location.
    for (uint32_t k = 0; k < 5; ++k) {
        RouteIndexLocation l = Place{true, k * 7, 0.0}.Location();
        l.target_count = 5;
        sources.push_back(l);
        targets.push_back(Place{true, 32 - k * 7, 0.0}.Location());
    }
    targets[0] = sources[0];
    // The copy brought the source's target count of 5 with it; it is set back to 0 because this
    // entry now serves as a target.
    targets[0].target_count = 0;
    EXPECT_EQ(index.RunMatrix({}, targets, {0}, 1, 1e30).rows(), 0u);
    const TargetLimitedODMatrix none = index.RunMatrix(sources, {}, {0}, 1, 1e30);
    EXPECT_EQ(none.columns(), 0u);

    const TargetLimitedODMatrix whole = index.RunMatrix(sources, targets, {0}, 1, 1e30);
    EXPECT_EQ(whole.cell(0, 0, 0), 0.0) << "a source and a target on one junction";
    std::vector<RouteIndexLocation> zero = sources;
    // Only row 1 is switched off. Row 2 is compared with the full run to show that a skipped
    // source does not shift or change the rows after it.
    zero[1].target_count = 0;
    const TargetLimitedODMatrix skipped = index.RunMatrix(zero, targets, {0}, 1, 1e30);
    for (size_t t = 0; t < targets.size(); ++t) {
        EXPECT_EQ(skipped.cell(1, t, 0), FLT_MAX);
        EXPECT_EQ(skipped.cell(2, t, 0), whole.cell(2, t, 0));
    }

    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(platform::com::CreateRunning(CLSID_CancelTracker, &tracker), S_OK);
    // StopAfter is static, so the setting belongs to no single tracker and outlasts this one. It
    // must be made before the run that it is to stop.
    host::CancelTracker::StopAfter(0);
    bool cancelled = false;
    const TargetLimitedODMatrix cut =
        index.RunMatrix(sources, targets, {0}, 1, 1e30, tracker.Get(), &cancelled);
    // Set back right after the run and before any check, so that later searches in the same
    // process are not cut short.
    host::CancelTracker::StopAfter(-1);
    EXPECT_TRUE(cancelled);
    // The pair on one junction is found without any search step, so its cost of 0 survives the
    // cancel.
    EXPECT_EQ(cut.cell(0, 0, 0), 0.0);
    for (size_t s = 0; s < sources.size(); ++s) {
        for (size_t t = 0; t < targets.size(); ++t) {
            // All other pairs need a search step to be joined; a value in one of these cells would
            // mean that the search went on after the cancel.
            if (s != 0 || t != 0) {
                EXPECT_EQ(cut.cell(s, t, 0), FLT_MAX) << s << ", " << t;
            }
        }
    }
}

}  // namespace
}  // namespace meridane
