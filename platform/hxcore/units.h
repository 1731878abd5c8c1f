#pragma once

// Linear unit conversion over the foundation unit codes: 1 inch, 2 point, 3 foot, 4 yard, 5 mile, 6 nautical
// mile, 7 millimetre, 8 centimetre, 9 metre, 10 kilometre, 11 decimal degree (111320 metres, the length of a
// degree at the equator that the solvers use), 12 decimetre.

#include <cstdint>

#include "platform/com/hresult.h"

// value in unit from, expressed in unit to. E_INVALIDARG for a code outside 1 .. 12 (result unchanged),
// E_POINTER for a null result. The same unit on both sides gives value exactly.
HRESULT ConvertUnits(double value, int32_t from, int32_t to, double* result) noexcept;

namespace platform::units {

inline constexpr int32_t kMeters = 9;

// Metres per unit of a unit code, or 0.0 for a code outside 1 .. 12.
double MetersPerUnit(int32_t unit) noexcept;

}  // namespace platform::units
