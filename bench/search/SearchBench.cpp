// The multi-source search engine on the largest road network (porto), beside the searches it is held to:
// Boost.Graph's dijkstra_shortest_paths one-to-all on the same arcs, and a plain Dijkstra through the host's
// COM forward star, the floor any engine on this host pays on a cold search. The engine's exact one-to-all
// (every junction a destination) is timed cold, its adjacency cache empty, and warm, the second search of one
// solve over the cache the first one filled; a 100 x 100 matrix through the engine is timed against 100
// Boost.Graph one-to-all runs. BM_Search_SideBySide runs them all in every iteration and reports the ratios
// and the peak memory of the process.

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/host/RoadSearches.h"
#include "search/MultiAStarEngine.h"
#include "solver/SearchLocation.h"

namespace meridane {
namespace {

using host::bench::BoostSearch;
using host::bench::ComSearch;
using host::bench::Road;
using host::bench::RoadDataset;

constexpr int32_t kSource = 1;
constexpr int32_t kWarmSource = 2;
constexpr int32_t kMatrixSize = 100;

solver::SearchLocation AtJunction(int32_t eid, int32_t index) {
    solver::SearchLocation location;
    location.ElementType = solver::SearchLocation::kJunction;
    location.ElementEID = eid;
    location.Index = index;
    location.SideAlong = location.SideAgainst = 1;
    return location;
}

// The peak resident set of the process in MB.
double PeakMemoryMB() {
    return static_cast<double>(host::bench::ProcessStatusKilobytes("VmHWM")) / 1024.0;
}

double MillisecondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double LastIntervalMs(const Stopwatch& timer) {
    return timer.frequency() > 0
               ? 1000.0 * static_cast<double>(timer.stop() - timer.start()) / timer.frequency()
               : 0.0;
}

// An initialised engine over a forward star of its own, with the destination lists it is timed on.
class EngineSearch {
public:
    bool Open(RoadDataset& road, std::string* error) {
        std::lock_guard lock(road.mutex);
        ComPtr<INetwork> network;
        road.dataset->QueryInterface(IID_PPV_ARGS(network.GetAddressOf()));
        if (!network || FAILED(network->CreateForwardStar(star_.GetAddressOf()))) {
            *error = "no forward star";
            return false;
        }
        engine_ = std::make_unique<MultiAStarEngine>();
        const int32_t ids[] = {road.model->AttributeIdBase()};
        if (FAILED(engine_->Initialize(star_.Get(), ids, {}, {}, 1, 10.0, 16, 2000, 0.0, 100))) {
            *error = "the engine did not initialise";
            return false;
        }
        for (int32_t j = 1; j <= road.model->JunctionCount(); ++j) {
            everyJunction_.push_back(AtJunction(j, j));
        }
        std::mt19937 random(1);
        std::uniform_int_distribution<int32_t> pick(1, road.model->JunctionCount());
        for (int32_t k = 0; k < kMatrixSize; ++k) {
            matrixOrigins_.push_back(AtJunction(pick(random), k + 1));
            matrixDestinations_.push_back(AtJunction(pick(random), 1000 + k));
        }
        return true;
    }

    // One origin to every junction: the cache stays off, so every adjacency comes from the forward star.
    // The time of the origin's search, in ms.
    double Cold() {
        const solver::SearchLocation origins[] = {AtJunction(kSource, 1)};
        Solve(origins, everyJunction_);
        return LastIntervalMs(engine_->FullOriginSearchTimer);
    }

    // Two origins to every junction: the second search runs over the cache the first one filled.
    double Warm() {
        const solver::SearchLocation origins[] = {AtJunction(kSource, 1), AtJunction(kWarmSource, 2)};
        Solve(origins, everyJunction_);
        return LastIntervalMs(engine_->FullOriginSearchTimer);
    }

    void Matrix() { Solve(matrixOrigins_, matrixDestinations_); }

