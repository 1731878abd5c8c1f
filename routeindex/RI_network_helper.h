#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace meridane {

class Memory_mapped_id_map;

namespace RouteIndex {

// What the route-index searches ask of the live network instead of the index: the weight of a junction,
// edge or turn, the weight of passing from one edge element to the next, and whether the caller has
// cancelled. An attribute index is a position in the attribute-id list, 0 being the impedance. Weights
// are single-precision values widened to double; kRouteIndexNoCost means impassable.
class RI_network_helper {
public:
    RI_network_helper(const Memory_mapped_id_map* idMap, std::vector<uint32_t> attributeIds)
        : id_map_(idMap),
          attribute_ids_(std::move(attributeIds)) {}

    RI_network_helper(const RI_network_helper&) = delete;
    RI_network_helper& operator=(const RI_network_helper&) = delete;

    virtual ~RI_network_helper() = default;

    // Kind 0 a junction, 1 an edge element, any other a turn.
    virtual double query_element_weight(uint32_t kind, uint32_t id, uint32_t attributeIndex) = 0;

    // The junction plus turn weight of passing from edge element fromId to edge element toId.
    virtual double query_adjacencies(uint32_t fromId, uint32_t toId, uint32_t attributeIndex) = 0;

    virtual bool is_cancelled() = 0;

    const Memory_mapped_id_map* id_map() const noexcept { return id_map_; }

    const std::vector<uint32_t>& attribute_ids() const noexcept { return attribute_ids_; }

private:
    const Memory_mapped_id_map* id_map_;
    std::vector<uint32_t> attribute_ids_;
};

}  // namespace RouteIndex

}  // namespace meridane
