// The vrp command run as a user runs it, on a 3 x 3 grid of streets one minute and 100 m apart: every
// order is on exactly one route, each route's travel time is the sum of the grid's shortest legs (the
// Manhattan distance) through its orders in sequence, an order no route can take leaves the command
// successful, and bad files and failed solves end it with their exit codes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/model/DimacsParser.h"

#include "tests/support/LocationOracle.h"
#include "tests/support/SharedData.h"
#include "tests/support/TempFolder.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/VRPCostTables.h"
#include "tests/support/vrp/VRPSolutionChecker.h"
#include "tests/tools/OutputFiles.h"
#include "tests/tools/RunCommand.h"
#include "tests/tools/VRPOutputTables.h"

namespace meridane::tools::testing {
namespace {

using ::testing::HasSubstr;

// The build supplies the path of the command under test. RunCommand starts it with the fixture's
// arguments and hands back exit code and stderr; the tests then read the files in the output
// folder. What they expect is worked out apart from the command, from the grid's geometry or by
// the solution checker, so a wrong cost in the command cannot confirm itself.
const std::filesystem::path kCommand = MERIDANE_CLI_PATH;

// Junction r * 3 + c + 1 at (100 c, 100 r); every street open both ways.
std::string GridNetwork() {
    std::string text =
        "network name=Grid kind=2 sr=projected:9\n"
        "attribute Minutes cost units=21\n"
        "attribute Meters cost units=9\n";
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Row 1, column 1 gives junction 1 * 3 + 1 + 1 = 5 at (100, 100). Numbers start at 1,
            // which leaves 0 free to mean no neighbour below.
            text += "junction " + std::to_string(r * 3 + c + 1) + " " + std::to_string(100 * c) + " " +
                    std::to_string(100 * r) + "\n";
        }
    }
    int edge = 1;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int from = r * 3 + c + 1;
            // Each junction is joined only to the next one in its row and the one in the next row,
            // so no street is written twice. Junction 5 gives edges to 6 and 8, junction 9 gives
            // none, and the whole grid has 12 edges.
            for (const int to : {c < 2 ? from + 1 : 0, r < 2 ? from + 3 : 0}) {
                if (to != 0) {
                    text += "edge " + std::to_string(edge++) + " " + std::to_string(from) + " " +
                            std::to_string(to) + " Minutes=1/1 Meters=100/100\n";
                }
            }
        }
    }
    return text;
}

struct Point {
    double x = 0.0;
    double y = 0.0;
};

// The orders, on junctions; each takes one minute of service.
const std::map<std::string, Point> kOrders = {
    {"A", {200, 0}}, {"B", {200, 200}}, {"C", {0, 200}}, {"E", {100, 100}}, {"F", {100, 200}}};
// Junction 1, the corner of the grid. The GeoJSON text in SetUp repeats these coordinates as
// literals, so the two have to change together.
constexpr Point kDepot = {0, 0};

// The grid's shortest travel time between two junctions, in minutes.
double GridMinutes(Point a, Point b) {
    // Every street is open both ways and costs one minute per 100 m, so the shortest path is the
    // Manhattan distance. From A (200, 0) to C (0, 200) that is (200 + 200) / 100 = 4 minutes.
    return (std::abs(a.x - b.x) + std::abs(a.y - b.y)) / 100.0;
}

// A missing column and an empty cell both read as 0. Where emptiness matters the caller has to
// look at the cell itself first, as the break test does with Sequence. Text that does not start
// with a number makes std::stod throw.
double Number(const CsvRecord& record, const std::string& field) {
    const auto found = record.find(field);
    return found == record.end() || found->second.empty() ? 0.0 : std::stod(found->second);
}

class VRPCommandTest : public ::testing::Test {
protected:
    // Besides running before each test, this is called again inside the loops over cases: it
    // writes the default input files anew and points the paths back at them, so one case's tables
    // do not reach the next.
    void SetUp() override {
        network_ = folder_.Write("grid.hnet", GridNetwork());
        std::string orders = "Name,X,Y,ServiceTime\n";
        // The map iterates by name, so the rows come out as A, B, C, E, F. GridPlaces walks the
        // same map to number the orders 1 to 5, and the checker depends on both orders being the
        // same.
        for (const auto& [name, point] : kOrders) {
            orders += name + "," + std::to_string(point.x) + "," + std::to_string(point.y) + ",1\n";
        }
        orders_ = folder_.Write("orders.csv", orders);
        // The depot as GeoJSON, the orders as CSV: both point formats.
        depots_ = folder_.Write("depots.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"Name": "D"}, "geometry": {"type": "Point", "coordinates": [0, 0]}}]})");
        // Two routes of three places hold the five orders with one to spare, while one route alone
        // cannot take them all.
        routes_ = WriteRoutes(3, 3);
        // Only the path is set here. The tests of refused input rely on the folder not existing
        // until the command writes to it.
        output_ = folder_.File("out");
    }

    // Two routes from and to D that take at most first and second orders.
    std::filesystem::path WriteRoutes(int first, int second) const {
        return folder_.Write(
            "routes.csv",
            "Name,StartDepotName,EndDepotName,EarliestStartTime,LatestStartTime,MaxOrderCount\n"
            "R1,D,D,08:00,09:00," +
                std::to_string(first) + "\nR2,D,D,08:00,09:00," + std::to_string(second) + "\n");
    }

