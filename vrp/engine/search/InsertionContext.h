#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vrp/engine/Status.h"

namespace meridane::VRP {

class Candidate;
class Folder;
class Folder_objective;
class Order;
class Route;
struct Order_block;
struct Time_block;

// Whether the route's sequence holds an order (a null route holds none).
bool HoldsOrders(const Route* route) noexcept;

// What the insertion shares with its candidate list and every candidate: the strategy, and per route an
// estimate of how many waiting orders it can take, which prices an order's share of an empty route.
struct Insertion_context {
    Insertion_context(Folder& folder, int32_t strategy) noexcept;

    // Sizes the per-route arrays to the folder's routes; false when memory fails.
    [[nodiscard]] bool size_routes() noexcept;

    // The number of waiting orders the route can take, from its order limit and capacity against the
    // average load of the orders that fit it alone; count gets how many fit it alone.
    double estimate_route(std::span<Order* const> orders, Route& route, int32_t& count) noexcept;

    // The share of an empty route's cost that the candidate's order would bear, from the evaluated summary
    // of the route with the order.
    double empty_route_cost(const Candidate& candidate,
                            const Route& route,
                            const Order_block& orders,
                            const Time_block& times) noexcept;

    // Lowers the estimates of the empty routes other than its best one that the chosen candidate could have
    // gone to: each can take one waiting order fewer. Whether any estimate changed.
    bool count_down(const Candidate& chosen) noexcept;

    // Forgets the cached minimum estimate (after the estimates were lowered).
    void reset_cache() noexcept {
        cached_order = -1;
        minimum_estimate = kOpen;
    }

    Folder* folder;
    Folder_objective* objective;
    // 0, 2 or 3: which list and candidate kind the insertion uses.
    int32_t mode;
    std::vector<double> route_estimates;
    std::vector<int32_t> route_counts;
    int32_t cached_order = -1;
    double minimum_estimate = kOpen;
};

}  // namespace meridane::VRP
