#include "com/FractionAlongByBisection.h"

#include <cfloat>
#include <cmath>

namespace meridane {

HRESULT FractionAlongByBisection(
    bool bisect, INetworkEdge* element, double from, double to, double target, double* fraction) noexcept {
    if (!fraction) {
        return E_POINTER;
    }
    if (std::fabs(target - to) < kFractionSnapTolerance) {
        target = to;
    }
    if (std::fabs(target - from) < kFractionSnapTolerance) {
        target = from;
    }
    const bool inRange = to >= from ? (from <= target && target <= to) : (to <= target && target <= from);
    if (!inRange) {
        return E_INVALIDARG;
    }
    if (!bisect) {
        // An edge whose two ends carry the same value would divide 0 by 0; its only target is fraction 0.
        *fraction = to == from ? 0.0 : (target - from) / (to - from);
        return S_OK;
    }
    if (target == from) {
        *fraction = 0.0;
        return S_OK;
    }
    if (target == to) {
        *fraction = 1.0;
        return S_OK;
    }
    if (!element) {
        return E_POINTER;
    }
    // The position map runs from `from` to `to`: it falls along a direction-2 element, so the step that
    // moves towards the target has the sign of the map's direction.
    const bool rising = to >= from;
    double current = 0.5;
    double step = 0.25;
    do {
        double value = 0.0;
        const HRESULT hr = element->SourcePositionAtFraction(current, &value);
        if (FAILED(hr)) {
            *fraction = current;
            return hr;
        }
        if (value == target) {
            break;
        }
        current += (target > value) == rising ? step : -step;
        step *= 0.5;
    } while (step >= DBL_EPSILON);
    *fraction = current;
    return S_OK;
}

}  // namespace meridane
