#pragma once

#include <cstdint>
#include <vector>

#include "host/interfaces/messages.h"
#include "host/interfaces/traversal.h"
#include "platform/com/unknown.h"

#include "routeindex/RI_network_helper.h"

namespace meridane {

// The live-network view of the route-index searches over the host's network: index ids are mapped to
// network elements through the index's identifier map (edge element e is network edge d along when the
// map gives d <= E, else edge d - E - 1 against), restricted elements cost kRouteIndexNoCost, and every
// failing host call throws std::runtime_error with its fixed text. Built on a solve core's stack for the
// searches of one solve, on that solve's thread; its three element objects are reused by every query.
class RouteIndexNetworkHelper final : public RouteIndex::RI_network_helper {
public:
    static constexpr const char* kAttributeValueFailed =
        "Cannot get attribute value while querying element weight from the network dataset";
    static constexpr const char* kQueryJunctionFailed = "Cannot query the junction from the network dataset";
    static constexpr const char* kQueryEdgeFailed = "Cannot query the edge from the network dataset";
    static constexpr const char* kQueryTurnFailed = "Cannot query the turn from the network dataset";
    static constexpr const char* kNetworkEdgeFailed = "Query network edge failed!";
    static constexpr const char* kNetworkJunctionFailed = "Query network junction failed!";
    static constexpr const char* kAdjacenciesFailed = "Query network adjacencies failed!";
    static constexpr const char* kAdjacencyCountFailed = "Get adjacencies count failed!";
    static constexpr const char* kAdjacentEidFailed = "Query adjacent network edge eid failed!";
    static constexpr const char* kAdjacentDirectionFailed = "Query adjacent network edge direction failed!";
    static constexpr const char* kAdjacentTurnsFailed = "Query adjacent turns failed!";
    static constexpr const char* kCreateElementFailed = "Cannot create a network element";

    // Takes a reference on each interface (cancel may be null) and creates the three element objects.
    RouteIndexNetworkHelper(const Memory_mapped_id_map* idMap,
                            std::vector<uint32_t> attributeIds,
                            IForwardStar* forwardStar,
                            INetworkQuery* networkQuery,
                            ITrackCancel* cancel);

    ~RouteIndexNetworkHelper() override;

    double query_element_weight(uint32_t kind, uint32_t id, uint32_t attributeIndex) override;
    double query_adjacencies(uint32_t fromId, uint32_t toId, uint32_t attributeIndex) override;
    // Once the cancel object has answered "stop", every later call answers true without asking again: a
    // tracker that answers "continue" on a second ask cannot make a cancelled search look complete.
    bool is_cancelled() override;

private:
    struct DirectedEdge {
        LONG eid;
        LONG direction;
    };

    DirectedEdge network_edge(uint32_t indexEdge) const;
    bool restricted(INetworkElement* element);
    // The element's value of the attribute at the index, as a 4-byte float widened to double.
    double attribute_value(INetworkElement* element, uint32_t attributeIndex);
    // kRouteIndexNoCost for a restricted element, else its value.
    double weight_of(INetworkElement* element, uint32_t attributeIndex);

    ComPtr<IForwardStar> forwardStar_;
    ComPtr<ITrackCancel> cancel_;
    ComPtr<INetworkQuery> networkQuery_;
    ComPtr<INetworkJunction> junction_;
    ComPtr<INetworkEdge> edge_;
    ComPtr<INetworkTurn> turn_;
    bool cancelled_ = false;
};

}  // namespace meridane
