/*
 * Checks the limits a route enforces and the bookkeeping it keeps with its sequence of stops, its
 * breaks, its renewals and its folder. Most tests build a folder from one small table, sometimes
 * edited first, and put orders directly onto the route, so a test can also set up a route that
 * breaks its own limits. The constraint checks answer twice, with a returned bit mask and with
 * marks written into the order's violations. Those marks outlive the call, so the order of the
 * checks within a test matters and some tests clear them in between. Refused calls are followed by
 * a look at the state they must leave unchanged.
 */
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/RectangleZone.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/RouteSegment.h"

namespace {

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

// One route of capacity 10 and MaxOrderCount 3; orders 1 to 4 at (1, 1) to (4, 4); 5 and 6 a pair.
FolderTable RouteTable() {
    // The quantities sit at the edge of the capacity of 10: order 1 fills it exactly, while orders
    // 2, 5 and 6 exceed it by one unit. Orders 3 and 4 carry nothing, so a quantity bit can't hide
    // the bit under test. Orders 5 and 6 become a pair only when a test links them, and the route
    // starts without using depot 1.
    return {.dimensions = 1,
            .depots = {{.id = 0, .node = 0}, {.id = 1, .node = 0}},
            .orders = {{.id = 1, .node = 1, .x = 1, .y = 1, .delivery = {10.0}},
                       {.id = 2, .node = 2, .x = 2, .y = 2, .delivery = {11.0}},
                       {.id = 3, .node = 3, .x = 3, .y = 3},
                       {.id = 4, .node = 4, .x = 4, .y = 4},
                       {.id = 5, .node = 5, .x = 5, .y = 5, .pickup = {11.0}},
                       {.id = 6, .node = 6, .x = 6, .y = 6, .delivery = {11.0}}},
            .routes = {{.id = 1, .capacity = {10.0}, .max_orders = 3, .start_depot = 0, .end_depot = 0}}};
}

TEST(Route, NewRouteDefaults) {
    MatrixImpedance calc(1);
    Folder folder(Folder::kPlanar, 1, 0, nullptr);
    Route* route = folder.add_route(4, &calc);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->start_depot, folder.default_depot());
    EXPECT_EQ(route->end_depot, folder.default_depot());
    EXPECT_EQ(route->CostPerUnitTime, 1.0);
    EXPECT_EQ(route->MaxTotalTime, kOpen);
    EXPECT_EQ(route->trip_limit, INT_MAX);
    EXPECT_EQ(route->second_limit, kOpen);
    EXPECT_EQ(route->MaxOrderCount, 0);
    EXPECT_EQ(route->renewal_capacity(), 16);
    EXPECT_EQ(route->impedance(), &calc);
    // A new route has an empty sequence: not even the depots stand in it until it is laid out or
    // loaded.
    EXPECT_EQ(route->sequence()->count(), 0);
}

TEST(Route, SetMaxOrdersRebuildsTheSequenceUnlessItHoldsAnOrder) {
    MatrixImpedance calc(7);
    FolderFixture f(RouteTable(), calc);
    Route& route = *f.route(0);
    EXPECT_EQ(route.set_max_orders(-1), kBadArgument);
    // The refused negative count leaves the capacity of the sequence as it was.
    EXPECT_EQ(route.position_capacity(), 13);
    // Set before the rebuild on purpose: the new start depot stop must take its service time from
    // the route, so finding 4.0 there shows that a rebuild carries the route's settings over.
    route.start_service_time = 4.0;
    ASSERT_EQ(route.set_max_orders(21), kOk);
    EXPECT_EQ(route.position_capacity(), 21);
    EXPECT_EQ(route.sequence()->capacity(), 21);
    EXPECT_EQ(route.sequence()->start_depot_stop()->service_time, 4.0);
    // From here on the sequence holds an order, which a rebuild would lose. The call therefore has
    // to fail, and the unchanged pointer shows that no new sequence was swapped in.
    f.place(0, 3);
    Route_segment* before = route.sequence();
    EXPECT_EQ(route.set_max_orders(30), kFailure);
    EXPECT_EQ(route.sequence(), before);

    // New depots reach the sequence through the depot stops' replacement.
    route.end_depot = f.folder().depots().find(1);
    ASSERT_TRUE(route.update_depot_stops());
    EXPECT_EQ(route.sequence()->end_depot_stop()->object_id(), 1u);
}

TEST(Route, SetCapacityAndSpecialties) {
    MatrixImpedance calc(7);
    FolderFixture f(RouteTable(), calc);
    Route& route = *f.route(0);
    Qty_vector negative;
    // One dimension, to match the folder's table, so the negative value is the reason for the
    // refusal and not the vector's size.
    ASSERT_TRUE(negative.make_filled(f.folder().quantity_pool(), 1, -1.0));
    EXPECT_EQ(route.set_capacity(&negative), kBadArgument);
    EXPECT_EQ(route.capacity[0], 10.0);
    EXPECT_EQ(route.add_spec(nullptr), kNullArgument);
}

