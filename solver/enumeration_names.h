/*
 * Pairs enumeration values with their stored spellings in constant tables and checks those tables
 * at compile time. A reader passes a string to the parser of its enumeration, which searches the
 * matching table; a writer passes the table itself and a value to EnumerationValueName, as that
 * direction has no function per enumeration. The static assertions fix the size of each table and,
 * for four of them, also tie names to enumerators, so a wrong number in one of those four stops
 * the build.
 */
#pragma once

// The names under which the solvers' settings write enumeration values to XML and JSON, and the parsers
// that read them back: one constant table per enumeration, looked up exactly and case-sensitively. A parser
// answers the value, or E_FAIL for a name not in its table (a null or empty one included), so callers test
// the result for a negative value before they store it.

#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "platform/hxcore/string.h"

#include "solver/interfaces/enumerations.h"

namespace meridane {

// One table row. Lookups compare these fields and never use a row's position, so a table may have
// gaps in its values, as kTQUnitsNames has between 12 and 20.
struct EnumerationName {
    // Must stay 0 or above: the parsers return it through the same int32_t as E_FAIL, and callers
    // take a negative result as failure.
    int32_t value;
    // Views a string literal, which lives as long as the program, so a name returned from these
    // tables never dangles.
    std::u16string_view name;
};

// The value of name in table, or E_FAIL.
int32_t LookUpEnumerationName(std::span<const EnumerationName> table, std::u16string_view name) noexcept;

// The name of value in table; empty for a value the table does not hold, which readers refuse.
std::u16string_view EnumerationValueName(std::span<const EnumerationName> table, int32_t value) noexcept;

// clang-format off
inline constexpr EnumerationName kUnitsNames[] = {
    {0, u"zantUnknownUnits"}, {1, u"zantInches"}, {2, u"zantPoints"}, {3, u"zantFeet"}, {4, u"zantYards"},
    {5, u"zantMiles"}, {6, u"zantNauticalMiles"}, {7, u"zantMillimeters"}, {8, u"zantCentimeters"},
    {9, u"zantMeters"}, {10, u"zantKilometers"}, {11, u"zantDecimalDegrees"}, {12, u"zantDecimeters"},
    {13, u"zantUnitsLast"},
};

// The solver units have no points (no value 2), and add time and speed units.
inline constexpr EnumerationName kTQUnitsNames[] = {
    {0, u"zantTQUUnknown"}, {1, u"zantTQUInches"}, {3, u"zantTQUFeet"}, {4, u"zantTQUYards"},
    {5, u"zantTQUMiles"}, {6, u"zantTQUNauticalMiles"}, {7, u"zantTQUMillimeters"},
    {8, u"zantTQUCentimeters"}, {9, u"zantTQUMeters"}, {10, u"zantTQUKilometers"},
    {11, u"zantTQUDecimalDegrees"}, {12, u"zantTQUDecimeters"}, {20, u"zantTQUSeconds"},
    {21, u"zantTQUMinutes"}, {22, u"zantTQUHours"}, {23, u"zantTQUDays"}, {30, u"zantTQUMilesPerHour"},
    {31, u"zantTQUKilometersPerHour"},
};

inline constexpr EnumerationName kBacktrackNames[] = {
    {0, u"zantNFSBNoBacktrack"}, {1, u"zantNFSBAllowBacktrack"}, {2, u"zantNFSBAtDeadEndsOnly"},
    {3, u"zantNFSBAtDeadEndsAndIntersections"},
};

// Value 0 is the one DeriveDateTimeSynchronizeUsage tests for, and it then answers 0 (none)
// whatever the time of day is.
inline constexpr EnumerationName kTimeOfDayUsageNames[] = {
    {0, u"zantTQTimeOfDayNotUsed"}, {1, u"zantTQTimeOfDayUseAsStartTime"}, {2, u"zantTQTimeOfDayUseAsEndTime"},
};

// All six names parse, but the values are not treated alike elsewhere:
// DeriveDateTimeSynchronizeUsage yields only 0, 1, 2 or 5, and SynchronizeDateTime has no case for
// 4, so under it the start time stays unchanged.
inline constexpr EnumerationName kDateTimeSynchronizeNames[] = {
    {0, u"zantTQDateTimeSynchronizeToNone"}, {1, u"zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay"},
    {2, u"zantTQDateTimeSynchronizeToToday"}, {3, u"zantTQDateTimeSynchronizeToNow"},
    {4, u"zantTQDateTimeSynchronizeToMapDateAndTimeOfDay"}, {5, u"zantTQDateTimeSynchronizeToDayOfWeek"},
};

// 0 is a valid result here, as in the other tables, so a caller has to test for a negative value
// and not for zero.
inline constexpr EnumerationName kODCostMatrixTypeNames[] = {
    {0, u"zantTQODCostMatrixNone"}, {1, u"zantTQODCostMatrixFull"}, {2, u"zantTQODCostMatrixUpdate"},
};

// The name of value 2 is the beginning of the name of value 3. Lookups compare whole strings, so
// the two stay apart in any row order.
inline constexpr EnumerationName kOutputLineNames[] = {
    {0, u"zantTQOutputLineNone"}, {1, u"zantTQOutputLineStraight"}, {2, u"zantTQOutputLineTrueShape"},
    {3, u"zantTQOutputLineTrueShapeWithMeasure"},
};

// Below, only the number of rows is checked for this table, not the values. Changing a number here
// would make names already written read back as another setting.
inline constexpr EnumerationName kOutputPolygonNames[] = {
    {0, u"zantTQOutputPolygonNone"}, {1, u"zantTQOutputPolygonSimplified"}, {2, u"zantTQOutputPolygonDetailed"},
};

// 0 is a real direction, not a "none" value, so a zeroed setting means from the facility.
inline constexpr EnumerationName kTravelDirectionNames[] = {
    {0, u"zantTQTravelDirectionFromFacility"}, {1, u"zantTQTravelDirectionToFacility"},
};

inline constexpr EnumerationName kImpedanceTransformationNames[] = {
    {0, u"zantTQITTLinear"}, {1, u"zantTQITTPower"}, {2, u"zantTQITTExponential"},
};

// Values run from 0 to 6; EnumerationValueName gives an empty name for 7.
inline constexpr EnumerationName kLocationAllocationProblemTypeNames[] = {
    {0, u"zantTQLAPTMinimizeWeightedImpedance"}, {1, u"zantTQLAPTMaximizeCoverage"},
    {2, u"zantTQLAPTMaximizeCoverageMinimizeFacilities"}, {3, u"zantTQLAPTMaximizeAttendance"},
    {4, u"zantTQLAPTMaximizeMarketShare"}, {5, u"zantTQLAPTTargetMarketShare"},
    {6, u"zantTQLAPTMaximizeCapacitatedCoverage"},
};
// clang-format on

static_assert(std::size(kUnitsNames) == 14 && std::size(kTQUnitsNames) == 18);
// Adding or removing a row means changing the count here as well.
static_assert(std::size(kBacktrackNames) == 4 && std::size(kTimeOfDayUsageNames) == 3);
static_assert(std::size(kDateTimeSynchronizeNames) == 6 && std::size(kODCostMatrixTypeNames) == 3);
static_assert(std::size(kOutputLineNames) == 4 && std::size(kOutputPolygonNames) == 3);
static_assert(std::size(kTravelDirectionNames) == 2 && std::size(kImpedanceTransformationNames) == 3);
static_assert(std::size(kLocationAllocationProblemTypeNames) == 7);

namespace detail {

// Whether the table holds name with value.
constexpr bool HoldsName(std::span<const EnumerationName> table,
                         std::u16string_view name,
                         int32_t value) noexcept {
    // Runs inside static_assert, so it has to be constexpr; LookUpEnumerationName is not and
    // cannot serve here.
    for (const EnumerationName& row : table) {
        if (row.name == name) {
            // The first row with the name decides, just as in LookUpEnumerationName, so the check
            // sees the value a parser would return.
            return row.value == value;
        }
    }
    // A missing or misspelt name fails the assertion too, not only a wrong value.
    return false;
}

}  // namespace detail

// Every enumerator of solver/interfaces/enumerations.h stands in its table under its own name.
static_assert(detail::HoldsName(kOutputLineNames, u"zantTQOutputLineNone", zantTQOutputLineNone) &&
              detail::HoldsName(kOutputLineNames, u"zantTQOutputLineStraight", zantTQOutputLineStraight) &&
              detail::HoldsName(kOutputLineNames, u"zantTQOutputLineTrueShape", zantTQOutputLineTrueShape) &&
              detail::HoldsName(kOutputLineNames,
                                u"zantTQOutputLineTrueShapeWithMeasure",
                                zantTQOutputLineTrueShapeWithMeasure));
// Three different names found in a table of three rows leave no room for a stray or repeated row.
static_assert(detail::HoldsName(kTimeOfDayUsageNames, u"zantTQTimeOfDayNotUsed", zantTQTimeOfDayNotUsed) &&
              detail::HoldsName(kTimeOfDayUsageNames,
                                u"zantTQTimeOfDayUseAsStartTime",
                                zantTQTimeOfDayUseAsStartTime) &&
              detail::HoldsName(kTimeOfDayUsageNames,
                                u"zantTQTimeOfDayUseAsEndTime",
                                zantTQTimeOfDayUseAsEndTime));
// The constants in solver/date_time.cpp repeat 0, 1, 2, 3 and 5 as plain numbers and are not
// compared here, so renumbering an enumerator means changing them too.
static_assert(detail::HoldsName(kDateTimeSynchronizeNames,
                                u"zantTQDateTimeSynchronizeToNone",
                                zantTQDateTimeSynchronizeToNone) &&
              detail::HoldsName(kDateTimeSynchronizeNames,
                                u"zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay",
                                zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay) &&
              detail::HoldsName(kDateTimeSynchronizeNames,
                                u"zantTQDateTimeSynchronizeToToday",
                                zantTQDateTimeSynchronizeToToday) &&
              detail::HoldsName(kDateTimeSynchronizeNames,
                                u"zantTQDateTimeSynchronizeToNow",
                                zantTQDateTimeSynchronizeToNow) &&
              detail::HoldsName(kDateTimeSynchronizeNames,
                                u"zantTQDateTimeSynchronizeToMapDateAndTimeOfDay",
                                zantTQDateTimeSynchronizeToMapDateAndTimeOfDay) &&
              detail::HoldsName(kDateTimeSynchronizeNames,
                                u"zantTQDateTimeSynchronizeToDayOfWeek",
                                zantTQDateTimeSynchronizeToDayOfWeek));
// Catches swapped values, which would reverse the direction read from a stored name.
static_assert(detail::HoldsName(kTravelDirectionNames,
                                u"zantTQTravelDirectionFromFacility",
                                zantTQTravelDirectionFromFacility) &&
              detail::HoldsName(kTravelDirectionNames,
                                u"zantTQTravelDirectionToFacility",
                                zantTQTravelDirectionToFacility));

// Each parser takes the name's BSTR and frees it before it returns.
int32_t UnitsFromName(HxCore::BString name) noexcept;
// Takes only the names of kTQUnitsNames: "zantTQUMinutes" gives 21, while "zantPoints" gives
// E_FAIL.
int32_t TQUnitsFromName(HxCore::BString name) noexcept;
int32_t BacktrackFromName(HxCore::BString name) noexcept;
int32_t TimeOfDayUsageFromName(HxCore::BString name) noexcept;
// Accepts "zantTQDateTimeSynchronizeToMapDateAndTimeOfDay" and returns 4 like any other value.
int32_t DateTimeSynchronizeFromName(HxCore::BString name) noexcept;
int32_t ODCostMatrixTypeFromName(HxCore::BString name) noexcept;
int32_t OutputLineFromName(HxCore::BString name) noexcept;
int32_t OutputPolygonFromName(HxCore::BString name) noexcept;
int32_t TravelDirectionFromName(HxCore::BString name) noexcept;
int32_t ImpedanceTransformationFromName(HxCore::BString name) noexcept;
// For example, "zantTQLAPTTargetMarketShare" gives 5, and the same text in lower case gives
// E_FAIL.
int32_t LocationAllocationProblemTypeFromName(HxCore::BString name) noexcept;

}  // namespace meridane
