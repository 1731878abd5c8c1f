/*
 * Reads the points, lines, polygons or plain rows of a CSV or GeoJSON file into a PointTable.
 * ReadPointTable chooses the format by extension, loads the whole text, has CheckText pass it, and
 * hands it to ReadCsv or ReadGeoJson. The CSV side runs a CsvReader over the text for the header,
 * then once to check the rows and once to build them; the GeoJSON side parses a whole document,
 * then walks its features once for the field names and once for the rows. What is refused leaves
 * through ThrowBadInput, and the code after such a call relies on its not returning.
 */
#include "tools/PointTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "host/model/GeoJsonNetworkParser.h"
#include "host/model/text_file.h"
#include "platform/text/case.h"
#include "platform/text/numparse.h"
#include "platform/text/utf.h"

#include "tools/InterruptibleCancelTracker.h"
#include "tools/ToolError.h"
#include "tools/names.h"

namespace meridane::tools {

namespace {

// Compared with the nesting of the raw text before it is parsed. A MultiPolygon needs eight levels
// (document, features, feature, geometry, coordinates, polygon, ring, position), so 32 leaves room
// for nested members beside the geometry.
constexpr int kMaxPointDepth = 32;

std::string Where(const std::filesystem::path& path, int32_t line) {
    return path.string() + " line " + std::to_string(line) + ": ";
}

// Polls the interrupt every this many rows or features while a file is read.
constexpr size_t kInterruptPollRows = 4096;

// Reads CSV text a row at a time (RFC 4180: quoted cells with doubled quotes, which may hold line breaks;
// rows end with LF or CRLF), so that no more than one row's cells exist at once. Each row records the line
// it starts on; blank lines carry no row.
class CsvReader {
public:
    // The byte order mark is dropped from the view, since otherwise it would become part of the
    // first header name, and a first column X would not be found.
    CsvReader(std::string_view text, const std::filesystem::path& path) : text_(text), path_(path) {
        if (text_.starts_with("\xEF\xBB\xBF")) {
            text_.remove_prefix(3);
        }
    }

    // The next row into cells (reusing their storage); false at the end of the text.
    bool Next(std::vector<std::string>* cells, int32_t* rowLine) {
        // Goes round again only after a blank line; otherwise the first row read returns.
        while (i_ < text_.size()) {
            *rowLine = line_;
            // Cells in use for this row. The vector grows only when a row is wider than what it
            // holds, and is cut to this count once the row ends.
            size_t count = 0;
            bool rowDone = false;
            while (!rowDone) {
                if (count == cells->size()) {
                    cells->emplace_back();
                }
                ReadCell(&(*cells)[count++]);
                // A comma promises another cell, even at the end of the text: "a,b," gives three
                // cells, the last one empty.
                if (i_ < text_.size() && text_[i_] == ',') {
                    ++i_;
                    continue;
                }
                // CR and LF are each optional here, so CRLF, LF, a lone CR and the end of the text
                // all end the row.
                if (i_ < text_.size() && text_[i_] == '\r') {
                    ++i_;
                }
                if (i_ < text_.size() && text_[i_] == '\n') {
                    ++i_;
                }
                // Counts the break that ends the row; breaks inside quoted cells were counted by
                // ReadCell. That is why rowLine is taken before the cells are read.
                ++line_;
                rowDone = true;
            }
            cells->resize(count);
            // A blank line reads as one empty cell and is skipped. A line holding just a pair of
            // quotes reads the same way and is skipped too.
            if (!(count == 1 && (*cells)[0].empty())) {
                return true;
            }
        }
        return false;
    }

private:
    // Reads one cell from i_ and leaves i_ on the comma, line break or end of text after it, which
    // Next then consumes. Clearing first matters because the string still holds the cell of an
    // earlier row.
    void ReadCell(std::string* cell) {
        cell->clear();
        if (i_ < text_.size() && text_[i_] == '"') {
            // Kept because line_ moves on inside the cell: an unclosed quote runs to the end of
            // the text, and the message has to name the line where it opened.
            const int32_t quoteLine = line_;
            ++i_;
            for (;;) {
                if (i_ >= text_.size()) {
                    ThrowBadInput(Where(path_, quoteLine) + "a quoted cell is not closed");
                }
                if (text_[i_] == '"') {
                    // A doubled quote stands for one quote and does not close the cell: "a""b" in
                    // the file gives a"b.
                    if (i_ + 1 < text_.size() && text_[i_ + 1] == '"') {
                        *cell += '"';
                        i_ += 2;
                        continue;
                    }
                    ++i_;
                    break;
                }
                if (text_[i_] == '\n') {
                    ++line_;
                }
                *cell += text_[i_++];
            }
            // After the closing quote only a separator or the end of the text may come, so "a"b is
            // refused rather than joined.
            if (i_ < text_.size() && text_[i_] != ',' && text_[i_] != '\n' && text_[i_] != '\r') {
                ThrowBadInput(Where(path_, line_) + "text follows the closing quote of a cell");
            }
            return;
        }
        // The quote is among the characters searched for so that one inside a bare cell, as in
        // 5"x, is found and refused instead of being taken as text.
        const size_t end = text_.find_first_of(",\n\r\"", i_);
        const size_t stop = end == std::string_view::npos ? text_.size() : end;
        if (stop < text_.size() && text_[stop] == '"') {
            ThrowBadInput(Where(path_, line_) + "a quote inside an unquoted cell");
        }
        cell->assign(text_.substr(i_, stop - i_));
        i_ = stop;
    }

