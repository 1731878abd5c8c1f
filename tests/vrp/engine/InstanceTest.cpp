/*
 * Checks instance readers, a route checker and a solver set-up against published benchmark data.
 * Tours are read as flat id lists, decoded into one customer list per vehicle, then either judged
 * by the checker or loaded into the solver's folder. Customer 0 is the depot throughout, so
 * customer numbers, matrix indices and order ids coincide from 1 upwards. The last test closes the
 * loop: it loads routes, compares the totals, writes the solution as text, parses it back and runs
 * the checker on the result.
 */
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/RouteChecker.h"
#include "tests/support/vrp/SolomonSetup.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Neighborhood.h"

namespace {

using namespace vrptest;

TEST(Instances, TsplibOptimalToursHaveTheirPublishedLengths) {
    struct Case {
        const char* name;
        int32_t cities;
        int64_t optimum;
    };

    for (const Case& c : {Case{"eil51", 51, 426}, Case{"berlin52", 52, 7542}}) {
        std::string error;
        const auto instance = ReadTsplib(DataFile(std::string(c.name) + ".tsp"), error);
        ASSERT_TRUE(instance) << error;
        EXPECT_EQ(instance->size(), c.cities);
        const auto tour = ReadTourSection(DataFile(std::string(c.name) + ".opt.tour"), error);
        ASSERT_TRUE(tour) << error;
        ASSERT_EQ(tour->size(), size_t(c.cities));
        std::vector<int32_t> cities;
        for (int32_t id : *tour) {
            // Tour files number cities from 1 while the instance indexes them from 0, so id 51 of
            // eil51 becomes index 50.
            cities.push_back(id - 1);
        }
        EXPECT_EQ(instance->tour_length(cities), c.optimum) << c.name;
    }
}

TEST(Instances, SolomonReaderTakesTheFirstCustomers) {
    std::string error;
    for (int32_t n : {25, 50, 100}) {
        // The third argument caps how many customers are kept. The depot is not counted, so n = 25
        // leaves 26 entries in customers, with the depot's closing time of 1236 at index 0.
        const auto instance = ReadSolomon(DataFile("C101.txt"), error, n);
        ASSERT_TRUE(instance) << error;
        EXPECT_EQ(instance->name, "C101");
        EXPECT_EQ(instance->customer_count(), n);
        EXPECT_EQ(instance->vehicles, 25);
        EXPECT_EQ(instance->capacity, 200.0);
        EXPECT_EQ(instance->customers[0].due, 1236.0);
        EXPECT_EQ(instance->customers[1].ready, 912.0);
    }
}

TEST(Instances, ReadersRefuseMalformedFiles) {
    host::testing::TempFolder folder;

    struct Case {
        const char* text;
        bool tsp;
    };

    // In order: an unsupported weight type; three cities declared but two given; one declared but
    // two given; a coordinate that is not a number; customer ids jumping from 0 to 2; a depot
    // window opening at 10 and closing at 5; and a file that ends at its VEHICLE heading.
    const std::vector<Case> cases = {
        {"NAME : x\nTYPE : TSP\nDIMENSION : 2\nEDGE_WEIGHT_TYPE : GEO\nNODE_COORD_SECTION\n1 0 0\n2 1 1\n",
         true},
        {"NAME : x\nDIMENSION : 3\nEDGE_WEIGHT_TYPE : EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 1 1\nEOF\n", true},
        {"NAME : x\nDIMENSION : 1\nEDGE_WEIGHT_TYPE : EUC_2D\nNODE_COORD_SECTION\n1 0 0\n2 1 1\n", true},
        {"NAME : x\nDIMENSION : 2\nEDGE_WEIGHT_TYPE : EUC_2D\nNODE_COORD_SECTION\n1 0 zero\n", true},
        {"C1\n\nVEHICLE\nNUMBER CAPACITY\n25 200\nCUSTOMER\nheading\n0 40 50 0 0 1236 0\n2 1 1 1 1 2 0\n",
         false},
        {"C1\n\nVEHICLE\nNUMBER CAPACITY\n25 200\nCUSTOMER\nheading\n0 40 50 0 10 5 0\n", false},
        {"C1\nVEHICLE\n", false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = folder.Write("case" + std::to_string(i), cases[i].text).string();
        std::string error;
        // Calling has_value() in both branches gives the conditional a single type, whatever each
        // reader returns.
        const bool read =
            cases[i].tsp ? ReadTsplib(path, error).has_value() : ReadSolomon(path, error).has_value();
        EXPECT_FALSE(read) << cases[i].text;
        EXPECT_FALSE(error.empty()) << i;
    }
    std::string error;
    EXPECT_FALSE(ReadTsplib(folder.File("absent").string(), error));
    EXPECT_FALSE(ReadTourSection(folder.File("absent").string(), error));
}

// One tour file with the route count and distance it must yield. The distance has four decimals,
// which is why the tests compare within 5e-5, half a unit of the last place. It can't be derived
// from the digits in the file name: R101 has 1650798 there but 1650.7992 here.
struct MinimumVehicleTour {
    const char* instance;
    const char* tour;
    size_t routes;
    double distance;
};

const MinimumVehicleTour kTours[] = {
    {"C101", "C101.100.10.828937.tour", 10, 828.9369},
    {"R101", "R101.100.19.1650798.tour", 19, 1650.7992},
    {"RC201", "RC201.100.4.1406937.tour", 4, 1406.9401},
};

TEST(RouteChecker, AcceptsTheMinimumVehicleToursWithTheirDistances) {
    for (const MinimumVehicleTour& t : kTours) {
        std::string error;
        const auto instance = ReadSolomon(DataFile(std::string(t.instance) + ".txt"), error);
        ASSERT_TRUE(instance) << error;
        const auto tour = ReadTourSection(DataFile(t.tour), error);
        ASSERT_TRUE(tour) << error;
        const auto routes = DecodeLkhRoutes(*tour, instance->customer_count());
        EXPECT_EQ(routes.size(), t.routes) << t.instance;
        const RouteCheck check = CheckSolomonRoutes(*instance, routes);
        // The conditional keeps faults[0] from being read when the list is empty.
        EXPECT_TRUE(check.feasible()) << t.instance << ": " << (check.faults.empty() ? "" : check.faults[0]);
        EXPECT_NEAR(check.distance, t.distance, 5e-5) << t.instance;
    }
}

TEST(RouteChecker, RejectsACustomerMovedIntoAnotherRouteAndEveryOtherFault) {
    std::string error;
    const auto instance = ReadSolomon(DataFile("C101.txt"), error);
    ASSERT_TRUE(instance) << error;
    const auto routes = DecodeLkhRoutes(*ReadTourSection(DataFile("C101.100.10.828937.tour"), error),
                                        instance->customer_count());
    // The edits below index routes[0] and routes[1] directly, so the test has to stop here if
    // there are fewer than two.
    ASSERT_GE(routes.size(), 2u);

    auto moved = routes;
    // The customer is copied before it is popped from its old route. It is still visited exactly
    // once, so the rejection has to come from the routes themselves and not from the visit count.
    moved[1].insert(moved[1].begin() + 1, moved[0].back());
    moved[0].pop_back();
    EXPECT_FALSE(CheckSolomonRoutes(*instance, moved).feasible());

    auto twice = routes;
    twice[1].push_back(twice[0][0]);
    EXPECT_FALSE(CheckSolomonRoutes(*instance, twice).feasible());

    auto missing = routes;
    // Dropping a route's last customer lowers its load and leaves the earlier arrivals as they
    // were, so the unvisited customer is expected to be the only fault.
    missing[0].pop_back();
    const RouteCheck check = CheckSolomonRoutes(*instance, missing);
    ASSERT_EQ(check.faults.size(), 1u);
    EXPECT_NE(check.faults[0].find("visited 0 times"), std::string::npos);

    // All customers on one vehicle: over capacity and past the horizon.
    std::vector<std::vector<int32_t>> one(1);
    for (const auto& r : routes) {
        one[0].insert(one[0].end(), r.begin(), r.end());
    }
    EXPECT_GE(CheckSolomonRoutes(*instance, one).faults.size(), 2u);
}

TEST(FolderBuilder, BuildsTheFirstCustomersOfASolomonInstance) {
    std::string error;
    const auto instance = ReadSolomon(DataFile("R101.txt"), error, 25);
    ASSERT_TRUE(instance) << error;
    std::vector<double> xs, ys;
    for (const auto& c : instance->customers) {
        xs.push_back(c.x);
        ys.push_back(c.y);
    }
    // The loop above includes the depot, so the matrix covers 26 points, indexed 0 to 25.
    MatrixImpedance calc = MatrixImpedance::FromPoints(xs, ys);
    FolderFixture f(SolomonTable(*instance), calc);
    meridane::VRP::Folder& folder = f.folder();
    EXPECT_EQ(folder.orders().count(), 25);
    EXPECT_EQ(folder.unassigned().count(), 25);
    EXPECT_EQ(folder.routes().count(), 25);
    const meridane::VRP::Order& first = *f.order(1);
    EXPECT_EQ(first.delivery[0], instance->customers[1].demand);
    EXPECT_EQ(first.windows.count, 1u);
    EXPECT_EQ(first.windows.start1, instance->customers[1].ready);
    EXPECT_TRUE(first.validate());
    double time = 0.0, distance = 0.0;
    ASSERT_TRUE(calc.query(0, 1, time, distance));
    // Travel time equals distance here, as Solomon instances assume unit speed.
    EXPECT_DOUBLE_EQ(time, instance->distance(0, 1));
    // Index 26 is one past the last point, and the query must report failure instead of returning
    // values.
    EXPECT_FALSE(calc.query(0, 26, time, distance));
    // For 25 orders this is 57, so a change in how the sequence is sized shows up here.
    EXPECT_EQ(f.route(0)->sequence()->capacity(), 2 * 25 + 7);
}

// The solver's set-up of a Solomon instance prices the best-known routes as one fixed cost per vehicle plus
// their distance, and the written solution reads back into the same routes, which the checker accepts.
TEST(SolomonSetup, PricesTheBestKnownRoutesAndWritesThemAsTheCheckerReadsThem) {
    for (const MinimumVehicleTour& t : kTours) {
        std::string error;
        const auto instance = ReadSolomon(DataFile(std::string(t.instance) + ".txt"), error);
        ASSERT_TRUE(instance) << error;
        SolomonSetup setup(*instance);
        ASSERT_EQ(setup.status, 0) << t.instance;
        meridane::VRP::Folder& folder = *setup.folder;
        ASSERT_EQ(folder.routes().count(), instance->vehicles);
        ASSERT_EQ(folder.routes().step_count(), 6);
        // Expected per_route flag of each step by position: set for steps 0, 3 and 5, clear for 1,
        // 2 and 4. The step count asserted above keeps step(i) within range.
        const std::vector<uint8_t> perRoute = {1, 0, 0, 1, 0, 1};
        for (int32_t i = 0; i < 6; ++i) {
            EXPECT_EQ(folder.routes().step(i).per_route, perRoute[size_t(i)]) << i;
            EXPECT_EQ(folder.routes().step(i).balance, 0) << i;
        }
        EXPECT_EQ(folder.routes().step(2).neighborhood->kind_count(), 2);
        EXPECT_EQ(folder.routes().step(2).neighborhood->kind(1), 15u);
        const auto routes =
            DecodeLkhRoutes(*ReadTourSection(DataFile(t.tour), error), instance->customer_count());
        for (size_t r = 0; r < routes.size(); ++r) {
            meridane::VRP::Route& route = *folder.routes().get_route(int32_t(r));
            // Each route is loaded as a bracket: begin_load_stops, one LoadStop per customer in
            // visiting order, then EndLoadStops. LoadStop and EndLoadStops return 0 on success.
            // The totals are read only after every route has been closed.
            ASSERT_TRUE(route.begin_load_stops());
            for (const int32_t c : routes[r]) {
                ASSERT_EQ(route.LoadStop(meridane::VRP::kOrderStop, uint32_t(c)), 0u)
                    << t.instance << " " << c;
            }
            EXPECT_EQ(route.EndLoadStops(true, true), 0u) << t.instance << " route " << r;
        }
        const meridane::VRP::Folder_obj& totals = folder.objective().totals;
        EXPECT_EQ(totals.routes_used, int32_t(t.routes));
        EXPECT_EQ(totals.orders_routed, instance->customer_count());
        // For C101 this is 10 * kFixedCost + 828.9369. The folder holds a route for each of the 25
        // vehicles, so the 15 left empty must add nothing to the cost.
        EXPECT_NEAR(totals.cost, double(t.routes) * SolomonSetup::kFixedCost + t.distance, 5e-5)
            << t.instance;
        // The vectors must match in route order and stop order, and unused vehicles must not
        // appear as empty routes.
        EXPECT_EQ(SolutionRoutes(folder), routes);
        std::ostringstream written;
        WriteSolution(written, SolutionRoutes(folder));
        std::istringstream lines(written.str());
        std::vector<std::vector<int32_t>> read;
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string word, colon;
            size_t number = 0;
            // Extraction of the number stops at the first non-digit, so "Route 1: 5 3" gives
            // "Route", 1 and ":". The colon must be followed by a space, or the first customer
            // would be swallowed into that token.
            fields >> word >> number >> colon;
            EXPECT_EQ(word, "Route");
            // Routes are numbered from 1 without gaps. The check comes before emplace_back, so
            // read.size() still counts only the earlier lines.
            EXPECT_EQ(number, read.size() + 1);
            EXPECT_EQ(colon, ":");
            read.emplace_back();
            // Reading stops at the end of the line or at the first token that is not an integer.
            // Lost customers then show up in the comparison with routes below.
            for (int32_t c; fields >> c;) {
                read.back().push_back(c);
            }
        }
        EXPECT_EQ(read, routes) << t.instance;
        EXPECT_TRUE(CheckSolomonRoutes(*instance, read).feasible()) << t.instance;
    }
}

}  // namespace