    // The paths are read when this is called, so a test that changes routes_ or orders_ has to do
    // so before. The extra arguments go last, after the options that each run needs.
    std::vector<std::string> Arguments(std::vector<std::string> more = {}) const {
        std::vector<std::string> arguments = {"vrp",
                                              "--network",
                                              network_.string(),
                                              "--orders",
                                              orders_.string(),
                                              "--depots",
                                              depots_.string(),
                                              "--routes",
                                              routes_.string(),
                                              "--output",
                                              output_.string(),
                                              "--quiet"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    host::testing::TempFolder folder_;
    std::filesystem::path network_;
    std::filesystem::path orders_;
    std::filesystem::path depots_;
    std::filesystem::path routes_;
    std::filesystem::path output_;
};

// Each order on one route, at a sequence of its own; each route's order count, its limit, and its travel
// and total times against the grid's legs through its orders in sequence, depot to depot.
TEST_F(VRPCommandTest, EachOrderIsRoutedOnceAndRoutesCostTheGridsLegs) {
    // The routes' start times are clock times without a day; the default date supplies one and
    // keeps the run independent of the day it is made on.
    const CommandResult result = RunCommand(kCommand, Arguments({"--default-date", "2023-01-01"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<CsvRecord> orders = ReadCsvRecords(output_ / "Orders.csv");
    const std::vector<CsvRecord> routes = ReadCsvRecords(output_ / "Routes.csv");
    // Five rows, together with the check below that no name comes twice, leave no room for a lost
    // order.
    ASSERT_EQ(orders.size(), kOrders.size());
    ASSERT_EQ(routes.size(), 2u);

    // Per route, its orders by sequence.
    std::map<std::string, std::map<int, std::string>> sequences;
    std::set<std::string> seen;
    for (const CsvRecord& order : orders) {
        const std::string& name = order.at("Name");
        EXPECT_TRUE(seen.insert(name).second) << name << " written twice";
        // Fatal, because an order without a route would be filed under an empty route name and the
        // sums below would leave it out unnoticed.
        ASSERT_FALSE(order.at("RouteName").empty()) << name << " is not routed";
        const int sequence = static_cast<int>(Number(order, "Sequence"));
        // emplace does not overwrite: its second member is false when the route already has an
        // order at this sequence, which is how a shared position shows up.
        EXPECT_TRUE(sequences[order.at("RouteName")].emplace(sequence, name).second)
            << name << " shares sequence " << sequence;
    }
    EXPECT_EQ(seen.size(), kOrders.size());

    for (const CsvRecord& route : routes) {
        const std::string& name = route.at("Name");
        SCOPED_TRACE(name);
        // Indexing creates an empty map for a route that got no orders, so such a route is checked
        // too, against an order count and times of 0.
        const std::map<int, std::string>& stops = sequences[name];
        EXPECT_EQ(Number(route, "OrderCount"), static_cast<double>(stops.size()));
        // The limit of three comes from WriteRoutes(3, 3) in SetUp.
        EXPECT_LE(stops.size(), 3u);
        double travel = 0.0;
        Point at = kDepot;
        int expectedSequence = 2;  // The start depot is the first stop.
        // The map is sorted by sequence, so the loop drives the route in order. A route with three
        // orders must show 2, 3 and 4, without a gap.
        for (const auto& [sequence, order] : stops) {
            EXPECT_EQ(sequence, expectedSequence++);
            travel += GridMinutes(at, kOrders.at(order));
            at = kOrders.at(order);
        }
        // The leg back to the depot. A route through A and then B travels 2 + 2 + 4 = 8 minutes.
        travel += stops.empty() ? 0.0 : GridMinutes(at, kDepot);
        EXPECT_DOUBLE_EQ(Number(route, "TotalTravelTime"), travel);
        // Each order adds its one minute of service, so the route through A and B totals 8 + 2 =
        // 10. The orders have no time windows, so no waiting time is expected.
        EXPECT_DOUBLE_EQ(Number(route, "TotalTime"), travel + static_cast<double>(stops.size()));
    }
    // A visit at each end of each route.
    EXPECT_EQ(ReadCsvRecords(output_ / "DepotVisits.csv").size(), 4u);
}

// The same solve written as GeoJSON with straight lines: each route that has orders runs from the depot
// and back to it, and each order's feature names its route.
TEST_F(VRPCommandTest, GeoJsonOutputCarriesTheRoutesLines) {
    const CommandResult result =
        RunCommand(kCommand, Arguments({"--format", "geojson", "--output-lines", "straight"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json routes =
        nlohmann::json::parse(host::testing::TempFolder::Read(output_ / "Routes.geojson"));
    // Both routes are written whether they got orders or not, so the loop has to cope with an
    // unused one.
    ASSERT_EQ(routes["features"].size(), 2u);
    for (const nlohmann::json& route : routes["features"]) {
        // A route without orders has no drive to draw, so its geometry is not looked at.
        if (route["properties"]["OrderCount"] == 0) {
            continue;
        }
        // The coordinates are a list of paths, each a list of positions. The first position of the
        // first path is therefore the start of the route and the last of the last path its end,
        // however many paths lie between.
        const nlohmann::json& paths = route["geometry"]["coordinates"];
        ASSERT_FALSE(paths.empty());
        // The JSON library compares numbers by value, so a written 0.0 equals the integer 0 here.
        EXPECT_EQ(paths.front().front(), nlohmann::json::array({0, 0}));
        EXPECT_EQ(paths.back().back(), nlohmann::json::array({0, 0}));
    }
    const nlohmann::json orders =
        nlohmann::json::parse(host::testing::TempFolder::Read(output_ / "Orders.geojson"));
    ASSERT_EQ(orders["features"].size(), kOrders.size());
    for (const nlohmann::json& order : orders["features"]) {
        // An unrouted order would carry null or no value, which is not a string, so this also
        // shows that all five orders were routed.
        EXPECT_TRUE(order["properties"]["RouteName"].is_string()) << order.dump();
    }
}

// A break on each route, on the internal matrix: both are taken, each at a sequence of its own among its
// route's stops, and each route's break service time is the break's.
TEST_F(VRPCommandTest, EachRoutesBreakIsWritten) {
    // The windows open at 08:00, the earliest start of both routes, and run to 12:00, which leaves
    // ample time for ten minutes of break.
    const std::filesystem::path breaks = folder_.Write(
        "breaks.csv",
        "RouteName,ServiceTime,TimeWindowStart,TimeWindowEnd\nR1,10,08:00,12:00\nR2,10,08:00,12:00\n");
    const CommandResult result = RunCommand(kCommand, Arguments({"--breaks", breaks.string()}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<CsvRecord> written = ReadCsvRecords(output_ / "Breaks.csv");
    ASSERT_EQ(written.size(), 2u);
    // The positions taken by orders, per route; the loop over the breaks looks its own positions
    // up here.
    std::map<std::string, std::set<int>> sequences;
    for (const CsvRecord& order : ReadCsvRecords(output_ / "Orders.csv")) {
        sequences[order.at("RouteName")].insert(static_cast<int>(Number(order, "Sequence")));
    }
    for (const CsvRecord& brk : written) {
        SCOPED_TRACE(brk.at("RouteName"));
        // Number would turn an empty cell into 0, a sequence no order has, and the next check
        // would pass for a break that was never placed. So emptiness is ruled out first.
        ASSERT_FALSE(brk.at("Sequence").empty());
        // With orders at 2, 3 and 5, a break at 4 passes and a break at 3 fails.
        EXPECT_EQ(sequences[brk.at("RouteName")].count(static_cast<int>(Number(brk, "Sequence"))), 0u);
    }
    for (const CsvRecord& route : ReadCsvRecords(output_ / "Routes.csv")) {
        EXPECT_DOUBLE_EQ(Number(route, "TotalBreakServiceTime"), 10.0) << route.at("Name");
    }
}

// Two routes of one order each for five orders: three stay unrouted, which the solver reports, and the
// command still succeeds with its output written.
TEST_F(VRPCommandTest, UnroutedOrdersLeaveTheCommandSuccessful) {
    // This overwrites the routes.csv that SetUp wrote, and has to happen before Arguments is
    // called.
    routes_ = WriteRoutes(1, 1);
    const CommandResult result = RunCommand(kCommand, Arguments());
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Arguments passes --quiet, so the solver's messages are expected on stderr even when progress
    // is not drawn.
    EXPECT_THAT(result.err, HasSubstr("could not be routed"));
    EXPECT_THAT(result.err, HasSubstr("partial"));
    int routed = 0;
    for (const CsvRecord& order : ReadCsvRecords(output_ / "Orders.csv")) {
        routed += order.at("RouteName").empty() ? 0 : 1;
    }
    // One order on each route; the other three of the five rows are present with an empty
    // RouteName.
    EXPECT_EQ(routed, 2);
}

// Two orders pre-assigned to a route that takes one: the solve fails (exit code 1), yet the output is
// written so that the violations can be seen; the orders keep their route.
TEST_F(VRPCommandTest, PreAssignedViolationsFailTheSolveButWriteTheOutput) {
    // R1 may take one order but is given A and B below. R2 has room for three, so the failure
    // comes from the assignment to R1 and not from a lack of places.
    routes_ = WriteRoutes(1, 3);
    // A and B name R1 and a sequence, while C leaves all three cells blank. The file replaces the
    // default orders.csv, so only three orders take part.
    orders_ = folder_.Write("orders.csv",
                            "Name,X,Y,RouteName,Sequence,AssignmentRule\n"
                            "A,200,0,R1,1,1\n"
                            "B,200,200,R1,2,1\n"
                            "C,0,200,,,\n");
    const CommandResult result = RunCommand(kCommand, Arguments());
    // Not fatal, so that messages and output are still checked if the code differs.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Constraint violations detected while loading pre-assigned"));
    EXPECT_THAT(result.err, HasSubstr("the output is written"));
    const std::vector<CsvRecord> orders = ReadCsvRecords(output_ / "Orders.csv");
    ASSERT_EQ(orders.size(), 3u);
    // Rows 0 and 1 are A and B, since the output is expected in the order of the input. Nothing is
    // asserted about the route of C.
    EXPECT_EQ(orders[0].at("RouteName"), "R1");
    EXPECT_EQ(orders[1].at("RouteName"), "R1");
}

// Usage errors and bad files (2) and failed solves (1): each named on stderr, and no output written.
TEST_F(VRPCommandTest, BadInputAndFailedSolvesEndWithTheirExitCodes) {
    // One bad run: at most one file replaced, some arguments added, and the exit code and part of
    // the message that must follow. An empty file name leaves the default files as they are.
    struct Case {
        const char* name;
        // A file written before the run, and the arguments added to it.
        const char* file;
        const char* text;
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };

    // Code 2 stands for faults found in the options or while reading the files. The last case has
    // a well-formed file whose depot name matches nothing, which only the solve notices, hence
    // code 1.
    const Case cases[] = {
        {"routes cell count",
         "routes.csv",
         "Name,StartDepotName\nR1,D,D\n",
         {},
         2,
         "routes.csv line 2: the row has 3 cells"},
        {"routes value type",
         "routes.csv",
         "Name,StartDepotName,EndDepotName,MaxOrderCount\nR1,D,D,many\n",
         {},
         2,
         "routes.csv line 2: the value 'many' of 'MaxOrderCount' is not a whole number"},
        {"routes as GeoJSON", "routes.geojson", "{}", {}, 2, "routes.geojson: unknown table format"},
        {"orders without X", "orders.csv", "Name,Lat\nA,0\n", {}, 2, "no column named X"},
        {"time units", "", "", {"--time-field-units", "Meters2"}, 2, "--time-field-units: unknown units"},
        {"default date", "", "", {"--default-date", "soon"}, 2, "--default-date: 'soon'"},
        {"unknown depot",
         "routes.csv",
         "Name,StartDepotName,EndDepotName\nR1,Nowhere,D\n",
         {},
         1,
         "Routes (Name = \"R1\") has a StartDepotName value for an unknown depot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left a bad routes.csv or orders.csv behind. Without writing the
        // good files again, that older fault could be reported in place of the one under test.
        SetUp();
        if (*c.file) {
            const std::filesystem::path file = folder_.Write(c.file, c.text);
            // routes.geojson has another name than the default file, so routes_ must follow it. A
            // replaced orders.csv keeps its name, and orders_ already points there.
            routes_ = std::string(c.file).starts_with("routes") ? file : routes_;
        }
        std::vector<std::string> more;
        // Arguments come in pairs, option at even and value at odd positions. The values of the
        // two options named in the condition are passed as written; the value of another option is
        // taken as a file name and gets the folder in front. A new case with a plain value
        // therefore needs its option added to the condition.
        for (size_t i = 0; i < c.arguments.size(); ++i) {
            // File options name files of the folder.
            more.push_back(i % 2 == 1 && c.arguments[i - 1] != "--time-field-units" &&
                                   c.arguments[i - 1] != "--default-date"
                               ? folder_.File(c.arguments[i]).string()
                               : c.arguments[i]);
        }
        const CommandResult result = RunCommand(kCommand, Arguments(more));
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message));
        // The cases share one output path, so a case that did write output would also make the
        // later ones fail here.
        EXPECT_FALSE(std::filesystem::exists(output_));
    }
    // Arguments always adds --routes, so the command line without it is put together by hand.
    const CommandResult missing =
        RunCommand(kCommand, {"vrp", "--network", network_.string(), "--orders", orders_.string(), "--depots",
                              depots_.string(), "--output", output_.string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_THAT(missing.err, HasSubstr("--routes"));
}

// Splits at newlines and drops them. A last line without a newline is kept, and a final newline
// adds no empty line: "a\nb" and "a\nb\n" both give a and b. Blank lines in the middle stay.
std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    const std::string text = host::testing::TempFolder::Read(file);
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        // Stepping past the newline starts the next line; when none was found, the end of the text
        // stops the loop.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The places of the grid fixture as the checker names them: the depot D (ObjectID 1), then the orders in
// file order (ObjectIDs 1 ..).
std::vector<std::pair<vrptest::VRPPlace, Point>> GridPlaces() {
    // Index 0 is the depot and indexes 1 to 5 the orders. PlaceName, GridCosts and GridMatrix all
    // count on this. The depot and order A both have ObjectID 1, and only the kind tells them
    // apart.
    std::vector<std::pair<vrptest::VRPPlace, Point>> places = {{{vrptest::VRPPlace::Kind::Depot, 1}, kDepot}};
    int32_t oid = 1;
    for (const auto& [name, point] : kOrders) {
        places.push_back({{vrptest::VRPPlace::Kind::Order, oid++}, point});
    }
    return places;
}

// The name at an index of GridPlaces: 0 is D, 1 is A, 5 is F. The index must not exceed the number
// of orders, because the iterator is advanced without a check and then read.
std::string PlaceName(size_t index) {
    if (index == 0) {
        return "D";
    }
    auto it = kOrders.begin();
    std::advance(it, index - 1);
    return it->first;
}

// Legs of factor times the grid's minutes between the places.
vrptest::VRPCostTable GridCosts(double factor) {
    // The checker's own costs, computed from the geometry and not read from the matrix file, so
    // that a misread file shows as a fault. Rows are the starting places and columns the
    // destinations, both in the order of GridPlaces.
    const auto places = GridPlaces();
    std::vector<vrptest::VRPPlace> names;
    std::vector<std::vector<double>> times(places.size(), std::vector<double>(places.size()));
    for (size_t i = 0; i < places.size(); ++i) {
        names.push_back(places[i].first);
        for (size_t j = 0; j < places.size(); ++j) {
            times[i][j] = factor * GridMinutes(places[i].second, places[j].second);
        }
    }
    // Distances stay at zero: the matrix files have a Minutes column only, and the runs checked
    // with this table name no attribute for distance.
    const std::vector<std::vector<double>> distances(places.size(), std::vector<double>(places.size(), 0.0));
    return vrptest::MatrixCostTable(names, times, distances);
}

// The matrix table of the grid's places at factor times the grid's minutes.
std::string GridMatrix(double factor) {
    const auto places = GridPlaces();
    std::string text = "From,To,Minutes\n";
    for (size_t i = 0; i < places.size(); ++i) {
        for (size_t j = 0; j < places.size(); ++j) {
            // A place has no row to itself, so six places give 30 rows. The first pair is D,A and
            // the last F,E, which BadMatricesAreRefused uses when it cuts the text. At factor 3
            // the first row reads D,A,6.000000.
            if (i != j) {
                text += PlaceName(i) + "," + PlaceName(j) + "," +
                        std::to_string(factor * GridMinutes(places[i].second, places[j].second)) + "\n";
            }
        }
    }
    return text;
}

// The orders' routes by name, from the output.
std::map<std::string, std::string> RouteOf(const std::filesystem::path& output) {
    // An unrouted order is kept with an empty route name, so the rules can tell it from an order
    // missing in the output, for which at would throw.
    std::map<std::string, std::string> routes;
    for (const CsvRecord& order : ReadCsvRecords(output / "Orders.csv")) {
        routes[order.at("Name")] = order.at("RouteName");
    }
    return routes;
}

// Each optional table solved on the network and over a matrix of three times the grid's minutes: the
// checker passes every output against the costs of that solve, and each table's own rule holds.
TEST_F(VRPCommandTest, OptionalTablesAndTheMatrixPassTheChecker) {
    using vrptest::VRPRow;

    // An input table of a case: the option that takes it, the file name to write it under and its
    // contents.
    struct File {
        const char* option;
        const char* name;
        const char* text;
    };

    // One configuration, solved twice. The files go to the command, the unwritten rows to the
    // checker, and both must describe the same table. The rule states what this table in
    // particular demands and is null where the checker alone judges.
    struct Case {
        const char* name;
        std::vector<File> files;
        // Rows of the classes the command does not write, for the checker.
        std::map<std::string, std::vector<VRPRow>> unwritten;
        std::function<void(const std::map<std::string, std::string>& routeOf)> rule;
    };

    const Case cases[] = {
        {"plain", {}, {}, nullptr},
        {"specialties",
         {{"--specialties", "specialties.csv", "Name\nLift\n"},
          {"--routes", "routes.csv",
           "Name,StartDepotName,EndDepotName,EarliestStartTime,LatestStartTime,MaxOrderCount,SpecialtyNames\n"
           "R1,D,D,08:00,09:00,3,\nR2,D,D,08:00,09:00,3,Lift\n"},
          {"--orders", "orders.csv",
           "Name,X,Y,ServiceTime,SpecialtyNames\nA,200,0,1,Lift\nB,200,200,1,\nC,0,200,1,Lift\n"
           "E,100,100,1,\nF,100,200,1,\n"}},
         {{"Specialties", {InputRow(1, {{"Name", TextValue("Lift")}})}}},
         [](const std::map<std::string, std::string>& routeOf) {
             // A and C ask for Lift and only R2 offers it. Both fit, since R2 takes three orders.
             EXPECT_EQ(routeOf.at("A"), "R2");
             EXPECT_EQ(routeOf.at("C"), "R2");
         }},
        {"order pairs",
         {{"--order-pairs", "pairs.csv", "FirstOrderName,SecondOrderName\nA,C\n"}},
         {{"OrderPairs",
           {InputRow(1, {{"FirstOrderName", TextValue("A")}, {"SecondOrderName", TextValue("C")}})}}},
         [](const std::map<std::string, std::string>& routeOf) {
             // The pair has to share a route. Which of the two routes it is stays open, so the
             // names are only compared with each other.
             EXPECT_EQ(routeOf.at("A"), routeOf.at("C"));
         }},
        {"renewals",
         {{"--routes", "routes.csv",
           "Name,StartDepotName,EndDepotName,EarliestStartTime,LatestStartTime,Capacities\n"
           "R1,D,D,08:00,09:00,2\n"},
          {"--orders", "orders.csv",
           "Name,X,Y,ServiceTime,DeliveryQuantities\nA,200,0,1,1\nB,200,200,1,1\nC,0,200,1,1\n"
           "E,100,100,1,1\nF,100,200,1,1\n"},
          {"--route-renewals", "renewals.csv", "RouteName,DepotName,ServiceTime\nR1,D,2\n"}},
         {},
         [](const std::map<std::string, std::string>& routeOf) {
             // R1 is the only route and carries 2, while the five orders need 1 each. That takes
             // three loads, so having all orders on R1 is possible only if it renews at the depot
             // at least twice.
             for (const auto& [order, route] : routeOf) {
                 EXPECT_EQ(route, "R1") << order;
             }
         }},
        {"dynamic seed points",
         {{"--route-seed-points", "seeds.csv", "RouteName,SeedPointType,X,Y\nR1,1,,\nR2,1,,\n"}},
         {{"RouteSeedPoints",
           {InputRow(1, {{"RouteName", TextValue("R1")}, {"SeedPointType", NumberValue(1)}}),
            InputRow(2, {{"RouteName", TextValue("R2")}, {"SeedPointType", NumberValue(1)}})}}},
         nullptr},
        {"zones",
         {{"--route-zones", "zones.geojson",
           R"({"type": "FeatureCollection", "features": [{"type": "Feature",
"properties": {"RouteName": "R1", "IsHardZone": 1}, "geometry": {"type": "Polygon",
"coordinates": [[[-50, -50], [250, -50], [250, 50], [-50, 50], [-50, -50]]]}}]})"}},
         {},
         [](const std::map<std::string, std::string>& routeOf) {
             // R1 keeps to the bottom row, where only A lies.
             for (const auto& [order, route] : routeOf) {
                 // The zone reaches up to y = 50 and the other four orders lie at 100 or 200. R2
                 // has room for three of them, so at least one stays unrouted; its empty route
                 // name also differs from R1, and the rule holds for it.
                 if (order != "A") {
                     EXPECT_NE(route, "R1") << order;
                 }
             }
         }},
        {"breaks",
         {{"--breaks", "breaks.csv",
           "RouteName,ServiceTime,TimeWindowStart,TimeWindowEnd\nR1,5,08:00,12:00\n"}},
         {},
         nullptr},
    };
    // Differs from 1 so that the two solves cannot be confused: a run that ignored the matrix
    // would report a third of the times the checker expects.
    constexpr double kMatrixFactor = 3.0;
    for (const Case& c : cases) {
        for (const bool matrix : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (matrix ? " over the matrix" : " on the network"));
            // Cases replace routes.csv and orders.csv, so the default tables are written back
            // before each of the two solves.
            SetUp();
            std::vector<std::string> more = {"--default-date", "2023-01-01"};
            for (const File& file : c.files) {
                const std::filesystem::path path = folder_.Write(file.name, file.text);
                // The options are C strings, and comparing those directly would compare addresses;
                // the string_view compares the text. Arguments already passes --routes and
                // --orders, so these two replace the path, while other tables are added as a new
                // option.
                if (std::string_view(file.option) == "--routes") {
                    routes_ = path;
                } else if (std::string_view(file.option) == "--orders") {
                    orders_ = path;
                } else {
                    more.insert(more.end(), {file.option, path.string()});
                }
            }
            if (matrix) {
                more.insert(more.end(),
                            {"--matrix", folder_.Write("matrix.csv", GridMatrix(kMatrixFactor)).string()});
            }
            const CommandResult result = RunCommand(kCommand, Arguments(more));
            // Fatal, because the output folder is shared between the runs: after a failure the
            // checks below could read the files of the solve before.
            ASSERT_EQ(result.exitCode, 0) << result.err;
            const vrptest::VRPTables output = ReadVRPOutput(output_);
            // A copy, because the case is const and every run also needs the depot. The depots are
            // not among the written classes, so D is given by hand as ObjectID 1, the same as in
            // GridPlaces.
            std::map<std::string, std::vector<VRPRow>> unwritten = c.unwritten;
            unwritten["Depots"] = {InputRow(1, {{"Name", TextValue("D")}})};
            const vrptest::VRPTables input = InputOf(output, unwritten);
            ASSERT_EQ(output.Rows("Orders").size(), kOrders.size());
            vrptest::VRPCheckUnits units;
            // 2023-01-01 as an OLE date, the day passed as --default-date. The two must agree, or
            // the checker would place clock times such as 08:00 on another day.
            units.defaultDate = 44927.0;
            // The costs follow the run: the grid's own minutes on the network, three times as much
            // over the matrix.
            const std::vector<std::string> faults =
                vrptest::CheckVRPSolution(input, output, GridCosts(matrix ? kMatrixFactor : 1.0), units);
            EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
            // Calling an empty std::function would throw, so cases without a rule stop at the
            // checker.
            if (c.rule) {
                c.rule(RouteOf(output_));
            }
        }
    }
}

// Bad matrix tables end the command with exit code 2, naming the fault, before anything is solved.
TEST_F(VRPCommandTest, BadMatricesAreRefused) {
    // A complete matrix of 30 rows, which several cases spoil in a single place so that only the
    // fault they name can be the reason for the refusal.
    const std::string full = GridMatrix(1.0);
    const std::string header = "From,To,Minutes\n";

    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> arguments;
        const char* message;
    };

    // The missing pair cuts off the last row, F,E, and puts an unknown pair in its place, so the
    // row count stays at 30 and the table is not merely too short. The negative cost replaces the
    // first row, D,A, by skipping to just after its newline. In the last case the matrix is
    // complete, and the refusal is about the line shapes: a matrix holds costs but no paths to
    // draw.
    const Case cases[] = {
        {"no To column", "From,Minutes\nD,1\n", {}, "a matrix needs the columns From and To"},
        {"no cost column", "From,To\nD,A\n", {}, "a cost column"},
        {"no impedance column", "From,To,Meters\nD,A,1\n", {}, "no column for the impedance Minutes"},
        {"too short", header + "D,A,2\nA,D,2\n", {}, "cannot give the 6 depots and orders"},
        {"missing pair", full.substr(0, full.rfind("F,E")) + "Z,Y,1\n", {}, "no cost from F to E"},
        {"repeated pair", full + "D,A,2\n", {}, "the pair D to A is given twice"},
        {"negative cost",
         header + "D,A,-1\n" + full.substr(full.find('\n', full.find("D,A,")) + 1),
         {},
         "is not a cost"},
        {"true shapes", full, {"--format", "geojson", "--output-lines", "true-shape"}, "straight or none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The matrix is given in every case, followed by the case's own arguments.
        std::vector<std::string> more = {"--matrix", folder_.Write("matrix.csv", c.text).string()};
        more.insert(more.end(), c.arguments.begin(), c.arguments.end());
        const CommandResult result = RunCommand(kCommand, Arguments(more));
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message));
        EXPECT_FALSE(std::filesystem::exists(output_));
    }
}

// The GeoJSON output over a matrix reads back with GDAL's ogrinfo: every class without error, the routes as
// multi-line strings (a straight line per leg) and one feature per order.
TEST_F(VRPCommandTest, GeoJsonOutputReadsBackWithOgrinfo) {
    const std::filesystem::path ogrinfo = FindOgrinfo();
    // ogrinfo is an optional tool, so its absence skips the test and does not fail it.
    if (ogrinfo.empty()) {
        GTEST_SKIP()
            << "ogrinfo (Debian package gdal-bin) is not installed: the GeoJSON output is not read back";
    }
    const CommandResult result =
        RunCommand(kCommand, Arguments({"--format", "geojson", "--matrix",
                                        folder_.Write("matrix.csv", GridMatrix(1.0)).string()}));
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // What the summary must say per class. Five orders and two routes come from the default
    // tables, and each route visits the depot at its start and its end, which makes four visits.
    const struct {
        const char* file;
        const char* geometry;
        const char* count;
    } classes[] = {{"Orders.geojson", "Geometry: Point", "Feature Count: 5"},
                   {"Routes.geojson", "Geometry: Multi Line String", "Feature Count: 2"},
                   {"DepotVisits.geojson", "Geometry: Point", "Feature Count: 4"}};

    for (const auto& c : classes) {
        SCOPED_TRACE(c.file);
        // Opens the file read-only and prints a summary of all layers without the features; the
        // summary holds the geometry type and the count looked for below.
        const CommandResult read = RunCommand(ogrinfo, {"-ro", "-al", "-so", (output_ / c.file).string()});
        EXPECT_EQ(read.exitCode, 0) << read.err;
        // GDAL writes its errors to stderr with the word ERROR, so this catches a complaint about
        // a file that was still opened.
        EXPECT_EQ(read.err.find("ERROR"), std::string::npos) << read.err;
        EXPECT_THAT(read.out, HasSubstr(c.geometry));
        EXPECT_THAT(read.out, HasSubstr(c.count));
    }
}

// A Solomon instance through the command, its customers placed on a unit grid of streets and its Euclidean
// times given as the matrix: every customer is routed within the fleet, and the checker passes the output.
TEST_F(VRPCommandTest, ASolomonInstanceOverItsMatrixPassesTheChecker) {
    const std::filesystem::path file = testsupport::SharedDataFolder() / "vrptw" / "solomon_100" / "C101.txt";
    // The instance is shared data that need not be present; without it the test is skipped with a
    // note on the file.
    if (!std::filesystem::exists(file)) {
        GTEST_SKIP() << testsupport::MissingSharedData(file);
    }
    std::string error;
    const std::optional<vrptest::SolomonInstance> instance = vrptest::ReadSolomon(file.string(), error);
    ASSERT_TRUE(instance) << error;
    const auto& customers = instance->customers;
    // Starting at 0 ties the grid to the origin, so coordinates must not be negative. The
    // junctions then cover every whole point up to the largest x and y.
    double xmax = 0.0;
    double ymax = 0.0;
    for (const auto& c : customers) {
        xmax = std::max(xmax, c.x);
        ymax = std::max(ymax, c.y);
    }
    // Junction y * (width) + x + 1 at (x, y); the streets' own costs are not used.
    const int width = static_cast<int>(xmax) + 1;
    // The extra one makes room for the last row: a largest y of 85 needs the 86 rows 0 to 85.
    const int height = static_cast<int>(ymax) + 1;
    std::string network = "network name=Grid kind=2 sr=projected:9\nattribute Minutes cost units=21\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // With a width of 96, the point (3, 2) is junction 2 * 96 + 3 + 1 = 196.
            network += "junction " + std::to_string(y * width + x + 1) + " " + std::to_string(x) + " " +
                       std::to_string(y) + "\n";
        }
    }
    int edge = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int from = y * width + x + 1;
            // As in GridNetwork, 0 means there is no neighbour on that side, and each street is
            // written once.
            for (const int to : {x + 1 < width ? from + 1 : 0, y + 1 < height ? from + width : 0}) {
                if (to != 0) {
                    network += "edge " + std::to_string(edge++) + " " + std::to_string(from) + " " +
                               std::to_string(to) + " Minutes=1/1\n";
                }
            }
        }
    }
    network_ = folder_.Write("solomon.hnet", network);
    // Minutes after midnight as a date and time, so 75 becomes 2023-01-01 01:15. Fractions of a
    // minute are cut off, and values have to stay below 1440, since the day is fixed.
    const auto clock = [](double minutes) {
        char text[32];
        std::snprintf(text, sizeof text, "2023-01-01 %02d:%02d", static_cast<int>(minutes) / 60,
                      static_cast<int>(minutes) % 60);
        return std::string(text);
    };
    // Customer 0 of the instance is the depot. The others are named by their index, and the orders
    // file and the matrix both take names from here, so they cannot drift apart.
    const auto name = [](size_t i) {
        return i == 0 ? std::string("D") : "C" + std::to_string(i);
    };
    const auto& depot = customers[0];
    depots_ = folder_.Write("depots.csv", "Name,X,Y,TimeWindowStart1,TimeWindowEnd1\nD," +
                                              std::to_string(depot.x) + "," + std::to_string(depot.y) + "," +
                                              clock(depot.ready) + "," + clock(depot.due) + "\n");
    std::string orders = "Name,X,Y,ServiceTime,TimeWindowStart1,TimeWindowEnd1,DeliveryQuantities\n";
    // Starts after the depot, so customer i is data row i and gets ObjectID i, the number the
    // places below are built with.
    for (size_t i = 1; i < customers.size(); ++i) {
        const auto& c = customers[i];
        orders += name(i) + "," + std::to_string(c.x) + "," + std::to_string(c.y) + "," +
                  std::to_string(c.service) + "," + clock(c.ready) + "," + clock(c.due) + "," +
                  std::to_string(c.demand) + "\n";
    }
    orders_ = folder_.Write("orders.csv", orders);
    std::string routes = "Name,StartDepotName,EndDepotName,EarliestStartTime,LatestStartTime,Capacities\n";
    // One route for each vehicle of the fleet, all alike: they may leave at any time in the
    // depot's window and carry the instance's capacity.
    for (int v = 1; v <= instance->vehicles; ++v) {
        routes += "V" + std::to_string(v) + ",D,D," + clock(depot.ready) + "," + clock(depot.due) + "," +
                  std::to_string(instance->capacity) + "\n";
    }
    routes_ = folder_.Write("routes.csv", routes);
    std::string matrix = "From,To,Minutes\n";
    std::vector<vrptest::VRPPlace> places;
    std::vector<std::vector<double>> times(customers.size(), std::vector<double>(customers.size()));
    for (size_t i = 0; i < customers.size(); ++i) {
        // The depot is ObjectID 1 of its class and customer i is ObjectID i of the orders. The
        // kind separates the depot from order 1.
        places.push_back({i == 0 ? vrptest::VRPPlace::Kind::Depot : vrptest::VRPPlace::Kind::Order,
                          static_cast<int32_t>(i == 0 ? 1 : i)});
        for (size_t j = 0; j < customers.size(); ++j) {
            times[i][j] = instance->distance(static_cast<int32_t>(i), static_cast<int32_t>(j));
            if (i != j) {
                char cost[40];
                // Seventeen significant digits bring a double back unchanged, so the command
                // solves with the very times the checker holds. The six decimals of std::to_string
                // would round the Euclidean distances.
                std::snprintf(cost, sizeof cost, "%.17g", times[i][j]);
                matrix += name(i) + "," + name(j) + "," + cost + "\n";
            }
        }
    }
    const CommandResult result =
        RunCommand(kCommand, Arguments({"--matrix", folder_.Write("matrix.csv", matrix).string(),
                                        "--capacity-count", "1", "--default-date", "2023-01-01"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const vrptest::VRPTables output = ReadVRPOutput(output_);
    // The depot's window is given to the checker as OLE dates, the day plus the minutes as a
    // fraction of it: 720 minutes after midnight is 44927.5.
    const vrptest::VRPTables input =
        InputOf(output, {{"Depots",
                          {InputRow(1, {{"Name", TextValue("D")},
                                        {"TimeWindowStart1", NumberValue(44927.0 + depot.ready / 1440.0)},
                                        {"TimeWindowEnd1", NumberValue(44927.0 + depot.due / 1440.0)}})}}});
    size_t routed = 0;
    for (const vrptest::VRPRow& order : output.Rows("Orders")) {
        routed += order.Text("ROUTENAME").empty() ? 0 : 1;
    }
    // All customers but number 0, the depot.
    EXPECT_EQ(routed, customers.size() - 1);
    size_t used = 0;
    for (const vrptest::VRPRow& route : output.Rows("Routes")) {
        // A route without a value for its order count is treated as unused.
        used += route.Number("ORDERCOUNT").value_or(0) > 0 ? 1 : 0;
    }
    EXPECT_LE(used, static_cast<size_t>(instance->vehicles));
    vrptest::VRPCheckUnits units;
    units.defaultDate = 44927.0;
    // The times are the same table the matrix file was written from. The distances are zero, as
    // the file gives minutes only.
    const std::vector<std::string> faults = vrptest::CheckVRPSolution(
        input, output,
        vrptest::MatrixCostTable(
            places, times,
            std::vector<std::vector<double>>(customers.size(), std::vector<double>(customers.size()))),
        units);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The demonstration's sample on the roads of Monaco, its travel times made into seconds as scripts/demo.sh
// makes them: every order is routed and the checker passes the output against the shortest paths of the
// Boost.Graph oracle between the junctions the points lie on.
TEST_F(VRPCommandTest, TheMonacoSamplePassesTheCheckerOnTheNetwork) {
    const std::filesystem::path data = MERIDANE_DATA_DIR;
    std::string seconds;
    for (std::string line : ReadLines(data / "roads/monaco-t.gr")) {
        // Only arc lines, "a from to weight", are changed: the weight after the last space is
        // divided by ten, so "a 1 2 57" becomes "a 1 2 5.700000". Comment and header lines pass
        // through as they are.
        if (line.starts_with("a ")) {
            const size_t weight = line.rfind(' ');
            line = line.substr(0, weight + 1) + std::to_string(std::stod(line.substr(weight + 1)) / 10.0);
        }
        seconds += line + "\n";
    }
    network_ = folder_.Write("monaco-seconds.gr", seconds);
    // The sample's own tables are used in place, so a change to them is tested here as well.
    depots_ = data / "vrp/monaco-depots.csv";
    orders_ = data / "vrp/monaco-orders.csv";
    routes_ = data / "vrp/monaco-routes.csv";
    const CommandResult result =
        RunCommand(kCommand, Arguments({"--coordinates", (data / "roads/monaco.co").string(),
                                        "--weight-units", "Seconds", "--default-date", "2027-01-04"}));
    ASSERT_EQ(result.exitCode, 0) << result.err;

    // The checker's network is loaded from the same two files as the command's, and its units have
    // to match --weight-units for the costs to be comparable.
    host::DimacsOptions options;
    options.costUnits = host::Units::Seconds;
    const host::NetworkResult network =
        host::LoadDimacsFiles(folder_.File("monaco-seconds.gr"), data / "roads/monaco.co", options);
    // The network is dereferenced for the cost table below, so a failed load has to end the test
    // here.
    ASSERT_TRUE(network.ok());
    const vrptest::VRPTables output = ReadVRPOutput(output_);
    // Each point lies on the junction it is named after; the depot on node 1.
    std::vector<vrptest::PlaceLocation> places = {
        {{vrptest::VRPPlace::Kind::Depot, 1}, host::oracle::NetworkPoint{true, 1}}};
    for (const vrptest::VRPRow& order : output.Rows("Orders")) {
        EXPECT_FALSE(order.Text("ROUTENAME").empty()) << order.Text("NAME");
        // The node number is what follows the first five characters of the order's name, so the
        // sample's names must keep that shape. A shorter name, or one without digits after them,
        // throws.
        const int32_t node = std::stoi(order.Text("NAME").substr(5));
        places.push_back(
            {{vrptest::VRPPlace::Kind::Order, order.oid}, host::oracle::NetworkPoint{true, node}});
    }
    // The depot's row is repeated here because the output has no depots. Its window, 07:00 to
    // 19:00, is given as fractions of a day without a date, and the default date below supplies
    // the day.
    const vrptest::VRPTables input =
        InputOf(output, {{"Depots",
                          {InputRow(1, {{"Name", TextValue("Depot")},
                                        {"TimeWindowStart1", NumberValue(7.0 / 24.0)},
                                        {"TimeWindowEnd1", NumberValue(19.0 / 24.0)}})}}});
    vrptest::VRPCheckUnits units;
    units.defaultDate = 46391.0;  // 2027-01-04
    // The cost table is in seconds and the output fields are in minutes: 90 from the table is 1.5
    // in a field.
    units.tableTimeToField = 1.0 / 60.0;
    // The oracle searches by the attribute Weight, the cost a DIMACS network gets, so paths and
    // times are found independently of the solver.
    const std::vector<std::string> faults = vrptest::CheckVRPSolution(
        input, output, vrptest::NetworkCostTable(*network.network, "Weight", "", places), units);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// The solve's statistics through --registry: the performance metrics and the diagnostics record printed with
// their codes, and the log line appended to LogFolder + LogFile.
TEST_F(VRPCommandTest, SolveStatisticsComeThroughTheRegistry) {
    // Folder and file name are joined as plain text, so the folder has to end with a slash.
    const std::string folder = folder_.Path().string() + "/";
    // In the raw string the doubled backslashes reach the JSON parser, which makes one of each
    // pair. The folder is spliced in unescaped, so its path must not contain quotes or
    // backslashes.
    const std::filesystem::path registry = folder_.Write(
        "registry.json", R"({"HKCU": {"Software\\ZANT\\Meridane": {"ReturnPerformanceMetrics": 1},
"Software\\ZANT\\Meridane\\VRPSolver": {"DiagnosticLevel": 3, "LogFolder": ")" +
                             folder + R"(", "LogFile": "vrp.log"}}})");
    const CommandResult result = RunCommand(kCommand, Arguments({"--registry", registry.string()}));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Messages carry their kind and code in front of the JSON record. Matching from the prefix on
    // ties each record to its code, and InputOrderCount shows the default five orders.
    EXPECT_THAT(result.err, HasSubstr("info 30210: {\"Component\": \"TQVRPSolver\""));
    EXPECT_THAT(result.err, HasSubstr("info 30211: {\"Component\": \"TQVRPSolver\", \"InputOrderCount\": 5"));
    const std::vector<std::string> log = ReadLines(folder_.File("vrp.log"));
    // The log is appended to, and the test's folder starts without one, so a single solve must
    // leave exactly one line.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0], HasSubstr("  Orders 5  Routes 2  TotalCost "));
}

}  // namespace
}  // namespace meridane::tools::testing
