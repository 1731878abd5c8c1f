#pragma once

// The label of the small searches around barriers: a directed edge reached over the unrestricted network,
// its depth in edges from the barrier and its plain cost (impedance of edges and end junctions, without
// restriction scaling). Records live in the barrier pool on the engine's first private heap.

#include <cstdint>

namespace meridane {

struct BarrierRecord {
    int64_t EdgeEID;
    int64_t LastExtEdgeEID;  // always -1
    int32_t Direction;       // 1 along, 2 against
    int32_t LastExtEdgeDirection;
    double Position;    // always -1.0
    int64_t ToJuncEID;  // -1 when the far junction cannot be passed
    int32_t HierLevel;
    BarrierRecord* Prev;
    uint32_t AllocID;
    uint32_t Depth;  // edges from the barrier: the seed's children 1
    double Cost;
    double EndImpedance;  // of the end junction, 0 when it cannot be passed
};

static_assert(sizeof(BarrierRecord) == 80);

// The barrier queue's view: one state per directed edge, ordered by cost, then records without parent, then
// the smaller level; the edge and direction break the remaining ties so that runs repeat.
struct BarrierRecordTraits {
    static int64_t key(const BarrierRecord* r) noexcept {
        return static_cast<int64_t>((static_cast<uint64_t>(r->Direction) << 52) +
                                    static_cast<uint64_t>(r->EdgeEID & ((int64_t{1} << 52) - 1)));
    }

    static double order_key(const BarrierRecord* r) noexcept { return r->Cost; }

    static bool same_state(const BarrierRecord* a, const BarrierRecord* b) noexcept {
        return a->EdgeEID == b->EdgeEID && a->Direction == b->Direction;
    }

    static bool before(const BarrierRecord* a, const BarrierRecord* b) noexcept {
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
        return a->Direction < b->Direction;
    }
};

}  // namespace meridane
