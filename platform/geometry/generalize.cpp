/*
 * Thins the vertices of lines and rings within a tolerance, and cleans polylines in place.
 * Generalize builds a new geometry part by part: a reduction marks the vertices to keep in a flag
 * array, and a second pass copies the marked ones. The flags and the span stack are shared by all
 * parts of one call, so each part resets them before use. SimplifyPolyline is separate and removes
 * only unusable or repeated vertices.
 */
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "platform/geometry/ops.h"
#include "platform/os/memory.h"

namespace platform::geom {

namespace {

using KeepFlags = std::vector<uint8_t, mem::Allocator<uint8_t>>;
using Span = std::pair<size_t, size_t>;
using SpanStack = std::vector<Span, mem::Allocator<Span>>;

// Measures to the segment, not to its infinite line, by clamping the projection t to [0, 1]. For p
// (7, 4), a (0, 0) and b (4, 0), t is 28 / 16 = 1.75, clamped to 1, and the distance is hypot(3,
// 4) = 5 rather than 4.
double DistanceToSegment(const Vertex& p, const Vertex& a, const Vertex& b) noexcept {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    // Coinciding ends have no direction, and the projection would divide by zero.
    if (lengthSquared == 0.0) {
        return std::hypot(p.x - a.x, p.y - a.y);
    }
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared;
    t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool SameXY(const Vertex& a, const Vertex& b) noexcept {
    return a.x == b.x && a.y == b.y;
}

// Douglas-Peucker between path[first] and path[last], both kept by the caller: the vertex farthest from the
// segment between the ends (the first of equals) is kept when it lies beyond the tolerance, and both sides
// are reduced in turn. An explicit stack keeps long paths off the call stack.
void Reduce(
    const Path& path, size_t first, size_t last, double tolerance, KeepFlags* keep, SpanStack* stack) {
    stack->clear();
    stack->push_back({first, last});
    while (!stack->empty()) {
        const auto [low, high] = stack->back();
        stack->pop_back();
        // Neighbouring ends have no vertex between them, which is what ends the splitting.
        if (high - low < 2) {
            continue;
        }
        // Starting below zero lets a distance of 0 still name a candidate, while staying under
        // every tolerance that Generalize accepts.
        double farthest = -1.0;
        size_t candidate = low;
        for (size_t i = low + 1; i < high; ++i) {
            const double distance = DistanceToSegment(path[i], path[low], path[high]);
            if (distance > farthest) {
                farthest = distance;
                candidate = i;
            }
        }
        // A vertex exactly at the tolerance is dropped, so tolerance 0 removes just the vertices
        // that measure as lying on the segment.
        if (farthest > tolerance) {
            (*keep)[candidate] = 1;
            // Both halves share the candidate as an end and are shorter than the span they
            // replace, so the loop terminates. Their order does not affect the flags.
            stack->push_back({candidate, high});
            stack->push_back({low, candidate});
        }
    }
}

Path KeptVertices(const Path& path, const KeepFlags& keep) {
    Path kept;
    size_t count = 0;
    // Flags are 0 or 1, so their sum is the number of vertices to reserve.
    for (const uint8_t flag : keep) {
        count += flag;
    }
    kept.reserve(count);
    for (size_t i = 0; i < path.size(); ++i) {
        if (keep[i] != 0) {
            kept.push_back(path[i]);
        }
    }
    return kept;
}

Path GeneralizeLine(const Path& line, double tolerance, KeepFlags* keep, SpanStack* stack) {
    if (line.size() <= 2) {
        return line;
    }
    // Clears what the previous part left in the shared flags; Reduce sets flags but never resets
    // them.
    keep->assign(line.size(), 0);
    keep->front() = 1;
    keep->back() = 1;
    Reduce(line, 0, line.size() - 1, tolerance, keep, stack);
    return KeptVertices(line, *keep);
}

// At least three vertices at distinct places.
bool HasThreeDistinct(const Path& ring) noexcept {
    const Vertex* seen[2] = {nullptr, nullptr};
    size_t count = 0;
    for (const Vertex& vertex : ring) {
        bool known = false;
        for (size_t i = 0; i < count; ++i) {
            known = known || SameXY(*seen[i], vertex);
        }
        if (known) {
            continue;
        }
        // Two places are already known and this vertex matches neither, so it is the third.
        if (count == 2) {
            return true;
        }
        seen[count++] = &vertex;
    }
    return false;
}

// The anchors split the ring into two chains, so that the closing vertex, which repeats the first, never
// serves as the far end of a segment that starts at the first.
Path GeneralizeRing(const Path& ring, double tolerance, KeepFlags* keep, SpanStack* stack) {
    if (ring.empty()) {
        return Path();
    }
    const size_t last = ring.size() - 1;
    size_t farthest = 0;
    double farthestDistance = -1.0;
    for (size_t i = 1; i < ring.size(); ++i) {
        const double distance = std::hypot(ring[i].x - ring[0].x, ring[i].y - ring[0].y);
        // The first of equally distant vertices wins. In the closed square (0,0), (0,4), (4,4),
        // (4,0), (0,0) it is index 2, giving the chains 0 to 2 and 2 to 4.
        if (distance > farthestDistance) {
            farthestDistance = distance;
            farthest = i;
        }
    }
    keep->assign(ring.size(), 0);
    (*keep)[0] = 1;
    (*keep)[farthest] = 1;
    (*keep)[last] = 1;
    Reduce(ring, 0, farthest, tolerance, keep, stack);
    Reduce(ring, farthest, last, tolerance, keep, stack);
    Path kept = KeptVertices(ring, *keep);
    // A ring can collapse: with tolerance 3 the square above loses both side corners, about 2.83
    // from the diagonal, and only two distinct places remain.
    if (!HasThreeDistinct(kept)) {
        return Path();
    }
    return kept;
}

}  // namespace

// The result is built apart and moved in at the end, so an error leaves the output unchanged.
HRESULT Generalize(const Geometry& geometry, double maxOffset, Geometry* generalized) noexcept {
    if (std::isnan(maxOffset) || maxOffset < 0.0) {
        return E_INVALIDARG;
    }
    try {
        Geometry result{.kind = geometry.kind,
                        .zAware = geometry.zAware,
                        .mAware = geometry.mAware,
                        .idAware = geometry.idAware};
        if (geometry.kind != Kind::Polyline && geometry.kind != Kind::Polygon) {
            result.parts = geometry.parts;
        } else {
            KeepFlags keep;
            SpanStack stack;
            result.parts.reserve(geometry.parts.size());
            for (const Path& part : geometry.parts) {
                Path reduced = geometry.kind == Kind::Polygon
                                   ? GeneralizeRing(part, maxOffset, &keep, &stack)
                                   : GeneralizeLine(part, maxOffset, &keep, &stack);
                // Collapsed rings and empty parts are left out, so part indexes can differ from
                // the source.
                if (!reduced.empty()) {
                    result.parts.push_back(std::move(reduced));
                }
            }
        }
        *generalized = std::move(result);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT SimplifyPolyline(Geometry* polyline) noexcept {
    if (polyline->kind != Kind::Polyline) {
        return E_INVALIDARG;
    }
    // Compacted in place: nothing is allocated, so nothing can fail half-way.
    for (Path& part : polyline->parts) {
        size_t kept = 0;
        for (size_t i = 0; i < part.size(); ++i) {
            const Vertex& vertex = part[i];
            // NaN needs its own test because it never equals itself. Comparing with the last kept
            // vertex also joins repeats that had a NaN vertex between them.
            if (std::isnan(vertex.x) || std::isnan(vertex.y) ||
                (kept > 0 && SameXY(part[kept - 1], vertex))) {
                continue;
            }
            // kept never exceeds i, so no unread vertex is overwritten. The first vertex of a run
            // of equals survives with its other values.
            part[kept++] = vertex;
        }
        part.erase(part.begin() + static_cast<std::ptrdiff_t>(kept), part.end());
    }
    // Runs after the compaction, since a part may only now have fallen below the two vertices a
    // segment needs.
    std::erase_if(polyline->parts, [](const Path& part) { return part.size() < 2; });
    polyline->knownSimple = true;
    return S_OK;
}

}  // namespace platform::geom
