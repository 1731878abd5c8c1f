/*
 * Drives a scoped timer with a hand-moved clock and checks the seconds it adds to a caller's
 * total. The clock is a function pointer that reads fakeNow, so each test sets that value before
 * building the timer and again before stopping it.
 */
#include "containers/ClockTimer.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace meridane {
namespace {

// A clock the test moves by hand.
int64_t fakeNow = 0;

int64_t FakeClock() noexcept {
    return fakeNow;
}

TEST(ClockTimer, AddsElapsedSecondsWhenItGoesOutOfScope) {
    struct Case {
        const char* name;
        int64_t start;
        int64_t stop;
        double seconds;
    };

    // Seconds are the tick difference divided by 1000: 0x100000100 - 0xFFFFFF00 = 512 ticks, or
    // 0.512 s, so crossing 32 bits must not disturb the result.
    const Case cases[] = {
        {"1500 ticks", 1000, 2500, 1.5},
        {"nothing elapsed", 7, 7, 0.0},
        {"across the 32-bit wrap", 0xFFFFFF00, 0x100000100, 0.512},
        {"across the signed limit", 0x7FFFFFFF, 0x80000000 + 999, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double total = 10.0;
        fakeNow = c.start;
        {
            ClockTimer timer(&total, &FakeClock);
            fakeNow = c.stop;
        }
        EXPECT_DOUBLE_EQ(total, 10.0 + c.seconds);
    }
}

TEST(ClockTimer, ExplicitStopIsNotRepeatedByTheDestructor) {
    double total = 0.0;
    fakeNow = 100;
    {
        ClockTimer timer(&total, &FakeClock);
        fakeNow = 600;
        timer.stop();
        EXPECT_EQ(timer.stop_ticks(), 600);
        // If the destructor stopped the timer again, this later time would push the total past
        // 0.5.
        fakeNow = 5000;
    }
    EXPECT_DOUBLE_EQ(total, 0.5);

    // Without an accumulator the timer only records its stop time.
    fakeNow = 10;
    ClockTimer bare(nullptr, &FakeClock);
    fakeNow = 40;
    bare.stop();
    EXPECT_EQ(bare.start_ticks(), 10);
    EXPECT_EQ(bare.stop_ticks(), 40);

    // The runtime clock counts forward in milliseconds.
    double real = 0.0;
    { ClockTimer timer(&real); }
    EXPECT_GE(real, 0.0);
}

}  // namespace
}  // namespace meridane
