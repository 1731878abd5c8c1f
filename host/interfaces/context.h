#pragma once

// Minimal declarations of the host's solve context and its class container, as far as the library uses them
// so far. The full host contract replaces this header; slot numbers count from 0, IUnknown being 0 to 2.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct IClassContainer : IUnknown {
    MERIDANE_INTERFACE(IClassContainer, "{EB018DF1-BD66-4942-8D11-7E778C6FB638}");
    // The class of that exact name; S_FALSE with null when there is none.
    virtual HRESULT get_ClassByName(BSTR name, IUnknown** table) noexcept = 0;  // slot 6
};

struct ISolveContext : IUnknown {
    MERIDANE_INTERFACE(ISolveContext, "{216D55E1-5A1D-4E67-A78C-B17AE303F67E}");
    virtual HRESULT get_Classes(IClassContainer** classes) noexcept = 0;  // slot 8
};
