#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "routeindex/RouteIndexLocation.h"

namespace meridane {

class Memory_mapped_graph;
class RouteIndexBarrierTable;

namespace RouteIndex {
class RI_network_helper;
}  // namespace RouteIndex

// Scratch of the graph operations, kept so that an expansion allocates nothing in the steady state.
struct IndexGraphScratch {
    std::vector<uint64_t> adjacencies;
    std::vector<uint32_t> turns_from;
    std::vector<uint32_t> turns_to;
    std::vector<RouteIndexBarrierLocation> barriers;
};

// The view every route-index search and graph operation works through: the index graph, the solve's
// barrier table and network adapter (all three borrowed) and the edge elements that carry a source or a
// target location. Built per search, used by that search alone.
class RouteIndexLocationSet {
public:
    RouteIndexLocationSet(const Memory_mapped_graph& graph,
                          const RouteIndexBarrierTable& barrierTable,
                          RouteIndex::RI_network_helper& adapter,
                          const std::vector<RouteIndexLocation>& sources,
                          const std::vector<RouteIndexLocation>& targets);

    const Memory_mapped_graph& graph() const noexcept { return *graph_; }

    const RouteIndexBarrierTable& barrier_table() const noexcept { return *barrierTable_; }

    RouteIndex::RI_network_helper& adapter() const noexcept { return *adapter_; }

    const std::unordered_set<uint32_t>& source_edges() const noexcept { return sourceEdges_; }

    const std::unordered_set<uint32_t>& target_edges() const noexcept { return targetEdges_; }

    IndexGraphScratch& scratch() noexcept { return scratch_; }

private:
    const Memory_mapped_graph* graph_;
    const RouteIndexBarrierTable* barrierTable_;
    RouteIndex::RI_network_helper* adapter_;
    std::unordered_set<uint32_t> sourceEdges_;
    std::unordered_set<uint32_t> targetEdges_;
    IndexGraphScratch scratch_;
};

}  // namespace meridane
