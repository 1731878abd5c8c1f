#pragma once

#include "platform/com/types.h"

namespace meridane {

// A time given in days (a day fraction or an OLE date) in the impedance's time units, rounded to the
// nearest millisecond first: seconds, minutes, hours or days (AttributeUnits 20 to 23); 0.0 for any other
// units.
double DayFractionToTimeUnits(LONG units, double days) noexcept;

// A time in the impedance's time units (AttributeUnits 20 to 23) in days; 0.0 for any other units.
double TimeUnitsToDays(LONG units, double value) noexcept;

}  // namespace meridane
