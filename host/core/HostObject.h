#pragma once

// HostObject<Derived, Entries...>: the COM base of every host class. Entries lists the interfaces the object
// answers, the first being its primary interface; Also<Base, Via> answers a base interface's IID through
// the sub-object of Via (IPersist through IPersistStream, ITable through IFeatureClass), so each interface
// type is inherited once.
//
// QueryInterface(IID_IUnknown) always gives the primary interface's pointer, so identity tests hold.
// Derived may narrow what it answers with `bool OffersInterface(REFIID) const noexcept` (a table-only class
// refusing IFeatureClass) and add answers with `HRESULT QueryExtraInterface(REFIID, void**) noexcept`.
// Objects live on the hooked heap: Make returns one with one reference, or empty when it cannot be made;
// the last Release destroys it. Reference counts are atomic; everything else serves one thread at a time.

#include <atomic>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/core/errors.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/os/memory.h"

namespace host {

// Answers Base's IID with the Base sub-object of the Via interface.
template <typename Base, typename Via>
struct Also {
    static_assert(std::is_base_of_v<Base, Via>, "Via must derive from Base");
};

namespace detail {

template <typename Entry>
struct EntryTraits {
    using Inherited = Entry;
    static constexpr bool kIsInterface = true;
};

// A marker contributes no base of its own; an empty tag keeps the pack expansion uniform.
template <typename Base, typename Via>
struct EntryTraits<Also<Base, Via>> {
    struct Inherited {};

    static constexpr bool kIsInterface = false;
};

template <typename First, typename... Rest>
struct FirstOf {
    using Type = First;
};

}  // namespace detail

template <typename Derived, typename... Entries>
class HostObject : public detail::EntryTraits<Entries>::Inherited... {
    using Primary = typename detail::FirstOf<Entries...>::Type;
    static_assert(detail::EntryTraits<Primary>::kIsInterface, "the primary entry must be an interface");

public:
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    // A new object with one reference; empty when it cannot be allocated or its constructor throws.
    template <typename... Args>
    static ComPtr<Derived> Make(Args&&... args) noexcept {
        ComPtr<Derived> made;
        try {
            made.Attach(platform::mem::New<Derived>(std::forward<Args>(args)...));
        } catch (...) {
            made.Reset();
        }
        return made;
    }

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == IID_IUnknown) {
            *object = Identity();
        } else if (static_cast<const Derived*>(this)->OffersInterface(iid)) {
            (void)(FindEntry<Entries>(iid, object) || ...);
        }
        if (!*object) {
            return static_cast<Derived*>(this)->QueryExtraInterface(iid, object);
        }
        AddRef();
        return S_OK;
    }

    ULONG AddRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() noexcept override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            platform::mem::Delete(static_cast<Derived*>(this));
        }
        return left;
    }

    // The object's identity: the primary interface's IUnknown.
    IUnknown* Identity() noexcept { return static_cast<IUnknown*>(static_cast<Primary*>(this)); }

    // The default answers of the customisation points.
    bool OffersInterface(REFIID) const noexcept { return true; }

    HRESULT QueryExtraInterface(REFIID, void** object) noexcept {
        *object = nullptr;
        return E_NOINTERFACE;
    }

protected:
    HostObject() noexcept = default;
    ~HostObject() = default;

    // Raises hr with the IID of Interface and returns it.
    template <typename Interface = Primary>
    static HRESULT Fail(HRESULT hr, std::u16string_view description) noexcept {
        return RaiseError(hr, Interface::kIid, description);
    }

    // E_POINTER with "Null pointer." for the interface.
    template <typename Interface = Primary>
    static HRESULT NullPointer() noexcept {
        return RaiseError(E_POINTER, Interface::kIid, u"Null pointer.");
    }

private:
    template <typename Entry>
    bool FindEntry(REFIID iid, void** object) noexcept {
        if constexpr (detail::EntryTraits<Entry>::kIsInterface) {
            if (iid == Entry::kIid) {
                *object = static_cast<Entry*>(this);
                return true;
            }
        } else {
            if (iid == EntryBase<Entry>::kIid) {
                *object = static_cast<EntryBase<Entry>*>(static_cast<EntryVia<Entry>*>(this));
                return true;
            }
        }
        return false;
    }

    template <typename Marker>
    struct MarkerParts;

    template <typename Base, typename Via>
    struct MarkerParts<Also<Base, Via>> {
        using BaseType = Base;
        using ViaType = Via;
    };

    template <typename Marker>
    using EntryBase = typename MarkerParts<Marker>::BaseType;

    template <typename Marker>
    using EntryVia = typename MarkerParts<Marker>::ViaType;

    std::atomic<ULONG> refs_{1};
};

// Creation through the class registry: aggregation is refused; Derived is made with Make and, when it
// declares `HRESULT FinalConstruct() noexcept`, finished by it. E_OUTOFMEMORY when it cannot be made.
template <typename Derived>
HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    ComPtr<Derived> made = Derived::Make();
    if (!made) {
        return RaiseOutOfMemory(iid);
    }
    if constexpr (requires(Derived & d) { d.FinalConstruct(); }) {
        const HRESULT hr = made->FinalConstruct();
        if (FAILED(hr)) {
            return hr;
        }
    }
    return made->QueryInterface(iid, object);
}

}  // namespace host
