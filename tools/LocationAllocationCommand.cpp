/*
 * Defines the command line of the location-allocation sub-command and turns the parsed options
 * into a solver run. The parser keeps references to the fields of the LocationAllocationOptions
 * passed in and writes to them while parsing, so that object must outlive the parsing. Values
 * peculiar to this solver land in options.la, while the default cutoff and the output lines go to
 * the settings shared with other solver commands. The run hands RunSolverCommand both point files
 * and a factory that wraps the solver object in a LocationAllocationSession, through which the
 * values reach the solver.
 */
#include "tools/LocationAllocationCommand.h"

#include <map>
#include <string>

#include "com/clsids.h"
#include "solver/interfaces/enumerations.h"
#include "tools/SolverCommand.h"

#include <CLI/CLI.hpp>

namespace meridane::tools {

namespace {

// A named choice of the solver's enumeration, matched ignoring case.
template <typename Value>
void AddChoice(CLI::App& command,
               const char* name,
               Value& value,
               const std::map<std::string, LONG>& choices,
               const std::string& help,
               const char* typeName) {
    // The transformer swaps the typed name for its code before the text is converted into value,
    // so "POWER" arrives as the number of zantTQITTPower, and a text that matches no choice is
    // refused while parsing. Its own description is blanked because it would print the whole map,
    // codes included, beside a help text that already lists the names.
    command.add_option(name, value, help)
        ->transform(CLI::CheckedTransformer(choices, CLI::ignore_case).description(""))
        ->type_name(typeName)
        ->group("Location-allocation");
}

}  // namespace

CLI::App* AddLocationAllocationCommand(CLI::App& app, LocationAllocationOptions& options) {
    CLI::App* command = app.add_subcommand(
        "location-allocation",
        "Location-allocation: chooses facilities among the candidates and allocates every demand point to "
        "one of them for the problem type, written as the classes LALines (one line per allocation within "
        "the demand point's cutoff: Name, FacilityID, DemandID, Weight, Total_<impedance>, "
        "TotalWeighted_<impedance>, Total_<accumulated attribute>), Facilities (FacilityType 3 for a "
        "chosen candidate, DemandCount, DemandWeight, Total_<impedance>, TotalWeighted_<impedance>) and "
        "DemandPoints (FacilityID, AllocatedWeight)");
    command
        ->add_option("--facilities", options.facilities,
                     "The candidate facilities: a CSV file with a header row (X and Y columns, every other "
                     "column a field of that name, such as Name, FacilityType (0 candidate, 1 required, 2 "
                     "competitor), Weight, Capacity, CurbApproach) or a .geojson file of Point features")
        ->required()
        ->type_name("FILE")
        ->group("Points");
    command
        ->add_option("--demand-points", options.demandPoints,
                     "The demand points, in the same formats (Name, Weight, GroupName, Cutoff_<impedance>, "
                     "ImpedanceTransformation, ImpedanceParameter, ...)")
        ->required()
        ->type_name("FILE")
        ->group("Points");
    AddChoice(*command, "--problem-type", options.la.problemType,
              {{"minimize-impedance", zantTQLAPTMinimizeWeightedImpedance},
               {"maximize-coverage", zantTQLAPTMaximizeCoverage},
               {"minimize-facilities", zantTQLAPTMaximizeCoverageMinimizeFacilities},
               {"maximize-attendance", zantTQLAPTMaximizeAttendance},
               {"maximize-market-share", zantTQLAPTMaximizeMarketShare},
               {"target-market-share", zantTQLAPTTargetMarketShare},
               {"maximize-capacitated-coverage", zantTQLAPTMaximizeCapacitatedCoverage}},
              "What the choice of facilities optimises: minimize-impedance (the weighted cost of the "
              "allocations), maximize-coverage (the weight within the cutoff), minimize-facilities (the "
              "fewest facilities covering all demand within reach), maximize-attendance, "
              "maximize-market-share, target-market-share or maximize-capacitated-coverage",
              "TYPE");
    // AddChoice returns nothing, so the option is fetched again by name; the spelling must equal
    // the one given above, as the parser throws on a name it does not know. The option is required
    // because problemType is a plain LONG that cannot show it was left out, unlike the optional
    // values below.
    command->get_option("--problem-type")->required();
    // The range runs from 1 to 2147483647, the largest signed 32-bit number, so 0 and anything
    // above that are refused while parsing. Without the option the field stays empty and the
    // session does not touch the solver's number.
    command
        ->add_option("--facilities-to-choose", options.la.facilitiesToChoose,
                     "How many facilities to choose, required ones included (default: 1; not used by "
                     "minimize-facilities and target-market-share)")
        ->check(CLI::Range(1, 0x7FFFFFFF))
        ->type_name("N")
        ->group("Location-allocation");
    // Stored in the shared settings rather than in options.la; the session reads it from there, so
    // moving the field means changing ApplySolverSettings too. A cutoff of 0 is refused, since the
    // check wants a number above zero.
    command
        ->add_option("--default-cutoff", options.settings.defaultCutoff,
                     "Demand beyond this impedance from a facility is not allocated to it (default: no "
                     "cutoff; a Cutoff_<impedance> field of a demand point overrides it)")
        ->check(CLI::PositiveNumber)
        ->group("Location-allocation");
    AddChoice(*command, "--travel-direction", options.la.travelDirection,
              {{"facility-to-demand", zantTQTravelDirectionFromFacility},
               {"demand-to-facility", zantTQTravelDirectionToFacility}},
              "Whether costs are measured from the facilities (the default) or towards them", "DIRECTION");
    AddChoice(*command, "--impedance-transformation", options.la.impedanceTransformation,
              {{"linear", zantTQITTLinear}, {"power", zantTQITTPower}, {"exponential", zantTQITTExponential}},
              "How a cost is weighted before it is compared: linear (the default), power or exponential",
              "KIND");
    command
        ->add_option("--transformation-parameter", options.la.transformationParameter,
                     "The parameter of the power and exponential transformations (default: 1; not 0)")
        ->group("Location-allocation");
    command
        ->add_option("--target-market-share", options.la.targetMarketShare,
                     "The share of the demand weight, in percent, that target-market-share aims at "
                     "(default: 10)")
        ->group("Location-allocation");
    command
        ->add_option("--default-capacity", options.la.defaultCapacity,
                     "The capacity of a facility without a Capacity value, for "
                     "maximize-capacitated-coverage (default: 1)")
        ->group("Location-allocation");
    AddCommandOptions(*command, options.common);
    AddSolverOptions(*command, options.settings);
    AddOutputLinesOption(*command, options.settings,
                         "The shape of each allocation line: none, or straight (the solver's default, from "
                         "facility to demand point)",
                         false);
    return command;
}

void RunLocationAllocation(const LocationAllocationOptions& options) {
    const LocationAllocationSettings la = options.la;
    // RunSolverCommand knows nothing of this solver's own settings, and the factory receives only
    // the solver object. The lambda therefore carries a copy of them, which keeps it valid however
    // long the SolverClass or a copy of it is kept. A null session from Create passes through
    // unchanged.
    const SolverClass solver{
        CLSID_TQLocationAllocationSolver, "TQLocationAllocationSolver", "the location-allocation solver",
        [la](IUnknown* object) {
            return std::unique_ptr<SolverSession>(LocationAllocationSession::Create(object, la));
        }};
    RunSolverCommand(options.common, options.settings,
                     {{u"Facilities", options.facilities, ShapeKind::Point},
                      {u"DemandPoints", options.demandPoints, ShapeKind::Point}},
                     solver, false);
}

}  // namespace meridane::tools
