/*
 * Tests the improvement steps of a folder from registration to execution, plus the helper that
 * averages the legs between orders. AddImproveStep first stores a clone of a template heuristic
 * and a neighbourhood built from the given kinds. The tests then fetch that step and hand both to
 * run_per_route_step with a list of routes. The later tests start from the same two badly ordered
 * routes and check lower cost, cancellation, the resequencer path and failing allocations.
 * Throughout, the order counts must still add up after the run.
 */
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FailureSweep.h"
#include "tests/support/vrp/CountdownInterrupt.h"
#include "tests/support/vrp/SearchFixture.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/RoutesDriver.h"
#include "vrp/engine/search/SearchHeuristic.h"
#include "vrp/engine/search/TourResequencer.h"

namespace {

using namespace meridane::VRP;
using vrptest::CountdownInterrupt;
using vrptest::OrderIds;
using vrptest::SearchProblem;

// Together the two routes hold orders 1 to 10 once each, five per route, which is where the
// expected counts of 5 and 10 below come from. The sequences must stay poor ones, because the
// tests demand a strictly lower cost after the step.
const std::vector<std::vector<int32_t>> kTwoScrambledRoutes = {{7, 2, 9, 4, 1}, {10, 3, 8, 5, 6}};

TEST(AddImproveStep, RefusesAStepWithoutKindsAndGrowsTheStepArrayByFive) {
    SearchProblem p(4, 1, {{1, 2}});
    const Tabu_search tabu(300, 8, 50, 0.0, 0.0);
    const uint32_t kinds[] = {0, 1};
    // Both refusals must leave no trace: a kind count of 0, and a count of 2 with a null array.
    // The step count is checked before any valid call.
    EXPECT_EQ(AddImproveStep(p.folder(), 1, tabu, 0, kinds, 0), kBadArgument);
    EXPECT_EQ(AddImproveStep(p.folder(), 1, tabu, 2, nullptr, 0), kBadArgument);
    EXPECT_EQ(p.folder().routes().step_count(), 0);
    // Index 3 is the only one with both per_route 1 (3 % 2) and balance 1 (i == 3), so reading
    // step 3 back also shows that the settings landed on the right step.
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(AddImproveStep(p.folder(), uint8_t(i % 2), tabu, 2, kinds, uint8_t(i == 3)), kOk);
        // Capacity is 5 from the first step through the fifth; the sixth no longer fits and takes
        // it to 10.
        EXPECT_EQ(p.folder().routes().step_capacity(), i < 5 ? 5 : 10);
    }
    const Routes& routes = p.folder().routes();
    EXPECT_EQ(routes.step_count(), 6);
    const Improve_step& step = routes.step(3);
    EXPECT_EQ(step.per_route, 1);
    EXPECT_EQ(step.balance, 1);
    // The step owns a clone with the template's settings and a neighbourhood of the kinds.
    ASSERT_NE(step.heuristic.get(), &tabu);
    const auto* clone = dynamic_cast<const Tabu_search*>(step.heuristic.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->maximum_iterations(), 300);
    EXPECT_EQ(clone->tenure(), 8);
    EXPECT_EQ(clone->maximum_non_improving(), 50);
    EXPECT_EQ(step.neighborhood->kind_count(), 2);
    EXPECT_EQ(step.neighborhood->kind(1), 1u);
    // An index just outside either end yields null.
    EXPECT_EQ(routes.get_route(-1), nullptr);
    EXPECT_EQ(routes.get_route(routes.count()), nullptr);
}

