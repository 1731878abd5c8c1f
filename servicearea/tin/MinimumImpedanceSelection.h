#pragma once

// The division of a network feature among the pieces that traverse it: every stretch keeps the piece that
// reaches it with the least impedance. Dominated pieces are dropped, partly overlapping ones cut back, and
// two pieces meeting head-on are cut where their costs are equal. Ties go to the lower FacilityID.
//
// Inside the resolution, FromCost belongs to FromPosition; for travel towards the facilities (FromCost at
// ToPosition) the group's positions and points are exchanged before and after. Positions compare within
// 1e-6 and costs within 2^-42.

#include <cstdint>

#include "containers/HeapArray.h"
#include "containers/PagedArray.h"
#include "servicearea/tin/TraversedPiece.h"

namespace meridane {

// The cost of the piece at a position (clamped to [0, 1]), linear between its ends.
double PieceCostAtPosition(const TraversedPiece& piece, double position) noexcept;

// Moves the piece's two points to the positions from and to of its segment; positions stay as they are.
// A null piece is ignored.
void MovePieceEnds(TraversedPiece* piece, double from, double to) noexcept;

// Whether a and b overlap; s and e the part of b outside a in b's direction (0, 0 when none), lo and hi the
// shared interval (-1, -1 when none).
bool FindPieceOverlap(
    const TraversedPiece& a, const TraversedPiece& b, double* s, double* e, double* lo, double* hi) noexcept;

// Cuts pieces i and j of the group, which run in opposite directions over a shared stretch, where their
// costs are equal; a stretch one of them runs on past the other's start is kept as a new piece appended to
// the group. False when either piece is too short to have a slope. Throws what the group's append throws.
bool SplitPiecesAtEqualCost(int32_t i, int32_t j, HeapArray<TraversedPiece>& group);

// Resolves the pieces of one feature in place: marks pieces Removed, trims and cuts them, and may append
// pieces. Throws std::bad_alloc when memory runs out.
void ResolveOverlappingPieces(HeapArray<TraversedPiece>& group, bool travelFromFacility);

// The pieces of each feature reduced to the least-impedance ones, into out (cleared first), sorted by
// SourceOID and SourceID; the input is re-sorted in place. With exclusive set and a facility id other than
// -1, only that facility's pieces are kept. False when an append to out fails (what was appended stays);
// throws std::bad_alloc when a feature's working group cannot be allocated.
[[nodiscard]] bool SelectMinimumImpedancePieces(PagedArray<TraversedPiece>& pieces,
                                                int32_t facilityId,
                                                bool exclusive,
                                                bool travelFromFacility,
                                                PagedArray<TraversedPiece>& out);

}  // namespace meridane
