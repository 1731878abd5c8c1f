#include "routeindex/Memory_mapped_element_storage.h"

#include <stdexcept>

namespace meridane {

namespace {

constexpr size_t kHeaderLength = 112;
// Per kind: the width of its data and the flag that tells whether data is stored (1: none).
constexpr uint64_t kWidths[kRouteIndexElementKindCount] = {4, 1, 8, 1};
constexpr uint8_t kFlags[kRouteIndexElementKindCount] = {0, 0, 0, 1};

}  // namespace

void Memory_mapped_element_storage::load(std::u16string_view path) {
    uint64_t turnOffsetCount = 0;
    uint64_t turnIdCount = 0;
    {
        const detail::RouteIndexHeader header(path, kHeaderLength);
        if (header.u64(0) != kRouteIndexFormat) {
            throw std::runtime_error(kInvalidFile);
        }
        for (uint32_t kind = 0; kind < kRouteIndexElementKindCount; ++kind) {
            const size_t at = 8 + 24 * size_t{kind};
            if (header.u64(at) != kWidths[kind] || header.u8(at + 16) != kFlags[kind]) {
                throw std::runtime_error(kInvalidFile);
            }
            counts_[kind] = header.u64(at + 8);
        }
        turnOffsetCount = header.u32(104);
        turnIdCount = header.u32(108);
    }
    // Neighbour ids hold 28 bits; the turn lists need one offset per edge element and an end.
    const uint64_t edges = counts_[kRouteIndexEdge];
    if (edges > kRouteIndexMaxEdgeElements || (turnOffsetCount != 0 && turnOffsetCount != edges + 1)) {
        throw std::runtime_error(kInvalidFile);
    }
    detail::RouteIndexOffset offset(kHeaderLength);
    nodeData_.map(path, offset.take(counts_[kRouteIndexJunction], 4), counts_[kRouteIndexJunction]);
    edgeData_.map(path, offset.take(edges, 1), edges);
    turnData_.map(path, offset.take(counts_[kRouteIndexTurn], 8), counts_[kRouteIndexTurn]);
    turnOffsets_.map(path, offset.take(turnOffsetCount, 4), turnOffsetCount);
    turnIds_.map(path, offset.take(turnIdCount, 4), turnIdCount);
}

}  // namespace meridane
