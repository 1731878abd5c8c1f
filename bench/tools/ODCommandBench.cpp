// The OD cost matrix as the command runs it, in process: 1,000 origins by 1,000 destinations on junctions of
// the largest shared road network (porto), drawn with a fixed seed; the points are loaded and located, the
// solver (made by libmeridane.so through its exports) solves, and ODLines is written as CSV. It prints the
// total time, the share of it spent outside the search engine (loading and locating the points, preparing
// the solve and writing the million lines) and the peak memory of the process.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/host/RoadData.h"
#include "com/clsids.h"
#include "solver/interfaces/solver.h"
#include "tools/CommandOptions.h"
#include "tools/ODSession.h"
#include "tools/OutputFolder.h"
#include "tools/SolverLibrary.h"
#include "tools/SolverSession.h"

namespace {

// 1,000 points in each file, or MERIDANE_OD_POINTS.
int PointCount() {
    const char* named = std::getenv("MERIDANE_OD_POINTS");
    const int count = named ? std::atoi(named) : 0;
    return count > 0 ? count : 1000;
}

void BM_ODCommandPorto(benchmark::State& state) {
    using namespace meridane::tools;
    std::string error;
    const std::shared_ptr<const host::NetworkModel> network =
        host::bench::SolverBenchmarkNetwork(MERIDANE_BUILD_DIR, &error);
    if (!network) {
        state.SkipWithError(error.c_str());
        return;
    }
    StartHost();
    const std::filesystem::path folder = host::bench::BenchmarkFolder("od");
    SolveInputs inputs;
    inputs.settings = ResolveSettings(SolverSettings{}, *network);
    const int count = PointCount();
    inputs.points.emplace_back(
        u"Origins",
        ReadPointTable(host::bench::WriteJunctionPoints(folder / "o.csv", *network, count, 1, 'P'), {}));
    inputs.points.emplace_back(
        u"Destinations",
        ReadPointTable(host::bench::WriteJunctionPoints(folder / "d.csv", *network, count, 2, 'P'), {}));
    ComPtr<INetworkDataset> dataset = PublishNetwork(network, "porto.gr");
    SolverLibrary library(MERIDANE_LIBRARY_PATH);
    double totalSeconds = 0.0;
    double engineSeconds = 0.0;
    double writeSeconds = 0.0;
    for (auto _ : state) {
        ComPtr<IUnknown> solver;
        if (FAILED(library.CreateInstance(meridane::CLSID_TQODCostMatrixSolver, IUnknown::kIid,
                                          reinterpret_cast<void**>(solver.GetAddressOf())))) {
            state.SkipWithError("the OD cost matrix solver cannot be created");
            return;
        }
        std::unique_ptr<ODSession> session = ODSession::Create(solver.Get());
        OutputFolder output(folder / "out");
        std::FILE* quiet = std::fopen("/dev/null", "w");
        const auto start = std::chrono::steady_clock::now();
        RunSolve(*session, dataset.Get(), inputs, output, nullptr, SolveStreams{quiet, quiet});
        totalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fclose(quiet);
        ComPtr<ITQSolverImpl> impl;
        ULONG count = 0;
        double solve = 0.0, write = 0.0, algorithm = 0.0, other = 0.0;
        if (SUCCEEDED(
                solver->QueryInterface(ITQSolverImpl::kIid, reinterpret_cast<void**>(impl.GetAddressOf()))) &&
            SUCCEEDED(impl->GetSolveStatistics(&count, &solve, &write, &algorithm, &other))) {
            engineSeconds += algorithm;
            writeSeconds += write;
        }
    }
    std::filesystem::remove_all(folder);
    const double iterations = static_cast<double>(state.iterations());
    const double peakMb = static_cast<double>(host::bench::ProcessStatusKilobytes("VmHWM")) / 1024.0;
    state.counters["total_s"] = totalSeconds / iterations;
    state.counters["outside_engine"] = 1.0 - engineSeconds / totalSeconds;
    state.counters["peak_mb"] = peakMb;
    state.counters["odlines_s"] = writeSeconds / iterations;
    std::printf(
        "%d x %d on %d junctions: total %.2f s, outside the engine %.0f%% (writing ODLines %.2f s), "
        "peak memory %.0f MB\n",
        PointCount(), PointCount(), network->JunctionCount(), totalSeconds / iterations,
        100.0 * (1.0 - engineSeconds / totalSeconds), writeSeconds / iterations, peakMb);
}

BENCHMARK(BM_ODCommandPorto)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
