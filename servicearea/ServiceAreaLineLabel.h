#pragma once

// One label of the service-area line traversal: the traversal of one edge element, or of a stretch of it,
// in one direction, reached through a given turn-from edge. Labels live by value in the traversal's store
// for one facility; everything else refers to them by pointer.

#include <cstdint>

#include "solver/PathEdge.h"

namespace meridane {

struct ServiceAreaLineLabel {
    int64_t edgeId = 0;
    // The junction reached at the end of the stretch; -1 when the stretch reaches none (cut short, not
    // reached, or for a start label a junction that is barred or not traversable).
    int64_t endJunctionId = -1;
    // The turn taken to enter the edge: 0 none, -1 one that is not stored, else the stored turn's id.
    int64_t turnId = 0;
    // The label of the edge before; null for a label that starts at the facility.
    ServiceAreaLineLabel* parent = nullptr;
    // 1 along the edge's digitised direction, 2 against it.
    uint32_t direction = 1;
    double startCost = 0.0;
    // The heap key.
    double endCost = 0.0;
    // Where the stretch ends, as a fraction along the edge in the label's direction.
    double endPosition = 0.0;
    // The edge that is the "from" edge of turns at the end junction; -1 for none.
    int64_t turnFromEdgeId = -1;
    // 1 when that edge was traversed in direction 1.
    uint8_t turnFromDirection = 1;
    // The heap position while open; -1 once settled or not queued; the writer's row index once the label's
    // whole edge has been written.
    int32_t slot = -1;

    PathEdge AsPathEdge() const noexcept {
        PathEdge edge;
        edge.EdgeEID = edgeId;
        edge.EndJunctionEID = endJunctionId;
        edge.TurnEID = turnId;
        edge.Direction = direction;
        return edge;
    }
};

}  // namespace meridane
