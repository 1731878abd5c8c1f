#pragma once

// The per-row records the VRP input loaders keep for one solve, beside the engine objects they make: what
// later steps (locations, time windows, pre-assignments, output) need to know about a row that the engine
// does not hold, and the rows that take no part in the solve.

#include <cstdint>

namespace meridane {

namespace VRP {
class Depot;
class Order;
class Route;
}  // namespace VRP

// A Depots row with a unique Name.
struct VRPDepotRecord {
    int32_t objectId = -1;
    // The time zone of its location; -1 until known.
    int32_t timeZone = -1;
    // Null for a depot that failed its checks.
    VRP::Depot* depot = nullptr;
};

// A depot's or an order's location on the external matrix path. Exactly one of the two ObjectIDs is -1.
struct VRPLocationRecord {
    int32_t depotObjectId = -1;
    int32_t orderObjectId = -1;
    // The curb approach is either side, or names the side of the edge the location lies on.
    bool curbAgreesWithSide = false;
    int32_t sourceId = -1;
    int32_t sourceObjectId = -1;
    double posAlong = -1.0;
    // The network element found under the location and its time zone; -1 until found.
    int64_t elementId = -1;
    int32_t timeZone = -1;
};

// A Routes row with a unique Name.
struct VRPRouteRecord {
    static constexpr int32_t kMaxBreaks = 5;

    int32_t objectId = -1;
    // 0 exclude, 1 include.
    int32_t assignmentRule = 1;
    int32_t startDepotObjectId = -1;
    // In engine time units; 0.0 when the field holds no number.
    double startDepotServiceTime = -1.0;
    int32_t endDepotObjectId = -1;
    double endDepotServiceTime = -1.0;
    double arriveDepartDelay = 0.0;
    int32_t breakKind = 1;
    int32_t breakObjectIds[kMaxBreaks] = {-1, -1, -1, -1, -1};
    int32_t breakSequences[kMaxBreaks] = {-1, -1, -1, -1, -1};
    int32_t routeZoneObjectId = -1;
    int32_t seedPointObjectId = -1;
    int32_t timeZone = -1;
    // Null for an excluded or invalid route.
    VRP::Route* route = nullptr;
    // The ViolatedConstraints value its pre-assigned stops gave the route; 0 when they loaded.
    int32_t violatedConstraints = 0;
    int32_t further = 0;
};

// An Orders row with a unique Name.
struct VRPOrderRecord {
    int32_t objectId = -1;
    // 0 exclude, 1 preserve route and relative sequence, 2 preserve route, 3 override, 4 anchor first,
    // 5 anchor last.
    int32_t assignmentRule = -1;
    int32_t routeObjectId = -1;
    int32_t sequence = -1;
    int32_t orderPairObjectId = -1;
    int32_t curbApproach = 0;
    int32_t effectiveCurbApproach = 0;
    int32_t timeZone = -1;
    // Null for an order that takes no part in the solve.
    VRP::Order* order = nullptr;
};

// One position of a route that a RouteRenewals row's Sequences names for a visit of its depot.
struct VRPRenewalSequence {
    int32_t renewalObjectId = -1;
    int32_t routeObjectId = -1;
    int32_t sequence = -1;
};

}  // namespace meridane
