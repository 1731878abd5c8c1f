/*
 * Converts times between days and the impedance's units, passing through whole milliseconds only
 * on the way from days.
 */
#include "route/time_units.h"

#include <cmath>

#include "host/interfaces/network.h"

namespace meridane {

double DayFractionToTimeUnits(LONG units, double days) noexcept {
    // Adding 0.5 before floor rounds to the nearest millisecond, which also removes binary
    // residue: a third of a day becomes 28800000 ms, exactly 8 hours.
    const double milliseconds = std::floor(days * 86400000.0 + 0.5);
    switch (units) {
        case host::AttributeUnits::kSeconds:
            return milliseconds / 1000.0;
        case host::AttributeUnits::kMinutes:
            return milliseconds / 60000.0;
        case host::AttributeUnits::kHours:
            return milliseconds / 3600000.0;
        case host::AttributeUnits::kDays:
            return milliseconds / 86400000.0;
        default:
            return 0.0;
    }
}

// Nothing is rounded in this direction: 90 minutes give 90 / 1440 = 0.0625 days.
double TimeUnitsToDays(LONG units, double value) noexcept {
    switch (units) {
        case host::AttributeUnits::kSeconds:
            return value / 86400.0;
        case host::AttributeUnits::kMinutes:
            return value / 1440.0;
        case host::AttributeUnits::kHours:
            return value / 24.0;
        case host::AttributeUnits::kDays:
            return value;
        default:
            return 0.0;
    }
}

}  // namespace meridane
