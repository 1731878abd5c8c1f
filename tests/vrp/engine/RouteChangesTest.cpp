#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vrp/BreakRoute.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/RouteTrial.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/model/Window.h"

namespace {

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

// The kinds and object ids of a sequence, start to end.
std::string Layout(const Route_segment& q) {
    std::string text;
    for (int32_t k = 0; k < q.count(); ++k) {
        const Stop* stop = q.stop_at(k);
        text += std::to_string(stop->kind()) + ":" + std::to_string(stop->object_id()) + " ";
    }
    return text;
}

// A fresh evaluation of the route's own sequence in a copy: its bits and its price.
double FreshCost(Route& route, uint32_t& bits) {
    Route_trial copy(*route.sequence());
    bits = copy->evaluate(true);
    double costs[2];
    route.folder()->objective().calculator().compute(route, copy->summary().orders, copy->summary().times,
                                                     costs);
    return costs[0];
}

// Orders 1 to 4 on a line from the depot (x = 10, 20, 30, 40), each delivering 2; a renewal depot 7 at
// x = 35; capacity 5 unless set.
struct LineRoute {
    MatrixImpedance calc =
        MatrixImpedance::FromPoints({0.0, 10.0, 20.0, 30.0, 40.0, 35.0}, {0, 0, 0, 0, 0, 0});
    std::unique_ptr<FolderFixture> f;

    explicit LineRoute(double capacity, bool renewalEntry = true) {
        FolderTable table{
            .dimensions = 1,
            .depots = {{.id = 0, .node = 0}, {.id = 7, .node = 5}},
            .routes = {{.id = 1, .capacity = {capacity}, .max_orders = 6, .start_depot = 0, .end_depot = 0}}};
        for (int32_t i = 1; i <= 4; ++i) {
            table.orders.push_back({.id = i, .node = i, .x = 10.0 * i, .delivery = {2.0}});
        }
        f = std::make_unique<FolderFixture>(table, calc);
        if (renewalEntry) {
            EXPECT_NE(route().add_renewal(7, f->folder().depots().find(7)), nullptr);
        }
    }

    Route& route() { return *f->route(0); }

    Route_segment& seq() { return *route().sequence(); }

