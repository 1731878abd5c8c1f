/*
 * Captures what the searches share: pointers to the graph, barrier table and adapter, plus the
 * edge ids drawn from the source and target lists.
 */
#include "routeindex/RouteIndexLocationSet.h"

namespace meridane {

namespace {

// The edge elements of the locations; junction elements are left out.
std::unordered_set<uint32_t> EdgesOf(const std::vector<RouteIndexLocation>& locations) {
    // Locations on the same edge collapse into one entry: elements edge 7, edge 7 and junction 3
    // give just 7.
    std::unordered_set<uint32_t> edges;
    for (const RouteIndexLocation& location : locations) {
        for (const RouteIndexLocationElement& element : location.elements) {
            if (element.kind == kRouteIndexEdge) {
                edges.insert(element.element_id);
            }
        }
    }
    return edges;
}

}  // namespace

// The edge sets are computed once here, so later changes to either list are not reflected.
RouteIndexLocationSet::RouteIndexLocationSet(const Memory_mapped_graph& graph,
                                             const RouteIndexBarrierTable& barrierTable,
                                             RouteIndex::RI_network_helper& adapter,
                                             const std::vector<RouteIndexLocation>& sources,
                                             const std::vector<RouteIndexLocation>& targets)
    : graph_(&graph),
      barrierTable_(&barrierTable),
      adapter_(&adapter),
      sourceEdges_(EdgesOf(sources)),
      targetEdges_(EdgesOf(targets)) {}

}  // namespace meridane
