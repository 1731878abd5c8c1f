#include "platform/geometry/clip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

#include "platform/com/boundary.h"

#include <clipper.hpp>

namespace platform::geom::clip {

namespace {

namespace cl = ClipperLib;

// The factor that maps the operands onto integers: 2^(52 - e) with 2^e >= max(|coordinate|, 1), so that
// every scaled coordinate stays below 2^52 and scaling back is exact.
double ScaleFor(const Envelope& joint) noexcept {
    double largest = 1.0;
    if (!joint.IsEmpty()) {
        largest = std::max({largest, std::fabs(joint.xmin), std::fabs(joint.xmax), std::fabs(joint.ymin),
                            std::fabs(joint.ymax)});
    }
    int exponent = 0;
    (void)std::frexp(largest, &exponent);
    return std::ldexp(1.0, 52 - exponent);
}

bool AllFinite(const Geometry& polygon) noexcept {
    for (const Path& ring : polygon.parts) {
        for (const Vertex& vertex : ring) {
            if (!std::isfinite(vertex.x) || !std::isfinite(vertex.y)) {
                return false;
            }
        }
    }
    return true;
}

// An input vertex under its integer position; order is the position, then the input order, so the first
// input vertex at a position wins.
struct Known {
    cl::cInt x;
    cl::cInt y;
    size_t order;
    Vertex vertex;
};

bool KnownBefore(const Known& a, const Known& b) noexcept {
    if (a.x != b.x) {
        return a.x < b.x;
    }
    if (a.y != b.y) {
        return a.y < b.y;
    }
    return a.order < b.order;
}

// Whether p lies on the segment from a to b, strictly between its ends (exact on the integer lattice).
bool InsideSegment(const cl::IntPoint& p, const cl::IntPoint& a, const cl::IntPoint& b) noexcept {
    if ((p.X == a.X && p.Y == a.Y) || (p.X == b.X && p.Y == b.Y)) {
        return false;
    }
    if (p.X < std::min(a.X, b.X) || p.X > std::max(a.X, b.X) || p.Y < std::min(a.Y, b.Y) ||
        p.Y > std::max(a.Y, b.Y)) {
        return false;
    }
    const __int128 cross =
        static_cast<__int128>(b.X - a.X) * (p.Y - a.Y) - static_cast<__int128>(b.Y - a.Y) * (p.X - a.X);
    return cross == 0;
}

// Adds to every edge of the rings the vertices of any ring that lie inside it, in order along the edge.
// Whether any was added.
bool AddTouchingVertices(cl::Paths& rings) {
    // Every vertex by x, so each edge looks only at those within its x range.
    std::vector<cl::IntPoint> byX;
    for (const cl::Path& ring : rings) {
        byX.insert(byX.end(), ring.begin(), ring.end());
    }
    std::sort(byX.begin(), byX.end(), [](const cl::IntPoint& p, const cl::IntPoint& q) {
        return p.X < q.X || (p.X == q.X && p.Y < q.Y);
    });
    byX.erase(std::unique(byX.begin(), byX.end()), byX.end());
    bool added = false;
    std::vector<cl::IntPoint> on;
    for (cl::Path& ring : rings) {
        const size_t n = ring.size();
        if (n < 3) {
            continue;
        }
        cl::Path rebuilt;
        bool changed = false;
        for (size_t i = 0; i < n; ++i) {
            const cl::IntPoint a = ring[i];
            const cl::IntPoint b = ring[(i + 1) % n];
            rebuilt.push_back(a);
            on.clear();
            const auto first = std::lower_bound(byX.begin(), byX.end(), std::min(a.X, b.X),
                                                [](const cl::IntPoint& p, cl::cInt x) { return p.X < x; });
            for (auto it = first; it != byX.end() && it->X <= std::max(a.X, b.X); ++it) {
                if (InsideSegment(*it, a, b)) {
                    on.push_back(*it);
                }
            }
            if (on.empty()) {
                continue;
            }
            const auto along = [&](const cl::IntPoint& p) {
                return std::abs(static_cast<double>(p.X - a.X)) + std::abs(static_cast<double>(p.Y - a.Y));
            };
            std::sort(on.begin(), on.end(),
                      [&](const cl::IntPoint& p, const cl::IntPoint& q) { return along(p) < along(q); });
            rebuilt.insert(rebuilt.end(), on.begin(), on.end());
            changed = true;
        }
        if (changed) {
            ring = std::move(rebuilt);
            added = true;
        }
    }
    return added;
}

class Operation {
public:
    explicit Operation(double scale) : scale_(scale) {
        clipper_.StrictlySimple(true);
        clipper_.PreserveCollinear(true);
    }

