/*
 * Checks the conversion of a length in days to the time unit of a network attribute. One table
 * drives it: time units scale the value after rounding to whole milliseconds, and other units give
 * 0.
 */
#include <gtest/gtest.h>

#include "host/interfaces/network.h"

#include "route/time_units.h"

namespace meridane {
namespace {

using host::AttributeUnits;

TEST(DayFractionToTimeUnits, ConvertsThroughWholeMilliseconds) {
    struct Case {
        const char* name;
        LONG units;
        double days;
        double expected;
    };

    // Negative values convert too: -1.5 days is -129600000 ms, and divided by 60000 that gives
    // -2160 minutes. An unsuitable unit gives 0 rather than an error, so callers cannot tell it
    // from a zero length.
    const Case kCases[] = {
        {"half a day in seconds", AttributeUnits::kSeconds, 0.5, 43200.0},
        {"in minutes", AttributeUnits::kMinutes, 0.5, 720.0},
        {"in hours", AttributeUnits::kHours, 0.5, 12.0},
        {"in days", AttributeUnits::kDays, 0.5, 0.5},
        {"a distance unit", AttributeUnits::kMeters, 0.5, 0.0},
        {"unknown units", 99, 0.5, 0.0},
        // 0.4 ms rounds down, 0.6 ms up, to whole milliseconds before the division.
        {"below half a millisecond", AttributeUnits::kSeconds, 0.4 / 86400000.0, 0.0},
        {"above half a millisecond", AttributeUnits::kSeconds, 0.6 / 86400000.0, 0.001},
        {"an OLE date", AttributeUnits::kHours, 45000.25, 45000.25 * 24.0},
        {"before the origin", AttributeUnits::kMinutes, -1.5, -2160.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(DayFractionToTimeUnits(c.units, c.days), c.expected);
    }
}

}  // namespace
}  // namespace meridane
