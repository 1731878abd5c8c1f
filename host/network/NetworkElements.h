#pragma once

// The element objects a network hands out (junctions, edges, stored and implicit turns). They are views:
// created empty by CreateElementObject, positioned by PositionElement or PositionImplicitTurn, and re-used
// for the next element. The host reaches the position behind an INetworkElement through the internal
// interface below; objects of anyone else do not answer it.

#include <cstdint>

#include "host/model/NetworkModel.h"
#include "host/network/ElementAccess.h"
#include "platform/com/unknown.h"

namespace host {

// Where an element object stands. Edges keep their direction (None for the other types); an implicit
// turn has eid 0 and keeps the two directed edges and the junction between them.
struct ElementPosition {
    ElementView view;
    bool positioned = false;
    int32_t eid = 0;
    Direction direction = Direction::None;
    bool implicitTurn = false;
    DirectedEdge turnFrom;
    int32_t turnJunction = 0;
    DirectedEdge turnTo;
};

// Answered only by the host's element objects, so a foreign object can be told apart.
struct INetworkElementAccess : IUnknown {
    MERIDANE_INTERFACE(INetworkElementAccess, "{3A2D0BD5-6AD8-488C-97D8-5AD43B4B2643}");
    virtual ElementType AccessElementType() const noexcept = 0;
    virtual ElementPosition& AccessPosition() noexcept = 0;
};

// The type and position of an element object CreateElementObject made; null for any other object (and
// for null). The position is borrowed: it lives as long as the caller's reference to the element.
const ElementPosition* FindElementPosition(INetworkElement* element, ElementType* type) noexcept;

}  // namespace host
