/*
 * Checks the two shortest-path oracles against results obtained independently. The node graph
 * ignores turns and is compared with a simple Dijkstra on generated grids; the line graph charges
 * or forbids turns and is checked on small networks whose distances can be added up by hand, and
 * against the node graph on a grid. Junctions are numbered from 1, but the distance vectors start
 * at 0, so junction k is found at index k - 1.
 */
#include "tests/support/BoostGraphOracle.h"

#include <cmath>
#include <functional>
#include <queue>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"

#include "tests/support/HandNetwork.h"

namespace host {
namespace {

using oracle::kUnreachable;

// Distances agree within a relative 1e-9, unreachable ones exactly.
void ExpectSameDistances(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i + 1);
        // Infinite values need their own branch, because the difference of two infinities is NaN
        // and would fail the tolerance check.
        if (std::isinf(expected[i])) {
            EXPECT_TRUE(std::isinf(actual[i])) << actual[i];
        } else {
            // Below 1 the tolerance is an absolute 1e-9, so that distances at or near 0 don't
            // demand exact equality; at 250 it is 2.5e-7.
            EXPECT_NEAR(actual[i], expected[i], 1e-9 * std::max(1.0, std::abs(expected[i])));
        }
    }
}

// A binary-heap Dijkstra over the grid's edges read directly: a direction is open when its Minutes are >= 0
// and Oneway is FALSE.
std::vector<double> PlainDijkstra(const NetworkModel& n, int32_t source) {
    const int32_t minutes = n.FindAttribute("Minutes");
    const int32_t oneway = n.FindAttribute("Oneway");
    // Indexed directly by junction number, which leaves slot 0 unused.
    std::vector<std::vector<std::pair<int32_t, double>>> out(static_cast<size_t>(n.JunctionCount()) + 1);
    for (int32_t e = 1; e <= n.EdgeCount(); ++e) {
        const Edge& edge = n.EdgeAt(e);
        const double along = n.StoredValue(minutes, ElementType::Edge, e, Direction::Along);
        const double against = n.StoredValue(minutes, ElementType::Edge, e, Direction::Against);
        if (along >= 0 && n.StoredValue(oneway, ElementType::Edge, e, Direction::Along) == 0) {
            out[static_cast<size_t>(edge.fromJunction)].emplace_back(edge.toJunction, along);
        }
        // The against direction has its own cost and restriction value, and its arc runs from the
        // edge's end back to its start.
        if (against >= 0 && n.StoredValue(oneway, ElementType::Edge, e, Direction::Against) == 0) {
            out[static_cast<size_t>(edge.toJunction)].emplace_back(edge.fromJunction, against);
        }
    }
    std::vector<double> d(static_cast<size_t>(n.JunctionCount()) + 1, kUnreachable);
    using Item = std::pair<double, int32_t>;
    // std::greater turns the default largest-first queue into one that yields the lowest cost
    // first.
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    d[static_cast<size_t>(source)] = 0.0;
    queue.emplace(0.0, source);
    while (!queue.empty()) {
        const auto [cost, j] = queue.top();
        queue.pop();
        // A queued entry is not updated when a shorter way is found; a second one is added
        // instead. If a junction was queued at 5 and then at 3, the entry with 5 comes out later
        // and is dropped here.
        if (cost > d[static_cast<size_t>(j)]) {
            continue;
        }
        for (const auto& [next, w] : out[static_cast<size_t>(j)]) {
            // Arcs below 0 were left out above, so a junction's cost is final when its valid entry
            // is taken out. The strict comparison keeps equal costs from being queued again.
            if (cost + w < d[static_cast<size_t>(next)]) {
                d[static_cast<size_t>(next)] = cost + w;
                queue.emplace(cost + w, next);
            }
        }
    }
    // Dropping the unused slot moves junction k to index k - 1, as in the vectors the oracles
    // return.
    d.erase(d.begin());
    return d;
}

