/*
 * Declares the route subcommand and runs it. AddRouteCommand ties the options to the fields of a
 * RouteOptions, which CLI11 fills while it parses the command line; RunRoute is then given such
 * options and passes them to RunSolverCommand, together with the stops file and a way to create
 * the route session.
 */
#include "tools/RouteCommand.h"

#include "com/clsids.h"
#include "tools/SolverCommand.h"

#include <CLI/CLI.hpp>

namespace meridane::tools {

// CLI11 keeps references to the fields bound here, so options must outlive the parsing of the
// command line. The returned command stays the property of app.
CLI::App* AddRouteCommand(CLI::App& app, RouteOptions& options) {
    CLI::App* command = app.add_subcommand(
        "route",
        "Route: the least-cost way over the network through the stops of each route in their order, "
        "written as the class Routes (Name, FirstStopID, LastStopID, StopCount, StartTime, EndTime and "
        "Total_<attribute> for the impedance and each accumulated attribute) and the class Stops (the input "
        "stops with their Sequence in the route, arrival and departure times and the Cumul_<attribute> "
        "totals up to each stop)");
    // Being required, a missing --stops ends the parse with an error, so RunRoute does not test
    // for it.
    command
        ->add_option("--stops", options.stops,
                     "The stops: a CSV file with a header row (X and Y columns, every other column a field "
                     "of that name: Name, RouteName, Sequence, TimeWindowStart and TimeWindowEnd as "
                     "YYYY-MM-DD HH:MM[:SS] or HH:MM, CurbApproach (0 either side, 1 right, 2 left, 3 no "
                     "U-turn), Attr_<impedance> for the time spent at the stop, LocationType) or a .geojson "
                     "file of Point features. Stops of one RouteName form a route, visited by Sequence and "
                     "then in file order; without a RouteName column all stops form one route")
        ->required()
        ->type_name("FILE")
        ->group("Points");
    AddCommandOptions(*command, options.common);
    AddRouteIndexUseOptions(*command, options.common);
    AddSolverOptions(*command, options.settings);
    command
        ->add_flag("--find-best-sequence", options.route.findBestSequence,
                   "Visit the stops of each route in the order of least total cost instead of their given "
                   "order")
        ->group("Solver");
    // The name after the exclamation mark is the negated form, which stores false. When neither
    // form is given, the field keeps its initial value, so the default told in the help has to
    // match the one in RouteOptions.
    command
        ->add_flag("--preserve-first-stop,!--no-preserve-first-stop", options.route.preserveFirstStop,
                   "With --find-best-sequence: keep (or do not keep) the first stop first (default: kept)")
        ->group("Solver");
    command
        ->add_flag("--preserve-last-stop,!--no-preserve-last-stop", options.route.preserveLastStop,
                   "With --find-best-sequence: keep (or do not keep) the last stop last (default: kept)")
        ->group("Solver");
    command
        ->add_flag("--use-time-windows", options.route.useTimeWindows,
                   "Honour the stops' TimeWindowStart and TimeWindowEnd (needs a time impedance and "
                   "--time-of-day as the routes' start)")
        ->group("Solver");
    command
        ->add_flag("--time-windows-utc", options.route.timeWindowsUtc,
                   "Read the stops' time windows as UTC rather than the local time of the network")
        ->group("Solver");
    AddOutputLinesOption(*command, options.settings,
                         "The shape of each route: none, straight (from stop to stop), true-shape (along the "
                         "streets) or true-shape-with-measure (the default)",
                         true);
    // The same traversal settings are handed to RunSolverCommand by RunRoute, apart from the
    // session.
    AddTraversalOption(*command, options.route.traversal);
    return command;
}

void RunRoute(const RouteOptions& options) {
    // A copy, which the lambda below copies again, so the session factory does not depend on how
    // long options lives.
    const RouteSettings route = options.route;
    const SolverClass solver{CLSID_TQRouteSolver, "TQRouteSolver", "the route solver",
                             [route](IUnknown* object) {
                                 // Names the base type outright, so that the lambda returns a
                                 // SolverSession pointer and not the type that Create returns.
                                 return std::unique_ptr<SolverSession>(RouteSession::Create(object, route));
                             }};
    // Stops is the one input class of this command, paired with the file to fill it from.
    RunSolverCommand(options.common, options.settings, {{u"Stops", options.stops}}, solver, route.traversal);
}

}  // namespace meridane::tools
