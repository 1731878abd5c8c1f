/*
 * Declares the COM contract through which callers read and change the closest facility solver's
 * settings, with the numbers that some of those settings take. A setting is a get and put pair
 * that passes its value through an out pointer or by value and reports failure through the
 * HRESULT. The constants are plain integers, so the compiler does not stop a caller from passing
 * one that belongs to another group.
 */
#pragma once

// The closest facility solver's own settings interface and the enumerations of its settings. Slots 0 to 2 are
// IUnknown.

#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

// zantTQTravelDirection
inline constexpr LONG zantTQTravelDirectionFromFacility = 0;
inline constexpr LONG zantTQTravelDirectionToFacility = 1;

// zantTQOutputLine
inline constexpr LONG zantTQOutputLineNone = 0;
inline constexpr LONG zantTQOutputLineStraight = 1;
inline constexpr LONG zantTQOutputLineTrueShape = 2;
inline constexpr LONG zantTQOutputLineTrueShapeWithMeasure = 3;

// zantTQTimeOfDayUsage and zantTQDateTimeSynchronize, as the time interfaces pass them.
inline constexpr ULONG zantTQTimeOfDayNotUsed = 0;
inline constexpr ULONG zantTQTimeOfDayUseAsStartTime = 1;
inline constexpr ULONG zantTQTimeOfDayUseAsEndTime = 2;
inline constexpr ULONG zantTQDateTimeSynchronizeToNone = 0;
inline constexpr ULONG zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay = 1;
inline constexpr ULONG zantTQDateTimeSynchronizeToToday = 2;
inline constexpr ULONG zantTQDateTimeSynchronizeToNow = 3;
inline constexpr ULONG zantTQDateTimeSynchronizeToMapDateAndTimeOfDay = 4;
inline constexpr ULONG zantTQDateTimeSynchronizeToDayOfWeek = 5;

// The order of the methods fixes their vtable slots. A method inserted, removed or moved here
// shifts the ones after it and breaks callers built against the old order.
struct ITQClosestFacilitySolver : IUnknown {
    MERIDANE_INTERFACE(ITQClosestFacilitySolver, "{5082E4DC-4443-4CF7-A1C1-44C8D8DDDF05}");
    virtual HRESULT get_DefaultTargetFacilityCount(LONG* count) noexcept = 0;  // slot 3
    virtual HRESULT put_DefaultTargetFacilityCount(LONG count) noexcept = 0;   // slot 4
    // VT_EMPTY or VT_NULL: no cutoff.
    virtual HRESULT get_DefaultCutoff(VARIANT* cutoff) noexcept = 0;               // slot 5
    virtual HRESULT put_DefaultCutoff(VARIANT cutoff) noexcept = 0;                // slot 6
    virtual HRESULT get_TravelDirection(LONG* direction) noexcept = 0;             // slot 7
    virtual HRESULT put_TravelDirection(LONG direction) noexcept = 0;              // slot 8
    // VARIANT_TRUE is -1, not 1, so callers should compare against VARIANT_FALSE.
    virtual HRESULT get_CreateTraversalResult(VARIANT_BOOL* create) noexcept = 0;  // slot 9
    virtual HRESULT put_CreateTraversalResult(VARIANT_BOOL create) noexcept = 0;   // slot 10
    virtual HRESULT get_OutputLines(LONG* lines) noexcept = 0;                     // slot 11
    virtual HRESULT put_OutputLines(LONG lines) noexcept = 0;                      // slot 12
};

inline constexpr const IID& IID_ITQClosestFacilitySolver = ITQClosestFacilitySolver::kIid;
