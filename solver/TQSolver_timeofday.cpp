// The rules the time-aware settings of the derived solvers share: which TimeOfDay values can be stored, and
// what a new DateTimeSynchronizeUsage does to the time of day.

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "solver/TQSolver.h"
#include "solver/date_time.h"
#include "solver/interfaces/enumerations.h"

namespace meridane {

namespace {

constexpr HRESULT kTimeOfDayTooEarly = static_cast<HRESULT>(0x8004510F);
constexpr HRESULT kTimeOfDayTooLate = static_cast<HRESULT>(0x80045110);

}  // namespace

HRESULT TQSolver::CheckTimeOfDayValue(double value, const IID* iid) noexcept {
    const int32_t range = ClassifyDateTimeValue(value);
    if (range < 0) {
        return RaiseErrorById(*this, kTimeOfDayTooEarly, kMsgTimeOfDayBefore1970, iid);
    }
    if (range > 0) {
        return RaiseErrorById(*this, kTimeOfDayTooLate, kMsgTimeOfDayAfter9999, iid);
    }
    return S_OK;
}

void TQSolver::SynchronizeTimeOfDay(int32_t usage,
                                    int32_t* timeOfDayUsage,
                                    double* timeOfDay) const noexcept {
    if (usage == 0) {
        *timeOfDayUsage = zantTQTimeOfDayNotUsed;
    } else if (*timeOfDayUsage == zantTQTimeOfDayNotUsed) {
        *timeOfDayUsage = zantTQTimeOfDayUseAsStartTime;
    }
    *timeOfDay = SynchronizeDateTime(usage, *timeOfDay, ReferenceDate());
}

}  // namespace meridane
