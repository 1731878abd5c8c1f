/*
 * Checks the signed area, the boundary and the length of shapes, and the filling, clearing and
 * ranging of measures. Expected values are worked out by hand from small shapes. Where a result
 * has to be exact, as at the two ends of interpolated measures, EXPECT_EQ is used instead of the
 * comparison that allows for rounding.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/geometry/ops.h"

#include "tests/platform/geometry/Builders.h"

namespace {

using platform::geom::Area;
using platform::geom::BoundaryLength;
using platform::geom::DropMs;
using platform::geom::Geometry;
using platform::geom::InterpolateMs;
using platform::geom::kNaN;
using platform::geom::Length;
using platform::geom::MRange;
using platform::geom::Vertex;
using namespace platform::geom::testing;

TEST(Area, ClockwiseRingsArePositiveAndRingsAreSummed) {
    struct Case {
        const char* name;
        Geometry polygon;
        double area;
        double boundary;
    };

    // The hole takes 36 from 100 but adds 24 to the boundary of 40, so both results happen to be
    // 64. Without its closing vertex the triangle still has area 6, but the missing side of 4 is
    // not counted: 3 + 5 = 8. Far from the origin products reach about 3e18, where doubles are 512
    // apart, much coarser than an area of 100.
    const Case cases[] = {
        {"clockwise square", Polygon({Square(0, 0, 10, true)}), 100.0, 40.0},
        {"counter-clockwise square", Polygon({Square(0, 0, 10, false)}), -100.0, 40.0},
        {"clockwise square with a counter-clockwise hole",
         Polygon({Square(0, 0, 10, true), Square(2, 2, 6, false)}), 64.0, 64.0},
        {"two clockwise squares apart", Polygon({Square(0, 0, 10, true), Square(20, 0, 2, true)}), 104.0,
         48.0},
        // Far from the origin the products would lose digits without the shift to the first vertex.
        {"far from the origin", Polygon({Square(1e9, -3e9, 10, true)}), 100.0, 40.0},
        {"triangle", Polygon({{XY(0, 0), XY(0, 3), XY(4, 0), XY(0, 0)}}), 6.0, 12.0},
        {"ring without its closing vertex", Polygon({{XY(0, 0), XY(0, 3), XY(4, 0)}}), 6.0, 8.0},
        {"degenerate ring", Polygon({{XY(1, 1), XY(2, 2), XY(1, 1)}}), 0.0, 2.0 * std::sqrt(2.0)},
        {"empty polygon", Polygon({}), 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(Area(c.polygon), c.area);
        EXPECT_DOUBLE_EQ(BoundaryLength(c.polygon), c.boundary);
        // Turning each ring round must flip the sign and nothing else. For the zero rows -0.0
        // equals 0.0, so they pass too.
        Geometry reversed = c.polygon;
        platform::geom::Reverse(&reversed);
        EXPECT_DOUBLE_EQ(Area(reversed), -c.area);
    }

    // Lines have a length but neither area nor boundary.
    const Geometry line = Polyline({Square(0, 0, 10, true)});
    EXPECT_EQ(Area(line), 0.0);
    EXPECT_EQ(BoundaryLength(line), 0.0);
    EXPECT_DOUBLE_EQ(Length(line), 40.0);
    EXPECT_DOUBLE_EQ(Area(Polygon({Reversed(Square(0, 0, 10, false))})), 100.0);
}

TEST(InterpolateMs, FollowsTheCumulativeLengthOverAllParts) {
    // Lengths 3 and 1 in the first part, 4 in the second; the gap between the parts counts nothing.
    Geometry line = Polyline({{XY(0, 0), XY(3, 0), XY(3, 1)}, {XY(10, 10), XY(10, 14)}});
    // The total length is 8 and the range 16, so m grows by 2 per unit: lengths 0, 3, 4, 4 and 8
    // give 10, 16, 18, 18 and 26. The second part starts with the measure at which the first ends.
    InterpolateMs(&line, 10.0, 26.0);
    EXPECT_TRUE(line.mAware);
    const std::vector<double> expected = {10.0, 16.0, 18.0, 18.0, 26.0};
    const std::vector<Vertex> vertices = Flatten(line);
    ASSERT_EQ(vertices.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(vertices[i].m, expected[i]);
    }

    // The end values are exact even where the fraction would round.
    Geometry uneven = Polyline({{XY(0, 0), XY(0.1, 0), XY(0.3, 0), XY(0.7, 0)}});
    InterpolateMs(&uneven, 0.1, 0.7);
    // Compared exactly, so the ends must hold the given values themselves and not a sum that may
    // round.
    EXPECT_EQ(uneven.parts[0].front().m, 0.1);
    EXPECT_EQ(uneven.parts[0].back().m, 0.7);

    // Without length the measures go by vertex index.
    Geometry still = Polyline({{XY(5, 5), XY(5, 5), XY(5, 5)}});
    // A share of the length would divide by zero here. By index, the middle of three vertices gets
    // 4 * 1 / 2 = 2.
    InterpolateMs(&still, 0.0, 4.0);
    EXPECT_EQ(still.parts[0][0].m, 0.0);
    EXPECT_EQ(still.parts[0][1].m, 2.0);
    EXPECT_EQ(still.parts[0][2].m, 4.0);
}

TEST(Measures, DropAndRangeIgnoreNaN) {
    Geometry line =
        Polyline({{XYZM(0, 0, 1, 4), XYZM(1, 0, 2, kNaN)}, {XYZM(2, 0, 3, -2), XYZM(3, 0, 4, 9)}});
    line.mAware = true;
    double low = 0.0;
    double high = 0.0;
    // The range spans both parts, and the NaN measure between them neither counts nor spoils the
    // comparison.
    EXPECT_TRUE(MRange(line, &low, &high));
    EXPECT_EQ(low, -2.0);
    EXPECT_EQ(high, 9.0);

    DropMs(&line);
    // Dropping sets the values to NaN but leaves the line marked as having measures; z is not
    // touched.
    EXPECT_TRUE(line.mAware);
    for (const Vertex& v : Flatten(line)) {
        EXPECT_TRUE(std::isnan(v.m));
        EXPECT_FALSE(std::isnan(v.z));
    }
    // With only NaN measures there is no range: the call returns false and overwrites the earlier
    // -2 and 9 with NaN.
    EXPECT_FALSE(MRange(line, &low, &high));
    EXPECT_TRUE(std::isnan(low));
    EXPECT_TRUE(std::isnan(high));
}

}  // namespace
