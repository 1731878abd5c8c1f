/*
 * Polygon union and difference run through the clip functions, while other differences, buffers,
 * intersections and predicates go to GEOS; nearest points and ring orientation are computed here
 * directly. The GEOS set operations and buffers share one path: the operands are converted, Read
 * splits the raw result into points, lines and areas, and Hand stamps the first operand's
 * awareness flags on the wanted part. Relate needs only the conversion, since its answer is a
 * single char. Two sign conventions meet here: TwiceArea is positive for counter-clockwise rings,
 * Winding for clockwise ones.
 */
#include "platform/geometry/areas.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "platform/geometry/clip.h"
#include "platform/geometry/geos.h"

namespace platform::geom {

namespace {

// Round joins and caps with 8 segments per quadrant.
constexpr int kQuadrantSegments = 8;
// GEOS applies this limit to mitred joins only, so with the round joins used in Buffer it merely
// fills a required argument.
constexpr double kMitreLimit = 5.0;

// Twice the signed area of a ring, counter-clockwise positive.
double TwiceArea(const Path& ring) noexcept {
    double sum = 0.0;
    // The modulo pairs the last vertex with the first. In a closed ring those two are equal and
    // the term is zero, so closed and open rings give the same sum.
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vertex& a = ring[i];
        const Vertex& b = ring[(i + 1) % ring.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum;
}

// The segments of a ring, the closing one included when the ring is not closed.
template <typename Visit>
void ForEachSegment(const Path& ring, Visit&& visit) {
    for (size_t i = 1; i < ring.size(); ++i) {
        visit(ring[i - 1], ring[i]);
    }
    // The comparison is exact, so a closed ring gets no extra zero-length segment. A ring of fewer
    // than two vertices yields no segment at all.
    if (ring.size() > 1 && (ring.front().x != ring.back().x || ring.front().y != ring.back().y)) {
        visit(ring.back(), ring.front());
    }
}

// The winding number of (x, y) over all rings, clockwise rings counting positive.
int Winding(const Geometry& polygon, double x, double y) noexcept {
    // For the clockwise square (0,0), (0,1), (1,1), (1,0) and the point (0.5, 0.5), the left edge
    // rises with side -0.5 and is skipped; the right edge falls with side -0.5 and adds one,
    // giving 1.
    int winding = 0;
    for (const Path& ring : polygon.parts) {
        ForEachSegment(ring, [&](const Vertex& a, const Vertex& b) {
            const double side = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
            // A vertex level with the point counts as below it. This half-open rule keeps a
            // crossing through a shared vertex from being counted twice and leaves horizontal
            // edges out.
            if (a.y <= y) {
                if (b.y > y && side > 0.0) {
                    --winding;  // upward crossing with the point on the left: counter-clockwise
                }
            } else if (b.y <= y && side < 0.0) {
                ++winding;
            }
        });
    }
    return winding;
}

bool OnSegment(const Vertex& a, const Vertex& b, double x, double y) noexcept {
    const double cross = (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y);
    // A zero cross product only puts the point on the infinite line through a and b; the range
    // checks limit it to the segment. There is no tolerance.
    return cross == 0.0 && std::min(a.x, b.x) <= x && x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= y &&
           y <= std::max(a.y, b.y);
}

bool OnRing(const Path& ring, double x, double y) noexcept {
    bool on = false;
    ForEachSegment(ring, [&](const Vertex& a, const Vertex& b) { on = on || OnSegment(a, b, x, y); });
    return on;
}

// Even-odd containment in one ring, whatever its orientation.
bool InsideRing(const Path& ring, double x, double y) noexcept {
    bool inside = false;
    ForEachSegment(ring, [&](const Vertex& a, const Vertex& b) {
        // Counts the edges crossed by a ray towards larger x. The first test fails for horizontal
        // edges, so the division never sees b.y equal to a.y.
        if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y)) {
            inside = !inside;
        }
    });
    return inside;
}

// Whether ring lies inside container, judged at the first vertex of ring off the container's boundary (the
// middle of its first segment when every vertex is on it).
bool RingInside(const Path& ring, const Path& container) noexcept {
    for (const Vertex& vertex : ring) {
        if (!OnRing(container, vertex.x, vertex.y)) {
            return InsideRing(container, vertex.x, vertex.y);
        }
    }
    // Needs at least two vertices in ring; OrientRingsByNesting passes only rings of three or
    // more.
    const double x = 0.5 * (ring[0].x + ring[1].x);
    const double y = 0.5 * (ring[0].y + ring[1].y);
    return !OnRing(container, x, y) && InsideRing(container, x, y);
}

Geometry EmptyLike(const Geometry& like, Kind kind) noexcept {
    return Geometry{.kind = kind, .zAware = like.zAware, .mAware = like.mAware, .idAware = like.idAware};
}

// Moves the components of the wanted kind into result with the awareness of like.
HRESULT Hand(Geometry&& made, const Geometry& like, bool simple, Geometry* result) noexcept {
    // The flags are read before result is overwritten, so like may be the same object as result.
    // The kind is left alone and must already be right in made.
    made.zAware = like.zAware;
    made.mAware = like.mAware;
    made.idAware = like.idAware;
    made.knownSimple = simple;
    *result = std::move(made);
    return S_OK;
}

// The GEOS form of both operands.
HRESULT BothToGeos(const Geometry& a, const Geometry& b, geos::Owned* ga, geos::Owned* gb) noexcept {
    if (const HRESULT hr = geos::ToGeos(a, ga); FAILED(hr)) {
        return hr;
    }
    return geos::ToGeos(b, gb);
}

// The result of a GEOS operation as components; E_FAIL for a null result.
HRESULT Read(GEOSGeometry* made, geos::Components* components) noexcept {
    if (!made) {
        return E_FAIL;
    }
    // GEOS gives the caller ownership of what it returns, so the raw pointer goes into Owned
    // before the conversion, and callers must not use it afterwards.
    const geos::Owned owned(made);
    return geos::FromGeos(owned.Get(), components);
}

// a minus b by GEOS, for a that is no polygon: what is left of a's components of its own dimension.
HRESULT GeosDifference(const Geometry& a, const Geometry& b, Geometry* result) noexcept {
    if (IsEmpty(a) || IsEmpty(b)) {
        return CopyGeometry(a, result);
    }
    geos::Owned ga;
    geos::Owned gb;
    if (const HRESULT hr = BothToGeos(a, b, &ga, &gb); FAILED(hr)) {
        return hr;
    }
    geos::Components components;
    if (const HRESULT hr = Read(GEOSDifference_r(geos::Context(), ga.Get(), gb.Get()), &components);
        FAILED(hr)) {
        return hr;
    }
    if (a.kind == Kind::Polyline) {
        return Hand(std::move(components.lines), a, false, result);
    }
    Geometry points = std::move(components.points);
    // Taking b away from a single point leaves that point or nothing, so the result can still be
    // labelled Point.
    if (a.kind == Kind::Point) {
        points.kind = Kind::Point;
    }
    return Hand(std::move(points), a, false, result);
}

}  // namespace

