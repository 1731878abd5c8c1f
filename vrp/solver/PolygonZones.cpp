/*
 * Tests stops against a polygon through host geometry objects. The hard zone refuses stops outside
 * it in admits and adds no penalty; the soft zone turns each order's distance from it, in meters,
 * into a penalty. Both remember results per coordinate pair in a cache that clones share, while
 * every zone has its own query points, because each question overwrites their coordinates.
 * Initialize must succeed before the other calls, as it provides the cache and the points. In the
 * soft zone, evaluate also stores the sum that evaluate_with builds on.
 */
#include "vrp/solver/PolygonZones.h"

#include <cmath>
#include <new>

#include "host/interfaces/host_guids.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Stop.h"

namespace meridane {

namespace {

constexpr double kSphereRadiusMeters = 6378137.0;
// Pi times the radius above, the greatest distance two points on the sphere can have.
constexpr double kHalfCircumferenceMeters = 20037508.342789244;

// A new cache owned by the zone that makes it and shared with its clones; null when memory fails.
template <typename T>
std::shared_ptr<ZonePointCache<T>> NewCache() noexcept {
    try {
        return std::make_shared<ZonePointCache<T>>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A new host point in the spatial reference of the zone's polygon.
template <typename Polygon>
HRESULT MakeQueryPoint(Polygon* polygon, ComPtr<IPoint>* point) noexcept {
    if (FAILED(CreateRunningInstance(CLSID_Point, point)) || !*point) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    ComPtr<IGeometry> geometry;
    ComPtr<ISpatialReference> reference;
    HRESULT hr = polygon->QueryInterface(IID_PPV_ARGS(geometry.GetAddressOf()));
    if (FAILED(hr) || FAILED(hr = geometry->get_SpatialReference(reference.GetAddressOf()))) {
        return hr;
    }
    // Coordinates are put into the point later as bare numbers, so it needs the polygon's
    // reference for them to mean the same place.
    return (*point)->putref_SpatialReference(reference.Get());
}

}  // namespace

TQVRPSolver::HardPolygonZone::HardPolygonZone(IRelationalOperator* polygon, double unitFactor) noexcept
    : polygon_(polygon),
      unitFactor_(unitFactor) {}

HRESULT TQVRPSolver::HardPolygonZone::Initialize(std::shared_ptr<ZonePointCache<bool>> cache) noexcept {
    // A clone passes in the cache of its source; a null cache makes the zone start one of its own.
    if (cache) {
        cache_ = std::move(cache);
    } else {
        cache_ = NewCache<bool>();
        if (!cache_) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
    return MakeQueryPoint(polygon_.Get(), &point_);
}

VRP::Zone* TQVRPSolver::HardPolygonZone::clone() const {
    auto* copy = new (std::nothrow) HardPolygonZone(polygon_.Get(), unitFactor_);
    // Both failures share one path, since deleting a null pointer does nothing.
    if (!copy || FAILED(copy->Initialize(cache_))) {
        delete copy;
        return nullptr;
    }
    return copy;
}

bool TQVRPSolver::HardPolygonZone::admits(const VRP::Stop* stop) const {
    const double x = stop->x();
    const double y = stop->y();
    if (const bool* cached = cache_->find(x, y)) {
        return *cached;
    }
    // Covered: inside the region or on its boundary, which the region's own containment leaves out.
    VARIANT_BOOL inside = VARIANT_FALSE;
    VARIANT_BOOL touches = VARIANT_FALSE;
    // Stop coordinates are the polygon's times unitFactor_, so dividing goes back to its units:
    // with a factor of 1000, 2500 becomes 2.5.
    if (FAILED(point_->PutCoords(x / unitFactor_, y / unitFactor_)) ||
        FAILED(polygon_->Contains(point_.Get(), &inside)) ||
        (inside == VARIANT_FALSE && FAILED(polygon_->Touches(point_.Get(), &touches)))) {
        // When the host fails, the stop is let in and the answer is not cached, so the next call
        // asks again.
        return true;
    }
    const bool covered = inside != VARIANT_FALSE || touches != VARIANT_FALSE;
    cache_->add(x, y, covered);
    return covered;
}

double TQVRPSolver::HardPolygonZone::evaluate(VRP::Stop* const*,
                                              int32_t,
                                              double& value1,
                                              double& value2) const {
    value1 = value2 = 0.0;
    return 0.0;
}

double TQVRPSolver::HardPolygonZone::evaluate_with(VRP::Stop* const*,
                                                   int32_t,
                                                   double& value1,
                                                   double& value2) const {
    value1 = value2 = 0.0;
    return 0.0;
}

TQVRPSolver::SoftPolygonZone::SoftPolygonZone(IProximityOperator* polygon,
                                              uint32_t coordinateSystemKind,
                                              double unitFactor) noexcept
    : polygon_(polygon),
      coordinateSystemKind_(coordinateSystemKind),
      unitFactor_(unitFactor) {}

HRESULT TQVRPSolver::SoftPolygonZone::Initialize(std::shared_ptr<ZonePointCache<double>> cache) noexcept {
    if (cache) {
        cache_ = std::move(cache);
    } else {
        cache_ = NewCache<double>();
        if (!cache_) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
    // Two points are needed because NearestBoundaryPoint reads one and writes the other.
    const HRESULT hr = MakeQueryPoint(polygon_.Get(), &point_);
    return FAILED(hr) ? hr : MakeQueryPoint(polygon_.Get(), &nearest_);
}

VRP::Zone* TQVRPSolver::SoftPolygonZone::clone() const {
    auto* copy = new (std::nothrow) SoftPolygonZone(polygon_.Get(), coordinateSystemKind_, unitFactor_);
    // The clone gets no penalty_ from its source, so evaluate has to run on it before
    // evaluate_with.
    if (!copy || FAILED(copy->Initialize(cache_))) {
        delete copy;
        return nullptr;
    }
    return copy;
}

double TQVRPSolver::SoftPolygonZone::PointDistance(double x, double y) const noexcept {
    if (const double* cached = cache_->find(x, y)) {
        return *cached;
    }
    double away = 0.0;
    VARIANT_BOOL inside = VARIANT_FALSE;
    if (FAILED(point_->PutCoords(x / unitFactor_, y / unitFactor_)) ||
        FAILED(polygon_->NearestBoundaryPoint(point_.Get(), nearest_.Get(), &away, &inside))) {
        // A failed query counts as no distance and leaves the cache untouched, so it is tried
        // again next time.
        return 0.0;
    }
    double meters = 0.0;
    if (inside == VARIANT_FALSE) {
        // For kind 1 the planar distance only needs its unit changed: 0.3 with a factor of 1000 is
        // 300 meters.
        if (coordinateSystemKind_ == 1) {
            meters = away * unitFactor_;
        } else {
            // The great circle between the point and its nearest boundary point, both in radians.
            double nx = 0.0;
            double ny = 0.0;
            if (FAILED(nearest_->QueryCoords(&nx, &ny))) {
                return 0.0;
            }
            const double lon2 = nx * unitFactor_;
            const double lat2 = ny * unitFactor_;
            // Spherical law of cosines, with x and lon2 as longitudes; the first bracket is cos(x
            // - lon2) written out.
            const double c = (std::sin(x) * std::sin(lon2) + std::cos(x) * std::cos(lon2)) *
                                 (std::cos(y) * std::cos(lat2)) +
                             std::sin(y) * std::sin(lat2);
            // Rounding can push c just past 1 or -1, where acos would return NaN.
            meters = c >= 1.0    ? 0.0
                     : c <= -1.0 ? kHalfCircumferenceMeters
                                 : std::acos(c) * kSphereRadiusMeters;
        }
    }
    cache_->add(x, y, meters);
    return meters;
}

double TQVRPSolver::SoftPolygonZone::evaluate(VRP::Stop* const* stops,
                                              int32_t count,
                                              double& value1,
                                              double& value2) const {
    value1 = value2 = 0.0;
    penalty_ = 0.0;
    // The first and last stops are the route's depots.
    for (int32_t i = 1; i < count - 1; ++i) {
        // Breaks and other stops that are not orders add nothing.
        if (stops[i]->kind() == VRP::kOrderStop) {
            penalty_ += PointDistance(stops[i]->x(), stops[i]->y());
        }
    }
    return penalty_;
}

double TQVRPSolver::SoftPolygonZone::evaluate_with(VRP::Stop* const* stops,
                                                   int32_t count,
                                                   double& value1,
                                                   double& value2) const {
    value1 = value2 = 0.0;
    // Starts from the sum of the last evaluate and leaves it unchanged, so several additions can
    // be tried in turn: after a sum of 300, a stop 50 meters away gives 350. Each stop passed in
    // counts here, the first and last included, whatever its kind.
    double penalty = penalty_;
    for (int32_t i = 0; i < count; ++i) {
        penalty += PointDistance(stops[i]->x(), stops[i]->y());
    }
    return penalty;
}

double TQVRPSolver::SoftPolygonZone::distance(const VRP::Order* order) const {
    return PointDistance(order->x, order->y);
}

}  // namespace meridane
