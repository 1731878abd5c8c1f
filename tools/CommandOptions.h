#pragma once

// The options every solver sub-command shares: the network, the registry file, the output folder and
// format, the point columns, the barrier files and quiet progress; and the steps they drive before a solver
// is involved (seeding the registry, loading the network and publishing it as a network dataset).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/interfaces/network.h"
#include "host/model/NetworkModel.h"

#include "tools/NetworkLoader.h"
#include "tools/OutputWriter.h"
#include "tools/PointTable.h"
#include "tools/StderrProgressor.h"

namespace CLI {
class App;
}  // namespace CLI

namespace meridane::tools {

// The files of the three barrier classes; empty: none.
struct BarrierFiles {
    std::filesystem::path points;
    std::filesystem::path lines;
    std::filesystem::path polygons;
};

struct CommandOptions {
    NetworkOptions network;
    std::filesystem::path registry;
    std::filesystem::path output;
    // The output may replace a folder the command did not write.
    bool overwrite = false;
    OutputFormat format = OutputFormat::Csv;
    PointColumns columns;
    BarrierFiles barriers;
    std::optional<double> searchTolerance;
    bool quiet = false;
    // The route index beside the network: solve without it; show the notes of the decision.
    bool ignoreRouteIndex = false;
    bool logIndexUsage = false;
};

// Adds the options of the network file and its reading (the group "Network") to a sub-command.
void AddNetworkOptions(CLI::App& command, NetworkOptions& options);

// Adds the shared options to a sub-command.
void AddCommandOptions(CLI::App& command, CommandOptions& options);

// Adds --ignore-route-index and --log-index-usage (the group "Route index"), for the solves a route index
// can serve; RunSolverCommand sets the registry values IgnoreRouteIndex and LogIndexUsage from them.
void AddRouteIndexUseOptions(CLI::App& command, CommandOptions& options);

// Loads the registry file into the registry stand-in, when one is named (exit code 2 when it is refused), and
// has the library's warnings about registry values it cannot use printed on stderr.
void SeedRegistry(const std::filesystem::path& registry);

// Registers the in-memory host's classes, which every later step makes by CLSID.
void StartHost();

// A progressor on stderr: a bar on a terminal, lines otherwise, nothing when quiet.
ComPtr<StderrProgressor> MakeProgressor(bool quiet);

// Publishes the network as a network dataset named after its file, in a workspace whose path is the file's:
// the solvers look for its route index in the folder beside it (roads.rix for roads.gr).
ComPtr<INetworkDataset> PublishNetwork(std::shared_ptr<const host::NetworkModel> network,
                                       const std::filesystem::path& file);

}  // namespace meridane::tools