    // A view of the caller's text, and path_ below a reference to the caller's path: both must
    // outlive the reader.
    std::string_view text_;
    const std::filesystem::path& path_;
    size_t i_ = 0;
    int32_t line_ = 1;
};

// The index of the column named by the option, or of the first of the usual names.
size_t CoordinateColumn(const std::vector<std::string>& header,
                        const std::string& option,
                        std::initializer_list<std::string_view> usual,
                        std::string_view optionName,
                        const std::filesystem::path& path) {
    // A column named by the option is the only one considered; when it is missing, the usual names
    // are not tried in its place.
    if (!option.empty()) {
        for (size_t i = 0; i < header.size(); ++i) {
            if (SameName(header[i], option)) {
                return i;
            }
        }
        ThrowBadInput(Where(path, 1) + std::string(optionName) + " names the column '" + option +
                      "', which the header does not have");
    }
    // The order of the usual names decides, not that of the header: with the header "Lon,X" the
    // result is 1, the column X.
    for (std::string_view name : usual) {
        for (size_t i = 0; i < header.size(); ++i) {
            if (SameName(header[i], name)) {
                return i;
            }
        }
    }
    // Names the first usual name as the one expected, so the list must not be empty.
    ThrowBadInput(Where(path, 1) + "no column named " + std::string(*usual.begin()) + " (or name it with " +
                  std::string(optionName) + ")");
}

// Parses a coordinate cell, and refuses infinities and NaN even where the parser takes them. The
// name is the header's own spelling, so that the message matches the file.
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

// A hash of the name that names SameName takes for one share, made without allocating for ASCII names.
uint64_t NameHash(std::string_view name) {
    // Names that SameName takes for one must hash alike, whichever branch below they take, because
    // CheckHeader compares only names of equal hash. Different names that collide do no harm
    // there, since SameName has the last word.
    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](char16_t unit) {
        hash = (hash ^ unit) * 1099511628211ull;
    };
    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
        for (char c : name) {
            add(platform::text::ToLower(static_cast<char16_t>(c)));
        }
    } else {
        for (char16_t unit : NameKey(name)) {
            add(unit);
        }
    }
    return hash;
}

