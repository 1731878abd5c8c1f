#pragma once

// The travel-mode service: looks travel modes up by name and aligns a mode with a network dataset. It is
// given names only, so Lookup cannot tell a complete mode from a name-only one and always answers "not
// found" with the name itself; the caller then takes the network's mode of that name. Stateless.

#include "host/core/HostObject.h"
#include "host/interfaces/network.h"

namespace host {

class TravelModeService final : public HostObject<TravelModeService, ITravelModeService> {
public:
    TravelModeService() noexcept = default;
    ~TravelModeService() = default;

    // ITravelModeService
    HRESULT Lookup(BSTR name, BSTR* lookupName, BSTR* secondName, VARIANT_BOOL* found) noexcept override;
    // list holds a travel mode (element 0) and a network dataset (element 1), E_INVALIDARG otherwise. The
    // mode loses the restriction names and the parameter values of attributes the dataset lacks; a
    // failure of the dataset is returned as it is and leaves the mode unchanged.
    HRESULT Align(IObjectArray* list,
                  LONG reserved,
                  VARIANT_BOOL first,
                  VARIANT_BOOL second) noexcept override;
};

}  // namespace host
