/*
 * Checks the conversions between DATE values, SYSTEMTIME fields and civil day numbers. One test
 * takes its expectations from a CSV table and converts each valid row to fields and back; the
 * others use small tables or a sweep over day numbers. Much of it turns on how a DATE below zero
 * is read: the whole part is the day and the size of the fraction is the time, so -1.25 is six
 * o'clock on day -1. ToLinear changes that into a continuous count on which differences and shifts
 * work, and FromLinear changes it back.
 */
#include "platform/com/oledate.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::oledate::FromLinear;
using platform::oledate::ToLinear;

struct OracleRow {
    // Keeps the date cell as written, so that a failure trace shows the exact table entry.
    std::string text;
    double date = 0.0;
    bool valid = false;
    int fields[7] = {};  // year, month, day, hour, minute, second, day of week
};

// The rows of data/oledates.csv, computed with Python's datetime (see data/README.md).
std::vector<OracleRow> LoadOracle() {
    const auto path = std::filesystem::path(MERIDANE_PLATFORM_TEST_DIR) / "com" / "data" / "oledates.csv";
    std::ifstream file(path);
    std::vector<OracleRow> rows;
    std::string line;
    // The first line is read and dropped, so it never becomes a row.
    std::getline(file, line);
    while (std::getline(file, line)) {
        std::vector<std::string> cells;
        size_t start = 0;
        for (size_t comma = line.find(','); comma != std::string::npos; comma = line.find(',', start)) {
            cells.push_back(line.substr(start, comma - start));
            start = comma + 1;
        }
        // The last cell has no comma after it, so the loop above leaves it over and it is added
        // here.
        cells.push_back(line.substr(start));
        // A row is the date, the valid flag and seven fields. Lines of another length are skipped
        // silently, and a file that fails to open gives no rows, so the caller has to check the
        // row count.
        if (cells.size() != 9) {
            continue;
        }
        OracleRow row;
        row.text = cells[0];
        std::from_chars(cells[0].data(), cells[0].data() + cells[0].size(), row.date);
        row.valid = cells[1] == "1";
        for (int k = 0; k < 7; ++k) {
            // from_chars leaves its target alone when it cannot parse, so an empty cell keeps the
            // field at 0.
            std::from_chars(cells[2 + k].data(), cells[2 + k].data() + cells[2 + k].size(), row.fields[k]);
        }
        rows.push_back(row);
    }
    return rows;
}

// Does no range checks, so tests can build impossible times such as month 13. Day of week and
// milliseconds stay 0.
SYSTEMTIME Time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    return t;
}

TEST(OleDate, VariantTimeToSystemTimeMatchesThePythonOracle) {
    const std::vector<OracleRow> rows = LoadOracle();
    ASSERT_GE(rows.size(), 40u) << "data/oledates.csv is missing or short";
    for (const OracleRow& row : rows) {
        SCOPED_TRACE(row.text);
        SYSTEMTIME t{};
        ASSERT_EQ(VariantTimeToSystemTime(row.date, &t), row.valid ? TRUE : FALSE);
        if (!row.valid) {
            continue;
        }
        const int actual[7] = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wDayOfWeek};
        for (int k = 0; k < 7; ++k) {
            EXPECT_EQ(actual[k], row.fields[k]) << "field " << k;
        }
        EXPECT_EQ(t.wMilliseconds, 0);

        // Back to a DATE: within half a second of the original on the continuous day count.
        DATE back = 0.0;
        ASSERT_EQ(SystemTimeToVariantTime(&t, &back), TRUE);
        // The fields hold whole seconds, so half a second may be lost; 1e-9 covers floating-point
        // error. The raw values cannot be subtracted: one second before day 0 is about -1.99999,
        // almost 2 away from 0.0, but about -0.00001 on the linear count.
        EXPECT_LE(std::fabs(ToLinear(back) - ToLinear(row.date)), 0.5 / 86400 + 1e-9);
        SYSTEMTIME again{};
        ASSERT_EQ(VariantTimeToSystemTime(back, &again), TRUE);
        EXPECT_EQ(again.wDay, t.wDay);
        EXPECT_EQ(again.wSecond, t.wSecond);
    }
}

