#pragma once

// The value rules that the service-area searches share: impedance units as days, attribute values as
// doubles and flags, and an attribute's time awareness per element type.

#include "host/interfaces/network.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/variant.h"

namespace meridane {

// Days per unit of a time impedance; -1.0 for units that are no time.
inline double DaysPerImpedanceUnit(LONG units) noexcept {
    switch (units) {
        case host::AttributeUnits::kSeconds:
            return 1.0 / 86400.0;
        case host::AttributeUnits::kMinutes:
            return 1.0 / 1440.0;
        case host::AttributeUnits::kHours:
            return 1.0 / 24.0;
        case host::AttributeUnits::kDays:
            return 1.0;
        default:
            return -1.0;
    }
}

// The value as a double, converted in place when it is of another type.
inline HRESULT ValueAsDouble(HxCore::Variant* value, double* out) noexcept {
    if (value->vt != VT_R8) {
        if (const HRESULT hr = VariantChangeTypeEx(value, value, 1024, 0, VT_R8); FAILED(hr)) {
            return hr;
        }
    }
    *out = value->dblVal;
    return S_OK;
}

// A restriction's value holds.
inline bool ValueIsTrue(const HxCore::Variant& value) noexcept {
    switch (value.vt) {
        case VT_BOOL:
            return value.boolVal != VARIANT_FALSE;
        case VT_I4:
            return value.lVal != 0;
        case VT_R8:
            return value.dblVal != 0.0;
        default:
            return false;
    }
}

// Whether the attribute has a time profile for junctions, edges and turns (all false without the
// time-awareness interface).
inline HRESULT ReadTimeAwareness(INetworkAttribute* attribute, bool aware[3]) noexcept {
    const auto timeAware = QueryOrNull<ITimeAwareAttribute>(attribute);
    for (LONG type = 1; type <= 3; ++type) {
        LONG dependent = 0;
        if (timeAware) {
            if (const HRESULT hr = timeAware->IsTimeDependent(type, &dependent); FAILED(hr)) {
                return hr;
            }
        }
        aware[type - 1] = dependent != 0;
    }
    return S_OK;
}

}  // namespace meridane
