#pragma once

// The least cost between one source and one target location over the route index: a forward search from
// the source and a backward search towards the target along the upward arcs of adjacency set 0, meeting in
// the middle, with costs read through the barrier-aware graph operations. Optionally the path as index edge
// elements, bypass paths unfolded.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "routeindex/LabelHeap.h"
#include "routeindex/RouteIndexLabel.h"
#include "routeindex/RouteIndexLocation.h"
#include "routeindex/index_graph_operations.h"

namespace meridane {

class Memory_mapped_id_map;
class RouteIndexLocationSet;

class RouteIndexPointToPointSearch {
public:
    using Label = RouteIndexLabel<1>;

    static constexpr const char* kForwardRecordMissing =
        "The forward search space is missing expected search records!";
    static constexpr const char* kBackwardRecordMissing =
        "The backward search space is missing expected search records!";

    RouteIndexPointToPointSearch(RouteIndexLocationSet& locations, const Memory_mapped_id_map& ids);

    // The least cost from source to target for the index weight, FLT_MAX when there is none or the caller
    // cancelled (the adapter's is_cancelled tells which); path, when given, receives the index edge
    // elements from the source's edge to the target's.
    void run(const RouteIndexLocation& source,
             const RouteIndexLocation& target,
             uint32_t weightId,
             double& cost,
             std::vector<uint32_t>* path);

private:
    // Direction 1 forward, 2 backward.
    LabelHeap<Label>& heap(uint32_t direction) noexcept { return direction == 1 ? forward_ : backward_; }

    void start_labels(const RouteIndexLocation& location, uint32_t direction);
    void start_from_junction(uint32_t junction, uint32_t direction);
    void same_edge(uint32_t e, double p);
    void settle(Label* label, uint32_t direction);
    void relax(Label* label, uint32_t direction, uint64_t adjacencySet);
    void offer(double total, Label* forward, Label* backward);
    void build_path(std::vector<uint32_t>& path);

    RouteIndexLocationSet* locations_;
    const Memory_mapped_id_map* ids_;
    LabelHeap<Label> forward_;
    LabelHeap<Label> backward_;
    std::unordered_multimap<uint32_t, uint32_t> backwardSettledMap_;
    std::unordered_multimap<uint32_t, uint32_t> forwardSettledMap_;
    std::unordered_map<uint32_t, double> targetEdges_;
    std::unordered_map<uint32_t, double> sourceEdges_;
    std::unordered_map<uint32_t, double> forwardJunctionStarts_;
    std::unordered_map<uint32_t, double> backwardJunctionStarts_;
    std::vector<IndexArc> arcs_;
    std::vector<Label*> forwardSettled_;
    std::vector<Label*> backwardSettled_;
    Label* meetingForward_ = nullptr;
    Label* meetingBackward_ = nullptr;
    double best_ = 0.0;
    uint32_t weightId_ = 0;
    bool wantPath_ = false;
    bool labelFilter_ = false;
    uint32_t steps_ = 0;
};

}  // namespace meridane