    // Loads items (kind, id) in order and closes the loading.
    uint32_t load(const std::vector<std::pair<uint32_t, uint32_t>>& items, bool breaks, bool renewals) {
        EXPECT_TRUE(route().begin_load_stops());
        for (auto [kind, id] : items) {
            EXPECT_EQ(route().LoadStop(kind, id), 0u) << kind << " " << id;
        }
        return route().EndLoadStops(breaks, renewals);
    }
};

TEST(RouteChanges, EndLoadStopsCuresAnOverloadedTripWithRenewalVisitsWhenAllowed) {
    const std::vector<std::pair<uint32_t, uint32_t>> orders = {
        {kOrderStop, 1}, {kOrderStop, 2}, {kOrderStop, 3}};

    struct Case {
        const char* name;
        bool entry;
        bool allowed;
        int32_t trip_limit;
        uint32_t bits;
    } cases[] = {
        {"renewal placed", true, true, INT32_MAX, 0u},
        {"renewals not allowed", true, false, INT32_MAX, violation::kCapacity},
        {"no renewal entry", false, true, INT32_MAX, violation::kCapacity},
        {"one trip only", true, true, 1, violation::kRenewalsNotPlaced},
    };

    for (const Case& c : cases) {
        LineRoute t(5.0, c.entry);
        t.route().trip_limit = c.trip_limit;
        EXPECT_EQ(t.load(orders, true, c.allowed), c.bits) << c.name;
        if (c.bits != 0) {
            continue;
        }
        // The first trip takes as much as fits: orders 1 and 2, then the visit, then order 3.
        EXPECT_EQ(Layout(t.seq()), "1:0 0:1 0:2 3:7 0:3 1:0 ") << c.name;
        EXPECT_EQ(t.seq().summary().times.trips, 2);
        EXPECT_FALSE(t.seq().loading());
        uint32_t bits = 0;
        EXPECT_DOUBLE_EQ(FreshCost(t.route(), bits), t.route().cost);
        EXPECT_EQ(bits, 0u);
    }
}

TEST(RouteChanges, ImproveSequenceReplansBadRenewalsAndLeavesASingleTrip) {
    {
        LineRoute t(10.0);
        ASSERT_EQ(t.load({{kOrderStop, 1}, {kOrderStop, 2}, {kOrderStop, 3}}, true, true), 0u);
        ASSERT_EQ(t.seq().summary().times.trips, 1);
        const std::string before = Layout(t.seq());
        const double cost = t.route().cost;
        EXPECT_EQ(t.route().improve_sequence(), kOk);
        EXPECT_EQ(Layout(t.seq()), before);
        EXPECT_EQ(t.route().cost, cost);
    }
    // A visit after order 1 makes the route go out to x = 35 and back; after order 3 it lies on the way.
    LineRoute t(6.0);
    ASSERT_EQ(t.load({{kOrderStop, 1}, {kRenewalStop, 7}, {kOrderStop, 2}, {kOrderStop, 3}, {kOrderStop, 4}},
                     true, true),
              0u);
    EXPECT_DOUBLE_EQ(t.route().cost, 110.0);
    EXPECT_EQ(t.route().improve_sequence(), kOk);
    EXPECT_EQ(Layout(t.seq()), "1:0 0:1 0:2 0:3 3:7 0:4 1:0 ");
    EXPECT_DOUBLE_EQ(t.route().cost, 80.0);
    uint32_t bits = 0;
    EXPECT_DOUBLE_EQ(FreshCost(t.route(), bits), 80.0);
    EXPECT_EQ(bits, 0u);
    // Planned again, the plan is no better: nothing changes.
    EXPECT_EQ(t.route().improve_sequence(), kOk);
    EXPECT_EQ(Layout(t.seq()), "1:0 0:1 0:2 0:3 3:7 0:4 1:0 ");
}

TEST(RouteChanges, InsertionAndRemovalOfOrderStopsWithTheirPairsAndExtras) {
    LineRoute t(3.0);
    ASSERT_EQ(t.seq().init_empty(), 0u);
    // Orders 3 and 4 become a pair: 2 picked up at x = 30, delivered at x = 40.
    const double zero = 0.0;
    const double two = 2.0;
    ASSERT_EQ(t.f->order(3)->set_dropoff_qty(&zero), kOk);
    ASSERT_EQ(t.f->order(3)->set_pickup_qty(&two), kOk);
    ASSERT_EQ(t.f->order(4)->set_before_related_order(t.f->order(3), 1000.0), kOk);
    for (int32_t id : {1, 4, 2}) {
        Stop* extra = nullptr;
        Route_eval record;
        Order_stop* s = t.f->order(id)->stop;
        ASSERT_TRUE(t.route().eval_order_insertion(nullptr, s, &extra, record)) << id;
        const uint32_t bits = t.route().insert_order_stop(s, extra);
        ASSERT_EQ(bits, 0u) << id;
        EXPECT_DOUBLE_EQ(t.route().cost, record.cost) << id;
        if (extra) {
            extra->drop_ref();
        }
    }
    // Orders 1 and 2 deliver 4, one more than the capacity: order 2 came with a renewal visit.
    EXPECT_EQ(t.seq().order_count(), 4);
    int32_t visits = 0;
    for (int32_t k = 0; k < t.seq().count(); ++k) {
        visits += t.seq().stop_at(k)->kind() == kRenewalStop ? 1 : 0;
    }
    EXPECT_EQ(visits, 1) << Layout(t.seq());
    EXPECT_EQ(t.route().insert_order_stop(t.f->order(4)->stop, nullptr), violation::kInternal);

    // The pair leaves with its second stop.
    Stop* const none[2] = {nullptr, nullptr};
    EXPECT_EQ(t.route().remove_order_stop(t.f->order(4)->stop, none), 0u);
    EXPECT_EQ(t.f->order(3)->stop->owner(), nullptr);
    EXPECT_EQ(t.f->order(4)->stop->owner(), nullptr);
    uint32_t bits = 0;
    EXPECT_DOUBLE_EQ(FreshCost(t.route(), bits), t.route().cost);
    EXPECT_EQ(bits, 0u);
    // Marked orders leave together, and the visit that served nothing more goes with them.
    t.f->order(1)->marked = 1;
    t.f->order(2)->marked = 1;
    EXPECT_EQ(t.route().remove_marked_orders(), 0u);
    EXPECT_EQ(t.seq().order_count(), 0);
    EXPECT_EQ(Layout(t.seq()), "1:0 1:0 ");
    EXPECT_EQ(t.route().cost, 0.0);
}

// Two orders with windows that close early and three time-window breaks that may only start late: the
// breaks fit only before the end depot, where all three go as one run.
TEST(RouteChanges, EndLoadStopsInsertsUnloadedBreaksAtTheEndDepotAsOneRun) {
    for (const bool allowed : {true, false}) {
        MatrixImpedance calc(3);
        calc.set_both(0, 1, 10.0, 1.0);
        calc.set_both(1, 2, 10.0, 1.0);
        calc.set_both(0, 2, 10.0, 1.0);
        const vrptest::BreakRow late{.duration = 30.0, .ready = 100.0, .due = 400.0};
        vrptest::BreakRoute t(calc, 2, Break::kTimeWindow, {late, late, late}, 0.0, 2);
        t.seq().clear();
        const Window early{0.0, 50.0, 50.0};
        for (int32_t id : {1, 2}) {
            ASSERT_EQ(t.f->order(id)->SetTW(1, &early), kOk);
        }
        ASSERT_TRUE(t.route().begin_load_stops());
        ASSERT_EQ(t.route().LoadStop(kOrderStop, 1), 0u);
        ASSERT_EQ(t.route().LoadStop(kOrderStop, 2), 0u);
        const uint32_t bits = t.route().EndLoadStops(allowed, true);
        if (!allowed) {
            EXPECT_EQ(bits, violation::kBreaksNotPlaced);
            continue;
        }
        ASSERT_EQ(bits, 0u);
        EXPECT_EQ(Layout(t.seq()), "1:0 0:1 0:2 2:100 2:101 2:102 1:0 ");
        uint32_t fresh = 0;
        EXPECT_DOUBLE_EQ(FreshCost(t.route(), fresh), t.route().cost);
        EXPECT_EQ(fresh, 0u);
    }
}

// A time-window break that may only start at 50, placed first: its relocation evaluation answers the
// position where a real move is cheapest (a later one, which waits less); a break between two breaks
// stays.
TEST(RouteChanges, BreakRelocationAnswersThePositionARealMoveFindsCheapest) {
    MatrixImpedance calc(4);
    calc.set_both(0, 1, 10.0, 1.0);
    calc.set_both(1, 2, 30.0, 1.0);
    calc.set_both(2, 3, 10.0, 1.0);
    calc.set_both(0, 2, 30.0, 1.0);
    calc.set_both(0, 3, 10.0, 1.0);
    calc.set_both(1, 3, 30.0, 1.0);
    const vrptest::BreakRow open{.duration = 15.0, .ready = 0.0, .due = 1000.0};
    const vrptest::BreakRow late{.duration = 15.0, .ready = 50.0, .due = 1000.0};
    vrptest::BreakRoute t(calc, 3, Break::kTimeWindow, {late}, 0.0, 2);
    ASSERT_EQ(t.insert(1, 2), 0u);
    ASSERT_EQ(t.insert(2, 3), 0u);
    ASSERT_EQ(t.insert(3, 4), 0u);
    t.f->folder().objective().evaluate_route(t.route());
    Break_stop& b = t.brk(0);
    ASSERT_EQ(b.position, 1);
    // Every other position of the single break, moved for real.
    double cheapest = t.route().cost;
    int32_t best = b.position;
    for (int32_t k = 1; k < t.seq().count() - 1; ++k) {
        Route_trial moved(t.seq());
        if (k == b.position || moved->move_stop(moved->stop_at(b.position), k) != 0) {
            continue;
        }
        double costs[2];
        t.f->folder().objective().calculator().compute(t.route(), moved->summary().orders,
                                                       moved->summary().times, costs);
        if (costs[0] < cheapest) {
            cheapest = costs[0];
            best = k;
        }
    }
    ASSERT_NE(best, b.position);
    Route_eval record;
    EXPECT_EQ(t.route().eval_intra_relocation(&b, record), best);
    EXPECT_DOUBLE_EQ(record.cost, cheapest);

    vrptest::BreakRoute run(calc, 1, Break::kTimeWindow, {open, open, open}, 0.0, 2);
    Route_eval same;
    EXPECT_EQ(run.route().eval_intra_relocation(&run.brk(1), same), run.brk(1).position);
}

}  // namespace

namespace {

// An overloaded sequence loses its first order: the evaluation fails, so the sequence names no first or last
// order stop (rather than the stop that left), and a trial copy of it can still be made.
TEST(RouteChanges, AFailedEvaluationNamesNoFirstOrLastOrder) {
    LineRoute t(3.0, false);
    for (int32_t id : {1, 2, 3}) {
        t.f->place(0, id);
    }
    Stop* const none[2] = {nullptr, nullptr};
    EXPECT_EQ(t.route().remove_order_stop(t.f->order(1)->stop, none), violation::kCapacity);
    EXPECT_EQ(t.seq().first_order_stop(), nullptr);
    EXPECT_EQ(t.seq().last_order_stop(), nullptr);
    Route_trial copy(t.seq());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->count(), 4);
}

}  // namespace
