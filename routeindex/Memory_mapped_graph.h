#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "routeindex/Memory_mapped_adjacency_storage.h"
#include "routeindex/Memory_mapped_array.h"
#include "routeindex/Memory_mapped_element_storage.h"
#include "routeindex/Memory_mapped_label_storage.h"
#include "routeindex/Memory_mapped_path_weight_storage.h"
#include "routeindex/Memory_mapped_weight_storage.h"
#include "routeindex/route_index_files.h"

namespace meridane {

// The graph files of one route index and the element accessors every search calls; the accessors live
// here because the bound checks of one file use the counts of another. Loaded once, then only read: the
// accessors return the values they read and fill only caller-owned scratch, so several searches on several
// threads may read one graph at once. Every refusal throws std::out_of_range with the texts below.
class Memory_mapped_graph {
public:
    static constexpr const char* kInvalidNode = "get_node_data invalid node_id";
    static constexpr const char* kInvalidEdge = "get_edge_data invalid edge_id";
    static constexpr const char* kInvalidTurn = "get_turn_data invalid turn_id";
    static constexpr const char* kInvalidWeightElement = "get_element_weight invalid element_id";
    static constexpr const char* kInvalidAdjacencyElement = "get_adjacencies invalid element_id";
    static constexpr const char* kInvalidLabelElement = "get_element_label element does not exist";
    static constexpr const char* kInvalidPathWeightLabel = "get_path_weight_for_label invalid element id";
    static constexpr const char* kInvalidEdgeTurns = "get_edge_turns invalid edge_id";
    static constexpr const char* kNoElementOrder =
        "The route index has no element order (.graph.iperm) matching its edge elements: barriers cannot be "
        "applied; re-index the network";
    static constexpr const char* kInvalidRankElement = "get_element_rank invalid edge_id";
    // The text of a weight id past the weights described.
    static constexpr const char* kOutOfRange = "invalid vector subscript";

    // Loads ".eix" to ".pix" of the base path in file order, then checks that their counts agree: a file
    // whose counts disagree with ".eix" throws its own invalid-file text.
    void load(std::u16string_view basePath);

    // Maps ".graph.iperm" when its three header words equal the edge element count; false (and nothing
    // mapped) otherwise. A file that cannot be mapped throws.
    bool load_order(std::u16string_view path);

    const Memory_mapped_element_storage& elements() const noexcept { return elements_; }

    const Memory_mapped_weight_storage& weights() const noexcept { return weights_; }

    const Memory_mapped_adjacency_storage& adjacency(uint32_t set) const noexcept { return adjacency_[set]; }

    const Memory_mapped_label_storage& labels() const noexcept { return labels_; }

    const Memory_mapped_path_weight_storage& path_weights() const noexcept { return pathWeights_; }

    const Memory_mapped_array<uint32_t>& order() const noexcept { return order_; }

    uint64_t count(uint32_t kind) const noexcept { return elements_.count(kind); }

    // The position of edge element id in the element order. The order is read only when barriers are
    // applied; an index loaded without one (its header disagreed) refuses with kNoElementOrder.
    uint32_t get_element_rank(uint32_t id) const;

    uint32_t get_node_data(uint32_t id) const;
    uint8_t get_edge_data(uint32_t id) const;
    uint64_t get_turn_data(uint32_t id) const;

    // Weight w of the element: the stored value, or the kind's default.
    float get_element_weight(RouteIndexElement element, uint32_t w) const;

    // The adjacency entries of the element in set 0 or 1, copied into scratch; valid until scratch changes.
    std::span<const uint64_t> get_adjacencies(RouteIndexElement element,
                                              uint32_t set,
                                              std::vector<uint64_t>& scratch) const;

    uint8_t get_element_label(RouteIndexElement element, uint32_t w) const;

    // Part 0 (low half) or 1 (high half) of the 1-based entry label of weight w.
    float get_path_weight_for_label(uint32_t part, uint32_t w, uint32_t label) const;

    // The sorted ids of the turns that touch edge element id, copied into scratch.
    std::span<const uint32_t> get_edge_turns(uint32_t id, std::vector<uint32_t>& scratch) const;

private:
    void check_counts() const;

    Memory_mapped_element_storage elements_;
    Memory_mapped_weight_storage weights_;
    Memory_mapped_adjacency_storage adjacency_[2];
    Memory_mapped_label_storage labels_;
    Memory_mapped_path_weight_storage pathWeights_;
    Memory_mapped_array<uint32_t> order_;
};

}  // namespace meridane
