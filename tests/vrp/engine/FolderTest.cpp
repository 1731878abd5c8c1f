/*
 * Checks the container that holds a routing problem: its depots, orders and routes, the map of
 * unassigned orders and the search settings. The tests build a folder directly or from a table
 * through a fixture, place orders on routes, call an operation and read back counts, lookups,
 * indexes and status codes. The rule behind many of them is that an order is either on a route or
 * in the unassigned map, and that removing, unlike unassigning, takes objects out of the problem.
 * The last two tests cover the release of pooled objects and an operation that runs out of memory.
 */
#include "vrp/engine/model/Folder.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FailureSweep.h"
#include "tests/support/vrp/CountdownInterrupt.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/RectangleZone.h"
#include "vrp/engine/model/RouteSegment.h"

namespace {

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

// The depot uses node 0 and the orders nodes 1 to 3, so a matrix for this table needs four nodes.
// Orders are looked up by id, 10 to 12, but routes by index, 0 and 1.
FolderTable ThreeOrdersTwoRoutes() {
    return {.dimensions = 1,
            .depots = {{.id = 0, .node = 0}},
            .orders = {{.id = 10, .node = 1, .x = 1.0, .y = 1.0},
                       {.id = 11, .node = 2, .x = 2.0, .y = 2.0},
                       {.id = 12, .node = 3, .x = 3.0, .y = 3.0}},
            .routes = {{.id = 1, .capacity = {10.0}}, {.id = 2, .capacity = {10.0}}}};
}

TEST(Folder, NewFolderHoldsOnlyTheDefaultDepotAndAnswersTrueWithoutRoutes) {
    vrptest::CountdownInterrupt interrupt(2);
    // The 2 is the number of quantity dimensions, and the 3 comes back as the tw_kind of the
    // routes.
    Folder folder(Folder::kPlanar, 2, 3, &interrupt);
    EXPECT_EQ(folder.interrupt(), &interrupt);
    EXPECT_EQ(folder.routes().tw_kind(), 3u);
    ASSERT_TRUE(folder.usable());
    EXPECT_EQ(folder.depots().count(), 1);
    ASSERT_NE(folder.default_depot(), nullptr);
    EXPECT_EQ(folder.default_depot()->id(), -1);
    EXPECT_EQ(folder.depots().find(-1), folder.default_depot());
    EXPECT_EQ(folder.zero_vector().dimensions(), 2);
    EXPECT_EQ(folder.open_vector()[1], kOpen);

    // The default depot never counts for the extent, even when it is placed.
    folder.default_depot()->x = 5.0;
    EXPECT_EQ(folder.derive_extent(), kOk);
    // With nothing to measure the extent stays inverted, its minimum above its maximum, so a
    // caller must not take it for a real area.
    EXPECT_EQ(folder.xmin, DBL_MAX);
    EXPECT_EQ(folder.xmax, -DBL_MAX);

    // No route contradicts these four questions, so all answer true. Code that needs at least one
    // route has to check the count itself.
    EXPECT_TRUE(folder.routes_share_start_depot());
    EXPECT_TRUE(folder.routes_share_end_depot());
    EXPECT_TRUE(folder.all_routes_seeded());
    EXPECT_TRUE(folder.routes_are_identical());
}

TEST(Folder, DuplicateIdsAreReturnedButTheMapKeepsTheFirst) {
    Folder folder(Folder::kPlanar, 1, 0, nullptr);
    // Two open depots with id -1, as the route solver makes them.
    Depot* second = folder.add_depot(-1);
    ASSERT_NE(second, nullptr);
    // The second object is real and can be used through the returned pointer, but a lookup by id
    // still gives the first, and the count stays at one.
    EXPECT_NE(second, folder.default_depot());
    EXPECT_EQ(folder.depots().find(-1), folder.default_depot());
    EXPECT_EQ(folder.depots().count(), 1);

    Order* first = folder.add_order(7);
    Order* again = folder.add_order(7);
    // The same holds for orders in both maps: neither the list of all orders nor the unassigned
    // one takes in the second object.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(folder.orders().find(7), first);
    EXPECT_EQ(folder.unassigned().find(7), first);
    EXPECT_EQ(folder.orders().count(), 1);
    EXPECT_EQ(folder.unassigned().count(), 1);
}

TEST(Folder, RouteArrayGrowsByFiveAndCompactsOnRemoval) {
    // Declared before the folder, so it is destroyed after the routes that were given its address.
    MatrixImpedance calc(1);
    Folder folder(Folder::kPlanar, 1, 0, nullptr);
    std::vector<Route*> routes;
    for (int32_t id = 0; id < 5; ++id) {
        routes.push_back(folder.add_route(100 + id, &calc));
    }
    EXPECT_EQ(folder.routes().capacity(), 5);
    routes.push_back(folder.add_route(105, &calc));
    ASSERT_NE(routes.back(), nullptr);
    EXPECT_EQ(folder.routes().capacity(), 10);
    for (int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(routes[size_t(i)]->route_index, i);
        EXPECT_EQ(folder.routes().get_route(i), routes[size_t(i)]);
    }

    // Taking out index 2 closes the gap: 103, 104 and 105 move from 3, 4 and 5 to 2, 3 and 4.
    // Their route_index has to follow, as it is their place in the array.
    ASSERT_EQ(folder.remove_route(routes[2]), kOk);
    ASSERT_EQ(folder.routes().count(), 5);
    const std::vector<int32_t> ids = {100, 101, 103, 104, 105};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(folder.routes().get_route(i)->id(), ids[size_t(i)]);
        EXPECT_EQ(folder.routes().get_route(i)->route_index, i);
    }

