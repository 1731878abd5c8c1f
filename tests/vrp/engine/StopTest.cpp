/*
 * Checks the stops that orders, breaks, depots and renewals create, and the rules by which orders
 * accept, refuse or validate changes. Most tests start from the same small table, in which two
 * orders have matching quantities but are not linked until set_before_related_order is called on
 * the second with the first as its argument. That call ties together the orders and their stops,
 * and the tests then read quantities, transit penalties and equality from the stops. Refused calls
 * must return an error status and leave the earlier state in place.
 */
#include <cfloat>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/RouteSegment.h"

namespace {

using namespace meridane::VRP;
using meridane::TimeWindowPair;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

// Orders 1 (alone), 2 and 3 (a pair: 2 picks up what 3 delivers), one route over nodes 0 to 3.
FolderTable PairTable() {
    // The table does not link orders 2 and 3; it just gives them equal quantities, without which
    // the pairing call is refused. Order 1 has both a pickup and a delivery, so it shows how an
    // unpaired order is handled. Each order's node equals its id, which lets the tests set travel
    // times by order number.
    return {.dimensions = 2,
            .depots = {{.id = 0, .node = 0}},
            .orders = {{.id = 1, .node = 1, .delivery = {1.0, 2.0}, .pickup = {3.0, 4.0}},
                       {.id = 2, .node = 2, .pickup = {5.0, 6.0}},
                       {.id = 3, .node = 3, .delivery = {5.0, 6.0}}},
            .routes = {{.id = 1, .capacity = {10.0, 10.0}}}};
}

// Reads the first dimension alone and needs a non-null vector, so a stop must supply a vector of
// zeros even for a kind of quantity it does not carry.
double First(const Qty_vector* v) {
    return (*v)[0];
}

TEST(Stop, PairQuantitiesAreRoutedByThePositionInThePair) {
    MatrixImpedance calc(4);
    FolderFixture f(PairTable(), calc);
    ASSERT_EQ(f.order(3)->set_before_related_order(f.order(2), 100.0), kOk);

    struct Case {
        int32_t order;
        double pickup, dropoff, pairPickup, pairDropoff;
    };

    const std::vector<Case> cases = {
        {1, 3.0, 1.0, 0.0, 0.0},
        // The first of the pair carries its pickup for its partner, the second gives it up.
        {2, 0.0, 0.0, 5.0, 0.0},
        {3, 0.0, 0.0, 0.0, 5.0},
    };
    // Order 2's pickup of 5 has to appear as a pair pickup and not as a plain one as well, or the
    // same load would be counted twice.
    for (const Case& c : cases) {
        const Order_stop* s = f.order(c.order)->stop;
        EXPECT_EQ(First(s->pickup_quantity()), c.pickup) << c.order;
        EXPECT_EQ(First(s->dropoff_quantity()), c.dropoff) << c.order;
        EXPECT_EQ(First(s->pair_pickup_quantity()), c.pairPickup) << c.order;
        EXPECT_EQ(First(s->pair_dropoff_quantity()), c.pairDropoff) << c.order;
        EXPECT_TRUE(s->is_consistent()) << c.order;
    }
    EXPECT_EQ(f.order(3)->stop->related_before(), f.order(2)->stop);
    EXPECT_EQ(f.order(2)->stop->related_after(), f.order(3)->stop);
    // The limit was passed in the call on order 3, yet it must also be found on order 2.
    EXPECT_EQ(f.order(2)->max_transit_time, 100.0);
    EXPECT_FALSE(f.order(3)->stop->pair_routed());
    // Placing order 2 alone turns the answer for order 3 to true: pair_routed() tells whether the
    // partner is on a route, not the stop itself.
    f.place(0, 2);
    EXPECT_TRUE(f.order(3)->stop->pair_routed());
}

TEST(Stop, TransitPenaltyGrowsWithTheExcessOverTheDirectTime) {
    MatrixImpedance calc(5);
    calc.set(2, 3, 100.0, 1.0);
    calc.set(2, 4, 0.0, 0.0);
    FolderTable table = PairTable();
    // Same delivery as order 3, so that order 4 can be paired with order 2 as well, over the leg
    // whose direct time is 0.
    table.orders.push_back({.id = 4, .node = 4, .delivery = {5.0, 6.0}});
    FolderFixture f(table, calc);
    ASSERT_EQ(f.order(3)->set_before_related_order(f.order(2), 200.0), kOk);
    Route& route = *f.route(0);
    const Stop& second = *f.order(3)->stop;
    const Stop& first = *f.order(2)->stop;
    // The direct time is 100, so a transit of 125 is 25 too long. It is still under the limit of
    // 200, so the penalty does not wait for the limit to be broken. Both stops of the pair must
    // give the same figure.
    EXPECT_DOUBLE_EQ(second.transit_penalty(route, 125.0), 25.0);
    EXPECT_DOUBLE_EQ(first.transit_penalty(route, 125.0), 25.0);
    EXPECT_EQ(second.transit_penalty(route, 100.0), 0.0);
    // A transit shorter than the direct time gives 0, not a negative penalty that would act as a
    // reward.
    EXPECT_EQ(second.transit_penalty(route, 60.0), 0.0);
    // Order 1 has no partner, so there is no transit to penalise.
    EXPECT_EQ(f.order(1)->stop->transit_penalty(route, 125.0), 0.0);

    // A direct time of 0, or a stop without node, gives the transit time itself.
    FolderFixture g(table, calc);
    // A second folder is needed because order 2 of the first one is already paired with order 3,
    // and an order can be the first of one pair at most.
    Order* zeroLeg = g.order(4);
    ASSERT_EQ(zeroLeg->set_before_related_order(g.order(2), 0.0), kOk);
    EXPECT_EQ(zeroLeg->stop->transit_penalty(*g.route(0), 42.0), 42.0);
    calc.set(2, 4, 10.0, 1.0);
    // Against a direct time of 10 the excess is 42 - 10 = 32, and the penalty must come out above
    // that.
    EXPECT_GT(zeroLeg->stop->transit_penalty(*g.route(0), 42.0), 32.0);
    zeroLeg->node = -1;
    EXPECT_EQ(zeroLeg->stop->transit_penalty(*g.route(0), 42.0), 42.0);
}

TEST(Stop, SetBeforeRelatedOrderRefusals) {
    MatrixImpedance calc(4);

    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; they get
        // what they change through the fixture.
        void (*prepare)(FolderFixture&);
        double maxTransit;
        int32_t status;
    };

