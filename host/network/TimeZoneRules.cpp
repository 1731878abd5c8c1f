/*
 * Shifts dates, counted in days, by a zone's offset: -480 minutes turns 8:00 UTC into 0:00 local.
 */
#include "host/network/TimeZoneRules.h"

namespace host {

double LocalToUtc(const TimeZoneRule& zone, double localDate) noexcept {
    return localDate - zone.offsetMinutes / 1440.0;
}

double UtcToLocal(const TimeZoneRule& zone, double utcDate) noexcept {
    return utcDate + zone.offsetMinutes / 1440.0;
}

}  // namespace host
