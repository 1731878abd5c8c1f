// The od command on real road networks, its ODLines checked against the Boost.Graph oracle. The points lie on
// junctions, so every cell is the oracle's cost from junction to junction, one-way streets barred. A library
// that cannot create the OD cost matrix solver ends the run at the solver's creation, and the test is
// skipped, saying so.

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/model/DimacsParser.h"

#include "tests/support/BoostGraphOracle.h"
#include "tests/support/SharedData.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/OutputFiles.h"
#include "tests/tools/RunCommand.h"

namespace meridane::tools::testing {
namespace {

// Runs the command on a road network and compares each origin-destination cost it writes with the
// shortest distance that the oracle finds in the same two network files. The test body loads the
// network itself, because both the point files and the oracle need it, then writes the points,
// runs the command, reads its CSV back and compares cell by cell. A RoadCase carries the files and
// the node numbers. Origins and destinations are matched to output rows by their position in the
// case's vectors, not by node number.
const std::filesystem::path kCommand = MERIDANE_CLI_PATH;
const std::filesystem::path kData = MERIDANE_DATA_DIR;
const std::filesystem::path kSharedData = testsupport::SharedDataFolder();

struct RoadCase {
    std::string name;
    std::filesystem::path graph;
    std::filesystem::path coordinates;
    // Node numbers counted from 1. The order matters: the first entry becomes OriginID 1 in the
    // output, the second OriginID 2.
    std::vector<int32_t> origins;
    std::vector<int32_t> destinations;
    // Not empty: the case shows an open fault, described here, and is skipped until it is mended.
    std::string openFault;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing case is printed by its
// name and not as the raw bytes of the struct.
void PrintTo(const RoadCase& road, std::ostream* out) {
    *out << road.name;
}

// Total_Weight by (OriginID, DestinationID) from ODLines.csv.
std::map<std::pair<int32_t, int32_t>, double> ReadODLines(const std::filesystem::path& file) {
    std::map<std::pair<int32_t, int32_t>, double> cells;
    for (const CsvRecord& row : ReadCsvRecords(file)) {
        // This check does not stop the function; if the column is missing, the at() below throws
        // std::out_of_range, which ends the test as failed, and this line has already named the
        // file.
        EXPECT_EQ(row.count("Total_Weight"), 1u) << "no Total_Weight in " << file;
        cells[{std::stoi(row.at("OriginID")), std::stoi(row.at("DestinationID"))}] =
            std::stod(row.at("Total_Weight"));
    }
    return cells;
}

class ODOracleTest : public ::testing::TestWithParam<RoadCase> {};

TEST_P(ODOracleTest, ODLinesEqualTheOracle) {
    const RoadCase& road = GetParam();
    // Only the graph file is looked for, and its absence skips the case instead of failing it.
    if (!std::filesystem::exists(road.graph)) {
        GTEST_SKIP() << testsupport::MissingSharedData(road.graph);
    }
    if (!road.openFault.empty()) {
        GTEST_SKIP() << "open fault: " << road.openFault;
    }
    const host::NetworkResult loaded = host::LoadDimacsFiles(road.graph, road.coordinates);
    ASSERT_TRUE(loaded.ok()) << loaded.error.message;
    host::testing::TempFolder folder;
    const std::filesystem::path origins =
        WriteJunctionPoints(folder, "origins.csv", *loaded.network, road.origins);
    const std::filesystem::path destinations =
        WriteJunctionPoints(folder, "destinations.csv", *loaded.network, road.destinations);
    const CommandResult run = RunCommand(
        kCommand, {"od", "--network", road.graph.string(), "--coordinates", road.coordinates.string(),
                   "--weight-units", "Meters", "--origins", origins.string(), "--destinations",
                   destinations.string(), "--output", folder.File("out").string(), "--quiet"});
    // Both conditions must hold. Exit code 1 with another message goes on to the assertion below
    // and fails the test.
    if (run.exitCode == 1 && run.err.find("CLASS_E_CLASSNOTAVAILABLE") != std::string::npos) {
        GTEST_SKIP() << "the OD cost matrix solver is not available yet: " << run.err;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::map<std::pair<int32_t, int32_t>, double> cells = ReadODLines(folder.File("out/ODLines.csv"));
    host::oracle::OracleOptions options;
    // The column read from ODLines.csv is this name after "Total_", so both sides add up the same
    // cost.
    options.costAttribute = "Weight";
    host::oracle::NodeGraph oracle(*loaded.network, options);
    // The networks are strongly connected: every pair has a cell.
    EXPECT_EQ(cells.size(), road.origins.size() * road.destinations.size());
    for (size_t o = 0; o < road.origins.size(); ++o) {
        // One search from the origin serves all its destinations: MonacoSample needs 4 searches
        // for its 24 cells.
        const std::vector<double> distances = oracle.DistancesFrom(road.origins[o]);
        for (size_t d = 0; d < road.destinations.size(); ++d) {
            // IDs are vector positions counted from 1: in the Porto case node 40000 is the second
            // origin, so its rows have OriginID 2.
            const auto cell = cells.find({static_cast<int32_t>(o + 1), static_cast<int32_t>(d + 1)});
            ASSERT_NE(cell, cells.end()) << "origin " << o + 1 << ", destination " << d + 1;
            // The distances are indexed from 0 and the nodes numbered from 1, so node 100 is at
            // index 99.
            const double expected = distances[static_cast<size_t>(road.destinations[d] - 1)];
            // The tolerance is relative for costs above 1 and fixed at 1e-9 below, so it does not
            // shrink to nothing for a cost near 0. A cost of 5,000 may differ by 0.000005.
            EXPECT_NEAR(cell->second, expected, 1e-9 * std::max(1.0, expected))
                << "node " << road.origins[o] << " to node " << road.destinations[d];
        }
    }
}

// The last argument turns each case's name into the test's suffix, so the names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Roads,
                         ODOracleTest,
                         ::testing::Values(RoadCase{"MonacoSample",
                                                    kData / "roads/monaco.gr",
                                                    kData / "roads/monaco.co",
                                                    {1, 721, 1442, 2164},
                                                    {100, 500, 1000, 1500, 2000, 2115},
                                                    ""},
                                           RoadCase{"Porto",
                                                    kSharedData / "roads/porto.gr",
                                                    kSharedData / "roads/porto.co",
                                                    {20000, 40000, 62456},
                                                    {5000, 15000, 30000, 45000, 60000},
                                                    ""},
                                           RoadCase{"PortoOriginAtAnEdgeStart",
                                                    kSharedData / "roads/porto.gr",
                                                    kSharedData / "roads/porto.co",
                                                    {1},
                                                    {5000, 15000, 30000, 45000, 60000},
                                                    ""}),
                         [](const ::testing::TestParamInfo<RoadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace meridane::tools::testing
