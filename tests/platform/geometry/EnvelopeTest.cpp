/*
 * Pins down when an Envelope is empty and how intersecting, expanding and merging treat empty and
 * zero-size envelopes. Box builds the inputs, including inverted and NaN ones, and ExpectBox
 * compares the four bounds of a result that has an extent. Empty results are checked through
 * IsEmpty instead, so the tests do not depend on which bounds an empty envelope holds.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "platform/geometry/model.h"

#include "tests/platform/geometry/Builders.h"

namespace {

using platform::geom::Envelope;
using platform::geom::kNaN;
using platform::geom::Vertex;
using platform::geom::testing::XY;

// Relies on PutCoords storing the bounds in the order given. If it sorted them, Box(2, 0, 1, 1)
// would be an ordinary box and the inverted rows below would fail.
Envelope Box(double xmin, double ymin, double xmax, double ymax) {
    Envelope envelope;
    envelope.PutCoords(xmin, ymin, xmax, ymax);
    return envelope;
}

// EXPECT_DOUBLE_EQ accepts values up to 4 units in the last place apart and fails on NaN.
void ExpectBox(const Envelope& e, double xmin, double ymin, double xmax, double ymax) {
    EXPECT_DOUBLE_EQ(e.xmin, xmin);
    EXPECT_DOUBLE_EQ(e.ymin, ymin);
    EXPECT_DOUBLE_EQ(e.xmax, xmax);
    EXPECT_DOUBLE_EQ(e.ymax, ymax);
}

TEST(Envelope, IsEmptyOnlyWithoutExtent) {
    struct Case {
        const char* name;
        Envelope envelope;
        bool empty;
        double width;
        double height;
    };

    const Case cases[] = {
        {"new envelope", Envelope{}, true, 0.0, 0.0},
        {"NaN xmin", Box(kNaN, 0, 1, 1), true, 0.0, 0.0},
        {"NaN ymax", Box(0, 0, 1, kNaN), true, 0.0, 0.0},
        {"xmin > xmax", Box(2, 0, 1, 1), true, 0.0, 0.0},
        {"ymin > ymax", Box(0, 2, 1, 1), true, 0.0, 0.0},
        // Degenerate envelopes still have a place.
        {"zero width", Box(1, 0, 1, 5), false, 0.0, 5.0},
        {"zero height", Box(0, 3, 4, 3), false, 4.0, 0.0},
        {"a point", Box(2, 2, 2, 2), false, 0.0, 0.0},
        {"ordinary", Box(-1, -2, 3, 4), false, 4.0, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.envelope.IsEmpty(), c.empty);
        // An inverted envelope must report 0, not the plain difference: Box(2, 0, 1, 1) would give
        // -1.
        EXPECT_EQ(c.envelope.Width(), c.width);
        EXPECT_EQ(c.envelope.Height(), c.height);
        const Vertex corner = c.envelope.LowerLeft();
        EXPECT_EQ(std::isnan(corner.x), c.empty);
        // For an empty envelope only the NaN corner is required. Comparing it with xmin would
        // fail, as NaN equals nothing, not even itself.
        if (!c.empty) {
            EXPECT_EQ(corner.x, c.envelope.xmin);
            EXPECT_EQ(corner.y, c.envelope.ymin);
        }
    }
}

TEST(Envelope, ClosedIntervalsMakeTouchingEnvelopesIntersect) {
    const Envelope a = Box(0, 0, 10, 10);

    struct Case {
        const char* name;
        Envelope other;
        bool intersecting;
        Envelope common;
    };

    // Comparing bounds is not enough for the inverted row: in Box(6, 6, 4, 4), 6 <= 10 and 0 <= 4
    // both hold, so emptiness has to be tested as well.
    const Case cases[] = {
        {"overlap", Box(5, 5, 15, 15), true, Box(5, 5, 10, 10)},
        {"contained", Box(2, 3, 4, 5), true, Box(2, 3, 4, 5)},
        {"containing", Box(-1, -1, 11, 11), true, Box(0, 0, 10, 10)},
        // Touching along an edge or at a corner gives a degenerate common part, not an empty one.
        {"touching the right edge", Box(10, 2, 20, 8), true, Box(10, 2, 10, 8)},
        {"touching the top edge", Box(-5, 10, 5, 12), true, Box(0, 10, 5, 10)},
        {"touching a corner", Box(10, 10, 12, 12), true, Box(10, 10, 10, 10)},
        {"zero-width inside", Box(5, -1, 5, 11), true, Box(5, 0, 5, 10)},
        {"a point on the edge", Box(0, 4, 0, 4), true, Box(0, 4, 0, 4)},
        // Apart, however little.
        {"beyond the right edge", Box(10.000001, 0, 20, 10), false, Envelope{}},
        {"below", Box(0, -5, 10, -0.5), false, Envelope{}},
        {"empty other", Envelope{}, false, Envelope{}},
        {"inverted other inside", Box(6, 6, 4, 4), false, Envelope{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(a.IsIntersecting(c.other), c.intersecting);
        // Asked both ways round, since the answer must not depend on which envelope is the object.
        EXPECT_EQ(c.other.IsIntersecting(a), c.intersecting);
        EXPECT_EQ(a.Disjoint(c.other), !c.intersecting);
        // Intersect changes its object, so each row works on a copy of a.
        Envelope common = a;
        EXPECT_EQ(common.Intersect(c.other), c.intersecting);
        if (c.intersecting) {
            ExpectBox(common, c.common.xmin, c.common.ymin, c.common.xmax, c.common.ymax);
        } else {
            // A failed Intersect leaves the object empty; it does not keep its old bounds.
            EXPECT_TRUE(common.IsEmpty());
        }
    }
    EXPECT_FALSE(Envelope{}.IsIntersecting(Envelope{}));
}

TEST(Envelope, ExpandsByRatioAboutTheCentreOrByDistance) {
    struct Case {
        const char* name;
        // As a ratio, dx scales the width about the centre: 4 * 1.25 = 5, so x runs from 4 - 2.5
        // to 4 + 2.5. As a distance it moves each side, so dx 1 widens 4 to 6.
        double dx;
        double dy;
        bool asRatio;
        Envelope expected;
    };

    // The envelope is (2, 4) - (6, 12): width 4, height 8, centre (4, 8).
    const Case cases[] = {
        {"ratio 1.25", 1.25, 1.25, true, Box(1.5, 3, 6.5, 13)},
        {"ratio 2 and 1", 2.0, 1.0, true, Box(0, 4, 8, 12)},
        {"ratio 1 changes nothing", 1.0, 1.0, true, Box(2, 4, 6, 12)},
        {"ratio 0.5 shrinks", 0.5, 0.5, true, Box(3, 6, 5, 10)},
        {"absolute", 1.0, 2.0, false, Box(1, 2, 7, 14)},
        {"absolute shrink", -1.0, -1.0, false, Box(3, 5, 5, 11)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Envelope e = Box(2, 4, 6, 12);
        e.Expand(c.dx, c.dy, c.asRatio);
        ExpectBox(e, c.expected.xmin, c.expected.ymin, c.expected.xmax, c.expected.ymax);
    }

    // Shrinking past zero leaves nothing; an empty envelope does not grow.
    Envelope shrunk = Box(2, 4, 6, 12);
    // Moving both sides in by 3 puts xmin at 5 and xmax at 3. The crossed bounds count as empty,
    // though y still has its extent.
    shrunk.Inflate(-3, 0);
    EXPECT_TRUE(shrunk.IsEmpty());
    Envelope empty;
    empty.Expand(2, 2, true);
    empty.Inflate(5, 5);
    EXPECT_TRUE(empty.IsEmpty());
    Envelope inflated = Box(0, 0, 1, 1);
    // Inflate works per side like the absolute form of Expand: 0.5 on the left and right, 2 at the
    // bottom and top.
    inflated.Inflate(0.5, 2);
    ExpectBox(inflated, -0.5, -2, 1.5, 3);
}

TEST(Envelope, MergeAndDefineFromPointsSkipEmptyInput) {
    Envelope e;
    // One NaN coordinate is enough to skip the point; the valid y of 3 is not merged either.
    e.Merge(kNaN, 3);
    EXPECT_TRUE(e.IsEmpty());
    // The first point makes an envelope of zero size, which is not empty, so later merges grow
    // from it.
    e.Merge(1, 2);
    ExpectBox(e, 1, 2, 1, 2);
    EXPECT_FALSE(e.IsEmpty());
    e.Merge(Envelope{});
    e.Merge(Box(5, 5, 4, 4));  // inverted: empty
    ExpectBox(e, 1, 2, 1, 2);
    e.Merge(Box(-1, 3, 0, 7));
    ExpectBox(e, -1, 2, 1, 7);
    e.Merge(0, -4);
    ExpectBox(e, -1, -4, 1, 7);

    Envelope empty;
    // An empty envelope takes over the other's bounds as they are.
    empty.Merge(Box(1, 1, 2, 2));
    ExpectBox(empty, 1, 1, 2, 2);

    const std::vector<Vertex> points = {XY(3, 1), XY(kNaN, 100), XY(-2, 5), XY(0, kNaN), XY(1, -1)};
    // Starts larger than all the points, so bounds kept from before would show: defining replaces
    // the extent, while merging adds to it.
    Envelope defined = Box(-100, -100, 100, 100);
    defined.DefineFromPoints(points);
    // Comes from (3, 1), (-2, 5) and (1, -1) alone. Had the point with NaN x counted for its y,
    // ymax would be 100.
    ExpectBox(defined, -2, -1, 3, 5);
    defined.DefineFromPoints({});
    EXPECT_TRUE(defined.IsEmpty());
}

}  // namespace