TEST(Route, BreaksAreLimitedToFiveOfOneKind) {
    MatrixImpedance calc(7);
    FolderFixture f(RouteTable(), calc);
    Route& route = *f.route(0);
    ASSERT_NE(route.add_break(1, Break::kMaxTravelTimeBetweenBreaks), nullptr);
    // Another kind after the first break is refused and changes nothing.
    EXPECT_EQ(route.add_break(2, Break::kTimeWindow), nullptr);
    EXPECT_EQ(route.break_count(), 1);
    for (uint32_t id = 2; id <= 5; ++id) {
        ASSERT_NE(route.add_break(id, Break::kMaxTravelTimeBetweenBreaks), nullptr);
    }
    // Taken before the sixth break is tried. The same number afterwards shows that the refused
    // call left no break stop behind in the folder's pool.
    const int32_t breakStops = f.folder().live(Folder::kBreakStopPool);
    EXPECT_EQ(route.add_break(6, Break::kMaxTravelTimeBetweenBreaks), nullptr);
    EXPECT_EQ(route.break_count(), 5);
    EXPECT_EQ(f.folder().live(Folder::kBreakStopPool), breakStops);
    EXPECT_EQ(route.sequence()->break_count(), 5);
    EXPECT_EQ(route.break_at(4)->id(), 5u);
    EXPECT_EQ(route.break_at(4)->SetMaxTimeBetweenBreaks(120.0), kOk);

    // A laid-out sequence holds the breaks between its depots.
    ASSERT_EQ(route.sequence()->init_empty(), 0u);
    // Five breaks and two depots make 7 stops. The start depot has position 0, so the break with
    // index i stands at position i + 1, and position 3 holds break 2.
    EXPECT_EQ(route.sequence()->count(), 7);
    EXPECT_EQ(route.sequence()->stop_at(3), route.break_at(2)->stop);
}

TEST(Route, RenewalsRefuseADepotListedTwiceAndTheListDoubles) {
    MatrixImpedance calc(7);
    FolderFixture f(RouteTable(), calc);
    Route& route = *f.route(0);
    Folder& folder = f.folder();
    std::vector<Depot*> depots;
    // Sixteen depots fill the list's initial capacity and the seventeenth forces it to grow. Each
    // renewal needs a depot of its own.
    for (int32_t id = 100; id < 117; ++id) {
        depots.push_back(folder.add_depot(id));
    }
    ASSERT_NE(route.add_renewal(1, depots[0]), nullptr);
    EXPECT_EQ(route.add_renewal(1, depots[1]), nullptr);  // same id
    EXPECT_EQ(route.add_renewal(2, depots[0]), nullptr);  // same depot
    EXPECT_EQ(route.add_renewal(3, nullptr), nullptr);
    // Renewal i + 1 gets depot i. Ids 2 and 3 are still free although they were tried above,
    // because a refused renewal does not use up its id.
    for (int32_t i = 1; i < 16; ++i) {
        ASSERT_NE(route.add_renewal(i + 1, depots[size_t(i)]), nullptr);
    }
    EXPECT_EQ(route.renewal_capacity(), 16);
    Renewal* seventeenth = route.add_renewal(17, depots[16]);
    ASSERT_NE(seventeenth, nullptr);
    EXPECT_EQ(route.renewal_capacity(), 32);
    EXPECT_EQ(route.renewal_count(), 17);
    EXPECT_EQ(route.get_renewal(17), seventeenth);
    EXPECT_EQ(route.get_renewal(5)->depot, depots[4]);
    EXPECT_EQ(route.get_renewal(99), nullptr);
    EXPECT_EQ(seventeenth->stop->node_id(), uint32_t(depots[16]->node));
}

