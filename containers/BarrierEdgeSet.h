#pragma once

#include <cstdint>

#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "platform/com/types.h"

#include "containers/PagedBitMap.h"
#include "containers/SkipList.h"

namespace meridane {

// The barred (or settled) edge traversals of a search: an edge barred as a whole in one traversal direction
// is a bit in that direction's map; an edge barred only for paths that arrive from a given last external edge
// is a triple in the skip list. Constructed empty without maps; initialize sizes the maps to the network,
// clear empties the set between solves. One owner, one thread.
class BarrierEdgeSet {
public:
    // Traversal directions.
    static constexpr uint32_t kAlong = 1;
    static constexpr uint32_t kAgainst = 2;

    // Ordered by edge id, then last external edge id, then direction.
    struct Triple {
        uint32_t edge_id;
        uint32_t last_external_edge_id;
        uint32_t direction;
    };

    static_assert(sizeof(Triple) == 12);

    using TripleList = SkipList<Triple>;

    BarrierEdgeSet() noexcept;
    ~BarrierEdgeSet();

    BarrierEdgeSet(const BarrierEdgeSet&) = delete;
    BarrierEdgeSet& operator=(const BarrierEdgeSet&) = delete;

    // Sizes the maps to the network's edge count, read from the query. E_POINTER for a null query; a failed
    // count query is returned as it failed (the maps would otherwise be sized from a stale count);
    // E_OUTOFMEMORY, raised with message 1042, when a map cannot be created, the set then having no maps.
    [[nodiscard]] HRESULT initialize(INetworkQuery* query, HANDLE heap) noexcept;

    // Replaces the maps by two of edgeCount + 1 bits on the heap (null: the allocation hook). E_INVALIDARG
    // for a negative count; E_OUTOFMEMORY when a map cannot be created, the set then having no maps.
    [[nodiscard]] HRESULT initialize(int32_t edgeCount, HANDLE heap) noexcept;

    // lastExternalEdgeId 0 bars the whole edge in the direction (kAlong or kAgainst; any other direction does
    // nothing); any other value stores the triple, duplicates included. E_OUTOFMEMORY when no node or page
    // can be had, the set then unchanged; E_INVALIDARG for a whole edge above the edge count, E_UNEXPECTED
    // for one before initialize succeeded.
    [[nodiscard]] HRESULT add(uint32_t edgeId, uint32_t direction, uint32_t lastExternalEdgeId) noexcept;

    // S_OK; empties both maps (when present) and the triples.
    HRESULT clear() noexcept;

    // Destroys both maps.
    void free_bit_maps() noexcept;

    // Whether the edge is barred as a whole in the direction. Inline: a search asks it for every adjacency.
    bool test(uint32_t edgeId, uint32_t direction) const noexcept {
        const PagedBitMap* map = direction == kAlong     ? along_map_
                                 : direction == kAgainst ? against_map_
                                                         : nullptr;
        return map && map->test(edgeId);
    }

    // Writes the triple into the query key and looks it up; the finger moves to it.
    bool find(uint32_t edgeId, uint32_t lastExternalEdgeId, uint32_t direction) noexcept;

    PagedBitMap* along_map() const noexcept { return along_map_; }

    PagedBitMap* against_map() const noexcept { return against_map_; }

    TripleList& triples() noexcept { return triples_; }

    Triple& query_key() noexcept { return query_key_; }

    uint32_t edge_count() const noexcept { return edge_count_; }

    // The order of the triples: each field compared through the sign of its wrapped 32-bit difference, which
    // is the plain order for ids below 2^31.
    static int compare_triples(const Triple* key,
                               const Triple* nodeKey,
                               const TripleList::CursorRecord* cursor);

private:
    PagedBitMap* along_map_ = nullptr;
    PagedBitMap* against_map_ = nullptr;
    TripleList triples_;
    Triple query_key_{};
    uint32_t edge_count_ = 0;
};

}  // namespace meridane
