#pragma once

// What the output writers read of the solver that owns a solve context.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct IStringArray;
struct ITravelMode;

// The solver settings an output writer reports on. The getters have the signatures of the solver's
// definition interfaces, so a solver answers this interface with the bodies it already has.
struct ITQSolverOutputSettings : IUnknown {
    MERIDANE_INTERFACE(ITQSolverOutputSettings, "{23B5080D-E49F-4D58-AFC6-933EFB85041F}");
    // A new string array with the names; S_OK with null when the solver holds no list.
    virtual HRESULT get_AccumulateAttributeNames(IStringArray** names) noexcept = 0;
    virtual HRESULT get_ImpedanceAttributeName(BSTR* name) noexcept = 0;
    // A new string array with the names, empty when the solver holds no list.
    virtual HRESULT get_RestrictionAttributeNames(IStringArray** names) noexcept = 0;
    // The travel mode applied last; S_FALSE with null when none was.
    virtual HRESULT get_AppliedTravelMode(ITravelMode** mode) noexcept = 0;
};

inline constexpr const IID& IID_ITQSolverOutputSettings = ITQSolverOutputSettings::kIid;
