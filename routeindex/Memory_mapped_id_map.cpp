/*
 * Maps the six arrays of an identifier map file and answers lookups in both directions between
 * network and index ids. load reads a 56-byte header in a scope of its own, then lays the arrays
 * end to end behind it. The getters all go through one checked read, which turns a failed lookup
 * into an exception with the message of the id's kind.
 */
#include "routeindex/Memory_mapped_id_map.h"

#include <stdexcept>

#include "routeindex/route_index_files.h"

namespace meridane {

namespace {

constexpr size_t kHeaderLength = 56;

uint32_t Read(const Memory_mapped_array<uint32_t>& array, uint64_t i, const char* refusal) {
    uint32_t value = 0;
    if (!array.get(i, &value)) {
        throw std::out_of_range(refusal);
    }
    return value;
}

}  // namespace

void Memory_mapped_id_map::load(std::u16string_view path) {
    uint64_t lengths[3] = {};
    {
        const detail::RouteIndexHeader header(path, kHeaderLength);
        if (header.u64(0) != kRouteIndexFormat) {
            throw std::runtime_error(kInvalidFile);
        }
        junctionBound_ = static_cast<uint32_t>(header.u64(8));
        networkEdgeCount_ = static_cast<uint32_t>(header.u64(16));
        turnBound_ = static_cast<uint32_t>(header.u64(24));
        for (size_t k = 0; k < 3; ++k) {
            lengths[k] = header.u64(32 + 8 * k);
        }
    }
    detail::RouteIndexOffset offset(kHeaderLength);
    Memory_mapped_array<uint32_t>* arrays[6] = {&junctionToIndex_, &edgeToIndex_, &turnToIndex_,
                                                &indexToJunction_, &indexToEdge_, &indexToTurn_};
    // The three network-to-index arrays come first, then their inverses in the same order: a % 3
    // gives arrays 1 and 4 the same edge length. The calls to take must follow file order, as each
    // offset depends on the lengths before it.
    for (size_t a = 0; a < 6; ++a) {
        arrays[a]->map(path, offset.take(lengths[a % 3], 4), lengths[a % 3]);
    }
}

uint32_t Memory_mapped_id_map::get_index_edge_id(uint32_t eid, bool along) const {
    // With E = 10, edge 3 is entry 3 along and entry 14 against. Without this check edge 11 along
    // would read entry 11, which is edge 0 against, instead of throwing.
    if (eid > networkEdgeCount_) {
        throw std::out_of_range(kEdgeIdTooLarge);
    }
    const uint64_t at = along ? uint64_t{eid} : uint64_t{eid} + 1 + networkEdgeCount_;
    return Read(edgeToIndex_, at, kEdgeIdTooLarge);
}

uint32_t Memory_mapped_id_map::get_index_junction_id(uint32_t eid) const {
    return Read(junctionToIndex_, eid, kJunctionIdTooLarge);
}

uint32_t Memory_mapped_id_map::get_index_turn_id(uint32_t eid) const {
    return Read(turnToIndex_, eid, kTurnIdTooLarge);
}

uint32_t Memory_mapped_id_map::get_network_junction_id(uint32_t indexId) const {
    return Read(indexToJunction_, indexId, kIndexIdTooLarge);
}

uint32_t Memory_mapped_id_map::get_network_edge_id(uint32_t indexId) const {
    return Read(indexToEdge_, indexId, kIndexIdTooLarge);
}

uint32_t Memory_mapped_id_map::get_network_turn_id(uint32_t indexId) const {
    return Read(indexToTurn_, indexId, kIndexIdTooLarge);
}

}  // namespace meridane
