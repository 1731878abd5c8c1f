#pragma once

// Where the host benchmarks find the shared road data, and the road network they time. The data directory
// is MERIDANE_DATA_DIR when set, else ../shared/data beside the project; a single graph can be named with
// MERIDANE_DIMACS_GR (coordinates from MERIDANE_DIMACS_CO, else the ".co" beside it). When the data is
// missing the benchmarks say so on stderr and skip with an error: a generated stand-in would time something
// else under the same name.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/model/NetworkModel.h"

namespace host::bench {

// The graph and its coordinates (empty when there are none).
struct RoadFiles {
    std::filesystem::path graph;
    std::filesystem::path coordinates;
};

// The largest road network of the shared data (porto), or the one named by the environment. False, with
// the reason in error (also written to stderr once), when the files are not there.
bool FindRoadFiles(RoadFiles* files, std::string* error);

// A kilobyte figure of /proc/self/status ("VmRSS", "VmHWM"), 0 when unknown.
int64_t ProcessStatusKilobytes(const std::string& field);

// The network of FindRoadFiles, loaded once per process; null with the reason in error.
std::shared_ptr<const NetworkModel> RoadNetwork(std::string* error);

// The network of FindRoadFiles with three levels of "RoadClass" by the speeds of its roads (the lengths of
// the graph over the travel times of the "-t.gr" beside it): 80 km/h and more level 1, 45 km/h and more
// level 2, the rest level 3. Its roads cost their lengths, or with byTime their travel times. Loaded once
// per process and cost; null with the reason in error.
std::shared_ptr<const NetworkModel> LevelledRoadNetwork(bool byTime, std::string* error);

// The network of RoadNetwork for a solver benchmark, which also finds the library's resources in buildDir
// unless MERIDANE_HOME names another place; null with the reason in error.
std::shared_ptr<const NetworkModel> SolverBenchmarkNetwork(const char* buildDir, std::string* error);

// A CSV "Name,X,Y" of count junctions of the network drawn with the seed (one may come twice), named prefix
// followed by 1, 2, ...; with a curb approach, a "CurbApproach" column holding it on every row. The solver
// benchmarks load their locations from it.
std::filesystem::path WriteJunctionPoints(const std::filesystem::path& file,
                                          const NetworkModel& network,
                                          int count,
                                          uint32_t seed,
                                          char prefix,
                                          std::optional<int> curbApproach = std::nullopt);

// A folder of the temporary directory for one benchmark process ("meridane-<name>-bench-<pid>"), created.
std::filesystem::path BenchmarkFolder(const std::string& name);

}  // namespace host::bench
