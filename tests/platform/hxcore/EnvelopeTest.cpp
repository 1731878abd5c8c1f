/*
 * Checks a bounding rectangle that starts empty and grows by points or by other rectangles.
 * Emptiness is told by XMin > XMax alone, and growing an empty envelope replaces its bounds
 * instead of extending them.
 */
#include "platform/hxcore/envelope.h"

#include <gtest/gtest.h>

namespace {

using HxCore::WKSEnvelope;

TEST(WKSEnvelope, StartsEmptyAndGrowsByPoints) {
    WKSEnvelope envelope;
    EXPECT_TRUE(envelope.IsEmpty());
    EXPECT_EQ(envelope.Width(), 0.0);
    EXPECT_EQ(envelope.Height(), 0.0);

    envelope.Widen(2.0, -1.0);
    EXPECT_FALSE(envelope.IsEmpty());
    // A single point has no width, yet the envelope is no longer empty, so a zero width does not
    // imply emptiness.
    EXPECT_EQ(envelope.Width(), 0.0);
    envelope.Widen(-3.0, 4.0);
    envelope.Widen(0.0, 0.0);
    EXPECT_EQ(envelope.XMin, -3.0);
    EXPECT_EQ(envelope.YMin, -1.0);
    EXPECT_EQ(envelope.XMax, 2.0);
    EXPECT_EQ(envelope.YMax, 4.0);
    EXPECT_EQ(envelope.Width(), 5.0);
    EXPECT_EQ(envelope.Height(), 5.0);

    envelope.SetEmpty();
    EXPECT_TRUE(envelope.IsEmpty());
}

TEST(WKSEnvelope, UnionIgnoresEmptyEnvelopes) {
    WKSEnvelope a{0.0, 0.0, 1.0, 1.0};
    a.Union(WKSEnvelope::Empty());
    EXPECT_EQ(a.XMax, 1.0);
    a.Union(WKSEnvelope{-1.0, 0.5, 0.5, 3.0});
    EXPECT_EQ(a.XMin, -1.0);
    EXPECT_EQ(a.YMin, 0.0);
    EXPECT_EQ(a.XMax, 1.0);
    EXPECT_EQ(a.YMax, 3.0);

    // Any envelope with XMin > XMax is empty, whatever its other bounds; it takes the other one whole.
    WKSEnvelope odd{5.0, 0.0, 4.0, 9.0};
    EXPECT_TRUE(odd.IsEmpty());
    odd.Union(WKSEnvelope{1.0, 2.0, 3.0, 4.0});
    EXPECT_EQ(odd.YMax, 4.0);
    EXPECT_EQ(odd.Width(), 2.0);
    WKSEnvelope oddPoint{5.0, 0.0, 4.0, 9.0};
    oddPoint.Widen(1.0, 1.0);
    // The point becomes both corners, giving height 1 - 1 = 0; merging with the old bounds 0 and 9
    // would give 9.
    EXPECT_EQ(oddPoint.Height(), 0.0);
}

}  // namespace
