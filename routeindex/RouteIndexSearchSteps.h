#pragma once

// The steps the route-index searches share: making a label, relaxing a settled label over the arcs of its
// edge element, and the element a junction start expands. A label with a parent carries the cost up to the
// start of its element (forward) or from its end (backward); a start label the cost with its own part of
// the element included.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <vector>

#include "routeindex/LabelHeap.h"
#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/Memory_mapped_id_map.h"
#include "routeindex/RouteIndexLabel.h"
#include "routeindex/RouteIndexLocationSet.h"
#include "routeindex/index_graph_operations.h"
#include "routeindex/turn_categories.h"

namespace meridane::search_steps {

inline constexpr double kNoCost = FLT_MAX;

inline double Add(double a, double b) noexcept {
    return a >= kNoCost || b >= kNoCost ? kNoCost : std::min(a + b, kNoCost);
}

inline uint8_t EdgeLabel(const RouteIndexLocationSet& set, uint32_t e, uint32_t w) {
    return set.graph().get_element_label({kRouteIndexEdge, e}, w);
}

// The category a relaxed label takes from the combined one, by direction.
inline uint8_t NextCategory(uint8_t combined, uint32_t direction) noexcept {
    switch (combined) {
        case 1:
            return direction == 1 ? 4 : 3;
        case 3:
            return direction == 1 ? 2 : 3;
        case 4:
            return direction == 1 ? 4 : 2;
        default:
            return combined;
    }
}

template <uint32_t N>
RouteIndexLabel<N> MakeLabel(double cost, RouteIndexLabel<N>* parent, uint32_t element, uint8_t category) {
    RouteIndexLabel<N> label{};
    for (uint32_t i = 0; i < N; ++i) {
        label.costs[i] = kNoCost;
    }
    label.costs[0] = cost;
    label.parent = parent;
    label.element = element;
    label.turn_category = category;
    label.heap_position = -1;
    return label;
}

// Pushes the label with its cost, or finds the one already filed under its key.
template <uint32_t N>
RouteIndexLabel<N>* PushStart(LabelHeap<RouteIndexLabel<N>>& heap, const RouteIndexLabel<N>& label) {
    RouteIndexLabel<N>* pushed = heap.push_or_decrease(label, label.costs[0]);
    if (pushed != nullptr) {
        pushed->costs[0] = label.costs[0];
        return pushed;
    }
    return heap.find(label.lookup_key());
}

// The element a junction start expands in the direction (1 forward, 2 backward): the one its junction data
// names arrives at the junction; backward, the other direction of the same network edge leaves it.
// kNoIndexElement when no element reaches the junction.
inline uint32_t JunctionStartElement(const RouteIndexLocationSet& set,
                                     const Memory_mapped_id_map& ids,
                                     uint32_t junction,
                                     uint32_t direction) {
    const uint32_t x = set.graph().get_node_data(junction);
    if (x == kNoIndexElement || direction != 2) {
        return x;
    }
    const uint32_t network = ids.get_network_edge_id(x);
    const uint32_t edges = ids.network_edge_count();
    return network <= edges ? ids.get_index_edge_id(network, false)
                            : ids.get_index_edge_id(network - edges - 1, true);
}

// Relaxes the settled label over the arcs of its element in the adjacency set, in the direction, into the
// heap, with one cost layer per weight id (layer 0 decides). Set 1 skips the middle elements (role 0x10) of
// an element of role 0x20.
template <uint32_t N>
void RelaxLabel(RouteIndexLocationSet& set,
                LabelHeap<RouteIndexLabel<N>>& heap,
                RouteIndexLabel<N>* label,
                uint32_t direction,
                uint64_t adjacencySet,
                const std::array<uint32_t, N>& weightIds,
                bool labelFilter,
                std::vector<IndexArc>& arcs) {
    const uint32_t e = label->element;
    double c[N];
    for (uint32_t k = 0; k < N; ++k) {
        c[k] = label->costs[k];
        if (label->parent != nullptr) {
            c[k] = Add(get_edge_weight_with_barriers(set, e, weightIds[k]), c[k]);
        }
    }
    if (c[0] >= kNoCost) {
        return;
    }
    const bool skipMiddles = adjacencySet == 1 && (get_edge_data(set, e) & 0x30) == 0x20;
    ExpansionRequest request;
    for (uint32_t k = 0; k < 3; ++k) {
        request.weight_ids[k] = k < N ? weightIds[k] : 0xFFFFFFFF;
    }
    request.adjacency_set = adjacencySet;
    request.direction_mask = direction;
    request.weight_count = N;
    request.label_filter = labelFilter ? 1 : 0;
    request.keep_impassable_connectors = 0;
    expand_edge_with_barriers(set, e, request, arcs);
    for (const IndexArc& arc : arcs) {
        if (skipMiddles && (get_edge_data(set, arc.neighbour) & 0x30) == 0x10) {
            continue;
        }
        const uint8_t combined =
            direction == 1
                ? CombineTurnCategories(CombineTurnCategories(label->turn_category, arc.leg_category),
                                        arc.neighbour_label)
                : CombineTurnCategories(CombineTurnCategories(arc.neighbour_label, arc.leg_category),
                                        label->turn_category);
        if (combined == kTurnCategoryForbidden) {
            continue;
        }
        const uint8_t category = NextCategory(combined, direction);
        RouteIndexLabel<N> candidate =
            MakeLabel<N>(Add(c[0], arc.connector_costs[0]), label, arc.neighbour, category);
        if (candidate.costs[0] >= kNoCost) {
            continue;
        }
        for (uint32_t k = 1; k < N; ++k) {
            candidate.costs[k] = Add(c[k], arc.connector_costs[k]);
        }
        if (RouteIndexLabel<N>* next = heap.push_or_decrease(candidate, candidate.costs[0])) {
            std::copy(std::begin(candidate.costs), std::end(candidate.costs), std::begin(next->costs));
            next->parent = label;
            next->turn_category = category;
        }
    }
}

}  // namespace meridane::search_steps
