/*
 * Exercises ForwardStarState, which lays barriers, scale factors and added costs over an unchanged
 * network, through the ranges, values and intervals it reports. Edits go in first and queries
 * follow, since a query reflects what has been stored or cleared up to then. The fixture builds
 * one hand-made network and one fresh state per test; the range and interval tables instead build
 * a new state per row over the same model. Positions on an edge run from 0 to 1 in the direction
 * being asked about.
 */
#include "host/model/ForwardStarState.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/NetworkModel.h"

#include "tests/support/HandNetwork.h"

namespace host {
namespace {

using testing::kHandMeters;
using testing::kHandMinutes;
using testing::kHandOneway;
using testing::kHandRoadClass;

// Both constants name edge 7, but adjustments are kept per direction: one added through the first
// is not seen by a query through the second.
constexpr DirectedEdge kAlong7{7, Direction::Along};
constexpr DirectedEdge kAgainst7{7, Direction::Against};
// NaN compares false with every number, so neither an ordering check nor a bounds check written as
// a plain comparison notices it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The state starts without adjustments in each test because GoogleTest constructs a new fixture
// object for each one.
class ForwardStarStateTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp makes GoogleTest skip the test body, so the tests can use both
    // pointers without checking them.
    void SetUp() override {
        const NetworkResult built = testing::BuildHandNetwork();
        ASSERT_TRUE(built.ok()) << built.error.message;
        // Kept in the fixture as well as passed to the state, because some tests construct further
        // states over the same network.
        model_ = built.network;
        state_ = std::make_unique<ForwardStarState>(model_);
    }

