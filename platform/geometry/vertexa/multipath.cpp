/*
 * Holds the reference-counted polylines and polygons that wrap a kernel geometry value. Paths
 * enter through add_path, which filters, closes and orients the points before appending them to
 * value_, or arrive whole through the constructors that take a kernel value. The accessors number
 * points across all paths in order. The reference count decides the lifetime: the last release
 * deletes the object and returns its block through the matching operator delete.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/geometry/model.h"
#include "platform/geometry/vertexa/vertexa.h"
#include "platform/os/memory.h"

namespace ZANT::Vertexa {

namespace {

using platform::geom::Kind;
using platform::geom::Path;
using platform::geom::Vertex;

// Counts and indexes are 32-bit; the kernel's point limit keeps every geometry below that.
int32_t ToCount(size_t count) noexcept {
    // Clamps instead of wrapping, so a caller never sees a negative count.
    return static_cast<int32_t>(std::min(count, size_t{INT32_MAX}));
}

// Twice the signed area of a closed ring, clockwise positive (y upwards).
double ClockwiseArea2(const Path& ring) noexcept {
    // Needs the closing vertex repeated at the end, as no edge from last to first is added. The
    // unit square (0,0), (0,1), (1,1), (1,0), (0,0) sums to 0 + 1 + 1 + 0 = 2, positive because it
    // runs clockwise.
    double sum = 0.0;
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
        sum += ring[i + 1].x * ring[i].y - ring[i].x * ring[i + 1].y;
    }
    return sum;
}

// Keeps an object's class and its value's kind in step. On a mismatch the argument is not moved
// from.
platform::geom::Geometry OfKind(Kind kind, platform::geom::Geometry&& value) noexcept {
    if (value.kind != kind) {
        return platform::geom::Geometry{.kind = kind};
    }
    return std::move(value);
}

}  // namespace

int32_t Ref_counted::add_ref() noexcept {
    // Relaxed order is enough because the caller already holds a reference, so the object cannot
    // go away meanwhile.
    return count_.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t Ref_counted::release() noexcept {
    // Acquire-release order makes what other threads did before their releases visible to the
    // thread that deletes. The count is kept in a local because the member is gone after the
    // delete.
    const int32_t count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
        delete this;
    }
    return count;
}

void* Geometry::operator new(size_t size) {
    void* block = platform::mem::Allocate(size);
    if (!block) {
        // An operator new that may throw must not return null, so failure has to become an
        // exception; Wrap turns it back into null.
        throw std::bad_alloc();
    }
    return block;
}

void Geometry::operator delete(void* block) noexcept {
    platform::mem::Free(block);
}

Geometry::Geometry(Kind kind) noexcept {
    value_.kind = kind;
    value_.idAware = true;
}

Geometry::Geometry(Kind kind, platform::geom::Geometry&& value) noexcept
    : value_(OfKind(kind, std::move(value))) {
    value_.idAware = true;
}

bool Geometry::is_empty() const noexcept {
    return platform::geom::IsEmpty(value_);
}

void Geometry::query_envelope(Envelope& envelope) const noexcept {
    const platform::geom::Envelope kernel = platform::geom::QueryEnvelope(value_);
    envelope = Envelope(kernel.xmin, kernel.ymin, kernel.xmax, kernel.ymax);
}

void Multi_path::reserve(int32_t n) noexcept {
    if (n > 0) {
        // Only a hint for the next add_path, capped so that a huge n cannot ask for more than a
        // geometry may hold.
        reserved_ = std::min(static_cast<size_t>(n), platform::geom::kMaxPointCount);
    }
}

void Multi_path::add_path(const Point* points, int32_t n, bool flag) {
    if (!points || n <= 0) {
        return;
    }
    const bool polygon = value_.kind == Kind::Polygon;
    Path path;
    // One extra place for a polygon, whose ring may gain a closing vertex.
    path.reserve(std::max(reserved_, static_cast<size_t>(n) + (polygon ? 1 : 0)));
    reserved_ = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!points[i].is_empty()) {
            path.push_back(Vertex{.x = points[i].x, .y = points[i].y, .id = points[i].id});
        }
    }
    if (path.empty()) {
        return;
    }
    if (polygon) {
        const Vertex& first = path.front();
        const Vertex& last = path.back();
        // Compares coordinates only, not ids; the added vertex carries the first one's id. A
        // single remaining point equals itself and stays alone.
        if (first.x != last.x || first.y != last.y) {
            path.push_back(first);
        }
        // Runs after the closing step because the area needs a closed ring. Reversal keeps the
        // ring closed, as both ends share their coordinates.
        if (!flag && ClockwiseArea2(path) > 0.0) {
            std::reverse(path.begin(), path.end());
        }
    }
    // Checked before the append, so a refused path leaves the geometry as it was.
    if (platform::geom::PointCount(value_) + path.size() > platform::geom::kMaxPointCount) {
        throw std::bad_alloc();
    }
    value_.parts.push_back(std::move(path));
    // Operator_simplify without force merely copies a geometry marked simple, so a new path must
    // clear the mark.
    value_.knownSimple = false;
}

int32_t Multi_path::get_point_count() const noexcept {
    return ToCount(platform::geom::PointCount(value_));
}

int32_t Multi_path::get_path_count() const noexcept {
    return ToCount(value_.parts.size());
}

int32_t Multi_path::get_path_start(int32_t i) const noexcept {
    // An index equal to the path count is let through and yields the total. Paths of 4 and 5
    // points give 0, 4 and 9 for 0, 1 and 2, and -1 for 3.
    if (i < 0 || static_cast<size_t>(i) > value_.parts.size()) {
        return -1;
    }
    size_t start = 0;
    for (size_t part = 0; part < static_cast<size_t>(i); ++part) {
        start += value_.parts[part].size();
    }
    return ToCount(start);
}

Point Multi_path::get_point(int32_t i) const noexcept {
    Vertex vertex;
    // The sign is tested first, since the cast would turn a negative index into a huge one.
    if (i < 0 || !platform::geom::GetVertex(value_, static_cast<size_t>(i), &vertex)) {
        return Point();
    }
    return Point(vertex.x, vertex.y, vertex.id);
}

Polyline::Polyline() noexcept : Multi_path(Kind::Polyline) {}

Polyline::Polyline(platform::geom::Geometry&& value) noexcept
    : Multi_path(Kind::Polyline, std::move(value)) {}

Polygon::Polygon() noexcept : Multi_path(Kind::Polygon) {}

Polygon::Polygon(platform::geom::Geometry&& value) noexcept : Multi_path(Kind::Polygon, std::move(value)) {}

}  // namespace ZANT::Vertexa