TEST(Route, CheckOrderConstraintsBitsAndMarks) {
    MatrixImpedance calc(7);
    FolderFixture f(RouteTable(), calc);
    Route& route = *f.route(0);
    // This link is how a check of order 6 reaches order 5 when it is asked to include the pair.
    ASSERT_EQ(f.order(6)->set_before_related_order(f.order(5), 100.0), kOk);
    // Equal to the capacity passes; one unit more does not.
    EXPECT_EQ(route.check_order_constraints(f.order(1), false), 0u);
    // Bit 0x4 stands for quantity over capacity: 11 units against 10.
    EXPECT_EQ(route.check_order_constraints(f.order(2), false), 0x4u);
    EXPECT_EQ(f.order(2)->violations, 0x4u);
    // With the pair the related-before order is marked as well; its pickup alone is over capacity too.
    EXPECT_EQ(route.check_order_constraints(f.order(6), true), 0x4u);
    EXPECT_EQ(f.order(6)->violations, 0x4u);
    EXPECT_EQ(f.order(5)->violations, 0x4u);

    // The order can't be there before 10, but the route must have started by 5, which gives bit
    // 0x200.
    f.order(3)->inbound_arrive_time = 10.0;
    route.latest_start = 5.0;
    EXPECT_EQ(route.check_order_constraints(f.order(3), false), 0x200u);

    const Specialty* s = f.folder().add_specialty(1);
    f.order(4)->add_spec(s);
    // The hard zone ends at 3.5, so order 4 at (4, 4) lies outside and gets 0x2000. The specialty
    // that the route lacks adds 0x1000, showing that the check collects every failure instead of
    // stopping at the first.
    route.sequence()->set_zone(new vrptest::RectangleZone(0, 0, 3.5, 3.5, true));
    EXPECT_EQ(route.check_order_constraints(f.order(4), false), 0x1000u | 0x2000u);
    EXPECT_EQ(f.order(4)->violations, 0x1000u | 0x2000u);
    // Once the route has the specialty, only the zone's bit remains.
    ASSERT_EQ(route.add_spec(s), kOk);
    f.order(4)->violations = 0;
    EXPECT_EQ(route.check_order_constraints(f.order(4), false), 0x2000u);

    // A soft zone admits every stop.
    route.sequence()->set_zone(new vrptest::RectangleZone(0, 0, 3.5, 3.5, false));
    EXPECT_EQ(route.check_order_constraints(f.order(4), false), 0u);
}

TEST(Route, AnOrderRoutedAndCompleteIsNotMarkedAgain) {
    MatrixImpedance calc(7);
    FolderFixture f(RouteTable(), calc);
    Route& route = *f.route(0);
    ASSERT_EQ(f.order(6)->set_before_related_order(f.order(5), 100.0), kOk);
    // Placing does not consult the constraints, so order 2 gets onto the route with 11 units. The
    // check still returns the bit; only the mark on the order is left out.
    f.place(0, 2);
    EXPECT_EQ(route.check_order_constraints(f.order(2), false), 0x4u);
    EXPECT_EQ(f.order(2)->violations, 0u);

    // The second of a pair is complete only with its first routed too.
    f.place(0, 6);
    EXPECT_EQ(route.check_order_constraints(f.order(6), false), 0x4u);
    EXPECT_EQ(f.order(6)->violations, 0x4u);
    // Cleared so that the zero expected below can only mean that the next check wrote no mark.
    f.order(6)->violations = 0;
    f.place(0, 5);
    EXPECT_EQ(route.check_order_constraints(f.order(6), true), 0x4u);
    EXPECT_EQ(f.order(6)->violations, 0u);
    EXPECT_EQ(f.order(5)->violations, 0u);
}

TEST(Route, CheckOrderInsertableCountsThePairsFirstOrder) {
    MatrixImpedance calc(7);
    FolderTable table = RouteTable();
    // These quantities drop to 1 so that no order checked here exceeds the capacity by itself.
    // Orders 1 and 2 together bring 11 units to a capacity of 10, yet only the count bit 0x1 is
    // reported below: this check does not add up the load already on the route.
    table.orders[1].delivery = {1.0};
    table.orders[4].pickup = {1.0};
    table.orders[5].delivery = {1.0};
    FolderFixture f(table, calc);
    Route& route = *f.route(0);
    ASSERT_EQ(f.order(6)->set_before_related_order(f.order(5), 100.0), kOk);
    f.place(0, 1);
    f.place(0, 2);
    // Two orders are placed and the limit is 3. A single order makes 3 and fits; order 6 brings
    // order 5 along, makes 4 and fails, and both get the mark.
    EXPECT_EQ(route.check_order_insertable(f.order(3), nullptr), 0u);
    EXPECT_EQ(route.check_order_insertable(f.order(6), nullptr), 0x1u);
    EXPECT_EQ(f.order(6)->violations, 0x1u);
    EXPECT_EQ(f.order(5)->violations, 0x1u);
    f.place(0, 3);
    EXPECT_EQ(route.check_order_insertable(f.order(4), nullptr), 0x1u);
    // Against another sequence: the count is that sequence's.
    Route* empty = f.folder().add_route(2, &calc);
    // The limit of 3 still comes from the route that is asked, but the other sequence holds no
    // orders, so the count is 0 + 1.
    EXPECT_EQ(route.check_order_insertable(f.order(4), empty->sequence()), 0u);
}

