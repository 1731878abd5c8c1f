#pragma once

// The linear unit of a spatial reference as a unit code of the unit conversion (0 unknown, 1 inch, 2 point,
// 3 foot, 4 yard, 5 mile, 6 nautical mile, 7 millimetre, 8 centimetre, 9 metre, 10 kilometre, 11 decimal
// degree, 12 decimetre). The caller reads the kind and the unit's length from the spatial reference object.

#include <cstdint>

namespace StratumLib {

enum class SpatialReferenceKind {
    Unknown,
    Geographic,
    Projected,
};

// Geographic references give 11. Projected ones give the code whose length in metres matches metresPerUnit
// within 1e-5 relative (so the US survey foot counts as a foot); a length that matches no unit gives 0, as
// does an unknown reference.
int32_t LookupUnitCode(SpatialReferenceKind kind, double metresPerUnit) noexcept;

}  // namespace StratumLib
