/*
 * Tests the construction of routes by insertion, first as complete runs and then piece by piece.
 * The complete runs build folders from benchmark files, insert all the customers and hand the
 * resulting order lists to a checker that works from the instance alone. The other tests use a
 * handful of points on a plane and look at the choice of mode, the estimate of how many orders a
 * route can take, the countdown of those estimates and the price of opening an empty route. In
 * both kinds a table and a point matrix become a fixture, and the routes are activated and
 * evaluated before anything is asked of the engine. Orders take part in the insertion only after
 * they are marked.
 */
#include "vrp/engine/Insertion.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vrp/support/CountdownInterrupt.h"
#include "tests/vrp/support/FolderBuilder.h"
#include "tests/vrp/support/Instances.h"
#include "tests/vrp/support/MatrixImpedance.h"
#include "tests/vrp/support/RectangleZone.h"
#include "tests/vrp/support/RouteChecker.h"
#include "tests/vrp/support/SearchFixture.h"
#include "vrp/engine/Candidate.h"
#include "vrp/engine/ChoiceCandidateList.h"
#include "vrp/engine/Depot.h"
#include "vrp/engine/Folder.h"
#include "vrp/engine/FolderObjective.h"
#include "vrp/engine/InsertionContext.h"
#include "vrp/engine/Order.h"
#include "vrp/engine/Route.h"
#include "vrp/engine/RouteSegment.h"
#include "vrp/engine/SearchHeuristic.h"
#include "vrp/engine/Status.h"

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

