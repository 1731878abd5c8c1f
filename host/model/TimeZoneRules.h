#pragma once

// Conversions between UTC and the local time of a network's time zones. Zones are rules of the network (a
// fixed standard offset, optionally with a daylight-saving rule), never the machine's time-zone database, so
// results are the same everywhere. Times are OLE dates (days since 1899-12-30, fraction = time of day).

#include "host/model/NetworkModel.h"

namespace host {

// Local time of the zone to UTC. A local time in the hour skipped when daylight saving starts takes the
// standard offset; one in the hour repeated when it ends takes the daylight offset.
double LocalToUtc(const TimeZoneRule& zone, double localDate) noexcept;

// UTC to the zone's local time.
double UtcToLocal(const TimeZoneRule& zone, double utcDate) noexcept;

}  // namespace host
