#pragma once

// The records of the multi-source search engine: the label of a search, the path records of found paths, the
// seed records of edge destinations, the adjacency entries of the forward-star cache and the cache's own
// entries. Records with per-attribute values are variable-sized: the values follow the fixed part in the same
// pool slot, so a record of n attributes takes sizeof(record) + k n doubles. All of them live in the
// engine's pools on its first private heap.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace meridane {

struct AdjacencyEntry;

// One label of a search: a directed edge (or the piece of it from Position) reached at a cost.
struct SearchRecord {
    // The fields the queue's order compares come first, within one cache line.
    double Cost;  // scaled cost to the record's end, end junction included: the queue key
    SearchRecord* Prev;
    int64_t EdgeEID;         // -1 marks a seed whose side cannot be traversed
    int64_t LastExtEdgeEID;  // last external edge of a multi-edge turn; 0 or less when none
    int32_t Direction;       // 1 along, 2 against
    int32_t LastExtEdgeDirection;
    int32_t HierLevel;
    int32_t SearchLevel;
    // Where the record's piece begins in the traversal direction: from-position forward, to-position
    // backward.
    double Position;
    int64_t ToJuncEID;  // junction at the far end; -1 when the piece ends inside the edge or it is closed
    int64_t TurnEID;    // turn taken onto this edge; 0 when none
    SearchRecord* LastExtRecord;
    uint32_t AllocID;
    uint8_t MatchFlag;  // the edge carries destination records of this direction
    uint16_t TransCount;
    double StartCost;  // scaled cost at the record's start
    // The adjacency list filed for the bare-junction query of ToJuncEID, or null while none is known: a hint
    // to prefetch it before the record is expanded, never read as the list itself.
    const AdjacencyEntry* ToList;

    // StartValues then EndValues, n each.
    double* StartValues() noexcept { return reinterpret_cast<double*>(this + 1); }

    const double* StartValues() const noexcept { return reinterpret_cast<const double*>(this + 1); }

    double* EndValues(int32_t n) noexcept { return StartValues() + n; }

    const double* EndValues(int32_t n) const noexcept { return StartValues() + n; }

    // The record carries a last external edge other than its own directed edge.
    bool HasDistinctLastExtEdge() const noexcept {
        return LastExtEdgeEID >= 1 && (LastExtEdgeEID != EdgeEID || LastExtEdgeDirection != Direction);
    }

    static size_t SizeFor(int32_t n) noexcept { return sizeof(SearchRecord) + 2 * sizeof(double) * n; }
};

static_assert(sizeof(SearchRecord) % sizeof(double) == 0);

// The queue's view of search records: the identity key, the same-state test and the total order.
struct SearchRecordTraits {
    static constexpr int64_t kLow52 = (int64_t{1} << 52) - 1;

    static int64_t key(const SearchRecord* r) noexcept {
        // The shifts are done unsigned: the key is a bit pattern whose wrap is intended.
        uint64_t k =
            ((static_cast<uint64_t>(r->Direction) << 52) + static_cast<uint64_t>(r->EdgeEID & kLow52)) << 8;
        if (r->HasDistinctLastExtEdge()) {
            k += static_cast<uint64_t>(r->LastExtEdgeEID) & 0xFF;
        }
        return static_cast<int64_t>(k);
    }

    // The order begins with the cost.
    static double order_key(const SearchRecord* r) noexcept { return r->Cost; }

    // The order after the cost, coarsened to 32 bits: the seed flag, then the level (0 to 6) and the edge id
    // (clamped to 28 bits). A level outside that range gives every record of its seed flag one code below
    // or above all others, so a smaller code always means an earlier record; equal codes go to before.
    static uint32_t tie_key(const SearchRecord* r) noexcept {
        constexpr int64_t kEdgeLimit = (int64_t{1} << 28) - 1;
        constexpr uint32_t kAbove = (uint32_t{1} << 31) - 1;
        const uint32_t linked = r->Prev ? uint32_t{1} << 31 : 0;
        if (r->HierLevel < 0) {
            return linked;
        }
        if (r->HierLevel > 6) {
            return linked | kAbove;
        }
        const auto edge = static_cast<uint32_t>(std::clamp<int64_t>(r->EdgeEID, 0, kEdgeLimit));
        return linked | (static_cast<uint32_t>(r->HierLevel) << 28) | edge;
    }

    static bool same_state(const SearchRecord* a, const SearchRecord* b) noexcept {
        return a->EdgeEID == b->EdgeEID && a->Direction == b->Direction &&
               a->LastExtEdgeEID == b->LastExtEdgeEID && a->LastExtEdgeDirection == b->LastExtEdgeDirection &&
               a->Position == b->Position && (a->Prev == nullptr) == (b->Prev == nullptr);
    }

