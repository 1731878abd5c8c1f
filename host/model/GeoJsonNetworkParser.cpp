/*
 * Reads a GeoJSON FeatureCollection of lines into a network, one edge per line, with junctions
 * where line ends meet. The text is first scanned for its nesting depth, then parsed as a whole;
 * the attributes are declared before the features are read, as each edge value refers to an
 * attribute index. Reading a feature yields an empty string or a description of the problem, and
 * the first problem ends the run. Positions in the text are worked out only for such an error, by
 * scanning the text again, because the parsed tree does not keep them.
 */
#include "host/model/GeoJsonNetworkParser.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/model/NetworkBuilder.h"
#include "host/model/text_file.h"

namespace host {
namespace {

using Json = nlohmann::json;

// Mean radius of the Earth in metres, used as if it were a sphere.
constexpr double kEarthRadiusMeters = 6371008.8;
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

// Calls visit(offset, c, depth, string) for each character of text outside strings that is not white space,
// and once for each string, at its opening quote with c '"' and its text (escapes kept). depth counts the
// brackets open around the character (a closing bracket is outside its own). visit returns false to stop.
template <typename Visit>
void ScanStructure(std::string_view text, Visit&& visit) {
    // A light scan that neither checks that brackets match nor that the text is valid JSON, so it
    // can run before the parser does.
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        }
        if (c == '"') {
            const size_t start = i + 1;
            for (i = start; i < text.size() && text[i] != '"'; ++i) {
                // Steps over the character after a backslash, so an escaped quote does not end the
                // string. In unterminated text this can carry i past the end, which is why the
                // length below is taken from the smaller of i and the size.
                i += text[i] == '\\' ? 1 : 0;
            }
            if (!visit(start - 1, c, depth, text.substr(start, std::min(i, text.size()) - start))) {
                return;
            }
            continue;
        }
        // A closing bracket lowers the depth before the visit and an opening one raises it after,
        // so both brackets of a pair are seen at the same depth.
        depth -= c == '}' || c == ']' ? 1 : 0;
        if (!visit(i, c, depth, std::string_view())) {
            return;
        }
        depth += c == '{' || c == '[' ? 1 : 0;
    }
}

// Great-circle length of a line of longitude and latitude positions, in metres.
double LineLengthMeters(const platform::geom::Path& path) noexcept {
    // Sums the haversine distance of each segment; a path of fewer than two positions gives 0. One
    // degree of latitude comes to about 111195 m.
    double length = 0.0;
    for (size_t i = 1; i < path.size(); ++i) {
        const double lat1 = path[i - 1].y * kDegreesToRadians;
        const double lat2 = path[i].y * kDegreesToRadians;
        const double dLat = lat2 - lat1;
        // May be near 360 degrees for a segment across the 180 degree meridian. The squared sine
        // of its half makes 358 degrees equal to 2, so the short way round is measured.
        const double dLon = (path[i].x - path[i - 1].x) * kDegreesToRadians;
        const double h = std::sin(dLat / 2) * std::sin(dLat / 2) +
                         std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
        // Rounding can lift h slightly above 1 for opposite points, where asin would return NaN.
        length += 2.0 * kEarthRadiusMeters * std::asin(std::sqrt(std::min(1.0, h)));
    }
    return length;
}

// A true-or-false property: true, "yes", 1, "1" or false, "no", 0, "0"; null or absent is false.
std::optional<bool> FlagValue(const Json* value) {
    // An empty result means a value that is neither true nor false, which callers report as an
    // error; it therefore arises only for a value that is present. Text is compared exactly, so
    // "Yes" is not accepted.
    if (!value || value->is_null()) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        const double number = value->get<double>();
        if (number == 1.0 || number == 0.0) {
            return number == 1.0;
        }
        return std::nullopt;
    }
    if (value->is_string()) {
        const std::string& text = value->get_ref<const std::string&>();
        if (text == "yes" || text == "true" || text == "1") {
            return true;
        }
        if (text == "no" || text == "false" || text == "0") {
            return false;
        }
    }
    return std::nullopt;
}

enum class Oneway {
    Both,
    AlongOnly,
    AgainstOnly
};

