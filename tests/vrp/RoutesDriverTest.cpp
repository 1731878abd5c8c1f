#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vrp/support/CountdownInterrupt.h"
#include "tests/vrp/support/FolderBuilder.h"
#include "tests/vrp/support/Instances.h"
#include "tests/vrp/support/MatrixImpedance.h"
#include "tests/vrp/support/SearchFixture.h"
#include "tests/vrp/support/TspFixture.h"
#include "vrp/engine/Folder.h"
#include "vrp/engine/Neighborhood.h"
#include "vrp/engine/Route.h"
#include "vrp/engine/RouteSegment.h"
#include "vrp/engine/Routes.h"
#include "vrp/engine/SearchHeuristic.h"
#include "vrp/engine/Stop.h"

namespace {

using namespace meridane::VRP;
using vrptest::CountdownInterrupt;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;
using vrptest::OrderIds;
using vrptest::SearchProblem;

constexpr uint32_t kIntraKinds[] = {0, 1};

// A local search that counts its runs in a counter shared by its clones, so a test sees how often the
// registered steps ran.
class Counting_search final : public Search_heuristic {
public:
    explicit Counting_search(int32_t* runs) noexcept : Search_heuristic(INT32_MAX, 0.0, 0.0), runs_(runs) {}

    Search_heuristic* clone() const noexcept override { return platform::mem::New<Counting_search>(runs_); }

    bool is_admissible(const Move_record&, const Folder_obj&) noexcept override { return true; }

    int32_t run(Neighborhood& neighborhood) noexcept override {
        ++*runs_;
        return inner_.run(neighborhood);
    }

private:
    int32_t* runs_;
    Local_search inner_{INT32_MAX, 0.0, 0.0};
};

// What must hold between steps whatever happened: every order is held by exactly one route or waits
// unassigned, the totals are those of the routes and no balance threshold is left behind.
void ExpectConsistent(Folder& folder) {
    int32_t held = 0;
    double cost = 0.0;
    for (int32_t r = 0; r < folder.routes().count(); ++r) {
        const Route& route = *folder.routes().get_route(r);
        held += route.sequence()->order_count();
        cost += route.cost;
    }
    int32_t routed = 0;
    folder.orders().for_each([&](const Order* order) {
        EXPECT_NE(order->is_routed(), folder.unassigned().contains(order)) << "order " << order->id();
        routed += order->is_routed() ? 1 : 0;
    });
    EXPECT_EQ(held, routed);
    EXPECT_EQ(folder.objective().totals.orders_routed, held);
    EXPECT_NEAR(folder.objective().totals.cost, cost, 1e-9 * (1.0 + std::fabs(cost)));
    EXPECT_EQ(folder.objective().balance_threshold, -1.0);
}

TEST(RouteSet, PreparesEmptyRoutesAndResetsTheUnusedOnes) {
    SearchProblem p(4, 3, {{1, 2}});
    Routes& routes = p.folder().routes();
    ASSERT_EQ(p.route(1).sequence()->count(), 0);
    EXPECT_EQ(routes.prepare_empty_routes(), kOk);
    for (int32_t r = 1; r < 3; ++r) {
        EXPECT_EQ(p.route(r).sequence()->count(), 2) << r;
    }
    EXPECT_EQ(OrderIds(p.route(0)), (std::vector<int32_t>{1, 2}));
    // Emptied by hand, the first route still holds its depots until the reset.
    ASSERT_EQ(p.route(0).remove_order(&p.order(1)), kOk);
    ASSERT_EQ(p.route(0).remove_order(&p.order(2)), kOk);
    p.folder().unassign_order(&p.order(1));
    p.folder().unassign_order(&p.order(2));
    ASSERT_GT(p.route(0).sequence()->count(), 0);
    routes.reset_unused_routes();
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(p.route(r).sequence()->count(), 0) << r;
    }
    ExpectConsistent(p.folder());
}

TEST(RouteSet, UnroutesMarkedOrdersOnlyAndLeavesNoRouteActive) {
    SearchProblem p(6, 3, {{1, 2, 3}, {4, 5}, {6}});
    p.order(2).marked = 0;
    p.order(6).marked = 0;
    p.route(2).active = 1;
    EXPECT_EQ(p.folder().routes().unroute_marked_orders(), kOk);
    EXPECT_EQ(OrderIds(p.route(0)), std::vector<int32_t>{2});
    // The second route lost every order and was cleared; the third held no marked order and is untouched.
    EXPECT_EQ(p.route(1).sequence()->count(), 0);
    EXPECT_EQ(OrderIds(p.route(2)), std::vector<int32_t>{6});
    for (const int32_t id : {1, 3, 4, 5}) {
        EXPECT_TRUE(p.folder().unassigned().contains(&p.order(id))) << id;
    }
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(p.route(r).active, 0) << r;
    }
    ExpectConsistent(p.folder());
}

// Three identical routes at one depot, the first holding orders 1 to 4 scrambled and costing more by a
// fixed cost: emptying it into either empty route saves that cost.
struct MergeProblem {
    SearchProblem p{6, 4, {{3, 1, 4, 2}}};

