/*
 * Exercises the counter, the runtime clock, Sleep and the wall-clock functions. The steady-clock
 * tests compare real readings with each other, while the others install scoped objects that take
 * over sleeping or the current time until they are destroyed. Under a fixed time, the system,
 * local and C runtime functions must agree on one moment and one UTC offset. Nested scopes have to
 * end in reverse order, each giving control back to the one around it.
 */
#include "platform/os/clock.h"

#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Uses EXPECT because a fatal assertion cannot appear in a function that returns a value. After a
// failed call the zero-initialised counter is at hand, and the test is already marked as failed.
int64_t Counter() {
    LARGE_INTEGER counter{};
    EXPECT_TRUE(QueryPerformanceCounter(&counter));
    return counter.QuadPart;
}

TEST(Clock, PerformanceCounterIsNanosecondsOfASteadyClock) {
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1'000'000'000);
    const int64_t first = Counter();
    const int64_t second = Counter();
    // Equal readings are allowed, since two calls may fall within the same tick; only a step
    // backwards fails.
    EXPECT_LE(first, second);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

// clock() counts milliseconds of the same steady clock: bracketed by two counter readings, its difference
// lies within the bracket's length in milliseconds, whatever the scheduler does.
TEST(Clock, RuntimeClockCountsMillisecondsOfTheSteadyClock) {
    EXPECT_EQ(platform::crt::kClocksPerSec, 1000);
    const int64_t outerStart = Counter();
    const int64_t clockStart = platform::crt::clock();
    const int64_t innerStart = Counter();
    // Gives the clocks a span to measure: a runtime clock stuck at one value would miss the lower
    // bound below.
    Sleep(3);
    const int64_t innerEnd = Counter();
    const int64_t clockEnd = platform::crt::clock();
    const int64_t outerEnd = Counter();
    EXPECT_GE(clockStart, 0);
    // Whole milliseconds between two truncated readings are never fewer than the truncated inner
    // span.
    EXPECT_GE(clockEnd - clockStart, (innerEnd - innerStart) / 1'000'000);
    // The extra 1 covers truncation at both ends: readings at 0.9 ms and 4.1 ms become 0 and 4, a
    // difference of 4 although only 3.2 ms passed.
    EXPECT_LE(clockEnd - clockStart, (outerEnd - outerStart) / 1'000'000 + 1);
}

// The innermost observer alone receives a request. 250 goes to the first, the next value only to
// the second, and 7 to the first again once the second is gone.
TEST(Clock, SleepObserversTakeTheRequestsAndNest) {
    std::vector<DWORD> outer;
    std::vector<DWORD> inner;
    {
        platform::clock::ScopedSleepObserver first([&](DWORD ms) { outer.push_back(ms); });
        Sleep(250);
        {
            platform::clock::ScopedSleepObserver second([&](DWORD ms) { inner.push_back(ms); });
            // This value is INFINITE, a wait without end, so the test can only finish because an
            // observer takes the request in place of the wait.
            Sleep(0xFFFFFFFF);
        }
        Sleep(7);
    }
    EXPECT_EQ(outer, (std::vector<DWORD>{250, 7}));
    EXPECT_EQ(inner, (std::vector<DWORD>{0xFFFFFFFF}));
}

TEST(Clock, FixedTimeDrivesLocalAndSystemTime) {
    struct Case {
        const char* name;
        int64_t utcSeconds;
        // Seconds added to UTC to get local time, so zones west of Greenwich are negative.
        int32_t offset;
        SYSTEMTIME local;
        SYSTEMTIME system;
    };

    // SYSTEMTIME fields: year, month, day of week (0 = Sunday), day, hour, minute, second, milliseconds.
    const Case cases[] = {
        {"offset moves into a leap day's next day",
         1709249415,
         3600,
         {2024, 3, 5, 1, 0, 30, 15, 0},
         {2024, 2, 4, 29, 23, 30, 15, 0}},
        {"negative offset moves into the previous year",
         946692000,
         -5 * 3600,
         {1999, 12, 5, 31, 21, 0, 0, 0},
         {2000, 1, 6, 1, 2, 0, 0, 0}},
        {"before 1970", -1, 0, {1969, 12, 3, 31, 23, 59, 59, 0}, {1969, 12, 3, 31, 23, 59, 59, 0}},
        {"half-hour zone", 0, 5 * 3600 + 1800, {1970, 1, 4, 1, 5, 30, 0, 0}, {1970, 1, 4, 1, 0, 0, 0, 0}},
    };
    // SYSTEMTIME has no equality operator, so the fields are compared one by one. Milliseconds
    // must be 0 because the fixed moment is given in whole seconds.
    auto same = [](const SYSTEMTIME& a, const SYSTEMTIME& b) {
        return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek &&
               a.wDay == b.wDay && a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond &&
               a.wMilliseconds == b.wMilliseconds;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be in place before the reads below, and ends with each iteration so that rows do
        // not affect each other.
        platform::clock::ScopedFixedTime fixed(c.utcSeconds, c.offset);
        SYSTEMTIME local{};
        SYSTEMTIME system{};
        GetLocalTime(&local);
        GetSystemTime(&system);
        EXPECT_TRUE(same(local, c.local))
            << local.wYear << "-" << local.wMonth << "-" << local.wDay << " " << local.wHour << ":"
            << local.wMinute << " dow " << local.wDayOfWeek;
        EXPECT_TRUE(same(system, c.system)) << system.wYear << "-" << system.wMonth << "-" << system.wDay;
        int64_t stored = 0;
        // The moment comes back twice, as the return value and through the pointer.
        EXPECT_EQ(platform::crt::time(&stored), c.utcSeconds);
        EXPECT_EQ(stored, c.utcSeconds);
        const platform::clock::Now now = platform::clock::CurrentTime();
        EXPECT_EQ(now.utcSeconds, c.utcSeconds);
        EXPECT_EQ(now.utcOffsetSeconds, c.offset);
    }
}

// The converted moment is 0, not the fixed one; only the offset is borrowed. One hour past the
// epoch gives 01:00 on Thursday, 1 January 1970.
TEST(Clock, LocalTimeUsesTheFixedOffsetForEveryMoment) {
    platform::clock::ScopedFixedTime fixed(1709249415, 3600);
    std::tm tm{};
    ASSERT_TRUE(platform::crt::localtime(0, &tm));
    // tm counts years from 1900 and months, weekdays and days of the year from 0, so 70, 0, 4 and
    // 0 mean 1970, January, Thursday and the first day.
    EXPECT_EQ(tm.tm_year, 70);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_hour, 1);
    EXPECT_EQ(tm.tm_wday, 4);
    EXPECT_EQ(tm.tm_yday, 0);
    EXPECT_EQ(tm.tm_gmtoff, 3600);
    EXPECT_EQ(tm.tm_isdst, 0);
    EXPECT_FALSE(platform::crt::localtime(0, nullptr));
}

