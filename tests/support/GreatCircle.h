#pragma once

// Reference distances in metres, computed apart from the host and the library: great-circle distances on a
// sphere of the equatorial radius 6378137 m (Boost.Geometry's haversine), and map distances converted through
// a network's spatial reference.

#include "host/model/NetworkModel.h"

namespace host::oracle {

inline constexpr double kEarthRadiusMeters = 6378137.0;

// Between two points given as longitude and latitude in degrees.
double GreatCircleMeters(double longitude1, double latitude1, double longitude2, double latitude2);

// Between two points in the coordinates of the reference: the plane distance times the metres per linear
// unit on a projected reference, the great circle on a geographic one (x longitude, y latitude), the plane
// distance on an unknown one.
double MetersBetween(const SpatialReferenceSpec& reference, double x1, double y1, double x2, double y2);

}  // namespace host::oracle
