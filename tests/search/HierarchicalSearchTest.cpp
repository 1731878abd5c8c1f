// The hierarchical mode is approximate by design: its costs are those of real paths, so never below the
// exact ones, and with a single level they are the exact ones. These properties are checked against the
// Boost.Graph oracle on synthetic three-level grids and on real roads given levels by their speeds, with
// settings that make the searches climb, together with the rules of the climb itself: when the searches
// ascend, and that a search allowed to go no higher than the lowest level files its queue at once.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"
#include "host/model/DimacsParser.h"
#include "host/model/GridGenerator.h"
#include "host/model/HnetParser.h"
#include "host/model/HnetWriter.h"
#include "platform/os/registry.h"

#include "search/MultiAStarEngine.h"
#include "tests/search/EngineNetwork.h"
#include "tests/search/PathPieces.h"
#include "tests/support/CreateObject.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreeLevelNetwork.h"

namespace meridane::testing {
namespace {

constexpr const char16_t* kEngineKey = u"Software\\ZANT\\Meridane\\ODCostMatrix\\MultiAStarAlgo";

// The climbing settings of one solve.
struct Climb {
    int32_t transitions = 2;
    int32_t scannedEdges = 30;
    int32_t top = 1;
    uint8_t inputInvariant = 0;
};

std::unique_ptr<EngineNetwork> ThreeLevelGrid(int32_t size, uint32_t seed) {
    host::NetworkResult grid = host::testing::ThreeLevelNetwork({size, size, 100.0, seed});
    EXPECT_TRUE(grid.ok()) << grid.error.message;
    return std::make_unique<EngineNetwork>(grid.network, "Minutes", std::vector<std::string>{"Oneway"});
}

ComPtr<IForwardStar> HierarchicalStar(const EngineNetwork& network, const std::string& hierarchy) {
    ComPtr<IForwardStar> star = network.ForwardStar();
    EXPECT_EQ(star->putref_HierarchyAttribute(network.Attribute(hierarchy).Get()), S_OK);
    return star;
}

using host::oracle::NetworkPoint;

// Junctions spread over the network: every step-th from first.
std::vector<NetworkPoint> Junctions(const EngineNetwork& network, int32_t first, int32_t step) {
    std::vector<NetworkPoint> points;
    for (int32_t j = first; j <= network.Model().JunctionCount(); j += step) {
        points.push_back({true, j, 0.0, true, true, 0.0});
    }
    return points;
}

std::vector<solver::SearchLocation> Locations(const std::vector<NetworkPoint>& points) {
    std::vector<solver::SearchLocation> locations;
    for (const NetworkPoint& point : points) {
        locations.push_back(ToSearchLocation(point, static_cast<int32_t>(locations.size()) + 1));
    }
    return locations;
}

// A full-matrix solve; the engine is kept for its statistics.
std::unique_ptr<MultiAStarEngine> SolveFull(IForwardStar* star,
                                            const EngineNetwork& network,
                                            const std::vector<NetworkPoint>& origins,
                                            const std::vector<NetworkPoint>& destinations,
                                            const Climb& climb,
                                            bool travelFromOrigins = true) {
    auto engine = std::make_unique<MultiAStarEngine>();
    const std::vector<int32_t> attributes = {network.CostId()};
    EXPECT_EQ(engine->Initialize(star, attributes, {}, {}, 3, 10.0, climb.transitions, climb.scannedEdges,
                                 0.0, 100),
              S_OK);
    engine->FullMatrix = 1;
    engine->TravelFromOrigins = travelFromOrigins ? 1 : 0;
    MultiAStarEngine::EidList none;
    EXPECT_EQ(engine->Solve(Locations(origins), nullptr, Locations(destinations), nullptr, &none, &none,
                            climb.top, climb.inputInvariant, nullptr, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    return engine;
}

// How the hierarchical costs compare with the oracle's.
struct Excess {
    int32_t reached = 0;
    int32_t equal = 0;
    double mean = 0.0;
};

// Expects every cost at least the oracle's and every pair the oracle reaches reached; returns the figures.
// With a graph of its own (barriers), the locations are junctions and the costs come from that graph.
Excess ExpectAtLeastExact(const MultiAStarEngine& engine,
                          EngineNetwork& network,
                          const std::vector<NetworkPoint>& origins,
                          const std::vector<NetworkPoint>& destinations,
                          bool travelFromOrigins = true,
                          host::oracle::NodeGraph* graph = nullptr) {
    Excess excess;
    for (size_t o = 0; o < origins.size(); ++o) {
        std::vector<double> exact(destinations.size());
        if (graph) {
            const std::vector<double> all = graph->DistancesFrom(origins[o].eid);
            for (size_t d = 0; d < destinations.size(); ++d) {
                exact[d] = all[static_cast<size_t>(destinations[d].eid - 1)];
            }
        } else if (travelFromOrigins) {
            exact = network.Oracle().CostsFrom(origins[o], destinations);
        } else {
            for (size_t d = 0; d < destinations.size(); ++d) {
                const NetworkPoint target[] = {origins[o]};
                exact[d] = network.Oracle().CostsFrom(destinations[d], target)[0];
            }
        }
        for (size_t d = 0; d < destinations.size(); ++d) {
            uint64_t record = 0;
            double cost = 0.0;
            engine.GetResult(static_cast<int32_t>(o), static_cast<int32_t>(d), &record, &cost);
            const double want = exact[d];
            if (std::isinf(want)) {
                EXPECT_EQ(cost, DBL_MAX) << o << " -> " << d;
                continue;
            }
            ++excess.reached;
            const double tolerance = 1e-9 * std::max(1.0, want);
            EXPECT_GE(cost, want - tolerance) << o << " -> " << d;
            EXPECT_LT(cost, DBL_MAX) << o << " -> " << d;
            if (cost <= want + tolerance) {
                ++excess.equal;
            }
            if (cost < DBL_MAX && want > 0.0) {
                excess.mean += (cost - want) / want;
            }
        }
    }
    if (excess.reached > 0) {
        excess.mean /= excess.reached;
    }
    return excess;
}

TEST(HierarchicalSearch, NeverBelowTheExactCostOnAThreeLevelGrid) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid(36, 11);
    ComPtr<IForwardStar> star = HierarchicalStar(*network, "RoadClass");
    const std::vector<NetworkPoint> origins = Junctions(*network, 3, 97);
    const std::vector<NetworkPoint> destinations = Junctions(*network, 40, 89);
    for (const Climb climb : {Climb{2, 30, 1}, Climb{1, 10, 1}, Climb{4, 100, 2}, Climb{16, 2000, 1}}) {
        SCOPED_TRACE(::testing::Message() << climb.transitions << " transitions, " << climb.scannedEdges
                                          << " scanned, top " << climb.top);
        std::unique_ptr<MultiAStarEngine> engine =
            SolveFull(star.Get(), *network, origins, destinations, climb);
        EXPECT_EQ(engine->HierLevelCount, 3);
        const Excess excess = ExpectAtLeastExact(*engine, *network, origins, destinations);
        EXPECT_GT(excess.reached, 100);
        if (climb.scannedEdges < 2000) {
            // The destination searches climbed and stopped before covering the network.
            EXPECT_LT(engine->MinDestSearchHierLevel, 3);
            EXPECT_GT(engine->DestStatistics.FullAscentCount + engine->DestStatistics.CoverExtentCount, 0);
        }
    }
}

// Locations partway along edges, on one side or both, with start costs, in both travel directions: the
// destinations' own edges and the origins' derived rows keep the property.
TEST(HierarchicalSearch, NeverBelowTheExactCostBetweenEdgeLocations) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid(32, 23);
    ComPtr<IForwardStar> star = HierarchicalStar(*network, "RoadClass");
    LocationDraw draw(*network, 29);
    std::vector<NetworkPoint> origins;
    std::vector<NetworkPoint> destinations;
    for (int32_t k = 0; k < 14; ++k) {
        origins.push_back(draw.Any());
        origins.back().startCost = k % 3 == 0 ? draw.Real(0.0, 2.0) : 0.0;
        destinations.push_back(k % 2 == 0 ? draw.Edge() : draw.Any());
    }
    // Two origins on one edge at different points: a mixed group derived from its representatives.
    NetworkPoint twin = draw.TwoSidedEdge();
    origins.push_back(twin);
    twin.position = twin.position < 0.5 ? twin.position + 0.3 : twin.position - 0.3;
    origins.push_back(twin);
    for (const bool travelFromOrigins : {true, false}) {
        SCOPED_TRACE(travelFromOrigins);
        std::unique_ptr<MultiAStarEngine> engine =
            SolveFull(star.Get(), *network, origins, destinations, {2, 30, 1}, travelFromOrigins);
        EXPECT_LT(engine->MinDestSearchHierLevel, 3);
        const Excess excess = ExpectAtLeastExact(*engine, *network, origins, destinations, travelFromOrigins);
        EXPECT_GT(excess.reached, 150);
    }
}

// Barriers on the most important roads, with searches that climb: the barrier searches keep the roads around
// each barrier at full detail, so the detours are found and no cost falls below the barred oracle's.
TEST(HierarchicalSearch, BarriersOnImportantRoadsKeepThePropertyWhileClimbing) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid(36, 11);
    const host::NetworkModel& model = network->Model();
    const int32_t hierarchy = model.HierarchyAttribute();
    std::vector<int32_t> barredEdges;
    std::vector<int32_t> barredJunctions;
    for (int32_t e = 1; e <= model.EdgeCount() && barredEdges.size() < 6; e += 37) {
        if (model.Value(hierarchy, host::ElementType::Edge, e, host::Direction::Along) == 1.0) {
            barredEdges.push_back(e);
        }
    }
    for (size_t k = 0; k < barredEdges.size(); k += 2) {
        barredJunctions.push_back(model.EdgeAt(barredEdges[k]).toJunction);
    }
    ASSERT_GE(barredEdges.size(), 3u);
    ComPtr<IForwardStar> star = HierarchicalStar(*network, "RoadClass");
    host::oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    options.restrictions = std::vector<std::string>{"Oneway"};
    options.junctionBarriers = barredJunctions;
    for (const int32_t e : barredEdges) {
        ASSERT_EQ(star->AddEdgeBarrier(e, 1, 0.0, 1.0), S_OK);
        ASSERT_EQ(star->AddEdgeBarrier(e, 2, 0.0, 1.0), S_OK);
        options.edgeBarriers.push_back({e, host::Direction::Along});
        options.edgeBarriers.push_back({e, host::Direction::Against});
    }
    for (const int32_t j : barredJunctions) {
        ASSERT_EQ(star->AddJunctionBarrier(j), S_OK);
    }
    host::oracle::NodeGraph barred(model, options);

