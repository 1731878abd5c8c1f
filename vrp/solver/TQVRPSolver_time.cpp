// Dates and durations of a VRP solve in engine time: the classification of input dates with the span of
// days they cover, the conversion of dates to engine time through the network's time zones, and durations
// on the engine's binary time grid.

#include <cmath>

#include "host/interfaces/traversal.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "solver/date_time.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

constexpr HRESULT kTimeZoneConversionFailed = static_cast<HRESULT>(0x8004510A);
constexpr double kFirstDate = 25569.0;       // 1 January 1970
constexpr double kLastDate = 2958465.99999;  // the end of 31 December 9999
constexpr double kAfterLastDate = 3.4028234663852886e38;
constexpr double kFirstDay = 25569.0;
constexpr double kLastDay = 2958465.0;
constexpr double kSecondsPerDay = 86400.0;

// The texts of a day record; a text that cannot be had stays empty (it only names the row in a message).
void Record(TQVRPSolver::DayRecord* record,
            double day,
            std::u16string_view className,
            std::u16string_view rowLabel,
            std::u16string_view fieldName) noexcept {
    record->day = day;
    if (!record->className.Assign(className)) {
        record->className.Clear();
    }
    if (!record->rowLabel.Assign(rowLabel)) {
        record->rowLabel.Clear();
    }
    if (!record->fieldName.Assign(fieldName)) {
        record->fieldName.Clear();
    }
}

}  // namespace

void TQVRPSolver::BeginDateState() noexcept {
    resolvedDefaultDate_ = ResolveGenericWeekday(ReferenceDate(), defaultDate_);
    Record(&earliestDay_, kLastDay, {}, {}, {});
    Record(&latestDay_, kFirstDay, {}, {}, {});
    engineBaseDate_ = 0.0;
}

double TQVRPSolver::ClassifyInputDate(std::u16string_view className,
                                      std::u16string_view rowLabel,
                                      std::u16string_view fieldName,
                                      bool* timeOnly,
                                      double value) noexcept {
    // NaN fails every range test below and would reach the engine as a date.
    if (std::isnan(value) || (value >= 1.0 && value < kFirstDate)) {
        return -1.0;
    }
    if (value > kLastDate) {
        return kAfterLastDate;
    }
    double day = 0.0;
    if (value < 1.0) {
        *timeOnly = true;
        value += resolvedDefaultDate_;
        day = resolvedDefaultDate_;
    } else {
        day = std::floor(value);
    }
    if (day < earliestDay_.day) {
        Record(&earliestDay_, day, className, rowLabel, fieldName);
    }
    if (day > latestDay_.day) {
        Record(&latestDay_, day, className, rowLabel, fieldName);
    }
    return value;
}

HRESULT TQVRPSolver::ToEngineTime(
    LONG timeZone, double value, std::u16string_view className, LONG objectId, double* engineTime) noexcept {
    if (value < 1.0) {
        value += resolvedDefaultDate_;
    }
    if (inputDateTimeFieldsAreUTC_ == VARIANT_FALSE && timeZoneAttributeId_ >= 0) {
        if (!networkQuery_) {
            return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQVRPSolver);
        }
        if (FAILED(networkQuery_->LocalToUTC(timeZone, &value))) {
            return RaiseFormattedSolverError(kTimeZoneConversionFailed, &IID_ITQVRPSolver,
                                             kMsgTimeZoneConversionFailed, className, objectId);
        }
    }
    *engineTime = std::floor((value - engineBaseDate_) * kSecondsPerDay + 0.5) * engineTimeUnitsPerSecond_;
    return S_OK;
}

HRESULT TQVRPSolver::ConvertTimeZone(
    LONG timeZone, std::u16string_view className, LONG objectId, double* local, double utc) noexcept {
    if (!networkQuery_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQVRPSolver);
    }
    double time = utc;
    if (FAILED(networkQuery_->UTCToLocal(timeZone, &time))) {
        return RaiseFormattedSolverError(kTimeZoneConversionFailed, &IID_ITQVRPSolver,
                                         kMsgTimeZoneConversionFailed, className, objectId);
    }
    *local = time;
    return S_OK;
}

// Exact power-of-two scaling, so that every duration is a whole multiple of 2^-k engine units.
double TQVRPSolver::ToEngineDurationCeil(double duration) const noexcept {
    const double x = duration / engineTimeDivisor_;
    return std::ldexp(std::ceil(std::ldexp(x, gridExponent_)), -gridExponent_);
}

double TQVRPSolver::ToEngineDurationFloor(double duration) const noexcept {
    const double x = duration / engineTimeDivisor_;
    return std::ldexp(std::floor(std::ldexp(x, gridExponent_)), -gridExponent_);
}

}  // namespace meridane
