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

namespace host {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int32_t kSource = 1;

using Item = std::pair<double, int32_t>;
using Heap = std::priority_queue<Item, std::vector<Item>, std::greater<>>;

double AsDouble(const VARIANT& value) {
    return value.vt == VT_R8 ? value.dblVal : std::numeric_limits<double>::quiet_NaN();
}

// The road network as a dataset, made once; the forward stars of every thread come from it.
struct RoadDataset {
    RoadDataset() {
        model = bench::RoadNetwork(&error);
        if (model && FAILED(CreateNetworkDataset(model, nullptr, u"Road", dataset.GetAddressOf()))) {
            error = "the road network could not be published as a dataset";
            model.reset();
        }
    }

    std::shared_ptr<const NetworkModel> model;
    ComPtr<INetworkDataset> dataset;
    std::string error;
    // The dataset serves one thread at a time: threads make their forward stars under this lock.
    std::mutex mutex;
};

RoadDataset& Road() {
    static RoadDataset road;
    return road;
}

// A search through one forward star of its own, with its own element objects.
class ComSearch {
public:
    // False, with the reason in error, when the objects cannot be made.
    bool Open(RoadDataset& road, std::string* error) {
        std::lock_guard lock(road.mutex);
        ComPtr<INetwork> network;
        ComPtr<INetworkQuery> query;
        road.dataset->QueryInterface(IID_PPV_ARGS(network.GetAddressOf()));
        road.dataset->QueryInterface(IID_PPV_ARGS(query.GetAddressOf()));
        if (!network || !query || FAILED(network->CreateForwardStar(star_.GetAddressOf())) ||
            FAILED(query->CreateAdjacencies(adjacencies_.GetAddressOf()))) {
            *error = "no forward star";
            return false;
        }
        at_ = MakeElement<INetworkJunction>(query.Get(), ElementTypeCode::kJunction);
        far_ = MakeElement<INetworkJunction>(query.Get(), ElementTypeCode::kJunction);
        edge_ = MakeElement<INetworkEdge>(query.Get(), ElementTypeCode::kEdge);
        cost_ = road.model->AttributeIdBase();
        distance_.assign(static_cast<size_t>(road.model->JunctionCount()), kInfinity);
        if (!at_ || !far_ || !edge_) {
            *error = "no element objects";
            return false;
        }
        return true;
    }

    // Releases the objects under the dataset's lock (their release reaches the dataset).
    void Close(RoadDataset& road) {
        std::lock_guard lock(road.mutex);
        at_.Reset();
        far_.Reset();
        edge_.Reset();
        adjacencies_.Reset();
        star_.Reset();
    }

    // The distances from the source; the number of junctions settled.
    int64_t Run(int32_t source) {
        std::fill(distance_.begin(), distance_.end(), kInfinity);
        Heap heap;
        int64_t settled = 0;
        distance_[static_cast<size_t>(source - 1)] = 0.0;
        heap.push({0.0, source});
        while (!heap.empty()) {
            const auto [d, j] = heap.top();
            heap.pop();
            if (d > distance_[static_cast<size_t>(j - 1)]) {
                continue;
            }
            ++settled;
            star_->QueryJunction(j, at_.Get());
            star_->QueryAdjacencies(at_.Get(), nullptr, nullptr, adjacencies_.Get());
            LONG count = 0;
            adjacencies_->get_Count(&count);
            for (LONG i = 0; i < count; ++i) {
                double from = 0.0;
                double to = 0.0;
                VARIANT_BOOL restricted = VARIANT_TRUE;
                adjacencies_->QueryEdge(i, edge_.Get(), &from, &to);
                adjacencies_->QueryToJunction(i, far_.Get(), &restricted);
                if (restricted != VARIANT_FALSE) {
                    continue;
                }
                HxCore::Variant edgeValue;
                HxCore::Variant junctionValue;
                edge_->AttributeValueOverPortion(cost_, from, to, &edgeValue);
                far_->AttributeValue(cost_, &junctionValue);
                const double step = AsDouble(edgeValue) + AsDouble(junctionValue);
                LONG next = 0;
                far_->get_EID(&next);
                double& best = distance_[static_cast<size_t>(next - 1)];
                if (step >= 0.0 && d + step < best) {
                    best = d + step;
                    heap.push({best, next});
                }
            }
        }
        return settled;
    }

