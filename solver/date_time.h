#pragma once

// The solvers' date-time values: OLE dates, or generic values in [0, 8) whose integer part is a weekday
// (0 the solver's reference date, 1 Sunday .. 7 Saturday) and whose fraction is the time of day.

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"

namespace meridane {

// A generic value as the first date on or after referenceDate (a whole day) that falls on its weekday, with
// its time of day; weekday 0 is referenceDate itself. A value outside [0, 8) comes back unchanged.
double ResolveGenericWeekday(double referenceDate, double value) noexcept;

// -1 for a value below 0, a date before 1970-01-01 or not a number, 1 for a date after 9999-12-31, else 0
// (generic values and dates in between).
int32_t ClassifyDateTimeValue(double value) noexcept;

// A time of day the solvers' setters store: a generic value or a date from 1970 to 9999 (class 0 above).
inline bool IsStorableDateTimeValue(double value) noexcept {
    return ClassifyDateTimeValue(value) == 0;
}

// weekday -1 gives date + time, weekday 0 .. 7 the generic value weekday + time; the date is not checked. A
// weekday outside -1 .. 7 or a time outside [0, 1) fails with E_INVALIDARG, a null value with E_POINTER, both
// raised against iid.
[[nodiscard]] HRESULT EncodeDateTime(
    LONG weekday, double date, double time, double* value, const IID* iid) noexcept;

// The split of EncodeDateTime: a generic value gives its weekday and date -1.0, any other value weekday -1
// and its whole day as the date. A null out-pointer fails with E_POINTER raised against iid; nothing is
// written.
[[nodiscard]] HRESULT DecodeDateTime(
    double value, LONG* weekday, double* date, double* time, const IID* iid) noexcept;

// The synchronisation usage of a document that does not carry one: 0 (none) when the time of day is not used,
// 1 (custom date and time of day) for a date, 2 (today) for a generic value of weekday 0, else 5 (day of
// week).
int32_t DeriveDateTimeSynchronizeUsage(int32_t timeOfDayUsage, double timeOfDay) noexcept;

// The start time as a synchronisation usage adapts it when the usage is set: 1 (custom date and time of
// day) resolves a generic value against referenceDate; 2 (today) and 3 (now) keep only the time of day, on
// generic day 0; 5 (day of week) turns a date, and weekday 0 through referenceDate, into the generic value
// of its weekday (1 Sunday .. 7 Saturday) at the same time. Other usages, and values these rules cannot
// take (a time of day that is not a number, a date the calendar cannot hold), keep the value.
double SynchronizeDateTime(int32_t usage, double value, double referenceDate) noexcept;

}  // namespace meridane
