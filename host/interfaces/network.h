#pragma once

// Minimal declarations of the host's network attribute parameters, as far as the library uses them so far.
// The full host contract replaces this header; slot numbers count from 0, IUnknown being 0 to 2.

#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct IAttributeParameter : IUnknown {
    MERIDANE_INTERFACE(IAttributeParameter, "{21971A4F-27CB-4E94-B1DD-2011CF003233}");
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;       // slot 3
    virtual HRESULT get_Value(VARIANT* value) noexcept = 0;  // slot 7
    // 1: the restriction usage factor.
    virtual HRESULT get_UsageType(LONG* usage) noexcept = 0;  // slot 11
};

struct IAttributeParameterList : IUnknown {
    MERIDANE_INTERFACE(IAttributeParameterList, "{1D55C747-2F5B-4AF3-926C-B8A06582404C}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;                       // slot 3
    virtual HRESULT get_Element(LONG index, IUnknown** element) noexcept = 0;  // slot 4
};

// The parameters of a network attribute, in declaration order.
struct IParameterizedAttribute : IUnknown {
    MERIDANE_INTERFACE(IParameterizedAttribute, "{C50A8C01-74BD-4EA6-9435-CD51167CF1D8}");
    virtual HRESULT get_Parameters(IAttributeParameterList** parameters) noexcept = 0;  // slot 12
};