TEST(BoostGraphOracle, NodeGraphMatchesAPlainDijkstraOnGrids) {
    GridOptions options;
    options.asymmetry = 0.4;
    options.oneWayFraction = 0.3;
    options.missingFraction = 0.15;
    options.jitter = 0.3;
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        const NetworkResult grid = GenerateGrid({15, 17, 100.0, seed}, options);
        ASSERT_TRUE(grid.ok()) << grid.error.message;
        const NetworkModel& n = *grid.network;
        oracle::OracleOptions costs;
        costs.costAttribute = "Minutes";
        oracle::NodeGraph graph(n, costs);
        for (const int32_t source : {1, 100, 200, n.JunctionCount()}) {
            SCOPED_TRACE(source);
            ExpectSameDistances(graph.DistancesFrom(source), PlainDijkstra(n, source));
        }
        // The arc weights are the edges' own values.
        const int32_t minutes = n.FindAttribute("Minutes");
        const int32_t oneway = n.FindAttribute("Oneway");
        for (int32_t e = 1; e <= n.EdgeCount(); ++e) {
            for (const Direction d : {Direction::Along, Direction::Against}) {
                const std::optional<double> w = graph.Weight({e, d});
                // No restrictions are named in the options, yet a one-way direction must have no
                // weight: leaving them unset applies the network's own.
                if (n.Value(oneway, ElementType::Edge, e, d) != 0.0) {
                    EXPECT_FALSE(w.has_value());
                } else {
                    ASSERT_TRUE(w.has_value());
                    // Compared exactly, since a weight is one value read from the network and not
                    // a sum.
                    EXPECT_EQ(*w, n.Value(minutes, ElementType::Edge, e, d));
                }
            }
        }
    }
}

