/*
 * Declares the options of a nearest-facility search and hands the parsed values to the shared
 * solver runner. Parsing fills a caller-owned struct; the run function then copies the
 * solver-specific part into a session factory and passes the common options, the solver settings
 * and the two point files alongside it. The traversal choice goes to both the session and the
 * runner.
 */
#include "tools/ClosestFacilityCommand.h"

#include <map>
#include <string>

#include "com/clsids.h"
#include "tools/SolverCommand.h"

#include <CLI/CLI.hpp>

namespace meridane::tools {

// Options are bound by reference, so the struct must outlive parsing. The groups shared with other
// commands are added by helpers, and the texts passed to them describe what the limits and line
// shapes mean for this solver.
CLI::App* AddClosestFacilityCommand(CLI::App& app, ClosestFacilityOptions& options) {
    CLI::App* command = app.add_subcommand(
        "closest-facility",
        "Closest facility: for every incident the --target-count facilities (default 1) of least cost over "
        "the network, travelling to them or coming from them, written as the class CFRoutes with the fields "
        "Name (\"<incident> - <facility>\", or the other way round when travelling from the facilities), "
        "IncidentID and FacilityID (the ObjectIDs of the two points), FacilityRank (1 for the nearest) and "
        "Total_<attribute> (the impedance and each accumulated attribute)");
    command
        ->add_option("--facilities", options.facilities,
                     "The facilities: a CSV file with a header row (X and Y columns, every other column a "
                     "field of that name, such as Name, Cutoff_<impedance>, Attr_<impedance> or "
                     "CurbApproach) or a .geojson file of Point features; ObjectIDs 1, 2, ... in file order")
        ->required()
        ->type_name("FILE")
        ->group("Points");
    command
        ->add_option("--incidents", options.incidents,
                     "The incidents, in the same formats as --facilities; a TargetFacilityCount field sets "
                     "the count for one incident")
        ->required()
        ->type_name("FILE")
        ->group("Points");
    AddCommandOptions(*command, options.common);
    AddRouteIndexUseOptions(*command, options.common);
    AddSolverOptions(*command, options.settings);
    AddSearchLimitOptions(
        *command, options.settings,
        "Keep no facility farther than this impedance from an incident (default: no limit; a "
        "Cutoff_<impedance> field of an incident or facility overrides it)",
        "Find this many facilities per incident, nearest first (default: 1; a "
        "TargetFacilityCount field of an incident overrides it)");
    // The names accepted on the command line, mapped to the solver's constants.
    const std::map<std::string, int> directions = {{"to-facility", zantTQTravelDirectionToFacility},
                                                   {"from-facility", zantTQTravelDirectionFromFacility}};
    // The name is replaced by its number before conversion, whatever its case, so the field
    // receives a ready constant. If the option is absent the field is left alone, and the session
    // then does not set a direction on the solver.
    command
        ->add_option("--travel-direction", options.closest.travelDirection,
                     "to-facility: from each incident to the facilities (the default); from-facility: from "
                     "the facilities to each incident")
        ->transform(CLI::CheckedTransformer(directions, CLI::ignore_case).description(""))
        ->type_name("DIRECTION")
        ->group("Solver");
    AddOutputLinesOption(*command, options.settings,
                         "The shape of each CFRoutes line: none, straight (from incident to facility), "
                         "true-shape (along the streets) or true-shape-with-measure",
                         true);
    AddTraversalOption(*command, options.closest.traversal);
    return command;
}

void RunClosestFacility(const ClosestFacilityOptions& options) {
    // A local copy that the factory below captures by value, so the session's settings do not
    // depend on the lifetime of options.
    const ClosestFacilitySettings closest = options.closest;
    const SolverClass solver{
        CLSID_TQClosestFacilitySolver, "TQClosestFacilitySolver", "the closest facility solver",
        [closest](IUnknown* object) {
            // Create returns the derived session type, and the explicit conversion gives the base
            // pointer that the factory must return. A null result stays null.
            return std::unique_ptr<SolverSession>(ClosestFacilitySession::Create(object, closest));
        }};
    // Each file is paired with the name of the input class it fills, so the pairing matters:
    // exchanging the paths would search from the facilities to the incidents.
    RunSolverCommand(options.common, options.settings,
                     {{u"Incidents", options.incidents}, {u"Facilities", options.facilities}}, solver,
                     closest.traversal);
}

}  // namespace meridane::tools
