#pragma once

// The route-index sub-commands: `route-index build` writes the contracted route index of a network under
// one travel mode into the network's ".rix" folder beside its file (roads.rix for roads.gr), whole or not
// at all. The travel mode takes the solve commands' defaults, so a default index serves a default solve.

#include <filesystem>
#include <string>

#include "host/interfaces/network.h"
#include "platform/com/unknown.h"

#include "tools/NetworkLoader.h"
#include "tools/SolverSettings.h"

namespace CLI {
class App;
}  // namespace CLI

namespace meridane::tools {

struct RouteIndexBuildOptions {
    NetworkOptions network;
    SolverSettings settings;
    std::string travelModeName = "Default";
    bool overwrite = false;
    bool quiet = false;
};

// The index folder of a network file: its path cut at the last "." of its name, then ".rix".
std::filesystem::path RouteIndexFolderOf(const std::filesystem::path& network);

// The travel mode the build indexes: the solve commands' settings resolved on the network, with its time
// and distance weights and the network's parameter values.
ComPtr<ITravelMode> MakeIndexTravelMode(const RouteIndexBuildOptions& options,
                                        const host::NetworkModel& network);

// Adds `route-index` with its sub-command build, which runs RunRouteIndexBuild when chosen.
CLI::App* AddRouteIndexCommand(CLI::App& app, RouteIndexBuildOptions& build);

// Exit code 2 for bad options, a network the index cannot represent or a folder that cannot be written (and
// nothing is left), 1 when interrupted.
void RunRouteIndexBuild(const RouteIndexBuildOptions& options);

}  // namespace meridane::tools
