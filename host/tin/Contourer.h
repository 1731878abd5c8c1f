#pragma once

// Contour regions of a TIN surface: the boundary rings of {z <= value} over the non-empty triangles, the
// surface being linear in each triangle. Each ring is returned on its own, clockwise (the exterior
// orientation), holes included as rings of their own, ordered by decreasing area.
//
// A node at exactly the value counts as below it, so every boundary point is either a node or the crossing
// of the value on one triangulation edge; rings are chained through those identities rather than through
// coordinates and close exactly. Where the region touches itself at a node (one exactly at the value, or a
// hull node), the boundary is split there into simple rings; parts of no area (an edge exactly at the value
// between triangles above it) add no boundary.

#include "host/core/storage.h"
#include "host/tin/Cdt.h"

namespace host {

struct ContourPoint {
    double x;
    double y;
};

// A closed ring: the first point repeated at the end.
using ContourRing = Vector<ContourPoint>;

// Throws std::bad_alloc only.
Vector<ContourRing> ExtractRegionBelow(const Cdt& cdt, double value);

// Shoelace area, positive for clockwise rings.
double ClockwiseArea(const ContourRing& ring) noexcept;

}  // namespace host
