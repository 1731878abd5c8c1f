#include "tools/PointTable.h"

#include <cmath>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/model/GeoJsonNetworkParser.h"
#include "host/model/text_file.h"
#include "platform/text/numparse.h"

#include "tools/ToolError.h"
#include "tools/names.h"

namespace meridane::tools {

namespace {

constexpr int kMaxPointDepth = 32;

std::string Where(const std::filesystem::path& path, int32_t line) {
    return path.string() + " line " + std::to_string(line) + ": ";
}

// Splits CSV text into rows of cells (RFC 4180: quoted cells with doubled quotes, which may hold line breaks;
// rows end with LF or CRLF). Each row records the line it starts on.
struct CsvRow {
    int32_t line = 0;
    std::vector<std::string> cells;
};

std::vector<CsvRow> SplitCsv(std::string_view text, const std::filesystem::path& path) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::vector<CsvRow> rows;
    int32_t line = 1;
    size_t i = 0;
    while (i < text.size()) {
        CsvRow row;
        row.line = line;
        std::string cell;
        bool rowDone = false;
        while (!rowDone) {
            cell.clear();
            if (i < text.size() && text[i] == '"') {
                const int32_t quoteLine = line;
                ++i;
                for (;;) {
                    if (i >= text.size()) {
                        ThrowBadInput(Where(path, quoteLine) + "a quoted cell is not closed");
                    }
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            cell += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n') {
                        ++line;
                    }
                    cell += text[i++];
                }
                if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                    ThrowBadInput(Where(path, line) + "text follows the closing quote of a cell");
                }
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
                    if (text[i] == '"') {
                        ThrowBadInput(Where(path, line) + "a quote inside an unquoted cell");
                    }
                    cell += text[i++];
                }
            }
            row.cells.push_back(cell);
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == '\r') {
                ++i;
            }
            if (i < text.size() && text[i] == '\n') {
                ++i;
            }
            ++line;
            rowDone = true;
        }
        // Blank lines carry no row.
        if (!(row.cells.size() == 1 && row.cells[0].empty())) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// The index of the column named by the option, or of the first of the usual names.
size_t CoordinateColumn(const std::vector<std::string>& header,
                        const std::string& option,
                        std::initializer_list<std::string_view> usual,
                        std::string_view optionName,
                        const std::filesystem::path& path) {
    if (!option.empty()) {
        for (size_t i = 0; i < header.size(); ++i) {
            if (SameName(header[i], option)) {
                return i;
            }
        }
        ThrowBadInput(Where(path, 1) + std::string(optionName) + " names the column '" + option +
                      "', which the header does not have");
    }
    for (std::string_view name : usual) {
        for (size_t i = 0; i < header.size(); ++i) {
            if (SameName(header[i], name)) {
                return i;
            }
        }
    }
    ThrowBadInput(Where(path, 1) + "no column named " + std::string(*usual.begin()) + " (or name it with " +
                  std::string(optionName) + ")");
}

double Coordinate(const std::string& text,
                  std::string_view name,
                  const std::filesystem::path& path,
                  int32_t line) {
    double value = 0.0;
    if (!platform::text::ParseDouble(text, value) || !std::isfinite(value)) {
        ThrowBadInput(Where(path, line) + "the " + std::string(name) + " value " + host::QuotedToken(text) +
                      " is not a number");
    }
    return value;
}

void CheckHeader(const std::vector<std::string>& fields, const std::filesystem::path& path) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].empty()) {
            ThrowBadInput(Where(path, 1) + "header column " + std::to_string(i + 1) + " has no name");
        }
        for (size_t j = 0; j < i; ++j) {
            if (SameName(fields[i], fields[j])) {
                ThrowBadInput(Where(path, 1) + "the column name '" + fields[i] + "' is repeated");
            }
        }
    }
}

