#pragma once

// Element objects that the network did not make, for tests that hand the host or the library a foreign
// object. Interface is INetworkElement or an interface derived from it: every INetworkElement method
// answers E_NOTIMPL, and the test adds the methods of Interface it needs. ForeignElement also answers
// QueryInterface for IUnknown, INetworkElement and Interface with itself and lives on the stack (AddRef
// and Release count nothing).

#include <type_traits>

#include "host/interfaces/traversal.h"

namespace host::testing {

template <typename Interface>
class UnimplementedElement : public Interface {
    static_assert(std::is_base_of_v<INetworkElement, Interface>, "an element interface");

public:
    HRESULT get_EID(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_ElementType(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_SourceID(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_SourceOID(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT AttributeValue(LONG, VARIANT*) noexcept override { return E_NOTIMPL; }

    HRESULT AttributeValueByTime(LONG, DATE, LONG, VARIANT*) noexcept override { return E_NOTIMPL; }

    HRESULT get_TimeZoneIndex(LONG*) noexcept override { return E_NOTIMPL; }
};

template <typename Interface>
class ForeignElement : public UnimplementedElement<Interface> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (iid == IID_IUnknown || iid == INetworkElement::kIid || iid == Interface::kIid) {
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() noexcept override { return 2; }

    ULONG Release() noexcept override { return 1; }
};

}  // namespace host::testing
