#include "vrp/engine/search/SequencedCandidateList.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/RouteSegment.h"

namespace {

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

// Points in three tight groups around (±40, 0) and (0, 40), node i for order i, the depot at node 0.
struct GroupedPoints {
    std::vector<double> xs = {0.0}, ys = {0.0};

    explicit GroupedPoints(int32_t perGroup) {
        const double centres[3][2] = {{40.0, 0.0}, {-40.0, 0.0}, {0.0, 40.0}};
        for (const auto& centre : centres) {
            for (int32_t k = 0; k < perGroup; ++k) {
                xs.push_back(centre[0] + std::cos(k * 1.3) * (1.0 + k % 3));
                ys.push_back(centre[1] + std::sin(k * 1.3) * (1.0 + k % 3));
            }
        }
    }

    int32_t orders() const { return int32_t(xs.size()) - 1; }
};

FolderTable Table(const GroupedPoints& points, int32_t routes, int32_t maxOrders) {
    FolderTable table;
    table.depots.push_back({.id = 0, .node = 0});
    for (int32_t r = 0; r < routes; ++r) {
        table.routes.push_back(
            {.id = r, .capacity = {100.0}, .max_orders = maxOrders, .start_depot = 0, .end_depot = 0});
    }
    for (int32_t i = 1; i <= points.orders(); ++i) {
        table.orders.push_back(
            {.id = i, .node = i, .x = points.xs[size_t(i)], .y = points.ys[size_t(i)], .delivery = {1.0}});
    }
    return table;
}

// Lays out every route without stops and marks the waiting orders for insertion, as the insertion's
// caller does.
void ReadyForInsertion(FolderFixture& f) {
    for (int32_t r = 0; r < f.folder().routes().count(); ++r) {
        if (f.route(r)->sequence()->count() == 0) {
            ASSERT_EQ(f.route(r)->sequence()->init_empty(), 0u);
        }
    }
    f.folder().unassigned().for_each([](Order* order) { order->marked = 1; });
}

// Index of the route whose sequence holds the order, -1 when none.
int32_t RouteOf(FolderFixture& f, const Order& order) {
    for (int32_t r = 0; r < f.folder().routes().count(); ++r) {
        if (order.stop->owner() == f.route(r)->sequence()) {
            return r;
        }
    }
    return -1;
}

// Offers and inserts until the list answers false; the routes that received each insertion.
std::vector<int32_t> InsertAll(Sequenced_candidate_list& list) {
    std::vector<int32_t> receivers;
    // Any non-null value: the list clears it, as it describes its orders by no candidate.
    Candidate* candidate = reinterpret_cast<Candidate*>(&list);
    while (list.next(candidate)) {
        EXPECT_EQ(candidate, nullptr);
        Route* route = nullptr;
        if (list.insert_next(route) != kOk || !route) {
            ADD_FAILURE() << "an offered order was not inserted";
            break;
        }
        receivers.push_back(route ? route->route_index : -1);
    }
    EXPECT_EQ(list.update(nullptr, false), kOk);
    return receivers;
}

TEST(SequencedCandidateList, ClustersFillTheRoutesInTurnInTheClusteringsOrder) {
    const GroupedPoints points(8);
    MatrixImpedance calc = MatrixImpedance::FromPoints(points.xs, points.ys);
    FolderFixture f(Table(points, 8, 6), calc);
    Algo_params settings;
    settings.NListMinCount = 30;
    ASSERT_EQ(f.folder().SetAlgoParams(settings), kOk);
    ReadyForInsertion(f);
    Sequenced_candidate_list list(f.folder());
    ASSERT_EQ(list.prepare(), kOk);
    EXPECT_EQ(list.count(), points.orders());
    InsertAll(list);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(f.folder().unassigned().count(), 0);

    // Cluster k went to route k, in the order of the sequence, with ranks counting the insertions.
    int32_t cluster = 0;
    int32_t rank = 0;
    std::vector<std::vector<int32_t>> expected(8);
    for (const Order* order : list.sequence()) {
        if (!order) {
            ++cluster;
            continue;
        }
        EXPECT_EQ(RouteOf(f, *order), cluster) << "order " << order->id();
        EXPECT_EQ(order->insertion_rank, rank++);
        expected[size_t(cluster)].push_back(order->id());
    }
    EXPECT_LE(cluster, 8);
    for (int32_t r = 0; r < 8; ++r) {
        const Route_segment& sequence = *f.route(r)->sequence();
        std::vector<int32_t> held;
        for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
            held.push_back(static_cast<const Order_stop*>(sequence.stop_at(p))->order().id());
        }
        EXPECT_EQ(held, expected[size_t(r)]) << "route " << r;
    }
    ASSERT_EQ(f.folder().diagnostics_texts().size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(f.folder().diagnostics_texts()[0])["Component"], "MST_Clustering");
}

// Route 0 already holds two of its three orders and route 1 three: the first cluster's first order ends
// route 0, its second cannot start route 1, and the insertion ends with orders left.
TEST(SequencedCandidateList, AClusterGoesOnFromTheNextRoutesStartAndAnOrderThatFitsNeitherEndsTheList) {
    const GroupedPoints points(3);
    MatrixImpedance calc = MatrixImpedance::FromPoints(points.xs, points.ys);
    for (const bool secondFull : {false, true}) {
        SCOPED_TRACE(secondFull ? "route 1 full" : "route 1 empty");
        FolderFixture f(Table(points, 3, 3), calc);
        f.place(0, 1);
        f.place(0, 4);
        if (secondFull) {
            f.place(1, 2);
            f.place(1, 5);
            f.place(1, 8);
        }
        ReadyForInsertion(f);
        Sequenced_candidate_list list(f.folder());
        ASSERT_EQ(list.prepare(), kOk);
        const std::vector<int32_t> receivers = InsertAll(list);
        if (secondFull) {
            EXPECT_EQ(receivers, (std::vector<int32_t>{0}));
            EXPECT_GT(list.count(), 0);
            continue;
        }
        ASSERT_GE(receivers.size(), 3u);
        EXPECT_EQ(receivers[0], 0);
        EXPECT_EQ(receivers[1], 1);
        // The carried-over order started route 1 right after its start depot, the next one follows it.
        const Order* first = list.sequence()[1];
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->stop->position, 1);
        for (size_t k = 1; k < receivers.size(); ++k) {
            EXPECT_LE(receivers[k - 1], receivers[k]) << "the list never returns to an earlier route";
        }
    }
}

// An order above the capacity fails the first route's static checks: it is only left out, as an order whose
// evaluation fails would be, and the other orders are still clustered and inserted.
TEST(SequencedCandidateList, AnOrderFailingTheStaticChecksIsLeftOutAndTheOthersAreOffered) {
    const GroupedPoints points(4);
    MatrixImpedance calc = MatrixImpedance::FromPoints(points.xs, points.ys);
    FolderTable table = Table(points, 4, 5);
    table.orders[6].delivery = {500.0};
    FolderFixture f(table, calc);
    ReadyForInsertion(f);
    Sequenced_candidate_list list(f.folder());
    ASSERT_EQ(list.prepare(), kOk);
    EXPECT_EQ(list.count(), points.orders() - 1);
    for (const Order* order : list.sequence()) {
        EXPECT_TRUE(!order || order->id() != 7);
    }
    InsertAll(list);
    ASSERT_EQ(f.folder().unassigned().count(), 1);
    EXPECT_EQ(RouteOf(f, *f.order(7)), -1);
    EXPECT_EQ(list.count(), 0);
}

}  // namespace
