// Reading point files: CSV with its quoting rules and the line each row starts on, GeoJSON with the union of
// the features' properties, and GeoJSON lines and polygons with their parts.

#include "tools/PointTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "tools/InterruptibleCancelTracker.h"
#include "tools/ToolError.h"

namespace meridane::tools::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Writes small point, line, polygon and table files to a temporary folder, reads them with
// ReadPointTable and checks the fields, values, coordinates and line numbers that come back, or
// the error that refuses the file. Read is the short way for points, and Refusal builds on it to
// return the message of a file that must be rejected. Tests for other shape kinds call
// ReadPointTable directly, because the helpers do not pass a kind. The line numbers are tested
// closely since the messages for bad input point the user to them.
class PointTableTest : public ::testing::Test {
protected:
    // The file name matters as well as the text: the reader chooses the format by the extension.
    PointTable Read(std::string_view name, std::string_view text, PointColumns columns = {}) {
        return ReadPointTable(folder_.Write(name, text), columns);
    }

    // The message of a refused file (exit code 2).
    std::string Refusal(std::string_view name, std::string_view text, PointColumns columns = {}) {
        try {
            Read(name, text, columns);
        } catch (const ToolError& error) {
            EXPECT_EQ(error.ExitCode(), kExitBadInput);
            return error.what();
        }
        // Reached when the file was read without an error. The empty string returned next also
        // fails the caller's HasSubstr check on the message.
        ADD_FAILURE() << "accepted";
        return {};
    }

    host::testing::TempFolder folder_;
};

TEST_F(PointTableTest, CsvCellsFollowTheQuotingRulesAndRowsKeepTheirLine) {
    // A byte-order mark, CRLF line ends, a quoted cell with a comma, a doubled quote and a line break, an
    // empty cell (null) and a blank line.
    const PointTable table = Read("p.csv",
                                  "\xEF\xBB\xBFname,LON,lat,Cutoff_Minutes\r\n"
                                  "\"a, \"\"b\"\"\nc\",1.5,2,\r\n"
                                  "\r\n"
                                  "d,-3,4e1,10\r\n");
    // LON and lat are recognized in any case and taken as the coordinates, so they are not fields.
    // A row's values follow this list, not the file's columns: values[1] is the fourth column.
    EXPECT_THAT(table.fields, ElementsAre("name", "Cutoff_Minutes"));
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0].line, 2);
    EXPECT_EQ(table.rows[0].x, 1.5);
    EXPECT_EQ(table.rows[0].y, 2.0);
    // The doubled quotes become single ones, and the line break stays in the value.
    EXPECT_EQ(table.rows[0].values[0], PointValue(std::string("a, \"b\"\nc")));
    EXPECT_EQ(table.rows[0].values[1], PointValue());
    // The quoted line break moves the next rows down a line.
    EXPECT_EQ(table.rows[1].line, 5);
    EXPECT_EQ(table.rows[1].x, -3.0);
    // Exponents are read: 4e1 is 40.
    EXPECT_EQ(table.rows[1].y, 40.0);
}

TEST_F(PointTableTest, NamedColumnsWinOverTheUsualNames) {
    const PointTable table = Read("p.csv", "X,Y,east,north\n1,2,3,4\n", {"East", "NORTH"});
    // The given names match the header without regard to case. X and Y, no longer needed as
    // coordinates, become ordinary fields.
    EXPECT_THAT(table.fields, ElementsAre("X", "Y"));
    EXPECT_EQ(table.rows[0].x, 3.0);
    EXPECT_EQ(table.rows[0].y, 4.0);
}

// A table without shapes keeps every column as a field, X and Y too, and takes CSV only.
TEST_F(PointTableTest, TablesKeepEveryColumnAndTakeCsvOnly) {
    const PointTable table = ReadPointTable(folder_.Write("t.csv", "Name,X,y\nR1,a,\n"), {}, ShapeKind::None);
    EXPECT_EQ(table.kind, ShapeKind::None);
    EXPECT_THAT(table.fields, ElementsAre("Name", "X", "y"));
    ASSERT_EQ(table.rows.size(), 1u);
    // With no shape to read, the X column may hold text that is no number.
    EXPECT_EQ(table.rows[0].values[1], PointValue(std::string("a")));
    EXPECT_EQ(table.rows[0].values[2], PointValue());
    try {
        // The extension alone is enough for the refusal, which the message shows by naming
        // '.geojson'.
        ReadPointTable(folder_.Write("t.geojson", "{}"), {}, ShapeKind::None);
        ADD_FAILURE() << "accepted";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.ExitCode(), kExitBadInput);
        EXPECT_THAT(error.what(), HasSubstr("t.geojson: unknown table format '.geojson' (use a .csv file)"));
    }
}

