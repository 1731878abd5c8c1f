/*
 * Carries a solver sub-command from its parsed options to the written output. The order matters:
 * the registry is seeded and overridden before the network is loaded, and the settings are
 * resolved against that network. The point files and the output folder follow, so bad input ends
 * the run before any solver library is loaded. What was read collects in one SolveInputs, which
 * RunSolve gets together with the published dataset and the session made over the solver object.
 */
#include "tools/SolverCommand.h"

#include <cstdio>
#include <optional>

#include "platform/os/registry.h"

#include "solver/SolverSettingsLookup.h"
#include "tools/InterruptibleCancelTracker.h"
#include "tools/NetworkLoader.h"
#include "tools/OutputFolder.h"
#include "tools/SolverLibrary.h"
#include "tools/ToolError.h"
#include "tools/names.h"

namespace meridane::tools {

namespace {

// The solver's inputs and the barrier files that are given.
std::vector<InputFile> AllInputs(const std::vector<InputFile>& inputs, const BarrierFiles& barriers) {
    // An empty path means the barrier option was not given. The barriers go after the solver's own
    // inputs, and RunSolve loads the classes in this order.
    std::vector<InputFile> all = inputs;
    const InputFile barrierFiles[] = {{u"Barriers", barriers.points, ShapeKind::Point},
                                      {u"PolylineBarriers", barriers.lines, ShapeKind::Polyline},
                                      {u"PolygonBarriers", barriers.polygons, ShapeKind::Polygon}};
    for (const InputFile& file : barrierFiles) {
        if (!file.path.empty()) {
            all.push_back(file);
        }
    }
    return all;
}

// The coordinate columns need a CSV file to name columns of.
void CheckCoordinateColumns(const std::vector<InputFile>& files, const PointColumns& columns) {
    // One CSV file among all inputs, barriers included, is enough to accept the columns, because
    // they are later applied file by file.
    if (columns.xField.empty() && columns.yField.empty()) {
        return;
    }
    for (const InputFile& file : files) {
        if (ExtensionOf(file.path) == ".csv") {
            return;
        }
    }
    ThrowBadInput("--x-field and --y-field apply to CSV points only");
}

}  // namespace

void DropShapesCsvCannotWrite(OutputFormat format, SolverSettings* settings) {
    if (format != OutputFormat::Csv) {
        return;
    }
    // An unset option and an explicit "none" both give 0 here and pass silently; "straight" gives
    // 1 and is warned about.
    if (settings->outputLines.value_or(0) != 0) {
        std::fprintf(
            stderr,
            "warning: --output-lines: the CSV output has no shape column, so no line shapes are made "
            "(use --format geojson to write them)\n");
    }
    // Set even when the user left the option out, so that the session sees an explicit 0 and not
    // an unset value.
    settings->outputLines = 0;
}

void RunSolverCommand(const CommandOptions& common,
                      const SolverSettings& settings,
                      const std::vector<InputFile>& inputs,
                      const SolverClass& solver,
                      bool writeTraversal,
                      const PrepareNetwork& prepareNetwork) {
    StartHost();
    SeedRegistry(common.registry);
    // The flags override the registry file's values for this run.
    std::optional<platform::registry::ScopedValue> ignoreIndex;
    // Without its flag an override stays empty and the registry file's value stands. Both are
    // declared ahead of the library and the dataset, so they are destroyed after them and cover
    // the whole solve.
    std::optional<platform::registry::ScopedValue> logIndex;
    if (common.ignoreRouteIndex) {
        ignoreIndex.emplace(HKEY_CURRENT_USER, kRouteIndexSettingsKey, u"IgnoreRouteIndex", 1);
    }
    if (common.logIndexUsage) {
        logIndex.emplace(HKEY_CURRENT_USER, kRouteIndexSettingsKey, u"LogIndexUsage", 1);
    }
    ComPtr<StderrProgressor> progress = MakeProgressor(common.quiet);
    std::shared_ptr<const host::NetworkModel> network = LoadNetwork(common.network, progress.Get());
    SolveInputs solveInputs;
    solveInputs.settings = ResolveSettings(settings, *network);
    // This changes the resolved copy of the options; the caller's settings stay as parsed.
    DropShapesCsvCannotWrite(common.format, &solveInputs.settings.options);
    solveInputs.format = common.format;
    solveInputs.searchTolerance = common.searchTolerance;
    solveInputs.writeTraversal = writeTraversal;
    const std::vector<InputFile> files = AllInputs(inputs, common.barriers);
    CheckCoordinateColumns(files, common.columns);
    for (const InputFile& input : files) {
        // The coordinate columns name columns of the CSV files; GeoJSON files have their geometry.
        const bool csv = ExtensionOf(input.path) == ".csv";
        solveInputs.points.emplace_back(
            input.className, ReadPointTable(input.path, csv ? common.columns : PointColumns{}, input.kind));
    }
    OutputFolderOptions outputOptions;
    outputOptions.overwrite = common.overwrite;
    outputOptions.inputs = {common.network.network, common.network.coordinates, common.registry};
    for (const InputFile& input : files) {
        outputOptions.inputs.push_back(input.path);
    }
    OutputFolder output(common.output, outputOptions);
    // An interrupt that came in while the files were read ends the run here, before the network is
    // published and the library loaded.
    InterruptibleCancelTracker::ThrowIfInterrupted();

    ComPtr<INetworkDataset> dataset = PublishNetwork(network, common.network.network);
    SolverLibrary library;
    // The default argument is an empty function, which tests false, so a sub-command without
    // preparation work skips this step.
    if (prepareNetwork) {
        prepareNetwork(dataset.Get(), library);
    }
    {
        // The block releases the session and then the solver object before the library's
        // destructor asks DllCanUnloadNow.
        ComPtr<IUnknown> object;
        const HRESULT hr = library.CreateInstance(solver.clsid, IUnknown::kIid,
                                                  reinterpret_cast<void**>(object.GetAddressOf()));
        // A success code with a null object counts as a failure too, since the session needs an
        // object to query.
        if (FAILED(hr) || !object) {
            ThrowSolveFailed(solver.description + " (" + solver.className + ") cannot be created from " +
                             library.Path().string() + ": " + DescribeHResult(hr));
        }
        std::unique_ptr<SolverSession> session = solver.createSession(object.Get());
        if (!session) {
            ThrowSolveFailed("the object that " + library.Path().string() + " made as " + solver.className +
                             " does not answer " + solver.description + "'s interfaces");
        }
        RunSolve(*session, dataset.Get(), solveInputs, output, progress.Get(), SolveStreams{});
    }
}

}  // namespace meridane::tools
