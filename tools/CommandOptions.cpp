/*
 * Binds the command-line options of the solver sub-commands to the fields of the caller's option
 * structs, then carries out the first steps that use the parsed values. The Add functions only
 * register options, so the structs hold their defaults until CLI11 parses the command line. After
 * that, the registry is seeded, the host's classes are registered, and the loaded network is
 * published as a dataset the solvers can open. Bad user files end in ThrowBadInput, while
 * exhausted memory ends in ThrowSolveFailed.
 */
#include "tools/CommandOptions.h"

#include <unistd.h>

#include <cstdio>
#include <map>

#include "host/core/ClassRegistrar.h"
#include "host/data/MemoryWorkspace.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/serverlog.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "tools/OptionChecks.h"
#include "tools/SolverLibrary.h"
#include "tools/ToolError.h"

#include <CLI/CLI.hpp>

namespace meridane::tools {

// CLI11 keeps references to the fields bound here and writes them while parsing, so options must
// outlive the parse and must not be moved before it. The options meant for one file type are
// accepted with any network file; nothing at this point compares them with its extension.
void AddNetworkOptions(CLI::App& command, NetworkOptions& options) {
    command
        .add_option("--network", options.network,
                    "The road network: a .hnet file, a .gr DIMACS graph, or a .geojson file of line features")
        ->required()
        ->type_name("FILE")
        ->group("Network");
    command
        .add_option("--coordinates", options.coordinates,
                    "For a .gr network: the .co file of node coordinates, in millionths of a degree")
        ->type_name("FILE")
        ->group("Network");
    command
        .add_option("--weight-units", options.weightUnits,
                    "For a .gr network: the units of its cost attribute Weight (for example Meters)")
        ->type_name("UNITS")
        ->group("Network");
    command
        .add_option("--cost-field", options.costFields,
                    "For a .geojson network: a numeric property that becomes a cost attribute of that name, "
                    "NAME or NAME:UNITS (for example minutes:Minutes); repeat it for several. Without it the "
                    "cost attribute is Length, in metres along the lines")
        ->type_name("FIELD[:UNITS]")
        ->group("Network");
    command
        .add_option("--oneway-field", options.onewayField,
                    "For a .geojson network: the property that makes a line one-way (yes, true or 1: only "
                    "in its direction; -1 or reverse: only against it), as the restriction Oneway")
        ->type_name("FIELD")
        ->group("Network");
    command
        .add_option("--restriction-field", options.restrictionFields,
                    "For a .geojson network: a property (true, yes or 1 closes the line) that becomes a "
                    "restriction attribute of that name; repeat it for several")
        ->type_name("FIELD")
        ->group("Network");
}

// Registers the network options itself, so a sub-command that calls this must not also call
// AddNetworkOptions: CLI11 throws when an option name is added twice to one command.
void AddCommandOptions(CLI::App& command, CommandOptions& options) {
    AddNetworkOptions(command, options.network);
    command
        .add_option(
            "--x-field", options.columns.xField,
            "For CSV points: the column of the X coordinate (longitude); default: X, Lon or Longitude")
        ->type_name("COLUMN")
        ->group("Points");
    command
        .add_option("--y-field", options.columns.yField,
                    "For CSV points: the column of the Y coordinate (latitude); default: Y, Lat or Latitude")
        ->type_name("COLUMN")
        ->group("Points");
    // The target is an optional, so a command line without this option leaves it unset, which
    // stays distinct from an explicit 0.
    command
        .add_option(
            "--search-tolerance", options.searchTolerance,
            "How far from the nearest street a point may lie and still be located, in the network's map "
            "units (degrees for .gr networks with coordinates and for .geojson; default: the host's)")
        ->type_name("DISTANCE")
        ->check(NumberAtLeast(0.0, true))
        ->group("Points");
    command
        .add_option("--point-barriers", options.barriers.points,
                    "Points the paths may not pass (or that add cost), as the class Barriers: a CSV or "
                    ".geojson file like the other points, with fields such as Name, BarrierType (0 "
                    "restriction, 2 added cost), FullEdge and Attr_<attribute>")
        ->type_name("FILE")
        ->group("Barriers");
    command
        .add_option("--line-barriers", options.barriers.lines,
                    "Lines across which no path may go (or that scale the cost of the streets they cover), "
                    "as the class PolylineBarriers: a .geojson file of LineString or MultiLineString "
                    "features, with fields such as Name, BarrierType (0 restriction, 1 scaled cost) and "
                    "Attr_<attribute>")
        ->type_name("FILE")
        ->group("Barriers");
    command
        .add_option(
            "--polygon-barriers", options.barriers.polygons,
            "Areas whose streets no path may use (or whose cost they scale), as the class "
            "PolygonBarriers: a .geojson file of Polygon or MultiPolygon features, with the fields of "
            "--line-barriers")
        ->type_name("FILE")
        ->group("Barriers");
    command
        .add_option("--output", options.output,
                    "The folder the output classes are written into, whole or not at all (a folder of an "
                    "earlier run is replaced; one with other content only with --overwrite)")
        ->required()
        ->type_name("DIR")
        ->group("Output");
    // Parsing only records the permission; no folder is touched until the output is written.
    command
        .add_flag("--overwrite", options.overwrite,
                  "Replace the --output folder even when it holds files this command did not write (never "
                  "the working folder, its parents, or a folder holding an input)")
        ->group("Output");
    // The keys are the accepted words and the values are what ends up in options.format. Case is
    // ignored, so GeoJSON matches the key geojson and stores OutputFormat::GeoJson, while a word
    // such as xml fails the parse. The transformer's own description is blanked because the
    // option's help text already explains both words.
    const std::map<std::string, OutputFormat> formats = {{"csv", OutputFormat::Csv},
                                                         {"geojson", OutputFormat::GeoJson}};
    command
        .add_option("--format", options.format,
                    "csv: <ClassName>.csv with a header row of field names; geojson: <ClassName>.geojson "
                    "with the geometry")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case).description(""))
        ->type_name("FORMAT")
        ->group("Output");
    // CLI11 reads the environment variable only when the option is missing from the command line,
    // so an explicit --registry wins over MERIDANE_REGISTRY.
    command
        .add_option("--registry", options.registry,
                    "A JSON file of registry values for the library's tuning settings, such as "
                    "{\"HKCU\": {\"Software\\\\ZANT\\\\Meridane\": {\"LogIndexUsage\": 1}}}")
        ->envname("MERIDANE_REGISTRY")
        ->type_name("FILE")
        ->group("Settings");
    command.add_flag("--quiet", options.quiet, "Show no progress on stderr")->group("Output");
}

