#pragma once

// The kernel's area operations: polygon union and difference under the region rule (Clipper), predicates,
// buffers and intersections (GEOS), and the nearest boundary point. The region of a polygon is the set of
// points whose winding number, counting clockwise rings positive, is at least 1; a simple polygon has
// clockwise exterior rings and counter-clockwise holes. Results are built aside and written last, so a
// failure leaves the output as it was and the output may be an input.

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/geometry/model.h"

namespace platform::geom {

// The union of the polygon's region, as a simple polygon (empty when the region is).
[[nodiscard]] HRESULT SimplifyPolygon(const Geometry& polygon, Geometry* result) noexcept;

// region(a) minus region(b), as a simple polygon.
[[nodiscard]] HRESULT Difference(const Geometry& a, const Geometry& b, Geometry* result) noexcept;

// The geometry grown (or, for a negative distance, shrunk) by distance: round joins and caps, 8 segments per
// quadrant; a simple polygon.
[[nodiscard]] HRESULT Buffer(const Geometry& geometry, double distance, Geometry* result) noexcept;

enum class Relation : int32_t {
    Contains,
    Disjoint,
    Intersects,
    Overlaps,
    Touches,
    Crosses,
};

// OGC semantics on the regions of points, polylines and polygons (a boundary point is not contained).
[[nodiscard]] HRESULT Relate(const Geometry& a, const Geometry& b, Relation relation, bool* holds) noexcept;

// Intersection dimension codes: the components of that dimension; for kPoints the ends of linear components
// count as points too.
inline constexpr int32_t kIntersectPoints = 1;
inline constexpr int32_t kIntersectLines = 2;
inline constexpr int32_t kIntersectAreas = 4;

[[nodiscard]] HRESULT Intersection(const Geometry& a,
                                   const Geometry& b,
                                   int32_t dimension,
                                   Geometry* result) noexcept;

// The closest point over all ring segments of a polygon (ties: the first in ring order), its 2-D distance,
// and whether the point lies inside the region (false on the boundary, where the distance is 0).
[[nodiscard]] HRESULT NearestBoundaryPoint(
    const Geometry& polygon, const Vertex& point, Vertex* nearest, double* distance, bool* inside) noexcept;

// Orients the rings of a polygon that comes from outside by their nesting: a ring inside an even number of
// the other rings (none included) becomes clockwise, one inside an odd number counter-clockwise, so that
// no polygon drawn in either orientation reads as empty. Rings without area stay as they are. Other kinds
// are left unchanged.
void OrientRingsByNesting(Geometry* polygon) noexcept;

}  // namespace platform::geom