// Refuses an empty name, and the first name (in header order) that repeats an earlier one. The names are
// sorted by their hashes, so that a header of any width is checked in N log N steps without a node per name.
void CheckHeader(const std::vector<std::string>& fields, const std::filesystem::path& path) {
    // Each hash is paired with its column index, so sorting puts equal hashes side by side and,
    // within them, lower columns first.
    std::vector<std::pair<uint64_t, size_t>> hashes;
    hashes.reserve(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        // A trailing comma in the header ends up here: "X,Y," has a third column without a name.
        if (fields[i].empty()) {
            ThrowBadInput(Where(path, 1) + "header column " + std::to_string(i + 1) + " has no name");
        }
        hashes.emplace_back(NameHash(fields[i]), i);
    }
    std::sort(hashes.begin(), hashes.end());
    size_t repeated = fields.size();
    for (size_t run = 0; run < hashes.size();) {
        size_t end = run + 1;
        while (end < hashes.size() && hashes[end].first == hashes[run].first) {
            ++end;
        }
        // Within a run of equal hashes (in header order), a name the same as an earlier one repeats it.
        for (size_t later = run + 1; later < end; ++later) {
            for (size_t earlier = run; earlier < later; ++earlier) {
                if (SameName(fields[hashes[earlier].second], fields[hashes[later].second])) {
                    // Runs come in the order of their hashes, so the smallest column is kept over
                    // all of them. For "B,A,b,a" the repeats are columns 2 and 3, and b at 2 is
                    // reported whichever run comes first.
                    repeated = std::min(repeated, hashes[later].second);
                    break;
                }
            }
        }
        run = end;
    }
    if (repeated < fields.size()) {
        ThrowBadInput(Where(path, 1) + "the column name '" + fields[repeated] + "' is repeated");
    }
}

// Text that is not UTF-8, or holds a NUL byte, is refused at the first bad byte, before any of it is used.
void CheckText(std::string_view text, const std::filesystem::path& path) {
    const size_t valid = platform::text::ValidUtf8Length(text);
    // Looked for only in the valid part, so a NUL that is found lies before the first invalid
    // byte. If there is none, find gives npos and the minimum below falls on valid.
    const size_t nul = text.substr(0, valid).find('\0');
    const size_t bad = std::min(valid, nul);
    if (bad == text.size()) {
        return;
    }
    int32_t line = 1;
    int32_t column = 1;
    host::LineAndColumnAt(text, bad, &line, &column);
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[bad]));
    ThrowBadInput(
        path.string() + " line " + std::to_string(line) + " column " + std::to_string(column) + ": " +
        (bad == nul ? std::string("a NUL byte") : std::string("the byte ") + byte + " is not UTF-8") +
        " (save the file as UTF-8 text)");
}

