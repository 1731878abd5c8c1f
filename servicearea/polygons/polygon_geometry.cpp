/*
 * Helper routines that stand alone: keys for lattice points, the union of overlapping envelopes,
 * the choice of usable break values and the thinning of a point sequence. They share no state and
 * can be called in any order. The local helpers carry the edge cases: one makes the cast of NaN
 * and huge quotients to an integer defined, another gives the sort an order in which empty
 * envelopes come last.
 */
#include "servicearea/polygons/polygon_geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <new>

namespace meridane {

namespace {

using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Point;

// Truncation toward zero into 64 bits; NaN gives 0 and values beyond the range saturate.
int64_t Truncated(double value) noexcept {
    if (std::isnan(value)) {
        return 0;
    }
    // Just under 2^63 (about 9.223e18), so every value that reaches the final cast fits; casting a
    // larger double to int64_t is undefined behaviour.
    constexpr double kLimit = 9.2e18;
    if (value >= kLimit) {
        return static_cast<int64_t>(kLimit);
    }
    if (value <= -kLimit) {
        return -static_cast<int64_t>(kLimit);
    }
    return static_cast<int64_t>(value);
}

// xmin order with empty envelopes last, so that the order is a strict weak ordering.
bool XminBefore(const Envelope& a, const Envelope& b) noexcept {
    const bool aEmpty = a.is_empty();
    const bool bEmpty = b.is_empty();
    if (aEmpty || bEmpty) {
        return !aEmpty && bEmpty;
    }
    return a.xmin < b.xmin;
}

// Lets unique_ptr give a geometry back through release() instead of delete, also when a later step
// throws.
struct GeometryRelease {
    void operator()(ZANT::Vertexa::Geometry* geometry) const noexcept { geometry->release(); }
};

}  // namespace

int64_t LatticeIndex(const Point& p, double s, const Envelope& extent) noexcept {
    if (p.is_empty() || extent.is_empty()) {
        return 0;
    }
    // With an extent 100 wide anchored at the origin and s = 10, the point (30, 20) gives trunc(10
    // * 2) + trunc(3) = 23: row 2 of ten columns, column 3.
    const int64_t rowPart = Truncated((extent.width() / s) * ((p.y - extent.ymin) / s));
    const int64_t columnPart = Truncated((p.x - extent.xmin) / s);
    const int64_t sum = rowPart + columnPart;
    return sum < 0 ? 0 : sum;
}

std::vector<Envelope> MergeOverlappingEnvelopes(std::span<const Envelope> envelopes) {
    std::vector<Envelope> current(envelopes.begin(), envelopes.end());
    std::sort(current.begin(), current.end(), XminBefore);
    if (current.size() < 2) {
        return current;
    }
    std::vector<Envelope> next;
    // Passes repeat until one merges nothing. For the x ranges [0,2], [1,5] and [4,6] at equal y,
    // the first pass gives [0,5] and [4,6], the second [0,6], and the third keeps the count and
    // returns. A pass that does not return has shortened the list, so the loop ends.
    for (;;) {
        next.clear();
        next.reserve(current.size());
        for (size_t i = 0; i < current.size(); ++i) {
            const Envelope& a = current[i];
            if (a.is_empty()) {
                continue;
            }
            Envelope merged = a;
            // The scan stops at a's own xmax; what the grown envelope reaches further is found by the next
            // pass, which sees the merged envelope in the same xmin order.
            for (size_t j = i + 1; j < current.size(); ++j) {
                Envelope& b = current[j];
                if (b.is_empty()) {
                    continue;
                }
                if (b.xmin > a.xmax) {
                    break;
                }
                if (b.is_intersecting(merged)) {
                    merged.merge(b);
                    // An absorbed envelope is marked by emptying it, so the outer loop skips it.
                    // The merged one keeps a's xmin, the lower of the two, which leaves next in
                    // xmin order without sorting again.
                    b.set_empty();
                }
            }
            next.push_back(merged);
        }
        if (next.size() == current.size()) {
            return next;
        }
        current.swap(next);
    }
}

std::vector<double> BreaksAboveLowestCost(std::span<const ServiceAreaTraversalRecord> records,
                                          std::span<const double> breaks) {
    double lowest = DBL_MAX;
    for (const ServiceAreaTraversalRecord& record : records) {
        lowest = std::min(lowest, record.fromCost);
    }
    std::vector<double> kept;
    for (const double value : breaks) {
        if (value > lowest) {
            kept.push_back(value);
        }
    }
    return kept;
}

void ThinPoints(int32_t n, Point* points, double tolerance) {
    if (n < 3 || std::isnan(tolerance)) {
        return;
    }
    // Points emptied before drop out of the polyline; a line of fewer than three points keeps them all.
    if (std::count_if(points, points + n, [](const Point& p) { return !p.is_empty(); }) < 3) {
        return;
    }
    std::vector<Point> numbered(points, points + n);
    // The id is the link from a vertex that survives the generalization back to its place in
    // points.
    for (int32_t i = 0; i < n; ++i) {
        numbered[static_cast<size_t>(i)].id = i;
    }
    const std::unique_ptr<ZANT::Vertexa::Polyline, GeometryRelease> line(new ZANT::Vertexa::Polyline());
    line->add_path(numbered.data(), n, true);
    const auto& generalize = ZANT::Vertexa::Operator_factory_local::get_instance().generalize();
    const std::unique_ptr<ZANT::Vertexa::Geometry, GeometryRelease> thinned(
        generalize.execute(line.get(), std::fabs(tolerance), false, nullptr));
    // A null result is reported as want of memory, before any of the caller's points has been
    // changed.
    if (!thinned) {
        throw std::bad_alloc();
    }
    const auto& kept = static_cast<const ZANT::Vertexa::Multi_path&>(*thinned);
    std::vector<bool> keep(static_cast<size_t>(n), false);
    for (int32_t k = 0; k < kept.get_point_count(); ++k) {
        const int32_t id = kept.get_point(k).id;
        if (id >= 0 && id < n) {
            keep[static_cast<size_t>(id)] = true;
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        if (!keep[static_cast<size_t>(i)]) {
            points[i].set_empty();
        }
    }
}

}  // namespace meridane
