#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/SearchFixture.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/MoveCategory.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"
#include "vrp/engine/search/SingleIntra.h"
#include "vrp/engine/search/TwoOpt.h"

namespace {

using namespace meridane::VRP;
using vrptest::EnginePtr;
using vrptest::LoadedCost;
using vrptest::MakeNeighborhood;
using vrptest::MatrixImpedance;
using vrptest::OrderIds;
using vrptest::RunOnRoutes;
using vrptest::SearchProblem;

// The end-position sums that the 2-opt category enumerates over the routes, route by route.
std::vector<std::pair<int32_t, int32_t>> Families(SearchProblem& p) {
    Local_search local(INT32_MAX, 0.0, 0.0);
    auto nbr = MakeNeighborhood(p.folder(), {1});
    std::vector<Route*> routes;
    for (int32_t r = 0; r < p.folder().routes().count(); ++r) {
        routes.push_back(&p.route(r));
    }
    EXPECT_EQ(nbr->set_up(local, int32_t(routes.size()), routes.data(), INT32_MAX, kOpen, kOpen), kOk);
    auto& twoOpt = *static_cast<Two_opt*>(nbr->category(0));
    std::vector<std::pair<int32_t, int32_t>> families;
    Folder_obj best;
    if (twoOpt.first_candidate(*nbr->move_record(), best, false)) {
        while (twoOpt.next_candidate()) {
            families.emplace_back(twoOpt.route_count() > 0 ? twoOpt.sum() : -1, 0);
        }
    }
    nbr->tear_down();
    return families;
}

TEST(TwoOpt, EnumeratesTheEndPositionSumsOfEveryRouteWithAtLeastTwoStopsBetweenItsDepots) {
    struct Case {
        std::vector<std::vector<int32_t>> placement;
        std::vector<int32_t> sums;
    };

    const Case cases[] = {
        {{{1}}, {}},                               // three stops: nothing to reverse
        {{{1, 2}}, {3}},                           // four stops: the one reversal of positions 1 and 2
        {{{1, 2, 3}}, {3, 4, 5}},                  // five stops
        {{{1}, {2, 3}, {4, 5, 6}}, {3, 3, 4, 5}},  // routes in list order, the short one skipped
    };
    for (const Case& c : cases) {
        SearchProblem p(6, int32_t(c.placement.size()), c.placement);
        std::vector<int32_t> sums;
        for (const auto& [sum, unused] : Families(p)) {
            sums.push_back(sum);
        }
        EXPECT_EQ(sums, c.sums) << c.placement.size() << " routes";
    }
}

TEST(TwoOpt, AnEvenSumStartsAroundTheMiddleStopAndTheRecordDescribesTheWholeReversal) {
    SearchProblem p(5, 1, {{1, 2, 3, 4, 5}});
    Local_search local(INT32_MAX, 0.0, 0.0);
    auto nbr = MakeNeighborhood(p.folder(), {1});
    Route* routes[] = {&p.route(0)};
    ASSERT_EQ(nbr->set_up(local, 1, routes, INT32_MAX, kOpen, kOpen), kOk);
    auto& twoOpt = *static_cast<Two_opt*>(nbr->category(0));
    Move_record& record = *nbr->move_record();
    Folder_obj best;
    ASSERT_TRUE(twoOpt.first_candidate(record, best, false));
    while (twoOpt.next_candidate() && twoOpt.sum() < 6) {
    }
    ASSERT_EQ(twoOpt.sum(), 6);  // positions (2, 4) with 3 in place, then (1, 5)
    Folder_obj result;
    twoOpt.evaluate_candidate(record, result);
    ASSERT_EQ(record.count, 4);
    EXPECT_EQ(std::vector<int32_t>(record.source_position, record.source_position + 4),
              (std::vector<int32_t>{2, 4, 1, 5}));
    EXPECT_EQ(std::vector<int32_t>(record.target_position, record.target_position + 4),
              (std::vector<int32_t>{4, 2, 5, 1}));
    EXPECT_EQ(twoOpt.evaluations(), 2);
    nbr->tear_down();
}

TEST(TwoOpt, ARouteWithAnOrderPairOffersNoReversal) {
    SearchProblem p(4, 1, {{1, 2, 3, 4}});
    ASSERT_EQ(p.order(3).set_before_related_order(&p.order(1), kOpen), kOk);
    p.reprice();
    EXPECT_TRUE(Families(p).empty());
}

// Orders that a move must leave in place, by the reason, after a local search over a scrambled route.
TEST(IntraRouteMoves, KeepUnmarkedAndAnchoredOrdersInPlace) {
    const std::vector<int32_t> scrambled = {7, 2, 9, 4, 1, 10, 3, 8, 5, 6};

    struct Case {
        const char* reason;
        int32_t order;
        std::vector<uint32_t> kinds;
    };

    const Case cases[] = {
        {"unmarked, reversals only", 7, {1}},
        {"unmarked in the middle, reversals only", 1, {1}},
        {"anchored first", 7, {0, 1}},
        {"anchored last", 6, {0, 1}},
    };
    for (const Case& c : cases) {
        SearchProblem p(10, 1, {scrambled});
        Order& order = p.order(c.order);
        if (std::string(c.reason).starts_with("unmarked")) {
            order.marked = 0;
        } else {
            order.anchor =
                std::string(c.reason) == "anchored first" ? Order::kAnchorFirst : Order::kAnchorLast;
        }
        p.reprice();
        const int32_t before = order.stop->position;
        const double cost = p.route(0).cost;
        Local_search local(INT32_MAX, 0.0, 0.0);
        EXPECT_EQ(RunOnRoutes(p.folder(), {&p.route(0)}, local, c.kinds), kOk);
        EXPECT_GT(local.iteration(), 0) << c.reason;
        EXPECT_LT(p.route(0).cost, cost) << c.reason;
        EXPECT_EQ(order.stop->position, before) << c.reason;
    }
}

TEST(SingleIntra, KeepsAPairInOrderAndAFixedFirstOrderInItsPlace) {
    for (const bool firstMarked : {true, false}) {
        SearchProblem p(8, 1, {{5, 1, 8, 3, 6, 2, 7, 4}});
        // Order 2 is the second of a pair whose first order is 6 (position 5, just before it); only the
        // pair may move, so that an order it passes cannot shift the first order.
        ASSERT_EQ(p.order(2).set_before_related_order(&p.order(6), kOpen), kOk);
        for (int32_t id = 1; id <= 8; ++id) {
            p.order(id).marked = id == 2 || (id == 6 && firstMarked) ? 1 : 0;
        }
        p.reprice();
        const int32_t firstBefore = p.order(6).stop->position;
        // The oracle for the fixed first order: the best place of order 2 after it, by reloading.
        std::vector<int32_t> rest = OrderIds(p.route(0));
        rest.erase(std::find(rest.begin(), rest.end(), 2));
        double bestAfterFirst = p.route(0).cost;
        const auto first = std::find(rest.begin(), rest.end(), 6) - rest.begin();
        for (long j = first + 1; j <= long(rest.size()); ++j) {
            std::vector<int32_t> trial = rest;
            trial.insert(trial.begin() + j, 2);
            bestAfterFirst = std::min(bestAfterFirst, LoadedCost(p.folder(), p.route(0), trial));
        }
        LoadedCost(p.folder(), p.route(0), {5, 1, 8, 3, 6, 2, 7, 4});
        const double cost = p.route(0).cost;
        Local_search local(INT32_MAX, 0.0, 0.0);
        EXPECT_EQ(RunOnRoutes(p.folder(), {&p.route(0)}, local, {0}), kOk);
        if (firstMarked) {
            EXPECT_LT(p.route(0).cost, cost);
        } else {
            EXPECT_NEAR(p.route(0).cost, bestAfterFirst, 1e-9);
        }
        EXPECT_LT(p.order(6).stop->position, p.order(2).stop->position) << firstMarked;
        if (!firstMarked) {
            EXPECT_EQ(p.order(6).stop->position, firstBefore);
        }
        EXPECT_DOUBLE_EQ(p.folder().objective().totals.cost, p.route(0).cost);
        EXPECT_EQ(p.route(0).sequence()->order_count(), 8);
    }
}

// A pair (first order 1, second order 3) whose first order has an identical twin in the middle of the
// route: order 2, at the same node with the same window and transit limit, the first of a pair with order 6.
// The stop before the twin is not identical. Without a price on transit times, placing the pair just before
// the twin or just after it costs the same; like the insertion, relocation tries the second order only past
// every stop identical to the first, so both put the pair after the twin.
TEST(SingleIntra, APairGoesPastEveryStopIdenticalToItsFirstOrderAsInInsertion) {
    MatrixImpedance calc(6);
    // Node 0 the depot; node 1 orders 1 and 2; node 2 order 3; nodes 3, 4 and 5 orders 4, 5 and 6.
    const double legs[][3] = {{0, 1, 30}, {0, 2, 50}, {0, 3, 20}, {0, 4, 40}, {0, 5, 35},
                              {1, 2, 1},  {1, 3, 10}, {1, 4, 10}, {1, 5, 5},  {2, 3, 10},
                              {2, 4, 12}, {2, 5, 6},  {3, 4, 20}, {3, 5, 15}, {4, 5, 10}};
    for (const auto& leg : legs) {
        calc.set_both(uint32_t(leg[0]), uint32_t(leg[1]), leg[2], 0.0);
    }
    const int32_t nodes[] = {0, 1, 1, 2, 3, 4, 5};
    const double dues[] = {0, 1000, 1000, 900, 1000, 1000, 800};
    vrptest::FolderTable table{
        .dimensions = 1,
        .depots = {{.id = 0, .node = 0}},
        .routes = {{.id = 1, .capacity = {10.0}, .max_orders = 10, .start_depot = 0, .end_depot = 0}}};
    for (int32_t id = 1; id <= 6; ++id) {
        table.orders.push_back({.id = id, .node = nodes[id], .ready = 0.0, .due = dues[id]});
    }
    const auto make = [&](const std::vector<int32_t>& placed) {
        auto f = std::make_unique<vrptest::FolderFixture>(table, calc);
        EXPECT_EQ(f->order(3)->set_before_related_order(f->order(1), 500.0), kOk);
        EXPECT_EQ(f->order(6)->set_before_related_order(f->order(2), 500.0), kOk);
        for (const int32_t id : placed) {
            f->place(0, id);
        }
        for (int32_t id = 1; id <= 6; ++id) {
            f->order(id)->marked = id == 1 || id == 3 ? 1 : 0;
        }
        Objective_params prices;
        prices.transit_factor = 0.0;
        EXPECT_EQ(f->folder().objective().SetObjParams(prices), kOk);
        f->folder().objective().reschedule_routes();
        return f;
    };
    const std::vector<int32_t> expected = {4, 2, 1, 3, 6, 5};

    // Relocation from the route that ends with the pair.
    auto relocated = make({4, 2, 6, 5, 1, 3});
    Route& route = *relocated->route(0);
    const double before = route.cost;
    Local_search local(INT32_MAX, 0.0, 0.0);
    EXPECT_EQ(RunOnRoutes(relocated->folder(), {&route}, local, {0}), kOk);
    EXPECT_LT(route.cost, before);
    EXPECT_EQ(OrderIds(route), expected);

    // The insertion of the pair into the route without it.
    auto inserted = make({4, 2, 6, 5});
    Route& other = *inserted->route(0);
    Order_stop& second = *inserted->order(3)->stop;
    Stop* extra = nullptr;
    Route_eval record;
    ASSERT_TRUE(other.eval_order_insertion(nullptr, &second, &extra, record));
    ASSERT_EQ(other.insert_order_stop(&second, extra), 0u);
    EXPECT_EQ(OrderIds(other), expected);
    EXPECT_DOUBLE_EQ(other.cost, route.cost);
}

TEST(SingleIntra, ImprovingOnlyOffersNothingAtALocalOptimumAndTheBestRelocationOtherwise) {
    SearchProblem p(6, 1, {{2, 1, 3, 4, 5, 6}});
    Local_search local(INT32_MAX, 0.0, 0.0);
    auto nbr = MakeNeighborhood(p.folder(), {0});
    Route* routes[] = {&p.route(0)};
    ASSERT_EQ(nbr->set_up(local, 1, routes, INT32_MAX, kOpen, kOpen), kOk);
    Folder_obj result;
    const Move_record* move = nbr->choose_move(result, true);
    ASSERT_NE(move, nullptr);
    // Brute force: the best single relocation by reloading.
    const std::vector<int32_t> start = OrderIds(p.route(0));
    double best = p.route(0).cost;
    for (size_t i = 0; i < start.size(); ++i) {
        for (size_t j = 0; j < start.size(); ++j) {
            std::vector<int32_t> moved = start;
            const int32_t id = moved[i];
            moved.erase(moved.begin() + long(i));
            moved.insert(moved.begin() + long(j), id);
            best = std::min(best, LoadedCost(p.folder(), p.route(0), moved));
        }
    }
    LoadedCost(p.folder(), p.route(0), start);
    nbr->tear_down();
    ASSERT_EQ(nbr->set_up(local, 1, routes, INT32_MAX, kOpen, kOpen), kOk);
    ASSERT_NE(nbr->choose_move(result, true), nullptr);
    EXPECT_NEAR(result.cost, best, 1e-9);
    ASSERT_TRUE(nbr->apply_move());
    EXPECT_NEAR(p.route(0).cost, best, 1e-9);
    nbr->tear_down();
}

// Four orders of 4 units along a line out of the depot at node 0, a renewal depot at node 5 beside them.
struct RenewalRoute {
    MatrixImpedance calc = MatrixImpedance::FromPoints({0, 10, 20, 30, 40, 25}, {0, 0, 0, 0, 0, 5});
    vrptest::FolderFixture f;

