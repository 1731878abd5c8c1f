/*
 * Checks the schedule, violation bits, loading, cloning and editing of a route's stop sequence,
 * against figures worked out by hand or against the same route reached another way. Most tests
 * build a Fixture, which ties a four-node travel matrix to a folder with one route, then either
 * insert orders by position or load them in turn between begin_load_stops and an end call.
 * Insertions, removals and evaluations return a bit mask, 0 for success, and leave their results
 * in the sequence's summary and in the stops. Since tests alter orders, limits and legs in place,
 * looped cases start from a new fixture or a clone.
 */
#include "vrp/engine/model/RouteSegment.h"

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Renewal.h"

namespace {

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

// Depot at node 0; orders 1 and 2 at nodes 1 and 2 with service 5 and 7; legs 0->1 (10, 100), 1->2
// (20, 200), 2->0 (30, 300). Orders 3 and 4 at node 3 for pairs and loads.
MatrixImpedance Legs() {
    // Four nodes, 0 to 3. The legs differ widely in size, so a total that takes in the wrong leg
    // cannot match by chance; distance is ten times the time on the three main legs.
    MatrixImpedance calc(4);
    calc.set_both(0, 1, 10.0, 100.0);
    calc.set_both(1, 2, 20.0, 200.0);
    calc.set_both(2, 0, 30.0, 300.0);
    calc.set_both(0, 3, 1.0, 1.0);
    calc.set_both(2, 3, 1.0, 1.0);
    calc.set_both(1, 3, 1.0, 1.0);
    return calc;
}

// Orders 1 and 2 carry opposite load directions: 4 delivered and 3 picked up against a capacity of
// 10. Depots 0 and 7 share node 0, which lets a renewal at 7 be told from one at 0 by id alone.
FolderTable Table() {
    return {.dimensions = 1,
            .depots = {{.id = 0, .node = 0}, {.id = 7, .node = 0}},
            .orders = {{.id = 1, .node = 1, .x = 1, .service = 5.0, .delivery = {4.0}},
                       {.id = 2, .node = 2, .x = 2, .service = 7.0, .pickup = {3.0}},
                       {.id = 3, .node = 3, .x = 3},
                       {.id = 4, .node = 3, .x = 3}},
            .routes = {{.id = 1, .capacity = {10.0}, .max_orders = 4, .start_depot = 0, .end_depot = 0}}};
}

// Member order matters here: calc must exist before f is built on it, and route is bound from f.
// The folder keeps using this same calc, so a leg changed later in a test takes effect at the next
// evaluation.
struct Fixture {
    MatrixImpedance calc = Legs();
    FolderFixture f{Table(), calc};
    Route& route = *f.route(0);

    // Borrowed from the route, which keeps the sequence; the reference must not outlive the
    // fixture.
    Route_segment& seq() { return *route.sequence(); }

    // EXPECT rather than ASSERT, because ASSERT macros return from the function and so cannot be
    // used in a constructor. The depot service times are set before update_depot_stops, so the
    // depot stops can take them up; they are the 2 and the 3 in the hand-computed total of 77.
    Fixture() {
        route.start_service_time = 2.0;
        route.end_service_time = 3.0;
        EXPECT_TRUE(route.update_depot_stops());
        route.earliest_start = 8.0;
        route.latest_start = 100.0;
        f.order(1)->revenue = 50.0;
    }

    // Orders 1 and 2 as a pair: 4 picked up at the first, delivered at the second.
    void pair(double maxTransit) {
        // The table gives order 1 a delivery of 4 and order 2 a pickup of 3. Both are cleared, so
        // the only load left is the 4 that rides from the first order to the second. A failed
        // ASSERT leaves this helper only, not the test that called it.
        const double zero = 0.0;
        const double four = 4.0;
        ASSERT_EQ(f.order(1)->set_dropoff_qty(&zero), kOk);
        ASSERT_EQ(f.order(2)->set_pickup_qty(&zero), kOk);
        ASSERT_EQ(f.order(1)->set_pickup_qty(&four), kOk);
        ASSERT_EQ(f.order(2)->set_dropoff_qty(&four), kOk);
        ASSERT_EQ(f.order(2)->set_before_related_order(f.order(1), maxTransit), kOk);
    }

