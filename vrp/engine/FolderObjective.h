#pragma once

#include <cstdint>

namespace meridane::VRP {

class Folder;
class Route;

// The running totals of the folder's solution. Route pricing fills the routes' costs; the totals are the
// sums over the route set and the count of routed orders.
class Folder_objective {
public:
    // Prices a route from its current sequence.
    void evaluate_route(Route& route) noexcept;
    // Recomputes the totals from the routes' current costs.
    void recompute(const Folder& folder) noexcept;

    double total_cost = 0.0;
    double total_plain_cost = 0.0;
    int32_t routed_orders = 0;
    int32_t unassigned_orders = 0;
};

}  // namespace meridane::VRP