    EXPECT_EQ(folder.remove_route(nullptr), kNullArgument);
    Folder other(Folder::kPlanar, 1, 0, nullptr);
    // Both calls refuse a route of another folder, but with different codes.
    Route* foreign = other.add_route(1, &calc);
    EXPECT_EQ(folder.remove_route(foreign), kBadArgument);
    EXPECT_EQ(folder.unassign_route(foreign), kUnknownObject);
}

TEST(Folder, RemovedRouteIndexBecomesNoIndex) {
    MatrixImpedance calc(1);
    Folder folder(Folder::kPlanar, 1, 0, nullptr);
    Route* a = folder.add_route(1, &calc);
    Route* b = folder.add_route(2, &calc);
    // A second set over routes that the folder holds as well. The index is a field of the route
    // itself, so what this set writes is seen by everyone who reads that route.
    Routes set(folder, 0, folder.zero_vector());
    ASSERT_TRUE(set.reset());
    ASSERT_TRUE(set.append(*a));
    ASSERT_TRUE(set.append(*b));
    set.remove_at(0);
    // INT_MIN marks the route that left the set, so its old index 0 cannot be mistaken for that of
    // b, which moves up to 0.
    EXPECT_EQ(a->route_index, INT_MIN);
    EXPECT_EQ(b->route_index, 0);
}

