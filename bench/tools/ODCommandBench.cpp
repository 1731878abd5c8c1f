// The OD cost matrix as the command runs it, in process: 1,000 origins by 1,000 destinations on junctions of
// the largest shared road network (porto), drawn with a fixed seed; the points are loaded and located, the
// solver (made by libmeridane.so through its exports) solves, and ODLines is written as CSV. It prints the
// total time, the share of it spent outside the search engine (loading and locating the points, preparing
// the solve and writing the million lines) and the peak memory of the process. Beside it, in the same run,
// the Boost.Graph program of this folder reads the network's files and the same points and writes the same
// pairs; the ratio of the two times is printed, and every pair's cost is checked against the program's (but
// for points where two junctions coincide, which the two may snap to either junction).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/routeindex/ContractedRouteIndex.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/os/registry.h"

#include "bench/host/RoadData.h"
#include "com/clsids.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/interfaces/solver.h"
#include "tools/CommandOptions.h"
#include "tools/ODSession.h"
#include "tools/OutputFolder.h"
#include "tools/RouteIndexCommand.h"
#include "tools/SolverCommand.h"
#include "tools/SolverLibrary.h"
#include "tools/SolverSession.h"

namespace {

// 1,000 points in each file, or MERIDANE_OD_POINTS.
int PointCount() {
    const char* named = std::getenv("MERIDANE_OD_POINTS");
    const int count = named ? std::atoi(named) : 0;
    return count > 0 ? count : 1000;
}

// The cost of every pair of an ODLines CSV (the command's, OriginID at column 4 of 7 fields after the shape
// pair, or the program's, at column 1 of 4), by origin and destination.
std::unordered_map<uint64_t, double> PairCosts(const std::filesystem::path& file, int originColumn) {
    std::unordered_map<uint64_t, double> costs;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        // The name is quoted but holds no comma: the fields split on every comma.
        size_t at = 0;
        for (int skip = 0; skip < originColumn; ++skip) {
            at = line.find(',', at) + 1;
        }
        char* end = nullptr;
        const uint64_t origin = std::strtoull(line.c_str() + at, &end, 10);
        const uint64_t destination = std::strtoull(end + 1, &end, 10);
        std::strtoull(end + 1, &end, 10);
        costs[(origin << 32) | destination] = std::strtod(end + 1, nullptr);
    }
    return costs;
}

// The 1-based rows of a point file whose point stands where more than one junction of the network does: the
// command and the program may snap such a point to different junctions, so its pairs are not compared.
std::set<uint64_t> SharedJunctionRows(const std::filesystem::path& file, const host::NetworkModel& network) {
    std::map<std::pair<double, double>, int> junctions;
    for (int32_t j = 1; j <= network.JunctionCount(); ++j) {
        ++junctions[{network.JunctionAt(j).x, network.JunctionAt(j).y}];
    }
    std::set<uint64_t> rows;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    for (uint64_t row = 1; std::getline(in, line); ++row) {
        char* end = nullptr;
        const double x = std::strtod(line.c_str() + line.find(',') + 1, &end);
        const double y = std::strtod(end + 1, nullptr);
        const auto found = junctions.find({x, y});
        if (found != junctions.end() && found->second > 1) {
            rows.insert(row);
        }
    }
    return rows;
}

