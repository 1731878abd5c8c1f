#pragma once

#include <cstdint>
#include <span>

#include "vrp/engine/Status.h"
#include "vrp/engine/search/SimpleTsp.h"
#include "vrp/engine/search/TspNodeSet.h"

namespace meridane::VRP {

class Order;
class Route;

// Resequences the routes of a problem whose routes are interchangeable as travelling-salesman paths over
// the nodes of their orders, and reloads a route in the new order when that shortens its travel time.
// Orders at one node stay together, in id order. One per improvement pass; keeps only reusable buffers
// between routes.
class Tour_resequencer {
public:
    // Sets the solver up with the first route; 9 without routes, 2 for an unknown construction code, 3 when
    // memory fails.
    Status init(std::span<Route* const> routes) noexcept;

    // 0 with the route unchanged when its tour is not shorter beyond the tolerance, or when the route holds
    // anything its reload could not restore: an unmarked or anchored order, a break or a renewal visit.
    // Else the status of the reload; 3 when memory fails.
    Status resequence_route(Route& route) noexcept;

    // The node path of the last resequencing, depot nodes at both ends.
    std::span<const uint32_t> tour() const noexcept { return tour_; }

private:
    // The run of sorted orders at one node.
    struct Node_group {
        uint32_t node;
        int32_t first;
        int32_t count;
    };

    [[nodiscard]] bool collect_orders(const Route& route);
    // Takes the collected orders off and loads them back in the order of the last tour; 2, 6 or 8 when a
    // reload fails, with the orders not loaded back left unassigned.
    int32_t reload_route(Route& route) noexcept;
    const Node_group* group_of(uint32_t node) const noexcept;
    int32_t load(Route& route, size_t& loaded) noexcept;

    Tsp_vector<uint32_t> nodes_;
    Tsp_vector<uint32_t> tour_;
    Tsp_vector<Order*> orders_;
    Tsp_vector<Node_group> groups_;
    // The orders in reload order.
    Tsp_vector<Order*> load_order_;
    Simple_TSP solver_;
};

}  // namespace meridane::VRP