TEST(Folder, OrderStatesFollowTheUnassignedMap) {
    MatrixImpedance calc(4);
    FolderFixture f(ThreeOrdersTwoRoutes(), calc);
    Folder& folder = f.folder();
    Order* o = f.order(10);

    // The bit only serves to show whether a call clears the word.
    o->violations = 0x4;
    EXPECT_EQ(folder.mark_order_routed(o), kOk);
    EXPECT_EQ(o->violations, 0u);
    o->violations = 0x4;
    // Not in the unassigned map any more: 5, after the violation word is cleared.
    EXPECT_EQ(folder.mark_order_routed(o), kIdAbsent);
    EXPECT_EQ(o->violations, 0u);
    // The first call puts the order back into the map, so the second finds it there and reports
    // kIdPresent.
    EXPECT_EQ(folder.unassign_order(o), kOk);
    EXPECT_EQ(folder.unassign_order(o), kIdPresent);
    EXPECT_EQ(folder.unassign_order(nullptr), kNullArgument);
    EXPECT_EQ(folder.mark_order_routed(nullptr), kNullArgument);

    Folder other(Folder::kPlanar, 1, 0, nullptr);
    // This order shares the id 10 with one of the folder's own. A check by id alone would accept
    // it, so the calls have to compare the object.
    Order* foreign = other.add_order(10);
    EXPECT_EQ(folder.unassign_order(foreign), kUnknownObject);
    EXPECT_EQ(folder.mark_order_routed(foreign), kUnknownObject);
    EXPECT_EQ(folder.remove_order(foreign), kBadArgument);
    EXPECT_EQ(folder.remove_order(nullptr), kNullArgument);
}

TEST(Folder, OrdersToInsertSkipTheFirstOfAPairAndComeInIdOrder) {
    MatrixImpedance calc(4);
    FolderFixture f(ThreeOrdersTwoRoutes(), calc);
    Folder& folder = f.folder();
    ASSERT_EQ(f.order(12)->set_before_related_order(f.order(10), 50.0), kOk);
    for (int32_t id : {10, 11, 12}) {
        f.order(id)->marked = 1;
    }
    EXPECT_EQ(folder.count_marked_orders(), 3);
    // 10 is the first of the pair (it has a related-after order): inserted with 12, not on its own.
    ASSERT_EQ(folder.count_orders_to_insert(), 2);
    // collect_orders_to_insert gets a bare pointer without a length. The array must be sized from
    // count_orders_to_insert, with no change to marks or pairs in between.
    std::vector<Order*> orders(2);
    EXPECT_EQ(folder.collect_orders_to_insert(orders.data()), kOk);
    EXPECT_EQ(orders[0]->id(), 11);
    EXPECT_EQ(orders[1]->id(), 12);

    f.order(11)->violations = 0x1000;
    f.order(12)->violations = 0x4;
    // Without its mark, order 12 must keep its word while that of 11 is cleared.
    f.order(12)->marked = 0;
    EXPECT_EQ(folder.clear_marked_order_violations(), kOk);
    EXPECT_EQ(f.order(11)->violations, 0u);
    EXPECT_EQ(f.order(12)->violations, 0x4u);
    EXPECT_EQ(folder.UnmarkAllOrders(), kOk);
    EXPECT_EQ(folder.count_marked_orders(), 0);
}

TEST(Folder, UnassignAllEmptiesEverySequenceAndRequeuesEveryOrder) {
    MatrixImpedance calc(4);
    FolderFixture f(ThreeOrdersTwoRoutes(), calc);
    Folder& folder = f.folder();
    f.place(0, 10);
    f.place(1, 11);
    EXPECT_EQ(folder.unassigned().count(), 1);
    EXPECT_EQ(folder.objective().totals.orders_routed, 0);  // placed without a re-pricing pass
    // Placing orders does not touch the totals, so they lag behind the routes until they are
    // recomputed.
    folder.objective().recompute();
    EXPECT_EQ(folder.objective().totals.orders_routed, 2);

    // Assigned and marked orders lose their words; the unassigned one keeps it.
    for (int32_t id : {10, 11, 12}) {
        f.order(id)->marked = 1;
        f.order(id)->violations = 0x20;
    }
    EXPECT_EQ(folder.clear_assigned_order_violations(), kOk);
    EXPECT_EQ(f.order(10)->violations, 0u);
    EXPECT_EQ(f.order(12)->violations, 0x20u);

    EXPECT_EQ(folder.UnassignAll(), kOk);
    EXPECT_EQ(folder.unassigned().count(), 3);
    // The depots are gone too: a sequence without orders holds 0 stops here, not a start and an
    // end.
    EXPECT_EQ(f.route(0)->sequence()->count(), 0);
    EXPECT_EQ(f.route(1)->sequence()->count(), 0);
    // Here the totals are up to date without a call to recompute.
    EXPECT_EQ(folder.objective().totals.orders_routed, 0);
    // The stop lives on with its order but must not keep pointing to the segment it was on.
    EXPECT_EQ(f.order(10)->stop->owner(), nullptr);
}

