#include "vrp/engine/search/TourResequencer.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FailureSweep.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/SearchFixture.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

namespace {

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;
using vrptest::OrderIds;

// Nodes 0 to 4 at x = 0 to 4 on a line, the depot at node 0. Orders 2 and 4 share node 1, 1 and 5 node 3;
// order 6 stands at the depot's node.
MatrixImpedance LineImpedance() {
    return MatrixImpedance::FromPoints({0, 1, 2, 3, 4}, {0, 0, 0, 0, 0});
}

FolderTable LineTable() {
    return {.dimensions = 1,
            .depots = {{.id = 0, .node = 0}},
            .orders = {{.id = 1, .node = 3},
                       {.id = 2, .node = 1},
                       {.id = 3, .node = 2},
                       {.id = 4, .node = 1},
                       {.id = 5, .node = 3},
                       {.id = 6, .node = 0},
                       {.id = 7, .node = 4}},
            .routes = {{.id = 1, .max_orders = 10, .start_depot = 0, .end_depot = 0}}};
}

// Places the orders on the route in the given order and marks them, as the improvement marks the orders it
// may move.
void PlaceMarked(FolderFixture& f, const std::vector<int32_t>& ids) {
    for (const int32_t id : ids) {
        f.place(0, id);
        f.order(id)->marked = 1;
    }
}

std::vector<Stop*> Stops(const Route& route) {
    std::vector<Stop*> stops;
    for (int32_t p = 0; p < route.sequence()->count(); ++p) {
        stops.push_back(route.sequence()->stop_at(p));
    }
    return stops;
}

void InitWithFirstRoute(Tour_resequencer& resequencer, FolderFixture& f) {
    Route* routes[] = {f.route(0)};
    EXPECT_EQ(resequencer.init(routes), kOk);
}

TEST(TourResequencer, ReloadsTheRouteInTourOrderWithSameNodeOrdersTogetherById) {
    MatrixImpedance calc = LineImpedance();
    FolderFixture f(LineTable(), calc);
    PlaceMarked(f, {5, 2, 7, 3, 6, 4, 1});
    const double before = f.route(0)->sequence()->summary().times.total_travel_time;
    Tour_resequencer resequencer;
    InitWithFirstRoute(resequencer, f);
    ASSERT_EQ(resequencer.resequence_route(*f.route(0)), kOk);
    // Out along the line and back: 8, the shortest closed path; the depot's order first.
    EXPECT_EQ(f.route(0)->sequence()->summary().times.total_travel_time, 8.0);
    EXPECT_LT(8.0, before);
    const std::vector<int32_t> ids = OrderIds(*f.route(0));
    const bool outward = ids == std::vector<int32_t>{6, 2, 4, 3, 1, 5, 7};
    const bool inward = ids == std::vector<int32_t>{6, 7, 1, 5, 3, 2, 4};
    EXPECT_TRUE(outward || inward) << ::testing::PrintToString(ids);
    for (int32_t id = 1; id <= 7; ++id) {
        EXPECT_TRUE(f.order(id)->is_routed()) << id;
        EXPECT_FALSE(f.folder().unassigned().contains(f.order(id))) << id;
    }
}

TEST(TourResequencer, LeavesTheRouteUntouchedUnlessItsTourIsShorterBeyondTheTolerance) {
    MatrixImpedance calc = LineImpedance();
    FolderFixture f(LineTable(), calc);
    PlaceMarked(f, {6, 2, 4, 3, 1, 5, 7});
    const std::vector<Stop*> stops = Stops(*f.route(0));
    Tour_resequencer resequencer;
    InitWithFirstRoute(resequencer, f);
    EXPECT_EQ(resequencer.resequence_route(*f.route(0)), kOk);
    EXPECT_EQ(Stops(*f.route(0)), stops);
}

// Reloading loads orders only, and would take every order off first: a route with a stop that must stay
// where it is, or that the reload cannot put back, keeps its sequence and its orders.
TEST(TourResequencer, LeavesRoutesItCannotReloadAsTheyAre) {
    struct Row {
        const char* name;
        int32_t order;  // whose state a row changes
        uint8_t marked;
        int32_t anchor;
        bool with_break;
    };

    const Row rows[] = {
        {"an unmarked order", 3, 0, Order::kNoAnchor, false},
        {"an order anchored first", 7, 1, Order::kAnchorFirst, false},
        {"an order anchored last", 6, 1, Order::kAnchorLast, false},
        {"a break", 0, 1, Order::kNoAnchor, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MatrixImpedance calc = LineImpedance();
        FolderFixture f(LineTable(), calc);
        if (row.with_break) {
            ASSERT_NE(f.route(0)->add_break(1, 1), nullptr);
        }
        PlaceMarked(f, {5, 2, 7, 3, 6, 4, 1});
        if (row.order) {
            f.order(row.order)->marked = row.marked;
            f.order(row.order)->anchor = row.anchor;
        }
        const std::vector<Stop*> stops = Stops(*f.route(0));
        Tour_resequencer resequencer;
        InitWithFirstRoute(resequencer, f);
        EXPECT_EQ(resequencer.resequence_route(*f.route(0)), kOk);
        EXPECT_EQ(Stops(*f.route(0)), stops);
        for (int32_t id = 1; id <= 7; ++id) {
            EXPECT_TRUE(f.order(id)->is_routed()) << id;
            EXPECT_FALSE(f.folder().unassigned().contains(f.order(id))) << id;
        }
    }
}

TEST(TourResequencer, SkipsARouteWithoutOrdersAndRefusesBadSetUps) {
    MatrixImpedance calc = LineImpedance();
    FolderFixture f(LineTable(), calc);
    Tour_resequencer resequencer;
    InitWithFirstRoute(resequencer, f);
    EXPECT_EQ(resequencer.resequence_route(*f.route(0)), kOk);
    EXPECT_EQ(f.route(0)->sequence()->count(), 0);

    Tour_resequencer none;
    EXPECT_EQ(none.init({}), kBadArgument);
    Algo_params settings;
    settings.SimpleTSPConstructionAlgo = 5;
    ASSERT_EQ(f.folder().SetAlgoParams(settings), kOk);
    Route* routes[] = {f.route(0)};
    EXPECT_EQ(none.init(routes), kFailure);
}

// Whatever allocation fails, each order stays on the route or waits as unassigned, and a route left as it was
// keeps its stops.
TEST(TourResequencer, AnAllocationFailureStrandsNoOrder) {
    MatrixImpedance calc = LineImpedance();
    std::optional<FolderFixture> f;
    std::optional<Tour_resequencer> resequencer;
    int32_t status = kOk;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            resequencer.reset();
            f.reset();
            f.emplace(LineTable(), calc);
            PlaceMarked(*f, {5, 2, 7, 3, 6, 4, 1});
            InitWithFirstRoute(resequencer.emplace(), *f);
        },
        [&] { status = resequencer->resequence_route(*f->route(0)); },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_EQ(status, kOk);
            } else {
                EXPECT_EQ(status, kOutOfMemory);
            }
            for (int32_t id = 1; id <= 7; ++id) {
                Order* order = f->order(id);
                EXPECT_NE(order->is_routed(), f->folder().unassigned().contains(order)) << id;
            }
        });
    EXPECT_GT(failures, 0u);
}

}  // namespace