TEST(Clock, FixedTimesNestAndRestore) {
    {
        platform::clock::ScopedFixedTime outer(100, 60);
        {
            platform::clock::ScopedFixedTime inner(200, -60);
            EXPECT_EQ(platform::crt::time(nullptr), 200);
            EXPECT_EQ(platform::clock::CurrentTime().utcOffsetSeconds, -60);
        }
        // Ending the inner scope brings back the outer moment and offset, not the system clock.
        EXPECT_EQ(platform::crt::time(nullptr), 100);
        EXPECT_EQ(platform::clock::CurrentTime().utcOffsetSeconds, 60);
    }
    // Back on the system clock, which is far past these fixed moments.
    EXPECT_GT(platform::crt::time(nullptr), 200);
}

TEST(Clock, ExtremeFixedTimesAreClampedToWhatSystemTimeHolds) {
    SYSTEMTIME time{};
    {
        // Adding the positive offset to the largest int64_t would overflow, so the local time has
        // to be limited without forming that sum.
        platform::clock::ScopedFixedTime fixed(std::numeric_limits<int64_t>::max(), 3600);
        GetLocalTime(&time);
        EXPECT_EQ(time.wYear, 30827);
        std::tm tm{};
        // Unlike GetLocalTime, which clamps to year 30827, localtime reports a moment it cannot
        // express by returning false.
        EXPECT_FALSE(platform::crt::localtime(std::numeric_limits<int64_t>::max(), &tm));
    }
    {
        platform::clock::ScopedFixedTime fixed(std::numeric_limits<int64_t>::min(), -3600);
        GetSystemTime(&time);
        EXPECT_EQ(time.wYear, 1601);
        EXPECT_EQ(time.wMonth, 1);
        EXPECT_EQ(time.wDay, 1);
    }
    // Passes by returning: there is no result to check for a null pointer.
    GetLocalTime(nullptr);
}

}  // namespace
