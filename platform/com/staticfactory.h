#pragma once

// A class factory that lives as long as the process, for the classes the platform library registers when it
// loads. Its reference count is not tracked: nothing ever deletes it.

#include "platform/com/classregistry.h"
#include "platform/com/comobject.h"
#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"

namespace platform::com::detail {

using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** object) noexcept;

class StaticClassFactory final : public StaticComObject<IClassFactory> {
public:
    explicit constexpr StaticClassFactory(CreateFunction create) noexcept : create_(create) {}

    // IClassFactory
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        return create_(outer, iid, object);
    }

    HRESULT LockServer(BOOL) noexcept override { return S_OK; }

private:
    CreateFunction create_;
};

// The create function of a platform class that cannot be aggregated: a new Class (from Class::Make) handed
// out as iid, and destroyed again when it does not answer iid.
template <typename Class>
HRESULT CreateUnaggregated(IUnknown* outer, REFIID iid, void** object) noexcept {
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    const ComPtr<Class> created = Class::Make();
    if (!created) {
        return E_OUTOFMEMORY;
    }
    return created->QueryInterface(iid, object);
}

// Registers the class object of a platform class; used by static initialisers, which have no caller to
// report a failure to.
inline void RegisterPlatformClass(REFCLSID clsid, StaticClassFactory& factory) noexcept {
    DWORD cookie = 0;
    CoRegisterClassObject(clsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
}

}  // namespace platform::com::detail