    const std::vector<Case> cases = {
        {"accepted", [](FolderFixture&) {}, 10.0, kOk},
        {"zero transit limit", [](FolderFixture&) {}, 0.0, kOk},
        {"negative transit limit", [](FolderFixture&) {}, -1.0, kBadArgument},
        {"second picks up",
         [](FolderFixture& f) {
             // One entry for each of the folder's two dimensions. A nonzero pickup in a single
             // dimension is enough to bar order 3 from being the second of a pair.
             const double q[] = {1.0, 0.0};
             f.order(3)->set_pickup_qty(q);
         },
         10.0, kBadArgument},
        {"first delivers",
         [](FolderFixture& f) {
             const double q[] = {1.0, 0.0};
             f.order(2)->set_dropoff_qty(q);
         },
         10.0, kBadArgument},
        {"quantities differ",
         [](FolderFixture& f) {
             // The first dimension still matches order 2's pickup and the second is 7 instead of
             // 6, so the comparison has to cover all dimensions.
             const double q[] = {5.0, 7.0};
             f.order(3)->set_dropoff_qty(q);
         },
         10.0, kBadArgument},
        {"first already paired", [](FolderFixture& f) { f.order(2)->related_after = f.order(1); }, 10.0,
         kBadArgument},
        {"first is a second", [](FolderFixture& f) { f.order(2)->related_before = f.order(1); }, 10.0,
         kBadArgument},
        {"second is a first", [](FolderFixture& f) { f.order(3)->related_after = f.order(1); }, 10.0,
         kBadArgument},
        {"first stop linked",
         [](FolderFixture& f) { f.order(2)->stop->related_after_stop = f.order(1)->stop; }, 10.0,
         kBadArgument},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh folder, since both an accepted pairing and a prepared link would
        // change the outcome of the next one.
        FolderFixture f(PairTable(), calc);
        c.prepare(f);
        EXPECT_EQ(f.order(3)->set_before_related_order(f.order(2), c.maxTransit), c.status) << c.what;
        // A refusal must leave no half-made pair: neither the order nor its stop may point at the
        // other side.
        if (c.status != kOk) {
            EXPECT_EQ(f.order(3)->related_before, nullptr) << c.what;
            EXPECT_EQ(f.order(3)->stop->related_before_stop, nullptr) << c.what;
        }
        // Undo the hand-made links so that the folder tears down cleanly.
        for (int32_t id : {1, 2, 3}) {
            f.order(id)->related_after = nullptr;
            f.order(id)->related_before = nullptr;
            f.order(id)->stop->related_after_stop = nullptr;
            f.order(id)->stop->related_before_stop = nullptr;
        }
    }
}