    // Returns the violation bits of the insertion. Position 0 is the start depot, so the first
    // order goes in at 1. A nonzero result does not by itself mean the stop was left out: a
    // transit failure is reported with the stop already in the sequence.
    uint32_t insert(int32_t orderId, int32_t position) {
        // The depots are laid out once, on the first insertion; init_empty on a sequence that
        // already holds stops returns kInternal.
        if (seq().count() == 0) {
            EXPECT_EQ(seq().init_empty(), 0u);
        }
        // insert_stop takes no position argument; it reads the target from the stop, so position
        // has to be set first.
        Order_stop* stop = f.order(orderId)->stop;
        stop->position = position;
        return seq().insert_stop(stop);
    }
};

// The clock starts at 8: service 2 and leg 10 reach order 1 at 20, service 5 and leg 20 reach
// order 2 at 45, service 7 and leg 30 reach the end depot at 82, and its service of 3 ends at 85.
// 85 - 8 gives the total of 77.
TEST(RouteSegment, HandComputedScheduleFillsEverySummaryField) {
    Fixture t;
    ASSERT_EQ(t.insert(1, 1), 0u);
    ASSERT_EQ(t.insert(2, 2), 0u);
    const Sequence_summary& s = t.seq().summary();
    EXPECT_EQ(s.orders.order_count, 2);
    // Order services only, 5 + 7; the depots' 2 and 3 count towards the total time but not here.
    EXPECT_EQ(s.orders.service_sum, 12.0);
    EXPECT_EQ(s.orders.revenue_sum, 50.0);
    EXPECT_EQ(s.orders.routed_pairs, 0);
    EXPECT_EQ(s.orders.zone_penalty, 0.0);
    const Time_block& b = s.times;
    EXPECT_EQ(b.total_time, 77.0);  // 2 + 10 + 5 + 20 + 7 + 30 + 3
    EXPECT_EQ(b.accumulated_time, 77.0);
    EXPECT_EQ(b.total_distance, 600.0);
    EXPECT_EQ(b.total_travel_time, 60.0);
    // The stem is the leg out of the start depot plus the leg into the end depot: 10 + 30, and 100
    // + 300 for the distance. The leg of 20 between the orders is left out.
    EXPECT_EQ(b.stem_time, 40.0);
    EXPECT_EQ(b.stem_distance, 400.0);
    EXPECT_EQ(b.total_violation, 0.0);
    EXPECT_EQ(b.total_wait, 0.0);
    EXPECT_EQ(b.transit_penalty, 0.0);
    EXPECT_EQ(b.unpaid_break_time, 0.0);
    EXPECT_EQ(b.violated_stops, 0);
    EXPECT_EQ(b.moving_legs, 3);
    EXPECT_EQ(b.trips, 1);
    EXPECT_EQ(b.longest_trip_time, 72.0);  // end depot's service start 82 - (8 + 2)
    EXPECT_EQ(b.longest_trip_distance, 600.0);
    // With no inbound or outbound times on the orders, both bounds keep their neutral values: 0
    // for the latest inbound and kOpen for the earliest outbound.
    EXPECT_EQ(b.latest_inbound, 0.0);
    EXPECT_EQ(b.earliest_outbound, kOpen);
    const double starts[] = {8.0, 20.0, 45.0, 82.0};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t.seq().stop_at(i)->service_start, starts[i]) << i;
    }
    EXPECT_EQ(t.seq().first_order_stop(), t.f.order(1)->stop);
    EXPECT_EQ(t.seq().last_order_stop(), t.f.order(2)->stop);
    // Loads: 4 delivered at order 1 are loaded at the start depot; 3 picked up at order 2 come back.
    EXPECT_EQ(t.seq().loaded_total()[0], 4.0);
    EXPECT_EQ(t.seq().unloaded_total()[0], 3.0);
    // The tightest moment is leaving the start depot with order 1's 4 on board: 10 - 4 = 6.
    // Dropping them frees the whole 10, and picking up 3 at order 2 leaves 7 on arrival at the end
    // depot.
    EXPECT_EQ(t.seq().minimum_free_capacity()[0], 6.0);
    EXPECT_EQ(t.seq().stop_at(2)->work[0][0], 10.0);  // free on arrival at order 2: 10 - 4 + 4
    EXPECT_EQ(t.seq().stop_at(3)->work[0][0], 7.0);

    // The leg fields describe the leg that arrives at the stop, here 1->2 with 20 and 200, not the
    // one that leaves it.
    Stop_info info;
    ASSERT_EQ(t.seq().GetStopInfo(2, info), kOk);
    EXPECT_EQ(info.kind, uint32_t(kOrderStop));
    EXPECT_EQ(info.object_id, 2);
    EXPECT_EQ(info.node_id, 2u);
    EXPECT_EQ(info.route_id, 1);
    EXPECT_EQ(info.position, 2);
    EXPECT_EQ(info.service_time, 7.0);
    EXPECT_EQ(info.service_start, 45.0);
    EXPECT_EQ(info.leg_time, 20.0);
    EXPECT_EQ(info.leg_distance, 200.0);
    // Outside the sequence: 9 and the record untouched.
    for (int32_t position : {-1, 4}) {
        // 99 is no order's id, so finding it again shows that a refused call wrote nothing to the
        // record. The valid positions are 0 to 3; -1 and 4 lie just outside.
        Stop_info untouched;
        untouched.object_id = 99;
        EXPECT_EQ(t.seq().GetStopInfo(position, untouched), kBadArgument);
        EXPECT_EQ(untouched.object_id, 99);
    }
}

TEST(RouteSegment, EmptyAndOrderlessSequences) {
    Fixture t;
    // Before init_empty the sequence holds no stops at all, not even depots. Scheduling it
    // succeeds and gives a total of 0.
    EXPECT_EQ(t.seq().schedule(), 0u);
    EXPECT_EQ(t.seq().summary().times.total_time, 0.0);
    // Laid out without orders: one leg, depot to depot (zero here), no stem.
    ASSERT_EQ(t.seq().init_empty(), 0u);
    EXPECT_EQ(t.seq().count(), 2);
    EXPECT_EQ(t.seq().summary().times.stem_time, 0.0);
    // Only the depot services remain: 2 + 3, with a zero leg between them.
    EXPECT_EQ(t.seq().summary().times.total_time, 5.0);
    EXPECT_EQ(t.seq().first_order_stop(), nullptr);
    ASSERT_EQ(t.insert(1, 1), 0u);
    EXPECT_EQ(t.seq().init_empty(), violation::kInternal);
}

