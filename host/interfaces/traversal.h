#pragma once

// Minimal declaration of the host's network edge element, as far as the library uses it so far. The full
// host contract replaces this header; slot numbers count from 0, IUnknown being 0 to 2.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct INetworkEdge : IUnknown {
    MERIDANE_INTERFACE(INetworkEdge, "{61290E48-3B78-41E5-A346-80ACEF635663}");
    // The position on the source feature at a fraction of the directed edge, monotone in the fraction.
    virtual HRESULT SourcePositionAtFraction(double fraction, double* position) noexcept = 0;  // slot 18
};
