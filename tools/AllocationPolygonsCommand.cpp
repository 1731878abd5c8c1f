/*
 * Declares the options of one sub-command and turns their parsed values into a solver run. The
 * options are bound to fields of a caller-owned struct, which the run function later reads and
 * splits into two settings: those of the polygon generator and those of the service area solve
 * that feeds it. Both travel inside a factory that the shared solver runner receives along with
 * the facilities file.
 */
#include "tools/AllocationPolygonsCommand.h"

#include <cmath>
#include <map>
#include <string>

#include "platform/hxcore/units.h"

#include "com/clsids.h"
#include "tools/ServiceAreaCommand.h"
#include "tools/SolverCommand.h"
#include "tools/ToolError.h"

#include <CLI/CLI.hpp>

namespace meridane::tools {

// The option definitions keep references to the fields of options, so that object must stay alive
// and in place until parsing is over.
CLI::App* AddAllocationPolygonsCommand(CLI::App& app, AllocationPolygonsOptions& options) {
    CLI::App* command = app.add_subcommand(
        "allocation-polygons",
        "Allocation polygons: the area each facility reaches within its breaks of the impedance (or from "
        "which it is reached), drawn over the streets the service area lines solve traverses and written as "
        "the class AllocationPolygons, one polygon per facility and break (largest break first), with the "
        "fields FacilityID (the facility's ObjectID, empty when merged) and Break");
    command
        ->add_option("--facilities", options.facilities,
                     "The facilities: a CSV file with a header row (X and Y columns, every other column a "
                     "field of that name, such as Name or Breaks_<impedance> (the facility's own breaks, "
                     "blank-separated)) or a .geojson file of Point features; ObjectIDs 1, 2, ... in file "
                     "order")
        ->required()
        ->type_name("FILE")
        ->group("Points");
    AddCommandOptions(*command, options.common);
    AddSolverOptions(*command, options.settings);
    command
        ->add_option("--default-breaks", options.defaultBreaks,
                     "The breaks of the impedance for every facility without its own, separated by commas, "
                     "such as 1,2,3; the largest is how far each facility reaches")
        ->required()
        ->type_name("LIST")
        ->group("Solver");
    const std::map<std::string, int> directions = {{"from-facility", zantTQTravelDirectionFromFacility},
                                                   {"to-facility", zantTQTravelDirectionToFacility}};
    // The transformer swaps the typed name for its number before it is stored, ignoring case. The
    // blank description keeps the name-to-number table out of the help text.
    command
        ->add_option("--travel-direction", options.serviceArea.travelDirection,
                     "from-facility: away from the facilities (the default); to-facility: toward them")
        ->transform(CLI::CheckedTransformer(directions, CLI::ignore_case).description(""))
        ->type_name("DIRECTION")
        ->group("Solver");
    // This flag and --disks are phrased as the opposite of the generator's overlap and split
    // settings. Leaving both out therefore gives overlapping rings, and the run function negates
    // them.
    command
        ->add_flag(
            "--no-overlap-polygons", options.noOverlapPolygons,
            "Give each area to the facility that reaches it within the smaller break (at equal breaks, "
            "the later facility)")
        ->group("Solver");
    command
        ->add_flag("--merge-polygons", options.mergePolygons,
                   "One polygon per break for all facilities together, with the default breaks")
        ->group("Solver");
    command
        ->add_flag("--disks", options.disks,
                   "Each polygon covers everything up to its break, instead of a ring from the break before")
        ->group("Solver");
    command
        ->add_option("--output-polygons", options.outputPolygons,
                     "simplified (the default: over straight streets) or detailed (along the street shapes)")
        ->check(CLI::IsMember({"simplified", "detailed"}, CLI::ignore_case))
        ->type_name("KIND")
        ->group("Solver");
    command
        ->add_option(
            "--trim-distance", options.trimDistance,
            "How far a polygon reaches beyond the streets, as D or D:UNITS (meters, kilometers, feet, "
            "yards or miles; default meters); 0 or none: not trimmed")
        ->type_name("D[:UNITS]")
        ->group("Solver");
    command
        ->add_option("--generalization", options.generalization,
                     "The largest offset by which the polygons' outlines are simplified, in map units "
                     "(0, the default: none)")
        ->check(CLI::NonNegativeNumber)
        ->type_name("D")
        ->group("Solver");
    return command;
}

void RunAllocationPolygons(const AllocationPolygonsOptions& options) {
    AllocationPolygonsSettings polygons;
    // Parsed once and used twice, for the generator's range sets and for the lines solve below.
    polygons.defaultBreaks = ParseDefaultBreaks(options.defaultBreaks);
    polygons.overlap = !options.noOverlapPolygons;
    polygons.merge = options.mergePolygons;
    polygons.split = !options.disks;
    polygons.detailed = options.outputPolygons == "detailed" || options.outputPolygons == "DETAILED";
    // Without the option trimMeters keeps its initial 0.
    if (!options.trimDistance.empty()) {
        // Read as the service area's, handed to the generator in metres.
        const auto [distance, units] = ParseTrimDistance(options.trimDistance);
        // The generator gets no unit with the number, so it is converted here: 0.5 with kilometers
        // becomes 500.
        polygons.trimMeters = distance * platform::units::MetersPerUnit(units);
    }
    polygons.generalization = options.generalization;
    // A copy, because options is const and the solve must use the same default breaks as the
    // generator. If the two differed, the streets traversed would not match the bands drawn over
    // them.
    ServiceAreaSettings serviceArea = options.serviceArea;
    serviceArea.defaultBreaks = polygons.defaultBreaks;
    // The factory captures both settings by value, so it does not depend on these locals. A null
    // session from Create stays null through the conversion to the base pointer.
    const SolverClass solver{CLSID_TQServiceAreaSolver, "TQServiceAreaSolver", "the service area solver",
                             [serviceArea, polygons](IUnknown* object) {
                                 return std::unique_ptr<SolverSession>(
                                     AllocationPolygonsSession::Create(object, serviceArea, polygons));
                             }};
    // The last argument is where closest-facility passes its traversal option. This command offers
    // no such option and passes false, although its session switches traversal on in the solve for
    // the generator's use.
    RunSolverCommand(options.common, options.settings, {{u"Facilities", options.facilities}}, solver, false);
}

}  // namespace meridane::tools
