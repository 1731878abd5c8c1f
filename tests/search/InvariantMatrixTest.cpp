// The input-invariant matrix: the destination searches find the origins near them and the origin searches
// start from what they found. Its rows, written into the OD cost matrix result, are those of real paths
// (never below the oracle's costs, and the oracle's with a single level), do not depend on the order of the
// inputs nor on which other inputs share the solve, and the mode stays off where the Parts keep it off.

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/GridGenerator.h"
#include "host/model/HnetParser.h"
#include "host/model/HnetWriter.h"

#include "search/MultiAStarEngine.h"
#include "tests/odmatrix/ResultFixture.h"
#include "tests/search/EdgeEndNetwork.h"
#include "tests/search/EngineNetwork.h"
#include "tests/search/EngineSweep.h"
#include "tests/support/ThreeLevelNetwork.h"

namespace meridane::testing {
namespace {

using host::oracle::NetworkPoint;
using Matrix = std::vector<std::vector<double>>;

// The engine's settings of one solve.
struct Settings {
    uint8_t inputInvariant = 1;
    int32_t transitions = 2;
    int32_t scannedEdges = 30;
    // Cutoffs by the points' positions in the full lists; none past their ends.
    std::vector<double> originCutoffs = {};
    std::vector<double> destinationCutoffs = {};
};

double CutoffOf(const std::vector<double>& cutoffs, size_t index) {
    return index < cutoffs.size() ? cutoffs[index] : DBL_MAX;
}

class InvariantMatrix : public ResultTest {
protected:
    // How the rows compare with the oracle's costs.
    struct Comparison {
        int32_t reachable = 0;  // pairs the oracle reaches
        int32_t equal = 0;
        int32_t missed = 0;  // reachable pairs without a cost
    };

    struct Solved {
        Matrix costs;  // by the given lists' positions, -1.0 unreachable
        uint8_t invariantMatrix = 0;
        int32_t levels = 0;
        int32_t originMatches = 0;  // origins the destination searches found
        int32_t boundUpdates = 0;   // origin searches' settlings once every destination had a bound
    };

    // One solve of the given points in the given orders, its rows read back from the matrix result by the
    // points' own ids (their positions in the full lists).
    Solved Solve(EngineNetwork& network,
                 const std::vector<NetworkPoint>& origins,
                 const std::vector<NetworkPoint>& destinations,
                 const std::vector<size_t>& originOrder,
                 const std::vector<size_t>& destinationOrder,
                 const Settings& settings = {}) {
        ComPtr<IForwardStar> star = network.ForwardStar();
        EXPECT_EQ(star->putref_HierarchyAttribute(network.Attribute("RoadClass").Get()), S_OK);
        ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised({-1.0});
        std::vector<solver::SearchLocation> from;
        std::vector<solver::SearchLocation> to;
        ElementIdHashTable<int32_t> originTable;
        ElementIdHashTable<int32_t> destinationTable;
        std::vector<LONG> originRows(origins.size(), -1);
        std::vector<LONG> destinationColumns(destinations.size(), -1);
        for (const size_t o : originOrder) {
            const auto id = static_cast<int32_t>(o) + 1;
            originRows[o] = AddOrigin(result.Get(), {.sourceId = 1, .sourceOid = id, .position = 0.0});
            from.push_back(ToSearchLocation(origins[o], id));
            from.back().Cutoff = CutoffOf(settings.originCutoffs, o);
            EXPECT_GE(originTable.set(static_cast<uint32_t>(id), originRows[o]), 0);
        }
        for (const size_t d : destinationOrder) {
            const auto id = static_cast<int32_t>(d) + 1000;
            destinationColumns[d] =
                AddDestination(result.Get(), {.sourceId = 2, .sourceOid = id, .position = 0.0});
            to.push_back(ToSearchLocation(destinations[d], id));
            to.back().Cutoff = CutoffOf(settings.destinationCutoffs, d);
            EXPECT_GE(destinationTable.set(static_cast<uint32_t>(id), destinationColumns[d]), 0);
        }
        MultiAStarEngine engine;
        const std::vector<int32_t> attributes = {network.CostId()};
        EXPECT_EQ(engine.Initialize(star.Get(), attributes, {}, {}, 3, 10.0, settings.transitions,
                                    settings.scannedEdges, 0.0, 100),
                  S_OK);
        MultiAStarEngine::EidList none;
        EXPECT_EQ(engine.Solve(from, &originTable, to, &destinationTable, &none, &none, 1,
                               settings.inputInvariant, nullptr, nullptr, nullptr, nullptr, result.Get()),
                  S_OK);
        Solved solved;
        solved.invariantMatrix = engine.InvariantMatrix;
        solved.levels = engine.HierLevelCount;
        solved.originMatches = engine.DestStatistics.UsefulMatchEdgeOriginCalls;
        solved.boundUpdates = engine.OriginStatistics.UpdateMaxDestBoundCount;
        solved.costs.assign(origins.size(), std::vector<double>(destinations.size(), -1.0));
        for (const size_t o : originOrder) {
            const std::vector<double> row = GetRow(result.Get(), originRows[o], 0);
            for (const size_t d : destinationOrder) {
                solved.costs[o][d] = row[static_cast<size_t>(destinationColumns[d])];
            }
        }
        return solved;
    }