// Reads the header, settles which columns are coordinates and which are fields, then goes over the
// rows twice. Later code indexes cells by header position, which the width check of each row makes
// valid.
PointTable ReadCsv(const std::filesystem::path& path,
                   std::string_view text,
                   const PointColumns& columns,
                   ShapeKind kind) {
    CsvReader reader(text, path);
    std::vector<std::string> header;
    int32_t line = 0;
    // An empty file and one of blank lines alone both end here, since Next passes over blank
    // lines.
    if (!reader.Next(&header, &line)) {
        ThrowBadInput(path.string() + ": the file has no header row");
    }
    CheckHeader(header, path);
    // A table without shapes has no coordinate columns: npos matches no column.
    const bool points = kind == ShapeKind::Point || kind == ShapeKind::OptionalPoint;
    const size_t xColumn =
        points ? CoordinateColumn(header, columns.xField, {"X", "Lon", "Longitude"}, "--x-field", path)
               : std::string::npos;
    const size_t yColumn =
        points ? CoordinateColumn(header, columns.yField, {"Y", "Lat", "Latitude"}, "--y-field", path)
               : std::string::npos;
    PointTable table;
    table.path = path;
    table.kind = kind;
    std::vector<size_t> fieldColumns;
    // fieldColumns keeps the header position of each field, so the values of a row line up with
    // table.fields. For "Name,X,Y,Kind" it holds 0 and 3.
    for (size_t i = 0; i < header.size(); ++i) {
        if (i != xColumn && i != yColumn) {
            table.fields.push_back(header[i]);
            fieldColumns.push_back(i);
        }
    }
    // The first pass checks every row and keeps none, so a file that is refused never costs more memory
    // than its text; the second builds the rows.
    size_t rowCount = 0;
    // rowCount is not reset between the passes: its value when the second begins is the number of
    // rows to reserve, and after that it only paces the polling.
    for (const bool build : {false, true}) {
        CsvReader rows(text, path);
        std::vector<std::string> cells;
        // Steps over the header row, which was checked above.
        rows.Next(&cells, &line);
        if (build) {
            table.rows.reserve(rowCount);
        }
        while (rows.Next(&cells, &line)) {
            // Has to come before the coordinate cells are used, as a short row would be indexed
            // past its end.
            if (cells.size() != header.size()) {
                ThrowBadInput(Where(path, line) + "the row has " + std::to_string(cells.size()) +
                              " cells, the header " + std::to_string(header.size()));
            }
            PointRow row;
            row.line = line;
            // Only a row with both cells empty has no point. With just one empty the row goes on
            // to Coordinate like that of a required point.
            if (kind == ShapeKind::OptionalPoint && cells[xColumn].empty() && cells[yColumn].empty()) {
                row.hasShape = false;
            } else if (points) {
                row.x = Coordinate(cells[xColumn], header[xColumn], path, line);
                row.y = Coordinate(cells[yColumn], header[yColumn], path, line);
            }
            if (++rowCount % kInterruptPollRows == 0) {
                InterruptibleCancelTracker::ThrowIfInterrupted();
            }
            // The checking pass stops here, before the cells are moved into a row.
            if (!build) {
                continue;
            }
            row.values.reserve(fieldColumns.size());
            for (size_t column : fieldColumns) {
                std::string& cell = cells[column];
                // Moving the text out is fine because ReadCell clears the string before using it
                // again, and each column occurs once in fieldColumns.
                row.values.push_back(cell.empty() ? PointValue{} : PointValue{std::move(cell)});
            }
            table.rows.push_back(std::move(row));
        }
    }
    return table;
}

// A GeoJSON position: at least two numbers, x and y (a third, z, is ignored).
void ReadPosition(const nlohmann::json& position, const std::string& where, std::vector<double>* xy) {
    // The order of the tests matters: an element is converted to double only once the array is
    // known to have it and it is known to be a number.
    if (!position.is_array() || position.size() < 2 || !position[0].is_number() || !position[1].is_number() ||
        !std::isfinite(position[0].get<double>()) || !std::isfinite(position[1].get<double>())) {
        ThrowBadInput(where + "a position is not two numbers");
    }
    xy->push_back(position[0].get<double>());
    xy->push_back(position[1].get<double>());
}

// Returns the positions as one flat list x0, y0, x1, y1 and so on, so the result has at least four
// values and an even count.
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
    // Sums the cross product of each pair of neighbouring positions; the closing edge is counted
    // because the ring repeats its first position. The square (0,0), (1,0), (1,1), (0,1), (0,0)
    // gives 0 + 1 + 1 + 0 = 2, positive and twice its area.
    for (size_t i = 0; i + 3 < xy.size(); i += 2) {
        area += xy[i] * xy[i + 3] - xy[i + 2] * xy[i + 1];
    }
    return area;
}

