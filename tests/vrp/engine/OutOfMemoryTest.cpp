/*
 * Runs engine operations while allocations fail and checks that a refused operation leaves the
 * model as it was. A sweep takes a setup, the operation and a third callback, which stays empty
 * here because the checks sit inside the operation. It returns the number of failures it caused,
 * and several tests ask for a minimum of them as proof that the operation allocated at all. Live
 * counts of the pools show whether anything was left behind. Where a model is kept from pass to
 * pass, a test compares with counts taken at the start of the pass; elsewhere the setup rebuilds
 * it.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

#include "tests/support/FailureSweep.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/SeedZone.h"

// Every allocation of the engine goes through the one hook, so each failure can be had on purpose: the
// sweeps make each allocation of one operation fail in turn and check what the caller sees.
namespace {

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

// The depot stands at node 0 and the order at node 1, so a matrix of two nodes is enough. The copy
// test puts its extra orders at node 1 as well for that reason.
FolderTable SmallTable() {
    return {.dimensions = 1,
            .depots = {{.id = 0, .node = 0}},
            .orders = {{.id = 1, .node = 1, .delivery = {1.0}}},
            .routes = {{.id = 1, .capacity = {5.0}, .max_orders = 2, .start_depot = 0, .end_depot = 0}}};
}

TEST(OutOfMemory, AFolderThatCannotBeBuiltIsOnlyDestroyed) {
    const uint64_t failures = testsupport::SweepAllocations([] {},
                                                            [] {
                                                                // A constructor cannot return a status, so the
                                                                // folder reports through usable(). After a failure
                                                                // only the destructor runs, and it has to cope with
                                                                // a folder that was built in part.
                                                                Folder folder(Folder::kPlanar, 3, 0, nullptr);
                                                                if (!folder.usable()) {
                                                                    return;
                                                                }
                                                                // A new folder already holds one depot before any is
                                                                // added.
                                                                EXPECT_EQ(folder.depots().count(), 1);
                                                            },
                                                            [](bool) {});
    EXPECT_GT(failures, 0u);
}

TEST(OutOfMemory, AddOrderIsUndoneWhenAnyPartCannotBeMade) {
    MatrixImpedance calc(2);
    // Many orders, so that the sweep reaches new blocks of the order, stop and quantity pools and map nodes.
    FolderFixture f(SmallTable(), calc);
    Folder& folder = f.folder();
    // Ids go on rising across passes, because the folder keeps the orders made earlier and a used
    // id must not come up again.
    int32_t nextId = 100;
    const uint64_t failures =
        testsupport::SweepAllocations([] {},
                                      [&] {
                                          const int32_t orders = folder.orders().count();
                                          const int32_t stops = folder.live(Folder::kOrderStopPool);
                                          const int32_t records = folder.live(Folder::kOrderPool);
                                          const int32_t quantities = folder.live_quantities();
                                          Order* order = nullptr;
                                          for (int32_t k = 0; k < 200; ++k) {
                                              order = folder.add_order(nextId++);
                                              if (!order) {
                                                  break;
                                              }
                                          }
                                          // A pass in which all 200 orders were made arrives here
                                          // with the last of them and has nothing to undo.
                                          if (!order) {
                                              // Nothing of the refused order is left behind; the ones made
                                              // before it stand.
                                              const int32_t made = folder.orders().count() - orders;
                                              EXPECT_EQ(folder.live(Folder::kOrderStopPool) - stops, made);
                                              EXPECT_EQ(folder.live(Folder::kOrderPool) - records, made);
                                              // In this folder an order accounts for six live
                                              // quantities. If the 38th add is refused, the pass
                                              // must have added 37 orders, 37 stops, 37 records
                                              // and 222 quantities; anything more would belong to
                                              // the refused order.
                                              EXPECT_EQ(folder.live_quantities() - quantities, 6 * made);
                                              // No order is placed on a route in this test, so the
                                              // unassigned list must match the whole set, with the
                                              // refused order in neither.
                                              EXPECT_EQ(folder.unassigned().count(), folder.orders().count());
                                          }
                                      },
                                      [](bool) {});
    EXPECT_GT(failures, 2u);
}

TEST(OutOfMemory, AddRouteReturnsNullWhenTheRouteCannotEnterTheArray) {
    MatrixImpedance calc(2);
    Folder folder(Folder::kPlanar, 1, 0, nullptr);
    // Five routes in an array of five, so that the sixth needs the array to grow. Every failure on the way
    // gives null and leaves the five routes as they were.
    auto fiveRoutes = [&] {
        // A pass that succeeded leaves six routes in an array of ten. Removing and adding again
        // has to bring back exactly five of five, which the last check of this lambda confirms;
        // otherwise the sixth route would not need the array to grow.
        ASSERT_EQ(folder.remove_all_routes(), kOk);
        for (int32_t id = 0; id < 5; ++id) {
            ASSERT_NE(folder.add_route(id, &calc), nullptr);
        }
        ASSERT_EQ(folder.routes().capacity(), 5);
    };
    bool grewOnce = false;
    const uint64_t failures = testsupport::SweepAllocations(
        fiveRoutes,
        [&] {
            Route* route = folder.add_route(5, &calc);
            if (!route) {
                EXPECT_EQ(folder.routes().count(), 5);
                EXPECT_EQ(folder.routes().capacity(), 5);
                // A route record made before the array failed to grow has to go back to its pool.
                EXPECT_EQ(folder.live(Folder::kRoutePool), 5);
            } else {
                EXPECT_EQ(route->route_index, 5);
                EXPECT_EQ(folder.routes().capacity(), 10);
                grewOnce = true;
            }
        },
        [](bool) {});
    EXPECT_GT(failures, 2u);
    // Without this check the test would pass even if the sixth route had been refused on each
    // attempt.
    EXPECT_TRUE(grewOnce);
}

TEST(OutOfMemory, SetMaxOrdersKeepsTheOldSequenceWhenMemoryFails) {
    MatrixImpedance calc(2);
    FolderFixture f(SmallTable(), calc);
    Route& route = *f.route(0);
    // The break gives the old sequence something to lose, so that the checks can tell whether a
    // failed resize kept its content.
    ASSERT_NE(route.add_break(1, Break::kTimeWindow), nullptr);
    const uint64_t failures =
        testsupport::SweepAllocations([] {},
                                      [&] {
                                          // Read anew on each pass, because a pass that succeeds
                                          // raises the capacity. Asking for ten more than the
                                          // current value then makes the next pass request growth
                                          // again.
                                          Route_segment* before = route.sequence();
                                          const int32_t capacity = before->capacity();
                                          const int32_t positions = route.position_capacity();
                                          const int32_t status = route.set_max_orders(capacity + 10);
                                          if (status == kOutOfMemory) {
                                              // The same pointer shows that the route did not take
                                              // over a new sequence that was only partly made.
                                              EXPECT_EQ(route.sequence(), before);
                                              EXPECT_EQ(before->capacity(), capacity);
                                              EXPECT_EQ(route.position_capacity(), positions);
                                              EXPECT_EQ(before->break_count(), 1);
                                          } else {
                                              EXPECT_EQ(status, kOk);
                                              EXPECT_EQ(route.position_capacity(), capacity + 10);
                                          }
                                          // Either way the route goes on working.
                                          EXPECT_EQ(route.sequence()->init_empty(), 0u);
                                          route.sequence()->clear();
                                      },
                                      [](bool) {});
    EXPECT_GT(failures, 3u);
}

TEST(OutOfMemory, RenewalBreakAndSpecialtyAdditionsAreUndone) {
    MatrixImpedance calc(2);
    std::optional<FolderFixture> f;
    std::vector<Depot*> depots;
    // Sixteen renewals fill the list; the seventeenth doubles it. A refused entry leaves no entry and no
    // stop.
    auto sixteenRenewals = [&] {
        // emplace destroys the previous fixture together with its folder, so the depot pointers of
        // the last pass are stale. The vector is cleared and refilled before it is used.
        f.emplace(SmallTable(), calc);
        depots.clear();
        // Seventeen depots, with ids from 100 to stay clear of depot 0 of the table: sixteen for
        // the setup and the last for the add under test.
        for (int32_t id = 100; id < 117; ++id) {
            depots.push_back(f->folder().add_depot(id));
        }
        for (int32_t i = 0; i < 16; ++i) {
            ASSERT_NE(f->route(0)->add_renewal(i, depots[size_t(i)]), nullptr);
        }
    };
    bool doublingRefused = false;
    testsupport::SweepAllocations(
        sixteenRenewals,
        [&] {
            Route& route = *f->route(0);
            Renewal* renewal = route.add_renewal(16, depots[16]);
            if (!renewal) {
                EXPECT_EQ(route.renewal_count(), 16);
                EXPECT_EQ(route.renewal_capacity(), 16);
                // A renewal comes with a stop of its own, so the pool is checked as well as the
                // list: the stop of the refused renewal must have been given back.
                EXPECT_EQ(f->folder().live(Folder::kRenewalStopPool), 16);
                EXPECT_EQ(route.get_renewal(16), nullptr);
                doublingRefused = true;
            } else {
                EXPECT_EQ(route.renewal_capacity(), 32);
                EXPECT_EQ(route.get_renewal(16), renewal);
            }
        },
        [](bool) {});
    // The sweep's count is not used here; this flag proves that at least one pass ended in a
    // refusal.
    EXPECT_TRUE(doublingRefused);

    // A break whose stop cannot be made is not counted.
    testsupport::SweepAllocations([&] { f.emplace(SmallTable(), calc); },
                                  [&] {
                                      Route& route = *f->route(0);
                                      if (!route.add_break(1, Break::kTimeWindow)) {
                                          // A break is counted by the route and by its sequence
                                          // and takes a record and a stop from two pools, so all
                                          // four numbers must read zero after a refusal.
                                          EXPECT_EQ(route.break_count(), 0);
                                          EXPECT_EQ(route.sequence()->break_count(), 0);
                                          EXPECT_EQ(f->folder().live(Folder::kBreakPool), 0);
                                          EXPECT_EQ(f->folder().live(Folder::kBreakStopPool), 0);
                                      }
                                  },
                                  [](bool) {});

    // Map and set entries that cannot be allocated give status 3 or null.
    {
        // Fails from the first allocation on and keeps failing until the scope closes. The block
        // works on the fixture that the last setup above left in f.
        const platform::mem::ScopedAllocationFailure failure({.failAt = 1, .persistent = true});
        Folder& folder = f->folder();
        EXPECT_EQ(folder.add_specialty(77), nullptr);
        // No specialty has id 0, so find gives null, and the argument is refused as such although
        // memory is failing too. The next call passes a real specialty in order to get as far as
        // the allocation.
        EXPECT_EQ(f->order(1)->add_spec(folder.specialties().find(0)), kNullArgument);
        const Specialty lone{5};
        EXPECT_EQ(f->order(1)->add_spec(&lone), kOutOfMemory);
        EXPECT_EQ(folder.add_order(500), nullptr);
    }
    // Looked up after the scope has closed: a failed add must not leave an entry under its id.
    EXPECT_EQ(f->folder().specialties().find(77), nullptr);
    EXPECT_EQ(f->folder().orders().find(500), nullptr);
}

TEST(OutOfMemory, ATrialCopyThatCannotBeMadeLeavesNothingBehind) {
    MatrixImpedance calc(2);
    std::optional<FolderFixture> f;
    FolderTable table = SmallTable();
    table.orders.push_back({.id = 2, .node = 1});
    table.orders.push_back({.id = 3, .node = 1});
    auto setup = [&] {
        f.emplace(table, calc);
        Route& route = *f->route(0);
        Seed_zone* zone = Seed_zone::create(f->folder(), Seed_zone::kDynamic, 2);
        ASSERT_NE(zone, nullptr);
        // The sequence gets a zone, so that a copy has one more part to make and the check on
        // copy->zone() below has a meaning.
        route.sequence()->set_zone(zone);
        ASSERT_EQ(f->order(3)->set_before_related_order(f->order(2), 10.0), kOk);
        f->place(0, 1);
        f->place(0, 3);  // its first, order 2, stays off the route: the copy makes a fresh clone of it
    };
    const uint64_t failures = testsupport::SweepAllocations(
        setup,
        [&] {
            Route_segment& sequence = *f->route(0)->sequence();
            const int32_t stops = f->folder().live(Folder::kOrderStopPool);
            const int32_t quantities = f->folder().live_quantities();
            Route_segment* copy = Route_segment::clone(sequence);
            if (copy) {
                EXPECT_NE(copy->zone(), nullptr);
                // Only the internal bit is tested. Other violations may be reported without
                // failing the test, since the question is whether the copy is complete enough to
                // be evaluated.
                EXPECT_EQ(copy->evaluate(true) & violation::kInternal, 0u);
                // The copy belongs to the caller and has to go before the counts are compared. It
                // comes from the engine's allocator, so it is released through Delete and not with
                // a delete expression.
                platform::mem::Delete(copy);
            }
            // Reached on both outcomes. If there was a copy, its cloned stops and quantities must
            // be gone after Delete; if not, whatever was cloned before the failure must have been
            // released by clone itself.
            EXPECT_EQ(f->folder().live(Folder::kOrderStopPool), stops);
            EXPECT_EQ(f->folder().live_quantities(), quantities);
        },
        [](bool) {});
    EXPECT_GT(failures, 0u);
}

// A sequence whose time-window algorithm cannot be made has none; an algorithm that cannot make its work
// arrays answers 0x40000000, which the sequence passes on, and a copy that cannot copy them is not made.
TEST(OutOfMemory, TimeWindowAlgorithmsAnswerFailedAllocations) {
    MatrixImpedance calc(2);
    for (const uint32_t kind : {1u, 2u, 3u}) {
        SCOPED_TRACE(kind);
        FolderTable table = SmallTable();
        table.tw_kind = kind;
        // The time window gives the algorithm something to schedule.
        table.orders[0].ready = 10.0;
        table.orders[0].due = 20.0;
        std::optional<FolderFixture> f;
        auto setup = [&] {
            f.emplace(table, calc);
            f->route(0)->latest_start = 100.0;
            f->place(0, 1);
        };
        bool withoutAlgorithm = false;
        bool refused = false;
        // A new sequence for the route (which may be rebuilt while it holds no order).
        EXPECT_GT(testsupport::SweepAllocations([&] { f.emplace(table, calc); },
                                                [&] {
                                                    Route& route = *f->route(0);
                                                    // kOk does not promise an algorithm: the route takes
                                                    // the new sequence even if its algorithm could not
                                                    // be made, so tw_algo() may be null after a
                                                    // successful call.
                                                    if (route.set_max_orders(8) == kOk) {
                                                        withoutAlgorithm =
                                                            withoutAlgorithm ||
                                                            route.sequence()->tw_algo() == nullptr;
                                                    }
                                                },
                                                [](bool) {}),
                  0u);
        // A copy of the sequence scheduled on its own.
        EXPECT_GT(testsupport::SweepAllocations(
                      setup,
                      [&] {
                          Route_segment* copy = Route_segment::clone(*f->route(0)->sequence());
                          // Two outcomes count as refused: no copy at all, or a copy whose
                          // schedule answers with the internal bit. Which one occurs depends on
                          // whether the failing allocation falls in clone or in schedule.
                          refused = refused || !copy;
                          if (copy) {
                              const uint32_t bits = copy->schedule();
                              // The whole word is compared, not just one bit, so no other
                              // violation may be reported along with the failure.
                              EXPECT_TRUE(bits == 0u || bits == violation::kInternal) << bits;
                              refused = refused || bits == violation::kInternal;
                              platform::mem::Delete(copy);
                          }
                      },
                      [](bool) {}),
                  0u);
        // Both outcomes must have occurred for each of the three kinds; otherwise the sweeps would
        // not have reached the allocations of the algorithm.
        EXPECT_TRUE(withoutAlgorithm);
        EXPECT_TRUE(refused);
    }
}

}  // namespace
