#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/vrp/support/Instances.h"

namespace vrptest {

struct RouteCheck {
    std::vector<std::string> faults;
    // Total Euclidean distance of the routes, depot legs included, in double precision.
    double distance = 0.0;

    bool feasible() const { return faults.empty(); }
};

// Checks routes of customer numbers against the instance alone: every customer exactly once, each route's
// demand within the capacity, service starting within each customer's window (waiting allowed, service
// added) and the return to the depot by the end of the horizon. Travel time is the Euclidean distance.
RouteCheck CheckSolomonRoutes(const SolomonInstance& instance,
                              const std::vector<std::vector<int32_t>>& routes);

// The same checks of one route alone (its windows, capacity and horizon, no customer twice), whichever
// customers it leaves out.
RouteCheck CheckSolomonRoute(const SolomonInstance& instance, const std::vector<int32_t>& route);

}  // namespace vrptest