TEST_F(PointTableTest, CsvRefusalsNameTheFileAndLine) {
    struct Case {
        std::string text;
        std::string message;
    };

    const Case cases[] = {
        {"", "p.csv: the file has no header row"},
        {"X,Y,X\n", "p.csv line 1: the column name 'X' is repeated"},
        {"X,,Y\n", "p.csv line 1: header column 2 has no name"},
        {"X,Y\n1,2\n\"3\"x,4\n", "p.csv line 3: text follows the closing quote of a cell"},
        {"X,Y\n1,2\n3,4\"\n", "p.csv line 3: a quote inside an unquoted cell"},
        {"X,Y\n1,2,3\n", "p.csv line 2: the row has 3 cells, the header 2"},
        {"X,Y\n1,nan\n", "p.csv line 2: the Y value 'nan' is not a number"},
        {"x,Y,Name,NAME\n", "p.csv line 1: the column name 'NAME' is repeated"},
        {"X,Y,Name\n1,2,\"a\n\nb\n", "p.csv line 2: a quoted cell is not closed"},
    };
    for (const Case& c : cases) {
        // Adds the input to a failure's output, as all cases share the one assertion.
        SCOPED_TRACE(c.text);
        EXPECT_THAT(Refusal("p.csv", c.text), HasSubstr(c.message));
    }
}

TEST_F(PointTableTest, GeoJsonPropertiesBecomeFieldsInTheOrderTheyFirstAppear) {
    const PointTable table = Read("p.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"Name": "a", "open": true},
 "geometry": {"type": "Point", "coordinates": [1, 2]}},
{"type": "Feature", "properties": {"name": "b", "TargetDestinationCount": 3, "note": null},
 "geometry": {"type": "Point", "coordinates": [3, 4, 5]}}
]})");
    // The first feature gives Name and open, and the second adds the other two. A property that is
    // only ever null, such as note, still becomes a field.
    EXPECT_THAT(table.fields, ElementsAre("Name", "open", "TargetDestinationCount", "note"));
    ASSERT_EQ(table.rows.size(), 2u);
    EXPECT_EQ(table.rows[0].line, 2);
    EXPECT_EQ(table.rows[1].line, 4);
    EXPECT_EQ(table.rows[0].values[1], PointValue(true));
    // A feature without a property gets null for that field, so every row has the same layout.
    EXPECT_EQ(table.rows[0].values[2], PointValue());
    // Names that differ only in case are one field.
    EXPECT_EQ(table.rows[1].values[0], PointValue(std::string("b")));
    EXPECT_EQ(table.rows[1].values[2], PointValue(3.0));
    // The second point has three coordinates; the third does not stop it from being read.
    EXPECT_EQ(table.rows[1].x, 3.0);
}

// Each of thousands of features keeps the line it starts on, whatever the lines before it hold.
TEST_F(PointTableTest, ManyGeoJsonFeaturesKeepTheirLines) {
    std::string text = "{\"type\": \"FeatureCollection\", \"features\": [\n";
    std::vector<int32_t> lines;
    int32_t line = 2;
    for (int f = 0; f < 3000; ++f) {
        lines.push_back(line);
        // Every third feature spans two lines, every fifth is followed by a blank one.
        text += f == 0 ? "" : ",";
        text += "{\"properties\": {\"n\": " + std::to_string(f) + "}, \"geometry\": {\"type\": \"Point\",";
        text += f % 3 == 0 ? "\n" : " ";
        text += "\"coordinates\": [1, 2]}}\n";
        line += f % 3 == 0 ? 2 : 1;
        if (f % 5 == 0) {
            text += "\n";
            ++line;
        }
    }
    text += "]}";
    const PointTable table = Read("many.geojson", text);
    ASSERT_EQ(table.rows.size(), lines.size());
    for (size_t f = 0; f < lines.size(); ++f) {
        // ASSERT stops at the first wrong feature; one shifted line would otherwise be reported
        // for every feature after it.
        ASSERT_EQ(table.rows[f].line, lines[f]) << "feature " << f + 1;
        ASSERT_EQ(table.rows[f].values[0], PointValue(static_cast<double>(f)));
    }
}

