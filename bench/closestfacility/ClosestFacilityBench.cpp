// The closest facility solve on the largest shared road network (porto): 1,000 incidents against 50
// facilities on junctions drawn with a fixed seed, each incident's nearest facility with its true shape and
// traversal rows, through libmeridane.so's exports; beside it the OD cost matrix of the same 1,000 origins by
// the same 50 destinations. Each prints its solve time and the share of it spent outside the search engine
// (loading the inputs, writing the rows, the traversal and the shapes).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "bench/host/RoadData.h"
#include "com/clsids.h"
#include "solver/TQSolverInterfaces.h"
#include "tools/CommandOptions.h"
#include "tools/PointLoader.h"
#include "tools/PointTable.h"
#include "tools/SolverLibrary.h"
#include "tools/SolverSettings.h"

namespace {

constexpr int kIncidents = 1000;
constexpr int kFacilities = 50;

// A CSV of count junctions of the network, drawn with the seed.
std::filesystem::path WritePoints(const std::filesystem::path& file,
                                  const host::NetworkModel& network,
                                  int count,
                                  uint32_t seed) {
    std::mt19937 draw(seed);
    std::uniform_int_distribution<int32_t> junction(1, network.JunctionCount());
    std::FILE* out = std::fopen(file.c_str(), "w");
    std::fprintf(out, "Name,X,Y\n");
    for (int i = 0; i < count; ++i) {
        const auto& at = network.JunctionAt(junction(draw));
        std::fprintf(out, "P%d,%.17g,%.17g\n", i + 1, at.x, at.y);
    }
    std::fclose(out);
    return file;
}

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
    const std::shared_ptr<const host::NetworkModel> network = host::bench::RoadNetwork(&error);
    if (!network) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (!std::getenv("MERIDANE_HOME")) {
        setenv("MERIDANE_HOME", MERIDANE_BUILD_DIR, 0);
    }
    StartHost();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("meridane-cf-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const PointTable from = ReadPointTable(WritePoints(folder / "from.csv", *network, kIncidents, 1), {});
    const PointTable to = ReadPointTable(WritePoints(folder / "to.csv", *network, kFacilities, 2), {});
    const ResolvedSettings settings = ResolveSettings(SolverSettings{}, *network);
    ComPtr<INetworkDataset> dataset = PublishNetwork(network, "porto.gr");
    SolverLibrary library(MERIDANE_LIBRARY_PATH);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    double totalSeconds = 0.0;
    double engineSeconds = 0.0;
    for (auto _ : state) {
        ComPtr<ITQSolver> solver;
        ComPtr<ITQSolverDefinition> definition;
        ComPtr<ITQSolverImpl> impl;
        ComPtr<ISolveContext> context;
        ComPtr<IGPMessages> messages;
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
            break;
        }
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
            engineSeconds += algorithm;
        }
    }
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    const double iterations = static_cast<double>(state.iterations());
    state.counters["total_s"] = totalSeconds / iterations;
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
