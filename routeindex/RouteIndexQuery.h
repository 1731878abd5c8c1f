#pragma once

// Barrier customization of a route index: before any search of a solve, the costs that the solve's junction
// and edge barriers make wrong are corrected into its barrier table. A barred edge element becomes
// impassable; the connectors at a prohibiting barrier junction become impassable; every connector that
// depends on a changed element is re-evaluated, bottom-up in rank order, so each is evaluated after every
// lower element it rests on.
//
// What re-evaluation reads from the index:
// - A bypass path is the cheapest of the triangles below it: a leg from its first end down to a lower
//   element t, t itself, and a leg from t up to its second end (the downward arcs of adjacency set 1). The
//   contracted builder keeps every such triangle, so closing one never needs a witness path.
// - A junction or turn connector keeps its own way; a cheaper way between its two ends around a lower
//   element is the bypass path beside it. A turn is re-read from the live network, a junction connector
//   changes only at a barrier junction.
// - A connector depends on a lower element x when its index cost equals a triangle over x: only those are
//   queued when x changes, since barriers only raise costs.
// Costs that come out within the cost tolerance of the index's are not stored and do not propagate.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "routeindex/RouteIndexLocation.h"
#include "routeindex/index_graph_operations.h"

namespace meridane {

class Memory_mapped_graph;
class Memory_mapped_id_map;
class RouteIndexBarrierTable;

namespace RouteIndex {
class RI_network_helper;
}  // namespace RouteIndex

class RouteIndexQuery {
public:
    static constexpr const char* kMissingAdjacencies = "Bad pointer of adjacencies";

    // Polls the adapter's cancel object on the first step and every this many steps after it.
    static constexpr uint32_t kPollInterval = 1024;

    RouteIndexQuery(const Memory_mapped_graph& graph,
                    const Memory_mapped_id_map& ids,
                    RouteIndex::RI_network_helper& adapter);

    // Filled by the solve core before prepare_barriers.
    std::vector<RouteIndexBarrierLocation>& junction_barrier_locations() noexcept {
        return junctionLocations_;
    }

    std::vector<RouteIndexBarrierLocation>& edge_barrier_locations() noexcept { return edgeLocations_; }

    // Rebuilds the table's stored costs for the barriers (the table's own barrier lists are kept). The
    // weight ids must be the table's (at most three, the impedance first). A cancel ends it early without
    // an error; the caller then asks the adapter's is_cancelled.
    void prepare_barriers(const std::vector<uint32_t>& weightIds, RouteIndexBarrierTable& table);

private:
    // A connector between two edge elements to re-evaluate, or (position 2) a barred edge element.
    struct WorkItem {
        uint32_t element;
        uint32_t first;
        uint32_t second;
        uint32_t rank;
        uint32_t kind;
        uint8_t position;
    };

    struct ItemKey {
        uint32_t element;
        uint32_t first;
        uint32_t second;
        uint32_t kind;
        bool operator==(const ItemKey&) const = default;
    };

    struct ItemKeyHash {
        size_t operator()(const ItemKey& key) const noexcept;
    };

    using ArcCache = std::unordered_map<uint32_t, std::vector<IndexArc>>;

    struct Costs {
        double first[3];
        double second[3];
    };

    // False when the caller cancelled.
    bool poll();
    void reset(RouteIndexBarrierTable& table);
    void queue_junction(uint32_t junction, bool restricted);
    void push(const WorkItem& item);
    bool mark_processed(const WorkItem& item);
    WorkItem connector_item(uint32_t element, uint32_t kind, uint32_t first, uint32_t second) const;
    void process(const WorkItem& item);
    void process_edge_barrier(const WorkItem& item);
    bool reevaluate(const WorkItem& item);
    void reevaluate_bypass(const WorkItem& item, Costs& costs);
    void reevaluate_turn(const WorkItem& item, Costs& costs);
    double triangle_cost(const WorkItem& item, const IndexArc& p, const IndexArc& q, uint32_t i);
    void upper_items(const IndexArc& own, uint32_t x, bool ownLeaves);
    double stored_or_index_cost(const IndexArc& arc, uint32_t i) const;
    const std::vector<IndexArc>& arcs(uint32_t set, uint32_t mask, uint32_t e);
    const std::vector<IndexArc>& cached(uint32_t set, uint32_t mask, uint32_t e) const;

    const Memory_mapped_graph* graph_;
    const Memory_mapped_id_map* ids_;
    RouteIndex::RI_network_helper* adapter_;
    RouteIndexBarrierTable* table_ = nullptr;
    ExpansionRequest request_;
    std::vector<uint32_t> weightIds_;
    std::unordered_set<uint32_t> processedEdges_;
    std::unordered_set<uint32_t> processedBypassPaths_;
    std::unordered_set<ItemKey, ItemKeyHash> processedJunctionItems_;
    std::unordered_set<ItemKey, ItemKeyHash> processedTurnItems_;
    // By adjacency set (0, 1) and direction mask (1, 2): edge element -> arcs sorted by neighbour.
    ArcCache cache_[2][2];
    std::vector<RouteIndexBarrierLocation> junctionLocations_;
    std::vector<RouteIndexBarrierLocation> edgeLocations_;
    std::vector<IndexArc> scratchArcs_;
    std::vector<uint64_t> scratchEntries_;
    std::vector<RouteIndexBarrierLocation> scratchBarriers_;
    IndexGraphScratch turnScratch_;
    std::unordered_map<uint32_t, double> barrierJunctions_;
    std::unordered_map<uint32_t, double> barrierEdges_;
    std::vector<WorkItem> heap_;
    std::vector<WorkItem> produced_;
    uint32_t steps_ = 0;
};

}  // namespace meridane
