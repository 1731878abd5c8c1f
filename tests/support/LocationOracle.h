#pragma once

// Costs between network locations, on junctions or partway along edges on one or both sides, over the node
// graph oracle: a location on an edge leaves towards the end of its directed edge (the rest of the edge and
// the end junction) and is reached from the start of its directed edge (the part of the edge before it); two
// locations on one side of one edge, the second ahead of the first, are also joined by the piece between
// them. Edge values grow linearly along an edge. A junction location's own junction cost counts when a path
// leaves it; both locations' start costs are added.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/support/BoostGraphOracle.h"

namespace host::oracle {

struct NetworkPoint {
    bool junction = true;
    int32_t eid = 0;
    // Fraction along the edge in its digitised direction.
    double position = 0.0;
    bool along = true;
    bool against = true;
    double startCost = 0.0;
};

class LocationOracle {
public:
    LocationOracle(NodeGraph& graph, const NetworkModel& network, const std::string& costAttribute);

    // The cost of travelling from the location to each of the others (kUnreachable where none leads).
    std::vector<double> CostsFrom(const NetworkPoint& from, std::span<const NetworkPoint> to);

private:
    // The cost of the directed edge without its end junction; absent when it cannot be travelled.
    std::optional<double> EdgeCost(DirectedEdge edge) const;

    NodeGraph& graph_;
    const NetworkModel& network_;
    int32_t cost_;
};

}  // namespace host::oracle