    const std::vector<NetworkPoint> origins = Junctions(*network, 3, 97);
    const std::vector<NetworkPoint> destinations = Junctions(*network, 40, 89);
    auto engine = std::make_unique<MultiAStarEngine>();
    const std::vector<int32_t> attributes = {network->CostId()};
    ASSERT_EQ(engine->Initialize(star.Get(), attributes, {}, {}, 3, 10.0, 2, 30, 0.0, 100), S_OK);
    engine->FullMatrix = 1;
    MultiAStarEngine::EidList junctionList;
    MultiAStarEngine::EidList edgeList;
    for (const int32_t j : barredJunctions) {
        ASSERT_TRUE(junctionList.append(j));
    }
    for (const int32_t e : barredEdges) {
        ASSERT_TRUE(edgeList.append(e));
    }
    ASSERT_EQ(engine->Solve(Locations(origins), nullptr, Locations(destinations), nullptr, &junctionList,
                            &edgeList, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_LT(engine->MinDestSearchHierLevel, 3);
    const Excess excess = ExpectAtLeastExact(*engine, *network, origins, destinations, true, &barred);
    EXPECT_GT(excess.reached, 100);
}

// What a solve's searches leave on the network (filed records, marked chains, junction levels) is its own: a
// solve on an engine that solved other inputs before, or was cancelled part-way, gives the costs of a fresh
// engine, bit for bit, in input-invariant search too (cancelled also while it searches again at full detail).
TEST(HierarchicalSearch, ASolveAfterAnotherOrACancelledOneIsAFreshSolve) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid(30, 19);
    ComPtr<IForwardStar> star = HierarchicalStar(*network, "RoadClass");
    const std::vector<NetworkPoint> origins = Junctions(*network, 4, 101);
    const std::vector<NetworkPoint> destinations = Junctions(*network, 33, 93);
    auto matrix = [&](const MultiAStarEngine& engine) {
        std::vector<double> costs;
        for (size_t o = 0; o < origins.size(); ++o) {
            for (size_t d = 0; d < destinations.size(); ++d) {
                uint64_t record = 0;
                double cost = 0.0;
                engine.GetResult(static_cast<int32_t>(o), static_cast<int32_t>(d), &record, &cost);
                costs.push_back(cost);
            }
        }
        return costs;
    };
    const std::vector<int32_t> attributes = {network->CostId()};
    for (const uint8_t invariant : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(invariant ? "input-invariant" : "not input-invariant");
        auto solve = [&](MultiAStarEngine* engine, const std::vector<NetworkPoint>& from,
                         const std::vector<NetworkPoint>& to, ITrackCancel* cancel) {
            MultiAStarEngine::EidList none;
            return engine->Solve(Locations(from), nullptr, Locations(to), nullptr, &none, &none, 1, invariant,
                                 cancel, nullptr, nullptr, nullptr, nullptr);
        };
        auto fresh = [&] {
            auto engine = std::make_unique<MultiAStarEngine>();
            EXPECT_EQ(engine->Initialize(star.Get(), attributes, {}, {}, 3, 10.0, 2, 30, 0.0, 100), S_OK);
            engine->FullMatrix = 1;
            return engine;
        };
        std::unique_ptr<MultiAStarEngine> first = fresh();
        ASSERT_EQ(solve(first.get(), origins, destinations, nullptr), S_OK);
        const std::vector<double> expected = matrix(*first);

        std::unique_ptr<MultiAStarEngine> reused = fresh();
        ASSERT_EQ(solve(reused.get(), destinations, Junctions(*network, 17, 59), nullptr), S_OK);
        ASSERT_EQ(solve(reused.get(), origins, destinations, nullptr), S_OK);
        EXPECT_EQ(matrix(*reused), expected);

        // Cancelled at the first poll and at later ones, into the origin searches.
        for (const int32_t polls : {1, 4, 8}) {
            std::unique_ptr<MultiAStarEngine> cancelled = fresh();
            {
                ComPtr<ITrackCancel> cancel;
                ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
                const host::testing::ScopedHooks hooks;
                host::CancelTracker::StopAfter(polls);
                const HRESULT hr = solve(cancelled.get(), origins, destinations, cancel.Get());
                EXPECT_TRUE(hr == E_ABORT || (polls > 1 && hr == S_OK)) << polls;
            }
            ASSERT_EQ(solve(cancelled.get(), origins, destinations, nullptr), S_OK);
            EXPECT_EQ(matrix(*cancelled), expected) << polls;
        }
    }
}

// A hierarchy of one level: every edge is of the most important class, so climbing drops nothing.
TEST(HierarchicalSearch, EqualsTheExactCostWithOneLevel) {
    host::NetworkResult grid = host::GenerateGrid({24, 24, 100.0, 5}, host::testing::ThreeLevelOptions());
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    const std::string text =
        std::regex_replace(host::WriteHnet(*grid.network), std::regex(R"(RoadClass=[0-9/]+)"), "RoadClass=1");
    host::NetworkResult flat = host::ParseHnet(text);
    ASSERT_TRUE(flat.ok()) << flat.error.message;
    ASSERT_EQ(host::testing::LevelCounts(*flat.network)[1], flat.network->EdgeCount());
    EngineNetwork network(flat.network, "Minutes", {"Oneway"});
    ComPtr<IForwardStar> star = HierarchicalStar(network, "RoadClass");
    const std::vector<NetworkPoint> origins = Junctions(network, 1, 53);
    const std::vector<NetworkPoint> destinations = Junctions(network, 7, 41);
    std::unique_ptr<MultiAStarEngine> engine =
        SolveFull(star.Get(), network, origins, destinations, {1, 5, 1});
    EXPECT_EQ(engine->ExactSearch, 0);
    const Excess excess = ExpectAtLeastExact(*engine, network, origins, destinations);
    EXPECT_GT(excess.reached, 50);
    EXPECT_EQ(excess.equal, excess.reached);
}

// Allowed no higher than the lowest level, a destination search ends after its first record, and the origin
// searches, which may not climb either, find the exact costs.
TEST(HierarchicalSearch, TopLevelAtTheLowestUnrollsAtOnce) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid(24, 3);
    ComPtr<IForwardStar> star = HierarchicalStar(*network, "RoadClass");
    const std::vector<NetworkPoint> origins = Junctions(*network, 2, 61);
    const std::vector<NetworkPoint> destinations = Junctions(*network, 9, 71);
    std::unique_ptr<MultiAStarEngine> engine =
        SolveFull(star.Get(), *network, origins, destinations, {2, 30, 3});
    EXPECT_EQ(engine->TopHierarchyLevel, 3);
    const auto entries = static_cast<int32_t>(engine->DestinationEntries.size());
    EXPECT_EQ(engine->DestStatistics.FullAscentCount, entries);
    EXPECT_EQ(engine->DestStatistics.LoopCount, entries);
    for (const DestinationEntry& entry : engine->DestinationEntries) {
        EXPECT_EQ(entry.SearchEndLevel, 3);
    }
    const Excess excess = ExpectAtLeastExact(*engine, *network, origins, destinations);
    EXPECT_GT(excess.reached, 20);
    EXPECT_EQ(excess.equal, excess.reached);
}

// Every ascent in the details log met the rule: at least the transitions needed (twice as many to climb
// from level 2 to level 1) and the scanned edges.
TEST(HierarchicalSearch, AscendsOnlyWithTheTransitionsOfItsLevel) {
    host::testing::TempFolder folder;
    const std::string path = folder.Path().string() + "/";
    platform::registry::ScopedValue logFolder(HKEY_CURRENT_USER, kEngineKey, u"LogFolder",
                                              std::u16string(path.begin(), path.end()));
    platform::registry::ScopedValue writeLogs(HKEY_CURRENT_USER, kEngineKey, u"WriteLogs", 1);
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid(30, 17);
    ComPtr<IForwardStar> star = HierarchicalStar(*network, "RoadClass");
    const Climb climb{3, 20, 1};
    {
        std::unique_ptr<MultiAStarEngine> engine =
            SolveFull(star.Get(), *network, Junctions(*network, 5, 131), Junctions(*network, 11, 113), climb);
    }
    std::ifstream details(folder.File("MultiAStarDetails.txt"));
    ASSERT_TRUE(details.good());
    const std::regex ascent(R"(Ascending to level (\d+)  \(Transitions (\d+)  ScannedEdges (\d+))");
    int32_t ascents[3] = {};
    for (std::string line; std::getline(details, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, ascent)) {
            continue;
        }
        const int32_t level = std::stoi(match[1]);
        const int32_t transitions = std::stoi(match[2]);
        ASSERT_TRUE(level == 1 || level == 2) << line;
        ++ascents[level];
        EXPECT_GE(transitions, level == 1 ? 2 * climb.transitions : climb.transitions) << line;
        EXPECT_GE(std::stoi(match[3]), climb.scannedEdges) << line;
    }
    EXPECT_GT(ascents[2], 0);
    EXPECT_GT(ascents[1], 0);
}