TEST(AverageOrderLeg, CountsOnlyTheLegsBetweenConsecutiveOrders) {
    // Orders 1..3 at x = 10, 20, 40 from the depot at 0: the legs between them are 10 and 20 long.
    vrptest::MatrixImpedance calc = vrptest::MatrixImpedance::FromPoints({0, 10, 20, 40}, {0, 0, 0, 0});
    vrptest::FolderTable table{.dimensions = 1, .depots = {{.id = 0, .node = 0}}};
    for (int32_t id = 1; id <= 3; ++id) {
        table.orders.push_back({.id = id, .node = id});
    }
    table.routes = {{.id = 1, .start_depot = 0, .end_depot = 0}, {.id = 2, .start_depot = 0, .end_depot = 0}};
    vrptest::FolderFixture f(table, calc);
    for (int32_t id = 1; id <= 3; ++id) {
        f.place(0, id);
    }
    double average = 0.0;
    Route* first[] = {f.route(0)};
    ASSERT_TRUE(AverageOrderLeg(first, average));
    // The average is (10 + 20) / 2 = 15. Counting the depot legs of 10 and 40 as well would give
    // 80 / 4 = 20.
    EXPECT_DOUBLE_EQ(average, 15.0);
    // A route of one order has no such leg.
    f.folder().unassign_route(f.route(0));
    // Order 2 can go on the second route because the first one was unassigned just before.
    f.place(1, 2);
    Route* second[] = {f.route(1)};
    EXPECT_FALSE(AverageOrderLeg(second, average));
}

TEST(PerRouteStep, ImprovesEveryRouteOnItsOwnAndSkipsRoutesWithoutOrders) {
    SearchProblem p(10, 3, kTwoScrambledRoutes);
    // The costs are copied as numbers because the step changes the routes in place.
    const double before[] = {p.route(0).cost, p.route(1).cost};
    const uint32_t kinds[] = {0, 1};
    // The template is a temporary that dies with this statement; the step keeps working because it
    // owns a clone.
    ASSERT_EQ(AddImproveStep(p.folder(), 1, Tabu_search(300, 8, 50, 0.0, 0.0), 2, kinds, 0), kOk);
    const Improve_step& step = p.folder().routes().step(0);
    std::vector<Route*> routes = {&p.route(0), &p.route(1), &p.route(2)};
    EXPECT_EQ(p.folder().routes().run_per_route_step(routes, *step.heuristic, *step.neighborhood, nullptr),
              kOk);
    EXPECT_LT(p.route(0).cost, before[0]);
    EXPECT_LT(p.route(1).cost, before[1]);
    EXPECT_EQ(p.route(2).sequence()->count(), 0);
    EXPECT_EQ(p.route(0).sequence()->order_count(), 5);
    EXPECT_EQ(p.route(1).sequence()->order_count(), 5);
    // The folder's totals must agree with the sum over its routes, including the one that was
    // skipped.
    EXPECT_DOUBLE_EQ(p.folder().objective().totals.cost, p.route(0).cost + p.route(1).cost + p.route(2).cost);
    // The run must not leave the neighbourhood set up for the last route it handled.
    EXPECT_FALSE(step.neighborhood->is_set_up());
}

// An uninterrupted run counts the polls, then a fresh run is cancelled at each of them in turn. If
// the count were 20, limits 1 to 20 must cancel and 21 must finish. This relies on identical runs
// polling equally often.
TEST(PerRouteStep, ACountdownInterruptCancelsAtEveryPollSite) {
    auto run = [](int64_t n, int64_t* polls) {
        CountdownInterrupt interrupt(n);
        // The interrupt is declared before the problem that receives its address, so it is
        // destroyed after it.
        SearchProblem p(10, 2, kTwoScrambledRoutes, &interrupt);
        Local_search local(INT32_MAX, 0.0, 0.0);
        const uint32_t kinds[] = {0, 1};
        EXPECT_EQ(AddImproveStep(p.folder(), 1, local, 2, kinds, 0), kOk);
        const Improve_step& step = p.folder().routes().step(0);
        std::vector<Route*> routes = {&p.route(0), &p.route(1)};
        const int32_t status =
            p.folder().routes().run_per_route_step(routes, *step.heuristic, *step.neighborhood, nullptr);
        if (polls) {
            *polls = interrupt.polls();
        }
        // This holds for cancelled runs too: stopping at any poll must not drop an order from its
        // route.
        EXPECT_EQ(p.folder().objective().totals.orders_routed, 10);
        return status;
    };
    int64_t polls = 0;
    EXPECT_EQ(run(INT64_MAX, &polls), kOk);
    ASSERT_GT(polls, 4);
    // A run that never ends fails at the folder's poll bound: no sweep over its polls.
    ASSERT_FALSE(HasFailure());
    for (int64_t n = 1; n <= polls; ++n) {
        EXPECT_EQ(run(n, nullptr), kCancelled) << "poll " << n;
    }
    EXPECT_EQ(run(polls + 1, nullptr), kOk);
}