// The schedule checks run in stages, and the first stage that fails hides the later ones; within
// one stage, failures are ORed together. Several cases break a later limit on purpose to show that
// its bit stays out of the result.
TEST(RouteSegment, ViolationsReportTheEarliestFailingStage) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
        uint32_t expected;
    };

    // Every case also overloads the vehicle: loads are checked after any schedule stage and ORed in.
    const std::vector<Case> cases = {
        {"inbound later than the latest start",
         [](Fixture& t) {
             // The inbound time of 200 is past the latest start of 100. The total time of 77 also
             // breaks the limit of 1, but 0x8 is not reported because the inbound check comes
             // first.
             t.f.order(1)->inbound_arrive_time = 200.0;
             t.route.MaxTotalTime = 1.0;
         },
         0x200},
        {"inbound later than another's outbound",
         [](Fixture& t) {
             // 50 is within the latest start of 100, so this fails only because order 1 comes in
             // at 50, after order 2 has to leave at 40.
             t.f.order(1)->inbound_arrive_time = 50.0;
             t.f.order(2)->outbound_depart_time = 40.0;
         },
         0x200},
        {"end depot after the earliest outbound",
         [](Fixture& t) {
             // The end depot is reached at 82, after 80. This needs the finished schedule, yet it
             // still comes before the limit on total time.
             t.f.order(2)->outbound_depart_time = 80.0;
             t.route.MaxTotalTime = 1.0;
         },
         0x200},
        {"route limits together",
         [](Fixture& t) {
             // Each of the three totals is over by one: 77 against 76, 60 against 59 and 600
             // against 599. The trip limit belongs to a later stage, so 0x400 is missing from the
             // expected bits.
             t.route.MaxTotalTime = 76.0;
             t.route.MaxTotalTravelTime = 59.0;
             t.route.MaxTotalDistance = 599.0;
             t.route.trip_time_limit = 1.0;
         },
         0x8 | 0x20 | 0x40},
        {"transit before trips",
         [](Fixture& t) {
             // The ride from leaving order 1 at 25 to reaching order 2 at 45 takes 20, one over
             // the limit of 19. The broken trip limit is hidden by this earlier stage.
             t.pair(19.0);
             t.route.trip_time_limit = 1.0;
         },
         0x10000},
        {"trip time", [](Fixture& t) { t.route.trip_time_limit = 71.0; }, 0x400},
        {"capacity alone", [](Fixture&) {}, 0x4},
    };
    for (const Case& c : cases) {
        Fixture t;
        // Both orders go in before setup runs, while the route still satisfies its limits, so the
        // insertions return 0 and only the final evaluate sees the broken rules.
        ASSERT_EQ(t.insert(1, 1), 0u) << c.name;
        ASSERT_EQ(t.insert(2, 2), 0u) << c.name;
        c.setup(t);
        // A capacity of 3 against a load of 4 gives the 0x4 expected in each case. The vector
        // draws on the folder's pool and is declared after the fixture, so it is destroyed before
        // the pool.
        Qty_vector small;
        ASSERT_TRUE(small.make(t.f.folder().quantity_pool(), t.f.folder().zero_vector()));
        const double three = 3.0;
        small.copy_from(&three);
        ASSERT_EQ(t.route.set_capacity(&small), kOk);
        EXPECT_EQ(t.seq().evaluate(true), c.expected | 0x4) << c.name;
    }
}

// The ride of 20 exceeds the limit of 10, so the second insertion reports 0x10000 while the stop
// stays in the sequence. A reason is recorded on an order only when the order is off the route, as
// LoadingRefusals shows for order 4.
TEST(RouteSegment, TransitFailureMarksOrdersNotYetRouted) {
    Fixture t;
    t.pair(10.0);
    ASSERT_EQ(t.insert(1, 1), 0u);
    EXPECT_EQ(t.insert(2, 2), 0x10000u);
    // Both orders are held by the route's sequence, so neither records the reason.
    EXPECT_EQ(t.f.order(1)->violations, 0u);
    EXPECT_EQ(t.f.order(2)->violations, 0u);
    // Within the limit: 20 minutes from leaving order 1 to reaching order 2, the pair counts.
    t.f.order(2)->max_transit_time = 20.0;
    // Exactly 20 passes, so the limit is inclusive. The new limit is set straight on the order, so
    // the sequence has to be evaluated again before the summary can count the pair.
    EXPECT_EQ(t.seq().evaluate(true), 0u);
    EXPECT_EQ(t.seq().summary().orders.routed_pairs, 1);
}

TEST(RouteSegment, StopWithoutNodeHasAZeroLeg) {
    Fixture t;
    t.f.order(3)->stop->position = 1;
    // The node is removed before the stop goes in, so both legs touching it, the one in and the
    // one to the end depot, are worked out without a node and come to 0.
    t.f.order(3)->node = -1;  // 0xFFFFFFFF
    ASSERT_EQ(t.seq().init_empty(), 0u);
    EXPECT_EQ(t.seq().insert_stop(t.f.order(3)->stop), 0u);
    EXPECT_EQ(t.f.order(3)->stop->leg_time, 0.0);
    EXPECT_EQ(t.seq().end_depot_stop()->leg_time, 0.0);
    // A negative leg is unreachable.
    t.calc.set(0, 1, -1.0, 5.0);
    // Order 1 goes in at position 1, ahead of order 3, so its incoming leg is the 0->1 leg just
    // made negative.
    EXPECT_EQ(t.insert(1, 1), 0x1000000u);
}