namespace {

// Activates every route and gives it its empty sequence, as the front end does before the insertion.
void PrepareRoutes(FolderFixture& f) {
    Folder& folder = f.folder();
    // A sequence that already has entries is kept; only one with a count of zero is initialised. A
    // failed assertion here leaves this helper, not the test that called it.
    for (int32_t i = 0; i < folder.routes().count(); ++i) {
        f.route(i)->active = 1;
        Route_segment& sequence = *f.route(i)->sequence();
        if (sequence.count() == 0) {
            ASSERT_EQ(sequence.init_empty(), 0u);
        }
    }
    // The routes are evaluated in a second pass, once each of them is active and has a sequence,
    // and the objective is recomputed last, from evaluated routes.
    for (int32_t i = 0; i < folder.routes().count(); ++i) {
        folder.objective().evaluate_route(*f.route(i));
    }
    folder.objective().recompute();
}

void MarkAll(FolderFixture& f, const std::vector<int32_t>& ids) {
    // A marked order counts as waiting: with four marked, count_orders_to_insert gives 4, and it
    // is back at 0 after a complete insertion.
    for (const int32_t id : ids) {
        f.order(id)->marked = 1;
    }
}

// Both ends are included, so Range(1, 4) gives 1, 2, 3, 4, and a last below first gives an empty
// list.
std::vector<int32_t> Range(int32_t first, int32_t last) {
    std::vector<int32_t> ids;
    for (int32_t id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    return ids;
}

MatrixImpedance PointsOf(const vrptest::SolomonInstance& instance) {
    std::vector<double> xs, ys;
    // The points keep the order of the customer list, so a customer's index is also its node in
    // the matrix, with the depot at index 0.
    for (const auto& c : instance.customers) {
        xs.push_back(c.x);
        ys.push_back(c.y);
    }
    return MatrixImpedance::FromPoints(xs, ys);
}

}  // namespace

// The construction alone routes every customer of the first 25 and 50 of each instance, under each strategy
// it can choose for one depot, and the routes pass a checker that knows only the instance file.
TEST(Insertion, RoutesEveryCustomerOfSolomonPrefixesFeasibly) {
    // These values number the test's variants, not the engine's modes: kCheapestSeeded is 1 here
    // but expects mode 0 with seeding, while kRegret expects mode 2 without it.
    enum Variant {
        kCheapest,
        kCheapestSeeded,
        kRegret
    };

    struct Case {
        const char* file;
        int32_t customers;
        Variant variant;
    };

    const Case cases[] = {
        {"C101.txt", 25, kCheapest},        {"C101.txt", 50, kCheapest},
        {"R101.txt", 25, kCheapest},        {"R101.txt", 50, kCheapest},
        {"RC201.txt", 25, kCheapest},       {"RC201.txt", 50, kCheapest},
        {"C101.txt", 50, kRegret},          {"R101.txt", 25, kRegret},
        {"R101.txt", 50, kRegret},          {"RC201.txt", 50, kRegret},
        {"R101.txt", 50, kCheapestSeeded},  {"C101.txt", 25, kCheapestSeeded},
        {"RC201.txt", 25, kCheapestSeeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.customers) + " variant " +
                     std::to_string(int(c.variant)));
        std::string error;
        const auto instance = vrptest::ReadSolomon(vrptest::DataFile(c.file), error, c.customers);
        ASSERT_TRUE(instance) << error;
        FolderTable table = vrptest::SolomonTable(*instance);
        if (c.variant == kRegret) {
            // A second depot at the same place makes the fleet's start depots differ.
            table.depots.push_back({.id = 1, .node = 0, .x = table.depots[0].x, .y = table.depots[0].y});
            // One route with another start depot is enough to change the mode. Both depots lie on
            // node 0, so the travel times stay the same and the checker's single depot still
            // holds.
            table.routes[0].start_depot = 1;
        }
        MatrixImpedance calc = PointsOf(*instance);
        FolderFixture f(table, calc);
        Folder& folder = f.folder();
        // The flag alone separates the two cheapest variants. It must stay 0 for the regret
        // variant, because a homogeneous folder gets mode 0 even when its start depots differ.
        folder.homogeneous = c.variant == kCheapestSeeded ? 1 : 0;
        for (int32_t i = 0; i < folder.routes().count(); ++i) {
            // Back at the depot by the end of the horizon.
            f.route(i)->MaxTotalTime = instance->customers[0].due;
            f.route(i)->FixedCost = 1000.0;
        }
        // Called after the time limit and the fixed cost are set, so that the first evaluation of
        // the empty routes already uses them.
        PrepareRoutes(f);
        // Starts at 1 because entry 0 of the customer list is the depot.
        MarkAll(f, Range(1, instance->customer_count()));
        const Insertion_mode mode = ChooseInsertionMode(folder);
        EXPECT_EQ(mode.mode, c.variant == kRegret ? 2 : 0);
        EXPECT_EQ(mode.seeded, c.variant == kCheapestSeeded);

        Insertion_stats stats;
        ASSERT_EQ(Insertion(stats, folder), kOk);
        // One step is counted for each inserted order, so a run over 25 customers must report 25.
        EXPECT_EQ(stats.steps, instance->customer_count());
        EXPECT_EQ(folder.count_orders_to_insert(), 0);
        std::vector<std::vector<int32_t>> routes;
        for (int32_t i = 0; i < folder.routes().count(); ++i) {
            const std::vector<int32_t> ids = vrptest::OrderIds(*f.route(i));
            // Vehicles that stayed empty are left out, so the size of routes is the number of
            // vehicles used, which is compared with the fleet size below.
            if (!ids.empty()) {
                routes.push_back(ids);
            }
            EXPECT_EQ(f.route(i)->sequence()->summary().times.total_violation, 0.0);
        }
        const vrptest::RouteCheck check = vrptest::CheckSolomonRoutes(*instance, routes);
        EXPECT_TRUE(check.feasible()) << (check.faults.empty() ? "" : check.faults.front());
        EXPECT_LE(int32_t(routes.size()), instance->vehicles);
        // The exclusion of service time must be off again when the insertion returns, or later
        // evaluations with this objective would leave service out of the cost.
        EXPECT_EQ(folder.objective().exclude_service_time, 0);
    }
}

namespace {

// Orders on points of the plane, travel time and distance Euclidean, the depot (id 0) at node 0.
struct PlaneProblem {
    // The order of these members matters: they are initialised as declared, so the coordinates
    // exist before the matrix is made from them, and the matrix before the fixture that takes it.
    // Destruction runs the other way round.
    std::vector<double> xs;
    std::vector<double> ys;
    MatrixImpedance calc;
    FolderFixture fixture;

    PlaneProblem(FolderTable table, const std::vector<std::pair<double, double>>& points)
        : xs(Coordinates(points, true)),
          ys(Coordinates(points, false)),
          calc(MatrixImpedance::FromPoints(xs, ys)),
          fixture(WithPoints(std::move(table), points), calc) {
        // This evaluates the routes before a test can change their costs or limits. A test that
        // edits a route and then relies on its evaluation has to evaluate it again, as the
        // countdown test does for route 3.
        PrepareRoutes(fixture);
    }

