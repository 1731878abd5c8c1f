// The polygon builder on the largest shared road network (porto): the 10 facility junctions of
// bench_servicearea, breaks of 1, 2 and 3 km by length, polygons split at the breaks, trimmed by 100 m, on
// 25 m cells. The search that feeds the builder is a forward-star Dijkstra stopped beyond 3 km, its junction
// costs turned into reached pieces by the test-support generator (the records a solve converts). Each
// iteration alternates, per facility, the search and BuildPerFacility, then one search from all facilities
// and, on its records, BuildMergedRanges and Build (polygons per facility that do not overlap). Arg 0
// samples the index on the fly, arg 1 reads stored tables. Counters: the builder's time over its search's,
// per facility (min and median), merged and non-overlapping, the polygons made (not null) per iteration
// and the peak resident set. BM_DetailedPolygonsPorto builds detailed polygons per facility on 5 m cells
// with the same facilities, breaks and trim, and reports their time over the search's.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/interfaces/host_guids.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/string.h"

#include "bench/host/RoadData.h"
#include "servicearea/polygons/ServiceAreaIndexState.h"
#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "tests/servicearea/polygons/IndexNetwork.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/CreateObject.h"
#include "tests/support/MultiSourceDijkstra.h"
#include "tests/support/ReachedPieces.h"

namespace {

using meridane::ServiceAreaPolygonBuilder;
using meridane::ServiceAreaPolygonParts;
using meridane::ServiceAreaPolygonPartsMap;
using meridane::TraversalRecords;

constexpr int kFacilities = 10;
constexpr double kReach = 3000.0;
const std::vector<double> kBreaks = {1000.0, 2000.0, 3000.0};
constexpr double kTrimMeters = 100.0;
constexpr double kCellMeters = 25.0;
constexpr double kDetailedCellMeters = 5.0;

// The traversable directed edges by start junction.
struct ForwardStar {
    std::vector<size_t> first;
    std::vector<std::pair<int32_t, double>> arcs;

    ForwardStar(const host::NetworkModel& network, const host::oracle::NodeGraph& graph) {
        std::vector<std::vector<std::pair<int32_t, double>>> lists(
            static_cast<size_t>(network.JunctionCount()));
        for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
            const host::Edge& edge = network.EdgeAt(eid);
            if (const auto w = graph.Weight({eid, host::Direction::Along})) {
                lists[static_cast<size_t>(edge.fromJunction - 1)].emplace_back(edge.toJunction, *w);
            }
            if (const auto w = graph.Weight({eid, host::Direction::Against})) {
                lists[static_cast<size_t>(edge.toJunction - 1)].emplace_back(edge.fromJunction, *w);
            }
        }
        first.push_back(0);
        for (const auto& list : lists) {
            arcs.insert(arcs.end(), list.begin(), list.end());
            first.push_back(arcs.size());
        }
    }

    // Junction costs from the seeds, settled up to the first junction beyond the reach.
    host::oracle::MultiSourceResult Search(const std::vector<int32_t>& seeds) const {
        const size_t n = first.size() - 1;
        host::oracle::MultiSourceResult result;
        result.cost.assign(n, host::oracle::kUnreachable);
        result.seed.assign(n, -1);
        using Entry = std::pair<double, int32_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
        for (size_t s = 0; s < seeds.size(); ++s) {
            const auto j = static_cast<size_t>(seeds[s] - 1);
            if (result.cost[j] > 0.0) {
                result.cost[j] = 0.0;
                result.seed[j] = static_cast<int32_t>(s);
                open.emplace(0.0, seeds[s]);
            }
        }
        while (!open.empty()) {
            const auto [d, junction] = open.top();
            open.pop();
            const auto j = static_cast<size_t>(junction - 1);
            if (d > result.cost[j]) {
                continue;
            }
            if (d > kReach) {
                break;
            }
            for (size_t a = first[j]; a < first[j + 1]; ++a) {
                const auto [to, w] = arcs[a];
                const auto t = static_cast<size_t>(to - 1);
                if (d + w < result.cost[t]) {
                    result.cost[t] = d + w;
                    result.seed[t] = result.seed[j];
                    open.emplace(d + w, to);
                }
            }
        }
        return result;
    }
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Porto published in a memory workspace, its index (stored tables when asked for) loaded at one level, the
// facility junctions and the search.
struct PortoJob {
    std::shared_ptr<const host::NetworkModel> network;
    ComPtr<IWorkspaceFactory> factory;
    ComPtr<IWorkspace> workspace;
    ComPtr<INetworkDataset> dataset;
    ComPtr<IServiceAreaIndex> index;
    meridane::ServiceAreaIndexState indexState;
    std::vector<int32_t> junctions;
    std::vector<uint32_t> keys;
    std::unique_ptr<host::oracle::NodeGraph> graph;
    std::unique_ptr<ForwardStar> star;

