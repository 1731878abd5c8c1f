#pragma once

// Cost tables for the VRP output checker: a dense matrix over places, straight-line costs between
// coordinates, shortest paths over the network by the Boost.Graph oracle, and the costs of an OD cost
// matrix (as the solver's external matrix) found by the places' network locations.

#include <string>
#include <utility>
#include <vector>

#include "host/model/NetworkModel.h"

#include "solver/interfaces/od_cost_matrix.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/vrp/VRPSolutionChecker.h"

namespace vrptest {

// Times and distances by [from][to] over the list of places; each place is its own node.
VRPCostTable MatrixCostTable(std::vector<VRPPlace> places,
                             std::vector<std::vector<double>> times,
                             std::vector<std::vector<double>> distances);

struct PlacePoint {
    VRPPlace place;
    double x = 0.0;
    double y = 0.0;
};

// Euclidean lengths in double precision, times timeFactor as the time and times distanceFactor as the
// distance.
VRPCostTable EuclideanCostTable(const std::vector<PlacePoint>& points,
                                double timeFactor,
                                double distanceFactor);

struct PlaceLocation {
    VRPPlace place;
    host::oracle::NetworkPoint point;
};

// Shortest-path costs of the time attribute, and of the distance attribute when one is named (else 0),
// between the places' network locations; no value where no path leads.
VRPCostTable NetworkCostTable(const host::NetworkModel& network,
                              const std::string& timeAttribute,
                              const std::string& distanceAttribute,
                              const std::vector<PlaceLocation>& locations);

// The matrix's costs of the named attributes (names compared without case; an empty distance name gives
// distance 0) between the matrix locations of the Depots and Orders rows of the input, found by each row's
// network location and curb approach as the solver looks them up. With served (the solved tables), an
// order is found by the side it was served from (ArriveCurbApproach) where that is written, so that a No
// U-turn order's legs are those of its chosen side. Raises std::runtime_error when an attribute is missing;
// a place the matrix does not hold has no legs.
VRPCostTable ExternalMatrixCostTable(ITQODCostMatrix* matrix,
                                     const VRPTables& input,
                                     const std::u16string& timeAttribute,
                                     const std::u16string& distanceAttribute,
                                     const VRPTables* served = nullptr);

}  // namespace vrptest
