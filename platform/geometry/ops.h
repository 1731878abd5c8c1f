#pragma once

// The operations of the geometry kernel in one include: the model and its vertex operations, measures,
// curve operations, generalisation and simplification of lines, and the shape-buffer codec.
//
// Lengths are 2-D and positions along a curve run over all parts one after another, the gap between two parts
// counting nothing. Operations that hand out a new geometry build it aside and write the output last, so a
// failure leaves the output as it was and the output may be the input itself.

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/geometry/model.h"
#include "platform/geometry/shapebuffer.h"

namespace platform::geom {

// Measures.

// The sum of the 2-D segment lengths of all parts; 0 for points.
double Length(const Geometry& geometry) noexcept;

// A polygon's ring lengths summed; 0 for other kinds.
double BoundaryLength(const Geometry& geometry) noexcept;

// A polygon's signed area, clockwise rings positive, summed over the rings (the true area of a simple
// polygon, whose holes run counter-clockwise); 0 for other kinds.
double Area(const Geometry& geometry) noexcept;

// Sets the measures in proportion to the cumulative 2-D length over the whole geometry: the first vertex gets
// mStart, the last mEnd exactly. Without length they go by vertex index instead. Makes the geometry M-aware.
void InterpolateMs(Geometry* geometry, double mStart, double mEnd) noexcept;

// Every m becomes NaN; the M-awareness stays.
void DropMs(Geometry* geometry) noexcept;

// The smallest and the largest m that is not NaN; false, with both NaN, when there is none.
bool MRange(const Geometry& geometry, double* mMin, double* mMax) noexcept;

// Curves: polylines (other kinds are refused with E_INVALIDARG, except by HasNonLinearSegments and Densify,
// which also take polygons).

// Extension bits of PointAtDistance: either bit of kExtendBeforeStart extrapolates a distance below 0 along
// the first segment, either bit of kExtendBeyondEnd one beyond the length along the last segment. Without the
// matching bit a distance off the curve is clamped to it.
inline constexpr int32_t kExtendNone = 0;
inline constexpr int32_t kExtendBeforeStart = 3;
inline constexpr int32_t kExtendBeyondEnd = 12;

// The piece between two positions (distances, or ratios of the length with asRatio). Positions are clamped
// to [0, length] and swapped when from > to, so the piece always runs the curve's way; equal positions give
// an empty polyline. The ends are interpolated (z and m too, id 0) unless they fall on a vertex, which is
// kept whole. Parts the piece crosses stay separate parts. The piece keeps the curve's awareness.
// E_INVALIDARG for a NaN position.
[[nodiscard]] HRESULT SubCurve(
    const Geometry& curve, double from, double to, bool asRatio, Geometry* piece) noexcept;

// As SubCurve, and the piece is Z-aware.
[[nodiscard]] HRESULT SubCurveZAware(
    const Geometry& curve, double from, double to, bool asRatio, Geometry* piece) noexcept;

// The point at a distance (or a ratio of the length) along the curve, interpolated like the ends of SubCurve;
// extrapolated z and m follow the segment's slope. S_FALSE with NaN coordinates for an empty curve.
// E_INVALIDARG for a NaN distance.
[[nodiscard]] HRESULT PointAtDistance(
    const Geometry& curve, double distance, bool asRatio, int32_t extension, Vertex* point) noexcept;

// The segment of the given length from the point at the ratio (clamped to [0, 1]) along the tangent turned
// +90 degrees, to the left of the curve's way; a negative length points to the right. At a vertex between
// two segments the tangent is the following segment's. The end has z and m NaN and id 0. S_FALSE with a
// zero-length normal at the start when the curve has no length (NaN coordinates when it is empty).
[[nodiscard]] HRESULT Normal(const Geometry& curve, double ratio, double length, Segment* normal) noexcept;

// Inserts evenly spaced vertices (z and m interpolated, id 0) so that no segment is longer than
// maxSegmentLength; a length that is not a positive number changes nothing. Segments are straight, so
// maxDeviation changes nothing. E_INVALIDARG when the result would exceed kMaxPointCount vertices.
[[nodiscard]] HRESULT Densify(Geometry* geometry, double maxSegmentLength, double maxDeviation) noexcept;

// Only straight segments exist.
constexpr bool HasNonLinearSegments(const Geometry&) noexcept {
    return false;
}

// Generalisation and simplification.

// Douglas-Peucker with the distance to the segment: a vertex survives when it lies farther than maxOffset
// from the segment between the kept vertices around it. A polyline part keeps its end vertices. A polygon
// ring is split at two anchors, its first vertex and the vertex farthest from it (the first such one), and
// each half is reduced between them; a ring left with fewer than 3 distinct vertices is dropped. Kept
// vertices keep z, m and id. Points and multipoints are copied. E_INVALIDARG for a negative or NaN offset.
[[nodiscard]] HRESULT Generalize(const Geometry& geometry, double maxOffset, Geometry* generalized) noexcept;

// Makes a polyline simple without reorienting or splitting it: vertices with a NaN coordinate and vertices
// equal in x and y to the one before them are removed (the first of a run stays whole), then parts with fewer
// than 2 vertices are dropped. Sets the known-simple flag. E_INVALIDARG for other kinds.
[[nodiscard]] HRESULT SimplifyPolyline(Geometry* polyline) noexcept;

}  // namespace platform::geom
