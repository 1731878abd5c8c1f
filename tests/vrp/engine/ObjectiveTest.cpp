/*
 * Pins down how a route is priced, how two folder results are ranked and how the totals follow a
 * move. The pricing tests fill the order and time blocks by hand and pass them straight to
 * evaluate_route, so that single terms can be checked without scheduling a route. Two numbers come
 * back: the returned cost with penalties, and the plain cost without them in costs[1]. Expected
 * values are compared exactly, not within a tolerance.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/RouteSegment.h"

namespace {

using namespace meridane::VRP;
using vrptest::MatrixImpedance;

// Members are initialized in declaration order, and the route is made from both the folder and the
// calculator, so those two have to stay ahead of it. One order is set from the start because a
// route with none is priced at zero.
struct Priced {
    MatrixImpedance calc{1};
    Folder folder{Folder::kPlanar, 1, 0, nullptr};
    Route& route = *folder.add_route(1, &calc);
    Order_block orders{.order_count = 1};
    Time_block times;

    // Starts at values no test expects, so that an entry left unwritten is noticed.
    double costs[2] = {-1.0, -1.0};

    double time_cost() { return folder.objective().evaluate_route(route, orders, times, costs); }
};

TEST(Objective, TimeCostExamples) {
    struct Case {
        const char* name;
        double overtime_start, overtime_rate, threshold, max_total, paid;
        double expected;
    };

    // Overtime surcharges only the part beyond its start. The balance term takes the excess over
    // the threshold as a share of the span up to the maximum: 100 of 200 is one half, and half of
    // that excess adds 50.
    const std::vector<Case> cases = {
        {"overtime", 480.0, 1.5, -1.0, kOpen, 500.0, 510.0},  // 480 + 20 x 1.5
        {"before overtime", 480.0, 1.5, -1.0, kOpen, 480.0, 480.0},
        {"balance threshold", kOpen, 1.0, 400.0, 600.0, 500.0, 550.0},  // 500 + 100 / 200 x 100
        {"below the threshold", kOpen, 1.0, 400.0, 600.0, 300.0, 300.0},
    };
    for (const Case& c : cases) {
        Priced p;
        p.route.OvertimeStartTime = c.overtime_start;
        p.route.CostPerUnitOvertime = c.overtime_rate;
        p.route.MaxTotalTime = c.max_total;
        p.folder.objective().balance_threshold = c.threshold;
        // Paid time is total time less unpaid breaks, so a case paid for 500 goes in as 530 and
        // 30.
        p.times.total_time = c.paid + 30.0;
        p.times.unpaid_break_time = 30.0;
        EXPECT_EQ(p.time_cost(), c.expected) << c.name;
        EXPECT_EQ(p.costs[1], c.expected) << c.name;
    }
}

TEST(Objective, SharesFixedDistanceAndPenaltyTerms) {
    Priced p;
    Objective_params params;
    // Both stems are unpaid: 100 of 500 time units leaves 400, and 50 of 300 distance units leaves
    // 250.
    params.unpaid_stem_time = 1;
    params.unpaid_stem_distance = 1;
    params.time_cost_rate = 2.0;
    params.violation_factor = 3.0;
    params.transit_factor = 5.0;
    params.slack_factor = 7.0;
    params.distance_cost_rate = 0.5;
    params.zone_factor = 4.0;
    params.zone_base = 10.0;
    ASSERT_EQ(p.folder.objective().SetObjParams(params), kOk);
    p.route.FixedCost = 100.0;
    p.route.CostPerUnitDistance = 2.0;
    p.times.total_time = 500.0;
    p.times.stem_time = 100.0;
    p.times.total_distance = 300.0;
    p.times.stem_distance = 50.0;
    p.times.total_violation = 1.0;
    p.times.transit_penalty = 1.0;
    p.times.break_slack = 1.0;
    p.orders.zone_penalty = 2.0;
    // 80 % of the time cost, the fixed cost, 250 charged distance units at 2.
    const double plain = 400.0 + 100.0 + 500.0;
    // Violation gives 6, transit 10, the zone term 24 and slack 14, so 54 on top of 1000. The time
    // rate of 2 scales three of them and the distance rate of 0.5 the zone term; neither rate
    // changes the plain cost.
    const double penalties = 1.0 * 2 * 3 + 1.0 * 2 * 5 + (10.0 + 2.0) * 0.5 * 4 + 1.0 * 2 * 7;
    EXPECT_EQ(p.time_cost(), plain + penalties);
    EXPECT_EQ(p.costs[1], plain);

    // Local orders take the zone term away.
    Algo_params local;
    local.local_orders = 1;
    ASSERT_EQ(p.folder.SetAlgoParams(local), kOk);
    EXPECT_EQ(p.time_cost(), plain + penalties - 24.0);

    // Excluded service time is not paid either.
    p.folder.objective().exclude_service_time = 1;
    p.orders.service_sum = 50.0;
    // Called for costs[1] alone: 500 less 100 of stem and 50 of service leaves 350, while the
    // fixed and the distance cost stay as they were.
    p.time_cost();
    EXPECT_EQ(p.costs[1], 350.0 + 100.0 + 500.0);
}

// With no time at all, a paid share worked out by division would be zero over zero. The fixed cost
// of 25 must come through alone, both in the returned cost and in the plain one.
TEST(Objective, ZeroPaidTimeChargesNoShareInsteadOfNaN) {
    Priced p;
    Objective_params params;
    params.unpaid_stem_time = 1;
    ASSERT_EQ(p.folder.objective().SetObjParams(params), kOk);
    p.folder.objective().exclude_service_time = 1;
    p.route.FixedCost = 25.0;
    // Orders at the depot without service: no time at all.
    EXPECT_EQ(p.time_cost(), 25.0);
    EXPECT_FALSE(std::isnan(p.costs[1]));
}

// An unused route is free: neither its fixed cost of 1000 nor its 50 time units count once the
// order count is zero. The last three checks ask the same of the real, empty route and of the
// folder totals.
TEST(Objective, RouteWithoutOrdersCostsNothing) {
    Priced p;
    p.route.FixedCost = 1000.0;
    p.orders.order_count = 0;
    p.times.total_time = 50.0;
    EXPECT_EQ(p.time_cost(), 0.0);
    EXPECT_EQ(p.costs[1], 0.0);
    p.folder.objective().evaluate_route(p.route);
    EXPECT_EQ(p.folder.objective().recompute(), 0.0);
    EXPECT_EQ(p.folder.objective().totals.routes_used, 0);
}

TEST(Objective, SetObjParamsRefusesNegativeWeights) {
    for (double Objective_params::*field :
         {&Objective_params::time_cost_rate, &Objective_params::distance_cost_rate,
          &Objective_params::violation_factor, &Objective_params::transit_factor,
          &Objective_params::zone_factor, &Objective_params::zone_base}) {
        Priced p;
        Objective_params params;
        // A valid value travels with the bad one. That spare_weight still reads 1 afterwards shows
        // that a refused set is not applied in part.
        params.spare_weight = 9.0;
        params.*field = -1.0;
        EXPECT_EQ(p.folder.objective().SetObjParams(params), kBadArgument);
        EXPECT_EQ(p.folder.objective().params().spare_weight, 1.0);
    }
    Priced p;
    Objective_params params;
    params.slack_factor = -1.0;  // not among the checked weights
    EXPECT_EQ(p.folder.objective().SetObjParams(params), kOk);
}

// The result is -1 when the first argument is the better one. Several cases also make later
// criteria worse, to show that these have no say once an earlier one differs.
TEST(Objective, CompareOrdersRevenueCountCostViolationSlackRoutes) {
    const Folder_obj base{.cost = 100.0,
                          .plain_cost = 90.0,
                          .routes_used = 2,
                          .orders_routed = 5,
                          .revenue = 10.0,
                          .violation = 1.0,
                          .slack = 1.0};

    struct Case {
        const char* name;
        Folder_obj a;
        int32_t expected;
    };

    auto with = [&](auto change) {
        Folder_obj o = base;
        change(o);
        return o;
    };
    const std::vector<Case> cases = {
        {"equal", base, 0},
        {"more revenue beats fewer orders", with([](Folder_obj& o) {
             o.revenue = 11.0;
             o.orders_routed = 1;
             o.cost = 1e9;
         }),
         -1},
        {"one more order beats any cost", with([](Folder_obj& o) {
             o.orders_routed = 6;
             o.cost = 1e9;
         }),
         -1},
        {"cheaper", with([](Folder_obj& o) {
             o.cost = 99.0;
             o.violation = 5.0;
         }),
         -1},
        {"within tolerance moves on to violation", with([](Folder_obj& o) {
             // A relative difference of 1e-14 counts as equal cost, so the higher violation
             // decides.
             o.cost = 100.0 * (1.0 + 1e-14);
             o.violation = 2.0;
         }),
         1},
        {"less slack", with([](Folder_obj& o) {
             o.slack = 0.5;
             o.routes_used = 9;
         }),
         -1},
        {"fewer routes", with([](Folder_obj& o) { o.routes_used = 1; }), -1},
    };
    Folder folder(Folder::kPlanar, 1, 0, nullptr);
    const Folder_obj_comparator& compare = folder.objective().comparator();
    for (const Case& c : cases) {
        EXPECT_EQ(compare.compare(c.a, base), c.expected) << c.name;
        // Swapping the arguments has to flip the sign.
        EXPECT_EQ(compare.compare(base, c.a), -c.expected) << c.name;
    }
    // With a margin, a cost inside the band lets the next criterion decide.
    const Folder_obj slightlyCheaper = with([](Folder_obj& o) {
        o.cost = 99.5;
        o.violation = 2.0;
    });
    // The margin is relative: 99.5 lies 0.5 % below 100. That is inside a band of 1 %, where
    // violation decides, and outside one of 0.1 %, where the lower cost wins.
    EXPECT_EQ(compare.compare_with_margin(slightlyCheaper, base, 0.01), 1);
    EXPECT_EQ(compare.compare_with_margin(slightlyCheaper, base, 0.001), -1);
    Folder_obj worst = base;
    EXPECT_TRUE(compare.reset(worst));
    EXPECT_EQ(worst.cost, kOpen);
    EXPECT_EQ(worst.orders_routed, 0);
    EXPECT_EQ(compare.compare(base, worst), -1);
}

TEST(Objective, TotalsAfterMoveReplaceTheTouchedRoutesAndClampSums) {
    MatrixImpedance calc(1);
    Folder folder(Folder::kPlanar, 1, 0, nullptr);
    Route* a = folder.add_route(1, &calc);
    Route* b = folder.add_route(2, &calc);
    a->cost = 40.0;
    a->plain_cost = 30.0;
    b->cost = 60.0;
    b->plain_cost = 50.0;
    Folder_obj totals{.cost = 100.0, .plain_cost = 80.0};
    Route* touched[] = {a, b};
    const Folder_obj after{
        .cost = 70.0, .plain_cost = -5.0, .routes_used = 1, .orders_routed = 3, .revenue = -1.0};
    // The old costs of both routes leave the totals and the new one enters: 100 - 40 - 60 + 70 =
    // 70. The plain cost would be 80 - 30 - 50 - 5 = -5 and is raised to 0, as is the revenue of
    // -1.
    EXPECT_EQ(folder.objective().totals_after_move(2, touched, after, totals), 70.0);
    EXPECT_EQ(totals.plain_cost, 0.0);  // clamped
    EXPECT_EQ(totals.revenue, 0.0);
    EXPECT_EQ(totals.routes_used, 1);
    EXPECT_EQ(totals.orders_routed, 3);
}

}  // namespace
