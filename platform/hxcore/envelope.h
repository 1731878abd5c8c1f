#pragma once

// HxCore::WKSEnvelope, an axis-aligned rectangle in the Windows layout (XMin, YMin, XMax, YMax). It is empty
// while XMin > XMax, whatever its other bounds hold; a new envelope is empty, with its bounds inverted to the
// extreme values.

#include <algorithm>
#include <cfloat>

namespace HxCore {

struct WKSEnvelope {
    double XMin = DBL_MAX;
    double YMin = DBL_MAX;
    double XMax = -DBL_MAX;
    double YMax = -DBL_MAX;

    static constexpr WKSEnvelope Empty() noexcept { return {}; }

    constexpr bool IsEmpty() const noexcept { return XMin > XMax; }

    constexpr void SetEmpty() noexcept { *this = WKSEnvelope{}; }

    // Grows to hold the point (x, y); an empty envelope becomes the point.
    constexpr void Widen(double x, double y) noexcept {
        if (IsEmpty()) {
            *this = WKSEnvelope{x, y, x, y};
            return;
        }
        XMin = std::min(XMin, x);
        YMin = std::min(YMin, y);
        XMax = std::max(XMax, x);
        YMax = std::max(YMax, y);
    }

    // Grows to hold other; an empty other changes nothing.
    constexpr void Union(const WKSEnvelope& other) noexcept {
        if (other.IsEmpty()) {
            return;
        }
        if (IsEmpty()) {
            *this = other;
            return;
        }
        XMin = std::min(XMin, other.XMin);
        YMin = std::min(YMin, other.YMin);
        XMax = std::max(XMax, other.XMax);
        YMax = std::max(YMax, other.YMax);
    }

    // 0 for an empty envelope.
    constexpr double Width() const noexcept { return IsEmpty() ? 0.0 : XMax - XMin; }

    constexpr double Height() const noexcept { return IsEmpty() ? 0.0 : YMax - YMin; }
};

static_assert(sizeof(WKSEnvelope) == 32);

}  // namespace HxCore