// Day and time are combined away from zero: 29 December 1899 at 06:00 is day -1 with a quarter
// day, giving -1 - 0.25 = -1.25, not -0.75.
TEST(OleDate, SystemTimeToVariantTimeAppliesTheNegativeRule) {
    struct Case {
        const char* name;
        SYSTEMTIME time;
        DATE expected;
    };

    const Case cases[] = {
        {"day 0 noon", Time(1899, 12, 30, 12), 0.5},
        {"day -1 at six", Time(1899, 12, 29, 6), -1.25},
        {"day -2 at eighteen", Time(1899, 12, 28, 18), -2.75},
        {"day 1 at six", Time(1899, 12, 31, 6), 1.25},
        {"unix epoch", Time(1970, 1, 1), 25569.0},
        {"first day", Time(100, 1, 1), -657434.0},
        {"last second", Time(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399.0 / 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DATE value = 0.0;
        ASSERT_EQ(SystemTimeToVariantTime(&c.time, &value), TRUE);
        EXPECT_DOUBLE_EQ(value, c.expected);
    }
}

TEST(OleDate, SystemTimeToVariantTimeRefusesImpossibleFields) {
    struct Case {
        const char* name;
        SYSTEMTIME time;
    };

    const Case cases[] = {
        {"year 99", Time(99, 12, 31)},
        {"year 10000", Time(10000, 1, 1)},
        {"month 0", Time(2020, 0, 1)},
        {"month 13", Time(2020, 13, 1)},
        {"day 0", Time(2020, 1, 0)},
        {"april 31", Time(2020, 4, 31)},
        {"february 29 of 1900", Time(1900, 2, 29)},
        {"february 30 of 2000", Time(2000, 2, 30)},
        {"hour 24", Time(2020, 1, 1, 24)},
        {"minute 60", Time(2020, 1, 1, 0, 60)},
        {"second 60", Time(2020, 1, 1, 0, 0, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker value: a refused conversion must leave the output untouched.
        DATE value = 123.0;
        EXPECT_EQ(SystemTimeToVariantTime(&c.time, &value), FALSE);
        EXPECT_EQ(value, 123.0);
    }
    // 2000 is divisible by 400 and so has a 29 February, unlike 1900 in the table above.
    const SYSTEMTIME leapDay = Time(2000, 2, 29);
    DATE value = 0.0;
    EXPECT_EQ(SystemTimeToVariantTime(&leapDay, &value), TRUE);
    EXPECT_EQ(SystemTimeToVariantTime(nullptr, &value), FALSE);
    EXPECT_EQ(SystemTimeToVariantTime(&leapDay, nullptr), FALSE);
    EXPECT_EQ(VariantTimeToSystemTime(2.0, nullptr), FALSE);
    SYSTEMTIME t{};
    EXPECT_EQ(VariantTimeToSystemTime(std::nan(""), &t), FALSE);
}

// The fraction is added to the whole part whatever the sign: -2.75 becomes -2 + 0.75 = -1.25.
// Hence -0.5 and 0.5 are the same moment, noon of day 0.
TEST(OleDate, LinearDayCountIsContinuousAcrossZero) {
    struct Case {
        DATE date;
        double linear;
    };

    const Case cases[] = {
        {2.5, 2.5},     {0.25, 0.25},           {-0.5, 0.5}, {-1.0, -1.0}, {-1.25, -0.75},
        {-2.75, -1.25}, {-109205.5, -109204.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(ToLinear(c.date), c.linear);
    }
    // Shifting by whole days on the linear count moves the calendar day and keeps the time of day.
    for (DATE start : {-3.25, -1.75, -0.5, 0.25, 1.75}) {
        SCOPED_TRACE(start);
        SYSTEMTIME before{};
        ASSERT_EQ(VariantTimeToSystemTime(start, &before), TRUE);
        for (int days = -4; days <= 4; ++days) {
            SYSTEMTIME after{};
            // Shifting the raw DATE would go wrong at zero: -1.75 + 2 = 0.25 turns 18:00 into
            // 06:00. On the linear count it is -0.25 + 2 = 1.75, still 18:00.
            ASSERT_EQ(VariantTimeToSystemTime(FromLinear(ToLinear(start) + days), &after), TRUE);
            const int64_t beforeDay =
                platform::oledate::DaysFromCivil(before.wYear, before.wMonth, before.wDay);
            const int64_t afterDay = platform::oledate::DaysFromCivil(after.wYear, after.wMonth, after.wDay);
            // Day numbers are subtracted because wDay alone restarts at month ends, which these
            // shifts cross.
            EXPECT_EQ(afterDay - beforeDay, days);
            EXPECT_EQ(after.wHour, before.wHour);
            EXPECT_EQ(after.wMinute, before.wMinute);
        }
    }
}

TEST(OleDate, CivilDaysRoundTripOverTheWholeRange) {
    for (int64_t days = -700000; days <= 2990000; days += 997) {
        int32_t year = 0;
        uint32_t month = 0;
        uint32_t day = 0;
        platform::oledate::CivilFromDays(days, &year, &month, &day);
        // The round trip alone could miss a date such as 31 April if it counted to the same day as
        // 1 May, so the day is checked against its month first.
        ASSERT_GE(day, 1u);
        ASSERT_LE(day, platform::oledate::DaysInMonth(year, month));
        ASSERT_EQ(platform::oledate::DaysFromCivil(year, month, day), days);
    }
}

TEST(OleDate, WeekdayHelpersFollowTheGenericWeekdays) {
    using platform::oledate::IsGenericWeekday;
    using platform::oledate::WeekdayOf;
    using platform::oledate::WeekdayValueOf;
    // 45000 is 6428 * 7 + 4 and day 1 has weekday 1, so the weekday is 4; noon adds 0.5.
    EXPECT_EQ(WeekdayValueOf(45000.5), 4.5);  // Wednesday noon
    EXPECT_EQ(WeekdayOf(0.0), 7);             // day 0 is a Saturday
    EXPECT_EQ(WeekdayOf(1.0), 1);
    EXPECT_EQ(WeekdayValueOf(-1.25), 6.25);  // Friday, 06:00
    // This lies past the last day, 2958465, where WeekdayOf answers 0 and WeekdayValueOf answers
    // -1.0.
    EXPECT_EQ(WeekdayOf(3000000.0), 0);
    EXPECT_EQ(WeekdayValueOf(3000000.0), -1.0);
    // The accepted range is half open, from 0 up to but not including 8, so weekday 7 may carry a
    // time of day.
    EXPECT_TRUE(IsGenericWeekday(0.0));
    EXPECT_TRUE(IsGenericWeekday(7.999));
    EXPECT_FALSE(IsGenericWeekday(8.0));
    EXPECT_FALSE(IsGenericWeekday(-0.1));
}

}  // namespace
