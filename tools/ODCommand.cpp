#include "tools/ODCommand.h"

#include "com/clsids.h"
#include "tools/InterruptibleCancelTracker.h"
#include "tools/NetworkLoader.h"
#include "tools/ODSession.h"
#include "tools/OutputFolder.h"
#include "tools/PointTable.h"
#include "tools/SolverLibrary.h"
#include "tools/ToolError.h"

#include <CLI/CLI.hpp>

namespace meridane::tools {

CLI::App* AddODCommand(CLI::App& app, ODOptions& options) {
    CLI::App* od = app.add_subcommand(
        "od",
        "Origin-destination cost matrix: the least cost over the network from every origin to every "
        "destination (or to the nearest --target-count of them), written as the class ODLines with the "
        "fields Name, OriginID, DestinationID, DestinationRank and Total_<attribute> (the impedance and each "
        "accumulated attribute)");
    od->add_option(
          "--origins", options.origins,
          "The origins: a CSV file with a header row (X and Y columns, every other column a field of "
          "that name, such as Name, TargetDestinationCount, Cutoff_<impedance> or CurbApproach) or "
          "a .geojson file of Point features; ObjectIDs 1, 2, ... in file order")
        ->required()
        ->type_name("FILE")
        ->group("Points");
    od->add_option("--destinations", options.destinations,
                   "The destinations, in the same formats as --origins")
        ->required()
        ->type_name("FILE")
        ->group("Points");
    AddCommandOptions(*od, options.common);
    AddSolverOptions(*od, options.settings);
    return od;
}

std::unique_ptr<SolverSession> CreateODSession(IUnknown* solver) {
    return ODSession::Create(solver);
}

void RunOD(const ODOptions& options) {
    StartHost();
    SeedRegistry(options.common.registry);
    ComPtr<StderrProgressor> progress = MakeProgressor(options.common.quiet);
    std::shared_ptr<const host::NetworkModel> network = LoadNetwork(options.common.network, progress.Get());
    SolveInputs inputs;
    inputs.settings = ResolveSettings(options.settings, *network);
    inputs.format = options.common.format;
    inputs.searchTolerance = options.common.searchTolerance;
    inputs.points.emplace_back(u"Origins", ReadPointTable(options.origins, options.common.columns));
    inputs.points.emplace_back(u"Destinations", ReadPointTable(options.destinations, options.common.columns));
    OutputFolder output(options.common.output);
    InterruptibleCancelTracker::ThrowIfInterrupted();

    ComPtr<INetworkDataset> dataset = PublishNetwork(network, options.common.network.network);
    SolverLibrary library;
    {
        ComPtr<IUnknown> solver;
        const HRESULT hr = library.CreateInstance(CLSID_TQODCostMatrixSolver, IUnknown::kIid,
                                                  reinterpret_cast<void**>(solver.GetAddressOf()));
        if (FAILED(hr) || !solver) {
            ThrowSolveFailed("the OD cost matrix solver (TQODCostMatrixSolver) cannot be created from " +
                             library.Path().string() + ": " + DescribeHResult(hr));
        }
        std::unique_ptr<SolverSession> session = CreateODSession(solver.Get());
        if (!session) {
            ThrowSolveFailed("the object that " + library.Path().string() +
                             " made as TQODCostMatrixSolver does not answer the OD cost matrix solver's "
                             "interfaces");
        }
        RunSolve(*session, dataset.Get(), inputs, output, progress.Get(), SolveStreams{});
    }
}

}  // namespace meridane::tools
