#include "host/network/ElementAccess.h"

namespace host {

HRESULT CreateElementObject(LONG, INetworkElement** element) noexcept {
    if (!element) {
        return E_POINTER;
    }
    *element = nullptr;
    return E_NOTIMPL;
}

HRESULT PositionElement(INetworkElement*, const ElementView&, LONG, LONG) noexcept {
    return E_NOTIMPL;
}

HRESULT PositionImplicitTurn(
    INetworkElement*, const ElementView&, DirectedEdge, int32_t, DirectedEdge) noexcept {
    return E_NOTIMPL;
}

HRESULT CreateAdjacenciesObject(IForwardStarAdjacencies** adjacencies) noexcept {
    if (!adjacencies) {
        return E_POINTER;
    }
    *adjacencies = nullptr;
    return E_NOTIMPL;
}

HRESULT CreateForwardStarObject(std::shared_ptr<const NetworkModel>,
                                INetwork*,
                                IForwardStar** forwardStar) noexcept {
    if (!forwardStar) {
        return E_POINTER;
    }
    *forwardStar = nullptr;
    return E_NOTIMPL;
}

}  // namespace host