std::optional<Oneway> OnewayValue(const Json* value) {
    // Tested before the flag, because FlagValue knows no -1 and would refuse it.
    if (value && ((value->is_number() && value->get<double>() == -1.0) ||
                  (value->is_string() && (value->get_ref<const std::string&>() == "-1" ||
                                          value->get_ref<const std::string&>() == "reverse")))) {
        return Oneway::AgainstOnly;
    }
    const std::optional<bool> flag = FlagValue(value);
    if (!flag) {
        return std::nullopt;
    }
    return *flag ? Oneway::AlongOnly : Oneway::Both;
}

std::string Describe(const Json& value) {
    return QuotedToken(value.dump());
}

// Reads one text in one call of Run. It holds a view of the text and a reference to the options,
// so both must outlive it.
class GeoJsonReader {
public:
    GeoJsonReader(std::string_view text, const GeoJsonNetworkOptions& options)
        : text_(text),
          options_(options),
          builder_(options.networkName) {}

    NetworkResult Run();

private:
    // The error of feature index (from 0), at the line where the feature starts.
    NetworkResult FailFeature(size_t index, const std::string& message) const;
    NetworkResult FailAt(size_t offset, const std::string& message) const;

    void DeclareAttributes();
    // Empty when the feature was read (or skipped); else what is wrong with it.
    std::string ReadFeature(const Json& feature);
    std::string ReadLine(const Json& positions, const Json* properties);
    std::string ReadPosition(const Json& position, platform::geom::Vertex* vertex) const;
    int32_t JunctionAt(const platform::geom::Vertex& vertex);

    std::string_view text_;
    const GeoJsonNetworkOptions& options_;
    NetworkBuilder builder_;
    int32_t source_ = 0;
    // In the order of options_.costFields, so that index i names the property and its attribute
    // alike; restrictionAttributes_ follows restrictionFields in the same way.
    std::vector<int32_t> costAttributes_;
    // Stays -1 when cost fields are named; onewayAttribute_ likewise stays -1 without a one-way
    // field. ReadLine takes that as the sign to skip them.
    int32_t lengthAttribute_ = -1;
    int32_t onewayAttribute_ = -1;
    std::vector<int32_t> restrictionAttributes_;
    // Grid cell of a line end to its junction.
    std::map<std::pair<int64_t, int64_t>, int32_t> junctions_;
};

NetworkResult GeoJsonReader::FailAt(size_t offset, const std::string& message) const {
    NetworkResult result;
    LineAndColumnAt(text_, offset, &result.error.line, &result.error.column);
    result.error.message = "line " + std::to_string(result.error.line) + ", column " +
                           std::to_string(result.error.column) + ": " + message;
    return result;
}

NetworkResult GeoJsonReader::FailFeature(size_t index, const std::string& message) const {
    // Scans the whole text, which is acceptable since it happens once, on the way out with an
    // error. The offsets are in the order of the parsed array; should the index have none, the
    // start of the text is named.
    const std::vector<size_t> offsets = TopLevelArrayElementOffsets(text_, "features");
    const size_t offset = index < offsets.size() ? offsets[index] : 0;
    return FailAt(offset, "feature " + std::to_string(index + 1) + ": " + message);
}

void GeoJsonReader::DeclareAttributes() {
    source_ = builder_.AddSource(options_.edgeSourceName, SourceType::EdgeFeatures);
    for (const GeoJsonCostField& field : options_.costFields) {
        costAttributes_.push_back(builder_.AddCostAttribute(field.name, field.units));
    }
    // Without a cost field the network would have no cost at all, so the length measured from the
    // geometry takes its place.
    if (options_.costFields.empty()) {
        lengthAttribute_ = builder_.AddCostAttribute(kGeoJsonLengthAttribute, Units::Meters);
    }
    if (!options_.onewayField.empty()) {
        onewayAttribute_ = builder_.AddRestriction(kGeoJsonOnewayAttribute);
    }
    for (const std::string& field : options_.restrictionFields) {
        restrictionAttributes_.push_back(builder_.AddRestriction(field));
    }
}