    const std::vector<solver::SearchLocation>& MatrixOrigins() const noexcept { return matrixOrigins_; }

    const MultiAStarEngine& Engine() const noexcept { return *engine_; }

    bool Failed() const noexcept { return failed_; }

    void Close(RoadDataset& road) {
        std::lock_guard lock(road.mutex);
        engine_.reset();
        star_.Reset();
    }

private:
    void Solve(std::span<const solver::SearchLocation> origins,
               std::span<const solver::SearchLocation> destinations) {
        if (FAILED(engine_->Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0, nullptr,
                                  nullptr, nullptr, nullptr, nullptr))) {
            failed_ = true;
        }
    }

    ComPtr<IForwardStar> star_;
    std::unique_ptr<MultiAStarEngine> engine_;
    std::vector<solver::SearchLocation> everyJunction_;
    std::vector<solver::SearchLocation> matrixOrigins_;
    std::vector<solver::SearchLocation> matrixDestinations_;
    bool failed_ = false;
};

bool OpenAll(benchmark::State& state, RoadDataset& road, EngineSearch* engine, ComSearch* com) {
    if (!road.model) {
        state.SkipWithError(road.error.c_str());
        return false;
    }
    std::string error;
    if (!engine->Open(road, &error) || (com && !com->Open(road, &error))) {
        state.SkipWithError(error.c_str());
        return false;
    }
    return true;
}

// The engine's costs must be Boost.Graph's, or the ratios compare different work; checked on one junction in
// 16 through a full matrix, whose path records for every junction would swamp the peak memory reported.
bool SameCosts(RoadDataset& road, BoostSearch& boost) {
    ComPtr<INetwork> network;
    ComPtr<IForwardStar> star;
    road.dataset->QueryInterface(IID_PPV_ARGS(network.GetAddressOf()));
    if (!network || FAILED(network->CreateForwardStar(star.GetAddressOf()))) {
        return false;
    }
    MultiAStarEngine engine;
    const int32_t ids[] = {road.model->AttributeIdBase()};
    if (FAILED(engine.Initialize(star.Get(), ids, {}, {}, 1, 10.0, 16, 2000, 0.0, 100))) {
        return false;
    }
    engine.FullMatrix = 1;
    std::vector<solver::SearchLocation> sample;
    for (int32_t j = 1; j <= road.model->JunctionCount(); j += 16) {
        sample.push_back(AtJunction(j, j));
    }
    const solver::SearchLocation origins[] = {AtJunction(kSource, 1)};
    if (FAILED(engine.Solve(origins, nullptr, sample, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr,
                            nullptr, nullptr, nullptr))) {
        return false;
    }
    boost.Run(kSource);
    for (size_t i = 0; i < sample.size(); ++i) {
        const double expected = boost.Distances()[static_cast<size_t>(sample[i].ElementEID - 1)];
        uint64_t record = 0;
        double actual = DBL_MAX;
        engine.GetResult(0, static_cast<int32_t>(i), &record, &actual);
        if (expected == host::bench::kInfinity ? actual != DBL_MAX
                                               : std::abs(actual - expected) > 1e-6 * expected) {
            return false;
        }
    }
    return true;
}

void BM_OneToAll_BoostDijkstra(benchmark::State& state) {
    RoadDataset& road = Road();
    if (!road.model) {
        state.SkipWithError(road.error.c_str());
        return;
    }
    BoostSearch search(*road.model);
    for (auto _ : state) {
        search.Run(kSource);
        benchmark::DoNotOptimize(search.Distances().data());
    }
}

void BM_OneToAll_ComForwardStar(benchmark::State& state) {
    RoadDataset& road = Road();
    ComSearch search;
    std::string error;
    if (!road.model || !search.Open(road, &error)) {
        state.SkipWithError(road.model ? error.c_str() : road.error.c_str());
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(search.Run(kSource));
    }
    search.Close(road);
}

// Only the origin search is timed (manual time): the solve around it also prepares 62456 destinations.
void BM_OneToAll_ExactCold(benchmark::State& state) {
    RoadDataset& road = Road();
    EngineSearch engine;
    if (!OpenAll(state, road, &engine, nullptr)) {
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(engine.Cold() / 1000.0);
    }
    engine.Close(road);
}

void BM_OneToAll_ExactWarm(benchmark::State& state) {
    RoadDataset& road = Road();
    EngineSearch engine;
    if (!OpenAll(state, road, &engine, nullptr)) {
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(engine.Warm() / 1000.0);
    }
    engine.Close(road);
}

void BM_Matrix100_Engine(benchmark::State& state) {
    RoadDataset& road = Road();
    EngineSearch engine;
    if (!OpenAll(state, road, &engine, nullptr)) {
        return;
    }
    for (auto _ : state) {
        engine.Matrix();
    }
    engine.Close(road);
}

void BM_Matrix100_BoostRuns(benchmark::State& state) {
    RoadDataset& road = Road();
    EngineSearch engine;
    if (!OpenAll(state, road, &engine, nullptr)) {
        return;
    }
    BoostSearch search(*road.model);
    for (auto _ : state) {
        for (const solver::SearchLocation& origin : engine.MatrixOrigins()) {
            search.Run(static_cast<int32_t>(origin.ElementEID));
            benchmark::DoNotOptimize(search.Distances().data());
        }
    }
    engine.Close(road);
}

// Every search in turn in each iteration, over the same stretch of the machine's load.
void BM_Search_SideBySide(benchmark::State& state) {
    RoadDataset& road = Road();
    EngineSearch engine;
    ComSearch com;
    if (!OpenAll(state, road, &engine, &com)) {
        return;
    }
    BoostSearch boost(*road.model);
    if (!SameCosts(road, boost)) {
        state.SkipWithError("the engine and Boost.Graph disagree");
        return;
    }
    double boostMs = 0.0;
    double comMs = 0.0;
    double coldMs = 0.0;
    double warmMs = 0.0;
    double matrixMs = 0.0;
    double boostRunsMs = 0.0;
    for (auto _ : state) {
        boostMs += MillisecondsOf([&] { boost.Run(kSource); });
        comMs += MillisecondsOf([&] { benchmark::DoNotOptimize(com.Run(kSource)); });
        coldMs += engine.Cold();
        warmMs += engine.Warm();
        matrixMs += MillisecondsOf([&] { engine.Matrix(); });
        boostRunsMs += MillisecondsOf([&] {
            for (const solver::SearchLocation& origin : engine.MatrixOrigins()) {
                boost.Run(static_cast<int32_t>(origin.ElementEID));
            }
        });
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["boost_ms"] = boostMs / iterations;
    state.counters["com_ms"] = comMs / iterations;
    state.counters["cold_ms"] = coldMs / iterations;
    state.counters["warm_ms"] = warmMs / iterations;
    state.counters["matrix_ms"] = matrixMs / iterations;
    state.counters["boost100_ms"] = boostRunsMs / iterations;
    state.counters["warm_per_boost"] = warmMs / boostMs;
    state.counters["cold_per_com"] = coldMs / comMs;
    state.counters["matrix_per_boost100"] = matrixMs / boostRunsMs;
    state.counters["peak_mb"] = PeakMemoryMB();
    std::printf(
        "engine warm / Boost.Graph %.2f (goal 2), cold / COM Dijkstra %.2f (goal 1.2), 100 x 100 matrix / "
        "100 Boost.Graph runs %.2f (goal 1), peak memory %.0f MB\n",
        warmMs / boostMs, coldMs / comMs, matrixMs / boostRunsMs, PeakMemoryMB());
    com.Close(road);
    engine.Close(road);
}

BENCHMARK(BM_OneToAll_BoostDijkstra)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneToAll_ComForwardStar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneToAll_ExactCold)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneToAll_ExactWarm)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matrix100_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matrix100_BoostRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_SideBySide)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace meridane