    void Add(const Geometry& polygon, cl::PolyType type) {
        for (const Path& ring : polygon.parts) {
            cl::Path path;
            path.reserve(ring.size());
            for (const Vertex& vertex : ring) {
                const cl::IntPoint point(static_cast<cl::cInt>(std::llround(vertex.x * scale_)),
                                         static_cast<cl::cInt>(std::llround(vertex.y * scale_)));
                known_.push_back(Known{point.X, point.Y, known_.size(), vertex});
                path.push_back(point);
            }
            // Clipper drops rings without area and repeated vertices, the closing one included.
            if (path.size() >= 3) {
                (void)clipper_.AddPath(path, type, true);
            }
        }
    }

    // Runs the operation; false when Clipper refuses it.
    bool Run(cl::ClipType type, Pieces* pieces) {
        std::sort(known_.begin(), known_.end(), KnownBefore);
        cl::PolyTree tree;
        if (!clipper_.Execute(type, tree, cl::pftNegative, cl::pftNegative)) {
            return false;
        }
        // Clipper splits rings where they touch at a vertex but not where a vertex touches an edge. Such a
        // vertex is added to that edge, and a second union splits or joins the rings there.
        cl::Paths rings;
        cl::PolyTreeToPaths(tree, rings);
        if (AddTouchingVertices(rings)) {
            cl::Clipper again;
            again.StrictlySimple(true);
            again.PreserveCollinear(true);
            (void)again.AddPaths(rings, cl::ptSubject, true);
            tree.Clear();
            if (!again.Execute(cl::ctUnion, tree, cl::pftNonZero, cl::pftNonZero)) {
                return false;
            }
        }
        Pieces made;
        for (const cl::PolyNode* outer : tree.Childs) {
            Collect(*outer, &made);
        }
        *pieces = std::move(made);
        return true;
    }

private:
    // The outer node as a piece, then the islands inside its holes, depth first.
    void Collect(const cl::PolyNode& outer, Pieces* pieces) {
        Piece piece;
        if (!MakeRing(outer.Contour, &piece.exterior)) {
            return;
        }
        for (const cl::PolyNode* hole : outer.Childs) {
            Ring ring;
            if (MakeRing(hole->Contour, &ring)) {
                piece.holes.push_back(std::move(ring));
            }
        }
        pieces->push_back(std::move(piece));
        for (const cl::PolyNode* hole : outer.Childs) {
            for (const cl::PolyNode* island : hole->Childs) {
                Collect(*island, pieces);
            }
        }
    }

    // A closed ring in reverse order: Clipper writes exteriors counter-clockwise and holes clockwise.
    bool MakeRing(const cl::Path& contour, Ring* ring) const {
        if (contour.size() < 3) {
            return false;
        }
        ring->reserve(contour.size() + 1);
        for (auto it = contour.rbegin(); it != contour.rend(); ++it) {
            ring->push_back(VertexAt(*it));
        }
        ring->push_back(ring->front());
        return true;
    }

    Vertex VertexAt(const cl::IntPoint& point) const {
        const Known probe{point.X, point.Y, 0, Vertex{}};
        const auto it = std::lower_bound(known_.begin(), known_.end(), probe, KnownBefore);
        if (it != known_.end() && it->x == point.X && it->y == point.Y) {
            return it->vertex;
        }
        return Vertex{.x = static_cast<double>(point.X) / scale_, .y = static_cast<double>(point.Y) / scale_};
    }

    double scale_;
    cl::Clipper clipper_;
    std::vector<Known> known_;
};

HRESULT Execute(const Geometry& a, const Geometry* b, cl::ClipType type, Pieces* pieces) noexcept {
    if (!AllFinite(a) || (b && !AllFinite(*b))) {
        return E_INVALIDARG;
    }
    Envelope joint = QueryEnvelope(a);
    if (b) {
        joint.Merge(QueryEnvelope(*b));
    }
    // Clipper throws its own exception for coordinates out of its range, which gives E_FAIL.
    return platform::com::CallAtBoundary([&] {
        Operation operation(ScaleFor(joint));
        operation.Add(a, cl::ptSubject);
        if (b) {
            operation.Add(*b, cl::ptClip);
        }
        return operation.Run(type, pieces) ? S_OK : E_FAIL;
    });
}

}  // namespace

HRESULT Union(const Geometry& polygon, Pieces* pieces) noexcept {
    return Execute(polygon, nullptr, cl::ctUnion, pieces);
}

HRESULT Difference(const Geometry& a, const Geometry& b, Pieces* pieces) noexcept {
    return Execute(a, &b, cl::ctDifference, pieces);
}

HRESULT ToPolygon(const Pieces& pieces, const Geometry& like, Geometry* result) noexcept {
    try {
        PathList parts;
        for (const Piece& piece : pieces) {
            parts.emplace_back(piece.exterior.begin(), piece.exterior.end());
            for (const Ring& hole : piece.holes) {
                parts.emplace_back(hole.begin(), hole.end());
            }
        }
        result->parts = std::move(parts);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    result->kind = Kind::Polygon;
    result->zAware = like.zAware;
    result->mAware = like.mAware;
    result->idAware = like.idAware;
    result->knownSimple = true;
    return S_OK;
}

}  // namespace platform::geom::clip
