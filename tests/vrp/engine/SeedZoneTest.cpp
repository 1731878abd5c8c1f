/*
 * Checks how a seed zone measures the spread of orders: the summed x and y distances to a
 * reference point, which is either fixed or the centroid of the set. Most tests lay orders out
 * through Points, pass its stop array to evaluate, and compare the penalty and the returned point
 * with known numbers. An evaluation also leaves the coordinates stored in the zone, and
 * evaluate_with and the clone answer from that state, so evaluate has to run first.
 */
#include "vrp/engine/model/SeedZone.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/RouteSegment.h"

namespace {

using namespace meridane::VRP;
using vrptest::MatrixImpedance;

// Orders at the given points, and the stop array of a sequence over them with a depot at both ends.
struct Points {
    // The route is given this object's address, so it is declared before folder and destroyed
    // after it. One node is enough because the penalties come from the orders' x and y.
    MatrixImpedance calc{1};
    Folder folder;
    std::vector<Stop*> stops;

    // Order ids start at 1, so points[i] becomes order i + 1. The array has points.size() + 2
    // entries, and the tests expect the two depot stops to add nothing to the penalty or the
    // centroid.
    Points(const std::vector<std::pair<double, double>>& points, int32_t coordinates = Folder::kPlanar)
        : folder(coordinates, 1, 0, nullptr) {
        Route* route = folder.add_route(1, &calc);
        stops.push_back(route->sequence()->start_depot_stop());
        for (size_t i = 0; i < points.size(); ++i) {
            Order* order = folder.add_order(int32_t(i) + 1);
            order->x = points[i].first;
            order->y = points[i].second;
            stops.push_back(order->stop);
        }
        stops.push_back(route->sequence()->end_depot_stop());
    }

