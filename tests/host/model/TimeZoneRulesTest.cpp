#include "host/model/TimeZoneRules.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/com/oledate.h"

namespace host {
namespace {

constexpr double kHour = 1.0 / 24.0;
// A tenth of a millisecond, in days.
constexpr double kTolerance = 1e-9;

DATE Date(int year, int month, int day, int hour, int minute) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    DATE value = 0.0;
    EXPECT_TRUE(SystemTimeToVariantTime(&time, &value));
    return value;
}

// Five hours behind UTC; daylight from the second Sunday of March to the first Sunday of November, both
// at 02:00 standard time. In 2026 those are March 8 and November 1.
TimeZoneRule Eastern() {
    return TimeZoneRule{-300, DaylightRule{3, 2, 0, 120, 11, 1, 0, 120, 60}};
}

// Ten hours ahead; daylight from the first Sunday of October to the first Sunday of April (03:00).
TimeZoneRule Southern() {
    return TimeZoneRule{600, DaylightRule{10, 1, 0, 120, 4, 1, 0, 180, 60}};
}

// One hour ahead; daylight from the last Sunday of March (2026-03-29) to the last of October (10-25).
TimeZoneRule LastSundays() {
    return TimeZoneRule{60, DaylightRule{3, 5, 0, 120, 10, 5, 0, 180, 60}};
}

TEST(TimeZoneRules, ConvertsAroundBothDaylightTransitions) {
    struct Case {
        const char* name;
        TimeZoneRule zone;
        DATE local;
        DATE utc;
    };

    const Case cases[] = {
        // Spring forward: 02:00 .. 03:00 local does not exist and is read as standard time.
        {"before the start", Eastern(), Date(2026, 3, 8, 1, 30), Date(2026, 3, 8, 6, 30)},
        {"skipped hour", Eastern(), Date(2026, 3, 8, 2, 30), Date(2026, 3, 8, 7, 30)},
        {"after the start", Eastern(), Date(2026, 3, 8, 3, 30), Date(2026, 3, 8, 7, 30)},
        {"summer", Eastern(), Date(2026, 7, 1, 12, 0), Date(2026, 7, 1, 16, 0)},
        // Fall back: 02:00 .. 03:00 local happens twice and is read as daylight time.
        {"before the end", Eastern(), Date(2026, 11, 1, 1, 30), Date(2026, 11, 1, 5, 30)},
        {"repeated hour", Eastern(), Date(2026, 11, 1, 2, 30), Date(2026, 11, 1, 6, 30)},
        {"after the end", Eastern(), Date(2026, 11, 1, 3, 30), Date(2026, 11, 1, 8, 30)},
        {"winter", Eastern(), Date(2026, 1, 15, 12, 0), Date(2026, 1, 15, 17, 0)},
        // A daylight period across the new year.
        {"southern summer", Southern(), Date(2026, 1, 15, 23, 0), Date(2026, 1, 15, 12, 0)},
        {"southern winter", Southern(), Date(2026, 7, 15, 10, 0), Date(2026, 7, 15, 0, 0)},
        // Week 5 is the last weekday of the month.
        {"last Sunday, before", LastSundays(), Date(2026, 3, 29, 1, 59), Date(2026, 3, 29, 0, 59)},
        {"last Sunday, after", LastSundays(), Date(2026, 3, 29, 3, 0), Date(2026, 3, 29, 1, 0)},
        {"week before the last Sunday", LastSundays(), Date(2026, 3, 22, 12, 0), Date(2026, 3, 22, 11, 0)},
        // Without daylight rules only the offset applies, also before day 0, where OLE dates are not linear.
        {"fixed offset", TimeZoneRule{-90, std::nullopt}, Date(2026, 5, 5, 10, 0), Date(2026, 5, 5, 11, 30)},
        {"before day 0", TimeZoneRule{360, std::nullopt}, Date(1899, 12, 29, 12, 0),
         Date(1899, 12, 29, 6, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(LocalToUtc(c.zone, c.local), c.utc, kTolerance);
    }
}

TEST(TimeZoneRules, LocalTimesJumpAtTheTransitions) {
    struct Case {
        const char* name;
        DATE utc;
        DATE local;
    };

    const Case cases[] = {
        {"last standard minute in spring", Date(2026, 3, 8, 6, 59), Date(2026, 3, 8, 1, 59)},
        {"first daylight minute", Date(2026, 3, 8, 7, 0), Date(2026, 3, 8, 3, 0)},
        {"last daylight minute", Date(2026, 11, 1, 5, 59), Date(2026, 11, 1, 1, 59)},
        {"repeated hour, first pass", Date(2026, 11, 1, 6, 30), Date(2026, 11, 1, 2, 30)},
        {"repeated hour, second pass", Date(2026, 11, 1, 7, 30), Date(2026, 11, 1, 2, 30)},
        {"after the end", Date(2026, 11, 1, 8, 0), Date(2026, 11, 1, 3, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(UtcToLocal(Eastern(), c.utc), c.local, kTolerance);
    }
}

TEST(TimeZoneRules, LocalTimesRoundTripExceptInTheSkippedHour) {
    const TimeZoneRule zones[] = {Eastern(), Southern(), LastSundays()};
    for (const TimeZoneRule& zone : zones) {
        SCOPED_TRACE(zone.offsetMinutes);
        int skipped = 0;
        const DATE first = Date(2026, 1, 1, 0, 0);
        for (int step = 0; step < 365 * 48; ++step) {
            const DATE local = first + step * kHour / 2;
            if (std::fabs(UtcToLocal(zone, LocalToUtc(zone, local)) - local) > kTolerance) {
                ++skipped;
            }
        }
        // The samples at :00 and :30 of the one skipped hour of the year.
        EXPECT_EQ(skipped, 2);
    }
}

TEST(TimeZoneRules, UtcRoundTripsThroughLocalTime) {
    const DATE first = Date(2026, 1, 1, 0, 15);
    int ambiguous = 0;
    for (int step = 0; step < 365 * 24; ++step) {
        const DATE utc = first + step * kHour;
        if (std::fabs(LocalToUtc(Eastern(), UtcToLocal(Eastern(), utc)) - utc) > kTolerance) {
            ++ambiguous;
        }
    }
    // Only the second pass through the repeated hour reads back as its first pass.
    EXPECT_EQ(ambiguous, 1);
}

TEST(TimeZoneRules, ZeroRuleIsTheIdentity) {
    const TimeZoneRule zone;
    for (const DATE t : {Date(2026, 3, 8, 2, 30), -1.25, 0.0, 45000.75}) {
        EXPECT_DOUBLE_EQ(LocalToUtc(zone, t), t);
        EXPECT_DOUBLE_EQ(UtcToLocal(zone, t), t);
    }
}

}  // namespace
}  // namespace host
