#include "vrp/engine/search/Insertion.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FailureSweep.h"
#include "tests/support/vrp/CountdownInterrupt.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/RectangleZone.h"
#include "tests/support/vrp/RouteChecker.h"
#include "tests/support/vrp/SearchFixture.h"
#include "tests/support/vrp/SolomonSetup.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/search/Candidate.h"
#include "vrp/engine/search/ChoiceCandidateList.h"
#include "vrp/engine/search/InsertionContext.h"
#include "vrp/engine/search/SearchHeuristic.h"

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

namespace {

// Activates every route and gives it its empty sequence, as the front end does before the insertion.
void PrepareRoutes(FolderFixture& f) {
    Folder& folder = f.folder();
    for (int32_t i = 0; i < folder.routes().count(); ++i) {
        f.route(i)->active = 1;
        Route_segment& sequence = *f.route(i)->sequence();
        if (sequence.count() == 0) {
            ASSERT_EQ(sequence.init_empty(), 0u);
        }
    }
    for (int32_t i = 0; i < folder.routes().count(); ++i) {
        folder.objective().evaluate_route(*f.route(i));
    }
    folder.objective().recompute();
}

void MarkAll(FolderFixture& f, const std::vector<int32_t>& ids) {
    for (const int32_t id : ids) {
        f.order(id)->marked = 1;
    }
}

std::vector<int32_t> Range(int32_t first, int32_t last) {
    std::vector<int32_t> ids;
    for (int32_t id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    return ids;
}

MatrixImpedance PointsOf(const vrptest::SolomonInstance& instance) {
    std::vector<double> xs, ys;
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
    enum Variant {
        kCheapest,
        kSequenced,
        kCheapestSeeded,
        kRegret,
        kSeedZones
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
        {"RC201.txt", 25, kCheapestSeeded}, {"C101.txt", 25, kSequenced},
        {"R101.txt", 50, kSequenced},       {"RC201.txt", 50, kSequenced},
        {"C101.txt", 50, kSeedZones},       {"R101.txt", 50, kSeedZones},
        {"RC201.txt", 25, kSeedZones},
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
            table.routes[0].start_depot = 1;
        }
        MatrixImpedance calc = PointsOf(*instance);
        FolderFixture f(table, calc);
        Folder& folder = f.folder();
        folder.homogeneous = c.variant == kCheapestSeeded || c.variant == kSequenced ? 1 : 0;
        if (c.variant == kSequenced) {
            Algo_params settings = folder.settings();
            settings.local_orders = 1;
            ASSERT_EQ(folder.SetAlgoParams(settings), kOk);
        }
        for (int32_t i = 0; i < folder.routes().count(); ++i) {
            // Back at the depot by the end of the horizon.
            f.route(i)->MaxTotalTime = instance->customers[0].due;
            f.route(i)->FixedCost = 1000.0;
        }
        PrepareRoutes(f);
        if (c.variant == kSeedZones) {
            // Every route seeded at the depot, and only the 10 nearest orders beyond a changed route's room
            // may still choose it.
            const double x = instance->customers[0].x;
            const double y = instance->customers[0].y;
            for (int32_t i = 0; i < folder.routes().count(); ++i) {
                f.route(i)->sequence()->set_zone(new vrptest::RectangleZone(x, y, x, y, false, true));
                f.route(i)->MaxOrderCount = 15;
            }
            Algo_params settings = folder.settings();
            settings.InsertionCandidateCount = 10;
            ASSERT_EQ(folder.SetAlgoParams(settings), kOk);
            PrepareRoutes(f);
        }
        MarkAll(f, Range(1, instance->customer_count()));
        const Insertion_mode mode = ChooseInsertionMode(folder);
        EXPECT_EQ(mode.mode, c.variant == kRegret ? 2 : c.variant == kSequenced ? 3 : 0);
        EXPECT_EQ(mode.seeded,
                  c.variant == kCheapestSeeded || c.variant == kSequenced || c.variant == kSeedZones);

        Insertion_stats stats;
        ASSERT_EQ(Insertion(stats, folder), kOk);
        const int32_t waiting = folder.count_orders_to_insert();
        EXPECT_EQ(stats.steps, instance->customer_count() - waiting);
        // The sequence fills the routes one after another and may stop before the last order.
        if (c.variant != kSequenced) {
            EXPECT_EQ(waiting, 0);
        }
        std::vector<std::vector<int32_t>> routes;
        for (int32_t i = 0; i < folder.routes().count(); ++i) {
            const std::vector<int32_t> ids = vrptest::OrderIds(*f.route(i));
            if (!ids.empty()) {
                routes.push_back(ids);
            }
            EXPECT_EQ(f.route(i)->sequence()->summary().times.total_violation, 0.0);
        }
        vrptest::RouteCheck check = vrptest::CheckSolomonRoutes(*instance, routes);
        std::erase_if(check.faults, [&](const std::string& fault) {
            for (int32_t id = 1; id <= instance->customer_count(); ++id) {
                if (!f.order(id)->is_routed_and_complete() &&
                    fault == "customer " + std::to_string(id) + " visited 0 times") {
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(check.feasible()) << (check.faults.empty() ? "" : check.faults.front());
        EXPECT_LE(int32_t(routes.size()), instance->vehicles);
        EXPECT_EQ(folder.objective().exclude_service_time, 0);
    }
}

namespace {

// Orders on points of the plane, travel time and distance Euclidean, the depot (id 0) at node 0.
struct PlaneProblem {
    std::vector<double> xs;
    std::vector<double> ys;
    MatrixImpedance calc;
    FolderFixture fixture;

    PlaneProblem(FolderTable table, const std::vector<std::pair<double, double>>& points)
        : xs(Coordinates(points, true)),
          ys(Coordinates(points, false)),
          calc(MatrixImpedance::FromPoints(xs, ys)),
          fixture(WithPoints(std::move(table), points), calc) {
        PrepareRoutes(fixture);
    }

    Folder& folder() { return fixture.folder(); }

    Route& route(int32_t i) { return *fixture.route(i); }

    Order& order(int32_t id) { return *fixture.order(id); }

    // Orders 1..n at points 1..n with one dimension and no windows.
    static FolderTable Table(int32_t orders, std::vector<vrptest::RouteRow> routes) {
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

CandidatePtr Evaluated(int32_t mode, Folder& folder, Order& order, Insertion_context& context) {
    CandidatePtr c(Candidate::create(mode, folder, order, context));
    EXPECT_NE(c, nullptr);
    c->evaluate_all_routes();
    return c;
}

// Records the objective's service-time exclusion at every poll; cancels from the n-th poll on.
class FlagProbe final : public Interrupt {
public:
    FlagProbe(const Folder_objective*& objective, int64_t cancelAt)
        : objective_(&objective),
          cancel_at_(cancelAt) {}

    bool poll() override {
        flags.push_back(*objective_ ? (*objective_)->exclude_service_time : 255);
        return int64_t(flags.size()) >= cancel_at_;
    }

    std::vector<uint8_t> flags;

private:
    const Folder_objective** objective_;
    int64_t cancel_at_;
};

}  // namespace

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
        p.route(0).MaxOrderCount = c.max_orders;
        MarkAll(p.fixture, Range(1, 4));
        const int32_t quantities = p.folder().live_quantities();
        std::vector<Order*> orders(4);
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
    p.fixture.place(3, 2);
    p.folder().objective().evaluate_route(p.route(3));
    MarkAll(p.fixture, {1, 3});
    Insertion_context context(p.folder(), 0);
    ASSERT_TRUE(context.size_routes());
    context.route_estimates = {3.0, 2.5, 1.0, 4.0, 1.0};
    context.route_counts = {3, 3, 1, 4, 1};
    const CandidatePtr c = Evaluated(0, p.folder(), p.order(1), context);
    ASSERT_EQ(c->best_route(), &p.route(0));
    EXPECT_TRUE(c->is_feasible_on(p.route(3)));
    EXPECT_FALSE(c->is_feasible_on(p.route(4)));

    EXPECT_TRUE(context.count_down(*c));
    EXPECT_EQ(context.route_counts, (std::vector<int32_t>{3, 2, 0, 4, 1}));
    EXPECT_EQ(context.route_estimates, (std::vector<double>{3.0, 2.0, 0.0, 4.0, 1.0}));
    // A count above the estimate lowers nothing that changes the estimate.
    context.route_estimates[1] = 0.5;
    EXPECT_FALSE(context.count_down(*c));
    EXPECT_EQ(context.route_counts, (std::vector<int32_t>{3, 1, 0, 4, 1}));

    // An order that fits no route alone lowers nothing.
    Order& huge = p.order(3);
    const double load = 99.0;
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
        ASSERT_EQ(candidate->feasible_count(), 2);
        for (int32_t r = 0; r < 2; ++r) {
            EXPECT_TRUE(std::isfinite(candidate->cost_at(p.route(r))));
        }
        p.folder().objective().exclude_service_time = c.exclude_service ? 1 : 0;
        Order_block orders;
        orders.order_count = 1;
        orders.service_sum = 2.0;
        Time_block times;
        times.total_time = 10.0;
        times.total_travel_time = 6.0;
        times.total_wait = 1.0;
        times.total_distance = 8.0;
        context.reset_cache();
        const double cost = context.empty_route_cost(*candidate, p.route(c.route), orders, times);
        EXPECT_NEAR(cost, c.expected, 1e-12);
    }
}

// Route order and candidate ranking over three routes at one depot: capacities 5, 3 and 1.5, so that an
// order of load 4 fits one route, of load 2 two and of load 1 all three. Equal estimates make an order cost
// the same on every route it fits.
TEST(Insertion, RanksRoutesAndCandidates) {
    FolderTable table =
        PlaneProblem::Table(5, {{.id = 1, .capacity = {5}, .start_depot = 0, .end_depot = 0},
                                {.id = 2, .capacity = {3}, .start_depot = 0, .end_depot = 0},
                                {.id = 3, .capacity = {1.5}, .start_depot = 0, .end_depot = 0}});
    // Order 1: load 4, far; 2: load 1, near; 3: load 2, between; 4: like 2; 5: like 2 on an inactive route.
    table.orders[0].delivery = {4};
    table.orders[2].delivery = {2};
    PlaneProblem p(table, {{0, 0}, {3, 0}, {1, 0}, {2, 0}, {1, 0}, {1, 0}});
    MarkAll(p.fixture, Range(1, 5));
    for (const int32_t mode : {0, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Insertion_context context(p.folder(), mode);
        ASSERT_TRUE(context.size_routes());
        context.route_estimates = {1.0, 1.0, 1.0};
        const CandidatePtr far = Evaluated(mode, p.folder(), p.order(1), context);
        const CandidatePtr near = Evaluated(mode, p.folder(), p.order(2), context);
        const CandidatePtr middle = Evaluated(mode, p.folder(), p.order(3), context);
        const CandidatePtr twin = Evaluated(mode, p.folder(), p.order(4), context);
        EXPECT_EQ(far->feasible_count(), 1);
        EXPECT_EQ(near->feasible_count(), 3);
        EXPECT_EQ(middle->feasible_count(), 2);
        EXPECT_TRUE(far->is_valid() && near->is_valid() && middle->is_valid());

        // Equal cost and waiting: the lower route id first, and the next one second.
        EXPECT_DOUBLE_EQ(near->cost_at(p.route(0)), near->cost_at(p.route(2)));
        EXPECT_EQ(near->best_route(), &p.route(0));
        EXPECT_LT(near->compare_routes(p.route(0), p.route(1)), 0);
        EXPECT_GT(near->compare_routes(p.route(2), p.route(1)), 0);
        EXPECT_EQ(near->second_route(), mode == 2 ? &p.route(1) : nullptr);

        // The table: whether row beats column.
        struct Pair {
            const Candidate* a;
            const Candidate* b;
            bool better;
        };

        const Pair pairs[] = {
            {far.get(), near.get(), true},      // one feasible route beats several, whatever the cost
            {near.get(), far.get(), false},     //
            {near.get(), middle.get(), true},   // cheaper
            {middle.get(), near.get(), false},  //
            {near.get(), twin.get(), true},     // equal in all but the order id: the lower id
            {twin.get(), near.get(), false},    //
            {near.get(), near.get(), false},    // never better than itself
        };
        for (const Pair& pair : pairs) {
            EXPECT_EQ(pair.a->is_better_than(*pair.b), pair.better)
                << pair.a->order().id() << " over " << pair.b->order().id();
        }
        if (mode == 2) {
            EXPECT_EQ(static_cast<const Differential_cand&>(*far).regret(), -double(FLT_MAX));
            EXPECT_EQ(static_cast<const Differential_cand&>(*near).regret(), 0.0);
        }
    }
    // A route whose active flag is clear takes no order.
    p.route(0).active = 0;
    Insertion_context context(p.folder(), 0);
    ASSERT_TRUE(context.size_routes());
    context.route_estimates = {1.0, 1.0, 1.0};
    const CandidatePtr far = Evaluated(0, p.folder(), p.order(1), context);
    EXPECT_EQ(far->feasible_count(), 0);
    EXPECT_EQ(far->best_route(), nullptr);
    EXPECT_TRUE(far->is_valid());
    const CandidatePtr near = Evaluated(0, p.folder(), p.order(2), context);
    EXPECT_EQ(near->feasible_count(), 2);
    EXPECT_EQ(near->best_route(), &p.route(1));
}

// Two empty routes with fixed starts (route 1 at 30, route 2 at 0) and two orders as far from the depot on
// either side: order 1 open from 0, order 2 opening at 50. Travel costs distance only, so every route costs
// either order the same and the waiting decides: order 2 waits longer on route 2 than on route 1, and waits
// where order 1 does not. The larger wait goes first, against the lower route id and the lower order id.
TEST(Insertion, BetweenEqualCostsTheLongerWaitRanksFirst) {
    FolderTable table =
        PlaneProblem::Table(2, {{.id = 1, .capacity = {5}, .start_depot = 0, .end_depot = 0},
                                {.id = 2, .capacity = {5}, .start_depot = 0, .end_depot = 0}});
    table.tw_kind = 2;
    table.orders[0].ready = 0.0;
    table.orders[0].due = 1000.0;
    table.orders[1].ready = 50.0;
    table.orders[1].due = 1000.0;
    PlaneProblem p(table, {{0, 0}, {10, 0}, {-10, 0}});
    for (const auto& [index, start] : {std::pair{0, 30.0}, {1, 0.0}}) {
        p.route(index).CostPerUnitTime = 0.0;
        p.route(index).CostPerUnitDistance = 1.0;
        p.route(index).earliest_start = p.route(index).latest_start = start;
        p.folder().objective().evaluate_route(p.route(index));
    }
    p.folder().objective().recompute();
    MarkAll(p.fixture, Range(1, 2));
    for (const int32_t mode : {0, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Insertion_context context(p.folder(), mode);
        ASSERT_TRUE(context.size_routes());
        context.route_estimates = {1.0, 1.0};
        const CandidatePtr open = Evaluated(mode, p.folder(), p.order(1), context);
        const CandidatePtr late = Evaluated(mode, p.folder(), p.order(2), context);
        ASSERT_EQ(open->feasible_count(), 2);
        ASSERT_EQ(late->feasible_count(), 2);
        EXPECT_DOUBLE_EQ(late->cost_at(p.route(0)), late->cost_at(p.route(1)));
        EXPECT_DOUBLE_EQ(late->cost_at(p.route(0)), open->cost_at(p.route(0)));
        EXPECT_DOUBLE_EQ(late->secondary_at(p.route(0)), 10.0);
        EXPECT_DOUBLE_EQ(late->secondary_at(p.route(1)), 40.0);
        EXPECT_DOUBLE_EQ(open->secondary_at(p.route(1)), 0.0);

        EXPECT_LT(late->compare_routes(p.route(1), p.route(0)), 0);
        EXPECT_EQ(late->best_route(), &p.route(1));
        EXPECT_EQ(open->best_route(), &p.route(0));
        EXPECT_TRUE(late->is_better_than(*open));
        EXPECT_FALSE(open->is_better_than(*late));
    }
}

namespace {

// A choice list over a problem with the insertion's own tabu search and neighbourhood.
struct ChoiceList {
    Tabu_search tabu{300, 8, 8, 0.0, 0.0};
    vrptest::EnginePtr<Greedy_nbr_hood> neighborhood;
    Insertion_context context;
    Choice_candidate_list list;

    ChoiceList(Folder& folder, bool seeded, int32_t mode)
        : neighborhood(vrptest::MakeNeighborhood(folder, {0})),
          context(folder, mode),
          list(folder, seeded, mode, tabu, *neighborhood, context) {
        EXPECT_TRUE(context.size_routes());
        for (double& estimate : context.route_estimates) {
            estimate = 10.0;
        }
        EXPECT_EQ(list.prepare(), kOk);
    }

    int32_t next_id() {
        Candidate* c = nullptr;
        return list.next(c) ? c->order().id() : -1;
    }
};

}  // namespace

// Three empty routes and orders 1, 2, 3 at distances 1, 2 and 3 of the depot: the candidates rank the nearest
// first.
TEST(Insertion, PicksByValueThenRanking) {
    FolderTable table =
        PlaneProblem::Table(3, {{.id = 1, .capacity = {9}, .start_depot = 0, .end_depot = 0},
                                {.id = 2, .capacity = {9}, .start_depot = 0, .end_depot = 0},
                                {.id = 3, .capacity = {9}, .start_depot = 0, .end_depot = 0}});
    PlaneProblem p(table, {{0, 0}, {1, 0}, {0, 2}, {-3, 0}});
    MarkAll(p.fixture, Range(1, 3));
    {
        SCOPED_TRACE("not seeded: the best-ranked of equal values");
        ChoiceList c(p.folder(), false, 0);
        EXPECT_EQ(c.next_id(), 1);
    }
    {
        SCOPED_TRACE("seeded, no route in use: the one ranked last");
        ChoiceList c(p.folder(), true, 0);
        EXPECT_EQ(c.next_id(), 3);
    }
    p.order(2).revenue = 5.0;
    for (const bool seeded : {false, true}) {
        SCOPED_TRACE(seeded ? "seeded: the largest value" : "not seeded: the largest value");
        ChoiceList c(p.folder(), seeded, 2);
        EXPECT_EQ(c.next_id(), 2);
    }
}

// Route 0 is in use with order 1 at (10, 0) and its seed there, and dear to detour. Order 2 lies on its way,
// orders 3 and 4 are far off, 4 farther from the seed.
TEST(Insertion, SeededPicksFillTheRoutesInUseThenSeedTheFarthestOrder) {
    FolderTable table =
        PlaneProblem::Table(4, {{.id = 1, .capacity = {9}, .start_depot = 0, .end_depot = 0},
                                {.id = 2, .capacity = {9}, .start_depot = 0, .end_depot = 0}});
    PlaneProblem p(table, {{0, 0}, {10, 0}, {9, 0}, {-10, 0}, {0, -12}});
    p.route(0).sequence()->set_zone(new vrptest::RectangleZone(10, 0, 10, 0, false, true));
    p.route(0).CostPerUnitTime = 3.0;
    p.fixture.place(0, 1);
    p.folder().objective().evaluate_route(p.route(0));
    p.folder().objective().recompute();
    p.order(3).revenue = 7.0;
    p.order(4).revenue = 7.0;
    MarkAll(p.fixture, Range(2, 4));
    {
        ChoiceList c(p.folder(), true, 0);
        ASSERT_EQ(c.list.count(), 3);
        EXPECT_EQ(c.next_id(), 2);
    }
    {
        // Not seeded, the value decides; between equal values the ranking.
        ChoiceList c(p.folder(), false, 0);
        EXPECT_EQ(c.next_id(), 3);
    }
    p.order(2).marked = 0;
    {
        ChoiceList c(p.folder(), true, 0);
        ASSERT_EQ(c.list.count(), 2);
        EXPECT_EQ(c.next_id(), 4);
    }
}

// A refused insertion leaves the order waiting and its candidate in the list.
TEST(Insertion, AnInsertionTheRouteRefusesLeavesTheOrderWaiting) {
    FolderTable table =
        PlaneProblem::Table(2, {{.id = 1, .capacity = {9}, .start_depot = 0, .end_depot = 0}});
    PlaneProblem p(table, {{0, 0}, {1, 0}, {2, 0}});
    MarkAll(p.fixture, Range(1, 2));
    ChoiceList c(p.folder(), false, 0);
    ASSERT_EQ(c.next_id(), 1);
    // The route shrinks between the pick and the insertion.
    Qty_vector none;
    ASSERT_TRUE(none.make(p.folder().quantity_pool(), p.folder().zero_vector()));
    ASSERT_EQ(p.route(0).set_capacity(&none), kOk);
    Route* receiving = &p.route(0);
    EXPECT_EQ(c.list.insert_next(receiving), kFailure);
    EXPECT_EQ(receiving, nullptr);
    EXPECT_EQ(p.folder().count_orders_to_insert(), 2);
    EXPECT_FALSE(p.order(1).is_routed_and_complete());
    EXPECT_NE(p.order(1).violations & 0x4u, 0u);
    EXPECT_EQ(p.route(0).sequence()->order_count(), 0);
    EXPECT_EQ(c.list.count(), 2);
}

// One route seeded at the depot, InsertionCandidateCount 2 and MaxOrderCount 3: after order 1 went in, the
// 2 - 1 + 3 = 4 orders nearest to the seed may still choose the route, and every further one at the same
// distance as the fourth.
TEST(Insertion, CandidateCountLimitsWhoMayChooseAChangedRoute) {
    struct Case {
        const char* name;
        std::vector<double> distances;  // of orders 2..8
        std::vector<int32_t> still_feasible;
    };

    const Case cases[] = {
        {"no tie at the cut", {1, 2, 3, 4, 5, 6, 7}, {2, 3, 4, 5}},
        {"a tie at the cut takes the tied ones", {1, 2, 3, 4, 4, 4, 5}, {2, 3, 4, 5, 6, 7}},
        {"ties in id order", {4, 4, 1, 2, 3, 4, 5}, {2, 3, 4, 5, 6, 7}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FolderTable table = PlaneProblem::Table(
            8, {{.id = 1, .capacity = {99}, .max_orders = 3, .start_depot = 0, .end_depot = 0}});
        std::vector<std::pair<double, double>> points = {{0, 0}, {0.5, 0}};
        for (const double d : k.distances) {
            points.push_back({d, 0});
        }
        PlaneProblem p(table, points);
        p.route(0).sequence()->set_zone(new vrptest::RectangleZone(0, 0, 0, 0, false, true));
        Algo_params settings = p.folder().settings();
        settings.InsertionCandidateCount = 2;
        ASSERT_EQ(p.folder().SetAlgoParams(settings), kOk);
        p.order(1).revenue = 10.0;
        MarkAll(p.fixture, Range(1, 8));
        ChoiceList c(p.folder(), true, 0);
        ASSERT_TRUE(c.list.keyed());
        ASSERT_EQ(c.next_id(), 1);
        Route* receiving = nullptr;
        ASSERT_EQ(c.list.insert_next(receiving), kOk);
        ASSERT_EQ(receiving, &p.route(0));
        ASSERT_EQ(c.list.update(receiving, false), kOk);
        std::vector<int32_t> feasible;
        for (int32_t i = 0; i < c.list.count(); ++i) {
            if (c.list.candidate(i)->is_feasible_on(p.route(0))) {
                feasible.push_back(c.list.candidate(i)->order().id());
            }
        }
        std::sort(feasible.begin(), feasible.end());
        EXPECT_EQ(feasible, k.still_feasible);
    }
}

// While every route is seeded the orders' service time is not paid; the flag falls again after the
// insertion, and stays up when the insertion is cancelled.
TEST(Insertion, ExcludesServiceTimeOnlyWhileEveryRouteIsSeeded) {
    struct Case {
        const char* name;
        bool seeded;
        int64_t cancel_at;
        int32_t status;
        uint8_t during;
        uint8_t after;
    };

    const Case cases[] = {
        {"seeded", true, INT64_MAX, kOk, 1, 0},
        {"not seeded", false, INT64_MAX, kOk, 0, 0},
        {"seeded, cancelled", true, 3, kCancelled, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Folder_objective* objective = nullptr;
        FlagProbe probe(objective, c.cancel_at);
        FolderTable table =
            PlaneProblem::Table(4, {{.id = 1, .capacity = {9}, .start_depot = 0, .end_depot = 0},
                                    {.id = 2, .capacity = {9}, .start_depot = 0, .end_depot = 0}});
        table.interrupt = &probe;
        for (auto& order : table.orders) {
            order.service = 2.0;
        }
        PlaneProblem p(table, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}});
        objective = &p.folder().objective();
        if (c.seeded) {
            for (int32_t r = 0; r < 2; ++r) {
                p.route(r).sequence()->set_zone(new vrptest::RectangleZone(0, 0, 0, 0, false, true));
            }
        }
        MarkAll(p.fixture, Range(1, 4));
        Insertion_stats stats;
        EXPECT_EQ(Insertion(stats, p.folder()), c.status);
        ASSERT_FALSE(probe.flags.empty());
        for (const uint8_t flag : probe.flags) {
            EXPECT_EQ(flag, c.during);
        }
        EXPECT_EQ(p.folder().objective().exclude_service_time, c.after);
        if (c.status == kOk) {
            EXPECT_EQ(stats.steps, 4);
            EXPECT_EQ(p.folder().count_orders_to_insert(), 0);
        }
    }
}

TEST(Insertion, WithoutWaitingOrdersInsertsNothing) {
    FolderTable table =
        PlaneProblem::Table(2, {{.id = 1, .capacity = {9}, .start_depot = 0, .end_depot = 0}});
    PlaneProblem p(table, {{0, 0}, {1, 0}, {2, 0}});
    Insertion_stats stats;
    stats.steps = 7;
    EXPECT_EQ(Insertion(stats, p.folder()), kOk);
    EXPECT_EQ(stats.steps, 0);
    EXPECT_EQ(p.route(0).sequence()->order_count(), 0);
}

// After every insertion each remaining candidate's memory of the routes in use agrees with a fresh
// evaluation: the changed route was evaluated again and the others did not change.
TEST(Insertion, CandidatesKeepTheCostsOfRoutesInUseCurrent) {
    std::string error;
    const auto instance = vrptest::ReadSolomon(vrptest::DataFile("R101.txt"), error, 25);
    ASSERT_TRUE(instance) << error;
    FolderTable table = vrptest::SolomonTable(*instance);
    table.routes.resize(12);
    MatrixImpedance calc = PointsOf(*instance);
    for (const int32_t mode : {0, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        FolderFixture f(table, calc);
        PrepareRoutes(f);
        MarkAll(f, Range(1, instance->customer_count()));
        ChoiceList c(f.folder(), false, mode);
        int32_t steps = 0;
        for (Candidate* chosen = nullptr; c.list.next(chosen); ++steps) {
            Route* receiving = nullptr;
            ASSERT_EQ(c.list.insert_next(receiving), kOk);
            ASSERT_EQ(c.list.update(receiving, false), kOk);
            for (int32_t i = 0; i < c.list.count(); ++i) {
                const Candidate& kept = *c.list.candidate(i);
                ASSERT_TRUE(kept.is_valid()) << kept.order().id();
                const CandidatePtr fresh = Evaluated(mode, f.folder(), kept.order(), c.context);
                c.context.reset_cache();
                for (int32_t r = 0; r < f.folder().routes().count(); ++r) {
                    const Route& route = *f.route(r);
                    if (route.sequence()->order_count() == 0) {
                        continue;
                    }
                    EXPECT_EQ(kept.is_feasible_on(route), fresh->is_feasible_on(route))
                        << "order " << kept.order().id() << " route " << r << " step " << steps;
                    if (fresh->is_feasible_on(route)) {
                        EXPECT_NEAR(kept.cost_at(route), fresh->cost_at(route), 1e-9);
                    }
                }
            }
        }
        EXPECT_EQ(steps, instance->customer_count());
    }
}

namespace {

// Marks every order to insert and readies every route to take orders, as a solve does before its insertion.
void ReadyToInsertAll(Folder& folder) {
    folder.orders().for_each([](Order* order) { order->marked = 1; });
    ASSERT_EQ(folder.routes().prepare_empty_routes(), kOk);
    for (int32_t i = 0; i < folder.routes().count(); ++i) {
        folder.routes().get_route(i)->active = 1;
    }
}

struct Fit {
    double added_distance;
    int32_t order;
    size_t route;
    size_t position;
};

// The cheapest way, by added distance, to put one of the orders into one of the routes (customer numbers)
// that the checker accepts; nullopt when none fits anywhere.
std::optional<Fit> CheapestFit(const vrptest::SolomonInstance& instance,
                               const std::vector<std::vector<int32_t>>& routes,
                               const std::vector<int32_t>& orders) {
    std::optional<Fit> best;
    for (const int32_t id : orders) {
        for (size_t r = 0; r < routes.size(); ++r) {
            const std::vector<int32_t>& route = routes[r];
            for (size_t p = 0; p <= route.size(); ++p) {
                const int32_t before = p == 0 ? 0 : route[p - 1];
                const int32_t after = p == route.size() ? 0 : route[p];
                const double added = instance.distance(before, id) + instance.distance(id, after) -
                                     instance.distance(before, after);
                if (best && added >= best->added_distance) {
                    continue;
                }
                std::vector<int32_t> longer = route;
                longer.insert(longer.begin() + std::ptrdiff_t(p), id);
                if (vrptest::CheckSolomonRoute(instance, longer).feasible()) {
                    best = Fit{added, id, r, p};
                }
            }
        }
    }
    return best;
}

}  // namespace

// Under the VRP solver's set-up (one depot, hard windows, a fixed cost that ranks the vehicle count first,
// cost 1 per unit distance) the construction tries every waiting order at every position of every route in
// use before it opens a route. At each step a checker that knows only the instance file finds the cheapest
// fit of a waiting order into a route in use: a pick into a route in use costs just that much added
// distance, and a pick that opens a route is made only when nothing fits. The steps are those of the
// insertion's own loop.
TEST(Insertion, PicksTheCheapestFitAndOpensARouteOnlyWhenNoWaitingOrderFits) {
    for (const char* file : {"C101.txt", "R101.txt", "RC201.txt"}) {
        SCOPED_TRACE(file);
        std::string error;
        const auto instance = vrptest::ReadSolomon(vrptest::DataFile(file), error);
        ASSERT_TRUE(instance) << error;
        vrptest::SolomonSetup setup(*instance);
        ASSERT_EQ(setup.status, kOk);
        Folder& folder = *setup.folder;
        ASSERT_NO_FATAL_FAILURE(ReadyToInsertAll(folder));
        const Insertion_mode mode = ChooseInsertionMode(folder);
        ASSERT_EQ(mode.mode, 0);
        ASSERT_FALSE(mode.seeded);
        Insertion_context context(folder, mode.mode);
        ASSERT_TRUE(context.size_routes());
        std::vector<Order*> waiting(size_t(folder.count_orders_to_insert()));
        folder.collect_orders_to_insert(waiting.data());
        for (int32_t i = 0; i < folder.routes().count(); ++i) {
            context.route_estimates[size_t(i)] = context.estimate_route(
                waiting, *folder.routes().get_route(i), context.route_counts[size_t(i)]);
        }
        Tabu_search tabu{300, 8, 8, 0.0, 0.0};
        const auto neighborhood = vrptest::MakeNeighborhood(folder, {0});
        Choice_candidate_list list(folder, mode.seeded, mode.mode, tabu, *neighborhood, context);
        ASSERT_EQ(list.prepare(), kOk);
        int32_t opened = 0;
        for (Candidate* chosen = nullptr; list.next(chosen);) {
            std::vector<int32_t> orders;
            for (int32_t i = 0; i < list.count(); ++i) {
                orders.push_back(list.candidate(i)->order().id());
            }
            const std::optional<Fit> fit = CheapestFit(*instance, vrptest::SolutionRoutes(folder), orders);
            if (HoldsOrders(chosen->best_route())) {
                ASSERT_TRUE(fit) << "order " << chosen->order().id();
                ASSERT_NEAR(chosen->best_cost(), fit->added_distance, 1e-6)
                    << "order " << chosen->order().id() << " is picked, order " << fit->order
                    << " fits cheaper";
            } else {
                ++opened;
                ASSERT_FALSE(fit) << "route " << opened << " opens while order " << fit->order
                                  << " fits route " << fit->route + 1 << " at " << fit->position;
            }
            const bool changed = context.count_down(*chosen);
            if (changed) {
                context.reset_cache();
            }
            Route* receiving = nullptr;
            ASSERT_EQ(list.insert_next(receiving), kOk);
            ASSERT_EQ(list.update(receiving, changed), kOk);
        }
        EXPECT_EQ(folder.count_orders_to_insert(), 0);
        const auto routes = vrptest::SolutionRoutes(folder);
        EXPECT_EQ(int32_t(routes.size()), opened);
        // The loop above is the insertion's own: the insertion builds the same routes.
        vrptest::SolomonSetup again(*instance);
        ASSERT_NO_FATAL_FAILURE(ReadyToInsertAll(*again.folder));
        Insertion_stats stats;
        ASSERT_EQ(Insertion(stats, *again.folder), kOk);
        EXPECT_EQ(vrptest::SolutionRoutes(*again.folder), routes);
        const vrptest::RouteCheck check = vrptest::CheckSolomonRoutes(*instance, routes);
        EXPECT_TRUE(check.feasible()) << (check.faults.empty() ? "" : check.faults[0]);
    }
}

// Each allocation of an insertion fails in turn: the insertion reports it or works around it, and whatever
// it inserted stands on the routes.
TEST(Insertion, SurvivesEveryAllocationFailure) {
    std::unique_ptr<PlaneProblem> p;
    int32_t status = -1;
    Insertion_stats stats;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            p.reset();
            FolderTable table =
                PlaneProblem::Table(4, {{.id = 1, .capacity = {9}, .start_depot = 0, .end_depot = 0},
                                        {.id = 2, .capacity = {9}, .start_depot = 0, .end_depot = 0}});
            p = std::make_unique<PlaneProblem>(
                table, std::vector<std::pair<double, double>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}});
            MarkAll(p->fixture, Range(1, 4));
            stats = {};
        },
        [&] { status = Insertion(stats, p->folder()); },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_EQ(status, kOk);
                EXPECT_EQ(p->folder().count_orders_to_insert(), 0);
                return;
            }
            EXPECT_TRUE(status == kOk || status == kFailure || status == kOutOfMemory) << status;
            int32_t held = 0;
            for (int32_t r = 0; r < 2; ++r) {
                held += p->route(r).sequence()->order_count();
            }
            EXPECT_EQ(held + p->folder().count_orders_to_insert(), 4);
        });
    EXPECT_GT(failures, 0u);
}

// The resequencing search polls the interrupt; the list's insertion does not otherwise. With
// InsertionResequenceFreq 5 a seeded route is resequenced when its order count reaches 5 and 10, an
// unseeded one after every insertion.
TEST(Insertion, ResequencesASeededRouteAtMultiplesOfTheFrequency) {
    for (const bool seeded : {true, false}) {
        SCOPED_TRACE(seeded ? "seeded" : "not seeded");
        vrptest::CountdownInterrupt interrupt(INT64_MAX);
        FolderTable table = PlaneProblem::Table(
            12, {{.id = 1, .capacity = {99}, .max_orders = 12, .start_depot = 0, .end_depot = 0}});
        table.interrupt = &interrupt;
        std::vector<std::pair<double, double>> points = {{0, 0}};
        vrptest::Scatter scatter(12);
        for (int32_t i = 1; i <= 12; ++i) {
            points.push_back({scatter.xs[size_t(i)], scatter.ys[size_t(i)]});
        }
        PlaneProblem p(table, points);
        Algo_params settings = p.folder().settings();
        settings.InsertionResequenceFreq = 5;
        ASSERT_EQ(p.folder().SetAlgoParams(settings), kOk);
        MarkAll(p.fixture, Range(1, 12));
        ChoiceList c(p.folder(), seeded, 0);
        std::vector<int32_t> resequenced;
        for (Candidate* chosen = nullptr; c.list.next(chosen);) {
            const int64_t before = interrupt.polls();
            Route* receiving = nullptr;
            ASSERT_EQ(c.list.insert_next(receiving), kOk);
            if (interrupt.polls() > before) {
                resequenced.push_back(receiving->sequence()->order_count());
            }
            ASSERT_EQ(c.list.update(receiving, false), kOk);
        }
        EXPECT_EQ(p.route(0).sequence()->order_count(), 12);
        EXPECT_EQ(resequenced, (seeded ? std::vector<int32_t>{5, 10} : Range(1, 12)));
    }
}
