#pragma once

// The points, lines or polygons a command reads from a file, before they go into a solve context's class:
// points from CSV with a header row (the X and Y columns found by name ignoring case, X/Y, Lon/Lat or
// Longitude/Latitude, or named by options; every other column a field of that name) or from GeoJSON Point
// features; lines from GeoJSON LineString or MultiLineString features, polygons from Polygon or MultiPolygon
// features (every property a field); tables without shapes from CSV, every column a field. Rows keep
// file order and the line they start on, so that a later refusal of a value can name it. CSV values are
// texts (an empty cell is null); GeoJSON values keep their JSON kind.
//
// Refused with exit code 2 and the file and line named: a file that cannot be read, an empty or repeated
// header name, an unclosed quote, a row with another number of cells than the header, an X or Y that is not
// a number, a coordinate column named by an option that is not there, and, for GeoJSON, text that is not a
// FeatureCollection of features of the kind asked for, a position that is not two numbers, a line of fewer
// than two positions, a polygon ring that is not closed or has fewer than four positions, or a property that
// is an object or an array.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace meridane::tools {

using PointValue = std::variant<std::monostate, double, bool, std::string>;

enum class ShapeKind {
    Point,
    Polyline,
    Polygon,
    // A table without shapes, read from CSV: every column is a field.
    None,
    // Points of which a row may have none: both coordinate cells empty in CSV, a null geometry in GeoJSON.
    OptionalPoint
};

struct PointRow {
    int32_t line = 0;
    // A point's coordinates.
    double x = 0.0;
    double y = 0.0;
    // False for a row of optional points that has none.
    bool hasShape = true;
    // A polyline's paths, or a polygon's rings (each closed; exterior rings clockwise, holes
    // counter-clockwise, as the host's polygons run), as (x, y) pairs.
    std::vector<std::vector<double>> parts;
    // One per field of the table.
    std::vector<PointValue> values;
};

struct PointTable {
    std::filesystem::path path;
    ShapeKind kind = ShapeKind::Point;
    std::vector<std::string> fields;
    std::vector<PointRow> rows;
};

struct PointColumns {
    // Empty: found by name.
    std::string xField;
    std::string yField;
};

// Reads ".csv" (points and tables) and ".geojson" (or ".json"; points, lines and polygons) files.
PointTable ReadPointTable(const std::filesystem::path& path,
                          const PointColumns& columns,
                          ShapeKind kind = ShapeKind::Point);

}  // namespace meridane::tools
