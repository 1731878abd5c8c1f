#pragma once

// HostObject<Derived, Interfaces...>: the COM base of every host class, platform::com's ComObject with the
// host's hooks. Interfaces lists the interfaces the object implements, the first being its primary
// interface; each interface they derive from is answered too (IPersist through IPersistStream, ITable
// through IFeatureClass), and a base that two listed interfaces share comes from the first of them.
//
// QueryInterface(IID_IUnknown) always gives the primary interface's pointer, so identity tests hold.
// Derived may narrow what it answers with `bool OffersInterface(REFIID) const noexcept` (a table-only class
// refusing IFeatureClass) and add answers with `HRESULT QueryExtraInterface(REFIID, void**) noexcept`.
// Objects live on the hooked heap: Make returns one with one reference, or empty when it cannot be made;
// the last Release destroys it. Reference counts are atomic; everything else serves one thread at a time.

#include <string_view>

#include "host/core/errors.h"
#include "platform/com/comobject.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace host {

template <typename Derived, typename... Interfaces>
class HostObject : public platform::com::ComObject<Derived, Interfaces...> {
    using Primary = typename platform::com::ComObject<Derived, Interfaces...>::PrimaryInterface;

public:
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        if (iid == IID_IUnknown || static_cast<const Derived*>(this)->OffersInterface(iid)) {
            *object = this->Find(iid);
        }
        if (!*object) {
            return static_cast<Derived*>(this)->QueryExtraInterface(iid, object);
        }
        this->AddRef();
        return S_OK;
    }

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
