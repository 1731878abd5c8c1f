/*
 * Implements the reference counting, interface queries and error texts shared by the COM objects
 * built on Unknown. A query that no derived class answers ends in Unknown::InternalQueryInterface,
 * which returns the inner IUnknown or allocates a fresh tear-off for error support or class
 * identity. A tear-off counts its own references and holds one on its owner, which in turn holds
 * one count on the module. GetErrorSource ties the parts together: its text names the class in
 * raised errors, and a null there also withholds ISupportErrorInfo.
 */
#include "com/Unknown.h"

#include <forward_list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"
#include "platform/os/memory.h"

#include "com/Module.h"
#include "com/registration.h"

namespace meridane {

namespace {

// Shared shape of the two tear-offs: an own reference count and one reference on the owner, taken and given
// back through the owner's non-delegating slots, so a tear-off keeps its owner alive until it goes itself.
template <typename Derived, typename I>
class TearOff : public I {
public:
    explicit TearOff(Unknown* owner) noexcept : owner_(owner) { owner_->AddRef(); }

    TearOff(const TearOff&) = delete;
    TearOff& operator=(const TearOff&) = delete;

    // The owner's non-delegating query answers every IID, IUnknown giving the owner's primary table.
    HRESULT QueryInterface(REFIID iid, void** object) noexcept final {
        return owner_->QueryInterface(iid, object);
    }

    ULONG AddRef() noexcept final { return refCount_.fetch_add(1) + 1; }

    ULONG Release() noexcept final {
        const ULONG count = refCount_.fetch_sub(1) - 1;
        if (count == 0) {
            // The owner is copied out because the member dies with the tear-off. Its reference
            // goes last, since giving it back may destroy the owner.
            Unknown* owner = owner_;
            platform::mem::Delete(static_cast<Derived*>(this));
            owner->Release();
        }
        return count;
    }

protected:
    ~TearOff() = default;

    Unknown* Owner() const noexcept { return owner_; }

private:
    Unknown* owner_;
    std::atomic<ULONG> refCount_{1};
};

// Can agree to every IID because the tear-off is handed out only when the owner has an error
// source.
class ErrorInfoImpl final : public TearOff<ErrorInfoImpl, ISupportErrorInfo> {
public:
    using TearOff::TearOff;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(REFIID) noexcept override { return S_OK; }
};

class ClassIDImpl final : public TearOff<ClassIDImpl, IClassID> {
public:
    using TearOff::TearOff;

    // IClassID
    HRESULT GetCLSID(CLSID* clsid) noexcept override { return Owner()->GetClassID(clsid); }

    HRESULT GetProgID(BSTR* progId) noexcept override {
        if (!progId) {
            return E_POINTER;
        }
        CLSID clsid = CLSID_NULL;
        if (FAILED(GetCLSID(&clsid))) {
            return E_FAIL;
        }
        LPOLESTR text = nullptr;
        const HRESULT hr = ProgIDFromCLSID(clsid, &text);
        if (FAILED(hr)) {
            return hr;
        }
        BSTR copy = SysAllocString(text);
        // ProgIDFromCLSID leaves its text to the caller. Freeing it before the copy is checked
        // covers the failing path as well.
        CoTaskMemFree(text);
        if (!copy) {
            return E_OUTOFMEMORY;
        }
        *progId = copy;
        return S_OK;
    }
};

// A tear-off that cannot be allocated answers E_OUTOFMEMORY with a null pointer, as a class factory does.
template <typename T>
HRESULT ReturnTearOff(Unknown* owner, void** object) noexcept {
    // A new tear-off starts with a count of 1, which becomes the caller's reference, so no AddRef
    // follows.
    T* tearOff = platform::mem::New<T>(owner);
    if (!tearOff) {
        *object = nullptr;
        return E_OUTOFMEMORY;
    }
    *object = tearOff;
    return S_OK;
}

// The quoted version-independent ProgID of a class name, made once per name and kept for the process, so
// the pointer stays valid for every object of the class. Null when it cannot be allocated.
const OLECHAR* QuotedProgId(std::u16string_view className) noexcept {
    static std::mutex mutex;
    // List nodes do not move when others are added, so pointers already handed out stay valid. In
    // a growing vector, short strings stored inside the moved elements would change address.
    static std::forward_list<std::pair<std::u16string, std::u16string>> texts;
    // The function is noexcept, so an exception from the lock or an allocation has to become null
    // here or it would end the process.
    try {
        const std::lock_guard lock(mutex);
        for (const auto& [name, quoted] : texts) {
            if (name == className) {
                return quoted.c_str();
            }
        }
        const std::u16string progId = VersionIndependentProgId(className);
        std::u16string quoted;
        // Two more for the quotes: zantMeridane.TQRouteSolver has 26 characters and gives a text
        // of 28.
        quoted.reserve(progId.size() + 2);
        quoted.push_back(u'"');
        quoted.append(progId);
        quoted.push_back(u'"');
        texts.emplace_front(std::u16string(className), std::move(quoted));
        return texts.front().second.c_str();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

const OLECHAR* UnknownErrorBase::GetErrorSource() const noexcept {
    return nullptr;
}

const OLECHAR* UnknownErrorBase::GetHelpFile() const noexcept {
    // The call is virtual, so a class that overrides GetErrorSource with null loses its help file
    // too.
    return GetErrorSource() ? u"\"\"" : nullptr;
}

const OLECHAR* Unknown::GetErrorSource() const noexcept {
    const std::u16string_view name = ClassName();
    // The qualified call bypasses the override and yields the base's own name. An unqualified call
    // would compare the name with itself and give null for every class.
    if (name == Unknown::ClassName()) {
        return nullptr;
    }
    return QuotedProgId(name);
}

void* Unknown::operator new(size_t size) {
    void* block = platform::mem::Allocate(size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

void Unknown::operator delete(void* block) noexcept {
    platform::mem::Free(block);
}

// The outer object is stored without AddRef, as COM aggregation requires: it owns this object, and
// a counted reference back would keep both alive for good.
Unknown::Unknown(IUnknown* outer) noexcept : controllingUnknown_(outer ? outer : InnerUnknown()) {
    IncrementModuleLockCount();
}

Unknown::~Unknown() {
    DecrementModuleLockCount();
}

HRESULT Unknown::QueryInterface(REFIID iid, void** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    return InternalQueryInterface(iid, object);
}

ULONG Unknown::AddRef() noexcept {
    return refCount_.fetch_add(1) + 1;
}

ULONG Unknown::Release() noexcept {
    const ULONG count = refCount_.fetch_sub(1) - 1;
    if (count == 0) {
        // Runs while the object is still complete, so a derived override can use all its members.
        // After the delete only the local count may be touched.
        FinalRelease();
        delete this;
    }
    return count;
}

const OLECHAR* Unknown::ClassName() const noexcept {
    return u"Unknown";
}

HRESULT Unknown::GetClassID(CLSID*) noexcept {
    return S_OK;
}

void Unknown::FinalRelease() noexcept {}

HRESULT Unknown::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IID_IUnknown) {
        // Gives the non-delegating table even when aggregated; the outer object needs it to
        // control this object's own lifetime.
        return ReturnInterface(InnerUnknown(), object);
    }
    if (iid == ISupportErrorInfo::kIid) {
        if (!GetErrorSource()) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return ReturnTearOff<ErrorInfoImpl>(this, object);
    }
    if (iid == IID_IClassID) {
        return ReturnTearOff<ClassIDImpl>(this, object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

}  // namespace meridane