TEST(Folder, UnassignRouteAndRequeueMarkedOrders) {
    MatrixImpedance calc(4);
    FolderFixture f(ThreeOrdersTwoRoutes(), calc);
    Folder& folder = f.folder();
    f.place(0, 10);
    f.place(0, 11);
    // Orders 10 and 11 join 12, which was never placed, and that makes three waiting.
    EXPECT_EQ(folder.unassign_route(f.route(0)), kOk);
    EXPECT_EQ(folder.unassigned().count(), 3);
    EXPECT_EQ(f.route(0)->sequence()->order_count(), 0);

    f.place(1, 12);
    // Placing order 12 took it out of the unassigned map; its mark is what makes the next call put
    // it back.
    f.order(12)->marked = 1;
    EXPECT_EQ(folder.requeue_marked_orders(), kOk);
    EXPECT_TRUE(folder.unassigned().contains(f.order(12)));
}

TEST(Folder, RemovingRoutesTakesTheirOrdersOutOfTheProblem) {
    MatrixImpedance calc(4);
    FolderFixture f(ThreeOrdersTwoRoutes(), calc);
    Folder& folder = f.folder();
    f.place(0, 10);
    f.place(1, 11);
    Order* kept = f.order(12);
    // Unlike unassign_route, this takes order 10 out of the problem together with its route
    // instead of letting it wait for another one.
    ASSERT_EQ(folder.remove_route(f.route(0)), kOk);
    EXPECT_EQ(folder.orders().find(10), nullptr);
    EXPECT_FALSE(folder.unassigned().contains(f.order(10)));
    EXPECT_EQ(folder.orders().count(), 2);

    ASSERT_EQ(folder.remove_all_routes(), kOk);
    EXPECT_EQ(folder.routes().count(), 0);
    // Room for five remains even without any route.
    EXPECT_EQ(folder.routes().capacity(), 5);
    // Only the order that was unassigned stays in the problem.
    EXPECT_EQ(folder.orders().count(), 1);
    EXPECT_EQ(folder.orders().find(12), kept);
    EXPECT_EQ(folder.live(Folder::kRoutePool), 0);
}

TEST(Folder, RemovingAnOrderTakesItOffItsRoute) {
    MatrixImpedance calc(4);
    FolderFixture f(ThreeOrdersTwoRoutes(), calc);
    Folder& folder = f.folder();
    f.place(0, 10);
    f.place(0, 11);
    ASSERT_EQ(folder.remove_order(f.order(10)), kOk);
    EXPECT_EQ(f.route(0)->sequence()->order_count(), 1);
    // Position 0 is the start depot, so order 11 has moved up from 2 to 1.
    EXPECT_EQ(f.route(0)->sequence()->stop_at(1)->object_id(), 11u);
    ASSERT_EQ(folder.remove_order(f.order(11)), kOk);
    // The last order gone, the route's sequence is cleared.
    EXPECT_EQ(f.route(0)->sequence()->count(), 0);
    EXPECT_EQ(folder.orders().count(), 1);
}

