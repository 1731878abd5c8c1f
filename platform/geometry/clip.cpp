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