// Stops are appended in the order of the LoadStop calls. Refused calls must leave the sequence as
// it was, so the count checked further down covers the accepted stops alone.
TEST(RouteSegment, LoadingRefusals) {
    Fixture t;
    ASSERT_NE(t.route.add_break(11, Break::kTimeWindow), nullptr);
    ASSERT_NE(t.route.add_break(12, Break::kTimeWindow), nullptr);
    ASSERT_NE(t.route.add_renewal(7, t.f.folder().depots().find(7)), nullptr);
    ASSERT_TRUE(t.route.begin_load_stops());
    // Loading is already open, so a second begin is refused, and the first one stays in force for
    // the calls below.
    EXPECT_FALSE(t.route.begin_load_stops());
    EXPECT_EQ(t.route.LoadStop(kOrderStop, 99), violation::kInternal);   // unknown order
    EXPECT_EQ(t.route.LoadStop(kRenewalStop, 8), violation::kInternal);  // no renewal entry for depot 8
    EXPECT_EQ(t.route.LoadStop(5, 1), violation::kInternal);             // no such kind
    EXPECT_EQ(t.route.LoadStop(kOrderStop, 3), 0u);
    EXPECT_EQ(t.route.LoadStop(kOrderStop, 3), violation::kInternal);  // already held
    EXPECT_TRUE(t.f.order(3)->is_routed());
    // The second break's id out of turn: refused, and the first break's turn is gone.
    EXPECT_EQ(t.route.LoadStop(kBreakStop, 12), violation::kInternal);
    EXPECT_EQ(t.route.LoadStop(kBreakStop, 12), 0u);
    EXPECT_EQ(t.route.LoadStop(kBreakStop, 12), violation::kInternal);  // no break left
    EXPECT_EQ(t.route.LoadStop(kRenewalStop, 7), 0u);
    // Start depot, order 3, break 12 and renewal 7. The end depot is not counted while loading is
    // still open.
    EXPECT_EQ(t.seq().count(), 4);
    // An order over the capacity is refused with its bit, marked, and stays off the route.
    t.f.order(4)->inbound_arrive_time = 500.0;
    EXPECT_EQ(t.route.LoadStop(kOrderStop, 4), 0x200u);
    EXPECT_EQ(t.f.order(4)->violations, 0x200u);
    EXPECT_FALSE(t.f.order(4)->is_routed());
    EXPECT_EQ(t.seq().count(), 4);
}

// The slot limit acts during loading and refuses the stop with kInternal. MaxOrderCount is a
// different rule: it lets the stop in and is reported at the end as 0x1.
TEST(RouteSegment, FullSequenceRefusesToLoad) {
    Fixture t;
    ASSERT_EQ(t.route.set_max_orders(1), kOk);  // three slots: start depot, one stop, end depot
    ASSERT_TRUE(t.route.begin_load_stops());
    EXPECT_EQ(t.route.LoadStop(kOrderStop, 1), 0u);
    EXPECT_EQ(t.route.LoadStop(kOrderStop, 2), violation::kInternal);
}

// LoadStop accepts stops in each of these cases, even on an unreachable leg. Rules that depend on
// the whole route, such as anchors, complete pairs and the order count, are settled in
// EndLoadStops.
TEST(RouteSegment, EndLoadStopsChecksAnchorsPairsAndCount) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
        std::vector<int32_t> orders;
        uint32_t expected;
    };

    // Anchors depend on position: with 1 loaded before 2, kAnchorFirst is wrong on order 2 and
    // kAnchorLast is wrong on order 1, while the opposite assignment passes. In the pair case
    // order 4 is loaded without order 3, its first.
    const std::vector<Case> cases = {
        {"anchor first after an order",
         [](Fixture& t) { t.f.order(2)->anchor = Order::kAnchorFirst; },
         {1, 2},
         0x800},
        {"order after anchor last",
         [](Fixture& t) { t.f.order(1)->anchor = Order::kAnchorLast; },
         {1, 2},
         0x800},
        {"anchors in place",
         [](Fixture& t) {
             t.f.order(1)->anchor = Order::kAnchorFirst;
             t.f.order(2)->anchor = Order::kAnchorLast;
         },
         {1, 2},
         0},
        {"pair apart",
         [](Fixture& t) { ASSERT_EQ(t.f.order(4)->set_before_related_order(t.f.order(3), 100.0), kOk); },
         {4},
         0x4000},
        {"too many orders", [](Fixture& t) { t.route.MaxOrderCount = 1; }, {1, 2}, 0x1},
        {"too many orders on an unreachable leg",
         [](Fixture& t) {
             // The count check still runs after the schedule has failed on the 1->2 leg, so both
             // bits come back.
             t.route.MaxOrderCount = 1;
             t.calc.set(1, 2, -1.0, 5.0);
         },
         {1, 2},
         0x1000000 | 0x1},
    };
    for (const Case& c : cases) {
        Fixture t;
        // Setup runs before loading starts, so LoadStop already works with the altered orders and
        // legs.
        c.setup(t);
        ASSERT_TRUE(t.route.begin_load_stops());
        for (int32_t id : c.orders) {
            ASSERT_EQ(t.route.LoadStop(kOrderStop, uint32_t(id)), 0u) << c.name;
        }
        EXPECT_EQ(t.route.EndLoadStops(true, true), c.expected) << c.name;
    }
}