TEST(PerRouteStep, WithTheResequencerReordersEachRouteByItsTour) {
    SearchProblem p(10, 2, kTwoScrambledRoutes);
    const double before = p.folder().objective().totals.cost;
    Tour_resequencer resequencer;
    std::vector<Route*> routes = {&p.route(0), &p.route(1)};
    // The resequencer is initialised with the same routes that are later passed to the step.
    ASSERT_EQ(resequencer.init(routes), kOk);
    Local_search local(INT32_MAX, 0.0, 0.0);
    const uint32_t kinds[] = {0};
    ASSERT_EQ(AddImproveStep(p.folder(), 1, local, 1, kinds, 0), kOk);
    const Improve_step& step = p.folder().routes().step(0);
    EXPECT_EQ(
        p.folder().routes().run_per_route_step(routes, *step.heuristic, *step.neighborhood, &resequencer),
        kOk);
    // As the local search makes no iteration here, the whole gain comes from the resequencer.
    EXPECT_LT(p.folder().objective().totals.cost, before);
    EXPECT_EQ(OrderIds(p.route(0)).size(), 5u);
    EXPECT_EQ(OrderIds(p.route(1)).size(), 5u);
    // The local search never ran: its neighbourhood was not set up.
    EXPECT_EQ(step.heuristic->iteration(), 0);
}

// The sweep rebuilds the problem, runs the step with an allocation failing, and then checks the
// state. The problem and the status live outside the lambdas because all three stages share them.
TEST(PerRouteStep, OutOfMemoryAnywhereGivesStatusThreeOrTwoAndLosesNoOrder) {
    std::optional<SearchProblem> p;
    int32_t status = kOk;
    const uint64_t reached = testsupport::SweepAllocations(
        [&] { p.emplace(10, 2, kTwoScrambledRoutes); },
        [&] {
            const uint32_t kinds[] = {0, 1};
            status = AddImproveStep(p->folder(), 1, Tabu_search(300, 8, 20, 0.0, 0.0), 2, kinds, 0);
            // Adding the step may itself fail, and then there is no step 0 to fetch.
            if (status == kOk) {
                const Improve_step& step = p->folder().routes().step(0);
                std::vector<Route*> routes = {&p->route(0), &p->route(1)};
                status = p->folder().routes().run_per_route_step(routes, *step.heuristic, *step.neighborhood,
                                                                 nullptr);
            }
        },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_EQ(status, kOk);
            } else {
                // Success is also accepted after a failed allocation, since the code may work
                // around it.
                EXPECT_TRUE(status == kOk || status == kOutOfMemory || status == kFailure) << status;
            }
            // Every order is on a route or waits unassigned, and the totals count the routed ones.
            const int32_t routed =
                p->route(0).sequence()->order_count() + p->route(1).sequence()->order_count();
            // With 8 orders left on the routes, 2 must be unassigned and the totals must say 8.
            EXPECT_EQ(routed + p->folder().unassigned().count(), 10);
            EXPECT_EQ(p->folder().objective().totals.orders_routed, routed);
        });
    // Guards against a sweep that passes because it hardly met an allocation.
    EXPECT_GT(reached, 10u);
}

}  // namespace