// Swaps whole positions from both ends, keeping x before y: with five positions, 0 and 8 swap,
// then 2 and 6, and the middle one at 4 stays. The list must not be empty, or size() - 2 would
// wrap; ReadPolygon passes at least four positions.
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
        // Stricter than ReadPath, which takes two positions: a closed triangle already needs four,
        // as the first is repeated.
        if (!rings[r].is_array() || rings[r].size() < 4) {
            ThrowBadInput(where + "a polygon ring has fewer than four positions");
        }
        std::vector<double> xy = ReadPath(rings[r], where);
        // An exact comparison of x and y, without tolerance.
        if (xy[0] != xy[xy.size() - 2] || xy[1] != xy[xy.size() - 1]) {
            ThrowBadInput(where + "a polygon ring does not end where it starts");
        }
        const bool exterior = r == 0;
        // Reverses an exterior ring that runs counter-clockwise and a hole that does not. The
        // square of area 2 above is turned round when it is the first ring and kept as it is when
        // it is a hole.
        if ((SignedArea(xy) > 0.0) == exterior) {
            Reverse(&xy);
        }
        parts->push_back(std::move(xy));
    }
}

// The default stands for polygons; tables without shapes do not get here, because ReadPointTable
// takes them from CSV only.
const char* KindName(ShapeKind kind) {
    switch (kind) {
        case ShapeKind::Point:
        case ShapeKind::OptionalPoint:
            return "a Point";
        case ShapeKind::Polyline:
            return "a LineString or MultiLineString";
        default:
            return "a Polygon or MultiPolygon";
    }
}

// The feature's geometry into the row, as the kind of the table asks.
void ReadShape(const nlohmann::json& geometry, ShapeKind kind, const std::string& where, PointRow* row) {
    // A missing type becomes null, which equals none of the names below, so it is refused as a
    // wrong kind. The caller has made sure that the geometry is an object, which value() requires.
    const nlohmann::json type = geometry.value("type", nlohmann::json());
    const auto coordinates = geometry.find("coordinates");
    const bool point = kind == ShapeKind::Point || kind == ShapeKind::OptionalPoint;
    const bool known = (point && type == "Point") ||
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
        // Only MultiPolygon is left here, because known has ruled out other types. The rings of
        // its polygons go into one list, in which just their direction tells exterior rings from
        // holes.
        for (const nlohmann::json& polygon : *coordinates) {
            ReadPolygon(polygon, where, &row->parts);
        }
    }
}

// The lines of ascending byte offsets of text, in one pass over it.
std::vector<int32_t> LinesAt(std::string_view text, const std::vector<size_t>& offsets) {
    std::vector<int32_t> lines;
    lines.reserve(offsets.size());
    int32_t line = 1;
    size_t at = 0;
    // Counts line breaks only from the previous offset on: for offsets 10 and 50, the bytes 0 to 9
    // and then 10 to 49. An offset past the end is cut to the end, and one that goes backwards
    // gets the line of the one before it.
    for (size_t offset : offsets) {
        offset = std::min(offset, text.size());
        if (offset >= at) {
            line += static_cast<int32_t>(std::count(text.begin() + at, text.begin() + offset, '\n'));
            at = offset;
        }
        lines.push_back(line);
    }
    return lines;
}

// Builds the document as the library's own parser does, polling the interrupt every so many values (the
// library's callback parser would do it too, but rescans an array at the end of each object in it).
class PollingDomBuilder {
public:
    using Json = nlohmann::json;

    // With true the library's builder throws its errors instead of only recording them, and
    // ParseJson relies on catching them.
    explicit PollingDomBuilder(Json& document) : dom_(document, true) {}

    bool null() { return Poll() && dom_.null(); }

    bool boolean(bool value) { return Poll() && dom_.boolean(value); }

    bool number_integer(Json::number_integer_t value) { return Poll() && dom_.number_integer(value); }

