/*
 * Feeds two points to an accumulator started at the origin and checks its bounds, largest distance
 * and centre.
 */
#include "com/ExtentAccumulator.h"

#include <gtest/gtest.h>

namespace meridane {
namespace {

TEST(ExtentAccumulator, GrowsItsBoundsAndLargestDistanceFromTheFirstPoint) {
    ExtentAccumulator extent(0.0, 0.0);
    extent.Add(3.0, 4.0);
    EXPECT_EQ(extent.maxX, 3.0);
    EXPECT_EQ(extent.maxY, 4.0);
    EXPECT_EQ(extent.maxDistance, 5.0);

    extent.Add(-1.0, -2.0);
    EXPECT_EQ(extent.minX, -1.0);
    EXPECT_EQ(extent.minY, -2.0);
    EXPECT_EQ(extent.maxX, 3.0);
    // (-1, -2) lies about 2.24 from the origin, so the earlier 5 stands.
    EXPECT_EQ(extent.maxDistance, 5.0);
    // The centre stays the first point.
    EXPECT_EQ(extent.centerX, 0.0);
    EXPECT_EQ(extent.centerY, 0.0);
}

}  // namespace
}  // namespace meridane
