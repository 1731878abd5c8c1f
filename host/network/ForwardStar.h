#pragma once

// The forward star of one solve: traversal direction, U-turn policy, restriction attributes, hierarchy
// attribute and level limit, and the barriers and cost adjustments of its ForwardStarState. The network
// creates it and the solver owns it; element objects it positions (directly or through the adjacencies it
// fills) share its state and so see its barriers and adjustments. A new one travels forward, allows U-turns
// everywhere (policy 1), and has no restriction, hierarchy, level limit, barrier or adjustment. One thread at
// a time.

#include <cstdint>
#include <memory>
#include <vector>

#include "host/core/HostObject.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/model/ForwardStarState.h"
#include "host/model/NetworkModel.h"
#include "host/network/Adjacencies.h"
#include "host/network/ElementAccess.h"
#include "host/network/NetworkElements.h"
#include "platform/com/unknown.h"

namespace host {

class ForwardStar final : public HostObject<ForwardStar, IForwardStar, IForwardStarAuxiliary> {
public:
    // network is what get_Network answers; it may be null. Throws std::bad_alloc.
    ForwardStar(std::shared_ptr<const NetworkModel> model, INetwork* network);
    ~ForwardStar() = default;

    const TraversalSettings& Settings() const noexcept { return settings_; }

    const ForwardStarState& State() const noexcept { return *state_; }

    // IForwardStar
    HRESULT get_Network(INetwork** network) noexcept override;
    HRESULT get_Backtrack(LONG* policy) noexcept override;
    HRESULT put_Backtrack(LONG policy) noexcept override;
    HRESULT get_IsForwardTraversal(VARIANT_BOOL* forward) noexcept override;
    HRESULT put_IsForwardTraversal(VARIANT_BOOL forward) noexcept override;
    HRESULT AddRestrictionAttribute(INetworkAttribute* attribute) noexcept override;
    HRESULT putref_HierarchyAttribute(INetworkAttribute* attribute) noexcept override;
    HRESULT get_HierarchyAttribute(INetworkAttribute** attribute) noexcept override;
    HRESULT ClearJunctionBarriers() noexcept override;
    HRESULT ClearEdgeBarriers() noexcept override;
    HRESULT get_RestrictionAttributeCount(LONG* count) noexcept override;
    HRESULT get_RestrictionAttribute(LONG index, INetworkAttribute** attribute) noexcept override;
    HRESULT RemoveRestrictionAttributes() noexcept override;
    HRESULT put_MaxTraversableHierarchyLevel(LONG level) noexcept override;
    HRESULT get_MaxTraversableHierarchyLevel(LONG* level) noexcept override;
    HRESULT get_ReportsTurns(VARIANT_BOOL* reports) noexcept override;
    HRESULT DefaultTurnValue(LONG attributeId, VARIANT* value) noexcept override;
    HRESULT QueryJunction(LONG eid, INetworkJunction* junction) noexcept override;
    HRESULT QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) noexcept override;
    HRESULT QueryTurn(LONG eid, INetworkTurn* turn) noexcept override;
    HRESULT AddJunctionBarrier(LONG eid) noexcept override;
    HRESULT AddEdgeBarrier(LONG eid, LONG direction, double from, double to) noexcept override;
    HRESULT ScaleJunctionValue(LONG eid, LONG attributeId, double factor) noexcept override;
    HRESULT AddJunctionValue(LONG eid, LONG attributeId, double value) noexcept override;
    HRESULT ScaleEdgeValue(
        LONG eid, LONG direction, double from, double to, LONG attributeId, double factor) noexcept override;
    HRESULT AddEdgeValue(
        LONG eid, LONG direction, double from, double to, LONG attributeId, double value) noexcept override;
    HRESULT IsRestricted(INetworkElement* element, VARIANT_BOOL* restricted) noexcept override;
    HRESULT IsBarrier(INetworkElement* element, VARIANT_BOOL* barrier) noexcept override;
    HRESULT QueryTraversableRange(INetworkEdge* edge,
                                  double p,
                                  double* low,
                                  double* high,
                                  VARIANT_BOOL* lowReachesEnd,
                                  VARIANT_BOOL* highReachesEnd) noexcept override;
    HRESULT QueryAdjacencies(INetworkJunction* junction,
                             INetworkEdge* arrival,
                             INetworkEdge* turnFrom,
                             IForwardStarAdjacencies* adjacencies) noexcept override;
    HRESULT PositionAtValue(INetworkEdge* edge,
                            double from,
                            LONG attributeId,
                            VARIANT amount,
                            double* position) noexcept override;
    HRESULT QueryEdgeIntervals(LONG eid,
                               LONG direction,
                               LONG attributeId,
                               IDoubleArray* intervals) noexcept override;
    HRESULT get_AttributeCollection(IObjectArray** attributes) noexcept override;