    MergeProblem() {
        p.route(0).FixedCost = 10.0;
        for (int32_t r = 0; r < 4; ++r) {
            p.route(r).active = 1;
        }
        p.reprice();
    }

    // Changes every empty route.
    void setAll(const std::function<void(Route&)>& change) {
        for (int32_t r = 1; r < 4; ++r) {
            change(p.route(r));
        }
    }

    int32_t merge(bool& changed) { return p.folder().routes().merge_routes(changed); }
};

TEST(MergeRoutes, EmptiesTheCostlierRouteIntoTheFirstOfTheCheapestEmptyOnesKeepingItsSequence) {
    {
        MergeProblem m;
        bool changed = false;
        EXPECT_EQ(m.merge(changed), kOk);
        EXPECT_TRUE(changed);
        // Routes 1, 2 and 3 save the same: the first pair found wins.
        EXPECT_EQ(m.p.route(0).sequence()->order_count(), 0);
        EXPECT_EQ(OrderIds(m.p.route(1)), (std::vector<int32_t>{3, 1, 4, 2}));
        EXPECT_EQ(m.p.route(2).sequence()->order_count(), 0);
        EXPECT_EQ(m.p.route(3).sequence()->order_count(), 0);
        ExpectConsistent(m.p.folder());
        // Nothing saves any more: identical routes trade places for nothing.
        EXPECT_EQ(m.merge(changed), kOk);
        EXPECT_FALSE(changed);
        EXPECT_EQ(OrderIds(m.p.route(1)), (std::vector<int32_t>{3, 1, 4, 2}));
    }
    {
        MergeProblem m;
        m.p.route(1).FixedCost = 2.0;
        m.p.route(2).FixedCost = 1.0;
        m.p.route(3).FixedCost = 1.0;
        bool changed = false;
        EXPECT_EQ(m.merge(changed), kOk);
        EXPECT_TRUE(changed);
        EXPECT_EQ(OrderIds(m.p.route(2)), (std::vector<int32_t>{3, 1, 4, 2}));
        EXPECT_EQ(m.p.route(3).sequence()->order_count(), 0);
    }
}

TEST(MergeRoutes, RepeatsWhileSavingsRemainAndNeverFillsARouteThatHoldsOrders) {
    SearchProblem p(6, 4, {{1, 2, 3}, {4, 5, 6}});
    p.route(0).FixedCost = 10.0;
    p.route(1).FixedCost = 20.0;
    for (int32_t r = 0; r < 4; ++r) {
        p.route(r).active = 1;
    }
    p.reprice();
    bool changed = false;
    EXPECT_EQ(p.folder().routes().merge_routes(changed), kOk);
    EXPECT_TRUE(changed);
    // The larger saving goes first, to the first empty route; the second route follows into the last one.
    EXPECT_EQ(OrderIds(p.route(2)), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(OrderIds(p.route(3)), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(p.route(0).sequence()->order_count(), 0);
    EXPECT_EQ(p.route(1).sequence()->order_count(), 0);
    ExpectConsistent(p.folder());
}

TEST(MergeRoutes, LeavesRoutesAloneThatCannotTakeOverOrMayNotBeMerged) {
    struct Case {
        const char* name;
        std::function<void(MergeProblem&)> change;
    };

    const std::vector<Case> cases = {
        {"too few orders allowed",
         [](MergeProblem& m) {
             m.setAll([](Route& r) { r.MaxOrderCount = 3; });
         }},
        {"other end depot",
         [](MergeProblem& m) {
             m.setAll([&](Route& r) { r.end_depot = m.p.folder().default_depot(); });
         }},
        {"other start service time",
         [](MergeProblem& m) {
             m.setAll([](Route& r) { r.start_service_time = 1; });
         }},
        {"other latest start",
         [](MergeProblem& m) {
             m.setAll([](Route& r) { r.latest_start = 5.0; });
         }},
        {"total time limit below the route's",
         [](MergeProblem& m) {
             m.setAll([](Route& r) { r.MaxTotalTime = 1.0; });
         }},
        {"distance limit below the route's",
         [](MergeProblem& m) {
             m.setAll([](Route& r) { r.MaxTotalDistance = 1.0; });
         }},
        {"an unmarked order",
         [](MergeProblem& m) {
             m.p.order(4).marked = 0;
         }},
        {"a locked order",
         [](MergeProblem& m) {
             m.p.order(1).locked = 1;
         }},
        {"a specialty",
         [](MergeProblem& m) {
             EXPECT_EQ(m.p.route(0).add_spec(m.p.folder().add_specialty(7)), kOk);
         }},
        {"inactive",
         [](MergeProblem& m) {
             m.p.route(0).active = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeProblem m;
        c.change(m);
        bool changed = true;
        EXPECT_EQ(m.merge(changed), kOk);
        EXPECT_FALSE(changed);
        EXPECT_EQ(OrderIds(m.p.route(0)), (std::vector<int32_t>{3, 1, 4, 2}));
    }
}

}  // namespace