int32_t GeoJsonReader::JunctionAt(const platform::geom::Vertex& vertex) {
    // Ends are joined when they round to the same multiple of the resolution. At 0.000001,
    // longitudes 10.0000001 and 10.0000004 share a junction, but 10.0000006 falls in the next cell
    // although it is closer to the second than one resolution. The junction keeps the coordinates
    // of the first end seen.
    const std::pair<int64_t, int64_t> key{std::llround(vertex.x / options_.resolution),
                                          std::llround(vertex.y / options_.resolution)};
    const auto found = junctions_.find(key);
    if (found != junctions_.end()) {
        return found->second;
    }
    const int32_t junction = builder_.AddJunction(vertex.x, vertex.y);
    junctions_.emplace(key, junction);
    return junction;
}

std::string GeoJsonReader::ReadPosition(const Json& position, platform::geom::Vertex* vertex) const {
    if (!position.is_array() || position.size() < 2 || position.size() > 3 || !position[0].is_number() ||
        !position[1].is_number()) {
        return "the position " + Describe(position) + " is not two or three numbers";
    }
    vertex->x = position[0].get<double>();
    vertex->y = position[1].get<double>();
    // Both limits are allowed. The form of the test also refuses NaN.
    if (!(vertex->x >= -180.0 && vertex->x <= 180.0 && vertex->y >= -90.0 && vertex->y <= 90.0)) {
        return "the position " + Describe(position) + " is outside -180 .. 180, -90 .. 90 degrees";
    }
    return {};
}

// Makes one edge of one line. Only the first and last position become junctions; those between
// shape the edge, so lines that cross there are not connected.
std::string GeoJsonReader::ReadLine(const Json& positions, const Json* properties) {
    if (!positions.is_array() || positions.size() < 2) {
        return "a line needs an array of at least two positions";
    }
    EdgeSpec edge;
    edge.sourceId = source_;
    edge.geometry.kind = platform::geom::Kind::Polyline;
    edge.geometry.parts.emplace_back();
    platform::geom::Path& path = edge.geometry.parts.back();
    path.reserve(positions.size());
    for (const Json& position : positions) {
        platform::geom::Vertex vertex;
        if (std::string problem = ReadPosition(position, &vertex); !problem.empty()) {
            return problem;
        }
        path.push_back(vertex);
    }
    // Returns null for an absent name and for properties that are null or not an object. A flag
    // then counts as false, while a cost is reported as missing.
    auto property = [&](const std::string& name) -> const Json* {
        if (!properties || !properties->is_object()) {
            return nullptr;
        }
        const auto found = properties->find(name);
        return found == properties->end() ? nullptr : &*found;
    };
    std::optional<Oneway> oneway = Oneway::Both;
    if (onewayAttribute_ >= 0) {
        oneway = OnewayValue(property(options_.onewayField));
        // The property can be dereferenced for the message, as an absent one would have been read
        // as open both ways.
        if (!oneway) {
            return "the one-way property " + QuotedToken(options_.onewayField) + " is " +
                   Describe(*property(options_.onewayField)) +
                   ", not true, false, 1, 0, -1, yes, no or reverse";
        }
        // The restriction is TRUE for the direction that may not be driven: a one-way value of -1
        // closes along and leaves against open.
        const bool closedAlong = *oneway == Oneway::AgainstOnly;
        const bool closedAgainst = *oneway == Oneway::AlongOnly;
        edge.values.push_back({onewayAttribute_, closedAlong ? 1.0 : 0.0, closedAgainst ? 1.0 : 0.0});
    }
    auto costs = [&](double cost) {
        // Index 0 is filled in by the caller. A cost of 12 on a line open along only becomes 12
        // along and kNotTraversable against, so the closed direction is barred even for a search
        // that ignores the restriction.
        return EdgeValue{0, *oneway == Oneway::AgainstOnly ? kNotTraversable : cost,
                         *oneway == Oneway::AlongOnly ? kNotTraversable : cost};
    };
    for (size_t i = 0; i < costAttributes_.size(); ++i) {
        const std::string& name = options_.costFields[i].name;
        const Json* value = property(name);
        // A number written as text, such as "12", is refused and not converted.
        if (!value || !value->is_number()) {
            return "the cost property " + QuotedToken(name) + " is " +
                   (value ? Describe(*value) : std::string("missing")) + ", not a number";
        }
        const double cost = value->get<double>();
        if (!(cost >= 0.0) || !std::isfinite(cost)) {
            return "the cost property " + QuotedToken(name) + " is " + Describe(*value) +
                   ", not a number >= 0";
        }
        EdgeValue edgeValue = costs(cost);
        edgeValue.attribute = costAttributes_[i];
        edge.values.push_back(edgeValue);
    }
    if (lengthAttribute_ >= 0) {
        EdgeValue edgeValue = costs(LineLengthMeters(path));
        edgeValue.attribute = lengthAttribute_;
        edge.values.push_back(edgeValue);
    }
    for (size_t i = 0; i < restrictionAttributes_.size(); ++i) {
        const std::string& name = options_.restrictionFields[i];
        const std::optional<bool> closed = FlagValue(property(name));
        if (!closed) {
            return "the restriction property " + QuotedToken(name) + " is " + Describe(*property(name)) +
                   ", not true, false, 1, 0, yes or no";
        }
        // Unlike the one-way property, a restriction closes both directions at once.
        edge.values.push_back({restrictionAttributes_[i], *closed ? 1.0 : 0.0, *closed ? 1.0 : 0.0});
    }
    // Left until the properties have passed their checks, so a refused line adds no junction. A
    // closed line gets the same junction at both ends.
    edge.fromJunction = JunctionAt(path.front());
    edge.toJunction = JunctionAt(path.back());
    builder_.AddEdge(std::move(edge));
    return {};
}

