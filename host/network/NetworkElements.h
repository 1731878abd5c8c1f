#pragma once

// The element objects a network hands out (junctions, edges, stored and implicit turns). They are views:
// created empty by CreateElementObject, positioned by PositionElement or PositionImplicitTurn, and re-used
// for the next element. The host reaches the position behind an INetworkElement through the internal
// interface below; objects of anyone else do not answer it.

#include <array>
#include <cstddef>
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
    // An edge positioned on an adjacency entry: the model's link values of its directed edge
    // (NetworkModel::LinkValues), read instead of the value columns; null otherwise.
    const double* linkValues = nullptr;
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

// An element object of the network as the host reaches it: its type (fixed when it is made) and its
// position.
struct FoundElement {
    ElementType type = ElementType::Junction;
    ElementPosition* position = nullptr;
};

// PositionElement on an element object already found; linkValues as ElementPosition keeps them.
HRESULT PositionFoundElement(const FoundElement& found,
                             const ElementView& view,
                             LONG eid,
                             LONG direction,
                             const double* linkValues = nullptr) noexcept;

// The element objects last given to a forward star or an adjacencies object: a search passes the same few
// objects on every call, and knowing them saves an interface query (and its two reference-count writes)
// and two virtual calls per call. Each slot holds a reference, so an address found again is the same
// object.
class ElementCache {
public:
    // An element object of the network; null for any other object (and for null).
    const FoundElement* Find(INetworkElement* element) noexcept;

private:
    struct Slot {
        INetworkElement* element = nullptr;
        ComPtr<INetworkElementAccess> access;
        FoundElement found;
    };

    std::array<Slot, 4> slots_;
    size_t next_ = 0;
};

}  // namespace host