    RenewalRoute(double capacity, const std::vector<std::pair<uint32_t, int32_t>>& stops)
        : f(Table(capacity), calc) {
        Route& route = *f.route(0);
        EXPECT_NE(route.add_renewal(7, f.folder().depots().find(5)), nullptr);
        for (int32_t id = 1; id <= 4; ++id) {
            f.order(id)->marked = 1;
        }
        EXPECT_TRUE(route.begin_load_stops());
        for (const auto& [kind, id] : stops) {
            EXPECT_EQ(route.LoadStop(kind, uint32_t(id)), 0u);
        }
        EXPECT_EQ(route.EndLoadStops(false, false), 0u);
    }

    static vrptest::FolderTable Table(double capacity) {
        vrptest::FolderTable table{.dimensions = 1, .depots = {{.id = 0, .node = 0}, {.id = 5, .node = 5}}};
        for (int32_t id = 1; id <= 4; ++id) {
            table.orders.push_back({.id = id, .node = id, .delivery = {4.0}});
        }
        table.routes = {{.id = 1, .capacity = {capacity}, .start_depot = 0, .end_depot = 0}};
        return table;
    }

    int32_t renewal_visits() {
        int32_t n = 0;
        const Route_segment& sequence = *f.route(0)->sequence();
        for (int32_t k = 1; k + 1 < sequence.count(); ++k) {
            n += sequence.stop_at(k)->kind() == kRenewalStop ? 1 : 0;
        }
        return n;
    }
};

TEST(SingleIntra, DropsARenewalVisitTheRouteNoLongerNeedsAndMovesOneItNeedsWhereItFits) {
    struct Case {
        const char* label;
        double capacity;
        std::vector<std::pair<uint32_t, int32_t>> stops;
        int32_t visits_after;
    };

    const Case cases[] = {
        {"not needed",
         100.0,
         {{kOrderStop, 1}, {kOrderStop, 2}, {kRenewalStop, 7}, {kOrderStop, 3}, {kOrderStop, 4}},
         0},
        {"needed, badly placed",
         12.0,
         {{kOrderStop, 1}, {kRenewalStop, 7}, {kOrderStop, 2}, {kOrderStop, 3}, {kOrderStop, 4}},
         1},
    };
    for (const Case& c : cases) {
        RenewalRoute r(c.capacity, c.stops);
        Route& route = *r.f.route(0);
        const double before = route.cost;
        Local_search local(INT32_MAX, 0.0, 0.0);
        EXPECT_EQ(RunOnRoutes(r.f.folder(), {&route}, local, {0}), kOk) << c.label;
        EXPECT_GT(local.iteration(), 0) << c.label;
        EXPECT_LT(route.cost, before) << c.label;
        EXPECT_EQ(r.renewal_visits(), c.visits_after) << c.label;
        EXPECT_EQ(route.sequence()->order_count(), 4);
        // The route stands as it is: a fresh evaluation of a copy finds no violation and the same cost.
        Route_segment* copy = Route_segment::clone(*route.sequence());
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->evaluate(true), 0u) << c.label;
        double costs[2];
        r.f.folder().objective().evaluate_route(route, copy->summary().orders, copy->summary().times, costs);
        EXPECT_NEAR(costs[0], route.cost, 1e-9) << c.label;
        platform::mem::Delete(copy);
    }
}

}  // namespace
