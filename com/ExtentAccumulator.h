#pragma once

#include <cmath>

namespace meridane {

// The bounding box of a set of points and their largest distance from a fixed centre, the first point.
struct ExtentAccumulator {
    double centerX;
    double centerY;
    double minX;
    double maxX;
    double minY;
    double maxY;
    double maxDistance;

    // Starts at the first point: the centre, both bounds of each axis, a largest distance of 0.
    ExtentAccumulator(double x, double y) noexcept
        : centerX(x),
          centerY(y),
          minX(x),
          maxX(x),
          minY(y),
          maxY(y),
          maxDistance(0.0) {}

    void Add(double x, double y) noexcept {
        if (x < minX) {
            minX = x;
        } else if (x > maxX) {
            maxX = x;
        }
        if (y < minY) {
            minY = y;
        } else if (y > maxY) {
            maxY = y;
        }
        const double d = std::hypot(x - centerX, y - centerY);
        if (d > maxDistance) {
            maxDistance = d;
        }
    }
};

}  // namespace meridane
