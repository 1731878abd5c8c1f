#pragma once

// The polygon route zones of the VRP solver behind the engine's zone interface. A hard zone admits only
// the orders its polygon covers (a boundary point is inside); a soft zone admits every order and prices
// each order outside by its distance from the polygon, in metres: planar in a projected coordinate system,
// on the sphere of radius 6378137 m in a geographic one. Both remember their answer for each coordinate
// pair in a cache shared by a zone and its clones, so the host is asked once per order location.

#include <map>
#include <memory>
#include <utility>

#include "host/interfaces/geometry.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "vrp/engine/Zone.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

// The answers of one zone by engine coordinates (x, then y); entries are added and never removed.
template <typename T>
class ZonePointCache {
public:
    // The answer for (x, y), or null.
    const T* find(double x, double y) const noexcept {
        const auto found = entries_.find({x, y});
        return found == entries_.end() ? nullptr : &found->second;
    }

    // Keeps the answer; when memory fails it is only not kept.
    void add(double x, double y, T value) noexcept {
        try {
            entries_.emplace(std::make_pair(x, y), value);
        } catch (const std::bad_alloc&) {
        }
    }

    size_t size() const noexcept { return entries_.size(); }

private:
    std::map<std::pair<double, double>, T> entries_;
};

class TQVRPSolver::HardPolygonZone final : public VRP::Zone {
public:
    // polygon: the zone's shape; unitFactor: engine coordinates per native unit.
    HardPolygonZone(IRelationalOperator* polygon, double unitFactor) noexcept;

    // The query point in the polygon's spatial reference, and the cache unless one is shared. E_OUTOFMEMORY
    // with 1042 when the point cannot be created; a failing host call gives its HRESULT.
    [[nodiscard]] HRESULT Initialize(std::shared_ptr<ZonePointCache<bool>> cache = nullptr) noexcept;

    VRP::Zone* clone() const override;

    bool is_dynamic_seed() const override { return false; }

    // Whether the polygon covers the stop's point; a failing host query admits it.
    bool admits(const VRP::Stop* stop) const override;
    double evaluate(VRP::Stop* const* stops, int32_t count, double& value1, double& value2) const override;
    double evaluate_with(VRP::Stop* const* stops,
                         int32_t count,
                         double& value1,
                         double& value2) const override;

    double distance(const VRP::Order*) const override { return 0.0; }

    const ZonePointCache<bool>& cache() const noexcept { return *cache_; }

private:
    ComPtr<IRelationalOperator> polygon_;
    double unitFactor_;
    std::shared_ptr<ZonePointCache<bool>> cache_;
    ComPtr<IPoint> point_;
};

class TQVRPSolver::SoftPolygonZone final : public VRP::Zone {
public:
    // coordinateSystemKind: 1 projected, 0 geographic.
    SoftPolygonZone(IProximityOperator* polygon, uint32_t coordinateSystemKind, double unitFactor) noexcept;

    [[nodiscard]] HRESULT Initialize(std::shared_ptr<ZonePointCache<double>> cache = nullptr) noexcept;

    VRP::Zone* clone() const override;

    bool is_dynamic_seed() const override { return false; }

    bool admits(const VRP::Stop*) const override { return true; }

    // The distances of the order stops between the two depot stops; kept for evaluate_with.
    double evaluate(VRP::Stop* const* stops, int32_t count, double& value1, double& value2) const override;
    // The kept penalty plus the distances of every stop given.
    double evaluate_with(VRP::Stop* const* stops,
                         int32_t count,
                         double& value1,
                         double& value2) const override;
    double distance(const VRP::Order* order) const override;

    // The distance in metres of a point in engine coordinates from the polygon, 0 inside or on it; 0 when
    // the host query fails.
    double PointDistance(double x, double y) const noexcept;

    const ZonePointCache<double>& cache() const noexcept { return *cache_; }

private:
    ComPtr<IProximityOperator> polygon_;
    uint32_t coordinateSystemKind_;
    double unitFactor_;
    std::shared_ptr<ZonePointCache<double>> cache_;
    mutable double penalty_ = 0.0;
    ComPtr<IPoint> point_;
    ComPtr<IPoint> nearest_;
};

}  // namespace meridane
