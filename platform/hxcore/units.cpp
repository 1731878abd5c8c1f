#include "platform/hxcore/units.h"

#include <array>

namespace {

// Metres per unit, indexed by unit code; code 0 is no unit.
constexpr std::array<double, 13> kMetersPerUnit = {
    0.0,            // 0: none
    0.0254,         // 1: inch
    0.0254 / 72.0,  // 2: point
    0.3048,         // 3: foot
    0.9144,         // 4: yard
    1609.344,       // 5: mile
    1852.0,         // 6: nautical mile
    0.001,          // 7: millimetre
    0.01,           // 8: centimetre
    1.0,            // 9: metre
    1000.0,         // 10: kilometre
    111320.0,       // 11: decimal degree
    0.1,            // 12: decimetre
};

static_assert(kMetersPerUnit[platform::units::kMeters] == 1.0);

}  // namespace

namespace platform::units {

double MetersPerUnit(int32_t unit) noexcept {
    if (unit < 1 || unit >= static_cast<int32_t>(kMetersPerUnit.size())) {
        return 0.0;
    }
    return kMetersPerUnit[static_cast<size_t>(unit)];
}

}  // namespace platform::units

HRESULT ConvertUnits(double value, int32_t from, int32_t to, double* result) noexcept {
    if (!result) {
        return E_POINTER;
    }
    const double fromMeters = platform::units::MetersPerUnit(from);
    const double toMeters = platform::units::MetersPerUnit(to);
    if (fromMeters == 0.0 || toMeters == 0.0) {
        return E_INVALIDARG;
    }
    *result = from == to ? value : value * fromMeters / toMeters;
    return S_OK;
}
