#pragma once

// Planar predicates on segments for the walks over a facility's TIN: distances and whether two segments
// meet (crossing or touching).

#include <algorithm>
#include <cmath>

namespace meridane::tingeom {

inline double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) noexcept {
    const double dx = bx - ax;
    const double dy = by - ay;
    const double squared = dx * dx + dy * dy;
    double t = squared > 0.0 ? ((px - ax) * dx + (py - ay) * dy) / squared : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Twice the signed area of (a, b, c): positive when c lies left of a to b.
inline double Orientation(double ax, double ay, double bx, double by, double cx, double cy) noexcept {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

inline bool WithinBox(double ax, double ay, double bx, double by, double px, double py) noexcept {
    return std::min(ax, bx) <= px && px <= std::max(ax, bx) && std::min(ay, by) <= py &&
           py <= std::max(ay, by);
}

// Whether the segments p (x1, y1, x2, y2) and q cross or touch.
inline bool SegmentsMeet(const double* p, const double* q) noexcept {
    const double d1 = Orientation(q[0], q[1], q[2], q[3], p[0], p[1]);
    const double d2 = Orientation(q[0], q[1], q[2], q[3], p[2], p[3]);
    const double d3 = Orientation(p[0], p[1], p[2], p[3], q[0], q[1]);
    const double d4 = Orientation(p[0], p[1], p[2], p[3], q[2], q[3]);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) {
        return true;
    }
    return (d1 == 0 && WithinBox(q[0], q[1], q[2], q[3], p[0], p[1])) ||
           (d2 == 0 && WithinBox(q[0], q[1], q[2], q[3], p[2], p[3])) ||
           (d3 == 0 && WithinBox(p[0], p[1], p[2], p[3], q[0], q[1])) ||
           (d4 == 0 && WithinBox(p[0], p[1], p[2], p[3], q[2], q[3]));
}

}  // namespace meridane::tingeom
