/*
 * Keeps each class's factory and metadata in the process registry for as long as its registrar
 * lives. A registrar lists itself and registers on construction; RegisterClasses later walks the
 * list and calls Register on each again. The cookie and the info flag record what this registrar
 * added itself, so Revoke removes only that. The list's mutex guards membership, not the
 * registrars' own fields.
 */
#include "host/core/ClassRegistrar.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"

namespace host {

namespace {

// Every registrar of the library, in construction order. Registrars are static objects of the library:
// the list is made before the first of them finishes construction, so it outlives all of them.
struct RegistrarList {
    std::mutex mutex;
    std::vector<ClassRegistrar*> registrars;
};

// Built on first use, so static registrars in different source files can rely on it whatever order
// they are initialised in.
RegistrarList& Registrars() noexcept {
    static RegistrarList list;
    return list;
}

}  // namespace

// A class factory over the class's creation function. Its lifetime is the registrar's, so the registry's
// references are not counted.
class ClassRegistrar::Factory final : public IClassFactory {
public:
    explicit Factory(CreateFunction create) noexcept : create_(create) {}

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        // No AddRef is needed before handing the pointer out, because the counts below are fixed.
        if (iid == IID_IUnknown || iid == IClassFactory::kIid) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // Constant answers: Release does not reach 0 and deletes nothing. The registrar's destructor
    // frees the factory.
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

ClassRegistrar::ClassRegistrar(const ClassDescription& description) noexcept : description_(description) {
    RegistrarList& list = Registrars();
    // Locking and growing the list can both throw, and this constructor is noexcept.
    try {
        std::lock_guard lock(list.mutex);
        list.registrars.push_back(this);
    } catch (...) {
        // Without room in the list the class is still registered below; only RegisterClasses misses it.
    }
    (void)Register();
}

ClassRegistrar::~ClassRegistrar() {
    // Must come before the delete below: until it is revoked, the registry still holds a pointer
    // to the factory.
    Revoke();
    RegistrarList& list = Registrars();
    std::lock_guard lock(list.mutex);
    std::erase(list.registrars, this);
    delete factory_;
}

HRESULT ClassRegistrar::Register() noexcept {
    // A class already registered elsewhere is left alone and cookie_ is not set for it, so Revoke
    // will not remove another owner's entry.
    if (description_.create && !platform::com::IsClassRegistered(description_.clsid)) {
        // Made once and kept through Revoke, so registering again reuses it.
        if (!factory_) {
            factory_ = new (std::nothrow) Factory(description_.create);
            if (!factory_) {
                return E_OUTOFMEMORY;
            }
        }
        const HRESULT hr = CoRegisterClassObject(description_.clsid, factory_, CLSCTX_INPROC_SERVER,
                                                 REGCLS_MULTIPLEUSE, &cookie_);
        if (FAILED(hr)) {
            cookie_ = 0;
            return hr;
        }
    }
    const bool describes =
        description_.progId || description_.category || description_.xmlTypeName || description_.jsonTypeName;
    if (describes) {
        try {
            // Existing metadata is kept and hasInfo_ stays as it was. A failure from here on
            // leaves the class object registered.
            if (platform::com::FindClassInfo(description_.clsid)) {
                return S_OK;
            }
            platform::com::ClassInfo info;
            info.clsid = description_.clsid;
            if (description_.progId) {
                info.progId = description_.progId;
            }
            if (description_.category) {
                info.categories.push_back(*description_.category);
            }
            if (description_.xmlTypeName) {
                info.xmlTypeName = description_.xmlTypeName;
            }
            if (description_.jsonTypeName) {
                info.jsonTypeName = description_.jsonTypeName;
            }
            const HRESULT hr = platform::com::RegisterClassInfo(info);
            if (FAILED(hr)) {
                return hr;
            }
            hasInfo_ = true;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Clearing both marks makes a second call do nothing and lets Register start afresh.
void ClassRegistrar::Revoke() noexcept {
    if (cookie_ != 0) {
        CoRevokeClassObject(cookie_);
        cookie_ = 0;
    }
    if (hasInfo_) {
        platform::com::RevokeClassInfo(description_.clsid);
        hasInfo_ = false;
    }
}

HRESULT RegisterClasses() noexcept {
    RegistrarList& list = Registrars();
    // Held through every Register call, so Register must not lock this mutex: std::mutex is not
    // recursive.
    std::lock_guard lock(list.mutex);
    HRESULT first = S_OK;
    for (ClassRegistrar* registrar : list.registrars) {
        const HRESULT hr = registrar->Register();
        // Later registrars are still tried after a failure: results of S_OK, E_OUTOFMEMORY, S_OK
        // return E_OUTOFMEMORY with all three attempted.
        if (FAILED(hr) && SUCCEEDED(first)) {
            first = hr;
        }
    }
    return first;
}

// Counts listed registrars, whether or not their classes are currently registered.
LONG DescribedClassCount() noexcept {
    RegistrarList& list = Registrars();
    std::lock_guard lock(list.mutex);
    return static_cast<LONG>(list.registrars.size());
}

}  // namespace host