// With the default parameters the cost equals the total time of 77; the revenue of 50 is kept as a
// separate total and is not deducted.
TEST(RouteSegment, EndLoadStopsPricesTheRoute) {
    Fixture t;
    t.route.capacity.values()[0] = 100.0;
    ASSERT_TRUE(t.route.begin_load_stops());
    ASSERT_EQ(t.route.LoadStop(kOrderStop, 1), 0u);
    ASSERT_EQ(t.route.LoadStop(kOrderStop, 2), 0u);
    ASSERT_EQ(t.route.EndLoadStops(false, false), 0u);
    EXPECT_FALSE(t.seq().loading());
    EXPECT_EQ(t.seq().summary().times.total_time, 77.0);
    EXPECT_EQ(t.route.cost, 77.0);
    EXPECT_EQ(t.route.plain_cost, 77.0);
    // Held by reference, so the checks after SetObjParams read the updated totals without fetching
    // them again.
    const Folder_obj& totals = t.f.folder().objective().totals;
    EXPECT_EQ(totals.cost, 77.0);
    EXPECT_EQ(totals.orders_routed, 2);
    EXPECT_EQ(totals.routes_used, 1);
    EXPECT_EQ(totals.revenue, 50.0);
    // Orders 3 and 4 were never loaded.
    EXPECT_EQ(t.f.folder().unassigned().count(), 2);

    // New parameters re-price the stored summary; the order sums stay.
    Objective_params params;
    params.unpaid_stem_time = 1;
    ASSERT_EQ(t.f.folder().objective().SetObjParams(params), kOk);
    // 77 - 40 = 37. No EndLoadStops or evaluate is called in between: setting the parameters
    // updates both the route's cost and the folder's totals.
    EXPECT_DOUBLE_EQ(t.route.cost, 37.0);  // the 40 stem minutes are not paid
    EXPECT_DOUBLE_EQ(totals.cost, 37.0);
    EXPECT_EQ(totals.orders_routed, 2);
    EXPECT_EQ(totals.revenue, 50.0);
}

// The route has a break that no LoadStop call asked for. The orders alone would load without
// trouble, so the result is the missing break's bit by itself.
TEST(RouteSegment, EndLoadStopsReportsBreaksThatWereNotLoaded) {
    Fixture t;
    t.route.capacity.values()[0] = 100.0;
    ASSERT_NE(t.route.add_break(11, Break::kTimeWindow), nullptr);
    ASSERT_TRUE(t.route.begin_load_stops());
    ASSERT_EQ(t.route.LoadStop(kOrderStop, 1), 0u);
    EXPECT_EQ(t.route.EndLoadStops(false, false), violation::kBreaksNotPlaced);
}

TEST(RouteSegment, RemovalDropsRedundantRenewalsAndReportsTheirPositions) {
    Fixture t;
    t.route.capacity.values()[0] = 100.0;
    // One entry per depot is enough for repeated visits: each depot is loaded twice below.
    ASSERT_NE(t.route.add_renewal(7, t.f.folder().depots().find(7)), nullptr);
    ASSERT_NE(t.route.add_renewal(0, t.f.folder().depots().find(0)), nullptr);
    // start, R7, o1, R7, R0, o2, R0, end
    ASSERT_TRUE(t.route.begin_load_stops());
    for (auto [kind, id] : std::vector<std::pair<uint32_t, uint32_t>>{{kRenewalStop, 7},
                                                                      {kOrderStop, 1},
                                                                      {kRenewalStop, 7},
                                                                      {kRenewalStop, 0},
                                                                      {kOrderStop, 2},
                                                                      {kRenewalStop, 0}}) {
        ASSERT_EQ(t.route.LoadStop(kind, id), 0u);
    }
    ASSERT_EQ(t.seq().end_load_stops(), 0u);
    // Four renewals split the route into five trips.
    EXPECT_EQ(t.seq().summary().times.trips, 5);
    // Counted before the removal, so the difference shows that dropped renewals go back to their
    // pool rather than just leaving the sequence.
    const int32_t renewalsBefore = t.f.folder().live(Folder::kRenewalStopPool);

    int32_t positions[8];
    // What the removal evaluates to is not under test here; the renewals it drops are.
    std::ignore = t.seq().remove_stop_at(2, positions);
    // From position 2 on: R7 after R7 and R0 after R7 go; then the R0 that ends the sequence.
    EXPECT_EQ(positions[0], 3);
    EXPECT_EQ(positions[1], 4);
    EXPECT_EQ(positions[2], 6);
    ASSERT_EQ(t.seq().count(), 4);
    EXPECT_EQ(t.seq().stop_at(1)->kind(), kRenewalStop);
    EXPECT_EQ(t.seq().stop_at(2), t.f.order(2)->stop);
    EXPECT_EQ(t.seq().summary().times.trips, 2);
    EXPECT_EQ(t.f.folder().live(Folder::kRenewalStopPool), renewalsBefore - 3);
    // Walking from the start, the renewal right after the start depot goes too.
    EXPECT_EQ(t.seq().drop_redundant_renewals(1, nullptr, nullptr), 1);
    EXPECT_EQ(t.seq().count(), 3);
}