// An interrupt (Ctrl-C) ends the reading of a large file at its next check, with exit code 1.
TEST_F(PointTableTest, AnInterruptEndsTheReading) {
    std::string csv = "X,Y\n";
    std::string geojson = "{\"type\": \"FeatureCollection\", \"features\": [";
    for (int i = 0; i < 10000; ++i) {
        csv += "1,2\n";
        geojson +=
            std::string(i == 0 ? "" : ",") + "{\"geometry\": {\"type\": \"Point\", \"coordinates\": [1, 2]}}";
    }
    geojson += "]}";
    for (const auto& [name, text] : {std::pair{"big.csv", csv}, std::pair{"big.geojson", geojson}}) {
        SCOPED_TRACE(name);
        // The request is made before the reading starts, so the result does not depend on timing.
        InterruptibleCancelTracker::RequestInterrupt();
        try {
            Read(name, text);
            ADD_FAILURE() << "read to the end";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.ExitCode(), kExitSolveFailed);
            EXPECT_THAT(error.what(), HasSubstr("interrupted"));
        }
        InterruptibleCancelTracker::ClearInterrupt();
        // With the request cleared, the same file must be read whole. This proves that the text is
        // valid and that the interrupted reading left nothing behind that disturbs the next one.
        EXPECT_EQ(Read(name, text).rows.size(), 10000u);
    }
}

TEST_F(PointTableTest, GeoJsonRefusals) {
    struct Case {
        std::string text;
        std::string message;
    };

    const Case cases[] = {
        {"{\"type\": \"FeatureCollection\",\n\"features\": [1,]}",
         "p.geojson line 2: not JSON: syntax error"},
        {R"({"type": "Feature", "geometry": null})",
         "p.geojson line 1: the top level is not a GeoJSON FeatureCollection"},
        {"{\"type\": \"FeatureCollection\", \"features\": [\n{\"geometry\": {\"type\": \"Point\", "
         "\"coordinates\": "
         "[\"1\", 2]}}]}",
         "p.geojson line 2: feature 1: the Point's coordinates are not two numbers"},
        {std::string(40, '[') + std::string(40, ']'), "nested deeper than 32 levels"},
    };
    for (const Case& c : cases) {
        // Cuts long inputs to 60 characters to keep the trace readable.
        SCOPED_TRACE(c.text.substr(0, 60));
        EXPECT_THAT(Refusal("p.geojson", c.text), HasSubstr(c.message));
    }
    EXPECT_THAT(Refusal("p.txt", "X,Y\n"), HasSubstr("unknown point format '.txt'"));
    // Column names given for a GeoJSON file are an error and not silently ignored, even if only
    // one of the two is set.
    EXPECT_THAT(Refusal("p.geojson", "{}", {"X", ""}), HasSubstr("apply to CSV points only"));
}

