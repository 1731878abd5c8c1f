#pragma once

// Small builders of kernel geometries for the geometry tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "platform/geometry/model.h"

namespace platform::geom::testing {

inline Vertex XY(double x, double y, int32_t id = 0) {
    return Vertex{.x = x, .y = y, .id = id};
}

inline Vertex XYZM(double x, double y, double z, double m, int32_t id = 0) {
    return Vertex{.x = x, .y = y, .z = z, .m = m, .id = id};
}

inline Geometry Make(Kind kind, std::initializer_list<std::vector<Vertex>> parts) {
    Geometry geometry{.kind = kind};
    for (const std::vector<Vertex>& part : parts) {
        geometry.parts.emplace_back(part.begin(), part.end());
    }
    return geometry;
}

inline Geometry Polyline(std::initializer_list<std::vector<Vertex>> parts) {
    return Make(Kind::Polyline, parts);
}

inline Geometry Polygon(std::initializer_list<std::vector<Vertex>> rings) {
    return Make(Kind::Polygon, rings);
}

// A closed square ring with its lower-left corner at (x, y).
inline std::vector<Vertex> Square(double x, double y, double side, bool clockwise) {
    if (clockwise) {
        return {XY(x, y), XY(x, y + side), XY(x + side, y + side), XY(x + side, y), XY(x, y)};
    }
    return {XY(x, y), XY(x + side, y), XY(x + side, y + side), XY(x, y + side), XY(x, y)};
}

// The ring's vertices in reverse order, which turns its orientation.
inline std::vector<Vertex> Reversed(std::vector<Vertex> ring) {
    return {ring.rbegin(), ring.rend()};
}

inline std::vector<Vertex> Flatten(const Geometry& geometry) {
    std::vector<Vertex> vertices;
    for (const Path& part : geometry.parts) {
        vertices.insert(vertices.end(), part.begin(), part.end());
    }
    return vertices;
}

}  // namespace platform::geom::testing
