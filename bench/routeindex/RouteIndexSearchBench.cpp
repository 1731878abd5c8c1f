// The pooled 4-ary label heap beside std::priority_queue with lazy deletion on the same keys, and a
// one-to-all edge-based search over the flat route index of a seeded grid (expand_edge and the label heap,
// as the route-index searches step).

#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <queue>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/model/GridGenerator.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "routeindex/LabelHeap.h"
#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/RouteIndexLabel.h"
#include "routeindex/RouteIndexRegistry.h"
#include "routeindex/index_graph_operations.h"

namespace meridane {
namespace {

using Label = RouteIndexLabel<1>;

// Pushes with decreases (an element pushed again with a random key) and pops, as a search does.
std::vector<std::pair<uint32_t, double>> Pushes(int64_t n) {
    std::mt19937 random(29);
    std::vector<std::pair<uint32_t, double>> pushes;
    // With n possible elements and 3n pushes, an element is drawn three times on average, so many
    // pushes hit an element already queued or already popped. The fixed seed gives both heap
    // benchmarks the same sequence.
    for (int64_t i = 0; i < 3 * n; ++i) {
        pushes.emplace_back(static_cast<uint32_t>(random() % static_cast<uint32_t>(n)),
                            static_cast<double>(random() % 100000));
    }
    return pushes;
}

void BM_LabelHeap(benchmark::State& state) {
    const auto pushes = Pushes(state.range(0));
    // Built once outside the timed loop, so later iterations reuse the heap and its construction
    // is not measured.
    LabelHeap<Label> heap(false, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (size_t i = 0; i < pushes.size(); ++i) {
            Label label{};
            label.element = pushes[i].first;
            label.turn_category = 5;
            heap.push_or_decrease(label, pushes[i].second);
            // Pops after pushes 2, 5, 8 and so on: one pop for three pushes, so the heap tends to
            // grow until the drain below.
            if (i % 3 == 2) {
                benchmark::DoNotOptimize(heap.pop());
            }
        }
        while (Label* label = heap.pop()) {
            benchmark::DoNotOptimize(label);
        }
        // The heap outlives the iteration, and the next one pushes the same elements again, so it
        // has to start afresh.
        heap.reset();
    }
    // Items are pushes, not pops. The other heap benchmark counts the same way, so the two rates
    // compare directly.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pushes.size()));
}

BENCHMARK(BM_LabelHeap)->Arg(1 << 10)->Arg(1 << 16);

void BM_StdPriorityQueue(benchmark::State& state) {
    const auto pushes = Pushes(state.range(0));
    using Entry = std::pair<double, uint32_t>;
    for (auto _ : state) {
        // std::greater puts the smallest key on top; equal keys come out by the smaller element.
        // The queue and both vectors are built anew here, so their allocation is part of the
        // measured time.
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
        std::vector<double> best(static_cast<size_t>(state.range(0)), DBL_MAX);
        std::vector<char> settled(static_cast<size_t>(state.range(0)), 0);
        // Drops stale entries until one settles an element, or does nothing on an empty queue. If
        // element 7 is pushed with 900 and then 400, the 400 settles it and the 900 is discarded
        // when it surfaces.
        const auto popOne = [&] {
            while (!queue.empty()) {
                const Entry top = queue.top();
                queue.pop();
                if (!settled[top.second] && top.first == best[top.second]) {
                    settled[top.second] = 1;
                    return;
                }
            }
        };
        for (size_t i = 0; i < pushes.size(); ++i) {
            const auto [element, key] = pushes[i];
            // A key that is not strictly lower adds no entry, and a settled element is never
            // reopened.
            if (!settled[element] && key < best[element]) {
                best[element] = key;
                queue.emplace(key, element);
            }
            if (i % 3 == 2) {
                popOne();
            }
        }
        // Each call removes at least one entry, so the loop ends even when only stale ones remain.
        while (!queue.empty()) {
            popOne();
        }
        benchmark::DoNotOptimize(best.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pushes.size()));
}

BENCHMARK(BM_StdPriorityQueue)->Arg(1 << 10)->Arg(1 << 16);

// The flat index of an n x n grid, written once per size to a temporary folder.
const Memory_mapped_graph& GridIndex(int32_t n) {
    // Holding the graphs by pointer keeps returned references valid when the vector grows and
    // moves its entries.
    static std::vector<std::pair<int32_t, std::unique_ptr<Memory_mapped_graph>>> indexes;
    for (const auto& [size, graph] : indexes) {
        if (size == n) {
            return *graph;
        }
    }
    (void)host::RegisterClasses();
    const host::NetworkResult grid = host::GenerateGrid({.rows = n, .cols = n, .spacing = 100.0, .seed = 3});
    ComPtr<ITravelMode> mode;
    (void)platform::com::CreateRunning(CLSID_TravelMode, &mode);
    HxCore::BString json;
    (void)json.Assign(u"{\"name\":\"Grid\",\"impedanceAttributeName\":\"Minutes\"}");
    (void)mode->LoadFromJSON(json);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "meridane-routeindex-bench";
    std::filesystem::create_directories(folder);
    // Writer and loader share this base path, such as Grid50 for n = 50, so the files must be
    // written before the load below.
    const std::string base = (folder / ("Grid" + std::to_string(n))).string();
    host::routeindex::WriteRouteIndexFiles(host::routeindex::BuildFlatRouteIndex(grid.network, mode.Get(), 1),
                                           base);
    auto graph = std::make_unique<Memory_mapped_graph>();
    LoadRouteIndexGraph(*graph, platform::text::FromUtf8(base));
    indexes.emplace_back(n, std::move(graph));
    return *indexes.back().second;
}

void BM_FlatIndexSearch(benchmark::State& state) {
    // The index is built or found before timing starts.
    const Memory_mapped_graph& graph = GridIndex(static_cast<int32_t>(state.range(0)));
    LabelHeap<Label> heap(false, 1024);
    ExpansionRequest request;
    request.direction_mask = 1;
    std::vector<IndexArc> arcs;
    std::vector<uint64_t> scratch;
    int64_t settled = 0;
    for (auto _ : state) {
        // The search starts from element 0 at cost zero.
        Label start{};
        start.turn_category = 5;
        heap.push_or_decrease(start, 0.0);
        // There is no target test: the search ends when the heap runs empty.
        while (Label* label = heap.pop()) {
            ++settled;
            // Copied before the pushes below change the heap that owns the label.
            const double cost = label->key;
            expand_edge(graph, label->element, request, arcs, scratch);
            for (const IndexArc& arc : arcs) {
                Label next{};
                next.element = arc.neighbour;
                next.turn_category = 5;
                // A label at 12.0 with a connector cost of 0.5 and a neighbour cost of 3.0 pushes
                // the neighbour at 15.5.
                heap.push_or_decrease(next, cost + arc.connector_costs[0] + arc.neighbour_costs[0]);
            }
        }
        heap.reset();
    }
    // Already summed over all iterations, so it is not multiplied by their number as in the heap
    // benchmarks.
    state.SetItemsProcessed(settled);
    state.counters["edge elements"] = static_cast<double>(graph.count(kRouteIndexEdge));
}

BENCHMARK(BM_FlatIndexSearch)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace meridane
