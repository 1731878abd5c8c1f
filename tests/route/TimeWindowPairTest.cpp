/*
 * Checks a record of up to two time windows and the tolerant comparison of doubles. The setters
 * are tried on empty, single and double records, and whatever they leave must pass Validate.
 * Validate is then given records altered by hand, which the setters would have refused. The first
 * window has to be set before the second.
 */
#include "route/types/TimeWindowPair.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace meridane {
namespace {

constexpr double kOpen = kOpenTime;

// Compares the count and all six slots exactly, so that a refused setter is caught even if it
// changed a slot the count does not cover.
bool SameRecord(const TimeWindowPair& a, const TimeWindowPair& b) {
    return a.count == b.count && a.start1 == b.start1 && a.end1 == b.end1 && a.latest1 == b.latest1 &&
           a.start2 == b.start2 && a.end2 == b.end2 && a.latest2 == b.latest2;
}

// Sets the first window before the second, because SetTW2 is refused on an empty record. It uses
// EXPECT because ASSERT cannot be used in a function that returns a value.
TimeWindowPair WithWindows(double s1, double e1, double l1, double s2, double e2, double l2) {
    TimeWindowPair pair;
    EXPECT_TRUE(pair.SetTW1(s1, e1, l1));
    EXPECT_TRUE(pair.SetTW2(s2, e2, l2));
    return pair;
}

TEST(TimeWindowPair, SettersCheckEachWindowAndLeaveTheRecordOnFailure) {
    struct Case {
        const char* name;
        TimeWindowPair before;
        bool second;  // SetTW2 rather than SetTW1
        double start, end, latest;
        bool accepted;
        uint32_t count;
    };

    const TimeWindowPair empty;
    TimeWindowPair one;
    one.SetTW1(0, 10, kOpen);
    const TimeWindowPair two = WithWindows(0, 10, 15, 20, 30, kOpen);
    // A window needs 0 <= start <= end <= latest, so 0, 0, 0 is allowed. The second window must
    // start strictly after the first one's end: 10 against 10 fails. It must also start after the
    // first one's latest, unless that is open: with a second start of 20, a latest of 25 fails and
    // kOpen passes.
    const Case kCases[] = {
        {"a point window on an empty record", empty, false, 0, 0, 0, true, 1},
        {"start after end", empty, false, 5, 4, 10, false, 0},
        {"end after latest", empty, false, 0, 10, 9, false, 0},
        {"a negative start", empty, false, -1, 4, 10, false, 0},
        {"a negative latest", empty, false, 0, 0, -1, false, 0},
        {"replacing the only window", one, false, 2, 3, 4, true, 1},
        {"a second window after the first", one, true, 20, 30, kOpen, true, 2},
        {"a second window that the first one's end reaches", one, true, 10, 30, kOpen, false, 1},
        {"a second window on an empty record", empty, true, 20, 30, kOpen, false, 0},
        {"a second window out of order", one, true, 30, 20, kOpen, false, 1},
        {"a first window whose latest reaches the second", two, false, 0, 10, 25, false, 2},
        {"a first window whose latest is open", two, false, 0, 10, kOpen, true, 2},
        {"a first window whose end reaches the second", two, false, 0, 20, kOpen, false, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, so that c.before stays as it was for the comparison after a refused
        // call.
        TimeWindowPair pair = c.before;
        const bool accepted =
            c.second ? pair.SetTW2(c.start, c.end, c.latest) : pair.SetTW1(c.start, c.end, c.latest);
        EXPECT_EQ(accepted, c.accepted);
        EXPECT_EQ(pair.count, c.count);
        if (!accepted) {
            EXPECT_TRUE(SameRecord(pair, c.before));
        } else if (c.second) {
            EXPECT_EQ(pair.start2, c.start);
            EXPECT_EQ(pair.latest2, c.latest);
        } else {
            EXPECT_EQ(pair.start1, c.start);
            EXPECT_EQ(pair.end1, c.end);
            EXPECT_EQ(pair.latest1, c.latest);
        }
        // Whatever the setters leave validates.
        EXPECT_TRUE(pair.Validate());
    }
}

TEST(TimeWindowPair, ValidateAcceptsExactlyTheRecordsTheSettersBuild) {
    struct Case {
        const char* name;
        TimeWindowPair pair;
        bool valid;
    };

    // Each bad record starts as a valid one and has one field changed directly, so that a single
    // rule is broken. Here an unused second slot is set while the count stays at 1.
    TimeWindowPair oneWithSecondSlot;
    oneWithSecondSlot.SetTW1(0, 1, 2);
    oneWithSecondSlot.start2 = 5.0;
    TimeWindowPair three = WithWindows(0, 1, 2, 3, 4, 5);
    three.count = 3;
    // The first latest is open, so only the first end, moved to 3 where the second window starts,
    // can make this record invalid.
    TimeWindowPair touching = WithWindows(0, 1, kOpen, 3, 4, 5);
    touching.end1 = 3.0;
    TimeWindowPair lateIntoSecond = WithWindows(0, 1, 2, 3, 4, 5);
    lateIntoSecond.latest1 = 3.0;
    TimeWindowPair secondOutOfOrder = WithWindows(0, 1, 2, 3, 4, 5);
    secondOutOfOrder.end2 = 6.0;
    TimeWindowPair firstOutOfOrder;
    firstOutOfOrder.SetTW1(0, 1, 2);
    firstOutOfOrder.start1 = 1.5;
    const Case kCases[] = {
        {"a fresh record", TimeWindowPair{}, true},
        {"one window with the second slots negative",
         [] {
             TimeWindowPair p;
             p.SetTW1(0, 1, 2);
             return p;
         }(),
         true},
        {"one window with a second slot set", oneWithSecondSlot, false},
        {"two windows, the first latest open", WithWindows(0, 1, kOpen, 3, 4, 5), true},
        {"a count of 3", three, false},
        {"the first end at the second start", touching, false},
        {"the first latest at the second start", lateIntoSecond, false},
        {"the second end after its latest", secondOutOfOrder, false},
        {"the first start after its end", firstOutOfOrder, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pair.Validate(), c.valid);
    }
}

TEST(TimeWindowPair, AnEmptyRecordWithAnyOneSlotAtZeroIsInvalid) {
    // Zero is a real time, as a window of 0, 0, 0 is accepted, so it cannot stand for an unused
    // slot. The member pointers let each slot be tried alone on a fresh record.
    for (double TimeWindowPair::*slot :
         {&TimeWindowPair::start1, &TimeWindowPair::end1, &TimeWindowPair::latest1, &TimeWindowPair::start2,
          &TimeWindowPair::end2, &TimeWindowPair::latest2}) {
        TimeWindowPair pair;
        pair.*slot = 0.0;
        EXPECT_FALSE(pair.Validate());
    }
}

TEST(CompareDoublesRelative, ToleranceGrowsWithTheMagnitudes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        const char* name;
        double a;
        double b;
        int32_t expected;
    };

    // 2^-41 is about 4.5e-13. For values near 1 the sum is 2 and the tolerance about 9.1e-13, so
    // 1e-14 counts as equal and 1e-12 does not. Near 1e12 the tolerance is about 0.9, which covers
    // 0.5. Against zero it shrinks with the value, so even 1e-300 is greater. A NaN gives 0, so a
    // result of 0 does not prove that the two are equal.
    const Case kCases[] = {
        {"within 2^-41 of the sum", 1.0, 1.0 + 1e-14, 0},
        {"beyond it, below", 1.0, 1.0 + 1e-12, -1},
        {"beyond it, above", 1.0 + 1e-12, 1.0, 1},
        {"tiny against zero", 1e-300, 0.0, 1},
        {"both zero", 0.0, 0.0, 0},
        {"large values differing in the last digits", 1e12, 1e12 + 0.5, 0},
        {"a NaN", nan, 1.0, 0},
        {"opposite signs", -1.0, 1.0, -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompareDoublesRelative(c.a, c.b), c.expected);
    }
}

}  // namespace
}  // namespace meridane
