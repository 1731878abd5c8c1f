/*
 * Checks a command's network options, picks a reader by file extension and returns the model it
 * builds. Options that do not suit the chosen format are refused before any reading starts,
 * instead of being silently ignored. All three readers share one progress callback, which also
 * serves as the point where an interrupt stops the reading. A reader reports failure in its result
 * rather than by returning a model, and ThrowNetworkError turns that into a message naming the
 * right file. The unit table serves both the lookup of names and the list shown when a name is
 * unknown.
 */
#include "tools/NetworkLoader.h"

#include <array>
#include <utility>

#include "host/model/DimacsParser.h"
#include "host/model/GeoJsonNetworkParser.h"
#include "host/model/HnetParser.h"

#include "tools/InterruptibleCancelTracker.h"
#include "tools/ToolError.h"
#include "tools/names.h"

namespace meridane::tools {

namespace {

struct UnitName {
    std::string_view name;
    host::Units units;
};

// The one list of unit names: UnitsFromName searches it from the top and UnitNames prints it in
// this order, so a unit added here is accepted and listed in messages at once.
constexpr std::array kUnitNames = {
    UnitName{"Unknown", host::Units::Unknown},
    UnitName{"Inches", host::Units::Inches},
    UnitName{"Points", host::Units::Points},
    UnitName{"Feet", host::Units::Feet},
    UnitName{"Yards", host::Units::Yards},
    UnitName{"Miles", host::Units::Miles},
    UnitName{"NauticalMiles", host::Units::NauticalMiles},
    UnitName{"Millimeters", host::Units::Millimeters},
    UnitName{"Centimeters", host::Units::Centimeters},
    UnitName{"Meters", host::Units::Meters},
    UnitName{"Kilometers", host::Units::Kilometers},
    UnitName{"DecimalDegrees", host::Units::DecimalDegrees},
    UnitName{"Decimeters", host::Units::Decimeters},
    UnitName{"Seconds", host::Units::Seconds},
    UnitName{"Minutes", host::Units::Minutes},
    UnitName{"Hours", host::Units::Hours},
    UnitName{"Days", host::Units::Days},
};

host::Units UnitsOption(std::string_view option, std::string_view name) {
    const std::optional<host::Units> units = UnitsFromName(name);
    if (!units) {
        ThrowBadInput(std::string(option) + ": unknown units '" + std::string(name) + "' (use one of " +
                      UnitNames() + ")");
    }
    return *units;
}

// The reader's error as "<file>: <where>: <what>". The DIMACS reader names its two files "graph" and
// "coordinates" at the start of its messages.
[[noreturn]] void ThrowNetworkError(const NetworkOptions& options, const host::NetworkError& error) {
    std::string message = error.message;
    std::filesystem::path file = options.network;
    for (const auto& [label, path] :
         {std::pair<std::string_view, const std::filesystem::path*>{"graph ", &options.network},
          {"coordinates ", &options.coordinates}}) {
        if (message.starts_with(label) && !path->empty()) {
            message.erase(0, label.size());
            file = *path;
        }
    }
    // A file that cannot be read is named by the message itself.
    if (error.line == 0 && message.find(file.string()) != std::string::npos) {
        ThrowBadInput(message);
    }
    ThrowBadInput(file.string() + ": " + message);
}

host::GeoJsonNetworkOptions GeoJsonOptions(const NetworkOptions& options) {
    host::GeoJsonNetworkOptions made;
    made.networkName = options.network.stem().string();
    for (const std::string& field : options.costFields) {
        // The last colon splits name from units, so "a:b:Minutes" gives the field "a:b" in
        // Minutes. A field name that itself holds a colon therefore needs its units spelled out,
        // or its tail is taken for them. With no colon, substr takes the whole text and the units
        // keep their default.
        const size_t colon = field.rfind(':');
        host::GeoJsonCostField cost;
        cost.name = field.substr(0, colon);
        if (colon != std::string::npos) {
            cost.units = UnitsOption("--cost-field " + field, std::string_view(field).substr(colon + 1));
        }
        // Catches both an empty option value and one such as ":Minutes", which has units but no
        // name.
        if (cost.name.empty()) {
            ThrowBadInput("--cost-field: the field name is empty in '" + field + "'");
        }
        made.costFields.push_back(std::move(cost));
    }
    made.onewayField = options.onewayField;
    made.restrictionFields = options.restrictionFields;
    return made;
}

}  // namespace

std::optional<host::Units> UnitsFromName(std::string_view name) {
    for (const UnitName& entry : kUnitNames) {
        if (SameName(entry.name, name)) {
            return entry.units;
        }
    }
    return std::nullopt;
}

std::string UnitNames() {
    std::string names;
    for (const UnitName& entry : kUnitNames) {
        names += names.empty() ? "" : ", ";
        names += entry.name;
    }
    return names;
}

std::shared_ptr<const host::NetworkModel> LoadNetwork(const NetworkOptions& options,
                                                      StderrProgressor* progress) {
    const std::string extension = ExtensionOf(options.network);
    const bool dimacs = extension == ".gr";
    const bool geojson = extension == ".geojson" || extension == ".json";
    if (!dimacs && !geojson && extension != ".hnet") {
        ThrowBadInput(options.network.string() + ": unknown network format '" + extension +
                      "' (use a .hnet, .gr or .geojson file)");
    }
    if (!options.coordinates.empty() && !dimacs) {
        ThrowBadInput("--coordinates: only a .gr network takes a coordinate file");
    }
    if (!geojson &&
        (!options.costFields.empty() || !options.onewayField.empty() || !options.restrictionFields.empty())) {
        ThrowBadInput("--cost-field, --oneway-field and --restriction-field apply to .geojson networks only");
    }
    if (!options.weightUnits.empty() && !dimacs) {
        ThrowBadInput("--weight-units: only a .gr network has the attribute Weight");
    }
    constexpr LONG kSteps = 1000;
    if (progress) {
        progress->Begin("Loading " + options.network.filename().string(), kSteps);
    }
    // The readers report now and then, where an interrupt ends the reading.
    const host::ReadProgress report = [progress](size_t done, size_t total) {
        // Throwing from the callback unwinds through the reader, so the check comes before the
        // progress test and works without a progress display too.
        InterruptibleCancelTracker::ThrowIfInterrupted();
        if (progress) {
            // The division is done in double: 3 of 8 gives 0.375 and so position 375, where
            // whole-number division would stay at 0 until the end. A total of 0 is shown as
            // position 0 to avoid dividing by it.
            progress->put_Position(
                total == 0 ? 0 : static_cast<LONG>(static_cast<double>(done) / total * kSteps));
        }
    };
    host::NetworkResult result;
    if (dimacs) {
        host::DimacsOptions dimacsOptions;
        dimacsOptions.networkName = options.network.stem().string();
        if (!options.weightUnits.empty()) {
            dimacsOptions.costUnits = UnitsOption("--weight-units", options.weightUnits);
        }
        dimacsOptions.progress = report;
        result = host::LoadDimacsFiles(options.network, options.coordinates, dimacsOptions);
    } else if (geojson) {
        host::GeoJsonNetworkOptions geojsonOptions = GeoJsonOptions(options);
        geojsonOptions.progress = report;
        result = host::LoadGeoJsonNetworkFile(options.network, geojsonOptions);
    } else {
        result = host::LoadHnetFile(options.network, report);
    }
    // The phase is ended before the result is looked at, so a failed read closes it as well and
    // the error comes after it.
    if (progress) {
        progress->End();
    }
    if (!result.ok()) {
        ThrowNetworkError(options, result.error);
    }
    return result.network;
}

}  // namespace meridane::tools