std::string GeoJsonReader::ReadFeature(const Json& feature) {
    if (!feature.is_object()) {
        return "a feature must be an object";
    }
    const auto geometry = feature.find("geometry");
    // A feature without a geometry is valid GeoJSON, so it is skipped and not reported.
    if (geometry == feature.end() || geometry->is_null()) {
        return {};
    }
    const auto type = geometry->find("type");
    const auto coordinates = geometry->find("coordinates");
    // The lookups above may come before the object test, because find returns end() for a value
    // that is not an object.
    if (!geometry->is_object() || type == geometry->end() || !type->is_string()) {
        return "the geometry has no type";
    }
    const auto properties = feature.find("properties");
    const Json* props = properties == feature.end() ? nullptr : &*properties;
    const std::string& kind = type->get_ref<const std::string&>();
    // Points, polygons and other kinds are passed over. This comes before the test for
    // coordinates, since a GeometryCollection has none and should be skipped too.
    if (kind != "LineString" && kind != "MultiLineString") {
        return {};
    }
    if (coordinates == geometry->end()) {
        return "the geometry has no coordinates";
    }
    if (kind == "LineString") {
        return ReadLine(*coordinates, props);
    }
    if (!coordinates->is_array()) {
        return "the coordinates of a MultiLineString must be an array of lines";
    }
    // Each part becomes an edge of its own with the full property values: a cost of 10 on three
    // parts is 10 for each, not shared out.
    for (const Json& line : *coordinates) {
        if (std::string problem = ReadLine(line, props); !problem.empty()) {
            return problem;
        }
    }
    return {};
}

NetworkResult GeoJsonReader::Run() {
    // Junction keys are divided by the resolution, so it must be settled before anything is read.
    if (!(options_.resolution > 0.0) || !std::isfinite(options_.resolution)) {
        NetworkResult result;
        result.error.message = "the resolution must be a positive number";
        return result;
    }
    // Tested on the raw text before a tree is built, which also bounds later recursive work such
    // as dump().
    if (const std::optional<size_t> deep = FirstNestedDeeperThan(text_, kMaxGeoJsonDepth)) {
        return FailAt(*deep,
                      "the text is nested deeper than " + std::to_string(kMaxGeoJsonDepth) + " levels");
    }
    Json document;
    try {
        document = Json::parse(text_);
    } catch (const Json::parse_error& error) {
        const std::string what = error.what();
        const size_t reason = what.find("syntax error");
        // The parser counts bytes from 1, with 0 for an unknown place, while FailAt wants an
        // offset from 0. The library's own prefix with its position is cut off, as FailAt puts one
        // in front.
        return FailAt(error.byte > 0 ? error.byte - 1 : 0,
                      "not JSON: " + (reason == std::string::npos ? what : what.substr(reason)));
    }
    const auto type = document.is_object() ? document.find("type") : document.end();
    // A type that is not a string compares unequal and is refused here as well.
    if (!document.is_object() || type == document.end() || *type != "FeatureCollection") {
        return FailAt(0, "the top level is not a GeoJSON FeatureCollection");
    }
    const auto features = document.find("features");
    if (features == document.end() || !features->is_array()) {
        return FailAt(0, "the FeatureCollection has no array of features");
    }
    builder_.SetSpatialReference(
        {SpatialReferenceKind::Geographic, static_cast<int32_t>(Units::DecimalDegrees), options_.resolution});
    DeclareAttributes();
    for (size_t i = 0; i < features->size(); ++i) {
        // Reported once per 4096 features to keep the callback cheap: 10000 features give calls at
        // 0, 4096 and 8192, and none at the end.
        if (options_.progress && i % 4096 == 0) {
            options_.progress(i, features->size());
        }
        if (std::string problem = ReadFeature((*features)[i]); !problem.empty()) {
            return FailFeature(i, problem);
        }
    }
    // Skipped features are no error one by one, but a collection with nothing else would give an
    // empty network.
    if (builder_.EdgeCount() == 0) {
        return FailAt(0, "the collection holds no LineString or MultiLineString feature");
    }
    return builder_.Build();
}

}  // namespace

