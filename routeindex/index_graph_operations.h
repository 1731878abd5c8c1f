#pragma once

// The graph operations of the route-index searches: expansion of an edge element into the arcs that leave
// it, element and connector costs with the solve's barriers applied, and the unfolding of bypass paths in a
// found path. Costs are single-precision values from the index; kRouteIndexNoCost (FLT_MAX) is impassable
// and sums saturate at it.

#include <cfloat>
#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "routeindex/RouteIndexLocationSet.h"

namespace meridane {

class Memory_mapped_graph;

inline constexpr uint32_t kNoIndexElement = 0xFFFFFFFF;

// What to expand: up to three weight ids (the first is the search's cost), the adjacency set (0, or any
// other value for set 1), the direction mask (3 every entry, 1 or 2 only entries with that flag), and two
// filters.
struct ExpansionRequest {
    uint32_t weight_ids[3] = {0, 0, 0};
    uint64_t adjacency_set = 0;
    uint32_t direction_mask = 3;
    uint32_t weight_count = 1;
    // Keep only arcs whose neighbour has a label other than 0 and whose connector has a plain cost.
    uint8_t label_filter = 0;
    // Keep arcs whose connector is impassable, unless the connector is a junction.
    uint8_t keep_impassable_connectors = 0;
};

// One arc from an edge element over a connector (junction, turn or one leg of a bypass path) to a
// neighbouring edge element. Cost slots past the request's weight count hold kRouteIndexNoCost.
struct IndexArc {
    double connector_costs[3];
    double neighbour_costs[3];
    uint32_t connector_kind;
    // The junction or turn id; kNoIndexElement for a bypass path.
    uint32_t connector_id;
    // The bypass path id; kNoIndexElement otherwise.
    uint32_t bypass_id;
    uint32_t neighbour;
    uint8_t neighbour_label;
    // 5 for a junction or turn, 1 or 0 for the two legs of a bypass path.
    uint8_t leg_category;
    uint8_t bypass_flag;
};

// One node of a found path: an edge element, the cumulative cost at it and its turn category.
struct PathNode {
    uint32_t id;
    double cost;
    uint8_t category;
};

// The edge element in the middle of a bypass path between two elements, and the costs of its halves.
struct MiddleRecord {
    float first_half = FLT_MAX;
    uint32_t middle = kNoIndexElement;
    float second_half = FLT_MAX;
    // FLT_MAX when no turn lies at the middle.
    float turn_cost = FLT_MAX;
    uint8_t category = 5;
};

// The arcs of edge element e in the requested set, in file order; out keeps its capacity across calls.
void expand_edge(const Memory_mapped_graph& graph,
                 uint32_t e,
                 const ExpansionRequest& request,
                 std::vector<IndexArc>& out,
                 std::vector<uint64_t>& scratch);

// As expand_edge, then with the barrier table's costs for connectors and neighbours, dropping arcs that the
// barriers made impassable (a neighbour that carries a source or target location is kept).
void expand_edge_with_barriers(RouteIndexLocationSet& set,
                               uint32_t e,
                               const ExpansionRequest& request,
                               std::vector<IndexArc>& out);

uint8_t get_edge_data(const RouteIndexLocationSet& set, uint32_t e);

// The raw weight: the barrier table's stored slot when it has one for the element, else the index's; a
// value with the sign bit set is a bypass-path reference.
float get_element_weight_with_barriers(const RouteIndexLocationSet& set,
                                       uint32_t kind,
                                       uint32_t id,
                                       uint32_t weightId);

// The cost of a connector leg: a plain weight, or the part of a bypass reference that the leg category
// names (5 and 0 the first part, 1 the second).
double get_connector_weight(
    const RouteIndexLocationSet& set, uint32_t kind, uint32_t id, uint32_t weightId, uint8_t legCategory);

double get_edge_weight_with_barriers(const RouteIndexLocationSet& set, uint32_t e, uint32_t weightId);

// The cost of the part [from, to] of edge element e; a non-empty part of an impassable element is
// impassable.
double get_partial_edge_weight(
    RouteIndexLocationSet& set, uint32_t e, uint32_t weightId, double from, double to);

// The live junction weight of the layer (a position in the adapter's attribute list) with its barriers.
double get_junction_weight(RouteIndexLocationSet& set, uint32_t junction, uint32_t attributeIndex);

// The turn from a over the middle element m to b: (kRouteIndexTurn, id), or (kRouteIndexTurn,
// kNoIndexElement) when the roles of the three do not allow one or no turn joins a to b.
std::pair<uint32_t, uint32_t> find_turn(
    const Memory_mapped_graph& graph, uint32_t a, uint32_t m, uint32_t b, IndexGraphScratch& scratch);

// b is larger than a by more than the cost tolerance: 9.894371e-6 and more than 5 units in the last place.
bool float_definitely_less(float a, float b) noexcept;

// a and b lie within the cost tolerance of each other.
bool float_nearly_equal(float a, float b) noexcept;

// The middle element of the bypass path between a and b whose costs make up far from near, in direction 1
// (forward) or 2 (backward); no middle when none matches.
MiddleRecord find_bypass_middle(RouteIndexLocationSet& set,
                                uint32_t a,
                                uint32_t b,
                                uint8_t categoryA,
                                uint8_t categoryB,
                                float nearCost,
                                float farCost,
                                uint32_t direction,
                                uint32_t weightId);

// Unfolds every bypass path of the path in place, nested ones included. A corrupt index whose bypass paths
// never stop unfolding throws std::runtime_error once more nodes were inserted than the index has edge
// elements.
void unpack_path(RouteIndexLocationSet& set,
                 uint32_t weightId,
                 uint32_t direction,
                 std::list<PathNode>& path);

}  // namespace meridane
