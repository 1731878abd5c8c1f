/*
 * Defines the options of the vehicle-routing command and turns them into one solver run.
 * AddVRPCommand binds options to the fields of a VRPOptions, which parsing fills. RunVRP then
 * works on copies: it settles the travel-cost matrix, converts units and date from text, wraps the
 * settings in a factory for the solver session, and hands that with the list of input files to
 * RunSolverCommand. Bad values found on the way end the command through ThrowBadInput, before the
 * solver run starts.
 */
#include "tools/VRPCommand.h"

#include <memory>
#include <string>

#include "com/clsids.h"
#include "tools/ExternalMatrix.h"
#include "tools/NetworkLoader.h"
#include "tools/SolverCommand.h"
#include "tools/SolverLibrary.h"
#include "tools/ToolError.h"

#include <CLI/CLI.hpp>

namespace meridane::tools {

namespace {

// The option keeps a reference to path and writes to it during parsing, so path must outlive the
// parse. An option that is not given leaves it empty, which RunVRP takes as absent.
void AddFileOption(CLI::App& command,
                   const char* name,
                   std::filesystem::path& path,
                   const std::string& help) {
    command.add_option(name, path, help)->type_name("FILE")->group("Points and tables");
}

// The units code of a units option; unset when the option is not given.
std::optional<LONG> UnitsCode(const std::string& name, const char* option) {
    if (name.empty()) {
        return std::nullopt;
    }
    // The option's name is passed along only for the message, so that the user can tell which of
    // the two units options was wrong.
    const std::optional<host::Units> units = UnitsFromName(name);
    if (!units) {
        ThrowBadInput(std::string(option) + ": unknown units '" + name + "' (use one of " + UnitNames() +
                      ")");
    }
    return static_cast<LONG>(*units);
}

// The outputLines code for straight lines. RunVRP compares with it by order, relying on 0 for none
// and on the true shapes having higher codes.
constexpr int kStraightLines = 1;

}  // namespace

// The options added here are bound by reference to members of options, so the caller has to keep
// that object alive and in place until parsing is done.
CLI::App* AddVRPCommand(CLI::App& app, VRPOptions& options) {
    CLI::App* command = app.add_subcommand(
        "vrp",
        "Vehicle routing: routes from the depots through the orders, each order on at most one route, "
        "within the routes' capacities, the orders' and depots' time windows and the routes' limits, "
        "written as the classes Orders (each order's route, sequence, arrival and departure), Routes (each "
        "route's order count and totals), DepotVisits and Breaks. An order no route can take stays "
        "unrouted with a message; the command still succeeds");
    AddFileOption(*command, "--orders", options.orders,
                  "The orders: a CSV file with a header row (X and Y columns, every other column a field of "
                  "that name, such as Name, ServiceTime, TimeWindowStart1, TimeWindowEnd1 (YYYY-MM-DD "
                  "HH:MM[:SS] or HH:MM), DeliveryQuantities, PickupQuantities, CurbApproach) or a .geojson "
                  "file of Point features");
    AddFileOption(*command, "--depots", options.depots,
                  "The depots: points as --orders (Name, TimeWindowStart1, TimeWindowEnd1, ...)");
    AddFileOption(*command, "--routes", options.routes,
                  "The routes: a CSV file with a header row, every column a field of that name, such as "
                  "Name, StartDepotName, EndDepotName, EarliestStartTime, LatestStartTime, Capacities, "
                  "CostPerUnitTime, MaxOrderCount, MaxTotalTime");
    AddFileOption(*command, "--breaks", options.breaks,
                  "The breaks (optional): a CSV file as --routes (RouteName, ServiceTime, TimeWindowStart, "
                  "TimeWindowEnd, MaxTravelTimeBetweenBreaks, ...)");
    AddFileOption(
        *command, "--specialties", options.specialties,
        "The specialties (optional): a CSV file as --routes (Name); routes and orders name theirs in "
        "SpecialtyNames, separated by blanks");
    AddFileOption(*command, "--order-pairs", options.orderPairs,
                  "The order pairs (optional): a CSV file as --routes (FirstOrderName, SecondOrderName, "
                  "MaxTransitTime): the first order is picked up, the second delivered on the same route");
    AddFileOption(*command, "--route-renewals", options.routeRenewals,
                  "The route renewals (optional): a CSV file as --routes (RouteName, DepotName, ServiceTime, "
                  "Sequences): depots where a route may reload on its way");
    AddFileOption(*command, "--route-zones", options.routeZones,
                  "The route zones (optional): a .geojson file of Polygon features (RouteName, IsHardZone): "
                  "the area each route keeps to");
    AddFileOption(*command, "--route-seed-points", options.routeSeedPoints,
                  "The route seed points (optional): points as --orders (RouteName, SeedPointType: 0 static, "
                  "1 dynamic); a dynamic seed point may have no coordinates (empty X and Y, or a null "
                  "geometry)");
    AddFileOption(*command, "--matrix", options.matrix,
                  "Travel costs to use instead of the network's (optional): a CSV file with the columns From "
                  "and To (depot and order names) and one column per cost attribute named as the network "
                  "names it (the impedance, and --accumulate's attribute), a row for every ordered pair of "
                  "the depots and orders. Route lines are then straight (the default) or none");
    // get_option throws for a name the command does not have, so this loop must follow the calls
    // that add these three and use the same spelling.
    for (const char* required : {"--orders", "--depots", "--routes"}) {
        command->get_option(required)->required();
    }
    AddCommandOptions(*command, options.common);
    AddSolverOptions(*command, options.settings);
    // Kept as text at this point; UnitsCode checks the name when the command runs, so an unknown
    // unit is reported there and not by the parser.
    command
        ->add_option("--time-field-units", options.timeFieldUnits,
                     "The units of the time fields of the inputs and outputs (ServiceTime, MaxTotalTime, "
                     "...), such as Minutes (the default), Seconds or Hours")
        ->type_name("UNITS")
        ->group("Solver");
    command
        ->add_option("--distance-field-units", options.distanceFieldUnits,
                     "The units of the distance fields, such as Miles (the default), Meters or Kilometers")
        ->type_name("UNITS")
        ->group("Solver");
    // Also stored as text, and read by OleDateOf in RunVRP.
    command
        ->add_option("--default-date", options.vrp.defaultDate,
                     "The day (YYYY-MM-DD) that times of day without a date fall on (default: the "
                     "solver's)")
        ->type_name("DATE")
        ->group("Solver");
    // The range includes both ends, 0 and 1048576; anything else is refused during parsing.
    command
        ->add_option("--capacity-count", options.vrp.capacityCount,
                     "How many capacities each route's Capacities and each order's quantities hold "
                     "(default: 1)")
        ->check(CLI::Range(0, 1 << 20))
        ->group("Solver");
    command
        ->add_option("--time-window-violation-penalty", options.vrp.timeWindowViolationPenaltyFactor,
                     "How much a unit of lateness past a time window costs beside the routes' costs")
        ->check(CLI::NonNegativeNumber)
        ->group("Solver");
    command
        ->add_option("--excess-transit-penalty", options.vrp.excessTransitTimePenaltyFactor,
                     "How much a unit of an order pair's transit time past its limit costs")
        ->check(CLI::NonNegativeNumber)
        ->group("Solver");
    AddOutputLinesOption(*command, options.settings,
                         "The shape of each route: none, straight (from stop to stop), true-shape (along the "
                         "streets) or true-shape-with-measure (the solver's default)",
                         true);
    return command;
}

namespace {

// The library's class factory, loaded when the first object is made.
MatrixMaker LibraryMaker() {
    // The slot is shared, so every copy of the returned callable uses the same library. RunVRP's
    // settings are copied into the session factory, and separate slots would each load their own.
    // The library object lives until the last copy is gone.
    auto library = std::make_shared<std::unique_ptr<SolverLibrary>>();
    return {[library](REFCLSID clsid, REFIID iid, void** object) {
        // If creating the library throws, the slot stays empty and the next call tries again.
        if (!*library) {
            *library = std::make_unique<SolverLibrary>();
        }
        return (*library)->CreateInstance(clsid, iid, object);
    }};
}

}  // namespace

// Works on copies of the settings, because the options are const and a matrix changes what is
// passed on.
void RunVRP(const VRPOptions& options) {
    VRPSettings vrp = options.vrp;
    SolverSettings settings = options.settings;
    if (!options.matrix.empty()) {
        // The solver draws no true shapes over costs that are not the network's.
        if (settings.outputLines.value_or(kStraightLines) > kStraightLines) {
            // Reached only when a true shape was asked for explicitly: an unset option counts as 1
            // in the test above and passes, as do 0 and 1.
            ThrowBadInput(
                "--matrix: route lines over the matrix's costs are straight or none (--output-lines "
                "straight or none)");
        }
        // For formats other than CSV an unset choice becomes straight lines, so that the solver's
        // true-shape default does not apply over the matrix; an explicit 0 stays 0. With CSV an
        // unset choice stays unset.
        if (options.common.format != OutputFormat::Csv) {
            settings.outputLines = settings.outputLines.value_or(kStraightLines);
        }
        // Held by shared pointer to const, so the copies of vrp made below share one table instead
        // of duplicating its rows.
        vrp.matrix = std::make_shared<const PointTable>(ReadMatrixTable(options.matrix));
        vrp.maker = LibraryMaker();
    }
    // Stays unset when the option was not given, which keeps "no choice" distinct from any units
    // code.
    vrp.timeFieldUnits = UnitsCode(options.timeFieldUnits, "--time-field-units");
    vrp.distanceFieldUnits = UnitsCode(options.distanceFieldUnits, "--distance-field-units");
    // An empty text means no date was given and must not reach OleDateOf, which ends the command
    // for text it cannot read.
    const std::optional<double> defaultDate =
        vrp.defaultDate.empty() ? std::nullopt : std::optional(OleDateOf(vrp.defaultDate, "--default-date"));
    // The lambda captures vrp and defaultDate by value, so the matrix, maker and units must be
    // filled in before this point; later changes to vrp would not reach the session.
    const SolverClass solver{
        CLSID_TQVRPSolver, "TQVRPSolver", "the vehicle-routing solver", [vrp, defaultDate](IUnknown* object) {
            return std::unique_ptr<SolverSession>(VRPSession::Create(object, vrp, defaultDate));
        }};
    // These three are listed without a test for an empty path, because the parser insists on their
    // options.
    std::vector<InputFile> inputs = {{u"Depots", options.depots, ShapeKind::Point},
                                     {u"Routes", options.routes, ShapeKind::None},
                                     {u"Orders", options.orders, ShapeKind::Point}};
    // The shape kind says what geometry a table brings: None for plain rows, and OptionalPoint for
    // seed points, which may lack coordinates.
    const InputFile optional[] = {{u"Breaks", options.breaks, ShapeKind::None},
                                  {u"Specialties", options.specialties, ShapeKind::None},
                                  {u"OrderPairs", options.orderPairs, ShapeKind::None},
                                  {u"RouteRenewals", options.routeRenewals, ShapeKind::None},
                                  {u"RouteZones", options.routeZones, ShapeKind::Polygon},
                                  {u"RouteSeedPoints", options.routeSeedPoints, ShapeKind::OptionalPoint}};
    // A table without a path is left out altogether instead of being passed with an empty one.
    // With only --breaks given, the run gets four inputs, Breaks last.
    for (const InputFile& input : optional) {
        if (!input.path.empty()) {
            inputs.push_back(input);
        }
    }
    // Passes the local settings, not options.settings, since only the copy carries the line shape
    // chosen for a matrix.
    RunSolverCommand(options.common, settings, inputs, solver, false);
}

}  // namespace meridane::tools