    const std::vector<double>& Distances() const noexcept { return distance_; }

private:
    template <typename T>
    static ComPtr<T> MakeElement(INetworkQuery* query, LONG type) {
        ComPtr<INetworkElement> element;
        ComPtr<T> typed;
        if (SUCCEEDED(query->CreateNetworkElement(type, element.GetAddressOf()))) {
            element->QueryInterface(IID_PPV_ARGS(typed.GetAddressOf()));
        }
        return typed;
    }

    ComPtr<IForwardStar> star_;
    ComPtr<IForwardStarAdjacencies> adjacencies_;
    ComPtr<INetworkJunction> at_;
    ComPtr<INetworkJunction> far_;
    ComPtr<INetworkEdge> edge_;
    LONG cost_ = 0;
    std::vector<double> distance_;
};

// The arcs the COM search can take, by tail junction (index EID - 1): each directed edge whose value is not
// negative, weighing its value plus its end junction's (the value rules of a forward star without barriers
// or adjustments). The arcs of junction v are heads and weights [offsets[v], offsets[v + 1]).
struct ArcArrays {
    std::vector<int32_t> offsets{0};
    std::vector<int32_t> heads;
    std::vector<double> weights;
};

ArcArrays ArcsOf(const NetworkModel& model) {
    ArcArrays arcs;
    const int32_t cost = 0;
    for (int32_t j = 1; j <= model.JunctionCount(); ++j) {
        for (const JunctionLink& link : model.LinksLeaving(j)) {
            const double edge = model.Value(cost, ElementType::Edge, link.edge.eid, link.edge.direction);
            const double junction =
                model.Value(cost, ElementType::Junction, link.farJunction, Direction::None);
            if (edge >= 0.0 && junction >= 0.0) {
                arcs.heads.push_back(link.farJunction - 1);
                arcs.weights.push_back(edge + junction);
            }
        }
        arcs.offsets.push_back(static_cast<int32_t>(arcs.heads.size()));
    }
    return arcs;
}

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

// Boost.Graph's one-to-all on its compressed sparse row graph of the same arcs (its representation for a
// graph that does not change).
class BoostSearch {
public:
    explicit BoostSearch(const NetworkModel& model) {
        const ArcArrays arcs = ArcsOf(model);
        std::vector<std::pair<size_t, size_t>> ends;
        std::vector<ArcWeight> weights;
        for (size_t v = 0; v + 1 < arcs.offsets.size(); ++v) {
            for (auto a = static_cast<size_t>(arcs.offsets[v]); a < static_cast<size_t>(arcs.offsets[v + 1]);
                 ++a) {
                ends.emplace_back(v, static_cast<size_t>(arcs.heads[a]));
                weights.push_back({arcs.weights[a]});
            }
        }
        graph_ = Graph(boost::edges_are_sorted, ends.begin(), ends.end(), weights.begin(),
                       static_cast<size_t>(model.JunctionCount()));
        distance_.assign(static_cast<size_t>(model.JunctionCount()), kInfinity);
        predecessor_.assign(distance_.size(), 0);
    }

    void Run(int32_t source) {
        const auto index = boost::get(boost::vertex_index, graph_);
        boost::dijkstra_shortest_paths(
            graph_, static_cast<size_t>(source - 1),
            boost::predecessor_map(boost::make_iterator_property_map(predecessor_.begin(), index))
                .distance_map(boost::make_iterator_property_map(distance_.begin(), index))
                .weight_map(boost::get(&ArcWeight::weight, graph_)));
    }

    const std::vector<double>& Distances() const noexcept { return distance_; }

private:
    struct ArcWeight {
        double weight = 0.0;
    };

    using Graph = boost::compressed_sparse_row_graph<boost::directedS,
                                                     boost::no_property,
                                                     ArcWeight,
                                                     boost::no_property,
                                                     size_t,
                                                     size_t>;

    Graph graph_;
    std::vector<double> distance_;
    std::vector<size_t> predecessor_;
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