HRESULT SimplifyPolygon(const Geometry& polygon, Geometry* result) noexcept {
    if (polygon.kind != Kind::Polygon) {
        return E_INVALIDARG;
    }
    clip::Pieces pieces;
    if (const HRESULT hr = clip::Union(polygon, &pieces); FAILED(hr)) {
        return hr;
    }
    return clip::ToPolygon(pieces, polygon, result);
}

HRESULT Difference(const Geometry& a, const Geometry& b, Geometry* result) noexcept {
    if (a.kind != Kind::Polygon) {
        return GeosDifference(a, b, result);
    }
    // Points and lines have no area to take away.
    if (b.kind != Kind::Polygon) {
        // The polygon still goes through the union, so the result is a simple polygon here just as
        // it is after clipping.
        return SimplifyPolygon(a, result);
    }
    clip::Pieces pieces;
    if (const HRESULT hr = clip::Difference(a, b, &pieces); FAILED(hr)) {
        return hr;
    }
    // Only the awareness flags are still read from a at this stage, and the pieces hold their own
    // vertices, so result may be a itself.
    return clip::ToPolygon(pieces, a, result);
}

HRESULT Buffer(const Geometry& geometry, double distance, Geometry* result) noexcept {
    if (std::isnan(distance)) {
        return E_INVALIDARG;
    }
    if (IsEmpty(geometry)) {
        return Hand(EmptyLike(geometry, Kind::Polygon), geometry, true, result);
    }
    geos::Owned source;
    if (const HRESULT hr = geos::ToGeos(geometry, &source); FAILED(hr)) {
        return hr;
    }
    geos::Components components;
    // Eight segments per quadrant turn a buffered point into a 32-sided polygon. Its corners lie
    // at the full distance and its edges slightly closer: for distance 100, an edge's middle is
    // about 99.5 away.
    const HRESULT hr = Read(GEOSBufferWithStyle_r(geos::Context(), source.Get(), distance, kQuadrantSegments,
                                                  GEOSBUF_CAP_ROUND, GEOSBUF_JOIN_ROUND, kMitreLimit),
                            &components);
    if (FAILED(hr)) {
        return hr;
    }
    return Hand(std::move(components.areas), geometry, true, result);
}

