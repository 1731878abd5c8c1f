#pragma once

// Small geometric routines of the polygon builder over points, envelopes and traversal records.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/vertexa.h"

#include "servicearea/polygons/ServiceAreaTraversalRecord.h"

namespace meridane {

// A key of the lattice point p in a lattice of spacing s anchored at the lower-left corner of E:
// trunc((E.width / s) * ((p.y - E.ymin) / s)) + trunc((p.x - E.xmin) / s). The product is taken before
// truncation, so the key identifies lattice points (cell corners aligned with E), not the cell of an
// arbitrary point. 0 for an empty point or envelope, a NaN, or a negative sum.
int64_t LatticeIndex(const ZANT::Vertexa::Point& p, double s, const ZANT::Vertexa::Envelope& extent) noexcept;

// Merges envelopes that intersect (touching counts) until no two intersect; the result is in xmin order.
// Empty envelopes are dropped once more than one envelope is given.
std::vector<ZANT::Vertexa::Envelope> MergeOverlappingEnvelopes(
    std::span<const ZANT::Vertexa::Envelope> envelopes);

// The break values, in their order, that lie strictly above the lowest fromCost of the records; none when
// there are no records.
std::vector<double> BreaksAboveLowestCost(std::span<const ServiceAreaTraversalRecord> records,
                                          std::span<const double> breaks);

// Thins a point sequence by the geometry library's Douglas-Peucker generalization within |tolerance|, in
// place: a point that the generalization drops is set empty, the others are left as they are. Fewer than
// three points, or a NaN tolerance, change nothing. Throws std::bad_alloc.
void ThinPoints(int32_t n, ZANT::Vertexa::Point* points, double tolerance);

}  // namespace meridane
