#pragma once

#include <atomic>
#include <cstddef>
#include <new>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "com/interfaces.h"

namespace meridane {

template <typename T>
class ClassFactory;

// The texts with which an object's COM errors are raised by RaiseError.
class UnknownErrorBase {
public:
    // The class's version-independent ProgID between two double-quote characters, for example
    // "\"zantMeridane.TQRouteSolver\""; null for a class that raises no error information, which then offers
    // no ISupportErrorInfo. Null here; Unknown answers its class's quoted ProgID.
    virtual const OLECHAR* GetErrorSource() const noexcept;
    // The help file given to raised errors: "\"\"" (two double-quote characters) where the error source is
    // set, null where it is null. A class with another help file overrides this.
    virtual const OLECHAR* GetHelpFile() const noexcept;

protected:
    UnknownErrorBase() noexcept = default;
    ~UnknownErrorBase() = default;
};

// The framework base of every COM class of the library: the object's reference count, its controlling unknown
// (the outer object when aggregated, else itself), its share of the module's lock count, and the
// ISupportErrorInfo and IClassID tear-offs. Objects live on the allocation hook's memory from construction
// (count 1) until their last Release. The primary table is non-delegating; every other interface table of a
// derived class forwards its IUnknown slots to the controlling unknown through DelegatingInterface.
class Unknown : public IZANTInternalUnknown, public UnknownErrorBase {
public:
    // Object memory comes from the allocation hook; a failure throws std::bad_alloc.
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;
    static void* operator new(size_t, std::align_val_t) = delete;
    static void* operator new[](size_t) = delete;

    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;

    // IUnknown (non-delegating)
    HRESULT QueryInterface(REFIID iid, void** object) noexcept final;
    ULONG AddRef() noexcept final;
    ULONG Release() noexcept final;

    // UnknownErrorBase: by default the quoted version-independent ProgID formed from ClassName(), so every
    // class raises under the ProgID of its class-object map entry; null for the base's own name "Unknown"
    // and when the text cannot be allocated. A class that raises no error information overrides this with
    // null.
    const OLECHAR* GetErrorSource() const noexcept override;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override;
    // S_OK without writing anything; every creatable class writes its CLSID (E_POINTER for null).
    HRESULT GetClassID(CLSID* clsid) noexcept override;
    void FinalRelease() noexcept override;

    // The IUnknown bodies of every table other than the primary one.
    HRESULT DelegateQueryInterface(REFIID iid, void** object) noexcept {
        return controllingUnknown_->QueryInterface(iid, object);
    }

    ULONG DelegateAddRef() noexcept { return controllingUnknown_->AddRef(); }

    ULONG DelegateRelease() noexcept { return controllingUnknown_->Release(); }

    // The object's own, non-delegating IUnknown (the primary table).
    IUnknown* InnerUnknown() noexcept { return static_cast<IZANTInternalUnknown*>(this); }

    IUnknown* ControllingUnknown() const noexcept { return controllingUnknown_; }

protected:
    // outer: the aggregating object, or null. Raises the module's lock count.
    explicit Unknown(IUnknown* outer) noexcept;
    // Lowers the module's lock count.
    virtual ~Unknown();

    // The non-delegating query behind slot 0, reached with a non-null object pointer. A derived class answers
    // its own IIDs first (through ReturnInterface) and passes every other IID to its base class's override,
    // down to this one, which answers IUnknown, ISupportErrorInfo and IClassID.
    virtual HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept;

    // Writes an interface pointer with one reference added through it (on the controlling unknown for a
    // delegating table) and answers S_OK.
    template <typename I>
    static HRESULT ReturnInterface(I* p, void** object) noexcept {
        *object = p;
        p->AddRef();
        return S_OK;
    }

private:
    // A class factory destroys an object whose creation query failed without running the final-release hook.
    template <typename T>
    friend class ClassFactory;

    IUnknown* controllingUnknown_;
    std::atomic<ULONG> refCount_{1};
};

// Gives interface I of Owner the three IUnknown slots that forward to Owner's controlling unknown, so that
// interface pointers handed out by a query count on the outer object when Owner is aggregated. Owner is the
// class that lists DelegatingInterface<Owner, I> among its bases and derives from Unknown.
template <typename Owner, typename I>
class DelegatingInterface : public I {
public:
    HRESULT QueryInterface(REFIID iid, void** object) noexcept final {
        return Self()->DelegateQueryInterface(iid, object);
    }

    ULONG AddRef() noexcept final { return Self()->DelegateAddRef(); }

    ULONG Release() noexcept final { return Self()->DelegateRelease(); }

protected:
    DelegatingInterface() noexcept = default;
    ~DelegatingInterface() = default;

private:
    Owner* Self() noexcept { return static_cast<Owner*>(this); }
};

}  // namespace meridane
