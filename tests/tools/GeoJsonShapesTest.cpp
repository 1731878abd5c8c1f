// The shapes that the solver commands write as GeoJSON: GDAL's ogrinfo reads every file back without error;
// each route's length (GEOS) equals the sum of its traversed edges' lengths, and service-area polygons are
// valid (GEOS) and, when they must not overlap, share no area.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/TempFolder.h"
#include "tests/tools/RunCommand.h"

namespace meridane::tools::testing {
namespace {

// Both paths are macros supplied by the build, so the tests run the command and read the data of
// that build tree.
const std::filesystem::path kCommand = MERIDANE_CLI_PATH;
const std::filesystem::path kData = MERIDANE_DATA_DIR;

// GEOS's length of every feature with a geometry, by the value of its property key.
std::map<long, double> LengthsBy(const std::filesystem::path& file, const std::string& key) {
    const nlohmann::json document = nlohmann::json::parse(host::testing::TempFolder::Read(file));
    // The _r functions work on this handle, so the reader and every shape below depend on it until
    // GEOS_finish_r.
    GEOSContextHandle_t geos = GEOS_init_r();
    GEOSGeoJSONReader* reader = GEOSGeoJSONReader_create_r(geos);
    std::map<long, double> lengths;
    for (const nlohmann::json& feature : document.at("features")) {
        const nlohmann::json& geometry = feature.at("geometry");
        // A feature without geometry adds no entry, so a key that has only such features is absent
        // from the result.
        if (geometry.is_null()) {
            continue;
        }
        // The reader takes GeoJSON text, so the parsed geometry is written out again for it.
        GEOSGeometry* shape = GEOSGeoJSONReader_readGeometry_r(geos, reader, geometry.dump().c_str());
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns a map. An unreadable shape fails the test and counts as length 0.
        EXPECT_NE(shape, nullptr) << geometry.dump();
        double length = 0.0;
        if (shape) {
            GEOSLength_r(geos, shape, &length);
            GEOSGeom_destroy_r(geos, shape);
        }
        // Adds up because several features can share a key: two edges of route 1 with lengths 30
        // and 45 give lengths[1] = 75. A feature lacking the key makes at() throw, which fails the
        // test.
        lengths[feature.at("properties").at(key).get<long>()] += length;
    }
    GEOSGeoJSONReader_destroy_r(geos, reader);
    GEOS_finish_r(geos);
    return lengths;
}

// One command to run: arguments holds only what differs between commands, the test appends the
// rest, and routesClass is the stem of the GeoJSON file with the routes.
struct ShapeCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* routesClass;
};

// Empty, but TEST_P needs a fixture class that carries the parameter type.
class GeoJsonShapesTest : public ::testing::TestWithParam<ShapeCase> {};

// Runs the command once, has ogrinfo read both files, then compares lengths per route. The two
// files are joined by ObjectID in the routes and RouteID in the edges.
TEST_P(GeoJsonShapesTest, RouteShapesReadBackAndMatchTheTraversedEdges) {
    const std::filesystem::path ogrinfo = FindOgrinfo();
    if (ogrinfo.empty()) {
        GTEST_SKIP() << "ogrinfo (Debian package gdal-bin) is not installed: the GeoJSON shapes are not read "
                        "back";
    }
    host::testing::TempFolder folder;
    const std::filesystem::path out = folder.File("out");
    // A copy, because GetParam() returns a const reference and the shared options are appended to
    // it.
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.insert(arguments.end(), {"--network", (kData / "roads/monaco.gr").string(), "--coordinates",
                                       (kData / "roads/monaco.co").string(), "--output", out.string(),
                                       "--format", "geojson", "--traversal", "--quiet"});
    const CommandResult run = RunCommand(kCommand, arguments);
    // Stops here on failure, since the checks below need the files this run writes.
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::filesystem::path routes = out / (std::string(GetParam().routesClass) + ".geojson");
    const std::filesystem::path edges = out / "TraversalEdges.geojson";
    for (const std::filesystem::path& file : {routes, edges}) {
        // Opens read-only and prints a summary of all layers without listing the features.
        const CommandResult read = RunCommand(ogrinfo, {"-ro", "-al", "-so", file.string()});
        EXPECT_EQ(read.exitCode, 0) << file << ": " << read.err;
        // Checked apart from the exit code, so a reported error fails the test even when ogrinfo
        // exits with 0.
        EXPECT_EQ(read.err.find("ERROR"), std::string::npos) << file << ": " << read.err;
        // The layer's type as a whole: "Geometry: Multi Line String" would not match.
        EXPECT_NE(read.out.find("Geometry: Line String"), std::string::npos) << read.out;
    }
    const std::map<long, double> routeLengths = LengthsBy(routes, "ObjectID");
    const std::map<long, double> edgeLengths = LengthsBy(edges, "RouteID");
    // Two empty maps would have equal sizes and skip the loop, so the test would pass without
    // comparing a route.
    ASSERT_FALSE(routeLengths.empty());
    // Equal sizes, together with finding each route below, mean that both files hold the same set
    // of routes.
    EXPECT_EQ(routeLengths.size(), edgeLengths.size());
    for (const auto& [route, length] : routeLengths) {
        const auto traversed = edgeLengths.find(route);
        ASSERT_NE(traversed, edgeLengths.end()) << "route " << route;
        // The tolerance is relative: a traversed length of 1000 allows a difference of 1e-6. A
        // length of 0 allows none.
        EXPECT_NEAR(length, traversed->second, 1e-9 * traversed->second) << "route " << route;
    }
}

// Both cases ask for true-shape lines, because a straight line between the ends would be shorter
// than a bending path of edges. The case name becomes part of the test name, so it must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands,
    GeoJsonShapesTest,
    ::testing::Values(ShapeCase{"ClosestFacility",
                                {"closest-facility", "--facilities",
                                 (kData / "closestfacility/monaco-facilities.csv").string(), "--incidents",
                                 (kData / "closestfacility/monaco-incidents.csv").string(), "--target-count",
                                 "2", "--output-lines", "true-shape-with-measure"},
                                "CFRoutes"},
                      ShapeCase{"Route",
                                {"route", "--stops", (kData / "route/monaco-stops.csv").string(),
                                 "--output-lines", "true-shape-with-measure"},
                                "Routes"}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

// The service-area lines, divided among the facilities, read back as line strings with their fields.
TEST(GeoJsonServiceAreaTest, SALinesReadBack) {
    const std::filesystem::path ogrinfo = FindOgrinfo();
    if (ogrinfo.empty()) {
        GTEST_SKIP() << "ogrinfo (Debian package gdal-bin) is not installed: the GeoJSON shapes are not read "
                        "back";
    }
    host::testing::TempFolder folder;
    const std::filesystem::path out = folder.File("out");
    // Runs with two breaks, split at them and without overlap. Only the layer summary is checked
    // afterwards; no single line is measured.
    const CommandResult run = RunCommand(
        kCommand,
        {"service-area", "--facilities", (kData / "closestfacility/monaco-facilities.csv").string(),
         "--default-breaks", "300,600", "--split-lines-at-breaks", "--no-overlap-lines", "--output-lines",
         "true-shape-with-measure", "--network", (kData / "roads/monaco.gr").string(), "--coordinates",
         (kData / "roads/monaco.co").string(), "--output", out.string(), "--format", "geojson", "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::filesystem::path lines = out / "SALines.geojson";
    const CommandResult read = RunCommand(ogrinfo, {"-ro", "-al", "-so", lines.string()});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.err.find("ERROR"), std::string::npos) << read.err;
    EXPECT_NE(read.out.find("Geometry: Line String"), std::string::npos) << read.out;
    // The colon ends the name, so a longer field that merely starts with it does not match.
    for (const char* field :
         {"FacilityID", "FromCumul_Weight", "ToCumul_Weight", "SourceOID", "FromPosition"}) {
        EXPECT_NE(read.out.find(std::string(field) + ":"), std::string::npos) << field << "\n" << read.out;
    }
    // Fails only for an empty layer: a count of 10 or 300 does not contain this text, as the digit
    // after the blank differs.
    EXPECT_EQ(read.out.find("Feature Count: 0\n"), std::string::npos) << read.out;
}

// The SAPolygons features' shapes by GEOS, each with its FacilityID (-1 when empty).
std::vector<std::pair<long, GEOSGeometry*>> PolygonsOf(GEOSContextHandle_t geos,
                                                       const std::filesystem::path& file) {
    // The caller owns the returned shapes and must destroy each with the same handle before
    // finishing it.
    const nlohmann::json document = nlohmann::json::parse(host::testing::TempFolder::Read(file));
    GEOSGeoJSONReader* reader = GEOSGeoJSONReader_create_r(geos);
    std::vector<std::pair<long, GEOSGeometry*>> polygons;
    for (const nlohmann::json& feature : document.at("features")) {
        // Unlike LengthsBy, this does not skip a null geometry but hands it to the reader like the
        // others.
        GEOSGeometry* shape =
            GEOSGeoJSONReader_readGeometry_r(geos, reader, feature.at("geometry").dump().c_str());
        EXPECT_NE(shape, nullptr) << feature.dump();
        const nlohmann::json& facility = feature.at("properties").at("FacilityID");
        // Keeps null pointers out of the result, so the caller can pass each shape to GEOS
        // unchecked.
        if (shape) {
            polygons.emplace_back(facility.is_null() ? -1 : facility.get<long>(), shape);
        }
    }
    // The shapes belong to the handle's context and not to the reader, so they stay usable after
    // this.
    GEOSGeoJSONReader_destroy_r(geos, reader);
    return polygons;
}

// Options added to the common service-area command; disjoint turns on the pairwise overlap check
// and is set only where the options forbid overlap.
struct PolygonCase {
    const char* name;
    std::vector<std::string> arguments;
    bool disjoint;
};

// Carries PolygonCase to the test and adds no state.
class GeoJsonServiceAreaPolygonsTest : public ::testing::TestWithParam<PolygonCase> {};

// Non-overlapping and detailed polygons of the monaco facilities: ogrinfo reads them with their fields, every
// shape is a valid (multi)polygon, and non-overlapping ones meet without sharing area.
TEST_P(GeoJsonServiceAreaPolygonsTest, SAPolygonsReadBack) {
    const std::filesystem::path ogrinfo = FindOgrinfo();
    if (ogrinfo.empty()) {
        GTEST_SKIP() << "ogrinfo (Debian package gdal-bin) is not installed: the GeoJSON shapes are not read "
                        "back";
    }
    host::testing::TempFolder folder;
    const std::filesystem::path out = folder.File("out");
    std::vector<std::string> arguments = {"service-area",
                                          "--facilities",
                                          (kData / "closestfacility/monaco-facilities.csv").string(),
                                          "--default-breaks",
                                          "300,600",
                                          "--output-lines",
                                          "none",
                                          "--network",
                                          (kData / "roads/monaco.gr").string(),
                                          "--coordinates",
                                          (kData / "roads/monaco.co").string(),
                                          "--output",
                                          out.string(),
                                          "--format",
                                          "geojson",
                                          "--quiet"};
    // The case's options go last, after the ones shared by all cases.
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    const CommandResult run = RunCommand(kCommand, arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::filesystem::path file = out / "SAPolygons.geojson";
    const CommandResult read = RunCommand(ogrinfo, {"-ro", "-al", "-so", file.string()});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.err.find("ERROR"), std::string::npos) << read.err;
    for (const char* field : {"FacilityID", "FromBreak", "ToBreak", "Name"}) {
        EXPECT_NE(read.out.find(std::string(field) + ":"), std::string::npos) << field << "\n" << read.out;
    }
    EXPECT_EQ(read.out.find("Feature Count: 0\n"), std::string::npos) << read.out;

    GEOSContextHandle_t geos = GEOS_init_r();
    const std::vector<std::pair<long, GEOSGeometry*>> polygons = PolygonsOf(geos, file);
    // Without a polygon the loop below would check nothing and the test would pass.
    EXPECT_FALSE(polygons.empty());
    for (size_t i = 0; i < polygons.size(); ++i) {
        const int type = GEOSGeomTypeId_r(geos, polygons[i].second);
        EXPECT_TRUE(type == GEOS_POLYGON || type == GEOS_MULTIPOLYGON) << i;
        // Compared with 1 because GEOSisValid_r returns 2 on an exception, which a plain truth
        // test would accept as valid.
        EXPECT_EQ(GEOSisValid_r(geos, polygons[i].second), 1) << i;
        double area = 0.0;
        GEOSArea_r(geos, polygons[i].second, &area);
        // Starts at i + 1 so that each pair is met once: 4 polygons give 6 pairs. Pairs are taken
        // over all features, so two breaks of one facility must not overlap either. Without
        // disjoint the condition is false at once.
        for (size_t j = i + 1; GetParam().disjoint && j < polygons.size(); ++j) {
            GEOSGeometry* common = GEOSIntersection_r(geos, polygons[i].second, polygons[j].second);
            // A null result means that GEOS failed; shapes that do not meet give an empty geometry
            // instead.
            ASSERT_NE(common, nullptr);
            double shared = 0.0;
            GEOSArea_r(geos, common, &shared);
            GEOSGeom_destroy_r(geos, common);
            // Polygons that only touch share a line or a point, with area 0. The limit allows for
            // rounding and scales with polygon i: an area of 50000 allows less than 0.05.
            EXPECT_LT(shared, 1e-6 * area) << i << " and " << j;
        }
    }
    // The shapes go before the handle, which their destruction still needs.
    for (const auto& [facility, shape] : polygons) {
        GEOSGeom_destroy_r(geos, shape);
    }
    GEOS_finish_r(geos);
}

// Only the first case checks for shared area. The two detailed cases differ just in
// --service-area-index and must meet the same expectations.
INSTANTIATE_TEST_SUITE_P(
    Modes,
    GeoJsonServiceAreaPolygonsTest,
    ::testing::Values(PolygonCase{"NonOverlapping", {"--no-overlap-polygons"}, true},
                      PolygonCase{"Detailed", {"--output-polygons", "detailed"}, false},
                      PolygonCase{"DetailedOnIndexTables",
                                  {"--output-polygons", "detailed", "--service-area-index"},
                                  false}),
    [](const ::testing::TestParamInfo<PolygonCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace meridane::tools::testing
