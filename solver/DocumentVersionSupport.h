#pragma once

// What the framework's value classes answer for IDocumentVersionSupport: supported from a minimum document
// version on, with no stand-in object for older documents.

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace meridane {

inline HRESULT IsSupportedFromVersion(LONG minimum, LONG version, VARIANT_BOOL* supported) noexcept {
    if (!supported) {
        return E_POINTER;
    }
    *supported = version >= minimum ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// A null object with S_OK.
inline HRESULT NoSupportedStandIn(IUnknown** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    return S_OK;
}

}  // namespace meridane
