#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "com/interfaces.h"
#include "solver/date_time.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using platform::testing::TakeThreadError;

// 2023-03-15, a Wednesday.
constexpr double kWednesday = 45000.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(DateTime, ResolveGenericWeekdayFindsTheFirstDayOnOrAfterTheReference) {
    struct Case {
        const char* name;
        double referenceDate;
        double value;
        double expected;
    };

    const Case kCases[] = {
        // Weekday 0 is the reference date itself.
        {"reference date", kWednesday, 0.25, kWednesday + 0.25},
        // The reference day's own weekday is that day; earlier weekdays are next week.
        {"same weekday", kWednesday, 4.5, kWednesday + 0.5},
        {"Tuesday", kWednesday, 3.0, kWednesday + 6.0},
        {"Sunday", kWednesday, 1.0, kWednesday + 4.0},
        {"Saturday evening", kWednesday, 7.75, kWednesday + 3.75},
        // Day 0 of the calendar is a Saturday.
        {"from day 0, Saturday", 0.0, 7.0, 0.0},
        {"from day 0, Sunday", 0.0, 1.5, 1.5},
        // Not generic: unchanged.
        {"below 0", kWednesday, -0.5, -0.5},
        {"8", kWednesday, 8.0, 8.0},
        {"a date", kWednesday, 45001.5, 45001.5},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ResolveGenericWeekday(row.referenceDate, row.value), row.expected);
    }
    // A reference date that is not a number gives no date, never a crash.
    EXPECT_TRUE(std::isnan(ResolveGenericWeekday(kNaN, 3.0)));
}

TEST(DateTime, ClassifyDateTimeValueBounds) {
    struct Case {
        const char* name;
        double value;
        int32_t expected;
    };

    const Case kCases[] = {
        {"negative", -0.001, -1},
        {"generic start", 0.0, 0},
        {"generic end", 7.999, 0},
        {"between generic and 1970", 8.0, -1},
        {"before 1970", 25568.99, -1},
        {"1970-01-01", 25569.0, 0},
        {"9999-12-31 late", 2958465.99999, 0},
        {"after 9999", 2958466.0, 1},
        // Not a number is no date: refused like one before 1970, never taken for a usable one.
        {"not a number", kNaN, -1},
        {"minus infinity", -std::numeric_limits<double>::infinity(), -1},
        {"infinity", std::numeric_limits<double>::infinity(), 1},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ClassifyDateTimeValue(row.value), row.expected);
    }
}

TEST(DateTime, EncodeAndDecodeRoundTrip) {
    struct Case {
        const char* name;
        LONG weekday;
        double date;
        double time;
        double value;
        double decodedDate;  // the date DecodeDateTime gives back
    };

    const Case kCases[] = {
        {"date and time", -1, 45000.0, 0.5, 45000.5, 45000.0},
        {"generic weekday", 3, 0.0, 0.25, 3.25, -1.0},
        {"reference date", 0, 99.0, 0.0, 0.0, -1.0},  // the date is ignored for weekdays
        {"Saturday", 7, 0.0, 0.75, 7.75, -1.0},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        double value = -7.0;
        ASSERT_EQ(EncodeDateTime(row.weekday, row.date, row.time, &value, &IID_ITQSolver), S_OK);
        EXPECT_EQ(value, row.value);
        LONG weekday = 99;
        double date = 0.0;
        double time = -1.0;
        ASSERT_EQ(DecodeDateTime(value, &weekday, &date, &time, &IID_ITQSolver), S_OK);
        EXPECT_EQ(weekday, row.weekday);
        EXPECT_EQ(date, row.decodedDate);
        EXPECT_EQ(time, row.time);
    }
    // A negative value is a date: its whole day is the one below it.
    LONG weekday = 0;
    double date = 0.0;
    double time = 0.0;
    ASSERT_EQ(DecodeDateTime(-1.25, &weekday, &date, &time, &IID_ITQSolver), S_OK);
    EXPECT_EQ(weekday, -1);
    EXPECT_EQ(date, -2.0);
    EXPECT_EQ(time, 0.75);
}

TEST(DateTime, EncodeAndDecodeRefuseBadArguments) {
    struct Case {
        const char* name;
        LONG weekday;
        double time;
        bool nullValue;
        HRESULT expected;
        std::u16string description;
    };

    const Case kCases[] = {
        // Arguments are checked before the out-pointer.
        {"weekday 8", 8, 0.0, true, E_INVALIDARG, u"Invalid argument."},
        {"weekday -2", -2, 0.0, false, E_INVALIDARG, u"Invalid argument."},
        {"time 1", 1, 1.0, false, E_INVALIDARG, u"Invalid argument."},
        {"negative time", 1, -0.1, false, E_INVALIDARG, u"Invalid argument."},
        {"time not a number", 1, kNaN, false, E_INVALIDARG, u"Invalid argument."},
        {"null value", 1, 0.5, true, E_POINTER, u"Invalid pointer."},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        double value = 42.0;
        EXPECT_EQ(
            EncodeDateTime(row.weekday, 0.0, row.time, row.nullValue ? nullptr : &value, &IID_ITQSolver),
            row.expected);
        EXPECT_EQ(value, 42.0);
        const auto error = TakeThreadError();
        EXPECT_TRUE(error.present);
        EXPECT_EQ(error.description, row.description);
    }

    LONG weekday = 5;
    double date = 6.0;
    double time = 7.0;
    EXPECT_EQ(DecodeDateTime(3.25, nullptr, &date, &time, &IID_ITQSolver), E_POINTER);
    EXPECT_EQ(DecodeDateTime(3.25, &weekday, nullptr, &time, &IID_ITQSolver), E_POINTER);
    EXPECT_EQ(DecodeDateTime(3.25, &weekday, &date, nullptr, &IID_ITQSolver), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    EXPECT_EQ(weekday, 5);
    EXPECT_EQ(date, 6.0);
    EXPECT_EQ(time, 7.0);
}

TEST(DateTime, DeriveDateTimeSynchronizeUsage) {
    struct Case {
        const char* name;
        int32_t usage;
        double timeOfDay;
        int32_t expected;
    };

    const Case kCases[] = {
        // Time of day not used: none, whatever the value.
        {"unused", 0, 3.5, 0},
        {"unused date", 0, 45000.5, 0},
        // A date: custom date and time of day.
        {"date", 1, 45000.5, 1},
        {"negative", 1, -0.5, 1},
        {"8", 1, 8.0, 1},
        // Generic values: today for weekday 0, else day of week.
        {"today", 1, 0.5, 2},
        {"Sunday", 1, 1.0, 5},
        {"Saturday", -3, 7.99, 5},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DeriveDateTimeSynchronizeUsage(row.usage, row.timeOfDay), row.expected);
    }
}

}  // namespace
}  // namespace meridane