    double penalty(const Zone& zone, double& x, double& y) {
        return zone.evaluate(stops.data(), int32_t(stops.size()), x, y);
    }
};

TEST(SeedZone, StaticAndDynamicPenalties) {
    Points p({{1.0, 2.0}, {-3.0, 0.0}});
    std::unique_ptr<Seed_zone> fixed(Seed_zone::create(p.folder, Seed_zone::kStatic, 4));
    ASSERT_NE(fixed, nullptr);
    double x = -1, y = -1;
    EXPECT_EQ(p.penalty(*fixed, x, y), 6.0);  // 3 + 3 from (0, 0)
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_FALSE(fixed->is_dynamic_seed());
    EXPECT_TRUE(fixed->admits(p.stops[1]));

    Points q({{1.0, 0.0}, {2.0, 0.0}, {6.0, 0.0}});
    std::unique_ptr<Seed_zone> moving(Seed_zone::create(q.folder, Seed_zone::kDynamic, 4));
    EXPECT_EQ(q.penalty(*moving, x, y), 6.0);  // centroid 3: 2 + 1 + 3
    EXPECT_EQ(x, 3.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_TRUE(moving->is_dynamic_seed());
    Order* far = q.folder.orders().find(3);
    EXPECT_EQ(moving->distance(far), 3.0);
}

TEST(SeedZone, AddedPenaltyMatchesAFullEvaluation) {
    // The prefix sums answer the stored orders' spread at the moved centroid; compare with evaluating the
    // whole set from scratch, for added points below, inside and above the stored range.
    const std::vector<std::pair<double, double>> base = {{1.0, 5.0}, {4.0, -2.0}, {4.0, 0.5}, {9.0, 3.0}};
    for (auto added : std::vector<std::pair<double, double>>{{-20.0, 1.0}, {5.0, 2.0}, {30.0, -7.0}}) {
        Points all([&] {
            auto v = base;
            v.push_back(added);
            return v;
        }());
        std::unique_ptr<Seed_zone> whole(Seed_zone::create(all.folder, Seed_zone::kDynamic, 8));
        double wx, wy;
        const double expected = all.penalty(*whole, wx, wy);

        Points some(base);
        std::unique_ptr<Seed_zone> zone(Seed_zone::create(some.folder, Seed_zone::kDynamic, 8));
        double x, y;
        // Stores the four base orders in the zone, which evaluate_with below builds on. With -20
        // added, the x centroid moves from 18 / 4 = 4.5 to -2 / 5 = -0.4.
        some.penalty(*zone, x, y);
        Order* extra = some.folder.add_order(99);
        extra->x = added.first;
        extra->y = added.second;
        Stop* stops[] = {extra->stop};
        double nx, ny;
        EXPECT_NEAR(zone->evaluate_with(stops, 1, nx, ny), expected, 1e-9) << added.first;
        EXPECT_DOUBLE_EQ(nx, wx);
        EXPECT_DOUBLE_EQ(ny, wy);
    }
}

TEST(SeedZone, GeographicPenaltyIsInMeters) {
    Points p({{0.0, 0.001}}, Folder::kGeographic);
    std::unique_ptr<Seed_zone> zone(Seed_zone::create(p.folder, Seed_zone::kStatic, 1));
    double x, y;
    // Only y differs from the seed at the origin: 0.001 times 6378137 gives the expected value, so
    // the coordinate acts as an angle in radians.
    EXPECT_NEAR(p.penalty(*zone, x, y), 6378.137, 1e-9);
}

TEST(SeedZone, SetsGrowForMoreOrdersThanTheyWereSizedFor) {
    Points p({{1.0, 0.0}, {2.0, 0.0}, {6.0, 0.0}, {7.0, 4.0}, {9.0, 1.0}});
    std::unique_ptr<Seed_zone> zone(Seed_zone::create(p.folder, Seed_zone::kDynamic, 2));
    ASSERT_NE(zone, nullptr);
    double x, y;
    // Centroid (5, 1): x deviations 4 + 3 + 1 + 2 + 4, y deviations 1 + 1 + 1 + 3 + 0.
    EXPECT_EQ(p.penalty(*zone, x, y), 14.0 + 6.0);
    EXPECT_GE(zone->x_values().capacity(), 5);
    EXPECT_EQ(zone->x_values().count(), 5);
    // The copy keeps the grown sets and answers the same.
    std::unique_ptr<Zone> copy(zone->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(static_cast<Seed_zone&>(*copy).x_values().count(), 5);
    // With no added stops the answer rests on the copied sets alone: 14 + 6 = 20, as for the
    // original.
    Stop* none[1] = {};
    double cx, cy;
    EXPECT_EQ(copy->evaluate_with(none, 0, cx, cy), 20.0);
    EXPECT_EQ(cx, 5.0);
}

TEST(SeedZone, NoOrdersGiveZeroAndTheOrigin) {
    Points p({});
    std::unique_ptr<Seed_zone> zone(Seed_zone::create(p.folder, Seed_zone::kDynamic, 0));
    // Start values other than 0 show that evaluate writes both outputs even when it gets nothing
    // but the two depot stops.
    double x = 7, y = 7;
    EXPECT_EQ(p.penalty(*zone, x, y), 0.0);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
}

TEST(SeedZone, SequenceOwnsItsZoneAndItsPenaltyReachesTheSummary) {
    MatrixImpedance calc(1);
    Folder folder(Folder::kPlanar, 1, 0, nullptr);
    Route* route = folder.add_route(1, &calc);
    ASSERT_EQ(route->set_max_orders(9), kOk);
    Seed_zone* zone = Seed_zone::create(folder, Seed_zone::kStatic, 1);
    ASSERT_NE(zone, nullptr);
    // The order at x = 4 keeps its default y, so the expected penalty is |4 - 10| + 0 = 6, and
    // zone_value1 reports the seed's x.
    zone->set_seed(10.0, 0.0);
    route->sequence()->set_zone(zone);
    Order* order = folder.add_order(1);
    order->x = 4.0;
    ASSERT_EQ(route->sequence()->init_empty(), 0u);
    order->stop->position = 1;
    ASSERT_EQ(route->sequence()->insert_stop(order->stop), 0u);
    EXPECT_EQ(route->sequence()->summary().orders.zone_penalty, 6.0);
    EXPECT_EQ(route->sequence()->summary().orders.zone_value1, 10.0);
}

}  // namespace