// Both flags stay false unless given, and parsing them changes no registry value by itself.
void AddRouteIndexUseOptions(CLI::App& command, CommandOptions& options) {
    command
        .add_flag("--ignore-route-index", options.ignoreRouteIndex,
                  "Solve with the search engine even when the network has a route index that fits "
                  "(the registry value IgnoreRouteIndex)")
        ->group("Route index");
    command
        .add_flag("--log-index-usage", options.logIndexUsage,
                  "Show why the route index beside the network was used or not (the registry value "
                  "LogIndexUsage)")
        ->group("Route index");
}

// The sink is installed before the file is looked at, and before the early return, so warnings
// reach stderr even when no registry file is named and also while one is being loaded.
void SeedRegistry(const std::filesystem::path& registry) {
    // A registry value the library cannot use and replaces by its default is a warning for the user.
    platform::SetServerLogSink([](const platform::ServerLogEntry& entry) {
        // Log entries from other sources are dropped here, so only registry warnings are printed.
        if (entry.source == kRegistryLogSource) {
            try {
                std::fprintf(stderr, "warning: %s\n", platform::text::ToUtf8(entry.text).c_str());
            } catch (...) {
                // A sink must not throw.
            }
        }
    });
    // An empty path means that no file was named, which is a normal run and not an error.
    if (registry.empty()) {
        return;
    }
    std::string error;
    // The loader puts its reason into error, and the path is set before it so the user can tell
    // which file was refused.
    if (!platform::registry::LoadFromJsonFile(registry.string(), &error)) {
        ThrowBadInput(registry.string() + ": " + error);
    }
}

void StartHost() {
    CheckCall(host::RegisterClasses(), "register the host's classes");
}

// The stream and the descriptor tested by isatty must both be stderr, or a bar could be drawn into
// a redirected file. Quiet is passed on to the progressor instead of yielding null, so callers get
// an object in either case.
ComPtr<StderrProgressor> MakeProgressor(bool quiet) {
    ComPtr<StderrProgressor> progressor = StderrProgressor::Create(stderr, isatty(STDERR_FILENO) == 1, quiet);
    if (!progressor) {
        ThrowSolveFailed("out of memory");
    }
    return progressor;
}

// For roads.gr given as data/roads.gr in the working folder /work, the workspace path becomes
// /work/data/roads.gr and the dataset is named roads, the file name without its folder and
// extension. The paths are read as UTF-8 when they are converted to the host's UTF-16 strings.
ComPtr<INetworkDataset> PublishNetwork(std::shared_ptr<const host::NetworkModel> network,
                                       const std::filesystem::path& file) {
    std::error_code error;
    // The overload with an error code does not throw when the working folder cannot be determined;
    // the path is then used as it was given.
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    ComPtr<host::MemoryWorkspace> workspace =
        host::MemoryWorkspace::Create(platform::text::FromUtf8((error ? file : absolute).string()), false);
    if (!workspace) {
        ThrowSolveFailed("out of memory");
    }
    ComPtr<INetworkDataset> dataset;
    CheckCall(
        host::CreateNetworkDataset(std::move(network), workspace.Get(),
                                   platform::text::FromUtf8(file.stem().string()), dataset.GetAddressOf()),
        "publish the network as a network dataset");
    return dataset;
}

}  // namespace meridane::tools