    bool number_unsigned(Json::number_unsigned_t value) { return Poll() && dom_.number_unsigned(value); }

    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return Poll() && dom_.number_float(value, text);
    }

    bool string(Json::string_t& value) { return Poll() && dom_.string(value); }

    bool binary(Json::binary_t& value) { return dom_.binary(value); }

    bool start_object(std::size_t size) { return dom_.start_object(size); }

    bool key(Json::string_t& value) { return dom_.key(value); }

    bool end_object() { return dom_.end_object(); }

    bool start_array(std::size_t size) { return dom_.start_array(size); }

    bool end_array() { return dom_.end_array(); }

    // A template because the library passes errors of different types, and the type must survive
    // for ParseJson to tell a syntax error from a number out of range.
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return dom_.parse_error(position, token, error);
    }

private:
    // Called for scalar values only, not for keys, objects or arrays, and polls once in 4096 * 64
    // = 262144 of them. It returns true so that the calls can chain on it.
    bool Poll() {
        if (++values_ % (kInterruptPollRows * 64) == 0) {
            InterruptibleCancelTracker::ThrowIfInterrupted();
        }
        return true;
    }

    // From the library's detail namespace, not its public interface, so an upgrade of the library
    // can change it.
    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    size_t values_ = 0;
};

// The text as a JSON document; the interrupt is polled as it is parsed.
nlohmann::json ParseJson(const std::filesystem::path& path, std::string_view text) {
    int32_t line = 1;
    int32_t column = 1;
    try {
        nlohmann::json document;
        // The builder writes into document through a reference, so document must exist before it
        // and be returned only after the parse.
        PollingDomBuilder builder(document);
        nlohmann::json::sax_parse(text, &builder);
        return document;
    } catch (const nlohmann::json::parse_error& error) {
        // The library counts bytes from 1, while LineAndColumnAt is given an offset from 0; a byte
        // of 0 stays at the start of the text.
        host::LineAndColumnAt(text, error.byte > 0 ? error.byte - 1 : 0, &line, &column);
        const std::string what = error.what();
        // Cuts off the library's prefix, which has its own error id and position, as the message
        // already names the file and line.
        const size_t reason = what.find("syntax error");
        ThrowBadInput(Where(path, line) +
                      "not JSON: " + (reason == std::string::npos ? what : what.substr(reason)));
    } catch (const nlohmann::json::out_of_range& error) {
        // A number too large for a double: the library names the number, not where it is.
        const std::string what = error.what();
        const size_t open = what.find('\'');
        const size_t close = open == std::string::npos ? open : what.find('\'', open + 1);
        const std::string number =
            close == std::string::npos ? std::string() : what.substr(open + 1, close - open - 1);
        const size_t at = number.empty() ? std::string_view::npos : text.find(number);
        host::LineAndColumnAt(text, at == std::string_view::npos ? 0 : at, &line, &column);
        ThrowBadInput(Where(path, line) + "the number " + host::QuotedToken(number) +
                      " is out of the range of a double");
    } catch (const nlohmann::json::exception& error) {
        ThrowBadInput(path.string() + ": not JSON: " + error.what());
    }
}

