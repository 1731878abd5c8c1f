// The closest-facility command on real road networks, its CFRoutes checked against the Boost.Graph oracle:
// for every incident the k facilities of least cost (ties to the facility first in the file), in rank order,
// with their costs, travelling to the facilities or from them, within a cutoff. The points lie on junctions,
// so each cost is the oracle's from junction to junction, one-way streets barred.

#include <algorithm>
#include <filesystem>
#include <optional>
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

const std::filesystem::path kCommand = MERIDANE_CLI_PATH;
const std::filesystem::path kData = MERIDANE_DATA_DIR;
// Holds the larger networks, used by the Porto cases; a case is skipped where its graph is absent.
const std::filesystem::path kSharedData = testsupport::SharedDataFolder();

// The cases at the end of the file fill this by position, so a field added or moved here shifts
// their values.
struct RoadCase {
    std::string name;
    std::filesystem::path graph;
    std::filesystem::path coordinates;
    // Junction numbers, counted from 1. The position in the list, also from 1, is the FacilityID
    // the command writes, and the order decides ties.
    std::vector<int32_t> facilities;
    std::vector<int32_t> incidents;
    int32_t targetCount = 1;
    bool fromFacility = false;
    // In the units of Weight; no value means no limit.
    std::optional<double> cutoff;
    // Not empty: the point files to run on, which hold the junctions above (the bundled sample).
    std::filesystem::path facilitiesFile;
    std::filesystem::path incidentsFile;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing case by its name instead
// of its bytes, so it has to stay in the namespace of RoadCase.
void PrintTo(const RoadCase& road, std::ostream* out) {
    *out << road.name;
}

// The facility is its place in the case's list, from 1, and not its junction number. Expected and
// written routes both use it so, and compare directly.
struct Route {
    int32_t facility = 0;
    double cost = 0.0;
};

// The expected routes of each incident, by ObjectID - 1: the reachable facilities within the cutoff by
// cost, then by file order, the first targetCount of them.
std::vector<std::vector<Route>> OracleRoutes(const host::NetworkModel& network, const RoadCase& road) {
    host::oracle::OracleOptions options;
    // The attribute whose totals the command writes to Total_Weight.
    options.costAttribute = "Weight";
    host::oracle::NodeGraph oracle(network, options);
    // cost[i][f] from incident i to facility f, or back.
    std::vector<std::vector<double>> cost(road.incidents.size(), std::vector<double>(road.facilities.size()));
    // The direction decides where the searches start, because with one-way streets the cost from A
    // to B need not be the cost back. From the facilities, each search fills a column of the
    // table, otherwise a row: four searches for Monaco's four facilities, or six for its six
    // incidents.
    if (road.fromFacility) {
        for (size_t f = 0; f < road.facilities.size(); ++f) {
            const std::vector<double> distances = oracle.DistancesFrom(road.facilities[f]);
            for (size_t i = 0; i < road.incidents.size(); ++i) {
                // The distances are indexed from 0 and junctions count from 1, so junction 50 is
                // at index 49.
                cost[i][f] = distances[static_cast<size_t>(road.incidents[i] - 1)];
            }
        }
    } else {
        for (size_t i = 0; i < road.incidents.size(); ++i) {
            const std::vector<double> distances = oracle.DistancesFrom(road.incidents[i]);
            for (size_t f = 0; f < road.facilities.size(); ++f) {
                cost[i][f] = distances[static_cast<size_t>(road.facilities[f] - 1)];
            }
        }
    }
    std::vector<std::vector<Route>> routes(road.incidents.size());
    for (size_t i = 0; i < road.incidents.size(); ++i) {
        for (size_t f = 0; f < road.facilities.size(); ++f) {
            // The cutoff is inclusive: with 6000, a facility at exactly 6000 stays in.
            if (cost[i][f] != host::oracle::kUnreachable && (!road.cutoff || cost[i][f] <= *road.cutoff)) {
                routes[i].push_back({static_cast<int32_t>(f + 1), cost[i][f]});
            }
        }
        // The routes were added in file order, and a stable sort keeps that order among equal
        // costs. A plain sort could swap ties and disagree with the command.
        std::stable_sort(routes[i].begin(), routes[i].end(),
                         [](const Route& a, const Route& b) { return a.cost < b.cost; });
        // The minimum lets the list shrink but not grow. Without it, three reachable facilities
        // with a target count of 5 would be padded with two empty routes to facility 0.
        routes[i].resize(std::min(routes[i].size(), static_cast<size_t>(road.targetCount)));
    }
    return routes;
}

class ClosestFacilityOracleTest : public ::testing::TestWithParam<RoadCase> {};

// The same loaded network feeds the oracle and the coordinates of the point files, so the command
// and the oracle work from the same junctions. The rows of CFRoutes are gathered by incident
// first, and then compared rank by rank.
TEST_P(ClosestFacilityOracleTest, CFRoutesAreTheOraclesNearestFacilities) {
    const RoadCase& road = GetParam();
    if (!std::filesystem::exists(road.graph)) {
        GTEST_SKIP() << testsupport::MissingSharedData(road.graph);
    }
    const host::NetworkResult loaded = host::LoadDimacsFiles(road.graph, road.coordinates);
    ASSERT_TRUE(loaded.ok()) << loaded.error.message;
    host::testing::TempFolder folder;
    // Bundled files have to list the case's junctions in the same order, since the written IDs are
    // matched to the junctions by position.
    const std::filesystem::path facilities =
        road.facilitiesFile.empty()
            ? WriteJunctionPoints(folder, "facilities.csv", *loaded.network, road.facilities)
            : road.facilitiesFile;
    const std::filesystem::path incidents =
        road.incidentsFile.empty()
            ? WriteJunctionPoints(folder, "incidents.csv", *loaded.network, road.incidents)
            : road.incidentsFile;
    std::vector<std::string> arguments = {"closest-facility",
                                          "--network",
                                          road.graph.string(),
                                          "--coordinates",
                                          road.coordinates.string(),
                                          "--weight-units",
                                          "Meters",
                                          "--facilities",
                                          facilities.string(),
                                          "--incidents",
                                          incidents.string(),
                                          "--output",
                                          folder.File("out").string(),
                                          "--quiet",
                                          "--target-count",
                                          std::to_string(road.targetCount)};
    // Passed only when the case asks for it, so the other cases also show that travel runs towards
    // the facilities by default.
    if (road.fromFacility) {
        arguments.insert(arguments.end(), {"--travel-direction", "from-facility"});
    }
    if (road.cutoff) {
        // std::to_string writes six decimals, so 6000 goes out as 6000.000000. A cutoff with finer
        // digits would reach the command rounded while the oracle used it whole.
        arguments.insert(arguments.end(), {"--default-cutoff", std::to_string(*road.cutoff)});
    }
    const CommandResult run = RunCommand(kCommand, arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::vector<std::vector<Route>> expected = OracleRoutes(*loaded.network, road);
    // Sized by the incidents and not by the rows, so an incident without any row has an empty list
    // to compare.
    std::vector<std::vector<Route>> written(road.incidents.size());
    const std::vector<CsvRecord> rows = ReadCsvRecords(folder.File("out/CFRoutes.csv"));
    for (const CsvRecord& row : rows) {
        const int32_t incident = std::stoi(row.at("IncidentID"));
        // Asserted, not just expected, because the number becomes an index on the next lines.
        ASSERT_GE(incident, 1);
        ASSERT_LE(static_cast<size_t>(incident), written.size());
        std::vector<Route>& routes = written[static_cast<size_t>(incident - 1)];
        // The rank has to be one more than the number of routes already seen for this incident: 1
        // on its first row, 2 on its second. Rows of different incidents may come in any order.
        EXPECT_EQ(std::stoi(row.at("FacilityRank")), static_cast<int>(routes.size() + 1))
            << "incident " << incident << ": ranks in order";
        routes.push_back({std::stoi(row.at("FacilityID")), std::stod(row.at("Total_Weight"))});
        // The names follow the direction of travel. In the Monaco cases incident 1 is junction 50
        // and facility 1 junction 300, so their route is "Node 50 - Node 300" towards the facility
        // and "Node 300 - Node 50" from it.
        const std::string incidentName =
            "Node " + std::to_string(road.incidents[static_cast<size_t>(incident - 1)]);
        const std::string facilityName =
            "Node " + std::to_string(road.facilities[static_cast<size_t>(routes.back().facility - 1)]);
        EXPECT_EQ(row.at("Name"), road.fromFacility ? facilityName + " - " + incidentName
                                                    : incidentName + " - " + facilityName);
    }
    size_t expectedRows = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("incident node " + std::to_string(road.incidents[i]));
        expectedRows += expected[i].size();
        // Both lists are indexed by the same rank below, so their lengths have to agree first.
        ASSERT_EQ(written[i].size(), expected[i].size());
        for (size_t r = 0; r < expected[i].size(); ++r) {
            EXPECT_EQ(written[i][r].facility, expected[i][r].facility) << "rank " << r + 1;
            // Relative above a cost of 1 and absolute below it: a cost of 6000 may differ by
            // 0.000006.
            EXPECT_NEAR(written[i][r].cost, expected[i][r].cost, 1e-9 * std::max(1.0, expected[i][r].cost));
        }
    }
    EXPECT_EQ(rows.size(), expectedRows);
    // An incident left without a facility is named in a warning, and the solution is partial.
    const bool someMissing =
        std::any_of(expected.begin(), expected.end(), [](const std::vector<Route>& r) { return r.empty(); });
    // Compared as truth values, so the warnings must also be absent when each incident has a
    // facility.
    EXPECT_EQ(run.err.find("warning: the solution is partial") != std::string::npos, someMissing) << run.err;
    EXPECT_EQ(run.err.find("warning 0x80045043: No \"Facilities\" found for \"Node ") != std::string::npos,
              someMissing)
        << run.err;
}

// The first case runs on the bundled point files, the others on files written from the junctions.
// MonacoFromFacilityAllRanked asks for all four facilities, so the whole order is checked.
// PortoWithinACutoff asks for all five, so only the cutoff and reachability can shorten its lists.
// The case names become part of the test names, which GoogleTest limits to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Roads,
                         ClosestFacilityOracleTest,
                         ::testing::Values(RoadCase{"MonacoSample",
                                                    kData / "roads/monaco.gr",
                                                    kData / "roads/monaco.co",
                                                    {300, 900, 1300, 1800},
                                                    {50, 450, 800, 1200, 1650, 2100},
                                                    2,
                                                    false,
                                                    std::nullopt,
                                                    kData / "closestfacility/monaco-facilities.csv",
                                                    kData / "closestfacility/monaco-incidents.csv"},
                                           RoadCase{"MonacoFromFacilityAllRanked",
                                                    kData / "roads/monaco.gr",
                                                    kData / "roads/monaco.co",
                                                    {300, 900, 1300, 1800},
                                                    {50, 450, 800, 1200, 1650, 2100},
                                                    4,
                                                    true,
                                                    std::nullopt,
                                                    {},
                                                    {}},
                                           RoadCase{"Porto",
                                                    kSharedData / "roads/porto.gr",
                                                    kSharedData / "roads/porto.co",
                                                    {5000, 15000, 30000, 45000, 60000},
                                                    {1, 20000, 40000, 62456},
                                                    3,
                                                    false,
                                                    std::nullopt,
                                                    {},
                                                    {}},
                                           RoadCase{"PortoWithinACutoff",
                                                    kSharedData / "roads/porto.gr",
                                                    kSharedData / "roads/porto.co",
                                                    {5000, 15000, 30000, 45000, 60000},
                                                    {1, 20000, 40000, 62456},
                                                    5,
                                                    true,
                                                    6000.0,
                                                    {},
                                                    {}}),
                         [](const ::testing::TestParamInfo<RoadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace meridane::tools::testing
