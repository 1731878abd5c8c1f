#pragma once

// The enumerations that several solvers' settings share, as their interfaces pass them (the route solver's
// unsigned, the others' signed 32-bit values). Their XML and JSON names are the tables of
// solver/enumeration_names.h, which checks them against these values.

#include <cstdint>

// The shape of a solver's output lines.
enum zantTQOutputLine : int32_t {
    zantTQOutputLineNone = 0,
    zantTQOutputLineStraight = 1,
    zantTQOutputLineTrueShape = 2,
    zantTQOutputLineTrueShapeWithMeasure = 3,
};

// How a solve uses its time of day.
enum zantTQTimeOfDayUsage : int32_t {
    zantTQTimeOfDayNotUsed = 0,
    zantTQTimeOfDayUseAsStartTime = 1,
    zantTQTimeOfDayUseAsEndTime = 2,
};

// How a start time follows the clock.
enum zantTQDateTimeSynchronize : int32_t {
    zantTQDateTimeSynchronizeToNone = 0,
    zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay = 1,
    zantTQDateTimeSynchronizeToToday = 2,
    zantTQDateTimeSynchronizeToNow = 3,
    zantTQDateTimeSynchronizeToMapDateAndTimeOfDay = 4,
    zantTQDateTimeSynchronizeToDayOfWeek = 5,
};

// Whether a search travels from the facilities or to them.
enum zantTQTravelDirection : int32_t {
    zantTQTravelDirectionFromFacility = 0,
    zantTQTravelDirectionToFacility = 1,
};

// What a location-allocation solve chooses facilities for.
enum zantTQLocationAllocationProblemType : int32_t {
    zantTQLAPTMinimizeWeightedImpedance = 0,
    zantTQLAPTMaximizeCoverage = 1,
    zantTQLAPTMaximizeCoverageMinimizeFacilities = 2,
    zantTQLAPTMaximizeAttendance = 3,
    zantTQLAPTMaximizeMarketShare = 4,
    zantTQLAPTTargetMarketShare = 5,
    zantTQLAPTMaximizeCapacitatedCoverage = 6,
};

// How a location-allocation solve weighs a network cost.
enum zantTQImpedanceTransformation : int32_t {
    zantTQITTLinear = 0,
    zantTQITTPower = 1,
    zantTQITTExponential = 2,
};