// A copied stop must never point at a stop of the original, or editing the copy would disturb the
// source. Pair links are therefore redirected to the copied partner, and a partner that is on no
// route gets a copy of its own.
TEST(RouteSegment, CloneRelinksPairsInsideTheCopy) {
    Fixture t;
    t.route.capacity.values()[0] = 100.0;
    t.pair(100.0);
    ASSERT_EQ(t.f.order(4)->set_before_related_order(t.f.order(3), 100.0), kOk);
    ASSERT_EQ(t.insert(1, 1), 0u);
    ASSERT_EQ(t.insert(2, 2), 0u);
    ASSERT_EQ(t.insert(4, 3), 0u);  // its first, order 3, is on no route
    // Taken before cloning and compared after the copy is deleted. The copy of order 3's stop is
    // in no sequence, so a clone that forgot to release it would show up here as one stop too
    // many.
    const int32_t liveBefore = t.f.folder().live(Folder::kOrderStopPool);
    {
        Route_segment* copy = Route_segment::clone(t.seq());
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(copy->count(), 5);
        auto* c1 = static_cast<Order_stop*>(copy->stop_at(1));
        auto* c2 = static_cast<Order_stop*>(copy->stop_at(2));
        auto* c4 = static_cast<Order_stop*>(copy->stop_at(3));
        EXPECT_NE(c1, t.f.order(1)->stop);
        EXPECT_EQ(c1->owner(), copy);
        EXPECT_EQ(c2->related_before_stop, c1);
        EXPECT_EQ(c1->related_after_stop, c2);
        ASSERT_NE(c4->related_before_stop, nullptr);
        EXPECT_NE(c4->related_before_stop, t.f.order(3)->stop);
        // The copied partner has no owner, just as order 3 is on no route.
        EXPECT_EQ(c4->related_before_stop->owner(), nullptr);
        EXPECT_EQ(copy->first_order_stop(), c1);
        EXPECT_EQ(copy->last_order_stop(), c4);
        EXPECT_EQ(copy->summary().times.total_time, t.seq().summary().times.total_time);
        // The copy evaluates on its own and agrees with the original.
        EXPECT_EQ(copy->evaluate(true), 0u);
        EXPECT_EQ(copy->summary().times.total_time, t.seq().summary().times.total_time);
        EXPECT_EQ(copy->summary().orders.routed_pairs, 1);
        // Removing the pair's first from the copy leaves the original alone.
        EXPECT_EQ(copy->remove_stop_at(1) & violation::kInternal, 0u);
        EXPECT_EQ(t.seq().count(), 5);
        EXPECT_EQ(t.f.order(1)->stop->owner(), &t.seq());
        // The copy is deleted by hand, while the fixture and its pools still exist.
        platform::mem::Delete(copy);
    }
    EXPECT_EQ(t.f.folder().live(Folder::kOrderStopPool), liveBefore);
}

// The batch and run operations end where the one-stop operations do.
TEST(RouteSegment, BatchChangesMatchOneStopChanges) {
    // Runs a change on a new route and returns the object ids in order with the total time.
    // Calling init_empty first lets a change use count() - 1 as the position just before the end
    // depot. The larger capacity keeps load bits out of the comparison.
    auto summaryAfter = [](const std::function<void(Fixture&)>& change) {
        Fixture t;
        t.route.capacity.values()[0] = 100.0;
        EXPECT_EQ(t.seq().init_empty(), 0u);
        change(t);
        std::vector<int32_t> ids;
        for (int32_t i = 0; i < t.seq().count(); ++i) {
            ids.push_back(int32_t(t.seq().stop_at(i)->object_id()));
        }
        return std::make_pair(ids, t.seq().summary().times.total_time);
    };
    const auto oneByOne = summaryAfter([](Fixture& t) {
        EXPECT_EQ(t.insert(1, 1), 0u);
        EXPECT_EQ(t.insert(3, 2), 0u);
        EXPECT_EQ(t.insert(2, 3), 0u);
    });
    EXPECT_EQ(oneByOne.first, (std::vector<int32_t>{0, 1, 3, 2, 0}));
    const auto batch = summaryAfter([](Fixture& t) {
        // Each stop is given its final position, 1 to 3, before the call, as though the others
        // were already in place.
        Stop* stops[] = {t.f.order(1)->stop, t.f.order(3)->stop, t.f.order(2)->stop};
        for (int32_t k = 0; k < 3; ++k) {
            stops[k]->position = k + 1;
        }
        EXPECT_EQ(t.seq().insert_stops(3, stops), 0u);
    });
    EXPECT_EQ(batch, oneByOne);
    // A run keeps its inner legs at zero (runs are of breaks); one stop shows the legs around it.
    const auto run = summaryAfter([](Fixture& t) {
        EXPECT_EQ(t.insert(1, 1), 0u);
        EXPECT_EQ(t.insert(2, 2), 0u);
        Stop* stops[] = {t.f.order(3)->stop};
        EXPECT_EQ(t.seq().insert_stop_run(1, stops, 2), 0u);
    });
    EXPECT_EQ(run, oneByOne);
    const auto moved = summaryAfter([](Fixture& t) {
        EXPECT_EQ(t.insert(3, 1), 0u);
        EXPECT_EQ(t.insert(1, 2), 0u);
        EXPECT_EQ(t.insert(2, 3), 0u);
        EXPECT_EQ(t.seq().move_stop(t.f.order(3)->stop, 3), 0u);  // 3 1 2 -> 1 2 3
        EXPECT_EQ(t.seq().move_stop(t.f.order(3)->stop, 2), 0u);  // -> 1 3 2
        EXPECT_EQ(t.seq().move_stop(t.f.order(3)->stop, 2), 0u);  // unchanged
    });
    EXPECT_EQ(moved, oneByOne);
    const auto removed = summaryAfter([](Fixture& t) {
        // Each order goes in just before the end depot, which gives 1 4 3 2. Taking out order 4
        // then leaves the expected 1 3 2.
        for (int32_t id : {1, 4, 3, 2}) {
            EXPECT_EQ(t.insert(id, t.seq().count() - 1), 0u);
        }
        Stop* gone[] = {t.f.order(4)->stop};
        // A position the caller wants followed through the removal: 4 is where order 2 stands, and
        // it becomes 3 once order 4 at position 2 is gone.
        int32_t position = 4;
        EXPECT_EQ(t.seq().remove_stop_set(1, gone, &position, nullptr, true), 0u);
        EXPECT_EQ(position, 3);
        EXPECT_EQ(t.f.order(4)->stop->owner(), nullptr);
    });
    EXPECT_EQ(removed, oneByOne);
}