    static std::vector<size_t> InOrder(size_t count) {
        std::vector<size_t> order(count);
        std::iota(order.begin(), order.end(), 0);
        return order;
    }

    // Every cost at least the oracle's, and none where the oracle has none.
    static Comparison ExpectAtLeastExact(EngineNetwork& network,
                                         const std::vector<NetworkPoint>& origins,
                                         const std::vector<NetworkPoint>& destinations,
                                         const Matrix& costs) {
        Comparison comparison;
        // A location at an end of its edge also stands on the junction there.
        auto places = [&](const NetworkPoint& point) {
            std::vector<NetworkPoint> at = {point};
            if (!point.junction && (point.position == 0.0 || point.position == 1.0)) {
                at.push_back(EndJunction(network.Model(), point));
            }
            return at;
        };
        for (size_t o = 0; o < origins.size(); ++o) {
            std::vector<double> exact(destinations.size(), std::numeric_limits<double>::infinity());
            for (const NetworkPoint& from : places(origins[o])) {
                for (size_t d = 0; d < destinations.size(); ++d) {
                    const std::vector<NetworkPoint> to = places(destinations[d]);
                    for (const double cost : network.Oracle().CostsFrom(from, to)) {
                        exact[d] = std::min(exact[d], cost);
                    }
                }
            }
            for (size_t d = 0; d < destinations.size(); ++d) {
                if (std::isinf(exact[d])) {
                    EXPECT_EQ(costs[o][d], -1.0) << o << " -> " << d;
                    continue;
                }
                ++comparison.reachable;
                if (costs[o][d] == -1.0) {
                    ++comparison.missed;
                    continue;
                }
                const double tolerance = 1e-9 * std::max(1.0, exact[d]);
                EXPECT_GE(costs[o][d], exact[d] - tolerance) << o << " -> " << d;
                comparison.equal += costs[o][d] <= exact[d] + tolerance ? 1 : 0;
            }
        }
        return comparison;
    }

    // A 32 x 32 three-level grid whose top level one-way stretches cut into pieces, with locations drawn on
    // it: climbing origin searches there leave pairs their records do not reach.
    static std::unique_ptr<EngineNetwork> DrawnGrid(std::vector<NetworkPoint>* origins,
                                                    std::vector<NetworkPoint>* destinations) {
        host::NetworkResult grid = host::testing::ThreeLevelNetwork({32, 32, 100.0, 31});
        EXPECT_TRUE(grid.ok()) << grid.error.message;
        auto network =
            std::make_unique<EngineNetwork>(grid.network, "Minutes", std::vector<std::string>{"Oneway"});
        Draw(*network, 37, origins, destinations);
        return network;
    }

