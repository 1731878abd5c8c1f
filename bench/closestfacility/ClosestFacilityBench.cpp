// The closest facility solve on the largest shared road network (porto): 1,000 incidents against 50
// facilities on junctions drawn with a fixed seed, each incident's nearest facility with its true shape and
// traversal rows, through libmeridane.so's exports; beside it the OD cost matrix of the same 1,000 origins by
// the same 50 destinations. Each prints its solve time and the share of it spent outside the search engine
// (loading the inputs, writing the rows, the traversal and the shapes).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "bench/host/RoadData.h"
#include "com/clsids.h"
#include "solver/interfaces/solver.h"
#include "tools/CommandOptions.h"
#include "tools/PointLoader.h"
#include "tools/PointTable.h"
#include "tools/SolverLibrary.h"
#include "tools/SolverSettings.h"

namespace {

// Times a full solve of one solver class on a shared road network and reports how much of that
// time falls outside the search engine. Both benchmarks hand a description to TimeSolve, which
// prepares the network, the two point tables and the dataset once, before the timing loop. Each
// iteration then makes its own solver, context and message object, loads both tables into the
// context and solves. The clock covers the loading and the solve, while the engine's part comes
// from the solver's own statistics, so the outside share is one minus the ratio of the two sums.
constexpr int kIncidents = 1000;
constexpr int kFacilities = 50;

// What differs between the two benchmarks; from and to name the places in the context that receive
// the two point tables. The point counts are the constants above, the same for both.
struct Sizes {
    const char16_t* solverName;
    const CLSID* clsid;
    const char16_t* from;
    const char16_t* to;
};

// One solve of the solver on a fresh context: total seconds and the engine's.
void TimeSolve(benchmark::State& state, const Sizes& sizes) {
    using namespace meridane::tools;
    std::string error;
    const std::shared_ptr<const host::NetworkModel> network =
        host::bench::SolverBenchmarkNetwork(MERIDANE_BUILD_DIR, &error);
    if (!network) {
        state.SkipWithError(error.c_str());
        return;
    }
    StartHost();
    const std::filesystem::path folder = host::bench::BenchmarkFolder("cf");
    // Both tables are read into memory before the loop, so writing and parsing the CSV files is
    // not part of the measured time.
    const PointTable from = ReadPointTable(
        host::bench::WriteJunctionPoints(folder / "from.csv", *network, kIncidents, 1, 'P'), {});
    const PointTable to = ReadPointTable(
        host::bench::WriteJunctionPoints(folder / "to.csv", *network, kFacilities, 2, 'P'), {});
    const ResolvedSettings settings = ResolveSettings(SolverSettings{}, *network);
    ComPtr<INetworkDataset> dataset = PublishNetwork(network, "porto.gr");
    SolverLibrary library(MERIDANE_LIBRARY_PATH);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    double totalSeconds = 0.0;
    double engineSeconds = 0.0;
    for (auto _ : state) {
        // Declared inside the loop so that the references are released at the end of each
        // iteration and the next one starts with new objects.
        ComPtr<ITQSolver> solver;
        ComPtr<ITQSolverDefinition> definition;
        ComPtr<ITQSolverImpl> impl;
        ComPtr<ISolveContext> context;
        ComPtr<IGPMessages> messages;
        // Each step below runs only if the one before succeeded, so hr carries the first failure
        // to the single check before the clock starts.
        HRESULT hr = library.CreateInstance(*sizes.clsid, ITQSolver::kIid,
                                            reinterpret_cast<void**>(solver.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            hr = solver->QueryInterface(ITQSolverDefinition::kIid,
                                        reinterpret_cast<void**>(definition.GetAddressOf()));
        }
        if (SUCCEEDED(hr)) {
            hr = definition->put_ImpedanceAttributeName(
                HxCore::BString(platform::text::FromUtf8(settings.impedance)));
        }
        if (SUCCEEDED(hr)) {
            hr = solver->CreateContextFromDefinitions(dataset.Get(), HxCore::BString(sizes.solverName),
                                                      context.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = platform::com::CreateRunning(CLSID_GPMessages, &messages);
        }
        if (FAILED(hr)) {
            state.SkipWithError("the solver or its context cannot be made");
            // Leaves the loop instead of returning, so that the stream is still closed and the
            // folder removed below.
            break;
        }
        // Making the solver and the context stays out of total_s, though the benchmark's own time
        // covers the whole loop body.
        const auto start = std::chrono::steady_clock::now();
        LoadPoints(context.Get(), sizes.from, from, nullptr, quiet);
        LoadPoints(context.Get(), sizes.to, to, nullptr, quiet);
        VARIANT_BOOL partial = VARIANT_FALSE;
        hr = solver->Solve(context.Get(), messages.Get(), nullptr, &partial);
        totalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (FAILED(hr)) {
            state.SkipWithError("the solve failed");
            break;
        }
        ULONG count = 0;
        double solve = 0.0, write = 0.0, algorithm = 0.0, other = 0.0;
        if (SUCCEEDED(
                solver->QueryInterface(ITQSolverImpl::kIid, reinterpret_cast<void**>(impl.GetAddressOf()))) &&
            SUCCEEDED(impl->GetSolveStatistics(&count, &solve, &write, &algorithm, &other))) {
            // Only the algorithm time counts as the engine's; the other figures are fetched
            // because the call returns them together.
            engineSeconds += algorithm;
        }
    }
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["total_s"] = totalSeconds / iterations;
    // Both sums span the same iterations, so their ratio needs no division by the count: 4 s in
    // total with 3 s in the engine gives 0.25, printed below as 25%.
    state.counters["outside_engine"] = 1.0 - engineSeconds / totalSeconds;
    std::printf("%s, %d x %d on %d junctions: total %.2f s, outside the engine %.0f%%\n",
                platform::text::ToUtf8(sizes.solverName).c_str(), kIncidents, kFacilities,
                network->JunctionCount(), totalSeconds / iterations,
                100.0 * (1.0 - engineSeconds / totalSeconds));
}

void BM_ClosestFacilityPorto(benchmark::State& state) {
    TimeSolve(state,
              {u"Closest facility", &meridane::CLSID_TQClosestFacilitySolver, u"Incidents", u"Facilities"});
}

void BM_ODCostMatrixPortoSameSizes(benchmark::State& state) {
    TimeSolve(state, {u"OD cost matrix", &meridane::CLSID_TQODCostMatrixSolver, u"Origins", u"Destinations"});
}

BENCHMARK(BM_ClosestFacilityPorto)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ODCostMatrixPortoSameSizes)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