TEST(Folder, ExtentCountsValidDepotsAndOrdersAndScalesGeographicX) {
    MatrixImpedance calc(8);

    struct Case {
        int32_t coordinates;
        std::vector<double> ys;
        double scale;
    };

    // Radians, as they go straight into std::cos. A single latitude scales x by its cosine, about
    // 0.765 for 0.7. A range uses the mean cosine over it, (sin 0.9 - sin 0.7) / 0.2, about 0.696;
    // for equal latitudes that formula would divide by zero.
    const double y1 = 0.7;
    const double y2 = 0.9;
    const std::vector<Case> cases = {
        {Folder::kGeographic, {y1, y1}, std::cos(y1)},
        {Folder::kGeographic, {y1, y2}, (std::sin(y2) - std::sin(y1)) / (y2 - y1)},
        {Folder::kPlanar, {100.0, 5000.0}, 1.0},
    };
    for (const Case& c : cases) {
        // The depot takes the first y and the order the second, so the expected limits come out
        // only if both kinds of object are counted.
        FolderTable table{.dimensions = 1, .depots = {{.id = 0, .node = 0, .x = 0.1, .y = c.ys[0]}}};
        table.orders = {{.id = 1, .node = 1, .x = 0.3, .y = c.ys[1]}};
        FolderFixture f(table, calc, c.coordinates);
        // An invalid order (its inbound time after its outbound time) does not count.
        Order* bad = f.folder().add_order(2);
        // If this order were counted, xmin would drop to -50.
        bad->x = -50.0;
        bad->inbound_arrive_time = 10.0;
        bad->outbound_depart_time = 5.0;
        ASSERT_EQ(f.folder().derive_extent(), kOk);
        EXPECT_DOUBLE_EQ(f.folder().x_scale, c.scale);
        EXPECT_EQ(f.folder().xmin, 0.1);
        EXPECT_EQ(f.folder().xmax, 0.3);
        EXPECT_EQ(f.folder().ymin, std::min(c.ys[0], c.ys[1]));
    }
}

TEST(Folder, RoutesAreIdenticalUntilOneSettingDiffers) {
    MatrixImpedance calc(2);
    // Two routes that differ in nothing but their id, which must not matter for the comparison.
    const FolderTable table{.dimensions = 1,
                            .depots = {{.id = 0, .node = 0}},
                            .routes = {{.id = 1, .capacity = {5.0}, .start_depot = 0, .end_depot = 0},
                                       {.id = 2, .capacity = {5.0}, .start_depot = 0, .end_depot = 0}}};

    struct Case {
        const char* what;
        void (*change)(FolderFixture&);
    };

    const std::vector<Case> cases = {
        {"FixedCost",
         [](FolderFixture& f) {
             f.route(1)->FixedCost = 1.0;
         }},
        {"MaxOrderCount",
         [](FolderFixture& f) {
             f.route(1)->MaxOrderCount = 3;
         }},
        {"latest start",
         [](FolderFixture& f) {
             f.route(1)->latest_start = 8.0;
         }},
        {"end service",
         [](FolderFixture& f) {
             f.route(1)->end_service_time = 2.0;
         }},
        {"MaxTotalDistance",
         [](FolderFixture& f) {
             f.route(0)->MaxTotalDistance = 100.0;
         }},
        {"NaN earliest start",
         [](FolderFixture& f) {
             // Both routes get the same NaN, yet NaN compares unequal to itself, so they do not
             // count as identical.
             f.route(0)->earliest_start = NAN;
             f.route(1)->earliest_start = NAN;
         }},
        {"start depot",
         [](FolderFixture& f) {
             f.route(1)->start_depot = f.folder().default_depot();
         }},
        {"open route",
         [](FolderFixture& f) {
             f.route(0)->end_depot = f.folder().default_depot();
         }},
        {"specialty",
         [](FolderFixture& f) {
             // No route is given the specialty. That the folder knows one is enough to make the
             // answer false.
             f.folder().add_specialty(3);
         }},
        {"capacity",
         [](FolderFixture& f) {
             Qty_vector c;
             c.make(f.folder().quantity_pool(), f.folder().zero_vector());
             EXPECT_EQ(f.route(1)->set_capacity(&c), kOk);
         }},
        {"break",
         [](FolderFixture& f) {
             EXPECT_NE(f.route(1)->add_break(1, 1), nullptr);
         }},
        {"zone that is no seed",
         [](FolderFixture& f) {
             // This replaces the zone that the route was seeded with, so only the other route
             // still has a seed.
             f.route(0)->sequence()->set_zone(new vrptest::RectangleZone(0, 0, 1, 1, true));
         }},
    };
    // Each route gets a zone object of its own with equal settings. The true case below shows that
    // separate objects do not make the routes differ.
    auto seeded = [&](FolderFixture& f) {
        for (int32_t i = 0; i < 2; ++i) {
            f.route(i)->sequence()->set_zone(new vrptest::RectangleZone(0, 0, 1, 1, false, true));
        }
    };
    {
        // Equal settings are not enough: without seeds the answer is false.
        FolderFixture unseeded(table, calc);
        EXPECT_FALSE(unseeded.folder().all_routes_seeded());
        EXPECT_FALSE(unseeded.folder().routes_are_identical());
        FolderFixture same(table, calc);
        seeded(same);
        EXPECT_TRUE(same.folder().all_routes_seeded());
        EXPECT_TRUE(same.folder().routes_are_identical());
    }
    for (const Case& c : cases) {
        FolderFixture f(table, calc);
        // Seeding has to come before the change. Otherwise every case would be refused for its
        // missing seeds, and the change itself would go untested.
        seeded(f);
        c.change(f);
        EXPECT_FALSE(f.folder().routes_are_identical()) << c.what;
    }
}