    // False, with the benchmark skipped, when something cannot be set up.
    bool Open(benchmark::State& state, bool stored, double cellMeters) {
        std::string error;
        network = host::bench::SolverBenchmarkNetwork(MERIDANE_BUILD_DIR, &error);
        if (!network) {
            state.SkipWithError(error.c_str());
            return false;
        }
        if (FAILED(host::testing::CreateObject(CLSID_MemoryWorkspaceFactoryA, &factory)) ||
            FAILED(factory->Create(HxCore::BString(u"Porto"), workspace.GetAddressOf())) ||
            FAILED(host::CreateNetworkDataset(network, workspace.Get(), u"Porto", dataset.GetAddressOf()))) {
            state.SkipWithError("porto could not be published");
            return false;
        }
        if (stored) {
            index = meridane::testing::CreateIndex(dataset.Get());
            if (!index || FAILED(index->Rebuild())) {
                state.SkipWithError("the index tables could not be built");
                return false;
            }
        }
        VARIANT_BOOL found = VARIANT_FALSE;
        if (FAILED(indexState.Load(dataset.Get(), &found)) || (found == VARIANT_TRUE) != stored) {
            state.SkipWithError("the index could not be loaded");
            return false;
        }
        indexState.SelectSamplingLevel(cellMeters);

        // The junctions bench_servicearea draws with the same seed.
        std::mt19937 draw(3);
        std::uniform_int_distribution<int32_t> junction(1, network->JunctionCount());
        for (int i = 0; i < kFacilities; ++i) {
            junctions.push_back(junction(draw));
            keys.push_back(static_cast<uint32_t>(i + 1));
        }
        host::oracle::OracleOptions options;
        options.costAttribute = "Weight";
        graph = std::make_unique<host::oracle::NodeGraph>(*network, options);
        star = std::make_unique<ForwardStar>(*network, *graph);
        return true;
    }
};

size_t PolygonsMade(const ServiceAreaPolygonParts& parts) {
    return static_cast<size_t>(std::count_if(parts.polygons.begin(), parts.polygons.end(),
                                             [](const auto* p) { return p != nullptr; }));
}

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PolygonsPorto(benchmark::State& state) {
    const bool stored = state.range(0) != 0;
    PortoJob porto;
    if (!porto.Open(state, stored, kCellMeters)) {
        return;
    }
    const host::NetworkModel* network = porto.network.get();
    const host::oracle::NodeGraph& graph = *porto.graph;
    const ForwardStar& star = *porto.star;
    const std::vector<int32_t>& junctions = porto.junctions;
    const std::vector<uint32_t>& keys = porto.keys;
    meridane::ServiceAreaIndexState& indexState = porto.indexState;

    std::vector<double> ratios;
    std::vector<double> mergedRatios;
    std::vector<double> sharedRatios;
    double polygons = 0.0;
    for (auto _ : state) {
        for (int f = 0; f < kFacilities; ++f) {
            auto start = std::chrono::steady_clock::now();
            TraversalRecords records =
                host::oracle::ReachedPieces(*network, graph, star.Search({junctions[f]}), {keys[f]}, kReach);
            const double search = Seconds(start);
            start = std::chrono::steady_clock::now();
            ServiceAreaPolygonBuilder builder(&indexState, {}, kTrimMeters, 0.0);
            ServiceAreaPolygonParts parts;
            parts.breakValues = kBreaks;
            builder.BuildPerFacility(records, true, false, parts);
            ratios.push_back(Seconds(start) / search);
            polygons += static_cast<double>(PolygonsMade(parts));
        }
        auto start = std::chrono::steady_clock::now();
        TraversalRecords records =
            host::oracle::ReachedPieces(*network, graph, star.Search(junctions), keys, kReach);
        const double search = Seconds(start);
        TraversalRecords shared = records;
        start = std::chrono::steady_clock::now();
        ServiceAreaPolygonBuilder builder(&indexState, {}, kTrimMeters, 0.0);
        ServiceAreaPolygonPartsMap map;
        map[-1].breakValues = kBreaks;
        builder.BuildMergedRanges(records, true, false, map);
        mergedRatios.push_back(Seconds(start) / search);
        polygons += static_cast<double>(PolygonsMade(map.begin()->second));

        // The same records as polygons of their own per facility that do not overlap.
        start = std::chrono::steady_clock::now();
        ServiceAreaPolygonBuilder shares(&indexState, {}, kTrimMeters, 0.0);
        ServiceAreaPolygonPartsMap perFacility;
        for (const uint32_t key : keys) {
            perFacility[static_cast<int32_t>(key)].breakValues = kBreaks;
        }
        shares.Build(shared, true, perFacility);
        sharedRatios.push_back(Seconds(start) / search);
        for (const auto& [key, parts] : perFacility) {
            polygons += static_cast<double>(PolygonsMade(parts));
        }
    }
    state.counters["per facility min ratio"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["per facility median ratio"] = Median(ratios);
    state.counters["merged median ratio"] = Median(mergedRatios);
    state.counters["non-overlapping median ratio"] = Median(sharedRatios);
    state.counters["polygons made"] = polygons / static_cast<double>(state.iterations());
    state.counters["peak MiB"] = PeakMiB();
}

// Detailed polygons per facility on 5 m cells, with the same facilities, breaks and trim, against the
// search that feeds them.
void BM_DetailedPolygonsPorto(benchmark::State& state) {
    PortoJob porto;
    if (!porto.Open(state, state.range(0) != 0, kDetailedCellMeters)) {
        return;
    }
    std::vector<double> ratios;
    double polygons = 0.0;
    for (auto _ : state) {
        for (int f = 0; f < kFacilities; ++f) {
            auto start = std::chrono::steady_clock::now();
            TraversalRecords records = host::oracle::ReachedPieces(*porto.network, *porto.graph,
                                                                   porto.star->Search({porto.junctions[f]}),
                                                                   {porto.keys[f]}, kReach);
            const double search = Seconds(start);
            start = std::chrono::steady_clock::now();
            ServiceAreaPolygonBuilder builder(&porto.indexState, {}, kTrimMeters, 0.0);
            ServiceAreaPolygonParts parts;
            parts.breakValues = kBreaks;
            builder.BuildPerFacility(records, true, true, parts);
            ratios.push_back(Seconds(start) / search);
            polygons += static_cast<double>(PolygonsMade(parts));
        }
    }
    state.counters["per facility min ratio"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["per facility median ratio"] = Median(ratios);
    state.counters["polygons made"] = polygons / static_cast<double>(state.iterations());
    state.counters["peak MiB"] = PeakMiB();
}

BENCHMARK(BM_PolygonsPorto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DetailedPolygonsPorto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
