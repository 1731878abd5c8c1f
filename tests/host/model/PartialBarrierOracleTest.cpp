/*
 * Checks shortest-path costs under barriers, scale factors and added costs on parts of edges
 * against values worked out by hand. The tests share a ring of four junctions, where a closed
 * direction shows up as the cost of the way round or as no route at all. A graph takes its changes
 * in the constructor, so each set of changes gets a graph of its own, which is then asked for
 * costs between junctions, over a portion of one edge, or between points on edges. The last test
 * covers changes and portions that must be refused.
 */
#include "tests/support/PartialBarrierOracle.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/NetworkBuilder.h"

namespace host {
namespace {

using oracle::CostChanges;
using oracle::EdgePoint;
using oracle::kUnreachable;
using oracle::PartialBarrierGraph;

// Edge ids count from 1 in the order Square() adds them, so these run from junction 1 to 2, 2 to 3
// and 1 to 4.
constexpr DirectedEdge kE1Along{1, Direction::Along};
constexpr DirectedEdge kE2Along{2, Direction::Along};
constexpr DirectedEdge kE4Along{4, Direction::Along};

//   4 ---3---> 3        every edge costs 1 minute each way, but edge 1 costs 2; junction 3 costs 0.5
//   |          |
//   4          2
//   |          |
//   1 ---1---> 2
std::shared_ptr<const NetworkModel> Square() {
    NetworkBuilder b("Square");
    b.AddSource("Streets", SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddJunction(100, 100);
    b.AddJunction(0, 100);
    // This cost is paid on arriving at junction 3, also when the route ends there.
    b.SetJunctionValue(3, minutes, 0.5);
    const int32_t ends[4][2] = {{1, 2}, {2, 3}, {4, 3}, {1, 4}};
    for (int32_t e = 0; e < 4; ++e) {
        EdgeSpec edge;
        edge.fromJunction = ends[e][0];
        edge.toJunction = ends[e][1];
        // The dearer edge 1 makes the route from 1 to 3 by junction 4 the cheaper one: 1 + 1 + 0.5
        // = 2.5 against 2 + 1 + 0.5 = 3.5.
        const double cost = e == 0 ? 2.0 : 1.0;
        edge.values = {{minutes, cost, cost}};
        b.AddEdge(std::move(edge));
    }
    NetworkResult built = b.Build();
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
    // function has to return one.
    EXPECT_TRUE(built.ok()) << built.error.message;
    return built.network;
}

oracle::OracleOptions Minutes() {
    oracle::OracleOptions options;
    // Has to match the name Square() gives its cost attribute.
    options.costAttribute = "Minutes";
    return options;
}

// With edge 1 barred, 1 to 2 goes round by junctions 4 and 3 for 1 + 1 + 0.5 + 1 = 3.5. Several
// changes to one junction combine: factors multiply first, then additions are summed on top. An
// addition of -1 takes junction 3 to -0.5, and since both routes end there, nothing reaches it.
TEST(PartialBarrierOracle, CostsBetweenJunctionsFollowBarriersAndCostChanges) {
    const std::shared_ptr<const NetworkModel> square = Square();

    struct Case {
        const char* name;
        CostChanges changes;
        int32_t from;
        int32_t to;
        double expected;
    };

    // clang-format off
    const Case cases[] = {
        {"no changes", {}, 1, 3, 2.5},
        // A barrier anywhere on a directed edge bars travelling it whole, in that direction only.
        {"point barrier partway", {.barriers = {{kE1Along, 0.5, 0.5}}}, 1, 2, 3.5},
        {"the other direction stays open", {.barriers = {{kE1Along, 0.5, 0.5}}}, 2, 1, 2.0},
        {"range barrier given backwards", {.barriers = {{kE1Along, 0.7, 0.2}}}, 1, 2, 3.5},
        // Edge 1 along: 2 (0.25 x 3 + 0.75) = 3.
        {"scaled range", {.scaled = {{{kE1Along, 0.0, 0.25}, 3.0}}}, 1, 2, 3.0},
        // Edge 4 along costs 1 + 0.7, junction 4 to 3 then 1 + 0.5.
        {"added cost", {.added = {{{kE4Along, 0.6, 0.2}, 0.7}}}, 1, 3, 3.2},
        // Junction 3: 0.5 x 4 x 0.5 + 0.25 + 0.25.
        {"junction scaled and raised",
         {.junctionScales = {{3, 4.0}, {3, 0.5}}, .junctionAdditions = {{3, 0.25}, {3, 0.25}}}, 1, 3, 3.5},
        {"a junction raised below 0 closes", {.junctionAdditions = {{3, -1.0}}}, 1, 3, kUnreachable},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartialBarrierGraph graph(*square, Minutes(), c.changes);
        // Distances are indexed from 0, junction ids from 1.
        EXPECT_DOUBLE_EQ(graph.DistancesFrom(c.from)[static_cast<size_t>(c.to - 1)], c.expected);
    }
}

// Where the two ranges on edge 1 overlap, from 0.25 to 0.5, their factors multiply to 4, so 0.3 to
// 0.4 costs 2 x 0.1 x 4 = 0.8. An addition is charged whole or not at all: 0 to 0.2 on edge 4 pays
// 0.2 + 0.7 = 0.9, while the 0.7 for 0.3 to 1 is travel alone.
TEST(PartialBarrierOracle, PortionsScaleByOverlappingRangesAndChargeAddedPointsOnClosedBounds) {
    const std::shared_ptr<const NetworkModel> square = Square();
    const CostChanges changes{
        .scaled = {{{kE1Along, 0.0, 0.5}, 2.0}, {{kE1Along, 0.25, 0.75}, 2.0}},
        .added = {{{kE4Along, 0.6, 0.2}, 0.7}},
    };
    PartialBarrierGraph graph(*square, Minutes(), changes);

    struct Case {
        DirectedEdge edge;
        double from;
        double to;
        double expected;
    };

    const Case cases[] = {
        // 2 (0.25 x 2 + 0.25 x 4 + 0.25 x 2 + 0.25).
        {kE1Along, 0.0, 1.0, 4.5},
        {kE1Along, 0.3, 0.4, 0.8},
        // The against direction has no changes of its own.
        {{1, Direction::Against}, 0.0, 1.0, 2.0},
        // The addition given over [0.2, 0.6] sits at 0.2, and counts on a bound.
        {kE4Along, 0.0, 0.2, 0.9},
        {kE4Along, 0.2, 0.2, 0.7},
        {kE4Along, 0.3, 1.0, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.edge.eid << " " << c.from << " " << c.to);
        EXPECT_DOUBLE_EQ(graph.PortionCost(c.edge, c.from, c.to), c.expected);
    }
}

TEST(PartialBarrierOracle, PointsOnEdgesTravelPartWaysUpToBarriers) {
    const std::shared_ptr<const NetworkModel> square = Square();

    struct Case {
        const char* name;
        CostChanges changes;
        EdgePoint origin;
        EdgePoint destination;
        double expected;
    };

    // clang-format off
    const Case cases[] = {
        {"along one edge", {}, {kE1Along, 0.25}, {kE1Along, 0.75}, 1.0},
        {"a barrier between them", {.barriers = {{kE1Along, 0.5, 0.5}}}, {kE1Along, 0.25}, {kE1Along, 0.75},
         kUnreachable},
        {"a barrier beyond both", {.barriers = {{kE1Along, 0.9, 0.9}}}, {kE1Along, 0.25}, {kE1Along, 0.75}, 1.0},
        {"a barrier on the destination", {.barriers = {{kE1Along, 0.75, 0.8}}}, {kE1Along, 0.25},
         {kE1Along, 0.75}, kUnreachable},
        // 2 x 0.05 to junction 2, then half of edge 2.
        {"past a barrier behind the origin", {.barriers = {{kE1Along, 0.9, 0.9}}}, {kE1Along, 0.95},
         {kE2Along, 0.5}, 0.6},
        {"stopped by a barrier ahead", {.barriers = {{kE1Along, 0.9, 0.9}}}, {kE1Along, 0.25},
         {kE2Along, 0.5}, kUnreachable},
        // 0.5 to junction 2, back along edge 1 against (2), then a quarter of edge 1 along (0.5).
        {"a destination behind the origin", {}, {kE1Along, 0.75}, {kE1Along, 0.25}, 3.0},
        // 2 (0.25 + 0.25 x 3).
        {"scaled between them", {.scaled = {{{kE1Along, 0.5, 0.75}, 3.0}}}, {kE1Along, 0.25}, {kE1Along, 0.75},
         2.0},
        {"an added cost on the origin counts", {.added = {{{kE1Along, 0.25, 0.25}, 0.4}}}, {kE1Along, 0.25},
         {kE1Along, 0.5}, 0.9},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartialBarrierGraph graph(*square, Minutes(), c.changes);
        EXPECT_DOUBLE_EQ(graph.Cost(c.origin, c.destination), c.expected);
    }
    // From a point to every junction: junction 2 for 2 x 0.75, then 1 back along edge 1, 3 over edge 2, 4
    // over edges 2 and 3.
    PartialBarrierGraph plain(*square, Minutes(), {});
    // The 3 includes the 0.5 of junction 3, which the route on to junction 4 pays as well. Exact
    // comparison works because these sums are multiples of 0.5.
    EXPECT_EQ(plain.DistancesFrom(EdgePoint{kE1Along, 0.25}), (std::vector<double>{3.5, 1.5, 3.0, 4.0}));
}

TEST(PartialBarrierOracle, RefusesChangesOutsideTheNetwork) {
    const std::shared_ptr<const NetworkModel> square = Square();
    // Each entry has one bad value: an edge or junction the square lacks, a position beyond 1, a
    // negative or NaN factor, or an infinite addition.
    const CostChanges refused[] = {
        {.barriers = {{{9, Direction::Along}, 0.0, 0.5}}}, {.barriers = {{kE1Along, 0.0, 1.5}}},
        {.scaled = {{{kE1Along, 0.0, 0.5}, -1.0}}},        {.scaled = {{{kE1Along, 0.0, 0.5}, std::nan("")}}},
        {.added = {{{kE1Along, 0.0, 0.5}, INFINITY}}},     {.junctionScales = {{5, 2.0}}},
    };
    for (const CostChanges& changes : refused) {
        EXPECT_THROW(PartialBarrierGraph(*square, Minutes(), changes), std::invalid_argument);
    }
    PartialBarrierGraph graph(*square, Minutes(), {});
    // A portion has to run forwards, unlike the range of a barrier or an addition, which may be
    // given backwards.
    EXPECT_THROW((void)graph.PortionCost(kE1Along, 0.6, 0.4), std::invalid_argument);
}

}  // namespace
}  // namespace host
