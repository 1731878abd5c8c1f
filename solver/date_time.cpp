#include "solver/date_time.h"

#include <cmath>

#include "platform/com/oledate.h"

#include "com/error_helpers.h"
#include "resources/messages.h"

namespace meridane {
namespace {

// Generic values lie in [0, 8): weekday 0 .. 7 plus a time of day.
constexpr double kGenericValueEnd = 8.0;
// 1970-01-01 and the last moment of 9999-12-31 as OLE dates.
constexpr double kFirstAcceptedDate = 25569.0;
constexpr double kLastAcceptedDate = 2958465.99999;

constexpr int32_t kSynchronizeToNone = 0;
constexpr int32_t kSynchronizeToCustomDateAndTimeOfDay = 1;
constexpr int32_t kSynchronizeToToday = 2;
constexpr int32_t kSynchronizeToNow = 3;
constexpr int32_t kSynchronizeToDayOfWeek = 5;

bool IsGenericValue(double value) noexcept {
    return value >= 0.0 && value < kGenericValueEnd;
}

}  // namespace

double ResolveGenericWeekday(double referenceDate, double value) noexcept {
    if (!IsGenericValue(value)) {
        return value;
    }
    const double weekday = std::floor(value);
    const double fraction = value - weekday;
    if (weekday == 0.0) {
        return referenceDate + fraction;
    }
    // Day 0 of the OLE calendar is a Saturday: +6 makes 0 Sunday .. 6 Saturday. fmod keeps an odd reference
    // date (infinite, not a number) away from an integer conversion.
    const double referenceDay = std::fmod(std::trunc(referenceDate) + 6.0, 7.0);
    const double target = weekday - 1.0;
    const double ahead = target >= referenceDay ? target - referenceDay : target + 7.0 - referenceDay;
    return referenceDate + ahead + fraction;
}

int32_t ClassifyDateTimeValue(double value) noexcept {
    // Not a number lies in no range, so it must not fall through to 0, which callers take for a usable date;
    // as -1 every caller refuses it.
    if (value < 0.0 || std::isnan(value)) {
        return -1;
    }
    if (value < kGenericValueEnd) {
        return 0;
    }
    if (value < kFirstAcceptedDate) {
        return -1;
    }
    return value > kLastAcceptedDate ? 1 : 0;
}

HRESULT EncodeDateTime(LONG weekday, double date, double time, double* value, const IID* iid) noexcept {
    // Written so that a time that is not a number is refused too.
    if (weekday < -1 || weekday > 7 || !(time >= 0.0 && time < 1.0)) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, iid);
    }
    if (!value) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, iid);
    }
    *value = weekday == -1 ? date + time : weekday + time;
    return S_OK;
}

HRESULT DecodeDateTime(double value, LONG* weekday, double* date, double* time, const IID* iid) noexcept {
    if (!weekday || !date || !time) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, iid);
    }
    const double day = std::floor(value);
    *time = value - day;
    if (IsGenericValue(value)) {
        *weekday = static_cast<LONG>(day);
        *date = -1.0;
    } else {
        *weekday = -1;
        *date = day;
    }
    return S_OK;
}

int32_t DeriveDateTimeSynchronizeUsage(int32_t timeOfDayUsage, double timeOfDay) noexcept {
    if (timeOfDayUsage == 0) {
        return kSynchronizeToNone;
    }
    if (!IsGenericValue(timeOfDay)) {
        return kSynchronizeToCustomDateAndTimeOfDay;
    }
    // A generic value's weekday is its integer part, as DecodeDateTime gives it.
    return std::floor(timeOfDay) == 0.0 ? kSynchronizeToToday : kSynchronizeToDayOfWeek;
}

double SynchronizeDateTime(int32_t usage, double value, double referenceDate) noexcept {
    LONG weekday = 0;
    double date = 0.0;
    double time = 0.0;
    // DecodeDateTime fails only for null out-pointers.
    (void)DecodeDateTime(value, &weekday, &date, &time, nullptr);
    switch (usage) {
        case kSynchronizeToCustomDateAndTimeOfDay:
            return ResolveGenericWeekday(referenceDate, value);
        case kSynchronizeToToday:
        case kSynchronizeToNow: {
            double generic = value;
            return SUCCEEDED(EncodeDateTime(0, -1.0, time, &generic, nullptr)) ? generic : value;
        }
        case kSynchronizeToDayOfWeek: {
            if (weekday >= 1 && weekday <= 7) {
                return value;
            }
            SYSTEMTIME calendar{};
            if (!VariantTimeToSystemTime(weekday == 0 ? referenceDate : date, &calendar)) {
                return value;
            }
            return calendar.wDayOfWeek + 1.0 + time;
        }
        default:
            return value;
    }
}

}  // namespace meridane