PointTable ReadGeoJson(const std::filesystem::path& path, std::string_view text, ShapeKind kind) {
    // Done on the raw text, before a parse builds anything from it.
    if (const std::optional<size_t> deep = host::FirstNestedDeeperThan(text, kMaxPointDepth)) {
        int32_t line = 1;
        int32_t column = 1;
        host::LineAndColumnAt(text, *deep, &line, &column);
        ThrowBadInput(Where(path, line) + "the text is nested deeper than " + std::to_string(kMaxPointDepth) +
                      " levels");
    }
    const nlohmann::json document = ParseJson(path, text);
    const auto features = document.is_object() ? document.find("features") : document.end();
    // Whether the document is an object must be tested first, since value() throws on other types.
    if (!document.is_object() || document.value("type", nlohmann::json()) != "FeatureCollection" ||
        features == document.end() || !features->is_array()) {
        ThrowBadInput(Where(path, 1) + "the top level is not a GeoJSON FeatureCollection");
    }
    // The parsed document keeps no positions, so the lines are found again in the text; offset
    // number f belongs to feature number f.
    const std::vector<int32_t> featureLines =
        LinesAt(text, host::TopLevelArrayElementOffsets(text, "features"));
    PointTable table;
    table.path = path;
    table.kind = kind;
    // Fields in the order their properties first appear, each under its name key.
    std::unordered_map<std::u16string, size_t> fieldIndex;
    // The fields are gathered over all features before a row is built, so that each row can be
    // given its full width at once, including fields that only a later feature has.
    for (const nlohmann::json& feature : *features) {
        const auto properties = feature.is_object() ? feature.find("properties") : feature.end();
        if (properties != feature.end() && properties->is_object()) {
            for (const auto& [key, value] : properties->items()) {
                // Only the first spelling of a name becomes a field: with "Name" in one feature
                // and "name" in the next, the table has the one field "Name". Within a feature the
                // properties come in key order, because the library keeps objects sorted.
                if (fieldIndex.emplace(NameKey(key), table.fields.size()).second) {
                    table.fields.push_back(key);
                }
            }
        }
    }
    for (size_t f = 0; f < features->size(); ++f) {
        const nlohmann::json& feature = (*features)[f];
        PointRow row;
        row.line = f < featureLines.size() ? featureLines[f] : 1;
        const std::string where = Where(path, row.line) + "feature " + std::to_string(f + 1) + ": ";
        const auto geometry = feature.is_object() ? feature.find("geometry") : feature.end();
        if (kind == ShapeKind::OptionalPoint && (geometry == feature.end() || geometry->is_null())) {
            row.hasShape = false;
        } else if (geometry == feature.end() || !geometry->is_object()) {
            ThrowBadInput(where + "the feature has no geometry");
        } else {
            ReadShape(*geometry, kind, where, &row);
        }
        // New values start as null, so a property that this feature lacks is null in its row.
        row.values.resize(table.fields.size());
        const auto properties = feature.find("properties");
        if (properties != feature.end() && properties->is_object()) {
            // Of properties whose names differ only in case, the last in key order wins.
            for (const auto& [key, property] : properties->items()) {
                // The lookup cannot fail, as the loop above has entered the key of each property.
                PointValue& value = row.values[fieldIndex.at(NameKey(key))];
                // Integers become doubles too, so 5 is stored as 5.0.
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
        table.rows.push_back(std::move(row));
        if (table.rows.size() % kInterruptPollRows == 0) {
            InterruptibleCancelTracker::ThrowIfInterrupted();
        }
    }
    return table;
}

}  // namespace

// Settles the format and refuses combinations that do not fit before the file is opened, so a
// wrong extension is reported even when the file does not exist.
PointTable ReadPointTable(const std::filesystem::path& path, const PointColumns& columns, ShapeKind kind) {
    const std::string extension = ExtensionOf(path);
    const bool csv = extension == ".csv";
    if (kind == ShapeKind::None && !csv) {
        ThrowBadInput(path.string() + ": unknown table format '" + extension + "' (use a .csv file)");
    }
    if ((kind == ShapeKind::Polyline || kind == ShapeKind::Polygon) && extension != ".geojson" &&
        extension != ".json") {
        ThrowBadInput(path.string() + ": unknown " + (kind == ShapeKind::Polyline ? "line" : "polygon") +
                      " format '" + extension + "' (use a .geojson file)");
    }
    // Only the two point kinds can still fail here, as the tests above have dealt with the others.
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
    // Comes before either reader, so that both work on UTF-8 text without NUL bytes.
    CheckText(text, path);
    // Running out of memory while reading is reported as a failed solve, not as bad input. The
    // text is declared outside the try so that its size can still be named.
    try {
        return csv ? ReadCsv(path, text, columns, kind) : ReadGeoJson(path, text, kind);
    } catch (const std::bad_alloc&) {
        ThrowSolveFailed(path.string() + ": not enough memory to read its " + std::to_string(text.size()) +
                         " bytes");
    }
}

}  // namespace meridane::tools
