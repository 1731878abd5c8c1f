// One-to-all Dijkstra on the largest road network (porto) read only through the host's COM forward star, as
// the library's searches read it: position the junction, list its adjacencies, read each piece's value and
// the far junction's value. Beside it, on the same network, the same search over a plain CSR with the same
// heap, and Boost.Graph's dijkstra_shortest_paths; BM_OneToAll_SideBySide runs the three in turn in every
// iteration and reports their times and ratios, so that one run's ratio is not skewed by a busy machine
// between two benchmarks. BM_OneToAll_ComForwardStarThreads runs searches on 1 and 8 threads, each with its
// own forward star, and the summary after the run prints the throughput of 8 threads against one.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/variant.h"

#include "bench/host/RoadData.h"
#include "bench/host/RoadSearches.h"

namespace host {
namespace {

using bench::ArcArrays;
using bench::ArcsOf;
using bench::BoostSearch;
using bench::ComSearch;
using bench::Heap;
using bench::kInfinity;
using bench::Road;
using bench::RoadDataset;

constexpr int32_t kSource = 1;

// The same search over the arc arrays.
class CsrSearch {
public:
    explicit CsrSearch(const NetworkModel& model) : arcs_(ArcsOf(model)) {
        distance_.assign(static_cast<size_t>(model.JunctionCount()), kInfinity);
    }

