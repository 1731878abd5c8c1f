#pragma once

// The values of the geometry kernel: vertices, envelopes and geometries (points, multipoints, polylines and
// polygons made of straight segments). The host geometry objects and the Vertexa API are thin faces over
// these values, so a shape buffer passed between them is a copy.
//
// Conventions every operation keeps:
// - A polygon ring repeats its first vertex at its end. Point counts and vertex indices include that closing
//   vertex and run over all parts one after another.
// - Z, M and ids ride on the vertices: an operation that keeps a vertex keeps all three, one that makes a
//   vertex on a segment interpolates z and m and gives id 0.
// - Every change of the vertices clears the known-simple flag; only simplify sets it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/os/memory.h"

namespace platform::geom {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Operations that create vertices refuse to go beyond this many in one geometry, so that the largest shape
// buffer (32 bytes and a part start per point, 76 bytes of header) still has a 32-bit size.
inline constexpr size_t kMaxPointCount = (size_t{INT32_MAX} - 76) / 36;

// z and m are NaN when unset; id 0 when unset.
struct Vertex {
    double x = kNaN;
    double y = kNaN;
    double z = kNaN;
    double m = kNaN;
    int32_t id = 0;
};

// A straight segment, as the normal of a curve is handed out.
struct Segment {
    Vertex from;
    Vertex to;
};

// An axis-aligned rectangle of closed intervals. It is empty only without extent: a NaN bound, xmin > xmax or
// ymin > ymax. A zero-width or zero-height envelope is not empty, so envelopes that touch along an edge or at
// a corner intersect. A new envelope is empty.
struct Envelope {
    double xmin = kNaN;
    double ymin = kNaN;
    double xmax = kNaN;
    double ymax = kNaN;

    // Stores the bounds as given; inverted bounds make an empty envelope.
    void PutCoords(double xMin, double yMin, double xMax, double yMax) noexcept;

    bool IsEmpty() const noexcept;

    void SetEmpty() noexcept;

    // 0 for an empty envelope.
    double Width() const noexcept;

    double Height() const noexcept;

    // (xmin, ymin); NaN coordinates for an empty envelope.
    Vertex LowerLeft() const noexcept;

    // With asRatio, width and height are scaled by dx and dy about the centre; otherwise each side moves
    // out by dx (left and right) and dy (bottom and top); negative values shrink. An empty envelope stays
    // empty.
    void Expand(double dx, double dy, bool asRatio) noexcept;

    // Each side moves out by dx or dy, as an absolute Expand.
    void Inflate(double dx, double dy) noexcept;

    // Becomes the common part of both envelopes; false, with this envelope set empty, when they do not
    // intersect.
    bool Intersect(const Envelope& other) noexcept;

    bool IsIntersecting(const Envelope& other) const noexcept;

    bool Disjoint(const Envelope& other) const noexcept { return !IsIntersecting(other); }

    // Grows to cover the other envelope; an empty one changes nothing.
    void Merge(const Envelope& other) noexcept;

    // Grows to cover the point; a point with a NaN coordinate changes nothing.
    void Merge(double x, double y) noexcept;

    // The smallest envelope that covers the points; empty when none has both coordinates.
    void DefineFromPoints(std::span<const Vertex> points) noexcept;
};

enum class Kind : uint8_t {
    Point,
    Multipoint,
    Polyline,
    Polygon,
};

using Path = std::vector<Vertex, mem::Allocator<Vertex>>;
using PathList = std::vector<Path, mem::Allocator<Path>>;

// A point holds one part of one vertex, or no part when empty; a multipoint holds its points in one part;
// polylines and polygons hold one path per part or ring. Copying throws std::bad_alloc on allocation failure;
// CopyGeometry answers E_OUTOFMEMORY instead.
struct Geometry {
    Kind kind = Kind::Polyline;
    bool zAware = false;
    bool mAware = false;
    bool idAware = false;
    // Set by simplify; cleared by every change of the vertices.
    bool knownSimple = false;
    PathList parts{};
};

// Target unchanged on failure (E_OUTOFMEMORY).
[[nodiscard]] HRESULT CopyGeometry(const Geometry& source, Geometry* target) noexcept;

// Vertices over all parts, closing vertices included.
size_t PointCount(const Geometry& geometry) noexcept;

bool IsEmpty(const Geometry& geometry) noexcept;

// Removes every part; kind and awareness stay.
void SetEmpty(Geometry* geometry) noexcept;

// The envelope of all vertices; vertices with a NaN coordinate are left out.
Envelope QueryEnvelope(const Geometry& geometry) noexcept;

// Vertex index over all parts; false when the index is not below the point count.
bool GetVertex(const Geometry& geometry, size_t index, Vertex* vertex) noexcept;

bool SetVertex(Geometry* geometry, size_t index, const Vertex& vertex) noexcept;

// Appends the vertex to the last part; an empty geometry gets a first part.
[[nodiscard]] HRESULT AddVertex(Geometry* geometry, const Vertex& vertex) noexcept;

// The first vertex of the first part and the last vertex of the last part; false for an empty geometry.
bool GetFromPoint(const Geometry& geometry, Vertex* vertex) noexcept;

bool GetToPoint(const Geometry& geometry, Vertex* vertex) noexcept;

// Replaces the first vertex of the first part (or the last vertex of the last part). An empty geometry
// becomes a two-vertex part at the point, and a part of a single vertex gains the point as its other end,
// so that setting both ends of a new polyline in either order makes the line between them.
[[nodiscard]] HRESULT SetFromPoint(Geometry* geometry, const Vertex& vertex) noexcept;

[[nodiscard]] HRESULT SetToPoint(Geometry* geometry, const Vertex& vertex) noexcept;

// A polyline runs backwards as a whole (parts in reverse order, each reversed); a polygon has the
// orientation of every ring reversed, rings in their order. Points and multipoints stay as they are.
void Reverse(Geometry* geometry) noexcept;

// Replaces all vertices by one part made of the (x, y) pairs (xy holds x0, y0, x1, y1, ...), with z and m
// NaN and id 0; an empty array empties the geometry. E_INVALIDARG for an odd count.
[[nodiscard]] HRESULT ReplacePoints(Geometry* geometry, std::span<const double> xy) noexcept;

// Appends copies of all parts of source (which may be the geometry itself), without simplification.
[[nodiscard]] HRESULT AppendParts(Geometry* geometry, const Geometry& source) noexcept;

}  // namespace platform::geom
