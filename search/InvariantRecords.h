#pragma once

// The records of the input-invariant matrix, in which the destination searches find the origins near them
// directly: the origins' seed records on their edges and at their junctions, and one slot per (destination,
// origin) holding what the destination's search found for that origin.

#include <cstddef>
#include <cstdint>

namespace meridane {

// An edge origin on one side: the cost offset that turns the cost of a destination-side record on this edge
// into the cost from the origin's point. The span is the origin's piece, from its position to the other end
// in the travel direction; the values follow the fixed part.
struct OriginEdgeRecord {
    int64_t EdgeEID;
    double StartPosition;  // the origin's position on this side
    double EndPosition;    // the other end of the origin's piece
    int32_t Direction;
    int32_t OriginIndex;
    OriginEdgeRecord* Next;
    double Cost;

    double* Values() noexcept { return reinterpret_cast<double*>(this + 1); }

    const double* Values() const noexcept { return reinterpret_cast<const double*>(this + 1); }

    static size_t SizeFor(int32_t n) noexcept { return sizeof(OriginEdgeRecord) + sizeof(double) * n; }
};

static_assert(sizeof(OriginEdgeRecord) % sizeof(double) == 0);

// An origin standing on a junction: a junction origin, or an edge origin at an end of its edge.
struct OriginJunctionRecord {
    int64_t EID;
    int32_t OriginIndex;
    OriginJunctionRecord* Next;
};

// What one destination's search found for one origin; a reset slot is unsettled with no cost and no bound.
struct InvariantSlot {
    uint8_t Settled;
    double BestCost;
    double Bound;
    double* Values;  // AttributeCount values in the engine's InvariantValues
};

static_assert(sizeof(InvariantSlot) == 32);

}  // namespace meridane
