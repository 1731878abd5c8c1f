// The contracted route index of porto beside the search engine's exact mode: the index is built once (its
// build time and file size printed), then the same 1,000 random junction pairs run through the index's
// point-to-point search and through the engine, one origin and one destination per solve, in alternated
// rounds. The roads cost their integer lengths, exact in single precision, so both must give identical
// costs; the minimum and median round times of each and their ratio are printed.

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/network/NetworkHandle.h"
#include "host/routeindex/ContractedRouteIndex.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "bench/host/RoadData.h"
#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/Memory_mapped_id_map.h"
#include "routeindex/RouteIndexBarrierTable.h"
#include "routeindex/RouteIndexLocationSet.h"
#include "routeindex/RouteIndexNetworkHelper.h"
#include "routeindex/RouteIndexPointToPointSearch.h"
#include "routeindex/RouteIndexRegistry.h"
#include "search/MultiAStarEngine.h"
#include "solver/SearchLocation.h"

namespace meridane {
namespace {

constexpr int kPairs = 1000;
constexpr int kRounds = 5;

double MillisecondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

solver::SearchLocation AtJunction(int32_t eid, int32_t index) {
    solver::SearchLocation location;
    location.ElementType = solver::SearchLocation::kJunction;
    location.ElementEID = eid;
    location.Index = index;
    location.SideAlong = location.SideAgainst = 1;
    return location;
}

HxCore::BString Text(const char16_t* text) {
    HxCore::BString value;
    (void)value.Assign(text);
    return value;
}

void BM_PortoIndexBesideExactEngine(benchmark::State& state) {
    std::string error;
    const std::shared_ptr<const host::NetworkModel> model = host::bench::RoadNetwork(&error);
    if (!model) {
        state.SkipWithError(error.c_str());
        return;
    }
    (void)host::RegisterClasses();
    ComPtr<INetworkDataset> dataset;
    ComPtr<INetwork> network;
    ComPtr<INetworkQuery> query;
    ComPtr<IForwardStar> star;
    ComPtr<INetworkAttribute> oneway;
    ComPtr<ITravelMode> mode;
    if (FAILED(host::CreateNetworkDataset(model, nullptr, u"Road", dataset.GetAddressOf())) ||
        FAILED(dataset.As(&network)) || FAILED(dataset.As(&query)) ||
        FAILED(network->CreateForwardStar(star.GetAddressOf())) ||
        FAILED(dataset->get_AttributeByName(Text(u"Oneway"), oneway.GetAddressOf())) ||
        FAILED(star->AddRestrictionAttribute(oneway.Get())) ||
        FAILED(star->put_Backtrack(host::UTurnPolicy::kAlways)) ||
        FAILED(platform::com::CreateRunning(CLSID_TravelMode, &mode)) ||
        FAILED(mode->LoadFromJSON(Text(u"{\"name\":\"Road\",\"impedanceAttributeName\":\"Weight\","
                                       u"\"restrictionAttributeNames\":[\"Oneway\"],\"uTurnPolicy\":1}")))) {
        state.SkipWithError("the road network could not be published");
        return;
    }

    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "meridane-routeindex-porto";
    std::filesystem::create_directories(folder);
    const std::string base = (folder / "Road").string();
    host::routeindex::RouteIndexDescription index;
    const double buildMs = MillisecondsOf([&] {
        index = host::routeindex::BuildContractedRouteIndex(model, mode.Get(), 1);
        host::routeindex::WriteRouteIndexFiles(index, base);
    });
    uintmax_t bytes = 0;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        bytes += file.is_regular_file() ? file.file_size() : 0;
    }
    std::printf("porto index: %zu edge elements, %llu bypass paths, built and written in %.0f ms, %.1f MB\n",
                index.edgeData.size(), static_cast<unsigned long long>(index.bypassPathCount), buildMs,
                static_cast<double>(bytes) / 1e6);
    index = {};
    Memory_mapped_graph graph;
    LoadRouteIndexGraph(graph, platform::text::FromUtf8(base));
    Memory_mapped_id_map ids;
    ids.load(platform::text::FromUtf8(base + ".iix"));
    LONG costId = 0;
    ComPtr<INetworkAttribute> weight;
    (void)dataset->get_AttributeByName(Text(u"Weight"), weight.GetAddressOf());
    (void)weight->get_ID(&costId);

