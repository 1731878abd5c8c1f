#pragma once

#include <cstdint>
#include <string_view>

#include "routeindex/Memory_mapped_array.h"

namespace meridane {

// The identifier map of an index (".iix"): network element ids (EIDs) to index ids and back, per kind.
// The against direction of network edge e is entry e + 1 + E of the edge arrays, E being the network's
// largest edge EID. Every read is checked against its array's length, so a short or inconsistent map
// throws instead of reading outside it. Loaded once, then only read.
class Memory_mapped_id_map {
public:
    static constexpr const char* kInvalidFile = "Invalid Memory_mapped_id_map file!";
    static constexpr const char* kEdgeIdTooLarge = "The input network_edge_id value is too large!";
    static constexpr const char* kJunctionIdTooLarge = "The input network_junction_id value is too large!";
    static constexpr const char* kTurnIdTooLarge = "The input network_turn_id value is too large!";
    static constexpr const char* kIndexIdTooLarge = "The input index_element_id value is too large!";

    void load(std::u16string_view path);

    uint32_t junction_bound() const noexcept { return junctionBound_; }

    uint32_t network_edge_count() const noexcept { return networkEdgeCount_; }

    uint32_t turn_bound() const noexcept { return turnBound_; }

    // The index edge element of network edge eid in the along or against direction; eid may equal E.
    uint32_t get_index_edge_id(uint32_t eid, bool along) const;
    uint32_t get_index_junction_id(uint32_t eid) const;
    uint32_t get_index_turn_id(uint32_t eid) const;

    // The network ids of index elements; an edge element's is eid, or eid + 1 + E against.
    uint32_t get_network_junction_id(uint32_t indexId) const;
    uint32_t get_network_edge_id(uint32_t indexId) const;
    uint32_t get_network_turn_id(uint32_t indexId) const;

private:
    uint32_t junctionBound_ = 0;
    uint32_t networkEdgeCount_ = 0;
    uint32_t turnBound_ = 0;
    Memory_mapped_array<uint32_t> junctionToIndex_;
    Memory_mapped_array<uint32_t> edgeToIndex_;
    Memory_mapped_array<uint32_t> turnToIndex_;
    Memory_mapped_array<uint32_t> indexToJunction_;
    Memory_mapped_array<uint32_t> indexToEdge_;
    Memory_mapped_array<uint32_t> indexToTurn_;
};

}  // namespace meridane