std::optional<size_t> FirstNestedDeeperThan(std::string_view text, int maxDepth) noexcept {
    std::optional<size_t> found;
    ScanStructure(text, [&](size_t offset, char c, int depth, std::string_view) {
        // The depth given excludes the bracket itself, hence the + 1. With a limit of 2, the text
        // "[[[" is reported at offset 2.
        if ((c == '{' || c == '[') && depth + 1 > maxDepth) {
            found = offset;
            return false;
        }
        return true;
    });
    return found;
}

void LineAndColumnAt(std::string_view text, size_t offset, int32_t* line, int32_t* column) noexcept {
    offset = std::min(offset, text.size());
    int64_t lines = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++lines;
            lineStart = i + 1;
        }
    }
    *line = static_cast<int32_t>(std::min<int64_t>(lines, INT32_MAX));
    *column = static_cast<int32_t>(std::min<size_t>(offset - lineStart + 1, INT32_MAX));
}

// Collects where each element of the named array begins: {"features":[{},7]} gives 13 and 16. Only
// the first such array directly inside the outermost object is used. The key is compared as
// written, with escapes not decoded.
std::vector<size_t> TopLevelArrayElementOffsets(std::string_view text, std::string_view key) {
    std::vector<size_t> offsets;
    std::string_view lastString;
    bool inTarget = false;
    bool expectElement = false;
    ScanStructure(text, [&](size_t offset, char c, int depth, std::string_view string) {
        if (!inTarget) {
            if (depth == 1 && c == '"') {
                // Values land here too, but in valid JSON the last string before an array at this
                // depth is its key.
                lastString = string;
            } else if (depth == 1 && c == '[' && lastString == key) {
                inTarget = true;
                expectElement = true;
            }
            return true;
        }
        // Back at depth 1, this bracket closes the array itself, so the scan can stop; an empty
        // array ends here with no offsets.
        if (depth == 1 && c == ']') {
            return false;
        }
        // The first character after the opening bracket or a separating comma starts an element.
        // Commas inside an element lie deeper and are not seen as separators.
        if (depth == 2 && expectElement) {
            offsets.push_back(offset);
            expectElement = false;
        } else if (depth == 2 && c == ',') {
            expectElement = true;
        }
        return true;
    });
    return offsets;
}

NetworkResult ParseGeoJsonNetwork(std::string_view text, const GeoJsonNetworkOptions& options) {
    try {
        GeoJsonReader reader(text, options);
        return reader.Run();
    } catch (const std::bad_alloc&) {
        NetworkResult result;
        result.error.message = "out of memory while reading the network";
        return result;
    } catch (const nlohmann::json::exception& error) {
        NetworkResult result;
        result.error.message = std::string("the GeoJSON could not be read: ") + error.what();
        return result;
    }
}

NetworkResult LoadGeoJsonNetworkFile(const std::filesystem::path& path,
                                     const GeoJsonNetworkOptions& options) {
    std::string text;
    NetworkResult result;
    // A file that cannot be read gives a message without line and column, as there is no text to
    // point into.
    if (!ReadTextFile(path, &text, &result.error.message)) {
        return result;
    }
    result = ParseGeoJsonNetwork(text, options);
    NetworkBuilder::StampBuildTime(result, FilesBuildTime({path}));
    return result;
}

}  // namespace host
