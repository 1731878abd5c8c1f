/*
 * Converts between OLE dates, calendar fields and weekday numbers. A date is split into whole day
 * and time of day, the day is shifted to a count from 1970-01-01, and the calendar functions work
 * on that count; the way back runs in reverse. The functions keep no state and report bad input
 * through their return value where they check it.
 */
#include "platform/com/oledate.h"

#include <cmath>

namespace platform::oledate {

namespace {

// Day 0 of the OLE dates counted from 1970-01-01.
constexpr int64_t kEpochOffset = 25569;

constexpr int32_t kMinYear = 100;
constexpr int32_t kMaxYear = 9999;

// The day of a DATE, its integer part taken toward zero, and the time as the absolute fraction.
void SplitDate(DATE value, int64_t* day, double* fraction) noexcept {
    // -1.25 gives day -1 and fraction 0.25; rounding down instead would give day -2 and 0.75, a
    // different date and time.
    const double whole = std::trunc(value);
    *day = static_cast<int64_t>(whole);
    *fraction = std::fabs(value - whole);
}

// 0 for Sunday, from days counted from 1970-01-01 (a Thursday).
uint32_t DayOfWeekFromDays(int64_t days) noexcept {
    // The remainder takes the sign of the dividend, so days before 1970 need the correction: -5
    // gives -1, then 6, a Saturday.
    const int64_t r = (days + 4) % 7;
    return static_cast<uint32_t>(r < 0 ? r + 7 : r);
}

}  // namespace

bool IsValidDate(DATE value) noexcept {
    // NaN fails both comparisons and is refused, which keeps it away from the integer casts in
    // SplitDate.
    return value > kMinDate && value < kMaxDate;
}

// Howard Hinnant's days-from-civil over the proleptic Gregorian calendar, eras of 400 years.
int64_t DaysFromCivil(int32_t year, uint32_t month, uint32_t day) noexcept {
    // Years are counted from March, so a leap day falls at the year's end and January and February
    // belong to the year before.
    const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
    // Subtracting 399 makes the division round down for negative years: -1 belongs to era -1, not
    // 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t m = month;
    // The month term gives the days before a month counted from March: 0 for March, 31 for April,
    // 61 for May.
    const int64_t dayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + static_cast<int64_t>(day) - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 719468 is the distance from 0000-03-01 to 1970-01-01. For 2000-03-01 the era is 5 and the
    // day in it 0, giving 730485 - 719468 = 11017.
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int32_t* year, uint32_t* month, uint32_t* day) noexcept {
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    // Removes the leap days before dividing by 365. The last term keeps the era's final day,
    // 146096, in year 399 instead of 400.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t d = dayOfYear - (153 * mp + 2) / 5 + 1;
    // Months 10 and 11 of the March-based year are January and February, so the year is raised by
    // one for them below.
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<int32_t>(yearOfEra + era * 400 + (m <= 2 ? 1 : 0));
    *month = static_cast<uint32_t>(m);
    *day = static_cast<uint32_t>(d);
}

bool IsLeapYear(int32_t year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint32_t DaysInMonth(int32_t year, uint32_t month) noexcept {
    constexpr uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

double ToLinear(DATE value) noexcept {
    // -1.25 becomes -0.75, a quarter day after -1; FromLinear takes the floor -1 and the time 0.25
    // and returns -1.25.
    return value >= 0.0 ? value : 2.0 * std::ceil(value) - value;
}

DATE FromLinear(double linear) noexcept {
    if (linear >= 0.0) {
        return linear;
    }
    const double day = std::floor(linear);
    const double time = linear - day;
    return day - time;
}

bool IsGenericWeekday(DATE value) noexcept {
    return value >= 0.0 && value < 8.0;
}

int32_t WeekdayOf(DATE value) noexcept {
    if (!IsValidDate(value)) {
        return 0;
    }
    int64_t day = 0;
    double fraction = 0.0;
    SplitDate(value, &day, &fraction);
    // 45000 lies 19431 days after 1970-01-01, giving weekday 3 counted from 0, so the result is 4,
    // Wednesday.
    return static_cast<int32_t>(DayOfWeekFromDays(day - kEpochOffset)) + 1;
}

double WeekdayValueOf(DATE value) noexcept {
    if (!IsValidDate(value)) {
        return -1.0;
    }
    int64_t day = 0;
    double fraction = 0.0;
    SplitDate(value, &day, &fraction);
    return static_cast<double>(DayOfWeekFromDays(day - kEpochOffset) + 1) + fraction;
}

}  // namespace platform::oledate

INT VariantTimeToSystemTime(DATE value, SYSTEMTIME* time) noexcept {
    using namespace platform::oledate;
    if (!time || !IsValidDate(value)) {
        return FALSE;
    }
    int64_t day = 0;
    double fraction = 0.0;
    SplitDate(value, &day, &fraction);
    auto seconds = static_cast<int64_t>(std::floor(fraction * kSecondsPerDay + 0.5));
    // A fraction of 0.999999 rounds to 86400 seconds, which is midnight of the next day. Adding a
    // day is right below zero too, as the time runs forward within each day.
    if (seconds >= kSecondsPerDay) {
        seconds -= kSecondsPerDay;
        ++day;
    }
    const int64_t days = day - kEpochOffset;
    int32_t year = 0;
    uint32_t month = 0;
    uint32_t dayOfMonth = 0;
    CivilFromDays(days, &year, &month, &dayOfMonth);
    // Checked again after the carry, which can reach the year 10000. The output is written only
    // after this, so it is untouched on FALSE.
    if (year < kMinYear || year > kMaxYear) {
        return FALSE;
    }
    time->wYear = static_cast<WORD>(year);
    time->wMonth = static_cast<WORD>(month);
    time->wDayOfWeek = static_cast<WORD>(DayOfWeekFromDays(days));
    time->wDay = static_cast<WORD>(dayOfMonth);
    time->wHour = static_cast<WORD>(seconds / 3600);
    time->wMinute = static_cast<WORD>(seconds / 60 % 60);
    time->wSecond = static_cast<WORD>(seconds % 60);
    time->wMilliseconds = 0;
    return TRUE;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* value) noexcept {
    using namespace platform::oledate;
    if (!time || !value) {
        return FALSE;
    }
    const int32_t year = time->wYear;
    if (year < kMinYear || year > kMaxYear || time->wMonth < 1 || time->wMonth > 12 || time->wDay < 1 ||
        time->wDay > DaysInMonth(year, time->wMonth) || time->wHour > 23 || time->wMinute > 59 ||
        time->wSecond > 59) {
        return FALSE;
    }
    const int64_t day = DaysFromCivil(year, time->wMonth, time->wDay) + kEpochOffset;
    // Below day 0 the fraction is subtracted: 1899-12-29 06:00 is day -1 with 0.25 and becomes
    // -1.25, where adding would give -0.75.
    const double fraction =
        static_cast<double>(int32_t{time->wHour} * 3600 + int32_t{time->wMinute} * 60 + time->wSecond) /
        kSecondsPerDay;
    *value = day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
    return TRUE;
}