    // Junction and edge locations, with coincident and same-edge ones where grouping or merging could make
    // the order matter, and origins on the destinations' edges where the two kinds of seed meet.
    static void Draw(EngineNetwork& network,
                     uint32_t seed,
                     std::vector<NetworkPoint>* origins,
                     std::vector<NetworkPoint>* destinations) {
        LocationDraw draw(network, seed);
        for (int32_t k = 0; k < 12; ++k) {
            origins->push_back(draw.Any());
            destinations->push_back(draw.Any());
        }
        origins->push_back((*origins)[3]);
        destinations->push_back((*destinations)[5]);
        NetworkPoint twin = draw.TwoSidedEdge();
        destinations->push_back(twin);
        origins->push_back(twin);
        twin.position = twin.position < 0.5 ? twin.position + 0.25 : twin.position - 0.25;
        destinations->push_back(twin);
        origins->push_back(twin);
    }
};

TEST_F(InvariantMatrix, NeverBelowTheExactCostAndTheSameWhateverTheOrderOfTheInputs) {
    std::vector<NetworkPoint> origins;
    std::vector<NetworkPoint> destinations;
    const std::unique_ptr<EngineNetwork> grid = DrawnGrid(&origins, &destinations);
    EngineNetwork& network = *grid;

    const Solved original =
        Solve(network, origins, destinations, InOrder(origins.size()), InOrder(destinations.size()));
    EXPECT_EQ(original.invariantMatrix, 1);
    EXPECT_EQ(original.levels, 3);
    // The destination searches found origins themselves, and the origin searches the rest.
    EXPECT_GT(original.originMatches, 0);
    // The origin searches ended on the destinations' bounds.
    EXPECT_GT(original.boundUpdates, 0);
    const Comparison comparison = ExpectAtLeastExact(network, origins, destinations, original.costs);
    EXPECT_GT(comparison.reachable, 100);
    EXPECT_EQ(comparison.missed, 0);

    std::mt19937 random(41);
    for (int32_t round = 0; round < 3; ++round) {
        std::vector<size_t> originOrder = InOrder(origins.size());
        std::vector<size_t> destinationOrder = InOrder(destinations.size());
        std::shuffle(originOrder.begin(), originOrder.end(), random);
        std::shuffle(destinationOrder.begin(), destinationOrder.end(), random);
        EXPECT_EQ(Solve(network, origins, destinations, originOrder, destinationOrder).costs, original.costs);
    }
    // One origin and one destination at a time, and a few of each.
    for (const size_t o : {size_t{0}, size_t{7}, size_t{14}}) {
        for (const size_t d : {size_t{2}, size_t{13}, size_t{14}}) {
            EXPECT_EQ(Solve(network, origins, destinations, {o}, {d}).costs[o][d], original.costs[o][d])
                << o << " -> " << d;
        }
    }
    // Every origin alone and every destination alone: the searches stop at other times, with other
    // destinations or origins open, and the costs stay.
    const std::vector<size_t> allOrigins = InOrder(origins.size());
    const std::vector<size_t> allDestinations = InOrder(destinations.size());
    for (size_t o = 0; o < origins.size(); ++o) {
        EXPECT_EQ(Solve(network, origins, destinations, {o}, allDestinations).costs[o], original.costs[o])
            << o;
    }
    for (size_t d = 0; d < destinations.size(); ++d) {
        const Solved column = Solve(network, origins, destinations, allOrigins, {d});
        for (size_t o = 0; o < origins.size(); ++o) {
            EXPECT_EQ(column.costs[o][d], original.costs[o][d]) << o << " -> " << d;
        }
    }
    const Solved some = Solve(network, origins, destinations, {9, 1, 14}, {14, 4, 0, 12});
    for (const size_t o : {size_t{9}, size_t{1}, size_t{14}}) {
        for (const size_t d : {size_t{14}, size_t{4}, size_t{0}, size_t{12}}) {
            EXPECT_EQ(some.costs[o][d], original.costs[o][d]) << o << " -> " << d;
        }
    }
}

// Origins at one place and destinations at one place with different cutoffs: each is searched with its own
// cutoff, so its row does not depend on which others share the place.
TEST_F(InvariantMatrix, CoincidentLocationsWithOtherCutoffsKeepTheirOwnCosts) {
    std::vector<NetworkPoint> origins;
    std::vector<NetworkPoint> destinations;
    const std::unique_ptr<EngineNetwork> grid = DrawnGrid(&origins, &destinations);
    EngineNetwork& network = *grid;
    // Origin 12 stands where origin 3 does, destination 12 where destination 5 does.
    ASSERT_EQ(origins[12].eid, origins[3].eid);
    ASSERT_EQ(destinations[12].eid, destinations[5].eid);
    Settings settings;
    settings.originCutoffs.assign(origins.size(), DBL_MAX);
    settings.destinationCutoffs.assign(destinations.size(), DBL_MAX);
    settings.originCutoffs[12] = 4.0;
    settings.destinationCutoffs[12] = 4.0;
    const std::vector<size_t> allOrigins = InOrder(origins.size());
    const std::vector<size_t> allDestinations = InOrder(destinations.size());
    const Solved together = Solve(network, origins, destinations, allOrigins, allDestinations, settings);
    const Comparison comparison = ExpectAtLeastExact(network, origins, destinations, together.costs);
    EXPECT_GT(comparison.reachable, 100);
    for (const size_t o : {size_t{3}, size_t{12}}) {
        EXPECT_EQ(Solve(network, origins, destinations, {o}, allDestinations, settings).costs[o],
                  together.costs[o])
            << o;
    }
    for (const size_t d : {size_t{5}, size_t{12}}) {
        const Solved column = Solve(network, origins, destinations, allOrigins, {d}, settings);
        for (size_t o = 0; o < origins.size(); ++o) {
            EXPECT_EQ(column.costs[o][d], together.costs[o][d]) << o << " -> " << d;
        }
    }
    // The cutoffs hold: nothing beyond them.
    for (size_t d = 0; d < destinations.size(); ++d) {
        EXPECT_LE(together.costs[12][d], 4.0) << d;
    }
    for (size_t o = 0; o < origins.size(); ++o) {
        EXPECT_LE(together.costs[o][12], 4.0) << o;
    }
}

// With searches that climb late the destination searches settle most rows themselves; the costs keep the
// same properties.
TEST_F(InvariantMatrix, RowsSettledByTheDestinationSearchesAreRealCosts) {
    host::NetworkResult grid = host::testing::ThreeLevelNetwork({20, 20, 100.0, 7});
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    EngineNetwork network(grid.network, "Minutes", {"Oneway"});
    std::vector<NetworkPoint> origins;
    std::vector<NetworkPoint> destinations;
    Draw(network, 5, &origins, &destinations);
    const Solved late = Solve(network, origins, destinations, InOrder(origins.size()),
                              InOrder(destinations.size()), {.transitions = 16, .scannedEdges = 5000});
    EXPECT_EQ(late.invariantMatrix, 1);
    EXPECT_GT(late.originMatches, 50);
    const Comparison comparison = ExpectAtLeastExact(network, origins, destinations, late.costs);
    EXPECT_EQ(comparison.missed, 0);
    // At full detail the destination searches are exact.
    EXPECT_GT(comparison.equal, 200);
}

// Locations at the ends of their edges stand on the junctions there: a destination's search starts from its
// junction too, and an origin is found when the search arrives at its junction by any edge.
TEST_F(InvariantMatrix, LocationsAtEdgeEndsAreMetAtTheirJunctions) {
    host::NetworkResult grid = host::testing::ThreeLevelNetwork({16, 16, 100.0, 9});
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    EngineNetwork network(grid.network, "Minutes", {"Oneway"});
    LocationDraw draw(network, 23);
    std::vector<NetworkPoint> origins;
    std::vector<NetworkPoint> destinations;
    for (int32_t k = 0; k < 12; ++k) {
        for (std::vector<NetworkPoint>* points : {&origins, &destinations}) {
            NetworkPoint point = draw.Edge();
            point.position = k % 2 == 0 ? 0.0 : 1.0;
            points->push_back(point);
        }
    }
    const Solved solved = Solve(network, origins, destinations, InOrder(origins.size()),
                                InOrder(destinations.size()), {.transitions = 16, .scannedEdges = 5000});
    EXPECT_EQ(solved.invariantMatrix, 1);
    const Comparison comparison = ExpectAtLeastExact(network, origins, destinations, solved.costs);
    EXPECT_GT(comparison.reachable, 100);
    EXPECT_EQ(comparison.missed, 0);
    EXPECT_EQ(comparison.equal, comparison.reachable);
}

// A hierarchy of one level: every edge is of the most important class, so the destination searches never
// climb and find every origin at full detail, at the exact costs.
TEST_F(InvariantMatrix, EqualsTheExactCostWithOneLevel) {
    host::NetworkResult grid = host::GenerateGrid({20, 20, 100.0, 5}, host::testing::ThreeLevelOptions());
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    const std::string text =
        std::regex_replace(host::WriteHnet(*grid.network), std::regex(R"(RoadClass=[0-9/]+)"), "RoadClass=1");
    host::NetworkResult flat = host::ParseHnet(text);
    ASSERT_TRUE(flat.ok()) << flat.error.message;
    EngineNetwork network(flat.network, "Minutes", {"Oneway"});
    std::vector<NetworkPoint> origins;
    std::vector<NetworkPoint> destinations;
    Draw(network, 11, &origins, &destinations);
    const Solved solved =
        Solve(network, origins, destinations, InOrder(origins.size()), InOrder(destinations.size()));
    EXPECT_EQ(solved.invariantMatrix, 1);
    EXPECT_GT(solved.originMatches, 50);
    const Comparison comparison = ExpectAtLeastExact(network, origins, destinations, solved.costs);
    EXPECT_GT(comparison.reachable, 200);
    EXPECT_EQ(comparison.equal, comparison.reachable);
}

// Input-invariant solves, with the matrix and with kept paths, where any allocation fails: the solve fails
// cleanly or, where only an object no result needs was refused, succeeds.
TEST_F(InvariantMatrix, AllocationFailuresFailTheSolveCleanly) {
    host::NetworkResult grid = host::testing::ThreeLevelNetwork({10, 10, 100.0, 3}, 0.2);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    EngineNetwork network(grid.network, "Minutes", {"Oneway"});
    ComPtr<IForwardStar> star = network.ForwardStar();
    ASSERT_EQ(star->putref_HierarchyAttribute(network.Attribute("RoadClass").Get()), S_OK);
    LocationDraw draw(network, 13);
    std::vector<solver::SearchLocation> from;
    std::vector<solver::SearchLocation> to;
    for (int32_t k = 0; k < 4; ++k) {
        from.push_back(ToSearchLocation(draw.Any(), k + 1));
        to.push_back(ToSearchLocation(draw.Any(), k + 100));
    }
    const std::vector<int32_t> attributes = {network.CostId()};
    for (const uint8_t fullMatrix : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(fullMatrix ? "kept paths" : "matrix");
        int32_t outOfMemory = 0;
        const uint64_t failures = SweepEngineAllocations(
            [&](MultiAStarEngine& engine) {
                const HRESULT hr =
                    engine.Initialize(star.Get(), attributes, {}, {}, 3, 10.0, 2, 10, 0.0, 100);
                engine.FullMatrix = fullMatrix;
                MultiAStarEngine::EidList none;
                return FAILED(hr) ? hr
                                  : engine.Solve(from, nullptr, to, nullptr, &none, &none, 1, 1, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
            },
            [&](bool triggered, HRESULT hr) {
                EXPECT_TRUE(hr == S_OK || (triggered && hr == E_OUTOFMEMORY)) << std::hex << hr;
                outOfMemory += hr == E_OUTOFMEMORY ? 1 : 0;
            });
        EXPECT_GT(failures, 10u);
        EXPECT_GT(outOfMemory, 0);
    }
}

// The matrix form needs input-invariant search, the hierarchy and rows without kept paths.
TEST_F(InvariantMatrix, IsOffWithoutInputInvariantSearchOrWithKeptPaths) {
    host::NetworkResult grid = host::testing::ThreeLevelNetwork({8, 8, 100.0, 2});
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    EngineNetwork network(grid.network, "Minutes", {"Oneway"});
    const std::vector<NetworkPoint> origins = {{true, 1, 0.0, true, true, 0.0}};
    const std::vector<NetworkPoint> destinations = {{true, 40, 0.0, true, true, 0.0}};
    EXPECT_EQ(Solve(network, origins, destinations, {0}, {0}, {.inputInvariant = 0}).invariantMatrix, 0);

    ComPtr<IForwardStar> star = network.ForwardStar();
    ASSERT_EQ(star->putref_HierarchyAttribute(network.Attribute("RoadClass").Get()), S_OK);
    MultiAStarEngine engine;
    const std::vector<int32_t> attributes = {network.CostId()};
    ASSERT_EQ(engine.Initialize(star.Get(), attributes, {}, {}, 3, 10.0, 2, 30, 0.0, 100), S_OK);
    engine.FullMatrix = 1;
    MultiAStarEngine::EidList none;
    const std::vector<solver::SearchLocation> from = {ToSearchLocation(origins[0], 1)};
    const std::vector<solver::SearchLocation> to = {ToSearchLocation(destinations[0], 2)};
    ASSERT_EQ(engine.Solve(from, nullptr, to, nullptr, &none, &none, 1, 1, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
              S_OK);
    EXPECT_EQ(engine.InputInvariant, 1);
    EXPECT_EQ(engine.InvariantMatrix, 0);
}

}  // namespace
}  // namespace meridane::testing
