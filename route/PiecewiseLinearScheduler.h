#pragma once

#include <cstdint>

#include "platform/com/hresult.h"

namespace meridane {

// One stop of the sequence handed to the scheduler, in visiting order. Times and costs share one unit; a
// negative leg cost means the leg cannot be travelled, and a leg cost includes the service time at the stop
// it leaves. The last record's first-to-first and right-to-first costs are the constant costs of ending in
// its first and its right state.
struct SchedulerStop {
    // 0 either side (one state), 1 right side only, 2 left side only, 3 left or right, to be chosen.
    int32_t option = 0;
    // Written for option 3: 2 left, 1 right.
    int32_t chosenSide = 0;
    // 0, 1 or 2 windows; latest is the end plus the allowed violation (kOpenTime: no limit).
    int32_t windowCount = 0;
    double windowStarts[2] = {};
    double windowEnds[2] = {};
    double windowLatest[2] = {};
    // From this stop's first state (either side, or left) or right state to the next stop's first or right
    // state.
    double costFirstToFirst = 0.0;
    double costFirstToRight = 0.0;
    double costRightToFirst = 0.0;
    double costRightToRight = 0.0;
};

// Chooses the side of every stop of a fixed sequence so that the total of leg costs, waiting and lateness
// weighted by a penalty factor is least, over the side choices and, when the start is free, over the start
// time. It works backwards with exact piecewise-linear cost-to-go functions of the arrival time; leg costs
// are rounded up to multiples of 2^-20 first.
class PiecewiseLinearScheduler {
public:
    // earliest < 0: the start time is free; otherwise the first stop is reached at a time in
    // [earliest, latest]. Writes the chosen side of every option-3 record and sets solved when a feasible
    // schedule exists (solved false, S_OK, nothing written otherwise); minimumCost, when given, receives the
    // least total. E_OUTOFMEMORY with its message when memory runs out; E_INVALIDARG for an option or a
    // window count out of range, or a penalty, start or window time that is not a finite number.
    static HRESULT Solve(double penalty,
                         double earliest,
                         double latest,
                         int32_t count,
                         SchedulerStop* records,
                         bool* solved,
                         double* minimumCost = nullptr) noexcept;
};

}  // namespace meridane
