#pragma once

// Minimal declaration of the host's unload notification, which DllCanUnloadNow offers to flagged class
// factories. The full host contract replaces this header.

#include "platform/com/unknown.h"

struct IUnloadNotification : IUnknown {
    MERIDANE_INTERFACE(IUnloadNotification, "{2306EDEF-C46F-4D53-9F82-B2599E7AB394}");
    virtual HRESULT NotifyUnload() noexcept = 0;  // slot 3
};