    Folder& folder() { return fixture.folder(); }

    // Takes the position in the folder, counted from 0, while order() below takes an id. With the
    // tables used here, route(0) is the route with id 1.
    Route& route(int32_t i) { return *fixture.route(i); }

    Order& order(int32_t id) { return *fixture.order(id); }

    // Orders 1..n at points 1..n with one dimension and no windows.
    static FolderTable Table(int32_t orders, std::vector<vrptest::RouteRow> routes) {
        // Point 0 belongs to the depot and point i to order i, so a table of n orders needs n + 1
        // points. Each order delivers 1.0 unless the test overwrites it.
        FolderTable table{.dimensions = 1, .depots = {{.id = 0, .node = 0}}};
        for (int32_t i = 1; i <= orders; ++i) {
            table.orders.push_back({.id = i, .node = i, .delivery = {1.0}});
        }
        table.routes = std::move(routes);
        return table;
    }

private:
    static std::vector<double> Coordinates(const std::vector<std::pair<double, double>>& points, bool x) {
        std::vector<double> values;
        for (const auto& p : points) {
            values.push_back(x ? p.first : p.second);
        }
        return values;
    }

    // Fills in the coordinates of a table that names only nodes, so that they agree with the
    // matrix built from the same points. Every node in the table must have an entry in points.
    static FolderTable WithPoints(FolderTable table, const std::vector<std::pair<double, double>>& points) {
        for (auto& depot : table.depots) {
            depot.x = points[size_t(depot.node)].first;
            depot.y = points[size_t(depot.node)].second;
        }
        for (auto& order : table.orders) {
            order.x = points[size_t(order.node)].first;
            order.y = points[size_t(order.node)].second;
        }
        return table;
    }
};

using CandidatePtr = vrptest::EnginePtr<Candidate>;

// The order is tried on all routes before the candidate is returned, so its best route, feasible
// count and costs can be read at once. The mode belongs to the candidate and may differ from the
// context's: the pricing test passes 0 here even with a context of mode 2.
CandidatePtr Evaluated(int32_t mode, Folder& folder, Order& order, Insertion_context& context) {
    CandidatePtr c(Candidate::create(mode, folder, order, context));
    EXPECT_NE(c, nullptr);
    c->evaluate_all_routes();
    return c;
}

// Records the objective's service-time exclusion at every poll; cancels from the n-th poll on.
class FlagProbe final : public Interrupt {
public:
    // Keeps the address of the caller's pointer rather than its value, so the objective may be set
    // after the probe is built. The pointer variable must outlive the probe.
    FlagProbe(const Folder_objective*& objective, int64_t cancelAt)
        : objective_(&objective),
          cancel_at_(cancelAt) {}

    bool poll() override {
        // 255 stands for a poll made while the pointer is null, which keeps it apart from the flag
        // values 0 and 1.
        flags.push_back(*objective_ ? (*objective_)->exclude_service_time : 255);
        // The current poll is already recorded, so cancelAt 3 answers false, false, true and stays
        // true from then on. A value of 1 or less cancels at the first poll.
        return int64_t(flags.size()) >= cancel_at_;
    }

    std::vector<uint8_t> flags;

private:
    const Folder_objective** objective_;
    int64_t cancel_at_;
};

}  // namespace