TEST(Route, QueriesOverTheSequence) {
    MatrixImpedance calc(7);
    FolderTable table = RouteTable();
    table.orders[2].pickup = {2.0};
    table.orders[3].delivery = {3.0};
    FolderFixture f(table, calc);
    Route& route = *f.route(0);
    // Placing appends, so order 4 gets position 1 and order 3 position 2, the reverse of their
    // ids. Results sorted by id would fail below.
    f.place(0, 4);
    f.place(0, 3);
    ASSERT_NE(route.add_break(1, Break::kTimeWindow), nullptr);

    // The break is not collected, and a null entry follows the last order.
    const Engine_array<Order*> orders = route.collect_orders();
    ASSERT_NE(orders.get(), nullptr);
    EXPECT_EQ(orders[0], f.order(4));
    EXPECT_EQ(orders[1], f.order(3));
    EXPECT_EQ(orders[2], nullptr);

    const Route_segment& seq = *route.sequence();
    // The first kind of quantity is the pickup and the second the delivery: position 2 is order 3
    // with pickup 2, position 1 is order 4 with delivery 3.
    EXPECT_EQ(route.get_stop_quantities1(2)->values()[0], 2.0);
    EXPECT_EQ(route.get_stop_quantities2(1)->values()[0], 3.0);
    // The count is one past the last position. Such a position yields the folder's shared zero
    // vector and not null, so the result can be read without a check.
    EXPECT_EQ(route.get_stop_quantities1(seq.count()), &f.folder().zero_vector());
    EXPECT_EQ(route.get_stop_quantities2(seq.count()), &f.folder().zero_vector());

    EXPECT_EQ(route.remove_order(f.order(1)), kIdAbsent);
    EXPECT_EQ(route.remove_order(f.order(4)), kOk);
    EXPECT_EQ(seq.stop_at(1), f.order(3)->stop);
    // Removal closes the gap: order 3 moves from position 2 to 1 and its stored position follows.
    // The removed order's route index becomes INT_MIN, the value for a stop on no route.
    EXPECT_EQ(f.order(3)->stop->position, 1);
    EXPECT_EQ(f.order(3)->stop->route_index(), 0);
    EXPECT_EQ(f.order(4)->stop->route_index(), INT_MIN);
}

}  // namespace

namespace {

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

TEST(Route, BreakStopPositionFollowsTheLegFraction) {
    MatrixImpedance calc(3);

    struct Case {
        const char* what;
        int32_t kind;
        bool locatedStart;
        double fraction;
    };

    const std::vector<Case> cases = {
        // The leg starts at a depot without network location: the break stands at the next stop.
        {"start without node", Break::kMaxTravelTimeBetweenBreaks, false, 1.0},
        // Allowance 30, leg entered at 10, leg time 40: half the leg before the break.
        {"allowance", Break::kMaxTravelTimeBetweenBreaks, true, 0.5},
        // Window opens at 110, the leg starts at 100: 10 of 40 travelled before.
        {"window", Break::kTimeWindow, true, 0.25},
    };
    for (const Case& c : cases) {
        FolderTable table{.dimensions = 1,
                          .depots = {{.id = 0, .node = 0}},
                          .orders = {{.id = 1, .node = 1, .x = 10.0, .y = 4.0}}};
        table.routes = {{.id = 1}};
        if (c.locatedStart) {
            table.routes[0].start_depot = 0;
            table.routes[0].end_depot = 0;
        }
        FolderFixture f(table, calc);
        Route& route = *f.route(0);
        Break* brk = route.add_break(9, c.kind);
        ASSERT_NE(brk, nullptr);
        f.place(0, 1);
        Break_stop& b = *brk->stop;
        // These values are written by hand in place of a computed schedule. The allowance case
        // gives (30 - 10) / 40 = 0.5 and the window case (110 - 100) / 40 = 0.25.
        b.time_at_leg_start = 10.0;
        b.allowance = 30.0;
        b.placed_leg_time = 40.0;
        b.service_start = 100.0;
        b.fitted_windows.count = 1;
        b.fitted_windows.start1 = 110.0;
        b.fitted_windows.end1 = 120.0;
        b.fitted_windows.latest1 = 120.0;

        // Start values that no case expects, so an output that is never written fails the
        // comparison.
        int32_t position = -1;
        double fraction = -1.0, x = -1.0, y = -1.0;
        // The first argument is the break's index on the route, not its id, which is 9 here.
        EXPECT_EQ(route.GetBreakStopPosition(0, position, fraction, x, y), kOk);
        EXPECT_EQ(position, 1) << c.what;
        EXPECT_DOUBLE_EQ(fraction, c.fraction) << c.what;
        // The point is interpolated from the depot at the origin to the order at (10, 4): a
        // fraction of 0.25 gives (2.5, 1), and 1 gives the order's own location.
        EXPECT_DOUBLE_EQ(x, 10.0 * c.fraction) << c.what;
        EXPECT_DOUBLE_EQ(y, 4.0 * c.fraction) << c.what;
    }
}

}  // namespace
