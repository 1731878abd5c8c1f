/*
 * Resolves the road graph from the environment or the shared data folder, loads it into networks
 * the benchmarks share, and supplies them with a memory figure, random points and a scratch
 * folder. Both loaders go through FindRoadFiles and keep their outcome in function-local statics,
 * so a failure is remembered like a success and later changes to the environment do not affect
 * them. A null network comes with its reason, which lets the caller skip its benchmark.
 */
#include "bench/host/RoadData.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <system_error>

#include "host/model/DimacsParser.h"

#include "tests/support/SharedDataFolder.h"

namespace host::bench {

namespace {

constexpr char kRoadGraph[] = "roads/porto.gr";

// One flag serves the whole process, so only the first error is printed, whatever it concerns;
// later ones reach the caller through the error string alone.
void Complain(const std::string& error) {
    static std::once_flag once;
    std::call_once(once, [&] {
        std::cerr << "*** bench_host: " << error << "\n*** Set MERIDANE_DATA_DIR to the shared data "
                  << "directory or MERIDANE_DIMACS_GR to a DIMACS graph; the road benchmarks are skipped.\n";
    });
}

bool IsFile(const std::filesystem::path& path) {
    // With the error code overload a missing or unreachable path answers false instead of
    // throwing.
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

bool FindRoadFiles(RoadFiles* files, std::string* error) {
    const char* named = std::getenv("MERIDANE_DIMACS_GR");
    // An empty variable counts as unset. A named graph that does not exist fails below; it does
    // not fall back to the shared one.
    files->graph = named != nullptr && *named != '\0' ? std::filesystem::path(named)
                                                      : testsupport::SharedDataFolder() / kRoadGraph;
    if (!IsFile(files->graph)) {
        *error = "no road graph at " + files->graph.string();
        Complain(*error);
        return false;
    }
    const char* coordinates = std::getenv("MERIDANE_DIMACS_CO");
    files->coordinates = coordinates != nullptr && *coordinates != '\0'
                             ? std::filesystem::path(coordinates)
                             : std::filesystem::path(files->graph).replace_extension(".co");
    // Missing coordinates are no failure, even when named explicitly: the path is emptied and the
    // graph still counts as found.
    if (!IsFile(files->coordinates)) {
        files->coordinates.clear();
    }
    return true;
}

int64_t ProcessStatusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the prefix test match the whole field name. From "VmRSS:   5120 kB" strtoll
    // skips the blanks, reads 5120 and stops before the unit.
    const std::string key = field + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::strtoll(line.c_str() + key.size(), nullptr, 10);
        }
    }
    return 0;
}

std::shared_ptr<const NetworkModel> RoadNetwork(std::string* error) {
    // Initialising the static runs the load once even when several threads call, the others
    // waiting for it. On success the reason is empty, so error is cleared.
    static const std::pair<std::shared_ptr<const NetworkModel>, std::string> loaded = [] {
        RoadFiles files;
        std::string reason;
        if (!FindRoadFiles(&files, &reason)) {
            return std::make_pair(std::shared_ptr<const NetworkModel>(), reason);
        }
        NetworkResult result = LoadDimacsFiles(files.graph, files.coordinates);
        if (!result.ok()) {
            reason = files.graph.string() + ": " + result.error.message;
            Complain(reason);
            return std::make_pair(std::shared_ptr<const NetworkModel>(), reason);
        }
        return std::make_pair(result.network, reason);
    }();
    *error = loaded.second;
    return loaded.first;
}

std::shared_ptr<const NetworkModel> LevelledRoadNetwork(bool byTime, std::string* error) {
    using Loaded = std::pair<std::shared_ptr<const NetworkModel>, std::string>;
    const auto load = [](bool time) {
        RoadFiles files;
        std::string reason;
        if (!FindRoadFiles(&files, &reason)) {
            return Loaded(nullptr, reason);
        }
        std::filesystem::path times = files.graph;
        // "porto.gr" becomes "porto-t.gr" in the same folder.
        times.replace_filename(files.graph.stem().string() + "-t.gr");
        if (!std::filesystem::exists(times)) {
            reason = "no travel times at " + times.string();
            Complain(reason);
            return Loaded(nullptr, reason);
        }
        DimacsOptions options;
        NetworkResult result;
        if (!time) {
            // Metres over tenths of a second, in km/h.
            options.hierarchy.classBounds = {80.0, 45.0};
            // One metre per tenth of a second is 36 km/h: 500 m in 225 tenths gives 500 / 225 * 36
            // = 80, the first bound.
            options.hierarchy.classFactor = 36.0;
            result = LoadDimacsFiles(files.graph, files.coordinates, options, times);
        } else {
            // Tenths of a second over metres: the class is minus one over the speed in km/h, falling with it.
            options.hierarchy.classBounds = {-1.0 / 80.0, -1.0 / 45.0};
            // The minus sign keeps the bounds in falling order, as in the other branch. The same
            // road gives 225 / 500 * -1 / 36 = -0.0125, which is -1 / 80.
            options.hierarchy.classFactor = -1.0 / 36.0;
            result = LoadDimacsFiles(times, files.coordinates, options, files.graph);
        }
        if (!result.ok()) {
            reason = files.graph.string() + ": " + result.error.message;
            Complain(reason);
            return Loaded(nullptr, reason);
        }
        return Loaded(result.network, reason);
    };
    // Each cost has its own static, so asking for one does not load the other.
    if (byTime) {
        static const Loaded byTravelTime = load(true);
        *error = byTravelTime.second;
        return byTravelTime.first;
    }
    static const Loaded byLength = load(false);
    *error = byLength.second;
    return byLength.first;
}

std::filesystem::path WriteJunctionPoints(const std::filesystem::path& file,
                                          const NetworkModel& network,
                                          int count,
                                          uint32_t seed,
                                          char prefix,
                                          std::optional<int> curbApproach) {
    std::mt19937 draw(seed);
    // Junction ids start at 1 and both ends can be drawn, so the network must have at least one
    // junction.
    std::uniform_int_distribution<int32_t> junction(1, network.JunctionCount());
    std::FILE* out = std::fopen(file.c_str(), "w");
    // A file that cannot be written is reported by the reader of the points.
    if (!out) {
        return file;
    }
    std::fprintf(out, curbApproach ? "Name,X,Y,CurbApproach\n" : "Name,X,Y\n");
    for (int i = 0; i < count; ++i) {
        const auto& at = network.JunctionAt(junction(draw));
        // Seventeen significant digits let a reader get back exactly the same double.
        std::fprintf(out, "%c%d,%.17g,%.17g", prefix, i + 1, at.x, at.y);
        if (curbApproach) {
            std::fprintf(out, ",%d", *curbApproach);
        }
        std::fprintf(out, "\n");
    }
    std::fclose(out);
    return file;
}

std::shared_ptr<const NetworkModel> SolverBenchmarkNetwork(const char* buildDir, std::string* error) {
    std::shared_ptr<const NetworkModel> network = RoadNetwork(error);
    if (network && !std::getenv("MERIDANE_HOME")) {
        // Changes the environment of the whole process, and only once a network is loaded; the
        // final 0 keeps a value that is already there.
        setenv("MERIDANE_HOME", buildDir, 0);
    }
    return network;
}

std::filesystem::path BenchmarkFolder(const std::string& name) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("meridane-" + name + "-bench-" + std::to_string(getpid()));
    // An existing folder is accepted, so repeated calls with one name share it and its files,
    // while the process id keeps concurrent runs apart.
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace host::bench
