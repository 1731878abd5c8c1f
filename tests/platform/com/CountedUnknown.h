#pragma once

// A plain IUnknown whose reference count tests can read; it never deletes itself, so a test sees the count
// fall to zero instead of a freed object.

#include "platform/com/unknown.h"

namespace platform::testing {

class CountedUnknown : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        if (iid != IUnknown::kIid) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = this;
        AddRef();
        return S_OK;
    }

    ULONG AddRef() noexcept override { return ++references_; }

    ULONG Release() noexcept override { return --references_; }

    ULONG References() const noexcept { return references_; }

private:
    ULONG references_ = 1;
};

}  // namespace platform::testing