// The trial writes its sums into a separate block, which is compared with the summary after order
// 2 has been inserted for real.
TEST(RouteSegment, SummaryWithStopsEqualsARealInsertion) {
    Fixture t;
    t.route.capacity.values()[0] = 100.0;
    ASSERT_EQ(t.insert(1, 1), 0u);
    Order_block trial;
    Stop* added[] = {t.f.order(2)->stop};
    ASSERT_TRUE(added[0]->prepare_for_route());  // as insertion readies its candidate
    t.seq().summary_with_stops(1, added, trial);
    ASSERT_EQ(t.insert(2, 2), 0u);
    const Order_block& real = t.seq().summary().orders;
    EXPECT_EQ(trial.order_count, real.order_count);
    EXPECT_EQ(trial.service_sum, real.service_sum);
    EXPECT_EQ(trial.revenue_sum, real.revenue_sum);
    EXPECT_EQ(trial.routed_pairs, real.routed_pairs);
}

// Without the renewal the route is the hand-computed one again, with one trip and a total of 77. A
// second call finds nothing to remove and still returns 0.
TEST(RouteSegment, RemoveRenewalsTakesEveryVisit) {
    Fixture t;
    t.route.capacity.values()[0] = 100.0;
    ASSERT_NE(t.route.add_renewal(7, t.f.folder().depots().find(7)), nullptr);
    ASSERT_TRUE(t.route.begin_load_stops());
    for (auto [kind, id] :
         std::vector<std::pair<uint32_t, uint32_t>>{{kOrderStop, 1}, {kRenewalStop, 7}, {kOrderStop, 2}}) {
        ASSERT_EQ(t.route.LoadStop(kind, id), 0u);
    }
    ASSERT_EQ(t.seq().end_load_stops(), 0u);
    EXPECT_EQ(t.seq().summary().times.trips, 2);
    EXPECT_EQ(t.seq().remove_renewals(), 0u);
    EXPECT_EQ(t.seq().count(), 4);
    EXPECT_EQ(t.seq().summary().times.trips, 1);
    EXPECT_EQ(t.seq().summary().times.total_time, 77.0);
    EXPECT_EQ(t.seq().remove_renewals(), 0u);
}

// The trial evaluation of inserting the second of a pair agrees with inserting it for real, at every
// position and on both sides of the transit limit.
TEST(RouteSegment, TrialInsertionTransitMatchesARealInsertion) {
    // The route is 1 3 2, so positions 1 and 2 put order 4 ahead of its first and positions 3 and
    // 4 put it after. At 4 the ride includes order 2's service of 7, which alone is over the limit
    // of 5.
    for (double limit : {100.0, 21.0, 5.0}) {
        for (int32_t position = 1; position <= 4; ++position) {
            Fixture t;
            ASSERT_EQ(t.f.order(4)->set_before_related_order(t.f.order(3), limit), kOk);
            t.route.capacity.values()[0] = 100.0;
            ASSERT_EQ(t.insert(1, 1), 0u);
            ASSERT_EQ(t.insert(3, 2), 0u);
            ASSERT_EQ(t.insert(2, 3), 0u);
            Order_stop* stop = t.f.order(4)->stop;
            ASSERT_TRUE(stop->prepare_for_route());
            double time = 0.0, distance = 0.0;
            // evaluate_stop_insertion works from leg times placed in the workspace, so the caller
            // looks up the leg into node 3 and the leg out of it first. Both must be read before
            // the real insertion shifts the stops.
            t.calc.query(t.seq().stop_at(position - 1)->node_id(), 3, time, distance);
            t.seq().workspace.leg_in_time = time;
            t.calc.query(3, t.seq().stop_at(position)->node_id(), time, distance);
            t.seq().workspace.leg_out_time = time;
            Time_block trial;
            const uint32_t trialBits = t.seq().evaluate_stop_insertion(stop, position, trial);

            stop->position = position;
            const uint32_t realBits = t.seq().insert_stop(stop);
            const std::string where = std::to_string(limit) + " at " + std::to_string(position);
            EXPECT_EQ(trialBits & violation::kTransit, realBits & violation::kTransit) << where;
            // The penalties are compared only when the real insertion reports no bits at all;
            // otherwise just the transit bit has to agree.
            if (realBits == 0) {
                EXPECT_DOUBLE_EQ(trial.transit_penalty, t.seq().summary().times.transit_penalty) << where;
            }
        }
    }
}

