// The route command on real road networks, its Routes and Stops checked against the Boost.Graph oracle: each
// route's total is the sum of the oracle's leg costs between its stops in route order, each stop's
// Cumul_Weight the running sum, and the stops are grouped by RouteName (routes in name order, stops by
// Sequence, then file order) or, without a RouteName column, form one route in file order. The stops lie on
// junctions, so each leg is the oracle's from junction to junction, one-way streets barred.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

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
const std::filesystem::path kSharedData = testsupport::SharedDataFolder();

// One stop of the file: its junction, and its RouteName and Sequence when the file has those columns.
struct StopRow {
    int32_t junction = 0;
    std::string route;
    int32_t sequence = 0;
};

struct RoadCase {
    std::string name;
    std::filesystem::path graph;
    std::filesystem::path coordinates;
    // In file order.
    std::vector<StopRow> stops;
    bool routeNames = false;
    bool sequences = false;
    // Not empty: the stop file to run on, which holds the junctions above (the bundled sample).
    std::filesystem::path stopsFile;
};

void PrintTo(const RoadCase& road, std::ostream* out) {
    *out << road.name;
}

std::string NodeName(int32_t junction) {
    return "Node " + std::to_string(junction);
}

// A CSV stop file with a point on each stop's junction, named "Node <junction>".
std::filesystem::path WriteStops(const host::testing::TempFolder& folder,
                                 const host::NetworkModel& network,
                                 const RoadCase& road) {
    std::string text = std::string("Name,") + (road.routeNames ? "RouteName," : "") +
                       (road.sequences ? "Sequence," : "") + "X,Y\n";
    for (const StopRow& stop : road.stops) {
        text += NodeName(stop.junction) + ",";
        if (road.routeNames) {
            text += stop.route + ",";
        }
        if (road.sequences) {
            text += std::to_string(stop.sequence) + ",";
        }
        char point[80];
        std::snprintf(point, sizeof point, "%.17g,%.17g\n", network.JunctionAt(stop.junction).x,
                      network.JunctionAt(stop.junction).y);
        text += point;
    }
    return folder.Write("stops.csv", text);
}

// A route as the solver must build it: its name and its stops' file positions (ObjectID - 1) in order.
struct ExpectedRoute {
    std::string name;
    std::vector<size_t> stops;
};

// Routes by name (the file's case), stops by Sequence, then by file position; without route names one
// route of every stop in file order.
std::vector<ExpectedRoute> ExpectedRoutes(const RoadCase& road) {
    std::vector<ExpectedRoute> routes;
    for (size_t i = 0; i < road.stops.size(); ++i) {
        const std::string name = road.routeNames ? road.stops[i].route : "";
        auto route = std::find_if(routes.begin(), routes.end(),
                                  [&](const ExpectedRoute& r) { return r.name == name; });
        if (route == routes.end()) {
            routes.push_back({name, {}});
            route = routes.end() - 1;
        }
        route->stops.push_back(i);
    }
    std::sort(routes.begin(), routes.end(),
              [](const ExpectedRoute& a, const ExpectedRoute& b) { return a.name < b.name; });
    for (ExpectedRoute& route : routes) {
        std::stable_sort(route.stops.begin(), route.stops.end(), [&](size_t a, size_t b) {
            return road.sequences && road.stops[a].sequence < road.stops[b].sequence;
        });
    }
    return routes;
}

class RouteOracleTest : public ::testing::TestWithParam<RoadCase> {};

