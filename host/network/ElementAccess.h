#pragma once

// Element objects, adjacencies objects and forward stars as the network dataset hands them out. Element
// objects are views positioned by a query: one positioned through a forward star sees that forward star's
// barriers and cost adjustments, one positioned through the dataset sees the plain network.

#include <memory>

#include "host/model/NetworkModel.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"

struct IForwardStar;
struct IForwardStarAdjacencies;
struct INetwork;
struct INetworkElement;

namespace host {

// The barriers and cost adjustments of one forward star (defined with the forward star).
class ForwardStarState;

// What a positioned element object sees.
struct ElementView {
    std::shared_ptr<const NetworkModel> model;
    // Null: the plain network.
    std::shared_ptr<const ForwardStarState> star;
};

// An empty element object of a host::ElementType (answering INetworkJunction, INetworkEdge or
// INetworkTurn); E_INVALIDARG for any other type.
HRESULT CreateElementObject(LONG elementType, INetworkElement** element) noexcept;

// Positions an element object that CreateElementObject made on the element eid (and, for edges, the
// direction 1 or 2). E_INVALIDARG for a foreign object or a bad direction; kElementIdDoesNotExist for an
// eid outside 1 .. the element count.
HRESULT PositionElement(INetworkElement* element, const ElementView& view, LONG eid, LONG direction) noexcept;

// Positions a turn element that CreateElementObject made on the implicit turn (turn kind 2, EID 0) from
// one directed edge through a junction onto another; E_INVALIDARG when the edges do not meet there.
HRESULT PositionImplicitTurn(INetworkElement* turn,
                             const ElementView& view,
                             DirectedEdge from,
                             int32_t junction,
                             DirectedEdge to) noexcept;

// An empty adjacencies object for forward stars to fill.
HRESULT CreateAdjacenciesObject(IForwardStarAdjacencies** adjacencies) noexcept;

// A new forward star over the model; network is what its get_Network answers (held strongly: the network
// keeps no forward star, so there is no cycle).
HRESULT CreateForwardStarObject(std::shared_ptr<const NetworkModel> model,
                                INetwork* network,
                                IForwardStar** forwardStar) noexcept;

}  // namespace host