// What a sequence's evaluation leaves: its stops in order with their legs, times and free capacities, its
// summary and its first and last orders.
std::vector<double> EvaluatedState(const Route_segment& seq) {
    // Flattening everything into one vector lets a single comparison cover it. Each stop adds nine
    // values and the summary part 21, so six stops give 75, and sequences of different lengths
    // cannot compare equal.
    std::vector<double> state;
    for (int32_t i = 0; i < seq.count(); ++i) {
        const Stop& stop = *seq.stop_at(i);
        state.insert(state.end(), {double(stop.object_id()), stop.leg_time, stop.leg_distance,
                                   stop.service_start, stop.wait_time, stop.violation_time});
        for (int32_t v = 0; v < 3; ++v) {
            // -1 marks a free-capacity vector that was not made, so made and unmade vectors do not
            // pass for each other unless a capacity is itself -1.
            state.push_back(stop.work[v].made() ? stop.work[v][0] : -1.0);
        }
    }
    const Time_block& t = seq.summary().times;
    state.insert(state.end(), {t.total_time, t.total_distance, t.stem_time, t.stem_distance,
                               t.total_travel_time, t.accumulated_time, t.total_violation, t.total_wait,
                               t.transit_penalty, double(t.violated_stops), double(t.moving_legs),
                               double(t.trips), t.longest_trip_time, t.latest_inbound, t.earliest_outbound});
    const Order_block& o = seq.summary().orders;
    state.insert(state.end(), {double(o.order_count), o.service_sum, o.revenue_sum, double(o.routed_pairs)});
    for (const Stop* end : {seq.first_order_stop(), seq.last_order_stop()}) {
        state.push_back(end ? double(end->object_id()) : -1.0);
    }
    return state;
}

// Putting one stop back while taking another out leaves a copy exactly as removing the other from a fresh
// copy does, whichever side of the stop put back the other stands on, under each time-window algorithm.
TEST(RouteSegment, ExchangeLeavesWhatARemovalLeaves) {
    for (const uint32_t twKind : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(twKind);
        const std::vector<double> xs = {50, 10, 80, 30, 70, 20};
        const std::vector<double> ys = {50, 20, 90, 60, 10, 80};
        MatrixImpedance calc = MatrixImpedance::FromPoints(xs, ys);
        calc.set(3, 4, 90.0, 95.0);  // one leg longer one way than back
        FolderTable table{.dimensions = 1,
                          .tw_kind = twKind,
                          .depots = {{.id = 0, .node = 0}},
                          .routes = {{.id = 1, .capacity = {12.0}, .max_orders = 5}}};
        for (int32_t i = 1; i <= 5; ++i) {
            // Windows open at 40, 80 and so on up to 200 and stay open for 400, and the deliveries
            // 2, 3, 1, 2, 3 add up to 11 of the capacity of 12. All five orders therefore fit, and
            // each insertion can be required to return 0.
            table.orders.push_back({.id = i,
                                    .node = i,
                                    .service = 4.0,
                                    .ready = 40.0 * i,
                                    .due = 40.0 * i + 400.0,
                                    .delivery = {double(i % 3 + 1)}});
        }
        FolderFixture f(table, calc);
        Route_segment& seq = *f.route(0)->sequence();
        ASSERT_EQ(seq.init_empty(), 0u);
        for (int32_t id = 1; id <= 5; ++id) {
            f.order(id)->stop->position = id;
            ASSERT_EQ(seq.insert_stop(f.order(id)->stop), 0u);
        }
        for (int32_t back = 1; back <= 5; ++back) {
            for (int32_t out = 1; out <= 5; ++out) {
                if (out == back) {
                    continue;
                }
                SCOPED_TRACE(testing::Message() << "back " << back << ", out " << out);
                // Two independent copies per pair of positions, so seq itself is never changed and
                // serves each combination.
                Route_segment* removed = Route_segment::clone(seq);
                Route_segment* exchanged = Route_segment::clone(seq);
                ASSERT_TRUE(removed && exchanged);
                Stop* gone[] = {removed->stop_at(out)};
                ASSERT_EQ(removed->remove_stop_set(1, gone, nullptr, nullptr, true), 0u);
                Stop* stop = exchanged->stop_at(back);
                Stop* leaving = exchanged->stop_at(out);
                // The extra reference keeps the stop alive while it is out of the sequence. It is
                // given back after the last check that uses the stop.
                stop->add_ref();
                ASSERT_EQ(exchanged->remove_stop_at(back), 0u);
                // The position counts the leaving stop as still present. With back 2 and out 4,
                // the copy goes from 1 3 4 5 to 1 2 3 5, the same as taking 4 out of 1 2 3 4 5.
                stop->position = back;
                EXPECT_EQ(exchanged->exchange_stop(stop, leaving), 0u);
                EXPECT_EQ(stop->owner(), exchanged);
                EXPECT_EQ(leaving->owner(), nullptr);
                EXPECT_EQ(EvaluatedState(*exchanged), EvaluatedState(*removed));
                // A held stop cannot go back, nor an unheld one leave.
                EXPECT_EQ(exchanged->exchange_stop(stop, stop), violation::kInternal);
                EXPECT_EQ(exchanged->exchange_stop(leaving, leaving), violation::kInternal);
                // The two refused calls change nothing: four orders and two depots remain.
                EXPECT_EQ(exchanged->count(), 6);
                stop->drop_ref();
                platform::mem::Delete(removed);
                platform::mem::Delete(exchanged);
            }
        }
    }
}

}  // namespace