    // IForwardStarAuxiliary
    HRESULT get_AuxiliaryMode(LONG* mode) noexcept override;
    HRESULT put_AuxiliaryMode(LONG mode) noexcept override;

private:
    // QueryAdjacencies up to the listing; on failure the caller empties the adjacencies it was given.
    HRESULT FillAdjacencies(INetworkJunction* junction,
                            INetworkEdge* arrival,
                            INetworkEdge* turnFrom,
                            IForwardStarAdjacencies* adjacencies,
                            IAdjacenciesFill* fill) noexcept;
    // Each check raises its failure and returns it; S_OK when the argument is good.
    HRESULT AttributeIndex(LONG attributeId, int32_t* index) const noexcept;
    HRESULT AttributeIndexOf(INetworkAttribute* attribute, int32_t* index) const noexcept;
    HRESULT CheckDirectedEdge(LONG eid, LONG direction, DirectedEdge* edge) const noexcept;
    HRESULT CheckJunction(LONG eid) const noexcept;
    // A factor (scale) or an added value: finite, and a factor at least 0.
    HRESULT CheckAmount(double amount, bool scale) const noexcept;
    // The work of ScaleJunctionValue and AddJunctionValue (scale: amount is a factor), and of ScaleEdgeValue
    // and AddEdgeValue: the element, the attribute, the positions and the amount checked in that order, then
    // the value changed.
    HRESULT ChangeJunctionValue(LONG eid, LONG attributeId, double amount, bool scale) noexcept;
    HRESULT ChangeEdgeValue(LONG eid,
                            LONG direction,
                            double from,
                            double to,
                            LONG attributeId,
                            double amount,
                            bool scale) noexcept;
    // The position of a host element object standing on an element of this network.
    HRESULT PositionOf(INetworkElement* element,
                       const ElementPosition** position,
                       ElementType* type) const noexcept;
    HRESULT EdgeOf(INetworkEdge* edge, DirectedEdge* directed) const noexcept;
    // Positions an element object through this forward star.
    HRESULT Place(INetworkElement* element, LONG eid, LONG direction) noexcept;

    bool Restricted(ElementType type, const ElementPosition& position) const noexcept;

    std::shared_ptr<const NetworkModel> model_;
    std::shared_ptr<ForwardStarState> state_;
    // What elements positioned through this forward star see.
    ElementView view_;
    // The element objects last given; a cache, so the const checks may fill it.
    mutable ElementCache elements_;
    // The adjacencies object last filled and its fill interface (held).
    IForwardStarAdjacencies* filled_ = nullptr;
    ComPtr<IAdjacenciesFill> filledFill_;
    ComPtr<INetwork> network_;
    TraversalSettings settings_;
    // The attribute objects as given, beside their indexes in settings_.
    std::vector<ComPtr<INetworkAttribute>> restrictionAttributes_;
    ComPtr<INetworkAttribute> hierarchyAttribute_;
    LONG auxiliaryMode_ = 0;
};

}  // namespace host