    MultiAStarEngine engine;
    const int32_t engineIds[] = {static_cast<int32_t>(costId)};
    if (FAILED(engine.Initialize(star.Get(), engineIds, {}, {}, 1, 10.0, 16, 2000, 0.0, 100))) {
        state.SkipWithError("the engine did not initialise");
        return;
    }
    // The solve's costs are read back afterwards.
    engine.FullMatrix = 1;

    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> pick(1, model->JunctionCount());
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int i = 0; i < kPairs; ++i) {
        pairs.emplace_back(pick(random), pick(random));
    }
    std::vector<double> indexCosts(kPairs, FLT_MAX);
    std::vector<double> engineCosts(kPairs, FLT_MAX);
    RouteIndexBarrierTable table(std::vector<uint32_t>{0});
    RouteIndexNetworkHelper adapter(&ids, {static_cast<uint32_t>(costId)}, star.Get(), query.Get(), nullptr);
    const auto runIndex = [&] {
        for (int i = 0; i < kPairs; ++i) {
            RouteIndexLocation source;
            source.elements.push_back(
                {ids.get_index_junction_id(static_cast<uint32_t>(pairs[i].first)), kRouteIndexJunction, 0.0});
            RouteIndexLocation target;
            target.elements.push_back({ids.get_index_junction_id(static_cast<uint32_t>(pairs[i].second)),
                                       kRouteIndexJunction, 0.0});
            RouteIndexLocationSet set(graph, table, adapter, {source}, {target});
            RouteIndexPointToPointSearch search(set, ids);
            search.run(source, target, 0, indexCosts[i], nullptr);
        }
    };
    bool failed = false;
    const auto runEngine = [&] {
        for (int i = 0; i < kPairs; ++i) {
            const solver::SearchLocation origins[] = {AtJunction(pairs[i].first, 1)};
            const solver::SearchLocation destinations[] = {AtJunction(pairs[i].second, 2)};
            failed = FAILED(engine.Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0,
                                         nullptr, nullptr, nullptr, nullptr, nullptr)) ||
                     failed;
            uint64_t record = 0;
            double cost = DBL_MAX;
            engine.GetResult(0, 0, &record, &cost);
            engineCosts[i] = cost;
        }
    };

    std::vector<double> indexMs;
    std::vector<double> engineMs;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            indexMs.push_back(MillisecondsOf(runIndex));
            engineMs.push_back(MillisecondsOf(runEngine));
        }
    }
    int differing = 0;
    int reached = 0;
    for (int i = 0; i < kPairs; ++i) {
        const bool engineReached = engineCosts[i] < FLT_MAX;
        reached += engineReached ? 1 : 0;
        if (engineReached ? indexCosts[i] != engineCosts[i] : indexCosts[i] != FLT_MAX) {
            if (differing++ == 0) {
                std::printf("junction %d to %d: index %.17g, engine %.17g\n", pairs[i].first, pairs[i].second,
                            indexCosts[i], engineCosts[i]);
            }
        }
    }
    if (failed || differing != 0) {
        std::printf("%d of %d costs differ%s\n", differing, kPairs, failed ? ", an engine solve failed" : "");
        state.SkipWithError("the index and the engine disagree");
        return;
    }
    const double indexMin = *std::min_element(indexMs.begin(), indexMs.end());
    const double engineMin = *std::min_element(engineMs.begin(), engineMs.end());
    std::printf(
        "%d pairs (%d reached), identical costs; per round of %d alternated: index min %.1f ms, median "
        "%.1f ms; engine min %.1f ms, median %.1f ms; engine / index %.1fx (min), %.1fx (median)\n",
        kPairs, reached, kRounds, indexMin, Median(indexMs), engineMin, Median(engineMs),
        engineMin / indexMin, Median(engineMs) / Median(indexMs));
    state.counters["index ms"] = Median(indexMs);
    state.counters["engine ms"] = Median(engineMs);
}

BENCHMARK(BM_PortoIndexBesideExactEngine)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace meridane