// Lines keep their parts as written; polygon rings are turned so that exterior rings run clockwise and holes
// counter-clockwise, whichever way the file has them.
TEST_F(PointTableTest, GeoJsonLinesAndPolygonsKeepTheirPartsInTheHostsOrientation) {
    const PointTable lines =
        ReadPointTable(folder_.Write("l.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"Name": "one"}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 0, 5]]}},
{"type": "Feature", "geometry": {"type": "MultiLineString", "coordinates": [[[0, 0], [0, 1]], [[2, 2], [3, 3], [4, 2]]]}}
]})"),
                       {}, ShapeKind::Polyline);
    EXPECT_EQ(lines.kind, ShapeKind::Polyline);
    ASSERT_EQ(lines.rows.size(), 2u);
    EXPECT_EQ(lines.rows[0].line, 2);
    // A part is one flat list with x and y in turn, so a line of two positions gives four numbers.
    // The third coordinate of [1, 0, 5] is dropped.
    EXPECT_THAT(lines.rows[0].parts, ElementsAre(ElementsAre(0, 0, 1, 0)));
    EXPECT_THAT(lines.rows[1].parts, ElementsAre(ElementsAre(0, 0, 0, 1), ElementsAre(2, 2, 3, 3, 4, 2)));

    // The first polygon runs counter-clockwise with a clockwise hole; the second of the multipolygon is
    // already clockwise.
    const PointTable polygons =
        ReadPointTable(folder_.Write("p.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [
  [[0, 0], [4, 0], [4, 4], [0, 4], [0, 0]], [[1, 1], [1, 2], [2, 2], [1, 1]]]}},
{"type": "Feature", "geometry": {"type": "MultiPolygon", "coordinates": [
  [[[0, 0], [1, 0], [0, 1], [0, 0]]], [[[5, 5], [5, 6], [6, 5], [5, 5]]]]}}
]})"),
                       {}, ShapeKind::Polygon);
    ASSERT_EQ(polygons.rows.size(), 2u);
    // The exterior ring (0,0), (4,0), (4,4), (0,4) runs counter-clockwise and comes back reversed,
    // as (0,0), (0,4), (4,4), (4,0). The clockwise hole is reversed as well. Both keep their
    // closing position, so the first and last points stay equal.
    EXPECT_THAT(polygons.rows[0].parts,
                ElementsAre(ElementsAre(0, 0, 0, 4, 4, 4, 4, 0, 0, 0), ElementsAre(1, 1, 2, 2, 1, 2, 1, 1)));
    // The polygons of a multipolygon are laid out one after another in a single list of parts.
    // Each one's first ring is an exterior: the first is turned to run clockwise, the second is
    // kept as written.
    EXPECT_THAT(polygons.rows[1].parts,
                ElementsAre(ElementsAre(0, 0, 0, 1, 1, 0, 0, 0), ElementsAre(5, 5, 5, 6, 6, 5, 5, 5)));
}

TEST_F(PointTableTest, GeoJsonLineAndPolygonRefusals) {
    struct Case {
        ShapeKind kind;
        std::string geometry;
        std::string message;
    };

    // The requested kind decides which geometry types are accepted. One bad part refuses the whole
    // feature, as the second line with its single position shows. A ring needs four positions
    // because the closing one counts: a closed ring of three is refused for its length, and one of
    // four that ends at (0,2) for not returning to (0,0). The last case fails on its type, before
    // its empty coordinates matter.
    const Case cases[] = {
        {ShapeKind::Polyline, R"({"type": "Point", "coordinates": [0, 0]})",
         "the geometry is not a LineString or MultiLineString"},
        {ShapeKind::Polyline, R"({"type": "LineString"})", "the geometry has no coordinates"},
        {ShapeKind::Polyline, R"({"type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]], [[0, 0]]]})",
         "a line has fewer than two positions"},
        {ShapeKind::Polyline, R"({"type": "LineString", "coordinates": [[0, 0], [1]]})",
         "a position is not two numbers"},
        {ShapeKind::Polygon, R"({"type": "Polygon", "coordinates": []})", "a polygon has no ring"},
        {ShapeKind::Polygon, R"({"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [0, 0]]]})",
         "a polygon ring has fewer than four positions"},
        {ShapeKind::Polygon,
         R"({"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [1, 1], [0, 2]]]]})",
         "a polygon ring does not end where it starts"},
        {ShapeKind::Point, R"({"type": "Polygon", "coordinates": []})", "the geometry is not a Point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.geometry);
        try {
            ReadPointTable(folder_.Write("s.geojson",
                                         "{\"type\": \"FeatureCollection\", \"features\": [\n"
                                         "{\"type\": \"Feature\", \"geometry\": " +
                                             c.geometry + "}]}"),
                           {}, c.kind);
            ADD_FAILURE() << "accepted";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.ExitCode(), kExitBadInput);
            EXPECT_THAT(error.what(), HasSubstr("s.geojson line 2: feature 1: " + c.message));
        }
    }
}

}  // namespace
}  // namespace meridane::tools::testing