PointTable ReadCsv(const std::filesystem::path& path, std::string_view text, const PointColumns& columns) {
    const std::vector<CsvRow> rows = SplitCsv(text, path);
    if (rows.empty()) {
        ThrowBadInput(path.string() + ": the file has no header row");
    }
    const std::vector<std::string>& header = rows[0].cells;
    CheckHeader(header, path);
    const size_t xColumn =
        CoordinateColumn(header, columns.xField, {"X", "Lon", "Longitude"}, "--x-field", path);
    const size_t yColumn =
        CoordinateColumn(header, columns.yField, {"Y", "Lat", "Latitude"}, "--y-field", path);
    PointTable table;
    table.path = path;
    std::vector<size_t> fieldColumns;
    for (size_t i = 0; i < header.size(); ++i) {
        if (i != xColumn && i != yColumn) {
            table.fields.push_back(header[i]);
            fieldColumns.push_back(i);
        }
    }
    for (size_t r = 1; r < rows.size(); ++r) {
        const CsvRow& csv = rows[r];
        if (csv.cells.size() != header.size()) {
            ThrowBadInput(Where(path, csv.line) + "the row has " + std::to_string(csv.cells.size()) +
                          " cells, the header " + std::to_string(header.size()));
        }
        PointRow row;
        row.line = csv.line;
        row.x = Coordinate(csv.cells[xColumn], header[xColumn], path, csv.line);
        row.y = Coordinate(csv.cells[yColumn], header[yColumn], path, csv.line);
        for (size_t column : fieldColumns) {
            const std::string& cell = csv.cells[column];
            row.values.push_back(cell.empty() ? PointValue{} : PointValue{cell});
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

// A GeoJSON position: at least two numbers, x and y (a third, z, is ignored).
void ReadPosition(const nlohmann::json& position, const std::string& where, std::vector<double>* xy) {
    if (!position.is_array() || position.size() < 2 || !position[0].is_number() || !position[1].is_number() ||
        !std::isfinite(position[0].get<double>()) || !std::isfinite(position[1].get<double>())) {
        ThrowBadInput(where + "a position is not two numbers");
    }
    xy->push_back(position[0].get<double>());
    xy->push_back(position[1].get<double>());
}

std::vector<double> ReadPath(const nlohmann::json& positions, const std::string& where) {
    if (!positions.is_array() || positions.size() < 2) {
        ThrowBadInput(where + "a line has fewer than two positions");
    }
    std::vector<double> xy;
    for (const nlohmann::json& position : positions) {
        ReadPosition(position, where, &xy);
    }
    return xy;
}

// Twice the signed area of a closed ring, positive when it runs counter-clockwise.
double SignedArea(const std::vector<double>& xy) {
    double area = 0.0;
    for (size_t i = 0; i + 3 < xy.size(); i += 2) {
        area += xy[i] * xy[i + 3] - xy[i + 2] * xy[i + 1];
    }
    return area;
}

void Reverse(std::vector<double>* xy) {
    for (size_t i = 0, j = xy->size() - 2; i < j; i += 2, j -= 2) {
        std::swap((*xy)[i], (*xy)[j]);
        std::swap((*xy)[i + 1], (*xy)[j + 1]);
    }
}

// The rings of one GeoJSON polygon, the exterior one clockwise and the holes counter-clockwise.
void ReadPolygon(const nlohmann::json& rings,
                 const std::string& where,
                 std::vector<std::vector<double>>* parts) {
    if (!rings.is_array() || rings.empty()) {
        ThrowBadInput(where + "a polygon has no ring");
    }
    for (size_t r = 0; r < rings.size(); ++r) {
        if (!rings[r].is_array() || rings[r].size() < 4) {
            ThrowBadInput(where + "a polygon ring has fewer than four positions");
        }
        std::vector<double> xy = ReadPath(rings[r], where);
        if (xy[0] != xy[xy.size() - 2] || xy[1] != xy[xy.size() - 1]) {
            ThrowBadInput(where + "a polygon ring does not end where it starts");
        }
        const bool exterior = r == 0;
        if ((SignedArea(xy) > 0.0) == exterior) {
            Reverse(&xy);
        }
        parts->push_back(std::move(xy));
    }
}

const char* KindName(ShapeKind kind) {
    switch (kind) {
        case ShapeKind::Point:
            return "a Point";
        case ShapeKind::Polyline:
            return "a LineString or MultiLineString";
        default:
            return "a Polygon or MultiPolygon";
    }
}

// The feature's geometry into the row, as the kind of the table asks.
void ReadShape(const nlohmann::json& geometry, ShapeKind kind, const std::string& where, PointRow* row) {
    const nlohmann::json type = geometry.value("type", nlohmann::json());
    const auto coordinates = geometry.find("coordinates");
    const bool known = (kind == ShapeKind::Point && type == "Point") ||
                       (kind == ShapeKind::Polyline && (type == "LineString" || type == "MultiLineString")) ||
                       (kind == ShapeKind::Polygon && (type == "Polygon" || type == "MultiPolygon"));
    if (!known) {
        ThrowBadInput(where + "the geometry is not " + KindName(kind));
    }
    if (coordinates == geometry.end() || !coordinates->is_array()) {
        ThrowBadInput(where + "the geometry has no coordinates");
    }
    if (type == "Point") {
        if (coordinates->size() < 2 || !(*coordinates)[0].is_number() || !(*coordinates)[1].is_number()) {
            ThrowBadInput(where + "the Point's coordinates are not two numbers");
        }
        row->x = (*coordinates)[0].get<double>();
        row->y = (*coordinates)[1].get<double>();
    } else if (type == "LineString") {
        row->parts.push_back(ReadPath(*coordinates, where));
    } else if (type == "MultiLineString") {
        for (const nlohmann::json& path : *coordinates) {
            row->parts.push_back(ReadPath(path, where));
        }
    } else if (type == "Polygon") {
        ReadPolygon(*coordinates, where, &row->parts);
    } else {
        for (const nlohmann::json& polygon : *coordinates) {
            ReadPolygon(polygon, where, &row->parts);
        }
    }
}

PointTable ReadGeoJson(const std::filesystem::path& path, std::string_view text, ShapeKind kind) {
    int32_t line = 1;
    int32_t column = 1;
    if (const std::optional<size_t> deep = host::FirstNestedDeeperThan(text, kMaxPointDepth)) {
        host::LineAndColumnAt(text, *deep, &line, &column);
        ThrowBadInput(Where(path, line) + "the text is nested deeper than " + std::to_string(kMaxPointDepth) +
                      " levels");
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        host::LineAndColumnAt(text, error.byte > 0 ? error.byte - 1 : 0, &line, &column);
        const std::string what = error.what();
        const size_t reason = what.find("syntax error");
        ThrowBadInput(Where(path, line) +
                      "not JSON: " + (reason == std::string::npos ? what : what.substr(reason)));
    }
    const auto features = document.is_object() ? document.find("features") : document.end();
    if (!document.is_object() || document.value("type", nlohmann::json()) != "FeatureCollection" ||
        features == document.end() || !features->is_array()) {
        ThrowBadInput(Where(path, 1) + "the top level is not a GeoJSON FeatureCollection");
    }
    const std::vector<size_t> offsets = host::TopLevelArrayElementOffsets(text, "features");
    auto featureLine = [&](size_t index) {
        int32_t l = 1;
        int32_t c = 1;
        host::LineAndColumnAt(text, index < offsets.size() ? offsets[index] : 0, &l, &c);
        return l;
    };
    PointTable table;
    table.path = path;
    table.kind = kind;
    // Fields in the order their properties first appear.
    for (const nlohmann::json& feature : *features) {
        const auto properties = feature.is_object() ? feature.find("properties") : feature.end();
        if (properties != feature.end() && properties->is_object()) {
            for (const auto& [key, value] : properties->items()) {
                bool known = false;
                for (const std::string& field : table.fields) {
                    known = known || SameName(field, key);
                }
                if (!known) {
                    table.fields.push_back(key);
                }
            }
        }
    }
    for (size_t f = 0; f < features->size(); ++f) {
        const nlohmann::json& feature = (*features)[f];
        PointRow row;
        row.line = featureLine(f);
        const std::string where = Where(path, row.line) + "feature " + std::to_string(f + 1) + ": ";
        const auto geometry = feature.is_object() ? feature.find("geometry") : feature.end();
        if (geometry == feature.end() || !geometry->is_object()) {
            ThrowBadInput(where + "the feature has no geometry");
        }
        ReadShape(*geometry, kind, where, &row);
        const auto properties = feature.find("properties");
        for (const std::string& field : table.fields) {
            PointValue value;
            if (properties != feature.end() && properties->is_object()) {
                for (const auto& [key, property] : properties->items()) {
                    if (!SameName(key, field)) {
                        continue;
                    }
                    if (property.is_number()) {
                        value = property.get<double>();
                    } else if (property.is_boolean()) {
                        value = property.get<bool>();
                    } else if (property.is_string()) {
                        value = property.get<std::string>();
                    } else if (!property.is_null()) {
                        ThrowBadInput(where + "the property '" + key + "' is an object or an array");
                    }
                }
            }
            row.values.push_back(std::move(value));
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}

}  // namespace

PointTable ReadPointTable(const std::filesystem::path& path, const PointColumns& columns, ShapeKind kind) {
    const std::string extension = ExtensionOf(path);
    const bool csv = extension == ".csv";
    if (kind != ShapeKind::Point && extension != ".geojson" && extension != ".json") {
        ThrowBadInput(path.string() + ": unknown " + (kind == ShapeKind::Polyline ? "line" : "polygon") +
                      " format '" + extension + "' (use a .geojson file)");
    }
    if (!csv && extension != ".geojson" && extension != ".json") {
        ThrowBadInput(path.string() + ": unknown point format '" + extension +
                      "' (use a .csv or .geojson file)");
    }
    if (!csv && (!columns.xField.empty() || !columns.yField.empty())) {
        ThrowBadInput("--x-field and --y-field apply to CSV points only");
    }
    std::string text;
    std::string error;
    if (!host::ReadTextFile(path, &text, &error)) {
        ThrowBadInput(error);
    }
    return csv ? ReadCsv(path, text, columns) : ReadGeoJson(path, text, kind);
}

}  // namespace meridane::tools
