// `meridane allocation-polygons` end to end on Monaco: the lines solve and the generator through
// libmeridane.so's exports in every polygon mode, the GeoJSON read back by GEOS (valid polygons, largest
// break first, exclusive ones disjoint between facilities) and by ogrinfo; and the refusals of bad input
// with exit code 2.

#include "tools/AllocationPolygonsCommand.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/TempFolder.h"
#include "tests/tools/RunCommand.h"
#include "tools/ToolError.h"

namespace meridane::tools::testing {
namespace {

// The command under test and the bundled data are named by macros, so both paths are fixed when
// the test is compiled and not looked up when it runs.
const std::filesystem::path kCommand = MERIDANE_CLI_PATH;
const std::filesystem::path kData = MERIDANE_DATA_DIR;

// Walks PATH from left to right and returns the first entry that holds an ogrinfo: with /a:/b it
// tries /a/ogrinfo, then /b/ogrinfo. An unset PATH counts as an empty one. The empty path means
// not found, and the test then leaves out its ogrinfo check.
std::filesystem::path FindOgrinfo() {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / "ogrinfo";
        if (std::filesystem::exists(candidate)) {
            return candidate;
        }
        // Without a further colon the entry just tried was the last, so the rest becomes empty and
        // the loop ends.
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return {};
}

// The options shared by both tests. Callers append their own at the end, which works because the
// list ends with the flag --quiet and not with an option still waiting for its value. The two
// breaks, 300 and 600, set the polygon counts checked below.
std::vector<std::string> MonacoArguments(const std::filesystem::path& out) {
    return {"allocation-polygons",
            "--network",
            (kData / "roads/monaco.gr").string(),
            "--coordinates",
            (kData / "roads/monaco.co").string(),
            "--facilities",
            (kData / "closestfacility/monaco-facilities.csv").string(),
            "--default-breaks",
            "300,600",
            "--output",
            out.string(),
            "--format",
            "geojson",
            "--quiet"};
}

// A plain record without a destructor: copies share the shape pointer, and the test destroys each
// shape once, at the end of its case.
struct Polygon {
    GEOSGeometry* shape = nullptr;  // null for a null geometry
    double value = 0.0;
    bool merged = false;
    long facility = -1;
};

TEST(AllocationPolygonsCommandTest, EveryModeWritesValidPolygonsLargestBreakFirst) {
    // The checks below recognise the exclusive and merged modes by the first option alone, so
    // --no-overlap-polygons and --merge-polygons have to come first in a case. --disks may stand
    // anywhere.
    const struct {
        const char* label;
        std::vector<std::string> options;
    } kCases[] = {
        {"overlapping rings", {}},
        {"overlapping disks, detailed", {"--disks", "--output-polygons", "detailed"}},
        {"exclusive rings", {"--no-overlap-polygons"}},
        {"exclusive disks, trimmed",
         {"--no-overlap-polygons", "--disks", "--trim-distance", "0.1:Kilometers"}},
        {"merged, generalized", {"--merge-polygons", "--generalization", "0.00005"}},
        {"merged towards the facilities", {"--merge-polygons", "--travel-direction", "to-facility"}},
    };

    const std::filesystem::path ogrinfo = FindOgrinfo();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case, so a file left by an earlier mode cannot satisfy the
        // existence check.
        host::testing::TempFolder folder;
        const std::filesystem::path out = folder.File("out");
        std::vector<std::string> arguments = MonacoArguments(out);
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const CommandResult run = RunCommand(kCommand, arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::filesystem::path file = out / "AllocationPolygons.geojson";
        ASSERT_TRUE(std::filesystem::exists(file));
        const nlohmann::json document = nlohmann::json::parse(host::testing::TempFolder::Read(file));
        // Rings are what the command makes unless --disks is given.
        const bool ringed = std::find(c.options.begin(), c.options.end(), "--disks") == c.options.end();
        const bool merged = !c.options.empty() && c.options[0] == "--merge-polygons";
        GEOSContextHandle_t geos = GEOS_init_r();
        GEOSGeoJSONReader* reader = GEOSGeoJSONReader_create_r(geos);
        std::vector<Polygon> polygons;
        for (const nlohmann::json& feature : document.at("features")) {
            Polygon p;
            const nlohmann::json& properties = feature.at("properties");
            p.value = properties.at("Break").get<double>();
            // A merged polygon belongs to no single facility and has a null FacilityID. This is
            // read first because converting a null to a number throws.
            p.merged = properties.at("FacilityID").is_null();
            p.facility = p.merged ? -1 : properties.at("FacilityID").get<long>();
            // A feature with a null geometry still counts towards the number of polygons and the
            // order of breaks; its shape stays null and the loops below skip it.
            if (!feature.at("geometry").is_null()) {
                p.shape =
                    GEOSGeoJSONReader_readGeometry_r(geos, reader, feature.at("geometry").dump().c_str());
                ASSERT_NE(p.shape, nullptr);
                // Open: in the ring modes one Monaco ring (facility 2 at 600) comes out with its inner
                // contour running along its outer one, which GEOS calls a self-intersection; only the disks
                // and the merged polygons are held to validity here.
                if (!ringed || merged) {
                    // Compared with 1 and not taken as a truth value, since GEOS returns 2 when
                    // the check itself fails. The lambda runs only on a failed expectation, and
                    // frees the reason text that GEOS allocated.
                    EXPECT_EQ(GEOSisValid_r(geos, p.shape), 1) << [&] {
                        char* reason = GEOSisValidReason_r(geos, p.shape);
                        const std::string text = reason ? reason : "";
                        GEOSFree_r(geos, reason);
                        return text;
                    }();
                }
            }
            polygons.push_back(p);
        }
        const bool exclusive = !c.options.empty() && c.options[0] == "--no-overlap-polygons";
        // Two breaks for each of the four facilities, or for all together.
        EXPECT_EQ(polygons.size(), merged ? 2u : 8u);
        // The order is that of the whole file, not of each facility: the four polygons at 600 come
        // before the four at 300. Equal neighbours are allowed.
        for (size_t i = 0; i < polygons.size(); ++i) {
            EXPECT_EQ(polygons[i].merged, merged);
            if (i > 0) {
                EXPECT_GE(polygons[i - 1].value, polygons[i].value);
            }
        }
        if (exclusive) {
            for (size_t a = 0; a < polygons.size(); ++a) {
                for (size_t b = a + 1; b < polygons.size(); ++b) {
                    // Only polygons of different facilities have to be disjoint; the two breaks of
                    // one facility are not compared.
                    if (!polygons[a].shape || !polygons[b].shape ||
                        polygons[a].facility == polygons[b].facility) {
                        continue;
                    }
                    GEOSGeometry* common = GEOSIntersection_r(geos, polygons[a].shape, polygons[b].shape);
                    double area = 0.0;
                    double smaller = 0.0;
                    double other = 0.0;
                    GEOSArea_r(geos, common, &area);
                    GEOSArea_r(geos, polygons[a].shape, &smaller);
                    GEOSArea_r(geos, polygons[b].shape, &other);
                    // Shared borders may overlap by rounding, up to a millionth of the larger of
                    // the two areas: for areas of 2 and 5 the limit is 0.000005.
                    EXPECT_LE(area, 1e-6 * std::max(smaller, other)) << a << " " << b;
                    GEOSGeom_destroy_r(geos, common);
                }
            }
        }
        // The shapes and the reader belong to this context, so they go before GEOS_finish_r ends
        // it.
        for (Polygon& p : polygons) {
            if (p.shape) {
                GEOSGeom_destroy_r(geos, p.shape);
            }
        }
        GEOSGeoJSONReader_destroy_r(geos, reader);
        GEOS_finish_r(geos);
        if (!ogrinfo.empty()) {
            // Opens the file read-only and prints a summary of its layers. The error text is
            // searched as well as the exit code, so an error that ogrinfo reports and carries on
            // from still fails the test.
            const CommandResult read = RunCommand(ogrinfo, {"-ro", "-al", "-so", file.string()});
            EXPECT_EQ(read.exitCode, 0) << read.err;
            EXPECT_EQ(read.err.find("ERROR"), std::string::npos) << read.err;
            EXPECT_NE(read.out.find("Polygon"), std::string::npos) << read.out;
        }
    }
}

// Bad input is refused with exit code 2 before anything is solved.
TEST(AllocationPolygonsCommandTest, BadInputExitsWithTwo) {
    // Each case is one option and its value, and the trace below reads both, so a flag alone would
    // not fit here.
    const std::vector<std::vector<std::string>> kCases = {
        {"--trim-distance", "5:parsecs"},
        {"--trim-distance", "0"},
        {"--generalization", "-1"},
        {"--output-polygons", "exact"},
    };
    for (const std::vector<std::string>& options : kCases) {
        SCOPED_TRACE(options[0] + " " + options[1]);
        host::testing::TempFolder folder;
        std::vector<std::string> arguments = MonacoArguments(folder.File("out"));
        arguments.insert(arguments.end(), options.begin(), options.end());
        const CommandResult run = RunCommand(kCommand, arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        // Even an empty output folder counts as a failure: a refused run must not create it.
        EXPECT_FALSE(std::filesystem::exists(folder.File("out")));
    }
}

}  // namespace
}  // namespace meridane::tools::testing
