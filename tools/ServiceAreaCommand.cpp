#include "tools/ServiceAreaCommand.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "com/clsids.h"
#include "tools/SolverCommand.h"
#include "tools/ToolError.h"

#include <CLI/CLI.hpp>

namespace meridane::tools {

CLI::App* AddServiceAreaCommand(CLI::App& app, ServiceAreaOptions& options) {
    CLI::App* command = app.add_subcommand(
        "service-area",
        "Service area: the streets each facility reaches within its breaks of the impedance (or from which "
        "it is reached), written as the class SALines, one line per traversed street or stretch of it, with "
        "the fields FacilityID (the facility's ObjectID), FromCumul_<attribute> and ToCumul_<attribute> "
        "(the cumulative impedance, and each accumulated attribute, at the line's two ends), SourceID, "
        "SourceOID, FromPosition and ToPosition (the street the line lies on and where)");
    command
        ->add_option("--facilities", options.facilities,
                     "The facilities: a CSV file with a header row (X and Y columns, every other column a "
                     "field of that name, such as Name, Breaks_<impedance> (the facility's own breaks, "
                     "blank-separated) or Attr_<impedance> (the impedance spent at the facility)) or a "
                     ".geojson file of Point features; ObjectIDs 1, 2, ... in file order")
        ->required()
        ->type_name("FILE")
        ->group("Points");
    AddCommandOptions(*command, options.common);
    AddSolverOptions(*command, options.settings);
    command
        ->add_option("--default-breaks", options.defaultBreaks,
                     "The breaks of the impedance for every facility without its own, separated by commas, "
                     "such as 5,10,15 (default: 5, 10 and 15 minutes for a time impedance, 1, 2 and 5 "
                     "kilometres or miles for a distance); the largest is how far each facility reaches")
        ->type_name("LIST")
        ->group("Solver");
    const std::map<std::string, int> directions = {{"from-facility", zantTQTravelDirectionFromFacility},
                                                   {"to-facility", zantTQTravelDirectionToFacility}};
    command
        ->add_option("--travel-direction", options.serviceArea.travelDirection,
                     "from-facility: away from the facilities (the default); to-facility: toward them")
        ->transform(CLI::CheckedTransformer(directions, CLI::ignore_case).description(""))
        ->type_name("DIRECTION")
        ->group("Solver");
    const std::map<std::string, int> lines = {
        {"none", zantTQOutputLineNone},
        {"true-shape", zantTQOutputLineTrueShape},
        {"true-shape-with-measure", zantTQOutputLineTrueShapeWithMeasure}};
    command
        ->add_option("--output-lines", options.serviceArea.outputLines,
                     "The SALines shapes: none, true-shape (the default: along the streets) or "
                     "true-shape-with-measure (measures equal to the cumulative impedance)")
        ->transform(CLI::CheckedTransformer(lines, CLI::ignore_case).description(""))
        ->type_name("SHAPE")
        ->group("Solver");
    command
        ->add_flag("--split-lines-at-breaks", options.serviceArea.splitLinesAtBreaks,
                   "Cut every line where its cumulative impedance passes a break")
        ->group("Solver");
    command
        ->add_flag("--no-overlap-lines", options.noOverlapLines,
                   "Write each street stretch once, for the facility that reaches it first")
        ->group("Solver");
    command
        ->add_flag("--no-source-info", options.noSourceInformation,
                   "Leave SourceID, SourceOID, FromPosition and ToPosition out of the lines")
        ->group("Output");
    command
        ->add_option("--output-polygons", options.outputPolygons,
                     "Service-area polygons: only none in this build")
        ->check(CLI::IsMember({"none"}, CLI::ignore_case))
        ->type_name("KIND")
        ->group("Solver");
    AddTraversalOption(*command, options.serviceArea.traversal);
    return command;
}

std::vector<double> ParseDefaultBreaks(const std::string& text) {
    std::vector<double> values;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find_first_of(", ", start), text.size());
        if (end > start) {
            const std::string token = text.substr(start, end - start);
            double value = 0.0;
            const auto [rest, error] = std::from_chars(token.data(), token.data() + token.size(), value);
            if (error != std::errc() || rest != token.data() + token.size() || !std::isfinite(value)) {
                ThrowBadInput("--default-breaks: \"" + token + "\" is not a number");
            }
            values.push_back(value);
        }
        start = end + 1;
    }
    if (std::none_of(values.begin(), values.end(), [](double v) { return v > 0.0; })) {
        ThrowBadInput("--default-breaks: \"" + text + "\" holds no break above 0");
    }
    return values;
}

void RunServiceArea(const ServiceAreaOptions& options) {
    ServiceAreaSettings serviceArea = options.serviceArea;
    if (!options.defaultBreaks.empty()) {
        serviceArea.defaultBreaks = ParseDefaultBreaks(options.defaultBreaks);
    }
    serviceArea.overlapLines = !options.noOverlapLines;
    serviceArea.sourceInformation = !options.noSourceInformation;
    const SolverClass solver{
        CLSID_TQServiceAreaSolver, "TQServiceAreaSolver", "the service area solver",
        [serviceArea](IUnknown* object) {
            return std::unique_ptr<SolverSession>(ServiceAreaSession::Create(object, serviceArea));
        }};
    RunSolverCommand(options.common, options.settings, {{u"Facilities", options.facilities}}, solver,
                     serviceArea.traversal);
}

}  // namespace meridane::tools