// The first disagreement of the two files on a pair or its cost, or empty when they hold the same pairs at
// the same costs.
std::string PairDisagreement(const std::filesystem::path& command,
                             const std::filesystem::path& program,
                             const std::set<uint64_t>& sharedOrigins,
                             const std::set<uint64_t>& sharedDestinations) {
    const std::unordered_map<uint64_t, double> expected = PairCosts(program, 1);
    const std::unordered_map<uint64_t, double> actual = PairCosts(command, 4);
    for (const auto& [pair, cost] : expected) {
        if (sharedOrigins.count(pair >> 32) || sharedDestinations.count(pair & 0xFFFFFFFFu)) {
            continue;
        }
        const std::string name =
            "origin " + std::to_string(pair >> 32) + " to destination " + std::to_string(pair & 0xFFFFFFFFu);
        const auto found = actual.find(pair);
        if (found == actual.end()) {
            return name + ": no line of the command";
        }
        if (std::abs(found->second - cost) > 1e-9 * std::max(1.0, cost)) {
            return name + ": the command's cost " + std::to_string(found->second) + ", the program's " +
                   std::to_string(cost);
        }
    }
    return expected.size() == actual.size() ? std::string() : "the command writes pairs the program does not";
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
    host::bench::RoadFiles files;
    if (!host::bench::FindRoadFiles(&files, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    StartHost();
    const std::filesystem::path folder = host::bench::BenchmarkFolder("od");
    SolveInputs inputs;
    inputs.settings = ResolveSettings(SolverSettings{}, *network);
    // As the command does for CSV output.
    DropShapesCsvCannotWrite(inputs.format, &inputs.settings.options);
    const int count = PointCount();
    const std::filesystem::path origins = folder / "o.csv";
    const std::filesystem::path destinations = folder / "d.csv";
    inputs.points.emplace_back(
        u"Origins", ReadPointTable(host::bench::WriteJunctionPoints(origins, *network, count, 1, 'P'), {}));
    inputs.points.emplace_back(
        u"Destinations",
        ReadPointTable(host::bench::WriteJunctionPoints(destinations, *network, count, 2, 'P'), {}));
    ComPtr<INetworkDataset> dataset = PublishNetwork(network, "porto.gr");
    SolverLibrary library(MERIDANE_LIBRARY_PATH);
    double totalSeconds = 0.0;
    double engineSeconds = 0.0;
    double writeSeconds = 0.0;
    double programSeconds = 0.0;
    double peakMb = 0.0;
    std::string disagreement;
    const std::string program = std::string("'") + MERIDANE_BOOST_OD + "' '" + files.graph.string() + "' '" +
                                files.coordinates.string() + "' '" + origins.string() + "' '" +
                                destinations.string() + "' '" + (folder / "program.csv").string() + "'";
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
        // Before the check below, whose tables of a million pairs are no part of the command.
        peakMb = static_cast<double>(host::bench::ProcessStatusKilobytes("VmHWM")) / 1024.0;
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
        const auto programStart = std::chrono::steady_clock::now();
        if (std::system(program.c_str()) != 0) {
            state.SkipWithError("the Boost.Graph program failed");
            return;
        }
        programSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - programStart).count();
        if (disagreement.empty()) {
            disagreement = PairDisagreement(output.Target() / "ODLines.csv", folder / "program.csv",
                                            SharedJunctionRows(origins, *network),
                                            SharedJunctionRows(destinations, *network));
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    std::filesystem::remove_all(folder);
    if (!disagreement.empty()) {
        const std::string message = "the command and the Boost.Graph program disagree: " + disagreement;
        state.SkipWithError(message.c_str());
        return;
    }
    state.counters["total_s"] = totalSeconds / iterations;
    state.counters["outside_engine"] = 1.0 - engineSeconds / totalSeconds;
    state.counters["peak_mb"] = peakMb;
    state.counters["odlines_s"] = writeSeconds / iterations;
    state.counters["program_s"] = programSeconds / iterations;
    state.counters["total_per_program"] = totalSeconds / programSeconds;
    std::printf(
        "%d x %d on %d junctions: total %.2f s, outside the engine %.0f%% (writing ODLines %.2f s), "
        "peak memory %.0f MB; the Boost.Graph program %.2f s (ratio %.2f, goal 2), same pairs\n",
        PointCount(), PointCount(), network->JunctionCount(), totalSeconds / iterations,
        100.0 * (1.0 - engineSeconds / totalSeconds), writeSeconds / iterations, peakMb,
        programSeconds / iterations, totalSeconds / programSeconds);
}

BENCHMARK(BM_ODCommandPorto)->Unit(benchmark::kSecond)->Iterations(1);

// The same porto matrix with and without the contracted route index beside the network, alternating in one
// run (MERIDANE_OD_ROUNDS rounds of each, 3 unless given): the whole command's time of each, min and
// median, and their ratio; the ODLines of the two agree on every pair within single-precision rounding.
void BM_ODCommandPortoRouteIndex(benchmark::State& state) {
    using namespace meridane::tools;
    std::string error;
    const std::shared_ptr<const host::NetworkModel> network =
        host::bench::SolverBenchmarkNetwork(MERIDANE_BUILD_DIR, &error);
    if (!network) {
        state.SkipWithError(error.c_str());
        return;
    }
    StartHost();
    const std::filesystem::path folder = host::bench::BenchmarkFolder("od-index");
    SolveInputs inputs;
    inputs.settings = ResolveSettings(SolverSettings{}, *network);
    DropShapesCsvCannotWrite(inputs.format, &inputs.settings.options);
    const int count = PointCount();
    inputs.points.emplace_back(
        u"Origins",
        ReadPointTable(host::bench::WriteJunctionPoints(folder / "o.csv", *network, count, 1, 'P'), {}));
    inputs.points.emplace_back(
        u"Destinations",
        ReadPointTable(host::bench::WriteJunctionPoints(folder / "d.csv", *network, count, 2, 'P'), {}));
    // The index as `meridane route-index build` writes it beside porto.gr, for the solve's travel mode.
    const auto buildStart = std::chrono::steady_clock::now();
    {
        ComPtr<ITravelMode> mode = MakeIndexTravelMode(RouteIndexBuildOptions{}, *network);
        const host::routeindex::RouteIndexDescription index =
            host::routeindex::BuildContractedRouteIndex(network, mode.Get(), network->BuildTime());
        std::filesystem::create_directories(folder / "porto.rix");
        host::routeindex::WriteRouteIndexFiles(index, (folder / "porto.rix" / "porto").string());
    }
    const double buildSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - buildStart).count();
    ComPtr<INetworkDataset> dataset = PublishNetwork(network, folder / "porto.gr");
    SolverLibrary library(MERIDANE_LIBRARY_PATH);
    const char* named = std::getenv("MERIDANE_OD_ROUNDS");
    const int rounds = named && std::atoi(named) > 0 ? std::atoi(named) : 3;
    std::vector<double> seconds[2];
    std::string disagreement;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int ignore = 0; ignore < 2; ++ignore) {
                const platform::registry::ScopedValue off(HKEY_CURRENT_USER, meridane::kRouteIndexSettingsKey,
                                                          u"IgnoreRouteIndex", ignore);
                ComPtr<IUnknown> solver;
                if (FAILED(library.CreateInstance(meridane::CLSID_TQODCostMatrixSolver, IUnknown::kIid,
                                                  reinterpret_cast<void**>(solver.GetAddressOf())))) {
                    state.SkipWithError("the OD cost matrix solver cannot be created");
                    return;
                }
                std::unique_ptr<ODSession> session = ODSession::Create(solver.Get());
                OutputFolder output(folder / (ignore ? "engine" : "index"));
                std::FILE* quiet = std::fopen("/dev/null", "w");
                const auto start = std::chrono::steady_clock::now();
                RunSolve(*session, dataset.Get(), inputs, output, nullptr, SolveStreams{quiet, quiet});
                seconds[ignore].push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                std::fclose(quiet);
            }
            if (round == 0) {
                const auto indexed = PairCosts(folder / "index" / "ODLines.csv", 4);
                const auto engine = PairCosts(folder / "engine" / "ODLines.csv", 4);
                for (const auto& [pair, cost] : engine) {
                    const auto found = indexed.find(pair);
                    if (found == indexed.end() ||
                        std::abs(found->second - cost) > 1e-6 * std::max(1.0, cost)) {
                        disagreement = "pair " + std::to_string(pair >> 32) + " to " +
                                       std::to_string(pair & 0xFFFFFFFFu) + " differs";
                        break;
                    }
                }
                if (disagreement.empty() && indexed.size() != engine.size()) {
                    disagreement = "the index writes pairs the engine does not";
                }
            }
        }
    }
    std::filesystem::remove_all(folder);
    if (!disagreement.empty()) {
        state.SkipWithError(disagreement.c_str());
        return;
    }
    const auto minAndMedian = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return std::pair{values.front(), values[values.size() / 2]};
    };
    const auto [indexMin, indexMedian] = minAndMedian(seconds[0]);
    const auto [engineMin, engineMedian] = minAndMedian(seconds[1]);
    state.counters["index_min_s"] = indexMin;
    state.counters["engine_min_s"] = engineMin;
    state.counters["engine_per_index"] = engineMedian / indexMedian;
    std::printf(
        "%d x %d on %d junctions, %d rounds: with the route index min %.2f s, median %.2f s; without it min "
        "%.2f s, median %.2f s; %.2fx faster with the index (median; goal 15x); index built in %.1f s; same "
        "pairs\n",
        count, count, network->JunctionCount(), rounds, indexMin, indexMedian, engineMin, engineMedian,
        engineMedian / indexMedian, buildSeconds);
}

BENCHMARK(BM_ODCommandPortoRouteIndex)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
