/*
 * Generates grids from a layout and options and checks the resulting network against arithmetic on
 * element numbers. Junctions are numbered row by row from 1, so a test can work out row, column
 * and expected position from a number alone. Options are switched on singly or together, and most
 * checks then walk all the edges or turns. Random features are tested by bounds and by repeating a
 * seed, not by exact values. The last test covers sizes and options that are refused.
 */
#include "host/model/GridGenerator.h"

#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Grids.h"
#include "tests/support/NetworkComparison.h"

namespace host {
namespace {

using testing::EveryGridOption;

// Looks up the attribute numbers once per network. FindAttribute returns -1 for an attribute the
// grid does not have, so a member is usable only if the options created its attribute.
struct GridAttributes {
    explicit GridAttributes(const NetworkModel& n)
        : minutes(n.FindAttribute("Minutes")),
          meters(n.FindAttribute("Meters")),
          oneway(n.FindAttribute("Oneway")),
          roadClass(n.FindAttribute("RoadClass")),
          turnRestriction(n.FindAttribute("TurnRestriction")),
          zone(n.FindAttribute("TimeZoneID")) {}

    int32_t minutes;
    int32_t meters;
    int32_t oneway;
    int32_t roadClass;
    int32_t turnRestriction;
    int32_t zone;
};

// Reads the digitised direction unless told otherwise, which is enough for checks that do not
// compare the two directions.
double EdgeValue(const NetworkModel& n, int32_t attribute, int32_t e, Direction d = Direction::Along) {
    return n.Value(attribute, ElementType::Edge, e, d);
}

// With 3 rows and 4 columns, row r and column c hold junction r * 4 + c + 1: row 1, column 2 is
// junction 7 at (200, 100).
TEST(GridGenerator, LaysOutJunctionsAndEdgesInEidOrder) {
    // Rows, columns, spacing and seed, in that order.
    const GridSpec layout{3, 4, 100.0, 1};
    const NetworkResult result = GenerateGrid(layout, GridOptions::Manhattan());
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;
    const GridAttributes a(n);

    // Fatal, so that the loops below do not ask for junctions that do not exist.
    ASSERT_EQ(n.JunctionCount(), 12);
    for (int32_t r = 0; r < 3; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
            const Junction& j = n.JunctionAt(r * 4 + c + 1);
            EXPECT_EQ(j.x, 100.0 * c);
            EXPECT_EQ(j.y, 100.0 * r);
        }
    }
    // Each junction's edge to the right, then upwards.
    std::vector<std::pair<int32_t, int32_t>> expected;
    for (int32_t j = 1; j <= 12; ++j) {
        // The last column has no neighbour to the right: for junction 4, (4 - 1) % 4 is 3, so it
        // gets only the edge up to 8.
        if ((j - 1) % 4 < 3) {
            expected.emplace_back(j, j + 1);
        }
        // Leaves out the top row, junctions 9 to 12. In all there are 9 edges to the right and 8
        // upwards.
        if (j + 4 <= 12) {
            expected.emplace_back(j, j + 4);
        }
    }
    // Edge numbers index the expected list below, so a different count has to end the test here.
    ASSERT_EQ(n.EdgeCount(), static_cast<int32_t>(expected.size()));
    for (int32_t e = 1; e <= n.EdgeCount(); ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(n.EdgeAt(e).fromJunction, expected[static_cast<size_t>(e - 1)].first);
        EXPECT_EQ(n.EdgeAt(e).toJunction, expected[static_cast<size_t>(e - 1)].second);
        EXPECT_EQ(n.EdgeAt(e).featureOid, e);
        // Uniform costs: 100 m at 500 m per minute, both ways.
        EXPECT_EQ(EdgeValue(n, a.minutes, e), 0.2);
        EXPECT_EQ(EdgeValue(n, a.minutes, e, Direction::Against), 0.2);
        EXPECT_EQ(EdgeValue(n, a.meters, e), 100.0);
        EXPECT_EQ(EdgeValue(n, a.oneway, e), 0.0);
    }
    ASSERT_EQ(n.Sources().size(), 2u);
    EXPECT_EQ(n.Sources()[0].name, "Streets");
    EXPECT_EQ(n.AttributeCount(), 3);
    EXPECT_EQ(n.TurnCount(), 0);
}

// Two grids share seed 7 and a third differs from them in the seed alone. An empty description
// means that no difference was found.
TEST(GridGenerator, SameSeedGivesTheSameGrid) {
    const NetworkResult a = GenerateGrid({12, 10, 100.0, 7}, EveryGridOption());
    const NetworkResult b = GenerateGrid({12, 10, 100.0, 7}, EveryGridOption());
    const NetworkResult c = GenerateGrid({12, 10, 100.0, 8}, EveryGridOption());
    ASSERT_TRUE(a.ok() && b.ok() && c.ok());
    EXPECT_EQ(oracle::DescribeDifference(*a.network, *b.network), "");
    EXPECT_NE(oracle::DescribeDifference(*a.network, *c.network), "");
}

// Random draws cannot be predicted here, so each value is checked against the range its option
// allows, and counts against wide margins around their expected share.
TEST(GridGenerator, DrawsCostsOneWaysAndGapsWithinTheirBounds) {
    const GridSpec layout{20, 20, 100.0, 5};
    const GridOptions options = EveryGridOption();
    const NetworkResult result = GenerateGrid(layout, options);
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;
    const GridAttributes a(n);

    // A full grid has 20 rows of 19 edges and 20 columns of 19, together 760. Gaps must remove
    // some, yet leave more than 608.
    const int32_t full = 2 * 20 * 19;
    EXPECT_LT(n.EdgeCount(), full);
    EXPECT_GT(n.EdgeCount(), full * 8 / 10);
    int32_t oneWays = 0;
    for (int32_t e = 1; e <= n.EdgeCount(); ++e) {
        SCOPED_TRACE(e);
        const double along = EdgeValue(n, a.minutes, e);
        const double against = EdgeValue(n, a.minutes, e, Direction::Against);
        const double meters = EdgeValue(n, a.meters, e);
        const Junction& from = n.JunctionAt(n.EdgeAt(e).fromJunction);
        const Junction& to = n.JunctionAt(n.EdgeAt(e).toJunction);
        // Lengths follow the junctions' final, jittered positions, not the nominal spacing.
        EXPECT_EQ(meters, std::hypot(to.x - from.x, to.y - from.y));
        // Divides out the time the length takes at the base speed. At 500 m per minute, 100 m take
        // 0.2 minutes, so a cost of 0.3 would be a factor of 1.5.
        const double factor = along / (meters / options.metersPerMinute);
        EXPECT_GE(factor, options.costMin - 1e-12);
        EXPECT_LE(factor, options.costMax + 1e-12);
        // The cost against the edge is drawn relative to the cost along it, so the ratio is what
        // the asymmetry bounds. The 1e-12 allows for rounding in the division.
        EXPECT_GE(against / along, 1.0 - options.asymmetry - 1e-12);
        EXPECT_LE(against / along, 1.0 + options.asymmetry + 1e-12);
        const double barredAlong = EdgeValue(n, a.oneway, e);
        const double barredAgainst = EdgeValue(n, a.oneway, e, Direction::Against);
        // An edge may be barred in one direction at most. That makes the sum 0 or 1, so adding it
        // up counts one-way edges.
        EXPECT_LE(barredAlong + barredAgainst, 1.0);
        oneWays += static_cast<int32_t>(barredAlong + barredAgainst);
    }
    EXPECT_GT(oneWays, n.EdgeCount() * 15 / 100);
    EXPECT_LT(oneWays, n.EdgeCount() * 35 / 100);

    // Jittered junctions stay within their share of the spacing.
    bool moved = false;
    for (int32_t j = 1; j <= n.JunctionCount(); ++j) {
        // Integer arithmetic recovers the nominal place: junction 22 has column 21 % 20 = 1 and
        // row 21 / 20 = 1, so (100, 100).
        const double x = 100.0 * ((j - 1) % 20);
        const double y = 100.0 * ((j - 1) / 20);
        EXPECT_LE(std::abs(n.JunctionAt(j).x - x), 20.0);
        EXPECT_LE(std::abs(n.JunctionAt(j).y - y), 20.0);
        // The bounds above would also hold if nothing had been jittered, so at least one junction
        // must have left its place.
        moved = moved || n.JunctionAt(j).x != x;
    }
    EXPECT_TRUE(moved);
}

// With a spacing of 2 and three levels, the top level falls on every 2 * 2 = 4th line. Nine
// columns in three bands give three columns per time zone.
TEST(GridGenerator, GivesLinesTheirHierarchyLevelsAndColumnsTheirZones) {
    GridOptions options = GridOptions::Manhattan();
    options.hierarchyLevels = 3;
    options.hierarchySpacing = 2;
    options.timeZoneBands = 3;
    const NetworkResult result = GenerateGrid({9, 9, 100.0, 1}, options);
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;
    const GridAttributes a(n);
    EXPECT_EQ(n.Attribute(a.roadClass).hierarchyLevelCount, 3);
    // One limit fewer than there are levels: values up to 1 are the first level, up to 2 the
    // second, and the rest the third.
    EXPECT_EQ(n.Attribute(a.roadClass).hierarchyMaxValues, (std::vector<int32_t>{1, 2}));

    for (int32_t e = 1; e <= n.EdgeCount(); ++e) {
        SCOPED_TRACE(e);
        const Edge& edge = n.EdgeAt(e);
        // Edges run right or up, so the far junction number is larger by 1 on a horizontal edge
        // and by 9 on a vertical one.
        const bool horizontal = edge.toJunction == edge.fromJunction + 1;
        const int32_t row = (edge.fromJunction - 1) / 9;
        const int32_t column = (edge.fromJunction - 1) % 9;
        // A horizontal edge lies on its row's line and a vertical one on its column's, and that
        // line decides the level.
        const int32_t line = horizontal ? row : column;
        // Every 4th line is level 1, every other one 2, the rest 3.
        const double level = line % 4 == 0 ? 1 : line % 2 == 0 ? 2 : 3;
        EXPECT_EQ(EdgeValue(n, a.roadClass, e), level);
        // The zone comes from the column where the edge starts, by integer division. An edge from
        // column 2 to column 3 therefore stays in zone 1 + 2 / 3 = 1.
        EXPECT_EQ(EdgeValue(n, a.zone, e), 1 + column / 3);
    }
    ASSERT_EQ(n.TimeZones().size(), 3u);
    EXPECT_EQ(n.TimeZones()[0].offsetMinutes, -300);
    EXPECT_EQ(n.TimeZones()[2].offsetMinutes, -180);
    EXPECT_TRUE(n.TimeZones()[1].daylight.has_value());
    EXPECT_EQ(n.TimeZoneAttribute(), a.zone);
    // Junctions carry a zone too. Junction 9 ends the first row at column 8, so its zone is 1 + 8
    // / 3 = 3.
    EXPECT_EQ(n.Value(a.zone, ElementType::Junction, 9, Direction::None), 3.0);
}

// Dates are day numbers whose fraction is the time of day, so 8 * kHour is 08:00. The cost at that
// moment is the plain 0.2 minutes times the factor: 0.2 * 1.5 = 0.3 in the morning peak.
TEST(GridGenerator, RushHourRaisesWeekdayPeaks) {
    GridOptions options = GridOptions::Manhattan();
    options.rushHour = true;
    const NetworkResult result = GenerateGrid({2, 2, 100.0, 1}, options);
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;
    const GridAttributes a(n);
    // 45000 is a Wednesday, 45004 the Sunday after it.
    constexpr double kHour = 1.0 / 24.0;

    struct Case {
        const char* name;
        double date;
        double factor;
    };

    const Case cases[] = {
        {"weekday morning peak", 45000.0 + 8 * kHour, 1.5},
        {"weekday evening peak", 45000.0 + 17.75 * kHour, 1.5},
        {"second quarter of the ramp up", 45000.0 + 6.25 * kHour, 1.2},
        {"last quarter of the ramp down", 45000.0 + 9.75 * kHour, 1.1},
        {"weekday noon", 45000.0 + 12 * kHour, 1.0},
        {"Sunday morning", 45004.0 + 8 * kHour, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(n.ValueAtTime(a.minutes, ElementType::Edge, 1, Direction::Along, c.date, 1),
                         0.2 * c.factor);
    }
}

// A junction with d edges allows d * (d - 1) ordered pairs of different edges. In a 3 x 3 grid the
// corners give 4 * 2, the side junctions 4 * 6 and the centre 12, together 44.
TEST(GridGenerator, TurnsCoverTransitionsBetweenDifferentEdges) {
    GridOptions options = GridOptions::Manhattan();
    options.turnRestrictionFraction = 1.0;
    const NetworkResult restricted = GenerateGrid({3, 3, 100.0, 1}, options);
    ASSERT_TRUE(restricted.ok()) << restricted.error.message;
    const NetworkModel& n = *restricted.network;
    const GridAttributes a(n);
    int32_t transitions = 0;
    for (int32_t j = 1; j <= n.JunctionCount(); ++j) {
        const auto degree = static_cast<int32_t>(n.IncidentEdges(j).size());
        transitions += degree * (degree - 1);
    }
    ASSERT_EQ(n.TurnCount(), transitions);
    for (int32_t t = 1; t <= n.TurnCount(); ++t) {
        const Turn& turn = n.TurnAt(t);
        ASSERT_EQ(turn.edges.size(), 2u);
        // Going back along the same edge is not among the turns, which is why the count uses
        // degree - 1.
        EXPECT_NE(turn.edges[0].eid, turn.edges[1].eid);
        // The two edges are directed and must meet: the first ends at the junction where the
        // second starts.
        EXPECT_EQ(n.EndJunction(turn.edges[0]), n.StartJunction(turn.edges[1]));
        EXPECT_EQ(n.Value(a.turnRestriction, ElementType::Turn, t, Direction::None), 1.0);
    }

    // Reuses the options with restrictions off and costs on for all transitions. The turn count
    // stays the same, but the restriction attribute is no longer created.
    options.turnRestrictionFraction = 0.0;
    options.turnCostFraction = 1.0;
    options.turnCostMax = 0.5;
    const NetworkResult costly = GenerateGrid({3, 3, 100.0, 1}, options);
    ASSERT_TRUE(costly.ok()) << costly.error.message;
    EXPECT_EQ(costly.network->TurnCount(), transitions);
    EXPECT_EQ(costly.network->FindAttribute("TurnRestriction"), -1);
    for (int32_t t = 1; t <= costly.network->TurnCount(); ++t) {
        // Turn costs are read from attribute 0 by position, so this depends on the order in which
        // the grid creates its attributes.
        const double cost = costly.network->Value(0, ElementType::Turn, t, Direction::None);
        EXPECT_GE(cost, 0.0);
        EXPECT_LE(cost, 0.5);
    }
}

// One degree counts as 111,320 m, so a spacing of 111.32 m is 0.001 degree and junction 3, two
// columns along, lies at 7.402. The length of the horizontal edge 1 is not shortened by the cosine
// of the latitude.
TEST(GridGenerator, GeographicGridsCountDegreesInMetres) {
    GridOptions options = GridOptions::Manhattan();
    options.geographic = true;
    const NetworkResult result = GenerateGrid({2, 3, 111.32, 1}, options);
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;
    EXPECT_EQ(n.SpatialReference().kind, SpatialReferenceKind::Geographic);
    EXPECT_EQ(n.JunctionAt(1).x, 7.4);
    EXPECT_EQ(n.JunctionAt(1).y, 43.7);
    EXPECT_DOUBLE_EQ(n.JunctionAt(3).x, 7.402);
    EXPECT_NEAR(EdgeValue(n, n.FindAttribute("Meters"), 1), 111.32, 1e-6);
}

// Each row breaks one rule and must return the exact message without a network. The 100000 x
// 100000 grid would need 10^10 junctions, more than a 32-bit number can hold.
TEST(GridGenerator, RefusesSizesAndOptionsThatMakeNoGrid) {
    struct Case {
        const char* name;
        GridSpec layout;
        GridOptions options;
        const char* message;
    };

    // Each of these starts from the defaults and changes one field, so the refusal can be traced
    // to that field.
    GridOptions badFraction;
    badFraction.oneWayFraction = 1.5;
    GridOptions badLevels;
    badLevels.hierarchyLevels = 4;
    GridOptions badBands;
    // Refused because the row's grid has only 4 columns, fewer than the bands asked for.
    badBands.timeZoneBands = 5;
    GridOptions badJitter;
    // The upper limit itself is excluded: two neighbours each moved half the spacing towards one
    // another would coincide.
    badJitter.jitter = 0.5;
    GridOptions badCosts;
    // The upper limit keeps its default, so this row relies on that default being below 3.0.
    badCosts.costMin = 3.0;
    const Case cases[] = {
        {"no rows", {0, 3, 100.0, 1}, {}, "grid: 0 x 3 junctions is not a grid"},
        {"too many junctions",
         {100000, 100000, 100.0, 1},
         {},
         "grid: 100000 x 100000 junctions is not a grid"},
        {"no spacing", {2, 2, 0.0, 1}, {}, "grid: the spacing must be a positive number"},
        {"fraction above 1",
         {2, 2, 100.0, 1},
         badFraction,
         "grid: fractions must lie in 0 .. 1 (asymmetry below 1)"},
        {"four levels",
         {2, 2, 100.0, 1},
         badLevels,
         "grid: a hierarchy has 2 or 3 levels and a spacing of 2 or more"},
        {"more bands than columns",
         {2, 4, 100.0, 1},
         badBands,
         "grid: time-zone bands must number 0 .. cols"},
        {"jitter of half the spacing", {2, 2, 100.0, 1}, badJitter, "grid: jitter must lie in [0, 0.5)"},
        {"cost range inverted",
         {2, 2, 100.0, 1},
         badCosts,
         "grid: speeds and cost factors must be positive numbers, costMin <= costMax"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NetworkResult result = GenerateGrid(c.layout, c.options);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error.message, c.message);
    }
}

}  // namespace
}  // namespace host