TEST(Folder, SetAlgoParamsRefusesEveryValueOutOfRangeAndChangesNothing) {
    Folder folder(Folder::kPlanar, 1, 0, nullptr);

    struct Case {
        const char* what;
        void (*change)(Algo_params&);
    };

    const std::vector<Case> cases = {
        {"NListMinCount",
         [](Algo_params& p) {
             p.NListMinCount = 0;
         }},
        {"InsertionResequenceFreq",
         [](Algo_params& p) {
             p.InsertionResequenceFreq = -1;
         }},
        {"InsertionCandidateCount",
         [](Algo_params& p) {
             p.InsertionCandidateCount = 0;
         }},
        {"NeighborListSize",
         [](Algo_params& p) {
             p.SimpleTSP3OptNeighborListSize = 0;
         }},
        {"4OptStepSize",
         [](Algo_params& p) {
             p.SimpleTSP4OptStepSize = 0;
         }},
        {"NListTravTimeFactor",
         [](Algo_params& p) {
             // The factor must be above zero; zero itself is refused.
             p.NListTravTimeFactor = 0.0;
         }},
        {"NListIntraTravTimeFactor",
         [](Algo_params& p) {
             // Every ordered comparison with NaN is false, so a check written as value <= 0 would
             // let it through.
             p.NListIntraTravTimeFactor = NAN;
         }},
        {"boundary distance",
         [](Algo_params& p) {
             p.minimum_boundary_distance = -1.0;
         }},
        {"LoopFactor",
         [](Algo_params& p) {
             p.SimpleTSPIterated3OptLoopFactor = -1;
         }},
        {"DiagnosticLevel",
         [](Algo_params& p) {
             p.DiagnosticLevel = -1;
         }},
        {"target factor",
         [](Algo_params& p) {
             // Exactly 1.0 already lies out of range.
             p.target_factor = 1.0;
         }},
    };
    for (const Case& c : cases) {
        Algo_params p;
        // A valid change beside the bad one. It would show up in the settings if a refused set
        // were stored even in part.
        p.LogFolder = "logs/";
        c.change(p);
        EXPECT_EQ(folder.SetAlgoParams(p), kBadArgument) << c.what;
        EXPECT_EQ(folder.settings().LogFolder, "") << c.what;
    }
    Algo_params good;
    good.NListMinCount = 10;
    // 0 is allowed here, right next to the -1 that the table above expects to be refused.
    good.SimpleTSPIterated3OptLoopFactor = 0;
    good.LogFolder = "logs/";
    EXPECT_EQ(folder.SetAlgoParams(good), kOk);
    EXPECT_EQ(folder.settings().NListMinCount, 10);
    EXPECT_EQ(folder.settings().LogFolder, "logs/");
}

