#pragma once

// Creating host objects by CLSID as the library creates them.

#include "platform/com/classregistry.h"
#include "platform/com/unknown.h"

namespace host::testing {

// The class context the library passes to HxCreateInstance.
inline constexpr DWORD kLibraryClassContext = 23;

// A new object of a registered class as the interface T, started with OleRun. On failure the HRESULT of the
// failing step; *object is then empty unless OleRun failed.
template <typename T>
HRESULT CreateObject(REFCLSID clsid, ComPtr<T>* object) noexcept {
    const HRESULT hr = HxCreateInstance(clsid, nullptr, kLibraryClassContext, T::kIid,
                                        reinterpret_cast<void**>(object->ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    return *object ? OleRun(object->Get()) : E_POINTER;
}

}  // namespace host::testing
