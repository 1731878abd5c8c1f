#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/vrp/Instances.h"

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

// Calls visit (description, r, a, s, b) for every exchange of two customers of routes r < s, each taking the
// other's place, and for every transfer of a customer of route r to any position of another route s; a and
// b are routes r and s after the change. Stops at the first visit that answers true, and answers whether one
// did.
using MoveVisit = std::function<bool(const std::string& description,
                                     size_t r,
                                     const std::vector<int32_t>& a,
                                     size_t s,
                                     const std::vector<int32_t>& b)>;
bool ForEachTransferAndExchange(const std::vector<std::vector<int32_t>>& routes, const MoveVisit& visit);

// The first change of the routes, among every move of one customer to any position of another route and
// every swap of two customers of different routes (each taking the other's place), that the check above
// accepts and that makes the routes cheaper by more than the tolerance, a used vehicle costing fixedCost
// and a unit of distance 1; its description, or nullopt when there is none.
std::optional<std::string> FindImprovingTransferOrExchange(const SolomonInstance& instance,
                                                           const std::vector<std::vector<int32_t>>& routes,
                                                           double fixedCost,
                                                           double tolerance);

// The same checks of one route alone (its windows, capacity and horizon, no customer twice), whichever
// customers it leaves out.
RouteCheck CheckSolomonRoute(const SolomonInstance& instance, const std::vector<int32_t>& route);

}  // namespace vrptest
