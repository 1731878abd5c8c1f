#pragma once

// A multi-source oracle over the node graph: every junction's cost from the nearest of several seeds, each
// seed a junction with a starting cost (a facility's added cost, or the cost from a location on an edge to
// the edge's end). It answers service-area reach, non-overlapping service areas (network Voronoi) and
// location-allocation assignments. Each seed is searched on its own and the results are combined, so ties
// have one defined answer: the seed listed first.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/BoostGraphOracle.h"

namespace host::oracle {

struct Seed {
    int32_t junction = 0;
    double startCost = 0.0;
};

struct MultiSourceResult {
    // By junction EID - 1: the cost from the nearest seed (kUnreachable when none reaches it) and that
    // seed's index (-1 when none).
    std::vector<double> cost;
    std::vector<int32_t> seed;
};

MultiSourceResult SolveMultiSource(NodeGraph& graph, const std::vector<Seed>& seeds);

// The seed that stands for a location at a fraction of a directed edge: the edge's end junction, reached
// for startCost plus the rest of the edge (its end junction included); absent when the edge cannot be
// travelled.
std::optional<Seed> SeedOnEdge(const NodeGraph& graph,
                               const NetworkModel& network,
                               const std::string& costAttribute,
                               DirectedEdge edge,
                               double fraction,
                               double startCost);

}  // namespace host::oracle
