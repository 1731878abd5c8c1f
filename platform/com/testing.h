#pragma once

// Test support: registering a class whose instances a function makes, for the lifetime of a guard.

#include <atomic>
#include <functional>
#include <utility>

#include "platform/com/classregistry.h"
#include "platform/com/comobject.h"
#include "platform/com/interfaces.h"

namespace platform::com::testing {

// (outer, iid, out object) -> HRESULT, with the rules of IClassFactory::CreateInstance.
using CreateFunction = std::function<HRESULT(IUnknown* outer, REFIID iid, void** object)>;

// A class factory over a function. It lives on the ordinary heap, as the class registry's tables do, so a
// test's registration never meets an injected allocation failure nor shows in the allocation count.
class FunctionFactory final : public ComInterfaces<IClassFactory> {
public:
    explicit FunctionFactory(CreateFunction create) : create_(std::move(create)) {}

    // IUnknown
    ULONG AddRef() noexcept override { return ++refs_; }

    ULONG Release() noexcept override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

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
    ~FunctionFactory() = default;

    std::atomic<ULONG> refs_{1};
    CreateFunction create_;
};

// Registers a class object (and, when info.clsid is set, its metadata) and revokes both when it ends.
class ScopedClassRegistration {
public:
    ScopedClassRegistration(REFCLSID clsid, CreateFunction create, const ClassInfo& info = {})
        : clsid_(clsid) {
        ComPtr<FunctionFactory> factory;
        factory.Attach(new FunctionFactory(std::move(create)));
        result_ =
            CoRegisterClassObject(clsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
        if (SUCCEEDED(result_) && info.clsid != CLSID_NULL) {
            result_ = RegisterClassInfo(info);
            hasInfo_ = SUCCEEDED(result_);
            clsid_ = info.clsid;
        }
    }

    ~ScopedClassRegistration() {
        if (cookie_ != 0) {
            CoRevokeClassObject(cookie_);
        }
        if (hasInfo_) {
            RevokeClassInfo(clsid_);
        }
    }

    ScopedClassRegistration(const ScopedClassRegistration&) = delete;
    ScopedClassRegistration& operator=(const ScopedClassRegistration&) = delete;

    // The result of the registration (CO_E_OBJISREG when the CLSID was taken).
    HRESULT Result() const noexcept { return result_; }

private:
    CLSID clsid_;  // of the metadata
    bool hasInfo_ = false;
    DWORD cookie_ = 0;
    HRESULT result_ = E_FAIL;
};

}  // namespace platform::com::testing
