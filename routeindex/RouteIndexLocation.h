#pragma once

// The records through which a solve tells a route-index search where its barriers and locations lie.

#include <cstdint>
#include <vector>

#include "routeindex/route_index_files.h"

namespace meridane {

// One barrier on an index junction or edge element. Type 0 prohibits; on a junction type 2 scales its
// weight by value and any other type adds value; on an edge element type 1 adds value over the barred
// stretch [from, to] and the other types scale that stretch.
struct RouteIndexBarrierLocation {
    double value = kRouteIndexNoCost;
    // The barred stretch along the edge element; -1.0 for a junction.
    double from_position = -1.0;
    double to_position = -1.0;
    uint32_t element_id = 0;
    uint32_t type = 0;
};

// One index element a location lies on: a junction (position 0) or an edge element at a fraction of its
// own direction.
struct RouteIndexLocationElement {
    uint32_t element_id = 0;
    uint32_t kind = kRouteIndexEdge;
    double position = 0.0;
};

// One network location (a stop, an origin, a facility) as index elements.
struct RouteIndexLocation {
    double cutoff = kRouteIndexNoCost;
    double added_cost = 0.0;
    uint32_t target_count = 0;
    std::vector<RouteIndexLocationElement> elements;
};

}  // namespace meridane
