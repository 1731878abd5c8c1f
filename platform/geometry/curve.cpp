#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "platform/geometry/ops.h"

namespace platform::geom {

namespace {

// The same expression as the length's, so that positions summed segment by segment end at the length.
double SegmentLength(const Vertex& a, const Vertex& b) noexcept {
    return std::hypot(b.x - a.x, b.y - a.y);
}

// The point at the fraction t of the segment from a to b (t outside [0, 1] extrapolates); z and m follow.
Vertex Interpolate(const Vertex& a, const Vertex& b, double t) noexcept {
    return Vertex{.x = a.x + t * (b.x - a.x),
                  .y = a.y + t * (b.y - a.y),
                  .z = a.z + t * (b.z - a.z),
                  .m = a.m + t * (b.m - a.m)};
}

// The point that lies t segment lengths from origin in the direction of the segment from a to b.
Vertex Extrapolate(const Vertex& origin, const Vertex& a, const Vertex& b, double t) noexcept {
    return Vertex{.x = origin.x + t * (b.x - a.x),
                  .y = origin.y + t * (b.y - a.y),
                  .z = origin.z + t * (b.z - a.z),
                  .m = origin.m + t * (b.m - a.m)};
}

// Clamps to [low, high] without the preconditions of std::clamp; NaN comes back unchanged.
double Clamp(double value, double low, double high) noexcept {
    return value < low ? low : (value > high ? high : value);
}

// Position of a part's last vertex, accumulated from the position of its first.
double PartEnd(const Path& part, double start) noexcept {
    double position = start;
    for (size_t i = 1; i < part.size(); ++i) {
        position += SegmentLength(part[i - 1], part[i]);
    }
    return position;
}

double CurveLength(const Geometry& curve) noexcept {
    double position = 0.0;
    for (const Path& part : curve.parts) {
        position = PartEnd(part, position);
    }
    return position;
}

// Where a position falls in a part: on the vertex `index` or inside the segment that ends there.
struct PartLocation {
    size_t index;
    bool onVertex;
    Vertex point;
};

// The caller guarantees start <= position <= the part's end; a position on several vertices (a zero-length
// segment) takes the first of them.
PartLocation LocateInPart(const Path& part, double start, double position) noexcept {
    double at = start;
    for (size_t i = 0; i < part.size(); ++i) {
        if (i > 0) {
            const double previous = at;
            at += SegmentLength(part[i - 1], part[i]);
            if (position < at) {
                return {i, false, Interpolate(part[i - 1], part[i], (position - previous) / (at - previous))};
            }
        }
        if (position == at) {
            return {i, true, part[i]};
        }
    }
    return {part.size() - 1, true, part.back()};
}

struct CurveLocation {
    size_t part;
    PartLocation where;
};

// The first place at the position, which the caller has clamped to [0, length]; the curve holds a vertex.
CurveLocation LocateOnCurve(const Geometry& curve, double position) noexcept {
    double start = 0.0;
    size_t last = 0;
    for (size_t p = 0; p < curve.parts.size(); ++p) {
        const Path& part = curve.parts[p];
        if (part.empty()) {
            continue;
        }
        last = p;
        const double end = PartEnd(part, start);
        if (position <= end) {
            return {p, LocateInPart(part, start, position)};
        }
        start = end;
    }
    // Reached only when rounding or NaN coordinates defeat the comparisons: the curve's end.
    const Path& part = curve.parts[last];
    return {last, {part.size() - 1, true, part.back()}};
}

// The first and the last segment of the curve that has a length.
bool FirstSegment(const Geometry& curve, const Vertex** a, const Vertex** b) noexcept {
    for (const Path& part : curve.parts) {
        for (size_t i = 1; i < part.size(); ++i) {
            if (SegmentLength(part[i - 1], part[i]) > 0.0) {
                *a = &part[i - 1];
                *b = &part[i];
                return true;
            }
        }
    }
    return false;
}

bool LastSegment(const Geometry& curve, const Vertex** a, const Vertex** b) noexcept {
    for (auto part = curve.parts.rbegin(); part != curve.parts.rend(); ++part) {
        for (size_t i = part->size(); i-- > 1;) {
            if (SegmentLength((*part)[i - 1], (*part)[i]) > 0.0) {
                *a = &(*part)[i - 1];
                *b = &(*part)[i];
                return true;
            }
        }
    }
    return false;
}

// The segment whose direction is the tangent at a location: the segment holding it; at a vertex the
// following segment with a length in the same part, else the preceding one; for a part without length, the
// nearest such segment of the parts after it, else before it.
bool TangentSegment(const Geometry& curve,
                    const CurveLocation& location,
                    const Vertex** a,
                    const Vertex** b) noexcept {
    const Path& part = curve.parts[location.part];
    const size_t index = location.where.index;
    if (!location.where.onVertex) {
        *a = &part[index - 1];
        *b = &part[index];
        return true;
    }
    for (size_t i = index + 1; i < part.size(); ++i) {
        if (SegmentLength(part[i - 1], part[i]) > 0.0) {
            *a = &part[i - 1];
            *b = &part[i];
            return true;
        }
    }
    for (size_t i = index; i > 0; --i) {
        if (SegmentLength(part[i - 1], part[i]) > 0.0) {
            *a = &part[i - 1];
            *b = &part[i];
            return true;
        }
    }
    for (size_t p = location.part + 1; p < curve.parts.size(); ++p) {
        const Path& later = curve.parts[p];
        for (size_t i = 1; i < later.size(); ++i) {
            if (SegmentLength(later[i - 1], later[i]) > 0.0) {
                *a = &later[i - 1];
                *b = &later[i];
                return true;
            }
        }
    }
    for (size_t p = location.part; p-- > 0;) {
        const Path& earlier = curve.parts[p];
        for (size_t i = earlier.size(); i-- > 1;) {
            if (SegmentLength(earlier[i - 1], earlier[i]) > 0.0) {
                *a = &earlier[i - 1];
                *b = &earlier[i];
                return true;
            }
        }
    }
    return false;
}

HRESULT SubCurveOf(
    const Geometry& curve, double from, double to, bool asRatio, bool zAware, Geometry* piece) noexcept {
    if (curve.kind != Kind::Polyline || std::isnan(from) || std::isnan(to)) {
        return E_INVALIDARG;
    }
    const double length = CurveLength(curve);
    if (asRatio) {
        from *= length;
        to *= length;
    }
    from = Clamp(from, 0.0, length);
    to = Clamp(to, 0.0, length);
    if (from > to) {
        std::swap(from, to);
    }
    Geometry result{.kind = Kind::Polyline,
                    .zAware = zAware || curve.zAware,
                    .mAware = curve.mAware,
                    .idAware = curve.idAware};
    if (from < to) {
        try {
            double start = 0.0;
            for (const Path& part : curve.parts) {
                const double end = PartEnd(part, start);
                const double low = std::max(from, start);
                const double high = std::min(to, end);
                if (!part.empty() && low < high) {
                    const PartLocation first = LocateInPart(part, start, low);
                    const PartLocation last = LocateInPart(part, start, high);
                    // Vertices between the two ends; a vertex at the start position is the start already,
                    // and every vertex before the end's index lies before the end position.
                    const size_t interior = first.onVertex ? first.index + 1 : first.index;
                    Path path;
                    path.reserve(2 + (last.index > interior ? last.index - interior : 0));
                    path.push_back(first.point);
                    for (size_t i = interior; i < last.index; ++i) {
                        path.push_back(part[i]);
                    }
                    path.push_back(last.point);
                    result.parts.push_back(std::move(path));
                }
                start = end;
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    *piece = std::move(result);
    return S_OK;
}

}  // namespace

HRESULT SubCurve(const Geometry& curve, double from, double to, bool asRatio, Geometry* piece) noexcept {
    return SubCurveOf(curve, from, to, asRatio, false, piece);
}

HRESULT SubCurveZAware(
    const Geometry& curve, double from, double to, bool asRatio, Geometry* piece) noexcept {
    return SubCurveOf(curve, from, to, asRatio, true, piece);
}

HRESULT PointAtDistance(
    const Geometry& curve, double distance, bool asRatio, int32_t extension, Vertex* point) noexcept {
    if (curve.kind != Kind::Polyline || std::isnan(distance)) {
        return E_INVALIDARG;
    }
    if (IsEmpty(curve)) {
        *point = Vertex{};
        return S_FALSE;
    }
    const double length = CurveLength(curve);
    const double position = asRatio ? distance * length : distance;
    if (std::isnan(position)) {
        return E_INVALIDARG;
    }
    const Vertex* a = nullptr;
    const Vertex* b = nullptr;
    if (position < 0.0 && (extension & kExtendBeforeStart) != 0 && FirstSegment(curve, &a, &b)) {
        Vertex start;
        (void)GetFromPoint(curve, &start);
        *point = Extrapolate(start, *a, *b, position / SegmentLength(*a, *b));
        return S_OK;
    }
    if (position > length && (extension & kExtendBeyondEnd) != 0 && LastSegment(curve, &a, &b)) {
        Vertex end;
        (void)GetToPoint(curve, &end);
        *point = Extrapolate(end, *a, *b, (position - length) / SegmentLength(*a, *b));
        return S_OK;
    }
    *point = LocateOnCurve(curve, Clamp(position, 0.0, length)).where.point;
    return S_OK;
}

HRESULT Normal(const Geometry& curve, double ratio, double length, Segment* normal) noexcept {
    if (curve.kind != Kind::Polyline || std::isnan(ratio) || std::isnan(length)) {
        return E_INVALIDARG;
    }
    if (IsEmpty(curve)) {
        *normal = Segment{};
        return S_FALSE;
    }
    const double curveLength = CurveLength(curve);
    const CurveLocation location = LocateOnCurve(curve, Clamp(ratio, 0.0, 1.0) * curveLength);
    const Vertex& from = location.where.point;
    const Vertex* a = nullptr;
    const Vertex* b = nullptr;
    if (!(curveLength > 0.0) || !TangentSegment(curve, location, &a, &b)) {
        *normal = Segment{from, Vertex{.x = from.x, .y = from.y}};
        return S_FALSE;
    }
    // The unit tangent turned +90 degrees: (-ty, tx).
    const double segmentLength = SegmentLength(*a, *b);
    const double tx = (b->x - a->x) / segmentLength;
    const double ty = (b->y - a->y) / segmentLength;
    *normal = Segment{from, Vertex{.x = from.x - length * ty, .y = from.y + length * tx}};
    return S_OK;
}

HRESULT Densify(Geometry* geometry, double maxSegmentLength, double maxDeviation) noexcept {
    (void)maxDeviation;
    if ((geometry->kind != Kind::Polyline && geometry->kind != Kind::Polygon) || !(maxSegmentLength > 0.0) ||
        std::isinf(maxSegmentLength)) {
        return S_OK;
    }
    // Counted first, so that a huge count is refused before anything is allocated. The sum stays exact: it is
    // refused long before it leaves the integers that a double holds.
    const double original = static_cast<double>(PointCount(*geometry));
    double added = 0.0;
    for (const Path& part : geometry->parts) {
        for (size_t i = 1; i < part.size(); ++i) {
            const double pieces = std::ceil(SegmentLength(part[i - 1], part[i]) / maxSegmentLength);
            if (pieces > 1.0) {
                added += pieces - 1.0;
                if (original + added > static_cast<double>(kMaxPointCount)) {
                    return E_INVALIDARG;
                }
            }
        }
    }
    if (added == 0.0) {
        return S_OK;
    }
    PathList parts;
    try {
        parts.reserve(geometry->parts.size());
        for (const Path& part : geometry->parts) {
            Path path;
            for (size_t i = 0; i < part.size(); ++i) {
                if (i > 0) {
                    const double pieces = std::ceil(SegmentLength(part[i - 1], part[i]) / maxSegmentLength);
                    if (pieces > 1.0) {
                        const size_t count = static_cast<size_t>(pieces);
                        for (size_t k = 1; k < count; ++k) {
                            path.push_back(
                                Interpolate(part[i - 1], part[i], static_cast<double>(k) / pieces));
                        }
                    }
                }
                path.push_back(part[i]);
            }
            parts.push_back(std::move(path));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    geometry->parts = std::move(parts);
    geometry->knownSimple = false;
    return S_OK;
}

}  // namespace platform::geom
