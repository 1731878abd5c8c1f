#pragma once

// The many-to-many search over the route index: for every source and target the least impedance and, in
// further layers, the attributes accumulated along that same path, into a TargetLimitedODMatrix whose rows
// keep at most their source's target count of cells within its cutoff. Backward searches from every target
// leave (target, cost) entries in buckets at the elements they settle; a forward search from each source
// meets the buckets. Phase 1 advances every backward search up to the caller's bound, shared by all
// sources; phase 2 takes the sources one by one and resumes only the backward searches that can still
// lower a cell of that source's row. N is the number of cost layers (1 to 3); layer 0 alone orders, decides
// and limits, the others travel along.

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "routeindex/LabelHeap.h"
#include "routeindex/RouteIndexLabel.h"
#include "routeindex/RouteIndexLocation.h"
#include "routeindex/index_graph_operations.h"

namespace meridane {

class Memory_mapped_id_map;
class RouteIndexLocationSet;
class SegmentTree;
class TargetLimitedODMatrix;

template <uint32_t N>
class RouteIndexODSearch {
    static_assert(N >= 1 && N <= 3, "one to three cost layers");

public:
    using Label = RouteIndexLabel<N>;
    using Costs = std::array<double, N>;

    RouteIndexODSearch(RouteIndexLocationSet& locations, const Memory_mapped_id_map& ids);

    // The matrix has a row per source, a column per target, at least N layers and every cell at
    // kRouteIndexNoCost; weightIds names at least N weight ids (further ones are not computed). A cancel
    // ends the run with the cells found so far (the adapter's is_cancelled tells).
    void run(const std::vector<RouteIndexLocation>& sources,
             const std::vector<RouteIndexLocation>& targets,
             const std::vector<uint32_t>& weightIds,
             TargetLimitedODMatrix& matrix,
             double bound);

private:
    struct SettledLabel {
        Costs costs;
        uint8_t category;
    };

    struct BucketEntry {
        uint32_t target;
        uint32_t settled;
    };

    using ElementMap = std::unordered_multimap<uint32_t, std::pair<uint32_t, uint32_t>>;
    using JunctionStarts = std::unordered_multimap<uint32_t, std::pair<uint32_t, Costs>>;

    void reset();
    void same_location(uint32_t s, const std::unordered_map<uint32_t, std::vector<uint32_t>>& junctions);
    void init_start_labels(const RouteIndexLocation& location,
                           uint32_t i,
                           uint32_t direction,
                           LabelHeap<Label>& heap);
    void relax_edges(LabelHeap<Label>& heap, uint32_t direction, Label* label, uint64_t adjacencySet);
    void settle_label(Label* label, uint32_t direction, uint32_t i);
    void join_locations(Label* label, uint32_t direction, uint32_t i);
    void join_buckets(Label* label, uint32_t direction, uint32_t i);
    void record_backward(Label* label, uint32_t t, size_t bucketRoom);
    void update(uint32_t s, uint32_t t, const Costs& totals);
    Costs part(uint32_t e, double from, double to);
    Costs edge_weight(uint32_t e);
    double position(const RouteIndexLocation& location, uint32_t element) const;
    static Costs Sum(const Costs& a, const Costs& b);
    static Costs CostsOf(const Label& label);
    bool run_source(uint32_t s);

    LabelHeap<Label>& forward_heap() noexcept { return *heaps_.back(); }

    RouteIndexLocationSet* locations_;
    const Memory_mapped_id_map* ids_;
    // Element -> (target, element index in its location).
    ElementMap targetEdges_;
    // Element -> (source, element index): every source's before phase 2, the current source's in it.
    ElementMap sourceEdges_;
    std::unordered_map<uint32_t, std::vector<BucketEntry>> buckets_;
    // Element -> (source, position in the settled-forward list).
    std::unordered_multimap<uint32_t, std::pair<uint32_t, uint32_t>> forwardSettled_;
    JunctionStarts sourceJunctionStarts_;
    JunctionStarts targetJunctionStarts_;
    std::vector<SettledLabel> settledForward_;
    std::vector<SettledLabel> settledBackward_;
    std::vector<IndexArc> arcs_;
    std::vector<RouteIndexLocation> sources_;
    std::vector<RouteIndexLocation> targets_;
    // One per target in target order, then the forward heap.
    std::vector<std::unique_ptr<LabelHeap<Label>>> heaps_;
    std::unique_ptr<LabelHeap<TargetSearchEntry<N>>> targetSearches_;
    std::vector<uint32_t> parked_;
    std::vector<uint32_t> targetCounts_;
    std::array<uint32_t, N> weightIds_{};
    TargetLimitedODMatrix* matrix_ = nullptr;
    SegmentTree* tree_ = nullptr;
    uint32_t iterations_ = 0;
};

extern template class RouteIndexODSearch<1>;
extern template class RouteIndexODSearch<2>;
extern template class RouteIndexODSearch<3>;

// Runs the instance the weight-id list asks for: one layer per id, three for three or more.
void RunRouteIndexODSearch(RouteIndexLocationSet& locations,
                           const Memory_mapped_id_map& ids,
                           const std::vector<RouteIndexLocation>& sources,
                           const std::vector<RouteIndexLocation>& targets,
                           const std::vector<uint32_t>& weightIds,
                           TargetLimitedODMatrix& matrix,
                           double bound);

}  // namespace meridane