TEST(BoostGraphOracle, NodeGraphHonoursBarriersLevelsAndJunctionCosts) {
    const NetworkResult hand = testing::BuildHandNetwork();
    ASSERT_TRUE(hand.ok()) << hand.error.message;

    struct Case {
        const char* name;
        // Adjusts options that already have Minutes as their cost, so a row states just what it
        // changes.
        std::function<void(oracle::OracleOptions&)> set;
        int32_t source;
        int32_t target;
        double expected;
    };

    // Several rows form pairs. From 10 to 9 the barred edge forces 3.0, while an empty restriction
    // list, unlike an unset one, lifts the bar and gives 1.5. Closing edge 12 raises 1 to 10 from
    // 4.25 to 4.75. The finite distances are multiples of 0.25, which a double holds exactly, so
    // they are compared without a tolerance.
    const Case cases[] = {
        // Junction 10 adds its own 0.25 on arrival.
        {"junction cost on arrival", [](oracle::OracleOptions&) {}, 1, 10, 4.25},
        {"longest way round", [](oracle::OracleOptions&) {}, 1, 8, 5.0},
        {"the one-way edge barred against", [](oracle::OracleOptions&) {}, 10, 9, 3.0},
        {"no barring restrictions",
         [](oracle::OracleOptions& o) { o.restrictions = std::vector<std::string>{}; }, 10, 9, 1.5},
        {"level 1 only keeps the main road", [](oracle::OracleOptions& o) { o.maxHierarchyLevel = 1; }, 5, 8,
         4.0},
        {"level 1 only leaves the rest out", [](oracle::OracleOptions& o) { o.maxHierarchyLevel = 1; }, 5, 1,
         kUnreachable},
        {"junction barrier cuts the only way in", [](oracle::OracleOptions& o) { o.junctionBarriers = {6}; },
         1, 9, kUnreachable},
        {"junction barrier leaves a detour", [](oracle::OracleOptions& o) { o.junctionBarriers = {6}; }, 1, 7,
         3.0},
        {"edge barriers in both directions",
         [](oracle::OracleOptions& o) {
             // A barrier closes one direction of an edge, so closing the edge takes two.
             o.edgeBarriers = {{12, Direction::Along}, {12, Direction::Against}};
         },
         1, 10, 4.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oracle::OracleOptions options;
        options.costAttribute = "Minutes";
        c.set(options);
        oracle::NodeGraph graph(*hand.network, options);
        EXPECT_EQ(graph.DistancesFrom(c.source)[static_cast<size_t>(c.target - 1)], c.expected);
    }
}

// 1 -e1- 2 -e2- 3 along y = 0, with 2 -e3- 4 -e4- 5 going up from 2; every edge one minute. Turn 1 forbids
// 1 -> 2 -> 3 (e1 then e2); turn 2 makes 4 -> 2 -> 3 (e3 against, then e2) cost 0.5.
NetworkResult BuildTee() {
    NetworkBuilder b("Tee");
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    const int32_t noTurn = b.AddRestriction("NoTurn");
    // Junctions and edges get their numbers from the order in which they are added, and the edges
    // and turns below refer to those numbers. Reordering either list would change the network
    // without an error.
    for (const auto& [x, y] : {std::pair{0, 0}, {100, 0}, {200, 0}, {100, 100}, {100, 200}}) {
        b.AddJunction(x, y);
    }
    for (const auto& [from, to] : {std::pair{1, 2}, {2, 3}, {2, 4}, {4, 5}}) {
        b.AddEdge(from, to, {{minutes, 1, 1}});
    }
    b.AddTurn({{1, Direction::Along}, {2, Direction::Along}}, {{noTurn, 1}});
    // Edge 3 was added from 2 to 4, so coming down from 4 travels it against its direction.
    b.AddTurn({{3, Direction::Against}, {2, Direction::Along}}, {{minutes, 0.5}});
    return b.Build();
}

TEST(BoostGraphOracle, LineGraphAppliesTurnsAndUTurnPolicies) {
    const NetworkResult tee = BuildTee();
    ASSERT_TRUE(tee.ok()) << tee.error.message;

    struct Case {
        const char* name;
        int32_t policy;
        int32_t source;
        int32_t target;
        double expected;
    };

    // Turning back at 4 costs 1 + 1 to get there, 1 back to 2, 0.5 for turn 2 and 1 to 3, together
    // 4.5. Going on to the dead end at 5 adds an edge out and an edge back, hence 6.5.
    const Case cases[] = {
        // 1 -> 3 needs a U-turn: at 4 (degree 2) only when U-turns are always allowed, else at the dead end
        // 5;
        // the way back into e2 pays turn 2.
        {"never", 0, 1, 3, kUnreachable},
        {"always: back at junction 4", 1, 1, 3, 4.5},
        {"dead ends: back at junction 5", 2, 1, 3, 6.5},
        {"dead ends and intersections: junction 4 has two edges", 3, 1, 3, 6.5},
        // Transitions no turn covers are free.
        {"without a turn", 0, 3, 1, 2.0},
        {"up the stem", 0, 1, 5, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oracle::OracleOptions options;
        options.costAttribute = "Minutes";
        options.uturnPolicy = c.policy;
        oracle::LineGraph graph(*tee.network, options);
        EXPECT_EQ(graph.DistancesFrom(c.source)[static_cast<size_t>(c.target - 1)], c.expected);
    }
    oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    oracle::NodeGraph nodes(*tee.network, options);
    // The node graph knows no turns, so it takes the forbidden way 1 -> 2 -> 3 at 2.0.
    EXPECT_EQ(nodes.DistancesFrom(1)[2], 2.0);
}

TEST(BoostGraphOracle, LineGraphMatchesTurnsOfThreeEdgesOnTheirWholePath) {
    // 1 -e1- 2 -e2- 3 at y = 0 and 4 -e6- 5 -e7- 6 at y = 100, joined by e3 (1-4), e4 (2-5), e5 (3-6);
    // e3 and e4 cost 5, the others 1. Turn 1 forbids e1, e2, e5 (1 -> 2 -> 3 -> 6); turn 2 makes e2, e5 cost
    // 0.25.
    NetworkBuilder b("Ladder");
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    const int32_t noTurn = b.AddRestriction("NoTurn");
    for (const auto& [x, y] : {std::pair{0, 0}, {100, 0}, {200, 0}, {0, 100}, {100, 100}, {200, 100}}) {
        b.AddJunction(x, y);
    }
    const std::tuple<int32_t, int32_t, double> edges[] = {{1, 2, 1}, {2, 3, 1}, {1, 4, 5}, {2, 5, 5},
                                                          {3, 6, 1}, {4, 5, 1}, {5, 6, 1}};
    for (const auto& [from, to, cost] : edges) {
        b.AddEdge(from, to, {{minutes, cost, cost}});
    }
    b.AddTurn({{1, Direction::Along}, {2, Direction::Along}, {5, Direction::Along}}, {{noTurn, 1}});
    b.AddTurn({{2, Direction::Along}, {5, Direction::Along}}, {{minutes, 0.25}});
    const NetworkResult ladder = b.Build();
    ASSERT_TRUE(ladder.ok()) << ladder.error.message;

    oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    // U-turns would offer a way around the forbidden turn: going back and forth once on e2 breaks
    // the sequence and reaches 6 for 5.25, below the 7.0 expected here.
    options.uturnPolicy = 0;
    oracle::LineGraph graph(*ladder.network, options);
    // The direct way would cost 3 but is forbidden as a whole. Both e1, e4, e7 and e3, e6, e7 cost
    // 7.
    EXPECT_EQ(graph.DistancesFrom(1)[5], 7.0);
    // Using the first two edges of the forbidden turn is allowed; it is the third that completes
    // it.
    EXPECT_EQ(graph.DistancesFrom(1)[2], 2.0);
    // Not coming from e1, the two-edge turn is the longest that applies.
    EXPECT_EQ(graph.DistancesFrom(2)[5], 2.25);
    oracle::NodeGraph nodes(*ladder.network, options);
    // Without turns the direct way e1, e2, e5 costs 3.0.
    EXPECT_EQ(nodes.DistancesFrom(1)[5], 3.0);
}

TEST(BoostGraphOracle, LineGraphValuesImplicitTurnsByAngle) {
    // The unit square 1 (0, 0), 2 (100, 0), 3 (100, 100), 4 (0, 100); e3 is digitised from 4 to 3.
    NetworkBuilder b("Square");
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    for (const auto& [x, y] : {std::pair{0, 0}, {100, 0}, {100, 100}, {0, 100}}) {
        b.AddJunction(x, y);
    }
    // The angle has to come from the direction of travel and not from the digitising: 1 -> 4 -> 3
    // runs along e3, while 3 -> 2 -> 1 runs against both of its edges.
    for (const auto& [from, to] : {std::pair{1, 2}, {2, 3}, {4, 3}, {1, 4}}) {
        b.AddEdge(from, to, {{minutes, 1, 1}});
    }
    // The rule prices a transition by its angle, although no turn is added to this network. Left
    // and right differ so that confusing them would change the cheapest total.
    DefaultTurnRule rule;
    rule.kind = DefaultTurnRule::Kind::ByAngle;
    rule.left = 0.3;
    rule.right = 0.1;
    rule.reverse = 1.0;
    b.SetDefaultTurn(minutes, rule);
    const NetworkResult square = b.Build();
    ASSERT_TRUE(square.ok()) << square.error.message;

    oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    oracle::LineGraph graph(*square.network, options);
    // 1 -> 2 -> 3 turns left, 1 -> 4 -> 3 right; back from 3 the way through 2 turns right.
    EXPECT_DOUBLE_EQ(graph.DistancesFrom(1)[2], 2.1);
    EXPECT_DOUBLE_EQ(graph.DistancesFrom(3)[0], 2.1);
    // The first edge pays no turn.
    EXPECT_DOUBLE_EQ(graph.DistancesFrom(1)[1], 1.0);
}

TEST(BoostGraphOracle, LineGraphWithoutTurnsEqualsTheNodeGraph) {
    GridOptions options;
    options.asymmetry = 0.3;
    options.oneWayFraction = 0.2;
    options.missingFraction = 0.1;
    const NetworkResult grid = GenerateGrid({10, 12, 100.0, 21}, options);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    oracle::OracleOptions costs;
    costs.costAttribute = "Minutes";
    oracle::NodeGraph nodes(*grid.network, costs);
    // Both graphs get the same network and options, so a difference can only come from how each
    // one builds and searches its arcs.
    oracle::LineGraph lines(*grid.network, costs);
    for (const int32_t source : {1, 55, 120}) {
        SCOPED_TRACE(source);
        ExpectSameDistances(lines.DistancesFrom(source), nodes.DistancesFrom(source));
    }
}

TEST(BoostGraphOracle, LineGraphChargesTheHandNetworksTurn) {
    const NetworkResult hand = testing::BuildHandNetwork();
    ASSERT_TRUE(hand.ok()) << hand.error.message;
    oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    oracle::LineGraph lines(*hand.network, options);
    oracle::NodeGraph nodes(*hand.network, options);
    // 5 -> 6 -> 9 passes turn 2 (0.5); going round by 1 and 2 costs 4.
    EXPECT_EQ(lines.DistancesFrom(5)[8], 2.5);
    // The same way without the turn's 0.5, which shows that the difference between the graphs is
    // the turn alone.
    EXPECT_EQ(nodes.DistancesFrom(5)[8], 2.0);
    // 2 -> 6 -> 7 is forbidden, 2 -> 3 -> 7 costs the same.
    EXPECT_EQ(lines.DistancesFrom(2)[6], 2.0);
}

}  // namespace
}  // namespace host
