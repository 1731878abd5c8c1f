/*
 * Checks and stores a driver break's duration, window and limit, leaving the old value in place
 * when one is refused.
 */
#include "vrp/engine/model/Break.h"

#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

int32_t Break::set_break_time(double value) noexcept {
    // The negated test also refuses NaN.
    if (!(value > 0.0)) {
        return kBadArgument;
    }
    duration = value;
    if (stop) {
        stop->service_time = value;
    }
    return kOk;
}

int32_t Break::SetTW(uint32_t count, const Window* windows) noexcept {
    // MakeWindows would accept two windows, but a break takes one.
    if (count > 1) {
        return kBadArgument;
    }
    return MakeWindows(count, windows, window) ? kOk : kBadArgument;
}

int32_t Break::SetMaxTimeBetweenBreaks(double value) noexcept {
    if (!(value > 0.0) || kind_ == kTimeWindow) {
        return kBadArgument;
    }
    max_value = value;
    return kOk;
}

}  // namespace meridane::VRP
