#pragma once

// The closest facility solver's own settings interface. Slots 0 to 2 are IUnknown.

#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include "solver/interfaces/enumerations.h"

struct ITQClosestFacilitySolver : IUnknown {
    MERIDANE_INTERFACE(ITQClosestFacilitySolver, "{5082E4DC-4443-4CF7-A1C1-44C8D8DDDF05}");
    virtual HRESULT get_DefaultTargetFacilityCount(LONG* count) noexcept = 0;  // slot 3
    virtual HRESULT put_DefaultTargetFacilityCount(LONG count) noexcept = 0;   // slot 4
    // VT_EMPTY or VT_NULL: no cutoff.
    virtual HRESULT get_DefaultCutoff(VARIANT* cutoff) noexcept = 0;               // slot 5
    virtual HRESULT put_DefaultCutoff(VARIANT cutoff) noexcept = 0;                // slot 6
    virtual HRESULT get_TravelDirection(LONG* direction) noexcept = 0;             // slot 7
    virtual HRESULT put_TravelDirection(LONG direction) noexcept = 0;              // slot 8
    virtual HRESULT get_CreateTraversalResult(VARIANT_BOOL* create) noexcept = 0;  // slot 9
    virtual HRESULT put_CreateTraversalResult(VARIANT_BOOL create) noexcept = 0;   // slot 10
    virtual HRESULT get_OutputLines(LONG* lines) noexcept = 0;                     // slot 11
    virtual HRESULT put_OutputLines(LONG lines) noexcept = 0;                      // slot 12
};

inline constexpr const IID& IID_ITQClosestFacilitySolver = ITQClosestFacilitySolver::kIid;
