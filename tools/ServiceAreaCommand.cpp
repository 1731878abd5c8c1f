/*
 * Defines the service-area command line and turns its options into a solver run. Some options are
 * bound straight to fields of ServiceAreaSettings, while others stay as raw text or negative flags
 * until RunServiceArea parses, inverts or looks them up. The finished settings are copied into a
 * factory that makes a ServiceAreaSession, and RunSolverCommand gets that factory with the
 * facilities file. On request it also gets BuildServiceAreaIndex as a step that prepares the
 * network before the solve.
 */
#include "tools/ServiceAreaCommand.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <string>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/com/classregistry.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "servicearea/polygons/ServiceAreaIndexInterfaces.h"
#include "tools/NetworkLoader.h"
#include "tools/SolverCommand.h"
#include "tools/SolverLibrary.h"
#include "tools/ToolError.h"

#include <CLI/CLI.hpp>

namespace meridane::tools {

// Binds every option by reference to the caller's struct, which must therefore outlive the parse.
// Travel direction, output lines, line splitting and traversal land directly in
// options.serviceArea. The breaks, the trim distance, the polygon kind and the no-overlap and
// no-trim flags are kept as typed, and take effect only through RunServiceArea.
CLI::App* AddServiceAreaCommand(CLI::App& app, ServiceAreaOptions& options) {
    CLI::App* command = app.add_subcommand(
        "service-area",
        "Service area: what each facility reaches within its breaks of the impedance (or from where it is "
        "reached), written as the class SAPolygons, one polygon per facility and break range, with the "
        "fields "
        "FacilityID (the facility's ObjectID; empty for merged polygons), FromBreak, ToBreak and Name "
        "(\"<facility name> : <from> - <to>\"), the largest range first; and as the class SALines, one line "
        "per traversed street or stretch of it, with the fields FacilityID, FromCumul_<attribute> and "
        "ToCumul_<attribute> (the cumulative impedance, and each accumulated attribute, at the line's two "
        "ends), SourceID, SourceOID, FromPosition and ToPosition (the street the line lies on and where)");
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
    // The transformer replaces the typed name with the solver constant before it is stored, so the
    // session can pass the number on unchanged. A word outside the table is refused while parsing.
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
    // Here the name is only checked and stays text, possibly in the case the user typed, so
    // RunServiceArea lowers it before its own lookup. A kind added to this list must be added to
    // the table there as well.
    command
        ->add_option(
            "--output-polygons", options.outputPolygons,
            "The SAPolygons: none, simplified (the default: outlines on 25 m cells, or 5 m cells when "
            "the trim distance is smaller) or detailed (on 5 m cells, off the streets not reached, "
            "with the line and polygon restriction barriers cut out)")
        ->check(CLI::IsMember({"none", "simplified", "detailed"}, CLI::ignore_case))
        ->type_name("KIND")
        ->group("Solver");
    command
        ->add_flag(
            "--disks", options.disks,
            "Each polygon covers everything from 0 to its break, instead of the ring between two breaks")
        ->group("Solver");
    command
        ->add_flag("--merge-polygons", options.mergePolygons,
                   "One polygon per break range for all facilities together (FacilityID left empty)")
        ->group("Solver");
    command
        ->add_flag("--no-overlap-polygons", options.noOverlapPolygons,
                   "Share the area among the facilities: each place belongs to the one that reaches it first")
        ->group("Solver");
    command
        ->add_option("--exclude-source", options.excludeSources,
                     "A network source whose streets the polygons do not cover (may be repeated)")
        ->type_name("NAME")
        ->group("Solver");
    command
        ->add_option("--trim-distance", options.trimDistance,
                     "How far polygons reach beyond the streets, such as 100 or 300:Feet (default 100 "
                     "meters)")
        ->type_name("D[:UNITS]")
        ->group("Solver");
    command->add_flag("--no-trim", options.noTrim, "Polygons fill the space between the streets they reach")
        ->group("Solver");
    command
        ->add_flag("--service-area-index", options.serviceAreaIndex,
                   "Make and write the network's service-area index tables before the solve, as a network "
                   "builder does (without it the streets are sampled into cells during the solve)")
        ->group("Solver");
    AddTraversalOption(*command, options.serviceArea.traversal);
    return command;
}

// Cuts the text at commas and blanks and skips empty pieces, so separators may repeat. For "5, 10"
// the first token ends at 1, the search from 2 finds the blank at once and yields nothing, and the
// search from 3 yields 10. Values keep their order and duplicates.
std::vector<double> ParseDefaultBreaks(const std::string& text) {
    std::vector<double> values;
    size_t start = 0;
    while (start < text.size()) {
        // When no separator is left, find_first_of returns npos and min brings it back to the end
        // of the text. The start then moves one past the end, which stops the loop.
        const size_t end = std::min(text.find_first_of(", ", start), text.size());
        if (end > start) {
            const std::string token = text.substr(start, end - start);
            double value = 0.0;
            const auto [rest, error] = std::from_chars(token.data(), token.data() + token.size(), value);
            // from_chars stops at the first character it cannot use, so the test that it reached
            // the token's end is what refuses "5min". It also accepts "inf" and "nan", which the
            // isfinite test turns away.
            if (error != std::errc() || rest != token.data() + token.size() || !std::isfinite(value)) {
                ThrowBadInput("--default-breaks: \"" + token + "\" is not a number");
            }
            values.push_back(value);
        }
        start = end + 1;
    }
    // One positive value is enough: "0,5" passes with both values kept, while "0" or a text of
    // separators alone is refused.
    if (std::none_of(values.begin(), values.end(), [](double v) { return v > 0.0; })) {
        ThrowBadInput("--default-breaks: \"" + text + "\" holds no break above 0");
    }
    return values;
}

// Splits at the first colon, so "300:Feet" gives 300 with the code of Feet and "100" gives 100
// with the code of Meters. The unit is returned as an int, the form in which ServiceAreaSettings
// holds it.
std::pair<double, int> ParseTrimDistance(const std::string& text) {
    const size_t colon = text.find(':');
    // Without a colon the count is npos, so the whole text is taken as the number. For ":Feet" the
    // number is empty and from_chars fails, which leads to the error below.
    const std::string number = text.substr(0, colon);
    double value = 0.0;
    const auto [rest, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || rest != number.data() + number.size() || !std::isfinite(value) ||
        value <= 0.0) {
        ThrowBadInput("--trim-distance: \"" + number + "\" is not a distance above 0");
    }
    host::Units units = host::Units::Meters;
    if (colon != std::string::npos) {
        const std::string name = text.substr(colon + 1);
        const std::optional<host::Units> named = UnitsFromName(name);
        // Accepts a unit by its place in the enum, so it relies on the length units being numbered
        // as one run from Inches to Decimeters. A known unit outside that run, such as one of
        // time, is refused like an unknown name.
        if (!named || static_cast<int>(*named) < static_cast<int>(host::Units::Inches) ||
            static_cast<int>(*named) > static_cast<int>(host::Units::Decimeters)) {
            ThrowBadInput("--trim-distance: \"" + name +
                          "\" is not a unit of length (use Meters, Kilometers, Feet, Yards, Miles or another "
                          "linear unit)");
        }
        units = *named;
    }
    return {value, static_cast<int>(units)};
}

namespace {

// The service-area index tables of every source, made in the network's workspace, described on the network
// and written from the source features, as a network builder makes them.
void BuildServiceAreaIndex(INetworkDataset* dataset, const SolverLibrary& library) {
    // The index object comes from the solver library, while the plain arrays below come from the
    // platform's class registry. The steps that follow depend on each other: the sources are
    // listed, the tables created, the description stored on the network, and only then is the
    // index loaded and written.
    ComPtr<IServiceAreaIndex> index;
    CheckCall(library.CreateInstance(CLSID_ServiceAreaIndex, IServiceAreaIndex::kIid,
                                     reinterpret_cast<void**>(index.GetAddressOf())),
              "create the service-area index");
    ComPtr<IObjectArray> sources;
    CheckCall(platform::com::CreateRunning(CLSID_ObjectArray, &sources), "list the network sources");
    LONG count = 0;
    CheckCall(dataset->get_SourceCount(&count), "count the network sources");
    // Sources are added in the network's own order, and a source that cannot be read ends the work
    // through CheckCall.
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkSource> source;
        CheckCall(dataset->get_Source(i, source.GetAddressOf()), "read a network source");
        CheckCall(sources->Add(source.Get()), "list the network sources");
    }
    ComPtr<IStringArray> names;
    CheckCall(index->CreateIndexTables(dataset, sources.Get(), names.GetAddressOf()),
              "create the service-area index tables");
    // Both interfaces are asked of the dataset object itself: the definition takes the
    // description, and the view leads to the workspace that CreateMetadata needs.
    const ComPtr<INetworkDefinition> definition = QueryOrNull<INetworkDefinition>(dataset);
    const ComPtr<IDatasetView> view = QueryOrNull<IDatasetView>(dataset);
    ComPtr<IWorkspace> workspace;
    if (!definition || !view) {
        // Feeds a missing interface into the same error path as a failed call. The pointers are
        // used unchecked right after, so this call must not return.
        CheckCall(E_NOINTERFACE, "reach the network's definition");
    }
    CheckCall(view->get_Workspace(workspace.GetAddressOf()), "reach the network's workspace");
    ComPtr<IPropertySet> metadata;
    CheckCall(index->CreateMetadata(definition.Get(), workspace.Get(), metadata.GetAddressOf()),
              "describe the service-area index");
    // Load is given nothing but the dataset, so the description has to be stored on the network
    // first.
    CheckCall(definition->putref_MetadataProperties(metadata.Get()),
              "store the service-area index description");
    VARIANT_BOOL found = VARIANT_FALSE;
    CheckCall(index->Load(dataset, &found), "load the service-area index");
    // Comes last, as it writes into the tables that were created and described above.
    CheckCall(index->Rebuild(), "write the service-area index tables");
}

}  // namespace