TEST_P(RouteOracleTest, RoutesAreTheSumsOfTheOraclesLegs) {
    const RoadCase& road = GetParam();
    if (!std::filesystem::exists(road.graph)) {
        GTEST_SKIP() << testsupport::MissingSharedData(road.graph);
    }
    const host::NetworkResult loaded = host::LoadDimacsFiles(road.graph, road.coordinates);
    ASSERT_TRUE(loaded.ok()) << loaded.error.message;
    host::testing::TempFolder folder;
    const std::filesystem::path stops =
        road.stopsFile.empty() ? WriteStops(folder, *loaded.network, road) : road.stopsFile;
    const CommandResult run =
        RunCommand(kCommand, {"route", "--network", road.graph.string(), "--coordinates",
                              road.coordinates.string(), "--weight-units", "Meters", "--stops",
                              stops.string(), "--output", folder.File("out").string(), "--quiet"});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    host::oracle::OracleOptions options;
    options.costAttribute = "Weight";
    host::oracle::NodeGraph oracle(*loaded.network, options);
    const std::vector<ExpectedRoute> expected = ExpectedRoutes(road);
    const std::vector<CsvRecord> routes = ReadCsvRecords(folder.File("out/Routes.csv"));
    const std::vector<CsvRecord> written = ReadCsvRecords(folder.File("out/Stops.csv"));
    ASSERT_EQ(routes.size(), expected.size());
    ASSERT_EQ(written.size(), road.stops.size());
    for (size_t r = 0; r < expected.size(); ++r) {
        const ExpectedRoute& route = expected[r];
        SCOPED_TRACE("route " + std::to_string(r + 1));
        const CsvRecord& row = routes[r];
        const std::string firstName = NodeName(road.stops[route.stops.front()].junction);
        const std::string lastName = NodeName(road.stops[route.stops.back()].junction);
        EXPECT_EQ(row.at("Name"), route.name.empty() ? firstName + " - " + lastName : route.name);
        EXPECT_EQ(row.at("FirstStopID"), std::to_string(route.stops.front() + 1));
        EXPECT_EQ(row.at("LastStopID"), std::to_string(route.stops.back() + 1));
        EXPECT_EQ(row.at("StopCount"), std::to_string(route.stops.size()));
        double sum = 0.0;
        for (size_t k = 0; k < route.stops.size(); ++k) {
            const StopRow& stop = road.stops[route.stops[k]];
            if (k > 0) {
                const int32_t from = road.stops[route.stops[k - 1]].junction;
                const double leg = oracle.DistancesFrom(from)[static_cast<size_t>(stop.junction - 1)];
                ASSERT_NE(leg, host::oracle::kUnreachable)
                    << NodeName(from) << " to " << NodeName(stop.junction);
                sum += leg;
            }
            const CsvRecord& out = written[route.stops[k]];
            SCOPED_TRACE(out.at("Name"));
            EXPECT_EQ(out.at("Name"), NodeName(stop.junction));
            EXPECT_EQ(out.at("RouteName"), road.routeNames ? stop.route : "");
            EXPECT_EQ(out.at("Sequence"), std::to_string(k + 1));
            EXPECT_EQ(out.at("Status"), "0");
            EXPECT_NEAR(std::stod(out.at("Cumul_Weight")), sum, 1e-9 * std::max(1.0, sum));
        }
        EXPECT_NEAR(std::stod(row.at("Total_Weight")), sum, 1e-9 * std::max(1.0, sum));
    }
}

std::vector<StopRow> OneRoute(const std::vector<int32_t>& junctions) {
    std::vector<StopRow> stops;
    for (const int32_t junction : junctions) {
        stops.push_back({junction, "", 0});
    }
    return stops;
}

INSTANTIATE_TEST_SUITE_P(
    Roads,
    RouteOracleTest,
    ::testing::Values(RoadCase{"MonacoSample", kData / "roads/monaco.gr", kData / "roads/monaco.co",
                               OneRoute({1, 700, 1400, 2100, 350}), false, false,
                               kData / "route/monaco-stops.csv"},
                      RoadCase{"Porto",
                               kSharedData / "roads/porto.gr",
                               kSharedData / "roads/porto.co",
                               OneRoute({1, 20000, 40000, 62456, 5000, 30000}),
                               false,
                               false,
                               {}},
                      // Rows of two routes interleaved, named out of order, route b's by descending Sequence.
                      RoadCase{"PortoByRouteName",
                               kSharedData / "roads/porto.gr",
                               kSharedData / "roads/porto.co",
                               {{20000, "b", 3},
                                {1, "a", 1},
                                {40000, "b", 2},
                                {45000, "a", 2},
                                {62456, "b", 1},
                                {15000, "a", 3}},
                               true,
                               true,
                               {}}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return info.param.name; });

}  // namespace
}  // namespace meridane::tools::testing
