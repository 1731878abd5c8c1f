#pragma once

// The classes of a component category, read from the class registry (not from HKEY_CLASSES_ROOT), so that
// finding them never depends on the registration having been written.

#include <new>
#include <vector>

#include "platform/com/classregistry.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

namespace HxCore {

class CategoryMgr {
public:
    // The registered classes implementing catid, in registration order. Throws std::bad_alloc only.
    static std::vector<CLSID> ClassesOf(REFCATID catid);

    // Creates each class of catid in registration order (HxCreateInstance, no outer unknown, asking for
    // Interface) and calls visit(clsid, Interface*) with the new object, which visit may keep with AddRef;
    // visit returns an HRESULT and must not throw. The first failing creation or visit ends the walk with its
    // HRESULT; E_OUTOFMEMORY when the list cannot be made.
    template <typename Interface, typename Visit>
    static HRESULT CreateEach(REFCATID catid, Visit&& visit) noexcept {
        std::vector<CLSID> classes;
        try {
            classes = ClassesOf(catid);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (const CLSID& clsid : classes) {
            ComPtr<Interface> object;
            HRESULT hr = HxCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(object.GetAddressOf()));
            if (FAILED(hr)) {
                return hr;
            }
            hr = visit(clsid, object.Get());
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }
};

}  // namespace HxCore
