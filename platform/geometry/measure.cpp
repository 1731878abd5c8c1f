#include <cmath>

#include "platform/geometry/ops.h"

namespace platform::geom {

namespace {

// Twice the counter-clockwise area of the ring. Coordinates are taken relative to the first vertex, which
// keeps the products small for rings far from the origin; the closing segment back to the first vertex adds
// nothing, so a ring without its closing vertex gives the same value.
double TwiceCounterClockwiseArea(const Path& ring) noexcept {
    if (ring.size() < 3) {
        return 0.0;
    }
    const double x0 = ring.front().x;
    const double y0 = ring.front().y;
    double sum = 0.0;
    for (size_t i = 1; i + 1 < ring.size(); ++i) {
        sum += (ring[i].x - x0) * (ring[i + 1].y - y0) - (ring[i + 1].x - x0) * (ring[i].y - y0);
    }
    return sum;
}

}  // namespace

// Segment by segment in one sum, as the curve operations accumulate positions, so that the last vertex's
// position is the length exactly.
double Length(const Geometry& geometry) noexcept {
    double length = 0.0;
    for (const Path& part : geometry.parts) {
        for (size_t i = 1; i < part.size(); ++i) {
            length += std::hypot(part[i].x - part[i - 1].x, part[i].y - part[i - 1].y);
        }
    }
    return length;
}

double BoundaryLength(const Geometry& geometry) noexcept {
    return geometry.kind == Kind::Polygon ? Length(geometry) : 0.0;
}

double Area(const Geometry& geometry) noexcept {
    if (geometry.kind != Kind::Polygon) {
        return 0.0;
    }
    double area = 0.0;
    for (const Path& ring : geometry.parts) {
        area -= TwiceCounterClockwiseArea(ring) / 2.0;
    }
    return area;
}

void InterpolateMs(Geometry* geometry, double mStart, double mEnd) noexcept {
    geometry->mAware = true;
    const size_t count = PointCount(*geometry);
    if (count == 0) {
        return;
    }
    const double total = Length(*geometry);
    const double span = mEnd - mStart;
    // Positions accumulate segment by segment over all parts; the gap between parts adds nothing.
    double position = 0.0;
    size_t index = 0;
    const Vertex* previous = nullptr;
    for (Path& part : geometry->parts) {
        for (size_t i = 0; i < part.size(); ++i) {
            Vertex& vertex = part[i];
            if (i > 0) {
                position += std::hypot(vertex.x - previous->x, vertex.y - previous->y);
            }
            double fraction = 0.0;
            if (total > 0.0) {
                fraction = position / total;
            } else if (count > 1) {
                fraction = static_cast<double>(index) / static_cast<double>(count - 1);
            }
            vertex.m = index == 0 ? mStart : (index + 1 == count ? mEnd : mStart + span * fraction);
            previous = &vertex;
            ++index;
        }
    }
}

void DropMs(Geometry* geometry) noexcept {
    for (Path& part : geometry->parts) {
        for (Vertex& vertex : part) {
            vertex.m = kNaN;
        }
    }
}

bool MRange(const Geometry& geometry, double* mMin, double* mMax) noexcept {
    double low = kNaN;
    double high = kNaN;
    for (const Path& part : geometry.parts) {
        for (const Vertex& vertex : part) {
            if (std::isnan(vertex.m)) {
                continue;
            }
            if (std::isnan(low) || vertex.m < low) {
                low = vertex.m;
            }
            if (std::isnan(high) || vertex.m > high) {
                high = vertex.m;
            }
        }
    }
    *mMin = low;
    *mMax = high;
    return !std::isnan(low);
}

}  // namespace platform::geom