TEST(Folder, LiveCountsReturnToZeroAfterTheRemoveAllOperations) {
    MatrixImpedance calc(4);
    FolderFixture f(ThreeOrdersTwoRoutes(), calc);
    Folder& folder = f.folder();
    // The set-up brings in a related pair, specialties, a break, a renewal, a zone and placed
    // orders, so that the counts have something to come down from.
    ASSERT_EQ(f.order(12)->set_before_related_order(f.order(11), 10.0), kOk);
    ASSERT_EQ(f.order(10)->add_spec(folder.add_specialty(4)), kOk);
    // This second order 10 is in no map, yet remove_all_orders has to release it too.
    Order* duplicate = folder.add_order(10);
    ASSERT_EQ(duplicate->add_spec(folder.add_specialty(5)), kOk);
    ASSERT_NE(f.route(0)->add_break(1, 1), nullptr);
    ASSERT_NE(f.route(0)->add_renewal(0, folder.depots().find(0)), nullptr);
    f.route(0)->sequence()->set_zone(new vrptest::RectangleZone(0, 0, 1, 1, true));
    f.place(0, 10);
    f.place(1, 11);
    // A trial copy that is dropped again.
    Stop* copy = f.order(10)->stop->clone(nullptr);
    ASSERT_NE(copy, nullptr);
    // Dropping the reference gives the copy back: it still counts as created but no longer as
    // live.
    copy->drop_ref();
    EXPECT_GT(folder.live(Folder::kOrderStopPool), 0);

    // The route solver's closing order.
    EXPECT_EQ(folder.remove_all_routes(), kOk);
    EXPECT_EQ(folder.remove_all_orders(), kOk);
    EXPECT_EQ(folder.remove_all_depots(), kOk);
    for (int32_t k = 0; k < Folder::kPoolCount; ++k) {
        EXPECT_EQ(folder.live(Folder::Pool_kind(k)), 0) << "pool " << k;
    }
    // The created count does not fall on release: three orders, the duplicate and the trial copy
    // make five stops.
    EXPECT_GT(folder.created(Folder::kOrderStopPool), 4);
    // Only the folder's zero and open vectors are left.
    EXPECT_EQ(folder.live_quantities(), 2);
}

TEST(Folder, UnassignRouteUnderFailingMemoryKeepsTheRouteOrUnassignsEveryOrder) {
    MatrixImpedance calc(4);
    // Held in an optional so that the set-up can replace the whole folder with a fresh one. A
    // folder already changed by one attempt would spoil the counts of the next.
    std::optional<FolderFixture> f;
    int32_t status = kOk;
    // The sweep gets the set-up, the one call under test and the check that follows. They share f
    // and status by reference, which is how the check learns the outcome.
    testsupport::SweepAllocations(
        [&] {
            f.emplace(ThreeOrdersTwoRoutes(), calc);
            f->place(0, 10);
            f->place(0, 11);
        },
        [&] { status = f->folder().unassign_route(f->route(0)); },
        [&](bool) {
            // Only 0 or 2 may be left on the route; 1 would mean that the operation stopped
            // halfway.
            const int32_t held = f->route(0)->sequence()->order_count();
            if (status == kOk) {
                EXPECT_EQ(held, 0);
            } else {
                // 2 when the order list cannot be made, 3 when the unassigned map cannot grow.
                EXPECT_TRUE(status == kFailure || status == kOutOfMemory) << status;
                EXPECT_EQ(held, 2);
            }
            // Every order is either on the route or waiting, never lost between the two.
            EXPECT_EQ(held + f->folder().unassigned().count(), 3);
        });
}

}  // namespace
