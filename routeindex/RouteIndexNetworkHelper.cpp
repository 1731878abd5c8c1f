/*
 * Answers the cost questions of a route-index search from the host's live network. An index id is
 * turned into a host element id, one of three reused element objects is filled by a host query,
 * and that object is tested for restriction before its attribute is read. One public query prices
 * a single junction, edge or turn, the other the passage from one edge to the next. Because the
 * element objects are shared, a query overwrites what an earlier one left in them, so a value has
 * to be read before its object is filled again.
 */
#include "routeindex/RouteIndexNetworkHelper.h"

#include <stdexcept>
#include <utility>

#include "host/interfaces/network.h"
#include "platform/hxcore/variant.h"

#include "routeindex/Memory_mapped_id_map.h"
#include "routeindex/route_index_files.h"

namespace meridane {

namespace {

// Tests for failure codes only: S_FALSE and other success codes pass. Callers that depend on a
// returned object or a value type therefore test for it separately.
void Check(HRESULT hr, const char* text) {
    if (FAILED(hr)) {
        throw std::runtime_error(text);
    }
}

// Creates a generic element and asks it for the typed interface, so an object of another kind is
// caught at construction and not at the first query. A null pointer behind a success code counts
// as a failure too.
template <typename I>
ComPtr<I> CreateElement(INetworkQuery* query, LONG type) {
    ComPtr<INetworkElement> element;
    Check(query->CreateNetworkElement(type, element.GetAddressOf()),
          RouteIndexNetworkHelper::kCreateElementFailed);
    ComPtr<I> typed;
    if (!element || FAILED(element.As(&typed)) || !typed) {
        throw std::runtime_error(RouteIndexNetworkHelper::kCreateElementFailed);
    }
    return typed;
}

}  // namespace

RouteIndexNetworkHelper::RouteIndexNetworkHelper(const Memory_mapped_id_map* idMap,
                                                 std::vector<uint32_t> attributeIds,
                                                 IForwardStar* forwardStar,
                                                 INetworkQuery* networkQuery,
                                                 ITrackCancel* cancel)
    : RI_network_helper(idMap, std::move(attributeIds)),
      forwardStar_(forwardStar),
      cancel_(cancel),
      networkQuery_(networkQuery) {
    // A null cancel object is let through because is_cancelled handles it; the query must be
    // tested before CreateElement uses it below.
    if (!idMap || !forwardStar || !networkQuery) {
        throw std::invalid_argument(
            "RouteIndexNetworkHelper needs an identifier map, a forward star and a query");
    }
    // The members hold their references, so a failure here releases what was taken.
    junction_ = CreateElement<INetworkJunction>(networkQuery, host::ElementTypeCode::kJunction);
    edge_ = CreateElement<INetworkEdge>(networkQuery, host::ElementTypeCode::kEdge);
    turn_ = CreateElement<INetworkTurn>(networkQuery, host::ElementTypeCode::kTurn);
}

// Members go in reverse order: turn, edge and junction objects, the query, the cancel object, the star.
RouteIndexNetworkHelper::~RouteIndexNetworkHelper() = default;

// The map numbers both directions in one range. With a bound of 10, d = 10 gives edge 10 along, d
// = 11 gives edge 0 against and d = 13 gives edge 2 against.
RouteIndexNetworkHelper::DirectedEdge RouteIndexNetworkHelper::network_edge(uint32_t indexEdge) const {
    const uint32_t d = id_map()->get_network_edge_id(indexEdge);
    const uint32_t bound = id_map()->network_edge_count();
    if (d <= bound) {
        return {static_cast<LONG>(d), host::EdgeDirection::kAlong};
    }
    return {static_cast<LONG>(d - bound - 1), host::EdgeDirection::kAgainst};
}

bool RouteIndexNetworkHelper::restricted(INetworkElement* element) {
    VARIANT_BOOL answer = VARIANT_FALSE;
    Check(forwardStar_->IsRestricted(element, &answer), kAttributeValueFailed);
    return answer == VARIANT_TRUE;
}

// The index is a position in attribute_ids(), not the host's attribute id: with ids {4, 9}, index
// 1 reads attribute 9 and index 2 throws.
double RouteIndexNetworkHelper::attribute_value(INetworkElement* element, uint32_t attributeIndex) {
    const std::vector<uint32_t>& ids = attribute_ids();
    if (attributeIndex >= ids.size()) {
        throw std::runtime_error(kAttributeValueFailed);
    }
    HxCore::Variant value;
    Check(element->AttributeValue(static_cast<LONG>(ids[attributeIndex]), &value), kAttributeValueFailed);
    // A value that is no number (empty, null, text) would give an arbitrary cost: it is refused.
    Check(value.ChangeType(VT_R4, LOCALE_USER_DEFAULT), kAttributeValueFailed);
    if (value.vt != VT_R4) {
        throw std::runtime_error(kAttributeValueFailed);
    }
    return static_cast<double>(value.fltVal);
}

// Restriction is tested first, so the attribute of a restricted element is not read and cannot
// make the query throw.
double RouteIndexNetworkHelper::weight_of(INetworkElement* element, uint32_t attributeIndex) {
    if (restricted(element)) {
        return kRouteIndexNoCost;
    }
    return attribute_value(element, attributeIndex);
}

double RouteIndexNetworkHelper::query_element_weight(uint32_t kind, uint32_t id, uint32_t attributeIndex) {
    if (kind == kRouteIndexJunction) {
        const auto eid = static_cast<LONG>(id_map()->get_network_junction_id(id));
        Check(networkQuery_->QueryJunction(eid, junction_.Get()), kQueryJunctionFailed);
        return weight_of(junction_.Get(), attributeIndex);
    }
    if (kind == kRouteIndexEdge) {
        const DirectedEdge edge = network_edge(id);
        Check(networkQuery_->QueryEdge(edge.eid, edge.direction, edge_.Get()), kQueryEdgeFailed);
        return weight_of(edge_.Get(), attributeIndex);
    }
    // A kind that is neither junction nor edge is handled as a turn. The bound itself is accepted;
    // a larger id is refused before the map is asked.
    if (id > id_map()->turn_bound()) {
        throw std::runtime_error(kAttributeValueFailed);
    }
    const auto eid = static_cast<LONG>(id_map()->get_network_turn_id(id));
    Check(networkQuery_->QueryTurn(eid, turn_.Get()), kQueryTurnFailed);
    const double turn = weight_of(turn_.Get(), attributeIndex);
    if (turn == kRouteIndexNoCost) {
        return kRouteIndexNoCost;
    }
    // A turn's weight includes the junction it passes: turn 2 and junction 3 give 5. If either is
    // restricted, the whole turn has no cost.
    Check(turn_->QueryJunction(junction_.Get()), kQueryJunctionFailed);
    const double junction = weight_of(junction_.Get(), attributeIndex);
    if (junction == kRouteIndexNoCost) {
        return kRouteIndexNoCost;
    }
    return turn + junction;
}

// Prices the step from one edge onto the next as the junction between them plus the turn, if there
// is one; the weights of the two edges are not included.
double RouteIndexNetworkHelper::query_adjacencies(uint32_t fromId, uint32_t toId, uint32_t attributeIndex) {
    const DirectedEdge from = network_edge(fromId);
    const DirectedEdge to = network_edge(toId);
    Check(networkQuery_->QueryEdge(from.eid, from.direction, edge_.Get()), kNetworkEdgeFailed);
    // Both ends go into the one junction object; the end junction is written last and stays.
    Check(edge_->QueryJunctions(junction_.Get(), junction_.Get()), kNetworkJunctionFailed);
    if (restricted(junction_.Get())) {
        return kRouteIndexNoCost;
    }
    const double junction = attribute_value(junction_.Get(), attributeIndex);

    ComPtr<IForwardStarAdjacencies> adjacencies;
    Check(networkQuery_->CreateAdjacencies(adjacencies.GetAddressOf()), kAdjacenciesFailed);
    if (!adjacencies) {
        throw std::runtime_error(kAdjacenciesFailed);
    }
    // edge_ must still hold the from edge here, since the loop below overwrites it with the
    // adjacent edges. The wanted edge is kept as plain numbers in "to", so it survives that.
    Check(forwardStar_->QueryAdjacencies(junction_.Get(), edge_.Get(), nullptr, adjacencies.Get()),
          kAdjacenciesFailed);
    LONG count = 0;
    Check(adjacencies->get_Count(&count), kAdjacencyCountFailed);
    for (LONG i = 0; i < count; ++i) {
        double low = 0.0;
        double high = 0.0;
        Check(adjacencies->QueryEdge(i, edge_.Get(), &low, &high), kNetworkEdgeFailed);
        LONG eid = 0;
        LONG direction = 0;
        Check(edge_->get_EID(&eid), kAdjacentEidFailed);
        Check(edge_->get_Direction(&direction), kAdjacentDirectionFailed);
        // Direction counts as well as id: the same edge travelled the other way is a different
        // successor. The first match decides the result.
        if (eid != to.eid || direction != to.direction) {
            continue;
        }
        VARIANT_BOOL hasTurn = VARIANT_FALSE;
        Check(adjacencies->HasTurn(i, &hasTurn), kAdjacentTurnsFailed);
        if (hasTurn != VARIANT_TRUE) {
            return junction;
        }
        Check(adjacencies->QueryTurn(i, turn_.Get()), kAdjacentTurnsFailed);
        if (restricted(turn_.Get())) {
            return kRouteIndexNoCost;
        }
        return attribute_value(turn_.Get(), attributeIndex) + junction;
    }
    // No adjacent edge matched, so the step cannot be made; this is an ordinary answer and not an
    // error.
    return kRouteIndexNoCost;
}

bool RouteIndexNetworkHelper::is_cancelled() {
    if (!cancel_ || cancelled_) {
        return cancelled_;
    }
    // The result of Continue is ignored. Starting from VARIANT_TRUE means that a call which fails
    // without writing an answer lets the search go on.
    VARIANT_BOOL keepGoing = VARIANT_TRUE;
    (void)cancel_->Continue(&keepGoing);
    cancelled_ = keepGoing == VARIANT_FALSE;
    return cancelled_;
}

}  // namespace meridane