HRESULT Relate(const Geometry& a, const Geometry& b, Relation relation, bool* holds) noexcept {
    // Nothing relates to an empty geometry except as disjoint.
    if (IsEmpty(a) || IsEmpty(b)) {
        *holds = relation == Relation::Disjoint;
        return S_OK;
    }
    geos::Owned ga;
    geos::Owned gb;
    if (const HRESULT hr = BothToGeos(a, b, &ga, &gb); FAILED(hr)) {
        return hr;
    }
    const GEOSContextHandle_t handle = geos::Context();
    // GEOS predicates return 1 for true, 0 for false and 2 for an exception, so the starting value
    // reads as a failure until a call replaces it.
    char answer = 2;
    switch (relation) {
        case Relation::Contains:
            answer = GEOSContains_r(handle, ga.Get(), gb.Get());
            break;
        case Relation::Disjoint:
            answer = GEOSDisjoint_r(handle, ga.Get(), gb.Get());
            break;
        case Relation::Intersects:
            answer = GEOSIntersects_r(handle, ga.Get(), gb.Get());
            break;
        case Relation::Overlaps:
            answer = GEOSOverlaps_r(handle, ga.Get(), gb.Get());
            break;
        case Relation::Touches:
            answer = GEOSTouches_r(handle, ga.Get(), gb.Get());
            break;
        case Relation::Crosses:
            answer = GEOSCrosses_r(handle, ga.Get(), gb.Get());
            break;
        default:
            return E_INVALIDARG;
    }
    if (answer != 0 && answer != 1) {
        return E_FAIL;
    }
    *holds = answer == 1;
    return S_OK;
}

HRESULT Intersection(const Geometry& a, const Geometry& b, int32_t dimension, Geometry* result) noexcept {
    Kind kind = Kind::Multipoint;
    // The code is checked before the empty shortcut, so an unknown dimension fails even when an
    // operand is empty.
    switch (dimension) {
        case kIntersectPoints:
            break;
        case kIntersectLines:
            kind = Kind::Polyline;
            break;
        case kIntersectAreas:
            kind = Kind::Polygon;
            break;
        default:
            return E_INVALIDARG;
    }
    if (IsEmpty(a) || IsEmpty(b)) {
        return Hand(EmptyLike(a, kind), a, true, result);
    }
    geos::Owned ga;
    geos::Owned gb;
    if (const HRESULT hr = BothToGeos(a, b, &ga, &gb); FAILED(hr)) {
        return hr;
    }
    geos::Components components;
    if (const HRESULT hr = Read(GEOSIntersection_r(geos::Context(), ga.Get(), gb.Get()), &components);
        FAILED(hr)) {
        return hr;
    }
    if (kind == Kind::Polyline) {
        return Hand(std::move(components.lines), a, false, result);
    }
    if (kind == Kind::Polygon) {
        return Hand(std::move(components.areas), a, true, result);
    }
    // The ends of the linear components count as points of the intersection too.
    try {
        // A line from (-5, 5) to (15, 5) across the square from (0, 0) to (10, 10) meets it in one
        // linear component, which contributes the points (0, 5) and (10, 5). Equal ends are not
        // merged, so a closed line adds its point twice.
        Geometry points = std::move(components.points);
        for (const Path& line : components.lines.parts) {
            if (line.empty()) {
                continue;
            }
            // All the points share the first part, which has to be created when the intersection
            // had no isolated points.
            if (points.parts.empty()) {
                points.parts.emplace_back();
            }
            points.parts.front().push_back(line.front());
            points.parts.front().push_back(line.back());
        }
        return Hand(std::move(points), a, false, result);
    } catch (const std::bad_alloc&) {
        // The function is noexcept, so an allocation failure that escaped from here would end the
        // process.
        return E_OUTOFMEMORY;
    }
}

