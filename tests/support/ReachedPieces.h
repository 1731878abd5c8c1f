#pragma once

// The edge pieces a service-area search reaches, in the polygon builder's record form, made from the
// junction costs of the multi-source oracle rather than from any search of the library: every directed
// edge leaving a reached junction gives a piece from that junction up to where it stops being the cheapest
// way (the point where the costs from both ends meet), or to where its cost passes maxCost. Edges are taken
// as straight between their junctions. Pieces come in ascending fromCost, as a search settles them.

#include <cstdint>
#include <string>
#include <vector>

#include "host/model/NetworkModel.h"

#include "servicearea/polygons/ServiceAreaTraversalRecord.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/MultiSourceDijkstra.h"

namespace host::oracle {

// facilityKeys: the key of each seed of costs; a piece takes the key of the seed that reached its start.
std::vector<meridane::ServiceAreaTraversalRecord> ReachedPieces(const NetworkModel& network,
                                                                const NodeGraph& graph,
                                                                const MultiSourceResult& costs,
                                                                const std::vector<uint32_t>& facilityKeys,
                                                                double maxCost);

}  // namespace host::oracle
