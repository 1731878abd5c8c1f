#pragma once

// Minimal declarations of two interfaces of the host's in-memory classes, as far as the library uses them so
// far. The full host contract replaces this header; slot numbers count from 0, IUnknown being 0 to 2.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

// Deletes rows of a class; ("", 0, 0) deletes every row.
struct IRowClearing : IUnknown {
    MERIDANE_INTERFACE(IRowClearing, "{2C001177-8C36-45BD-A01C-9A09F160E95E}");
    virtual HRESULT DeleteRows(BSTR whereClause, LONG first, LONG second) noexcept = 0;  // slot 3
};

// The bulk-writing mode of a class, switched on while the library writes its rows.
struct ILoadMode : IUnknown {
    MERIDANE_INTERFACE(ILoadMode, "{4E6862FB-FA0B-41E4-A06F-D770CC4127C8}");
    virtual HRESULT get_LoadMode(VARIANT_BOOL* on) noexcept = 0;  // slot 3
    virtual HRESULT put_LoadMode(VARIANT_BOOL on) noexcept = 0;   // slot 4
};