// The cases fix the precedence. A homogeneous folder is seeded whatever its depots, and gets mode
// 3 instead of 0 if local orders are on. Otherwise differing start or end depots give mode 2, even
// with zones on the routes. With shared depots the mode is 0, seeded when the routes have zones;
// local orders alone change nothing.
TEST(Insertion, ChoosesTheModeFromTheFleetAndTheFlags) {
    struct Case {
        const char* name;
        bool homogeneous;
        bool local;
        int32_t start1;
        int32_t end1;
        bool zones;
        Insertion_mode expected;
    };

    const Case cases[] = {
        {"homogeneous, local orders", true, true, 0, 0, false, {3, true}},
        {"homogeneous", true, false, 0, 0, false, {0, true}},
        {"homogeneous whatever the depots", true, false, 1, 0, false, {0, true}},
        {"start depots differ", false, false, 1, 0, true, {2, false}},
        {"end depots differ", false, false, 0, 1, false, {2, false}},
        {"shared depots, all routes seeded", false, false, 0, 0, true, {0, true}},
        {"shared depots, no seeds", false, false, 0, 0, false, {0, false}},
        {"local orders alone", false, true, 0, 0, false, {0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderTable table = PlaneProblem::Table(2, {{.id = 1, .start_depot = 0, .end_depot = 0},
                                                    {.id = 2, .start_depot = c.start1, .end_depot = c.end1}});
        // Gives the second route's depot id 1 something to refer to. It shares node 0, so only the
        // ids differ between the depots, not the distances.
        table.depots.push_back({.id = 1, .node = 0});
        PlaneProblem p(table, {{0, 0}, {1, 0}, {2, 0}});
        p.folder().homogeneous = c.homogeneous ? 1 : 0;
        Algo_params settings = p.folder().settings();
        settings.local_orders = c.local ? 1 : 0;
        ASSERT_EQ(p.folder().SetAlgoParams(settings), kOk);
        if (c.zones) {
            for (int32_t i = 0; i < 2; ++i) {
                p.route(i).sequence()->set_zone(new vrptest::RectangleZone(0, 0, 0, 0, false, true));
            }
        }
        const Insertion_mode mode = ChooseInsertionMode(p.folder());
        EXPECT_EQ(mode.mode, c.expected.mode);
        EXPECT_EQ(mode.seeded, c.expected.seeded);
    }
}

// The estimate is the smallest of the waiting orders, the order limit per stop and the capacity over the
// average load of the orders that fit the route alone.
TEST(Insertion, EstimatesHowManyWaitingOrdersARouteCanTake) {
    struct Case {
        const char* name;
        std::vector<double> loads;
        double capacity;
        int32_t max_orders;
        double expected;
        int32_t expected_count;
    };

    // In the fourth case the loads average 2, so a capacity of 6 gives 3 orders. The estimate is
    // not rounded: 5 over 2 stays 2.5. The load of 9 exceeds the capacity of 5 and drops out of
    // both the average and the count. The count ignores the order limit, so a limit of 3 gives an
    // estimate of 3 with a count of 4.
    const Case cases[] = {
        {"zero loads: only the order count", {0, 0, 0, 0}, 1.0, 10, 4.0, 4},
        {"zero loads: the order limit", {0, 0, 0, 0}, 1.0, 3, 3.0, 4},
        {"all fit together", {1, 2, 1, 2}, 6.0, 10, 4.0, 4},
        {"capacity over the average load", {1, 2, 2, 3}, 6.0, 10, 3.0, 4},
        {"fractional capacity share", {2, 2, 2, 2}, 5.0, 10, 2.5, 4},
        {"an order too large for the route counts nowhere", {2, 2, 2, 9}, 5.0, 10, 2.5, 3},
        {"an unlimited order count does not overflow", {0, 0, 0, 0}, 1.0, INT32_MAX, 4.0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderTable table = PlaneProblem::Table(
            4, {{.id = 1, .capacity = {c.capacity}, .max_orders = 4, .start_depot = 0, .end_depot = 0}});
        for (size_t i = 0; i < c.loads.size(); ++i) {
            table.orders[i].delivery = {c.loads[i]};
        }
        PlaneProblem p(table, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}});
        // Set on the built route in place of the table's limit of 4, so the estimate sees each
        // case's own limit, up to INT32_MAX.
        p.route(0).MaxOrderCount = c.max_orders;
        MarkAll(p.fixture, Range(1, 4));
        // Compared again after the estimate, while the context is still alive, so quantities made
        // for the calculation must be gone by the time the call returns.
        const int32_t quantities = p.folder().live_quantities();
        std::vector<Order*> orders(4);
        // Checked before collecting, because the orders are written through a bare pointer into a
        // buffer of exactly four.
        ASSERT_EQ(p.folder().count_orders_to_insert(), 4);
        p.folder().collect_orders_to_insert(orders.data());
        Insertion_context context(p.folder(), 0);
        int32_t count = -1;
        EXPECT_DOUBLE_EQ(context.estimate_route(orders, p.route(0), count), c.expected);
        EXPECT_EQ(count, c.expected_count);
        EXPECT_EQ(p.folder().live_quantities(), quantities);
    }
}

// The estimates of empty routes that the chosen order could have taken fall with their counts; the best
// route's, a used route's and an unreachable route's stay.
TEST(Insertion, CountsDownTheEstimatesOfTheRoutesAnOrderPassedOver) {
    FolderTable table =
        PlaneProblem::Table(3, {{.id = 1, .capacity = {5}, .start_depot = 0, .end_depot = 0},
                                {.id = 2, .capacity = {5}, .start_depot = 0, .end_depot = 0},
                                {.id = 3, .capacity = {5}, .start_depot = 0, .end_depot = 0},
                                {.id = 4, .capacity = {5}, .start_depot = 0, .end_depot = 0},
                                {.id = 5, .capacity = {0.5}, .start_depot = 0, .end_depot = 0}});
    PlaneProblem p(table, {{0, 0}, {1, 0}, {-5, 0}, {5, 5}});
    // The used route is dear, so the order's best route is the first empty one.
    p.route(3).CostPerUnitTime = 10.0;
    // Puts order 2 on the route at position 3, which makes that route a used one. It is evaluated
    // again afterwards because both its cost rate and its contents have changed.
    p.fixture.place(3, 2);
    p.folder().objective().evaluate_route(p.route(3));
    MarkAll(p.fixture, {1, 3});
    Insertion_context context(p.folder(), 0);
    ASSERT_TRUE(context.size_routes());
    // Both vectors are indexed by route position and overwritten after size_routes has sized them,
    // so the countdown starts from known numbers.
    context.route_estimates = {3.0, 2.5, 1.0, 4.0, 1.0};
    context.route_counts = {3, 3, 1, 4, 1};
    const CandidatePtr c = Evaluated(0, p.folder(), p.order(1), context);
    ASSERT_EQ(c->best_route(), &p.route(0));
    EXPECT_TRUE(c->is_feasible_on(p.route(3)));
    EXPECT_FALSE(c->is_feasible_on(p.route(4)));

    // Route 1 goes from 3 to 2, which pulls its estimate of 2.5 down to 2.0, and route 2 goes from
    // 1 to 0. Route 0 is the best, route 3 is used and route 4 is too small, so they keep their
    // values. The result is true because an estimate fell.
    EXPECT_TRUE(context.count_down(*c));
    EXPECT_EQ(context.route_counts, (std::vector<int32_t>{3, 2, 0, 4, 1}));
    EXPECT_EQ(context.route_estimates, (std::vector<double>{3.0, 2.0, 0.0, 4.0, 1.0}));
    // A count above the estimate lowers nothing that changes the estimate.
    context.route_estimates[1] = 0.5;
    // Route 1's count falls from 2 to 1 but is still above the estimate of 0.5, so the estimate
    // stays and the result is false. Route 2 is already at 0 and does not go negative.
    EXPECT_FALSE(context.count_down(*c));
    EXPECT_EQ(context.route_counts, (std::vector<int32_t>{3, 1, 0, 4, 1}));

    // An order that fits no route alone lowers nothing.
    Order& huge = p.order(3);
    const double load = 99.0;
    // The quantity is passed as an array with one value per dimension, and this table has one. A
    // load of 99 exceeds the largest capacity, 5.
    ASSERT_EQ(huge.set_dropoff_qty(&load), kOk);
    const CandidatePtr none = Evaluated(0, p.folder(), huge, context);
    EXPECT_EQ(none->feasible_count(), 0);
    EXPECT_FALSE(context.count_down(*none));
    EXPECT_EQ(context.route_counts, (std::vector<int32_t>{3, 1, 0, 4, 1}));
}

// The share of an empty route's cost, worked by hand: total time 10 of which travel 6, wait 1, service 2,
// distance 8; fixed cost 10, one unit per unit of time and distance.
TEST(Insertion, PricesAnOrdersShareOfAnEmptyRoute) {
    struct Case {
        const char* name;
        int32_t route;
        int32_t mode;
        bool exclude_service;
        double overtime_start;
        std::vector<double> estimates;
        double expected;
    };

    // The expected sums are the fixed cost share, the time cost and the distance cost. The fixed
    // cost is multiplied by e; travel, distance and the one unit of time that is not travel, wait
    // or service by w; wait by e; service counts in full. In the first case w is 0.75, so time is
    // 4.5 + 0.75 + 0.25 + 2 = 7.5. With overtime, 10 units cost 8 + 2 * 2 = 12, scaled by 9.5 /
    // 10.
    const Case cases[] = {
        // Route 0 has two real depots: w = (2e + 1) / (2/m + 1) with e = 1/4, m = 2.
        {"two stems", 0, 0, false, FLT_MAX, {4, 2}, 2.5 + 7.5 + 6.0},
        {"two stems, service not paid", 0, 0, true, FLT_MAX, {4, 2}, 2.5 + 5.5 + 6.0},
        {"two stems, regret weights",
         0,
         2,
         false,
         FLT_MAX,
         {4, 2},
         2.5 + (4.0 + 2.0 / 3 + 0.25 + 2.0) + 16.0 / 3},
        // Route 1 ends at the default depot: w = (e + 1) / (1/m + 1) with e = 1/2, m = 2.
        {"one stem", 1, 0, false, FLT_MAX, {4, 2}, 5.0 + 9.5 + 8.0},
        {"one stem, service not paid", 1, 0, true, FLT_MAX, {4, 2}, 5.0 + 7.5 + 8.0},
        {"one stem, overtime after 8 at twice the rate", 1, 0, false, 8.0, {4, 2}, 5.0 + 0.95 * 12.0 + 8.0},
        // Estimates counted down to 0 price as if the route took this order alone.
        {"estimates counted down to zero", 0, 0, false, FLT_MAX, {0, 0}, 10.0 + 10.0 + 8.0},
        {"the same with estimates of one", 0, 0, false, FLT_MAX, {1, 1}, 10.0 + 10.0 + 8.0},
        {"a zero minimum elsewhere", 0, 0, false, FLT_MAX, {4, 0}, 2.5 + 5.75 + 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FolderTable table =
            PlaneProblem::Table(1, {{.id = 1, .capacity = {5}, .start_depot = 0, .end_depot = 0},
                                    {.id = 2, .capacity = {5}, .start_depot = 0, .end_depot = -1}});
        PlaneProblem p(table, {{0, 0}, {1, 0}});
        // Both routes get the same rates, so the two-stem and one-stem cases differ by the end
        // depot and the estimates, not by price.
        for (int32_t r = 0; r < 2; ++r) {
            p.route(r).FixedCost = 10.0;
            p.route(r).CostPerUnitTime = 1.0;
            p.route(r).CostPerUnitOvertime = 2.0;
            p.route(r).CostPerUnitDistance = 1.0;
            p.route(r).OvertimeStartTime = c.overtime_start;
        }
        MarkAll(p.fixture, {1});
        Insertion_context context(p.folder(), c.mode);
        ASSERT_TRUE(context.size_routes());
        context.route_estimates = c.estimates;
        const CandidatePtr candidate = Evaluated(0, p.folder(), p.order(1), context);
        // The order must fit both routes, since the price of one uses the smallest estimate: route
        // 0 with estimates 4 and 2 takes its m from route 1.
        ASSERT_EQ(candidate->feasible_count(), 2);
        for (int32_t r = 0; r < 2; ++r) {
            EXPECT_TRUE(std::isfinite(candidate->cost_at(p.route(r))));
        }
        // Set only after the candidate was evaluated, so the flag affects the price below and not
        // the candidate's own costs.
        p.folder().objective().exclude_service_time = c.exclude_service ? 1 : 0;
        Order_block orders;
        orders.order_count = 1;
        // These blocks are filled by hand and do not match the plane, where the round trip to the
        // order is 2 long. The price must come from the blocks passed in.
        orders.service_sum = 2.0;
        Time_block times;
        times.total_time = 10.0;
        times.total_travel_time = 6.0;
        times.total_wait = 1.0;
        times.total_distance = 8.0;
        // Clears the cache before pricing, so that nothing kept from the evaluation above, made
        // before the flag was set, enters the result.
        context.reset_cache();
        const double cost = context.empty_route_cost(*candidate, p.route(c.route), orders, times);
        EXPECT_NEAR(cost, c.expected, 1e-12);
    }
}