// The roads of Monaco given three levels by their speeds: the hierarchical costs between junctions spread
// over the city are never below the oracle's.
TEST(HierarchicalSearch, NeverBelowTheExactCostOnRealRoads) {
    host::NetworkResult monaco = MonacoWithLevels();
    ASSERT_TRUE(monaco.ok()) << monaco.error.message;
    EngineNetwork network(monaco.network, "Minutes", {"Oneway"});
    ComPtr<IForwardStar> star = HierarchicalStar(network, "RoadClass");
    const std::vector<NetworkPoint> origins = Junctions(network, 1, 211);
    const std::vector<NetworkPoint> destinations = Junctions(network, 50, 197);
    for (const Climb climb : {Climb{2, 20, 1}, Climb{16, 2000, 1}}) {
        SCOPED_TRACE(climb.scannedEdges);
        std::unique_ptr<MultiAStarEngine> engine =
            SolveFull(star.Get(), network, origins, destinations, climb);
        EXPECT_EQ(engine->HierLevelCount, 3);
        const Excess excess = ExpectAtLeastExact(*engine, network, origins, destinations);
        EXPECT_GT(excess.reached, 50);
    }
}

// Input-invariant search: a full matrix that does not depend on the order of the inputs, bit for bit. The
// origins and destinations are given again in another order and on their own; each pair's cost is the same.
TEST(HierarchicalSearch, InputInvariantMatrixIgnoresTheOrderOfTheInputs) {
    std::unique_ptr<EngineNetwork> network = ThreeLevelGrid(32, 31);
    ComPtr<IForwardStar> star = HierarchicalStar(*network, "RoadClass");
    LocationDraw draw(*network, 37);
    std::vector<NetworkPoint> origins;
    std::vector<NetworkPoint> destinations;
    for (int32_t k = 0; k < 12; ++k) {
        origins.push_back(draw.Any());
        destinations.push_back(draw.Any());
    }
    // Coincident and same-edge locations are where grouping could make the order matter.
    origins.push_back(origins[3]);
    destinations.push_back(destinations[5]);
    NetworkPoint twin = draw.TwoSidedEdge();
    destinations.push_back(twin);
    twin.position = twin.position < 0.5 ? twin.position + 0.25 : twin.position - 0.25;
    destinations.push_back(twin);

    auto solve = [&](const std::vector<NetworkPoint>& from, const std::vector<NetworkPoint>& to) {
        auto engine = std::make_unique<MultiAStarEngine>();
        const std::vector<int32_t> attributes = {network->CostId()};
        EXPECT_EQ(engine->Initialize(star.Get(), attributes, {}, {}, 3, 10.0, 2, 30, 0.0, 100), S_OK);
        engine->FullMatrix = 1;
        MultiAStarEngine::EidList none;
        EXPECT_EQ(engine->Solve(Locations(from), nullptr, Locations(to), nullptr, &none, &none, 1, 1, nullptr,
                                nullptr, nullptr, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(engine->InputInvariant, 1);
        std::vector<std::vector<double>> matrix(from.size(), std::vector<double>(to.size()));
        for (size_t o = 0; o < from.size(); ++o) {
            for (size_t d = 0; d < to.size(); ++d) {
                uint64_t record = 0;
                engine->GetResult(static_cast<int32_t>(o), static_cast<int32_t>(d), &record, &matrix[o][d]);
            }
        }
        return matrix;
    };
    const std::vector<std::vector<double>> original = solve(origins, destinations);
    // Both modes reach every pair the oracle reaches, never below its cost, in both directions, and keep
    // paths whose pieces join up from the origin to the destination and cost what the pair costs (in
    // input-invariant search through the destination searches' records where an origin search met one).
    for (const uint8_t invariant : {uint8_t{0}, uint8_t{1}}) {
        std::unique_ptr<MultiAStarEngine> engine =
            SolveFull(star.Get(), *network, origins, destinations, {2, 30, 1, invariant});
        EXPECT_EQ(engine->InputInvariant, invariant);
        EXPECT_GT(ExpectAtLeastExact(*engine, *network, origins, destinations).reached, 100);
        ASSERT_EQ(star->put_IsForwardTraversal(VARIANT_TRUE), S_OK);
        PathPieces pieces(*network);
        for (size_t o = 0; o < origins.size(); ++o) {
            for (size_t d = 0; d < destinations.size(); ++d) {
                uint64_t handle = 0;
                double cost = 0.0;
                engine->GetResult(static_cast<int32_t>(o), static_cast<int32_t>(d), &handle, &cost);
                if (cost < DBL_MAX) {
                    SCOPED_TRACE("origin " + std::to_string(o) + " destination " + std::to_string(d));
                    ASSERT_NE(handle, 0u);
                    EXPECT_NEAR(pieces.Cost(handle, destinations[d].junction), cost,
                                1e-9 * std::max(1.0, cost));
                }
            }
        }
        // Travelling towards the origins as well.
        std::unique_ptr<MultiAStarEngine> towards =
            SolveFull(star.Get(), *network, origins, destinations, {2, 30, 1, invariant}, false);
        EXPECT_GT(ExpectAtLeastExact(*towards, *network, origins, destinations, false).reached, 100);
    }

    std::vector<size_t> originOrder(origins.size());
    std::vector<size_t> destinationOrder(destinations.size());
    std::iota(originOrder.begin(), originOrder.end(), 0);
    std::iota(destinationOrder.begin(), destinationOrder.end(), 0);
    std::mt19937 random(41);
    for (int32_t round = 0; round < 3; ++round) {
        std::shuffle(originOrder.begin(), originOrder.end(), random);
        std::shuffle(destinationOrder.begin(), destinationOrder.end(), random);
        std::vector<NetworkPoint> from;
        std::vector<NetworkPoint> to;
        for (const size_t o : originOrder) {
            from.push_back(origins[o]);
        }
        for (const size_t d : destinationOrder) {
            to.push_back(destinations[d]);
        }
        const std::vector<std::vector<double>> permuted = solve(from, to);
        for (size_t o = 0; o < from.size(); ++o) {
            for (size_t d = 0; d < to.size(); ++d) {
                EXPECT_EQ(permuted[o][d], original[originOrder[o]][destinationOrder[d]]) << o << " -> " << d;
            }
        }
    }
    // One origin and one destination at a time.
    for (const size_t o : {size_t{0}, size_t{7}}) {
        for (const size_t d : {size_t{2}, size_t{13}}) {
            EXPECT_EQ(solve({origins[o]}, {destinations[d]})[0][0], original[o][d]) << o << " -> " << d;
        }
    }
}

// Input-invariant search is off where its answers could not be kept apart from the inputs: with
// time-dependent costs and on networks of kind 3.
TEST(HierarchicalSearch, InputInvariantSearchIsOffForTimeAndNetworkKind3) {
    host::GridOptions rush = host::testing::ThreeLevelOptions();
    rush.rushHour = true;
    host::NetworkResult timed = host::GenerateGrid({8, 8, 100.0, 2}, rush);
    ASSERT_TRUE(timed.ok()) << timed.error.message;
    host::NetworkResult plain = host::testing::ThreeLevelNetwork({8, 8, 100.0, 2});
    ASSERT_TRUE(plain.ok()) << plain.error.message;
    const std::string text = host::WriteHnet(*plain.network);
    host::NetworkResult kind3 =
        host::ParseHnet(std::regex_replace(text, std::regex(" kind=[0-9]+"), " kind=3"));
    ASSERT_TRUE(kind3.ok()) << kind3.error.message;

    struct Case {
        const char* name;
        std::shared_ptr<const host::NetworkModel> model;
        double startTime;
        uint8_t inputInvariant;
    };

    constexpr double kWednesdayMorning = 45301.0 + 7.5 / 24.0;
    const Case cases[] = {
        {"plain network", plain.network, 0.0, 1},
        {"plain network with a start time", plain.network, kWednesdayMorning, 1},
        {"time-dependent costs without a start time", timed.network, 0.0, 1},
        {"time-dependent costs from a start time", timed.network, kWednesdayMorning, 0},
        {"network kind 3", kind3.network, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineNetwork network(c.model, "Minutes", {"Oneway"});
        ComPtr<IForwardStar> star = HierarchicalStar(network, "RoadClass");
        for (const uint8_t requested : {uint8_t{0}, uint8_t{1}}) {
            for (const uint8_t fullMatrix : {uint8_t{0}, uint8_t{1}}) {
                MultiAStarEngine engine;
                const std::vector<int32_t> attributes = {network.CostId()};
                ASSERT_EQ(engine.Initialize(star.Get(), attributes, {}, {}, 3, 10.0, 16, 2000, 0.0, 100),
                          S_OK);
                engine.FullMatrix = fullMatrix;
                engine.StartTime = c.startTime;
                const std::vector<solver::SearchLocation> origins = {JunctionLocation(1, 1)};
                const std::vector<solver::SearchLocation> destinations = {JunctionLocation(40, 2)};
                MultiAStarEngine::EidList none;
                ASSERT_EQ(engine.Solve(origins, nullptr, destinations, nullptr, &none, &none, 1, requested,
                                       nullptr, nullptr, nullptr, nullptr, nullptr),
                          S_OK);
                EXPECT_EQ(engine.InputInvariant, requested ? c.inputInvariant : 0);
                // The matrix form, where the destination searches find the origins, follows it.
                EXPECT_EQ(engine.InvariantMatrix, requested && !fullMatrix ? c.inputInvariant : 0);
            }
        }
    }
}

}  // namespace
}  // namespace meridane::testing
