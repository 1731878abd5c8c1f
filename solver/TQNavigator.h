#pragma once

// TQNavigator: moves a network location along the network by an amount of impedance, following the road
// ahead. From the location's edge it walks forward and crosses a junction only where the way on is
// unambiguous (one traversable edge within the angle tolerance of straight on, or the only traversable
// edge), stopping at closed elements, at untraversable parts of an edge or when the amount is used up. It
// also tells in which directions a location can be left, moving it off a closed part of its edge. A solver
// hands one out bound to its forward star and impedance attribute; the host uses it. One caller at a time.

#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "com/Unknown.h"
#include "containers/HeapArray.h"
#include "solver/interfaces/navigator.h"

namespace meridane {

class TQNavigator final : public Unknown, public DelegatingInterface<TQNavigator, ITQNavigator> {
public:
    static constexpr double kDefaultAngleTolerance = 30.0;

    explicit TQNavigator(IUnknown* outer);

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"TQNavigator"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase
    const OLECHAR* GetErrorSource() const noexcept override { return u"\"zantMeridane.TQNavigator\""; }

    // ITQNavigator
    HRESULT CheckTraversableDirections(INetworkLocation* location,
                                       LONG mode,
                                       VARIANT_BOOL* along,
                                       VARIANT_BOOL* against) noexcept override;
    HRESULT MoveAlong(INetworkLocation* location,
                      LONG direction,
                      LONG side,
                      double amount,
                      double* moved) noexcept override;
    HRESULT Initialize(IForwardStar* forwardStar, LONG attributeId, double angleTolerance) noexcept override;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    // Where a move starts: an element and, for an edge, the fraction along it.
    struct Start {
        LONG elementType = 0;
        LONG eid = -1;
        double fraction = 0.0;
    };

    // The traversable piece of an edge around a fraction, and whether each bound reaches the edge's end.
    struct Range {
        double lo = 0.0;
        double hi = 0.0;
        VARIANT_BOOL loFlag = VARIANT_FALSE;
        VARIANT_BOOL hiFlag = VARIANT_FALSE;
    };

    // A network location's fields.
    struct LocationFields {
        LONG sourceId = -1;
        LONG sourceOid = -1;
        double position = -1.0;
    };

    HRESULT CreateElements() noexcept;
    // The element's impedance value; S_FALSE when it is not a number.
    HRESULT ElementValue(INetworkElement* element, double* value) noexcept;
    // The value of the portion [from, to] of an edge and whether the portion is closed.
    HRESULT PortionCost(INetworkEdge* edge, double from, double to, double* cost, bool* closed) noexcept;
    HRESULT FractionAt(INetworkEdge* edge, double position, double* fraction) noexcept;
    HRESULT RangeAt(INetworkEdge* edge, double fraction, Range* range) noexcept;
    // The edge of an element that is one, the fraction of a source position along it and the range there.
    HRESULT EdgeRangeAt(INetworkElement* element,
                        double position,
                        ComPtr<INetworkEdge>* edge,
                        double* fraction,
                        Range* range) noexcept;
    HRESULT IsClosedValue(INetworkElement* element, bool* closed) noexcept;
    HRESULT IsClosedAt(INetworkElement* element, double position, bool* closed) noexcept;
    // Moves a position on a closed part of an edge to the nearest open part; newPosition is -1.0 while the
    // element stays closed.
    HRESULT MoveOffClosedPart(INetworkElement* element,
                              double position,
                              bool* closed,
                              double* newPosition) noexcept;
    // The location's elements: those of its feature (allAtFeature) or those at its position.
    HRESULT ListElements(const LocationFields& fields,
                         bool allAtFeature,
                         IEnumNetworkElement** elements) noexcept;
    HRESULT ReadLocation(INetworkLocation* location, bool* located, LocationFields* fields) noexcept;
    HRESULT LocateStart(INetworkLocation* location, LONG direction, Start* start, bool* found) noexcept;
    // The value of the adjacency's turn: 0 without one, -1 for a value that is not a number.
    HRESULT TurnValue(LONG adjacency, double* value) noexcept;
    // The adjacency to continue on at the junction the current edge reaches; -1 when there is none.
    HRESULT ChooseContinuation(INetworkJunction* junction, LONG* chosen) noexcept;
    // Whether the directed edge was entered since the remaining amount last fell, recording it if not.
    HRESULT EnteredAgain(INetworkEdge* edge, bool* again) noexcept;

    double angleTolerance_ = kDefaultAngleTolerance;
    ComPtr<IForwardStar> forwardStar_;
    LONG attributeId_ = -1;
    LONG lastTurnFromEdgeId_ = -1;
    ComPtr<INetworkAttribute> attribute_;
    uint8_t networkKindFlag_ = 0;
    ComPtr<INetworkDataset> dataset_;
    ComPtr<INetworkQuery> networkQuery_;
    VARIANT_BOOL supportsTurns_ = VARIANT_FALSE;
    ComPtr<INetworkJunction> junction_;
    ComPtr<INetworkJunction> scratchJunction_;
    ComPtr<INetworkEdge> currentEdge_;
    ComPtr<INetworkEdge> candidateEdge_;
    ComPtr<INetworkEdge> turnFromEdge_;
    ComPtr<INetworkEdge> scratchEdge_;
    ComPtr<INetworkTurn> turn_;
    ComPtr<IForwardStarAdjacencies> adjacencies_;
    // The directed edges (2 * EID + direction) entered since the remaining amount of a move last fell.
    HeapArray<int64_t> enteredEdges_;
};

}  // namespace meridane
