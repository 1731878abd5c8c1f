#pragma once

// Minimal declarations of the host's message and message list, as far as the library uses them so far. The
// full host contract replaces this header; slot numbers count from 0, IUnknown being 0 to 2.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct IGPMessage : IUnknown {
    MERIDANE_INTERFACE(IGPMessage, "{9F2881DB-3A40-4E87-8522-7BF1D08F4FA4}");
    // 0 information, 50 warning, 100 error; stored as given.
    virtual HRESULT put_Type(LONG type) noexcept = 0;                 // slot 3
    virtual HRESULT get_Type(LONG* type) noexcept = 0;                // slot 4
    virtual HRESULT put_ErrorCode(LONG code) noexcept = 0;            // slot 5
    virtual HRESULT get_ErrorCode(LONG* code) noexcept = 0;           // slot 6
    virtual HRESULT put_Description(BSTR description) noexcept = 0;   // slot 7
    virtual HRESULT get_Description(BSTR* description) noexcept = 0;  // slot 8
};

struct IGPMessages : IUnknown {
    MERIDANE_INTERFACE(IGPMessages, "{C4F24C8E-14B0-4100-978E-463585B3756B}");
    // Appends the message (one reference kept).
    virtual HRESULT Add(IGPMessage* message) noexcept = 0;  // slot 6
};
