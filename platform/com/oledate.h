#pragma once

// OLE Automation dates: a DATE counts days from 1899-12-30 00:00 (day 0, a Saturday) in the proleptic
// Gregorian calendar, its fraction the time of day. Below zero the day is the integer part taken toward zero
// and the time the absolute fraction, so -1.25 is 1899-12-29 06:00 and -0.5 equals 0.5 (1899-12-30 12:00).
// Valid dates lie strictly between -657435 and 2958466 (the years 100 to 9999).

#include <cstdint>

#include "platform/com/types.h"

// FALSE outside the valid range or when the time rounds into the year 10000. The time rounds to the nearest
// second (half up); 86400 seconds carry into the next day; wMilliseconds is 0; wDayOfWeek 0 is Sunday.
INT VariantTimeToSystemTime(DATE value, SYSTEMTIME* time) noexcept;
// FALSE for fields out of range or a year outside 100 to 9999; wDayOfWeek and wMilliseconds are ignored.
INT SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* value) noexcept;

namespace platform::oledate {

// Exclusive bounds of the valid dates.
inline constexpr DATE kMinDate = -657435.0;
inline constexpr DATE kMaxDate = 2958466.0;
// The largest value whose time still rounds to a second of 9999-12-31.
inline constexpr DATE kLastSecond = 2958465.99999;
// 1970-01-01 00:00.
inline constexpr DATE kUnixEpoch = 25569.0;

inline constexpr int32_t kSecondsPerDay = 86400;

bool IsValidDate(DATE value) noexcept;

// Days from 1970-01-01 of a proleptic Gregorian date, and back; month 1 to 12.
int64_t DaysFromCivil(int32_t year, uint32_t month, uint32_t day) noexcept;
void CivilFromDays(int64_t days, int32_t* year, uint32_t* month, uint32_t* day) noexcept;
bool IsLeapYear(int32_t year) noexcept;
uint32_t DaysInMonth(int32_t year, uint32_t month) noexcept;

// A continuous day count: value itself for value >= 0, 2 ceil(value) - value below, so that shifting a date
// that may be negative is plain addition on the linear count.
double ToLinear(DATE value) noexcept;
DATE FromLinear(double linear) noexcept;

// The generic weekdays: values in [0, 8) name a weekday by their whole part (0 today, 1 Sunday ... 7
// Saturday) and a time of day by their fraction.
bool IsGenericWeekday(DATE value) noexcept;
// 1 (Sunday) to 7 (Saturday) of a calendar date; 0 when the date is not valid.
int32_t WeekdayOf(DATE value) noexcept;
// The generic weekday value of a calendar date: WeekdayOf plus the time fraction (45000.5, a Wednesday noon,
// gives 4.5); -1.0 when the date is not valid.
double WeekdayValueOf(DATE value) noexcept;

}  // namespace platform::oledate