    static bool before(const SearchRecord* a, const SearchRecord* b) noexcept {
        if (a->Cost != b->Cost) {
            return a->Cost < b->Cost;
        }
        if ((a->Prev == nullptr) != (b->Prev == nullptr)) {
            return a->Prev == nullptr;
        }
        if (a->HierLevel != b->HierLevel) {
            return a->HierLevel < b->HierLevel;
        }
        if (a->EdgeEID != b->EdgeEID) {
            return a->EdgeEID < b->EdgeEID;
        }
        if (a->Direction != b->Direction) {
            return a->Direction < b->Direction;
        }
        if (a->LastExtEdgeEID != b->LastExtEdgeEID) {
            return a->LastExtEdgeEID < b->LastExtEdgeEID;
        }
        if (a->LastExtEdgeDirection != b->LastExtEdgeDirection) {
            return a->LastExtEdgeDirection < b->LastExtEdgeDirection;
        }
        return a->Position < b->Position;
    }
};

// One piece of a found path, chained from the path's end back to its start. A path that ends at its origin
// junction is the one record {edge 0, end junction}. TurnEID 0 means no turn, a negative value an implicit
// turn.
struct PathRecord {
    int64_t EdgeEID;
    int64_t EndJunctionEID;  // -1 when the piece ends inside the edge
    int64_t TurnEID;
    PathRecord* Next;
    int32_t Direction;
    double FromPosition;
    double ToPosition;
};

static_assert(sizeof(PathRecord) == 56);

// The seed of an edge destination on one side: the remaining cost from the far end of an origin-side record
// on this edge to the destination's point, to be added to that record's cost.
struct DestEdgeRecord {
    int64_t EdgeEID;
    double StartPosition;   // the destination's position on this side
    double FarEndPosition;  // the other end of the destination's piece
    int32_t Direction;
    int32_t DestinationIndex;  // the canonical destination
    uint8_t Partial;           // made for the destination's own point: the start bound is not strict
    DestEdgeRecord* Next;
    SearchRecord* Matched;
    double RemainingCost;

    double* RemainingValues() noexcept { return reinterpret_cast<double*>(this + 1); }

    const double* RemainingValues() const noexcept { return reinterpret_cast<const double*>(this + 1); }

    static size_t SizeFor(int32_t n) noexcept { return sizeof(DestEdgeRecord) + sizeof(double) * n; }
};

static_assert(sizeof(DestEdgeRecord) % sizeof(double) == 0);

// One adjacency of a junction as the forward star listed it, evaluated. Lists are sorted by level, largest
// level number first. The values follow the fixed part: turn, edge and junction values, n each, then, only
// when the engine has scaled restrictions, the scaled turn, edge and junction costs; without them each scaled
// cost is the first value of its group, so an entry of one attribute fills one 64-byte line's worth. Element
// ids are the forward star's 32-bit ids.
struct AdjacencyEntry {
    int32_t EdgeEID;
    int32_t JunctionEID;  // -1 when the far junction cannot be passed
    int32_t TurnEID;      // 0 without a turn
    int16_t Level;        // 1 to the engine's level count, at most 16
    int8_t Direction;
    int8_t TurnChainKind;  // 1 keeps the arriving last external edge, 2 makes this edge it, else 0
    double Position;       // the piece's from-position forward, its to-position backward
    AdjacencyEntry* Next;
    // The list filed for the far junction's bare-junction query, or null while none is known: a hint to
    // prefetch it when a record towards that junction is queued, without reading the junction's slot. The
    // lists die together when the cache is dropped, so a hint never outlives its list.
    AdjacencyEntry* FarList;

    double* TurnValues() noexcept { return reinterpret_cast<double*>(this + 1); }

    const double* TurnValues() const noexcept { return reinterpret_cast<const double*>(this + 1); }

    double* EdgeValues(int32_t n) noexcept { return TurnValues() + n; }

    const double* EdgeValues(int32_t n) const noexcept { return TurnValues() + n; }

    double* JunctionValues(int32_t n) noexcept { return TurnValues() + 2 * n; }

    const double* JunctionValues(int32_t n) const noexcept { return TurnValues() + 2 * n; }

    // The three scaled costs, stored only with scaled restrictions.
    double* ScaledCosts(int32_t n) noexcept { return TurnValues() + 3 * n; }

    // The scaled costs, -1.0 for the junction when it cannot be passed.
    double ScaledTurnCost(int32_t n, bool scaled) const noexcept {
        return scaled ? TurnValues()[3 * n] : TurnValues()[0];
    }

    double ScaledEdgeCost(int32_t n, bool scaled) const noexcept {
        return scaled ? TurnValues()[3 * n + 1] : EdgeValues(n)[0];
    }

    double ScaledJunctionCost(int32_t n, bool scaled) const noexcept {
        return scaled ? TurnValues()[3 * n + 2] : JunctionValues(n)[0];
    }

    static size_t SizeFor(int32_t n, bool scaled) noexcept {
        return sizeof(AdjacencyEntry) + sizeof(double) * (3 * static_cast<size_t>(n) + (scaled ? 3 : 0));
    }
};

static_assert(sizeof(AdjacencyEntry) == 40);

// One filed adjacency list of the cache, in a bucket chain.
struct AdjacencyCacheEntry {
    int64_t Key1;
    int64_t Key2;
    int32_t Level;
    uint16_t RestrictedTurn;
    AdjacencyEntry* List;
    AdjacencyCacheEntry* Chain;
};

static_assert(sizeof(AdjacencyCacheEntry) == 40);

}  // namespace meridane
