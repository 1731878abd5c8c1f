#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "routeindex/RouteIndexLocation.h"

namespace meridane {

// The barriers of a solve and the costs they impose on index elements, per weight id, in the schema of the
// index's bypass paths: an element's slot per weight is a cost (the bits of a non-negative float) or
// 0x80000000 | n, naming pair n - 1 of that weight's pair list. When an element's first weight stores a
// pair every weight does, so the pair lists of all weights grow together; each slot is read against its
// own weight's list and the index is checked. It holds at most kMaxWeightIds weight ids, the
// ones an expansion can carry; further ids of the caller are dropped. Lives for the route-index part of a
// solve, on that solve's thread.
class RouteIndexBarrierTable {
public:
    static constexpr size_t kMaxWeightIds = 3;
    static constexpr const char* kNoBarrierKind = "Barrier should be located on either junctions or edges.";
    static constexpr const char* kInvalidKind = "invalid array<T, N> subscript";
    static constexpr const char* kMissingElement = "invalid unordered_map<K, T> key";
    static constexpr const char* kUnknownWeightId =
        "Error: The barrier table has no stored costs for this weight id.";
    static constexpr const char* kUnsupportedLabel =
        "Error: The table only supports R and RGR label storage (like the bypass path schema).";
    static constexpr const char* kInvalidPair = "Error: The barrier table holds no such cost pair.";
    static constexpr const char* kSlotsOutOfOrder =
        "Error: The barrier table stores the costs of an element in weight-id order.";

    struct CostPair {
        double first;
        double second;
    };

    explicit RouteIndexBarrierTable(const std::vector<uint32_t>& weightIds);

    const std::vector<uint32_t>& weight_ids() const noexcept { return weightIds_; }

    // Kind 0 files the location as a junction barrier, any other kind as an edge barrier.
    void add_barrier(uint32_t kind, const RouteIndexBarrierLocation& location);

    // The barriers filed under the element, in filing order; kind 2 or above throws kNoBarrierKind.
    void get_barriers(uint32_t kind, uint32_t elementId, std::vector<RouteIndexBarrierLocation>& out) const;

    bool has_cost(uint32_t elementId, uint32_t kind) const;

    // True when some element of any kind has stored costs.
    bool has_any_cost() const noexcept;

    // The slot's raw bits as a float: a cost, or a pair reference with the sign bit set.
    float get_stored_cost(uint32_t elementId, uint32_t kind, uint32_t weightId) const;

    // The cost for the weight id: a pair's first value for label 0 or 5, its second for label 1; a plain
    // cost whatever the label. Rounded through a 4-byte float.
    double get_cost(uint32_t elementId, uint32_t kind, uint32_t weightId, uint32_t label) const;

    // Appends the element's slot for the weight id, which must be the next one of the list. A pair is stored
    // when second is not kRouteIndexNoCost, and for every weight after a first weight that stored one.
    void add_cost(uint32_t elementId, uint32_t kind, uint32_t weightId, CostPair costs);

    // Empties the stored costs and pair lists; the barriers stay.
    void clear_costs() noexcept;

private:
    size_t weight_index(uint32_t weightId) const;
    const std::vector<uint32_t>& slots_of(uint32_t elementId, uint32_t kind) const;

    std::vector<uint32_t> weightIds_;
    std::array<std::unordered_map<uint32_t, std::vector<uint32_t>>, 4> storedCosts_;
    std::vector<std::vector<CostPair>> pairs_;
    // The barriers of each element in filing order, which the junction weight applies them in.
    std::unordered_map<uint32_t, std::vector<RouteIndexBarrierLocation>> junctionBarriers_;
    std::unordered_map<uint32_t, std::vector<RouteIndexBarrierLocation>> edgeBarriers_;
};

}  // namespace meridane