void RunServiceArea(const ServiceAreaOptions& options) {
    // Works on a copy because options is const. The copy starts with the values the parser stored
    // directly, and the lines below fill in the rest.
    ServiceAreaSettings serviceArea = options.serviceArea;
    // Without the option the list is left as it is, and an empty list is not sent, so the solver's
    // own breaks for the impedance's units apply.
    if (!options.defaultBreaks.empty()) {
        serviceArea.defaultBreaks = ParseDefaultBreaks(options.defaultBreaks);
    }
    // The options are phrased as exceptions and the solver's settings as positives, so each no-
    // flag is inverted here and further below.
    serviceArea.overlapLines = !options.noOverlapLines;
    serviceArea.sourceInformation = !options.noSourceInformation;
    const std::map<std::string, int> polygons = {{"none", zantTQOutputPolygonNone},
                                                 {"simplified", zantTQOutputPolygonSimplified},
                                                 {"detailed", zantTQOutputPolygonDetailed}};
    std::string kind = options.outputPolygons;
    // Takes unsigned char because tolower is undefined for the negative values a plain char can
    // hold.
    std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::tolower(c); });
    // at throws for a name outside the table. The parser's check rules that out for command-line
    // input; code that fills the options itself must use one of the three names.
    serviceArea.outputPolygons = polygons.at(kind);
    // With breaks 5 and 10, splitting gives the rings 0 to 5 and 5 to 10; with --disks the second
    // polygon covers 0 to 10.
    serviceArea.splitPolygonsAtBreaks = !options.disks;
    serviceArea.mergePolygons = options.mergePolygons;
    serviceArea.overlapPolygons = !options.noOverlapPolygons;
    serviceArea.trimOuterPolygon = !options.noTrim;
    for (const std::string& name : options.excludeSources) {
        serviceArea.excludedSources.push_back(platform::text::FromUtf8(name));
    }
    // Distance and unit are set together, since the session sends the unit only when a distance is
    // present.
    if (!options.trimDistance.empty()) {
        const auto [distance, units] = ParseTrimDistance(options.trimDistance);
        serviceArea.trimDistance = distance;
        serviceArea.trimDistanceUnits = units;
    }
    // The lambda holds its own copy of the settings, so they must be complete by this point; a
    // later change to serviceArea would not reach the session. A null result from Create stays
    // null in the base-class pointer.
    const SolverClass solver{
        CLSID_TQServiceAreaSolver, "TQServiceAreaSolver", "the service area solver",
        [serviceArea](IUnknown* object) {
            return std::unique_ptr<SolverSession>(ServiceAreaSession::Create(object, serviceArea));
        }};
    // Traversal is passed separately even though the session's settings hold it too, because the
    // shared command code cannot see inside those settings. The index step is passed only with
    // --service-area-index.
    RunSolverCommand(options.common, options.settings, {{u"Facilities", options.facilities}}, solver,
                     serviceArea.traversal,
                     options.serviceAreaIndex ? PrepareNetwork(BuildServiceAreaIndex) : PrepareNetwork());
}

}  // namespace meridane::tools
