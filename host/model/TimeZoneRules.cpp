#include "host/model/TimeZoneRules.h"

#include <cmath>
#include <cstdint>

#include "platform/com/oledate.h"

namespace host {

namespace {

constexpr double kMinutesPerDay = 1440.0;

// Days from 1970-01-01 to 1899-12-30, the day 0 of OLE dates.
constexpr int64_t kOleEpochFromUnixDays = -25569;

// Dates beyond this many days from day 0 (NaN included) have no daylight saving; the bound keeps the day
// count within the integer range.
constexpr double kLargestDay = 1e7;

constexpr double kTransitionSlack = 1e-10;

// 0 Sunday .. 6 Saturday; 1970-01-01 was a Thursday.
int64_t WeekdayOf(int64_t unixDays) noexcept {
    return ((unixDays % 7) + 7 + 4) % 7;
}

// The linear OLE day of the week-th weekday of the month (week 5 or more: the last one).
double TransitionDay(int32_t year, int32_t month, int32_t week, int32_t weekday) noexcept {
    const int64_t first = platform::oledate::DaysFromCivil(year, static_cast<uint32_t>(month), 1);
    int64_t day = first + ((weekday - WeekdayOf(first)) % 7 + 7) % 7;
    const int64_t last = first + platform::oledate::DaysInMonth(year, static_cast<uint32_t>(month)) - 1;
    for (int32_t w = 1; w < week && day + 7 <= last; ++w) {
        day += 7;
    }
    return static_cast<double>(day - kOleEpochFromUnixDays);
}

// Whether a linear date in local standard time lies in the zone's daylight period of its year. Both
// transitions are given in local standard time; a rule whose start comes after its end in the year
// (southern hemisphere) has its daylight period across the new year.
bool InDaylight(const DaylightRule& rule, double standardLocal) noexcept {
    if (rule.startMonth < 1 || rule.startMonth > 12 || rule.endMonth < 1 || rule.endMonth > 12 ||
        !(std::fabs(standardLocal) < kLargestDay)) {
        return false;
    }
    int32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    platform::oledate::CivilFromDays(static_cast<int64_t>(std::floor(standardLocal)) + kOleEpochFromUnixDays,
                                     &year, &month, &day);
    const double start = TransitionDay(year, rule.startMonth, rule.startWeek, rule.startWeekday) +
                         rule.startMinute / kMinutesPerDay;
    const double end =
        TransitionDay(year, rule.endMonth, rule.endWeek, rule.endWeekday) + rule.endMinute / kMinutesPerDay;
    // A time within a few microseconds of a transition counts as on it, so that times built from clock
    // fields switch exactly there despite rounding.
    const bool afterStart = standardLocal >= start - kTransitionSlack;
    const bool beforeEnd = standardLocal < end - kTransitionSlack;
    return start <= end ? afterStart && beforeEnd : afterStart || beforeEnd;
}

}  // namespace

double LocalToUtc(const TimeZoneRule& zone, double localDate) noexcept {
    const double local = platform::oledate::ToLinear(localDate);
    const double offset = zone.offsetMinutes / kMinutesPerDay;
    if (!zone.daylight || zone.daylight->shiftMinutes == 0) {
        return platform::oledate::FromLinear(local - offset);
    }
    const DaylightRule& rule = *zone.daylight;
    const double shift = rule.shiftMinutes / kMinutesPerDay;
    // A local time may be read as standard time or as daylight time; in the repeated hour both readings
    // hold and daylight wins, in the skipped hour neither does and standard time is taken.
    const bool asDaylight = InDaylight(rule, local - shift);
    return platform::oledate::FromLinear(local - offset - (asDaylight ? shift : 0.0));
}

double UtcToLocal(const TimeZoneRule& zone, double utcDate) noexcept {
    const double standard = platform::oledate::ToLinear(utcDate) + zone.offsetMinutes / kMinutesPerDay;
    if (!zone.daylight || !InDaylight(*zone.daylight, standard)) {
        return platform::oledate::FromLinear(standard);
    }
    return platform::oledate::FromLinear(standard + zone.daylight->shiftMinutes / kMinutesPerDay);
}

}  // namespace host
