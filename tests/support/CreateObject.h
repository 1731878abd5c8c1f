#pragma once

// Creating host objects by CLSID as the library creates them.

#include "platform/com/classregistry.h"
#include "platform/com/unknown.h"

namespace host::testing {

// The class context the library passes to HxCreateInstance.
inline constexpr DWORD kLibraryClassContext = 23;

// A new object of a registered class as the interface T, created with the library's class context and
// started with OleRun.
template <typename T>
HRESULT CreateObject(REFCLSID clsid, ComPtr<T>* object) noexcept {
    return platform::com::CreateRunning(clsid, object, kLibraryClassContext);
}

}  // namespace host::testing
