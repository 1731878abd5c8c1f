/*
 * Gives class factories their shared COM behaviour and a factory that refuses to create anything.
 * Memory comes from platform::mem, and the final Release returns it there through the class's own
 * operator delete. LockServer moves the module-wide lock count, which is separate from refCount_.
 */
#include "com/ClassFactory.h"

#include "platform/os/memory.h"

#include "com/Module.h"

namespace meridane {

void* ClassFactoryBase::operator new(size_t size) {
    void* block = platform::mem::Allocate(size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

void ClassFactoryBase::operator delete(void* block) noexcept {
    platform::mem::Free(block);
}

HRESULT ClassFactoryBase::QueryInterface(REFIID iid, void** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IClassFactory::kIid) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ClassFactoryBase::AddRef() noexcept {
    return refCount_.fetch_add(1) + 1;
}

ULONG ClassFactoryBase::Release() noexcept {
    // fetch_sub yields the earlier value, so a count of 1 gives 0 here and the object goes. The
    // result sits in a local because refCount_ no longer exists after delete.
    const ULONG count = refCount_.fetch_sub(1) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

HRESULT ClassFactoryBase::LockServer(BOOL lock) noexcept {
    if (lock) {
        IncrementModuleLockCount();
    } else {
        DecrementModuleLockCount();
    }
    return S_OK;
}

HRESULT UnavailableClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    // The same order of answers as every other factory: a refused aggregation comes first.
    if (outer && iid != IID_IUnknown) {
        return CLASS_E_NOAGGREGATION;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace meridane
