#include "vrp/engine/search/TourResequencer.h"

#include <algorithm>
#include <new>

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

Status Tour_resequencer::init(std::span<Route* const> routes) noexcept {
    if (routes.empty() || !routes.front()) {
        return kBadArgument;
    }
    try {
        return AsStatus(solver_.init(*routes.front()));
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// The orders between the depots, sorted by node and then id; false when the route holds a stop that a
// reload of its orders would lose or move: a break, a renewal visit, an order that is not marked (not to be
// moved) or is anchored first or last.
bool Tour_resequencer::collect_orders(const Route& route) {
    const Route_segment& sequence = *route.sequence();
    orders_.clear();
    for (int32_t position = 1; position + 1 < sequence.count(); ++position) {
        const Stop* stop = sequence.stop_at(position);
        if (stop->kind() != kOrderStop) {
            return false;
        }
        Order* order = &static_cast<const Order_stop*>(stop)->order();
        if (!order->marked || order->anchor != Order::kNoAnchor) {
            return false;
        }
        orders_.push_back(order);
    }
    std::sort(orders_.begin(), orders_.end(), [](const Order* a, const Order* b) {
        const uint32_t na = a->stop->node_id();
        const uint32_t nb = b->stop->node_id();
        return na != nb ? na < nb : a->id() < b->id();
    });
    nodes_.clear();
    groups_.clear();
    for (size_t k = 0; k < orders_.size(); ++k) {
        const uint32_t node = orders_[k]->stop->node_id();
        if (groups_.empty() || groups_.back().node != node) {
            groups_.push_back({node, static_cast<int32_t>(k), 0});
            nodes_.push_back(node);
        }
        ++groups_.back().count;
    }
    return true;
}

const Tour_resequencer::Node_group* Tour_resequencer::group_of(uint32_t node) const noexcept {
    const auto it = std::lower_bound(groups_.begin(), groups_.end(), node,
                                     [](const Node_group& g, uint32_t n) { return g.node < n; });
    return it != groups_.end() && it->node == node ? &*it : nullptr;
}

Status Tour_resequencer::resequence_route(Route& route) noexcept {
    try {
        if (!collect_orders(route) || orders_.empty()) {
            return kOk;
        }
        solver_.use_route(route);
        const double travel = solver_.solve(nodes_, tour_, 0.0);
        if (CompareDoublesRelative(travel, route.sequence()->summary().times.total_travel_time) >= 0) {
            return kOk;
        }
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    return AsStatus(reload_route(route));
}

int32_t Tour_resequencer::reload_route(Route& route) noexcept {
    try {
        load_order_.clear();
        for (size_t k = 1; k + 1 < tour_.size(); ++k) {
            const Node_group* group = group_of(tour_[k]);
            if (group) {
                load_order_.insert(load_order_.end(), orders_.begin() + group->first,
                                   orders_.begin() + group->first + group->count);
            }
        }
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    // Every stop between the depots is one of the collected orders, so taking the marked orders off empties
    // the sequence.
    Folder& folder = *route.folder();
    route.sequence()->clear();
    folder.objective().evaluate_route(route);
    size_t loaded = 0;
    const int32_t status = load(route, loaded);
    if (status != kOk) {
        // The orders not loaded back wait as unassigned instead of belonging to no route and no pool.
        for (size_t k = loaded; k < load_order_.size(); ++k) {
            if (load_order_[k] && !load_order_[k]->is_routed()) {
                folder.unassign_order(load_order_[k]);
            }
        }
    }
    return status;
}

int32_t Tour_resequencer::load(Route& route, size_t& loaded) noexcept {
    Folder& folder = *route.folder();
    if (route.sequence()->count() != 0 || route.sequence()->loading() || !route.begin_load_stops()) {
        return kFailure;
    }
    for (; loaded < load_order_.size(); ++loaded) {
        Order* order = load_order_[loaded];
        if (!order) {
            return kNullArgument;
        }
        if (const int32_t status = folder.unassign_order(order); status != kOk) {
            return status;
        }
        if (route.LoadStop(kOrderStop, uint32_t(order->id())) != 0) {
            return kFailure;
        }
    }
    return route.EndLoadStops(true, true) != 0 ? kFailure : kOk;
}

}  // namespace meridane::VRP
