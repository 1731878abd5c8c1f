#pragma once

#include <atomic>
#include <cstddef>

#include "platform/com/boundary.h"
#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/types.h"

#include "com/Unknown.h"

namespace meridane {

// What every class factory of the library shares: IUnknown over its own reference count (which does not keep
// the module loaded) and LockServer (which does). Created with count 1, the class-object map's reference, and
// deleted by its last Release.
class ClassFactoryBase : public IClassFactory {
public:
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;

    ClassFactoryBase(const ClassFactoryBase&) = delete;
    ClassFactoryBase& operator=(const ClassFactoryBase&) = delete;

    // IUnknown: IUnknown and IClassFactory only.
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override;
    ULONG AddRef() noexcept final;
    ULONG Release() noexcept final;

    // IClassFactory
    HRESULT LockServer(BOOL lock) noexcept final;

protected:
    ClassFactoryBase() noexcept = default;
    virtual ~ClassFactoryBase() = default;

private:
    std::atomic<ULONG> refCount_{1};
};

// The class factory of class T, which derives from Unknown and is constructed from its outer unknown (or
// null). Creation never lets an exception out and never writes the out pointer on failure.
template <typename T>
class ClassFactory final : public ClassFactoryBase {
public:
    // A new factory holding one reference. Throws std::bad_alloc.
    static IClassFactory* Create() { return new ClassFactory(); }

    // IClassFactory
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        if (outer && iid != IID_IUnknown) {
            return CLASS_E_NOAGGREGATION;
        }
        T* instance = nullptr;
        // A constructor that throws gives E_OUTOFMEMORY or E_FAIL; a factory raises no error information.
        const HRESULT created = platform::com::CallAtBoundary([&] {
            instance = new T(outer);
            return instance ? S_OK : E_OUTOFMEMORY;
        });
        if (FAILED(created)) {
            return created;
        }
        Unknown* base = instance;
        if (outer) {
            // The aggregating object keeps the construction's reference on the inner, non-delegating table.
            *object = base->InnerUnknown();
            return S_OK;
        }
        const HRESULT hr = base->InnerUnknown()->QueryInterface(iid, object);
        if (FAILED(hr)) {
            delete base;
            return hr;
        }
        base->Release();
        return hr;
    }

private:
    ClassFactory() noexcept = default;
};

// The factory of a class whose implementation is not part of this build: it can be found and locked like any
// other, and CreateInstance answers CLASS_E_CLASSNOTAVAILABLE.
class UnavailableClassFactory final : public ClassFactoryBase {
public:
    static IClassFactory* Create() { return new UnavailableClassFactory(); }

    // IClassFactory
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override;

private:
    UnavailableClassFactory() noexcept = default;
};

}  // namespace meridane
