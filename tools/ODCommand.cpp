/*
 * Defines the command line of the od sub-command and starts the OD cost matrix run from the parsed
 * options. The parser writes into the ODOptions passed in, by reference, so that object must live
 * until parsing is over. The shared helpers add the common, route index, solver and search limit
 * options, with help texts worded here for origins and destinations. RunOD then gives
 * RunSolverCommand the two point files and a SolverClass naming the solver and the function that
 * makes its session.
 */
#include "tools/ODCommand.h"

#include "com/clsids.h"
#include "tools/ODSession.h"
#include "tools/SolverCommand.h"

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
    AddRouteIndexUseOptions(*od, options.common);
    AddSolverOptions(*od, options.settings);
    AddSearchLimitOptions(*od, options.settings,
                          "Search no further than this impedance from each origin (default: no limit; a "
                          "Cutoff_<impedance> field of an origin overrides it)",
                          "Find at most this many destinations per origin, nearest first (default: all; a "
                          "TargetDestinationCount field of an origin overrides it)");
    AddOutputLinesOption(*od, options.settings,
                         "The shape of each output line: none, or straight (from origin to destination)",
                         false);
    return od;
}

// Gives the factory the base-class return type that SolverClass is filled with; a null from
// ODSession::Create stays null.
std::unique_ptr<SolverSession> CreateODSession(IUnknown* solver) {
    return ODSession::Create(solver);
}

void RunOD(const ODOptions& options) {
    // A plain function is enough as the factory, because an ODSession takes all its values from
    // the shared settings when they are applied and has none to carry from here.
    const SolverClass solver{CLSID_TQODCostMatrixSolver, "TQODCostMatrixSolver", "the OD cost matrix solver",
                             CreateODSession};
    RunSolverCommand(options.common, options.settings,
                     {{u"Origins", options.origins}, {u"Destinations", options.destinations}}, solver, false);
}

}  // namespace meridane::tools
