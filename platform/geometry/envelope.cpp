/*
 * Keeps an axis-aligned rectangle as four bounds and works out its size, growth, overlap and
 * union. Emptiness is read from the bounds rather than from a flag, so growing and merging test it
 * before they do arithmetic on them. Building from points starts empty and feeds each point
 * through the merge.
 */
#include <algorithm>
#include <cmath>
#include <span>

#include "platform/geometry/model.h"

namespace platform::geom {

// The bounds are stored unsorted: xMin 5 with xMax 2 gives an empty envelope.
void Envelope::PutCoords(double xMin, double yMin, double xMax, double yMax) noexcept {
    xmin = xMin;
    ymin = yMin;
    xmax = xMax;
    ymax = yMax;
}

bool Envelope::IsEmpty() const noexcept {
    // Written as "not within" so that a NaN bound makes the envelope empty.
    return !(xmin <= xmax) || !(ymin <= ymax);
}

void Envelope::SetEmpty() noexcept {
    *this = Envelope{};
}

double Envelope::Width() const noexcept {
    return IsEmpty() ? 0.0 : xmax - xmin;
}

double Envelope::Height() const noexcept {
    return IsEmpty() ? 0.0 : ymax - ymin;
}

Vertex Envelope::LowerLeft() const noexcept {
    if (IsEmpty()) {
        return Vertex{};
    }
    return Vertex{.x = xmin, .y = ymin};
}

// As a ratio, 1.5 on a width from 0 to 10 moves each side by 10 * 0.5 / 2 = 2.5, giving -2.5 to
// 12.5.
void Envelope::Expand(double dx, double dy, bool asRatio) noexcept {
    if (IsEmpty()) {
        return;
    }
    if (!asRatio) {
        Inflate(dx, dy);
        return;
    }
    // Each side moves by half the change of the width or height; a ratio of 1 changes no bound.
    const double growX = (xmax - xmin) * (dx - 1.0) / 2.0;
    const double growY = (ymax - ymin) * (dy - 1.0) / 2.0;
    Inflate(growX, growY);
}

// Negative amounts shrink; 0 to 4 with dx -3 becomes 3 to 1, which counts as empty.
void Envelope::Inflate(double dx, double dy) noexcept {
    if (IsEmpty()) {
        return;
    }
    xmin -= dx;
    xmax += dx;
    ymin -= dy;
    ymax += dy;
}

bool Envelope::Intersect(const Envelope& other) noexcept {
    if (!IsIntersecting(other)) {
        SetEmpty();
        return false;
    }
    xmin = std::max(xmin, other.xmin);
    ymin = std::max(ymin, other.ymin);
    xmax = std::min(xmax, other.xmax);
    ymax = std::min(ymax, other.ymax);
    return true;
}

bool Envelope::IsIntersecting(const Envelope& other) const noexcept {
    if (IsEmpty() || other.IsEmpty()) {
        return false;
    }
    // Closed comparisons: a shared edge or corner is enough, and Intersect then leaves a zero
    // width or height.
    return xmin <= other.xmax && other.xmin <= xmax && ymin <= other.ymax && other.ymin <= ymax;
}

void Envelope::Merge(const Envelope& other) noexcept {
    if (other.IsEmpty()) {
        return;
    }
    if (IsEmpty()) {
        *this = other;
        return;
    }
    xmin = std::min(xmin, other.xmin);
    ymin = std::min(ymin, other.ymin);
    xmax = std::max(xmax, other.xmax);
    ymax = std::max(ymax, other.ymax);
}

// One NaN coordinate skips the whole point; the first usable point gives a zero-size envelope.
void Envelope::Merge(double x, double y) noexcept {
    if (std::isnan(x) || std::isnan(y)) {
        return;
    }
    if (IsEmpty()) {
        PutCoords(x, y, x, y);
        return;
    }
    xmin = std::min(xmin, x);
    ymin = std::min(ymin, y);
    xmax = std::max(xmax, x);
    ymax = std::max(ymax, y);
}

void Envelope::DefineFromPoints(std::span<const Vertex> points) noexcept {
    SetEmpty();
    for (const Vertex& point : points) {
        Merge(point.x, point.y);
    }
}

}  // namespace platform::geom