    // Declared before state_, so it is destroyed after it. The const element type lets several
    // states share one network without altering it.
    std::shared_ptr<const NetworkModel> model_;
    std::unique_ptr<ForwardStarState> state_;
};

// A stretch of one edge direction. Equal bounds make it a point, and the bounds may come reversed.
// The interval table reuses it for scaled stretches.
struct Barrier {
    DirectedEdge edge;
    double from;
    double to;
};

// One barrier layout with one query. The bounds in expected are in the direction of the queried
// edge, which need not be the direction of the barriers.
struct RangeCase {
    const char* name;
    std::vector<Barrier> barriers;
    DirectedEdge edge;
    double p;
    TraversableRange expected;
    // Tells whether the whole direction is closed, not whether p is. A point barrier under p gives
    // an empty range but leaves this false.
    bool blocked;
};

// A flag is true only if the range runs to that end of the edge and no barrier sits there. A
// closed position yields itself as both bounds with both flags clear. For "between", p = 0.5 lies
// above 0.2-0.3 and below 0.6-0.7, so the range is 0.3 to 0.6 although the upper barrier was added
// first.
TEST_F(ForwardStarStateTest, RangeAroundFollowsTheBarrierFlagRule) {
    const RangeCase cases[] = {
        // An edge without barriers is open end to end.
        {"none", {}, kAlong7, 0.3, {0.0, 1.0, true, true}, false},
        // A point barrier at 0.5: the pieces on either side end at it with a clear flag; on it, closed.
        {"before point", {{kAlong7, 0.5, 0.5}}, kAlong7, 0.2, {0.0, 0.5, true, false}, false},
        {"on point", {{kAlong7, 0.5, 0.5}}, kAlong7, 0.5, {0.5, 0.5, false, false}, false},
        {"after point", {{kAlong7, 0.5, 0.5}}, kAlong7, 0.8, {0.5, 1.0, false, true}, false},
        // Barriers belong to one direction; 0.3 digitised is 0.7 in direction 2.
        {"other direction open", {{kAlong7, 0.5, 0.5}}, kAgainst7, 0.5, {0.0, 1.0, true, true}, false},
        {"against before", {{kAgainst7, 0.7, 0.7}}, kAgainst7, 0.5, {0.0, 0.7, true, false}, false},
        {"against after", {{kAgainst7, 0.7, 0.7}}, kAgainst7, 0.9, {0.7, 1.0, false, true}, false},
        // A barrier at an end keeps that end's bound but clears its flag.
        {"barrier at end", {{kAlong7, 1.0, 1.0}}, kAlong7, 0.5, {0.0, 1.0, true, false}, false},
        {"barrier at start", {{kAlong7, 0.0, 0.0}}, kAlong7, 0.5, {0.0, 1.0, false, true}, false},
        {"on end barrier", {{kAlong7, 1.0, 1.0}}, kAlong7, 1.0, {1.0, 1.0, false, false}, false},
        // Between two ranges neither bound reaches a junction.
        {"between",
         {{kAlong7, 0.6, 0.7}, {kAlong7, 0.2, 0.3}},
         kAlong7,
         0.5,
         {0.3, 0.6, false, false},
         false},
        {"below both",
         {{kAlong7, 0.6, 0.7}, {kAlong7, 0.2, 0.3}},
         kAlong7,
         0.1,
         {0.0, 0.2, true, false},
         false},
        {"inside range", {{kAlong7, 0.2, 0.3}}, kAlong7, 0.25, {0.25, 0.25, false, false}, false},
        // Overlapping and touching ranges merge; reversed bounds are put in order.
        {"overlap",
         {{kAlong7, 0.2, 0.5}, {kAlong7, 0.4, 0.6}},
         kAlong7,
         0.55,
         {0.55, 0.55, false, false},
         false},
        {"after overlap",
         {{kAlong7, 0.2, 0.5}, {kAlong7, 0.4, 0.6}},
         kAlong7,
         0.7,
         {0.6, 1.0, false, true},
         false},
        {"touching",
         {{kAlong7, 0.2, 0.4}, {kAlong7, 0.4, 0.6}},
         kAlong7,
         0.9,
         {0.6, 1.0, false, true},
         false},
        {"reversed", {{kAlong7, 0.6, 0.4}}, kAlong7, 0.3, {0.0, 0.4, true, false}, false},
        {"swallowing",
         {{kAlong7, 0.3, 0.35}, {kAlong7, 0.6, 0.65}, {kAlong7, 0.2, 0.7}},
         kAlong7,
         0.8,
         {0.7, 1.0, false, true},
         false},
        // Ranges that cover the whole direction block it, also when they cover it together.
        {"full edge", {{kAlong7, 0.0, 1.0}}, kAlong7, 0.4, {0.4, 0.4, false, false}, true},
        {"halves", {{kAlong7, 0.5, 1.0}, {kAlong7, 0.0, 0.5}}, kAlong7, 0.9, {0.9, 0.9, false, false}, true},
        {"halves, lower first",
         {{kAlong7, 0.0, 0.5}, {kAlong7, 0.5, 1.0}},
         kAlong7,
         0.9,
         {0.9, 0.9, false, false},
         true},
        {"gap", {{kAlong7, 0.0, 0.5}, {kAlong7, 0.6, 1.0}}, kAlong7, 0.55, {0.5, 0.6, false, false}, false},
        // A range without numbers or direction is not stored.
        {"not a number",
         {{kAlong7, kNaN, 0.5}, {kAlong7, 0.4, kNaN}},
         kAlong7,
         0.3,
         {0.0, 1.0, true, true},
         false},
        {"no direction", {{{7, Direction::None}, 0.2, 0.5}}, kAlong7, 0.3, {0.0, 1.0, true, true}, false},
    };
    for (const RangeCase& c : cases) {
        // The expectations below are not fatal, so several rows can fail in one run; the trace
        // tells them apart.
        SCOPED_TRACE(c.name);
        // A new state per row keeps the barriers of earlier rows out of this one.
        ForwardStarState state(model_);
        for (const Barrier& b : c.barriers) {
            state.AddEdgeBarrier(b.edge, b.from, b.to);
        }
        const TraversableRange r = state.RangeAround(c.edge, c.p);
        EXPECT_DOUBLE_EQ(r.low, c.expected.low);
        EXPECT_DOUBLE_EQ(r.high, c.expected.high);
        EXPECT_EQ(r.lowReachesEnd, c.expected.lowReachesEnd);
        EXPECT_EQ(r.highReachesEnd, c.expected.highReachesEnd);
        // Blocking needs the merged barriers to cover 0 to 1 without a gap: 0-0.5 with 0.5-1
        // blocks, while 0-0.5 with 0.6-1 leaves 0.5 to 0.6 open.
        EXPECT_EQ(state.IsEdgeBlocked(c.edge), c.blocked);
    }
}

// Puts two adjustments on junctions and two on edge 7, then clears one element type at a time and
// checks that the other kept its own.
TEST_F(ForwardStarStateTest, ClearingRemovesOnlyItsElementType) {
    state_->AddJunctionBarrier(6);
    state_->AddJunctionValue(10, kHandMinutes, 1.0);
    state_->AddEdgeBarrier(kAlong7, 0.5, 0.5);
    state_->ScaleEdgeValue(kAlong7, 0.0, 1.0, kHandMinutes, 2.0);
    EXPECT_TRUE(state_->IsJunctionBarrier(6));
    EXPECT_FALSE(state_->IsJunctionBarrier(5));

    state_->ClearEdges();
    // With the point barrier still in place, a query at 0.5 would return an empty range with both
    // flags clear, so two true flags show that it is gone.
    EXPECT_TRUE(state_->RangeAround(kAlong7, 0.5).highReachesEnd);
    EXPECT_FALSE(state_->HasEdgeAdjustment(kAlong7, kHandMinutes));
    EXPECT_TRUE(state_->RangeAround(kAlong7, 0.5).lowReachesEnd);
    EXPECT_TRUE(state_->IsJunctionBarrier(6));
    EXPECT_DOUBLE_EQ(state_->JunctionValue(10, kHandMinutes, 0.25), 1.25);

    // ClearEdges removed the first barrier; without a new one, the last expectation would have no
    // edge barrier left to find after ClearJunctions.
    state_->AddEdgeBarrier(kAlong7, 0.5, 0.5);
    state_->ClearJunctions();
    EXPECT_FALSE(state_->IsJunctionBarrier(6));
    EXPECT_DOUBLE_EQ(state_->JunctionValue(10, kHandMinutes, 0.25), 0.25);
    // From 0.8 the range reaches down to the barrier at 0.5, so a clear low flag proves that the
    // barrier survived.
    EXPECT_FALSE(state_->RangeAround(kAlong7, 0.8).lowReachesEnd);
}

// Factors multiply to 2 * 3 = 6 and the addition comes last: 0.25 * 6 + 0.5 = 2.0. Adding before
// scaling would give 4.5.
TEST_F(ForwardStarStateTest, JunctionValuesAreScaledThenRaised) {
    state_->ScaleJunctionValue(10, kHandMinutes, 2.0);
    state_->ScaleJunctionValue(10, kHandMinutes, 3.0);
    state_->AddJunctionValue(10, kHandMinutes, 0.5);
    EXPECT_DOUBLE_EQ(state_->JunctionValue(10, kHandMinutes, 0.25), 0.25 * 6.0 + 0.5);
    // A closed junction stays closed; other junctions and attributes are untouched.
    EXPECT_DOUBLE_EQ(state_->JunctionValue(10, kHandMinutes, -1.0), -1.0);
    EXPECT_DOUBLE_EQ(state_->JunctionValue(9, kHandMinutes, 0.25), 0.25);
    // The 7 has no effect on the 3.0 read back, because this attribute is not a cost.
    state_->AddJunctionValue(10, kHandMeters, 7.0);
    EXPECT_DOUBLE_EQ(state_->JunctionValue(10, kHandMeters, 3.0), 3.0);
}

// One portion of edge 7 along, from one position to another, queried against the adjustments that
// the test sets up once for all rows.
struct PortionCase {
    const char* name;
    int32_t attribute;
    // The unadjusted value of the whole edge, handed in by the caller. A negative one means the
    // edge cannot be traversed.
    double plain;
    double from;
    double to;
    double expected;
};

TEST_F(ForwardStarStateTest, EdgeValueFollowsTheAttributeRule) {
    // Minutes on edge 7 along: x2 over [0.25, 0.75], x3 over [0.5, 1], 1.5 added at 0.4.
    state_->ScaleEdgeValue(kAlong7, 0.25, 0.75, kHandMinutes, 2.0);
    // Overlaps the previous stretch on 0.5 to 0.75, where the factors multiply to 6 instead of one
    // replacing the other.
    state_->ScaleEdgeValue(kAlong7, 0.5, 1.0, kHandMinutes, 3.0);
    // Equal bounds place the cost at a single point, so it is charged whole or not at all, never
    // shared out by length.
    state_->AddEdgeValue(kAlong7, 0.4, 0.4, kHandMinutes, 1.5);
    // Adjustments of a descriptor are not applied.
    state_->ScaleEdgeValue(kAlong7, 0.0, 1.0, kHandMeters, 5.0);

    const PortionCase cases[] = {
        // s = 1 on [0, .25), 2 on [.25, .5), 6 on [.5, .75], 3 on (.75, 1].
        {"whole", kHandMinutes, 4.0, 0.0, 1.0, 4.0 * (0.25 + 0.5 + 1.5 + 0.75) + 1.5},
        {"unscaled start", kHandMinutes, 4.0, 0.0, 0.2, 0.8},
        {"across bounds", kHandMinutes, 4.0, 0.6, 0.9, 4.0 * (0.9 + 0.45)},
        // The added cost belongs to every portion that holds its point, ends included.
        {"ends at point", kHandMinutes, 4.0, 0.3, 0.4, 4.0 * 0.2 + 1.5},
        {"starts at point", kHandMinutes, 4.0, 0.4, 0.45, 4.0 * 0.1 + 1.5},
        {"the point alone", kHandMinutes, 4.0, 0.4, 0.4, 1.5},
        {"zero length elsewhere", kHandMinutes, 4.0, 0.6, 0.6, 0.0},
        // Not traversable stays so, whatever the portion.
        {"negative", kHandMinutes, -1.0, 0.3, 0.5, -1.0},
        {"negative zero length", kHandMinutes, -1.0, 0.4, 0.4, -1.0},
        // Descriptors are linear; restrictions and levels are the element's value.
        {"descriptor", kHandMeters, 100.0, 0.25, 0.5, 25.0},
        {"restriction", kHandOneway, 1.0, 0.25, 0.5, 1.0},
        {"hierarchy", kHandRoadClass, 2.0, 0.0, 0.1, 2.0},
    };
    for (const PortionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A small tolerance is needed because the piece lengths are differences of decimals that
        // have no exact binary form.
        EXPECT_NEAR(state_->EdgeValue(kAlong7, c.attribute, c.plain, c.from, c.to), c.expected, 1e-12);
    }
    // The other direction has no adjustment.
    EXPECT_DOUBLE_EQ(state_->EdgeValue(kAgainst7, kHandMinutes, 4.0, 0.0, 1.0), 4.0);
}

// Splitting a portion at p must not change its value. An added cost at p belongs to both halves,
// so the zero-length portion at p, which holds nothing but the costs added there, is subtracted
// once. At 0.35 two costs of 0.85 lie together, so that term is 1.7.
TEST_F(ForwardStarStateTest, PortionValuesAddUpOverASplitPoint) {
    // The fixed seed makes a failing trial repeatable with the same standard library; the
    // distribution's algorithm may differ between libraries.
    std::mt19937 random(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Holds both ends of the edge, where a cost has a portion on one side only, and 0.35 twice, so
    // that two costs must accumulate at one point.
    const std::vector<double> addedAt = {0.0, 0.35, 0.35, 0.8, 1.0};
    for (const double q : addedAt) {
        state_->AddEdgeValue(kAgainst7, q, q, kHandMinutes, 0.5 + q);
    }
    for (int i = 0; i < 6; ++i) {
        const double a = unit(random);
        const double b = unit(random);
        // The two draws come in random order, hence min and max. Factors lie between 0.5 and 2.5,
        // and the six stretches may overlap.
        state_->ScaleEdgeValue(kAgainst7, std::min(a, b), std::max(a, b), kHandMinutes,
                               0.5 + 2.0 * unit(random));
    }
    for (int trial = 0; trial < 200; ++trial) {
        // A braced list is evaluated from left to right, so the three draws are taken in a fixed
        // order.
        double x[3] = {unit(random), unit(random), unit(random)};
        // Every fourth split point is an added-cost point, whose cost must be counted once.
        if (trial % 4 == 0) {
            // Trials 0, 4, 8, 12 and 16 take the five added points in turn, and trial 20 starts
            // again with the first.
            x[1] = addedAt[static_cast<size_t>(trial / 4) % addedAt.size()];
        }
        // Sorting gives a <= p <= b, which the split below relies on.
        std::sort(std::begin(x), std::end(x));
        const double a = x[0];
        const double p = x[1];
        const double b = x[2];
        SCOPED_TRACE(trial);
        const double whole = state_->EdgeValue(kAgainst7, kHandMinutes, 3.0, a, b);
        const double split = state_->EdgeValue(kAgainst7, kHandMinutes, 3.0, a, p) +
                             state_->EdgeValue(kAgainst7, kHandMinutes, 3.0, p, b) -
                             state_->EdgeValue(kAgainst7, kHandMinutes, 3.0, p, p);
        EXPECT_NEAR(split, whole, 1e-9);
    }
}

// The scaled stretches and added points of one state, with the intervals they must produce.
struct IntervalCase {
    const char* name;
    std::vector<Barrier> scaled;
    std::vector<double> added;
    // A flat list of low, high pairs. A pair with equal ends stands for a point that carries an
    // added cost.
    std::vector<double> expected;
};

// Bounds of scaled stretches cut the edge into pieces, and each distinct added point also gets a
// pair of its own. For "both", cuts at 0.2, 0.5, 0.6 and 0.9 make five pieces, and the point at
// 0.6 makes a sixth pair, hence twelve numbers. Bounds at 0 or 1 cut nothing, and a scaled point
// cuts without getting a pair.
TEST_F(ForwardStarStateTest, EdgeIntervalsCoverTheWholeEdge) {
    const IntervalCase cases[] = {
        {"added inside", {}, {0.4}, {0.0, 0.4, 0.4, 0.4, 0.4, 1.0}},
        {"added at start", {}, {0.0}, {0.0, 0.0, 0.0, 1.0}},
        {"added at end", {}, {1.0}, {0.0, 1.0, 1.0, 1.0}},
        {"scaled middle", {{kAlong7, 0.25, 0.75}}, {}, {0.0, 0.25, 0.25, 0.75, 0.75, 1.0}},
        {"scaled whole", {{kAlong7, 0.0, 1.0}}, {}, {0.0, 1.0}},
        {"scaled point", {{kAlong7, 0.5, 0.5}}, {}, {0.0, 0.5, 0.5, 1.0}},
        {"both",
         {{kAlong7, 0.2, 0.6}, {kAlong7, 0.5, 0.9}},
         {0.6},
         {0.0, 0.2, 0.2, 0.5, 0.5, 0.6, 0.6, 0.6, 0.6, 0.9, 0.9, 1.0}},
        {"same point twice", {}, {0.3, 0.3}, {0.0, 0.3, 0.3, 0.3, 0.3, 1.0}},
    };
    for (const IntervalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ForwardStarState state(model_);
        for (const Barrier& s : c.scaled) {
            // The factor, like the added cost below, does not show in the result; only the
            // positions shape the intervals.
            state.ScaleEdgeValue(s.edge, s.from, s.to, kHandMinutes, 2.0);
        }
        for (const double q : c.added) {
            state.AddEdgeValue(kAlong7, q, q, kHandMinutes, 1.0);
        }
        const std::vector<double> intervals = state.EdgeIntervals(kAlong7, kHandMinutes);
        // Compares doubles exactly, so the positions must come back just as they were passed in.
        EXPECT_EQ(intervals, c.expected);
        // front() and back() are undefined on an empty vector, so this check has to end the test.
        ASSERT_FALSE(intervals.empty());
        ASSERT_EQ(intervals.size() % 2, 0u);
        EXPECT_EQ(intervals.front(), 0.0);
        EXPECT_EQ(intervals.back(), 1.0);
        for (size_t i = 1; i < intervals.size(); ++i) {
            // Equality is allowed, because neighbouring pairs share a bound and an added point
            // repeats its own.
            EXPECT_LE(intervals[i - 1], intervals[i]);
        }
        // No attribute, direction or edge without an adjustment has intervals.
        EXPECT_TRUE(state.EdgeIntervals(kAlong7, kHandMeters).empty());
        EXPECT_TRUE(state.EdgeIntervals(kAgainst7, kHandMinutes).empty());
        EXPECT_TRUE(state.EdgeIntervals({8, Direction::Along}, kHandMinutes).empty());
        EXPECT_TRUE(state.HasEdgeAdjustment(kAlong7, kHandMinutes));
        EXPECT_FALSE(state.HasEdgeAdjustment(kAgainst7, kHandMinutes));
    }
}

TEST_F(ForwardStarStateTest, AnEmptyStateLeavesThePlainNetwork) {
    EXPECT_FALSE(state_->IsJunctionBarrier(1));
    EXPECT_FALSE(state_->IsEdgeBlocked(kAlong7));
    EXPECT_TRUE(state_->EdgeIntervals(kAlong7, kHandMinutes).empty());
    EXPECT_DOUBLE_EQ(state_->EdgeValue(kAlong7, kHandMinutes, 2.0, 0.25, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(state_->JunctionValue(10, kHandMinutes, 0.25), 0.25);
    // Positions outside [0, 1] are taken at the nearest end.
    const TraversableRange r = state_->RangeAround(kAlong7, 1.5);
    EXPECT_DOUBLE_EQ(r.low, 0.0);
    EXPECT_DOUBLE_EQ(r.high, 1.0);
    EXPECT_TRUE(r.lowReachesEnd && r.highReachesEnd);
}

}  // namespace
}  // namespace host