    int64_t Run(int32_t source) {
        std::fill(distance_.begin(), distance_.end(), kInfinity);
        Heap heap;
        int64_t settled = 0;
        distance_[static_cast<size_t>(source - 1)] = 0.0;
        heap.push({0.0, source - 1});
        while (!heap.empty()) {
            const auto [d, v] = heap.top();
            heap.pop();
            if (d > distance_[static_cast<size_t>(v)]) {
                continue;
            }
            ++settled;
            for (int32_t a = arcs_.offsets[static_cast<size_t>(v)];
                 a < arcs_.offsets[static_cast<size_t>(v) + 1]; ++a) {
                const int32_t w = arcs_.heads[static_cast<size_t>(a)];
                const double candidate = d + arcs_.weights[static_cast<size_t>(a)];
                if (candidate < distance_[static_cast<size_t>(w)]) {
                    distance_[static_cast<size_t>(w)] = candidate;
                    heap.push({candidate, w});
                }
            }
        }
        return settled;
    }

private:
    ArcArrays arcs_;
    std::vector<double> distance_;
};

bool SkipWithoutRoad(benchmark::State& state, RoadDataset& road) {
    if (!road.model) {
        state.SkipWithError(road.error.c_str());
        return true;
    }
    return false;
}

// Opens a search on the road network; false after skipping the benchmark with the reason.
bool OpenSearch(benchmark::State& state, RoadDataset& road, ComSearch* search) {
    if (SkipWithoutRoad(state, road)) {
        return false;
    }
    std::string error;
    if (!search->Open(road, &error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

void BM_OneToAll_ComForwardStar(benchmark::State& state) {
    RoadDataset& road = Road();
    ComSearch search;
    if (!OpenSearch(state, road, &search)) {
        return;
    }
    int64_t settled = 0;
    for (auto _ : state) {
        settled += search.Run(kSource);
        benchmark::DoNotOptimize(search.Distances().data());
    }
    search.Close(road);
    state.counters["settled_per_s"] =
        benchmark::Counter(static_cast<double>(settled), benchmark::Counter::kIsRate);
}

void BM_OneToAll_PlainCsr(benchmark::State& state) {
    RoadDataset& road = Road();
    if (SkipWithoutRoad(state, road)) {
        return;
    }
    CsrSearch search(*road.model);
    for (auto _ : state) {
        benchmark::DoNotOptimize(search.Run(kSource));
    }
}

void BM_OneToAll_BoostDijkstra(benchmark::State& state) {
    RoadDataset& road = Road();
    if (SkipWithoutRoad(state, road)) {
        return;
    }
    BoostSearch search(*road.model);
    for (auto _ : state) {
        search.Run(kSource);
        benchmark::DoNotOptimize(search.Distances().data());
    }
}

double MillisecondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The three searches in turn in every iteration: their mean times and the ratios of the COM search to the
// others, over the same stretch of the machine's load.
void BM_OneToAll_SideBySide(benchmark::State& state) {
    RoadDataset& road = Road();
    ComSearch com;
    if (!OpenSearch(state, road, &com)) {
        return;
    }
    CsrSearch csr(*road.model);
    BoostSearch boost(*road.model);
    // The searches must agree, or the ratio compares different work.
    com.Run(kSource);
    boost.Run(kSource);
    if (com.Distances() != boost.Distances()) {
        state.SkipWithError("the COM search and Boost.Graph disagree");
        return;
    }
    double comMs = 0.0;
    double csrMs = 0.0;
    double boostMs = 0.0;
    for (auto _ : state) {
        comMs += MillisecondsOf([&] { benchmark::DoNotOptimize(com.Run(kSource)); });
        csrMs += MillisecondsOf([&] { benchmark::DoNotOptimize(csr.Run(kSource)); });
        boostMs += MillisecondsOf([&] { boost.Run(kSource); });
    }
    com.Close(road);
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["com_ms"] = comMs / iterations;
    state.counters["csr_ms"] = csrMs / iterations;
    state.counters["boost_ms"] = boostMs / iterations;
    state.counters["com_per_boost"] = comMs / boostMs;
    state.counters["com_per_csr"] = comMs / csrMs;
}

// Searches on each thread through a forward star of its own; searches_per_s is the sum over the threads.
void BM_OneToAll_ComForwardStarThreads(benchmark::State& state) {
    RoadDataset& road = Road();
    ComSearch search;
    if (!OpenSearch(state, road, &search)) {
        return;
    }
    int64_t searches = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(search.Run(kSource));
        ++searches;
    }
    search.Close(road);
    state.counters["searches_per_s"] =
        benchmark::Counter(static_cast<double>(searches), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_OneToAll_ComForwardStar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneToAll_PlainCsr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneToAll_BoostDijkstra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneToAll_SideBySide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneToAll_ComForwardStarThreads)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double Median(std::vector<double> values) {
    if (values.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

// The console report, then the figures the forward star is held to: the median over the repetitions of the
// side-by-side ratio, and the throughput of 8 threads against one.
class SummaryReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            // Each repetition, or only their medians when the aggregates alone are reported.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) {
                continue;
            }
            std::map<std::string, std::vector<double>>& values = median ? medians_ : values_;
            const std::string& name = run.run_name.function_name;
            const std::string prefix = name + "/" + std::to_string(run.threads) + "/";
            if (name == "BM_OneToAll_ComForwardStarThreads") {
                values[prefix + "cpu_ms"].push_back(run.GetAdjustedCPUTime());
            }
            for (const auto& [counter, value] : run.counters) {
                if (name == "BM_OneToAll_SideBySide" || counter == "searches_per_s") {
                    values[prefix + counter].push_back(value.value);
                }
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (auto& [key, values] : medians_) {
            if (values_.count(key) == 0) {
                values_[key] = values;
            }
        }
        std::FILE* out = stdout;
        const std::string side = "BM_OneToAll_SideBySide/1/";
        if (values_.count(side + "com_per_boost") != 0) {
            std::fprintf(out,
                         "\nCOM forward star / Boost.Graph on the road network: %.2f (goal: at most 3), "
                         "median of %zu\n  COM %.2f ms, plain CSR %.2f ms, Boost.Graph %.2f ms; "
                         "COM / plain CSR %.2f\n",
                         Median(values_[side + "com_per_boost"]), values_[side + "com_per_boost"].size(),
                         Median(values_[side + "com_ms"]), Median(values_[side + "csr_ms"]),
                         Median(values_[side + "boost_ms"]), Median(values_[side + "com_per_csr"]));
        }
        const std::string threads = "BM_OneToAll_ComForwardStarThreads/";
        const auto one = values_.find(threads + "1/searches_per_s");
        const auto eight = values_.find(threads + "8/searches_per_s");
        if (one != values_.end() && eight != values_.end()) {
            const double single = Median(one->second);
            const double parallel = Median(eight->second);
            std::fprintf(out,
                         "8 threads, each with its own forward star: %.1f searches/s against %.1f on one "
                         "thread, %.2f times (goal: at least 6)\n",
                         parallel, single, parallel / single);
            // On a machine with fewer than 8 idle cores the throughput cannot scale; the processor time of a
            // search still shows whether the threads slow each other down.
            const double cpuOne = Median(values_[threads + "1/cpu_ms"]);
            const double cpuEight = Median(values_[threads + "8/cpu_ms"]);
            std::fprintf(
                out,
                "  processor time per search: %.2f ms on one thread, %.2f ms on each of 8 (%.2f times)\n",
                cpuOne, cpuEight, cpuEight / cpuOne);
        }
        std::fflush(out);
    }

private:
    std::map<std::string, std::vector<double>> values_;
    std::map<std::string, std::vector<double>> medians_;
};

}  // namespace
}  // namespace host

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    host::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
