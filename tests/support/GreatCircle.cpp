/*
 * Measures the distance in metres between two points, on a sphere or in the plane according to the
 * kind of spatial reference, a geographic one passing its x and y on as longitude and latitude.
 */
#include "tests/support/GreatCircle.h"

#include <cmath>

#include <boost/geometry.hpp>

#include "platform/hxcore/units.h"

namespace host::oracle {

double GreatCircleMeters(double longitude1, double latitude1, double longitude2, double latitude2) {
    namespace bg = boost::geometry;
    using Point = bg::model::point<double, 2, bg::cs::spherical_equatorial<bg::degree>>;
    // The strategy scales the central angle by the radius it is given, which is what makes the
    // result metres.
    return bg::distance(Point(longitude1, latitude1), Point(longitude2, latitude2),
                        bg::strategy::distance::haversine<double>(kEarthRadiusMeters));
}

double MetersBetween(const SpatialReferenceSpec& reference, double x1, double y1, double x2, double y2) {
    switch (reference.kind) {
        case SpatialReferenceKind::Geographic:
            return GreatCircleMeters(x1, y1, x2, y2);
        case SpatialReferenceKind::Projected:
            return std::hypot(x2 - x1, y2 - y1) * platform::units::MetersPerUnit(reference.unit);
        default:
            return std::hypot(x2 - x1, y2 - y1);
    }
}

}  // namespace host::oracle