TEST(Stop, NewStopsTakeTheirServiceTimesAndNonOrderStopsAreLocked) {
    MatrixImpedance calc(4);
    FolderFixture f(PairTable(), calc);
    Route& route = *f.route(0);
    Break* brk = route.add_break(7, Break::kTimeWindow);
    ASSERT_NE(brk, nullptr);
    EXPECT_EQ(brk->paid, 1);
    // A break must last longer than 0. The accepted value has to reach the stop's service time at
    // once, without a schedule() call in between.
    EXPECT_EQ(brk->set_break_time(0.0), kBadArgument);
    EXPECT_EQ(brk->set_break_time(30.0), kOk);
    EXPECT_EQ(brk->stop->service_time, 30.0);
    EXPECT_EQ(brk->SetMaxTimeBetweenBreaks(60.0), kBadArgument);  // a time-window break has no maximum

    // The new stop is not placed on a route, so the test holds its reference and has to drop it at
    // the end.
    Depot_stop* depotStop = f.folder().depots().find(0)->make_stop(12.5);
    ASSERT_NE(depotStop, nullptr);
    EXPECT_EQ(depotStop->service_time, 12.5);

    Renewal* renewal = route.add_renewal(3, f.folder().depots().find(0));
    ASSERT_NE(renewal, nullptr);
    EXPECT_EQ(renewal->service_time, 0.0);
    EXPECT_EQ(renewal->stop->object_id(), 3u);

    for (const Stop* s : std::vector<const Stop*>{depotStop, renewal->stop, brk->stop}) {
        EXPECT_TRUE(s->is_locked()) << s->kind();
        EXPECT_FALSE(s->is_marked()) << s->kind();
    }
    EXPECT_FALSE(brk->stop->has_location());
    // All bits set is -1 read as an unsigned 32-bit number, the value for a stop without a node.
    EXPECT_EQ(brk->stop->node_id(), 0xFFFFFFFFu);
    EXPECT_FALSE(f.order(1)->stop->is_locked());
    // An order stop takes its lock from the order's flag, so setting the flag shows up on the stop
    // straight away. The other kinds are locked without any flag being set.
    f.order(1)->locked = 1;
    EXPECT_TRUE(f.order(1)->stop->is_locked());

    // A clone has its own reference count and the source's record.
    Stop* copy = depotStop->clone(nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->refs(), 1u);
    EXPECT_EQ(copy->service_time, 12.5);
    EXPECT_EQ(copy->object_id(), 0u);
    // The clone and its source are counted separately, so each needs its own drop_ref().
    copy->drop_ref();
    depotStop->drop_ref();
}

TEST(Stop, OrderValidateRules) {
    MatrixImpedance calc(4);

    struct Case {
        const char* what;
        // Called with order 1, the one validated afterwards, and order 2 as a possible partner.
        // Fields are written directly, not through the setters, so that validate() alone has to
        // notice the bad state.
        void (*change)(Order&, Order& other);
        bool valid;
    };

    const std::vector<Case> cases = {
        {"defaults", [](Order&, Order&) {}, true},
        {"inbound after outbound",
         [](Order& o, Order&) {
             // The inbound arrival at 5 comes after the outbound departure at 4, which leaves no
             // time at which the order could be served.
             o.inbound_arrive_time = 5.0;
             o.outbound_depart_time = 4.0;
         },
         false},
        {"two windows out of order",
         [](Order& o, Order&) {
             // Each window is well formed by itself; the fault is between them, as the second
             // opens at 15 while the first runs until 20.
             o.windows.count = 2;
             o.windows.start1 = 10.0;
             o.windows.end1 = 20.0;
             o.windows.latest1 = 20.0;
             o.windows.start2 = 15.0;
             o.windows.end2 = 30.0;
             o.windows.latest2 = 30.0;
         },
         false},
        {"negative transit", [](Order& o, Order&) { o.max_transit_time = -1.0; }, false},
        {"before without mirror", [](Order& o, Order& other) { o.related_before = &other; }, false},
        {"after without mirror", [](Order& o, Order& other) { o.related_after = &other; }, false},
    };
    for (const Case& c : cases) {
        FolderFixture f(PairTable(), calc);
        Order& o = *f.order(1);
        Order& other = *f.order(2);
        c.change(o, other);
        EXPECT_EQ(o.validate(), c.valid) << c.what;
        // The one-sided links were set by hand and must be gone before the folder is torn down.
        o.related_before = nullptr;
        o.related_after = nullptr;
    }

    FolderFixture f(PairTable(), calc);
    // The window ends at 5, before it opens at 10. The count must stay 0, so a refused window is
    // not stored in part.
    const Window bad{10.0, 5.0, 20.0};
    EXPECT_EQ(f.order(1)->SetTW(1, &bad), kBadArgument);
    EXPECT_EQ(f.order(1)->windows.count, 0u);
    // The first entry is valid and the second is not. The old pickup of 4 has to survive in the
    // second dimension.
    const double negative[] = {1.0, -1.0};
    EXPECT_EQ(f.order(1)->set_pickup_qty(negative), kBadArgument);
    EXPECT_EQ(f.order(1)->pickup[1], 4.0);
    EXPECT_EQ(f.order(1)->SetSvcTime(-1.0), kBadArgument);
    EXPECT_EQ(f.order(1)->set_inbound_arrive_time(-1.0), kBadArgument);
    // 1e39 fits in a double but lies above the largest float, about 3.4e38, so a time can be
    // refused for its size as well as for its sign.
    EXPECT_EQ(f.order(1)->set_outbound_depart_time(1e39), kBadArgument);
    EXPECT_EQ(f.order(1)->add_spec(nullptr), kNullArgument);
}

