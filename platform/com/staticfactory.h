#pragma once

// A class factory that lives as long as the process, for the classes the platform library registers when it
// loads. Its reference count is not tracked: nothing ever deletes it.

#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"

namespace platform::com::detail {

using CreateFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** object) noexcept;

class StaticClassFactory final : public IClassFactory {
public:
    explicit constexpr StaticClassFactory(CreateFunction create) noexcept : create_(create) {}

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IClassFactory::kIid) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() noexcept override { return 2; }

    ULONG Release() noexcept override { return 1; }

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

// Registers the class object of a platform class; used by static initialisers, which have no caller to
// report a failure to.
inline void RegisterPlatformClass(REFCLSID clsid, StaticClassFactory& factory) noexcept {
    DWORD cookie = 0;
    CoRegisterClassObject(clsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
}

}  // namespace platform::com::detail