HRESULT NearestBoundaryPoint(
    const Geometry& polygon, const Vertex& point, Vertex* nearest, double* distance, bool* inside) noexcept {
    if (polygon.kind != Kind::Polygon || !std::isfinite(point.x) || !std::isfinite(point.y)) {
        return E_INVALIDARG;
    }
    Vertex best;
    double bestSquared = INFINITY;
    // The first candidate sets this whatever its distance. A squared distance that overflows to
    // infinity is not less than the initial INFINITY and would otherwise look like no segment.
    bool found = false;
    for (const Path& ring : polygon.parts) {
        ForEachSegment(ring, [&](const Vertex& a, const Vertex& b) {
            const double dx = b.x - a.x;
            const double dy = b.y - a.y;
            const double squaredLength = dx * dx + dy * dy;
            double t = 0.0;
            // Repeated vertices give a zero-length segment; t stays 0 for it, which avoids
            // dividing zero by zero. For a = (0, 0), b = (10, 0) and the point (3, 4), t is 30 /
            // 100 = 0.3, the candidate is (3, 0) and the squared distance is 16.
            if (squaredLength > 0.0) {
                t = std::clamp(((point.x - a.x) * dx + (point.y - a.y) * dy) / squaredLength, 0.0, 1.0);
            }
            Vertex candidate;
            // At either end the vertex is copied whole, which avoids rounding and keeps fields
            // that the interpolation does not set.
            if (t == 0.0) {
                candidate = a;
            } else if (t == 1.0) {
                candidate = b;
            } else {
                candidate = Vertex{.x = a.x + t * dx,
                                   .y = a.y + t * dy,
                                   .z = a.z + t * (b.z - a.z),
                                   .m = a.m + t * (b.m - a.m)};
            }
            const double ex = candidate.x - point.x;
            const double ey = candidate.y - point.y;
            const double squared = ex * ex + ey * ey;
            // Strictly nearer only: on a tie the first segment in ring order keeps its point.
            if (!found || squared < bestSquared) {
                found = true;
                bestSquared = squared;
                best = candidate;
            }
        });
    }
    if (!found) {
        *nearest = Vertex{};
        *distance = kNaN;
        *inside = false;
        // Reached when no ring has two vertices. S_FALSE is a success code, so a FAILED check does
        // not catch it, and callers must look for it before using the distance.
        return S_FALSE;
    }
    *nearest = best;
    *distance = std::sqrt(bestSquared);
    *inside = bestSquared > 0.0 && Winding(polygon, point.x, point.y) >= 1;
    return S_OK;
}

void OrientRingsByNesting(Geometry* polygon) noexcept {
    if (polygon->kind != Kind::Polygon) {
        return;
    }
    PathList& rings = polygon->parts;
    for (size_t i = 0; i < rings.size(); ++i) {
        const double twice = TwiceArea(rings[i]);
        // The size test also guarantees the two vertices that RingInside reads. A ring whose
        // signed area cancels to zero has no orientation to correct.
        if (rings[i].size() < 3 || twice == 0.0) {
            continue;
        }
        // Depth counts the rings around this one: an exterior has 0, its hole 1 and an island in
        // that hole 2, giving clockwise, counter-clockwise, clockwise. InsideRing ignores
        // orientation, so containers already reversed in this loop still count.
        size_t depth = 0;
        for (size_t j = 0; j < rings.size(); ++j) {
            if (j != i && rings[j].size() >= 3 && RingInside(rings[i], rings[j])) {
                ++depth;
            }
        }
        // Clockwise rings have a negative counter-clockwise area.
        const bool wantClockwise = depth % 2 == 0;
        if (wantClockwise != (twice < 0.0)) {
            // Reversing a closed ring keeps it closed, since its equal first and last vertices
            // just change places.
            std::reverse(rings[i].begin(), rings[i].end());
            polygon->knownSimple = false;
        }
    }
}

}  // namespace platform::geom