TEST(Stop, SameAsNeedsMatchingPairsWindowsAndNodes) {
    MatrixImpedance calc(5);
    FolderTable table = PairTable();
    // Two pairs with equal nodes and quantities, 1 before 2 and 3 before 4, so that each later
    // change is the one difference between the stops compared.
    table.orders = {{.id = 1, .node = 1, .pickup = {5.0, 6.0}},
                    {.id = 2, .node = 2, .delivery = {5.0, 6.0}},
                    {.id = 3, .node = 1, .pickup = {5.0, 6.0}},
                    {.id = 4, .node = 2, .delivery = {5.0, 6.0}}};
    FolderFixture f(table, calc);
    ASSERT_EQ(f.order(2)->set_before_related_order(f.order(1), 30.0), kOk);
    ASSERT_EQ(f.order(4)->set_before_related_order(f.order(3), 30.0), kOk);
    const Order_stop& a = *f.order(2)->stop;
    EXPECT_TRUE(a.same_as(*f.order(4)->stop));
    EXPECT_TRUE(f.order(1)->stop->same_as(*f.order(3)->stop));
    // The first of one pair is not the second of another; a depot stop is no order stop.
    EXPECT_FALSE(a.same_as(*f.order(3)->stop));
    // Even a transit limit of 31 against 30 makes the stops differ. It is set back before the
    // window is added, so that the next check fails on the window alone.
    f.order(4)->max_transit_time = 31.0;
    EXPECT_FALSE(a.same_as(*f.order(4)->stop));
    f.order(4)->max_transit_time = 30.0;
    const Window w{0.0, 10.0, 10.0};
    ASSERT_EQ(f.order(4)->SetTW(1, &w), kOk);
    EXPECT_FALSE(a.same_as(*f.order(4)->stop));
    EXPECT_FALSE(a.same_as(*f.route(0)->sequence()->start_depot_stop()));
}

TEST(Stop, SpecialtiesMatchByIdentity) {
    Folder folder(Folder::kPlanar, 1, 0, nullptr);
    const Specialty* a = folder.add_specialty(1);
    const Specialty* b = folder.add_specialty(2);
    // Adding an id that is already there returns the existing object, so the count stays at 2
    // after three calls.
    EXPECT_EQ(folder.add_specialty(1), a);
    EXPECT_EQ(folder.specialties().count(), 2);
    EXPECT_EQ(folder.specialties().find(2), b);
    EXPECT_EQ(folder.specialties().find(3), nullptr);

    Specialty_set order, route;
    EXPECT_TRUE(Specialty_set::compatible(order, route));
    order.add_spec(a);
    // The order now requires a specialty that the route lacks. Once the route has it the two
    // match, and the route's extra one in the same set does no harm.
    EXPECT_FALSE(Specialty_set::compatible(order, route));
    route.add_spec(a);
    route.add_spec(b);
    EXPECT_TRUE(Specialty_set::compatible(order, route));
    // A specialty of the route's second set that the order does not require.
    route.add_second(b);
    EXPECT_FALSE(Specialty_set::compatible(order, route));
    // Another specialty object of the same id is another specialty.
    Specialty lookalike{1};
    Specialty_set other;
    other.add_spec(&lookalike);
    EXPECT_FALSE(Specialty_set::compatible(other, route));
}

}  // namespace
