/*
 * Owns the records of one routing problem and keeps its maps, route array and objective in step
 * with them. A new order joins the folder's linked list, then the order map, then the unassigned
 * map. remove_order works the other way: the stop leaves its route, the maps forget the order, and
 * the record goes back to its pool. Routines that add, remove or unassign whole orders and routes
 * finish by recomputing the objective, whereas small map operations such as unassign_order leave
 * that to the caller.
 */
#include "vrp/engine/model/Folder.h"

#include <algorithm>
#include <cmath>

#include "vrp/engine/Assert.h"
#include "vrp/engine/Zone.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/RouteSegment.h"

namespace meridane::VRP {

namespace {

constexpr double kDoubleMax = 1.7976931348623157e308;

// At least 8 bytes, so a problem without quantities still gets a usable slot; three dimensions
// need 24 with 8-byte doubles.
size_t QuantitySlot(int32_t dimensions) noexcept {
    return std::max<size_t>(8, sizeof(double) * size_t(std::max(dimensions, 0)));
}

// Works from inverted bounds, where the first point sets both minimum and maximum.
void Extend(Folder& folder, double x, double y) noexcept {
    folder.xmin = x < folder.xmin ? x : folder.xmin;
    folder.xmax = x > folder.xmax ? x : folder.xmax;
    folder.ymin = y < folder.ymin ? y : folder.ymin;
    folder.ymax = y > folder.ymax ? y : folder.ymax;
}

}  // namespace

Folder::Folder(int32_t coordinateKind,
               int32_t dimensions,
               uint32_t timeWindowKind,
               Interrupt* interrupt) noexcept
    : xmin(kDoubleMax),
      xmax(-kDoubleMax),
      ymin(kDoubleMax),
      ymax(-kDoubleMax),
      coordinate_kind_(coordinateKind),
      dimensions_(std::max(dimensions, 0)),
      interrupt_(interrupt),
      quantity_pool_(QuantitySlot(dimensions)),
      pools_{Object_pool{sizeof(Depot)},        Object_pool{sizeof(Order)},
             Object_pool{sizeof(Route)},        Object_pool{sizeof(Break)},
             Object_pool{sizeof(Order_stop)},   Object_pool{sizeof(Depot_stop)},
             Object_pool{sizeof(Renewal_stop)}, Object_pool{sizeof(Break_stop)}},
      objective_(*this),
      routes_(*this, timeWindowKind, zero_) {
    // Each step runs only if the one before succeeded. A constructor cannot return a status, so
    // usable_ records whether the folder has its vectors, route array and default depot.
    usable_ = zero_.make_filled(quantity_pool_, dimensions_, 0.0) &&
              open_.make_filled(quantity_pool_, dimensions_, kOpen) && routes_.reset();
    if (usable_) {
        default_depot_ = add_depot(-1);
        usable_ = default_depot_ != nullptr;
    }
}

Folder::~Folder() {
    // Orders go first, while the routes whose sequences hold their stops still exist; depots go
    // after the routes.
    remove_all_orders();
    remove_all_routes();
    remove_all_depots();
    specialties_.clear();
}

// The route must not be null; the callers test that first.
bool Folder::owns(const Route* route) const noexcept {
    return route->folder() == this;
}

void Folder::recompute() noexcept {
    objective_.recompute();
}

// Depots.

Depot* Folder::add_depot(int32_t id) noexcept {
    Depot* depot = make<Depot>(kDepotPool, *this, id);
    if (!depot) {
        return nullptr;
    }
    // A duplicate id is returned but not mapped: the map keeps the first depot of the id.
    if (depots_.add(depot) == kOutOfMemory) {
        unmake(kDepotPool, depot);
        return nullptr;
    }
    return depot;
}

int32_t Folder::remove_depot(Depot* depot) noexcept {
    if (!depot) {
        return kNullArgument;
    }
    depots_.erase(depot);
    // The default depot can be removed like any other, so its pointer must not outlive it.
    if (depot == default_depot_) {
        default_depot_ = nullptr;
    }
    unmake(kDepotPool, depot);
    return kOk;
}

int32_t Folder::remove_all_depots() noexcept {
    depots_.clear();
    default_depot_ = nullptr;
    // Freeing the whole pool also covers depots with a duplicate id, which the map never held.
    pools_[kDepotPool].free_all();
    return kOk;
}

// Orders.

Order* Folder::add_order(int32_t id) noexcept {
    Order* order = make<Order>(kOrderPool, *this, id);
    if (!order) {
        return nullptr;
    }
    // The order is linked in before anything can fail, so each later failure has to go through
    // destroy_order, which unlinks it again.
    order->next_in_folder_ = first_order_;
    if (first_order_) {
        first_order_->previous_in_folder_ = order;
    }
    first_order_ = order;
    if (!order->delivery.make(quantity_pool_, zero_) || !order->pickup.make(quantity_pool_, zero_)) {
        destroy_order(order);
        return nullptr;
    }
    // An order whose stop cannot be made is undone, so that the caller reports out of memory.
    order->stop = Ref<Order_stop>::adopt(make_stop<Order_stop>(kOrderStopPool, *this, *order, nullptr));
    if (!order->stop) {
        destroy_order(order);
        return nullptr;
    }
    const int32_t mapped = orders_.add(order);
    if (mapped == kOutOfMemory) {
        destroy_order(order);
        return nullptr;
    }
    // An order with a duplicate id is returned and stays in the linked list, but enters neither
    // map.
    if (mapped == kOk && unassigned_.add(order) == kOutOfMemory) {
        orders_.erase(order);
        destroy_order(order);
        return nullptr;
    }
    recompute();
    return order;
}

// Unlinks the order from the folder's list and from its partner, then releases it. It touches
// neither the maps nor a route, so callers must clear those themselves.
void Folder::destroy_order(Order* order) noexcept {
    if (order->previous_in_folder_) {
        order->previous_in_folder_->next_in_folder_ = order->next_in_folder_;
    } else {
        first_order_ = order->next_in_folder_;
    }
    if (order->next_in_folder_) {
        order->next_in_folder_->previous_in_folder_ = order->previous_in_folder_;
    }
    // The other order of a pair must not keep pointers to this one.
    if (order->related_before) {
        order->related_before->related_after = nullptr;
        if (order->related_before->stop) {
            order->related_before->stop->related_after_stop = nullptr;
        }
    }
    if (order->related_after) {
        order->related_after->related_before = nullptr;
        if (order->related_after->stop) {
            order->related_after->stop->related_before_stop = nullptr;
        }
    }
    // The order's stop reference goes with it.
    unmake(kOrderPool, order);
}

// Takes the order off its route before any record is released, because the sequence still refers
// to the order's stop.
int32_t Folder::remove_order(Order* order) noexcept {
    if (!order) {
        return kNullArgument;
    }
    if (order->folder() != this) {
        return kBadArgument;
    }
    if (order->stop && order->stop->owner()) {
        Route* route = order->stop->owner()->route();
        if (route && owns(route)) {
            // A sequence takes out any of its order stops, which never stand at its ends.
            [[maybe_unused]] const int32_t removed = route->remove_order(order);
            MERIDANE_VRP_ASSERT(removed == kOk);
            route->reset_if_empty();
        }
    }
    orders_.erase(order);
    unassigned_.erase(order);
    destroy_order(order);
    recompute();
    return kOk;
}

int32_t Folder::remove_all_orders() noexcept {
    // The sequences are emptied first so that none holds a stop of an order destroyed below.
    for (int32_t i = 0; i < routes_.count(); ++i) {
        Route* route = routes_.get_route(i);
        route->sequence()->clear();
        objective_.evaluate_route(*route);
    }
    // Ends because destroy_order moves first_order_ on to the next order. Walking the list rather
    // than the map also reaches orders that are not mapped.
    while (first_order_) {
        destroy_order(first_order_);
    }
    orders_.clear();
    unassigned_.clear();
    pools_[kOrderPool].free_all();
    recompute();
    return kOk;
}

// Routes.

Route* Folder::add_route(int32_t id, Impedance_calc* calc) noexcept {
    Route* route = make<Route>(kRoutePool, *this, id, calc);
    if (!route) {
        return nullptr;
    }
    // A route that cannot enter the route array is undone, so that the caller reports out of memory.
    if (!route->make_parts() || !routes_.append(*route)) {
        destroy_route(route);
        return nullptr;
    }
    recompute();
    return route;
}

void Folder::destroy_route(Route* route) noexcept {
    unmake(kRoutePool, route);
}

// Empties the route and drops its orders from the order map. They are collected before the
// sequence is cleared, since afterwards the route could no longer name them; if collecting fails,
// nothing has changed.
int32_t Folder::dismantle_route(Route* route) noexcept {
    const Engine_array<Order*> held = route->collect_orders();
    if (!held) {
        return kFailure;
    }
    route->sequence()->clear();
    objective_.evaluate_route(*route);
    // The route's orders leave the problem; their records stay pooled until the folder ends.
    for (Order* const* o = held; *o; ++o) {
        orders_.erase(*o);
    }
    return kOk;
}

int32_t Folder::remove_route(Route* route) noexcept {
    if (!route) {
        return kNullArgument;
    }
    if (!owns(route)) {
        return kBadArgument;
    }
    if (dismantle_route(route) != kOk) {
        return kFailure;
    }
    // A route that is not in the array has no index and needs no gap closed.
    if (route->route_index != kNoIndex) {
        routes_.remove_at(route->route_index);
    }
    destroy_route(route);
    recompute();
    return kOk;
}

int32_t Folder::remove_all_routes() noexcept {
    for (int32_t i = 0; i < routes_.count(); ++i) {
        Route* route = routes_.get_route(i);
        route->sequence()->clear();
        destroy_route(route);
    }
    // The array's entries point at destroyed routes until this reset, so nothing may read them in
    // between.
    const bool fresh = routes_.reset();
    // Orders that were on routes leave the order map.
    orders_.erase_if([this](const Order* order) { return !unassigned_.contains(order); });
    pools_[kRoutePool].free_all();
    recompute();
    return fresh ? kOk : kOutOfMemory;
}

// Order states.

int32_t Folder::unassign_order(Order* order) noexcept {
    if (!order) {
        return kNullArgument;
    }
    if (!orders_.contains(order)) {
        return kUnknownObject;
    }
    return unassigned_.add(order);
}

int32_t Folder::mark_order_routed(Order* order) noexcept {
    if (!order) {
        return kNullArgument;
    }
    if (!orders_.contains(order)) {
        return kUnknownObject;
    }
    // Violations recorded while the order was unassigned no longer apply once it has a route.
    order->violations = 0;
    return unassigned_.remove(order->id());
}

int32_t Folder::unassign_route(Route* route) noexcept {
    if (!route) {
        return kNullArgument;
    }
    if (!owns(route)) {
        return kUnknownObject;
    }
    const Engine_array<Order*> held = route->collect_orders();
    if (!held) {
        return kFailure;
    }
    // The orders enter the unassigned map before the route lets them go, so that memory failing on the way
    // leaves the route and its orders as they were.
    Order* const* o = held;
    // Stops only when memory fails; other statuses, such as an order missing from the order map,
    // do not end the loop.
    while (*o && unassign_order(*o) != kOutOfMemory) {
        ++o;
    }
    if (*o) {
        // Undoes the additions made before the failure: if the third order cannot be added, o
        // points at it and the first two are erased.
        for (Order* const* added = held; added != o; ++added) {
            unassigned_.erase(*added);
        }
        return kOutOfMemory;
    }
    route->sequence()->clear();
    objective_.evaluate_route(*route);
    recompute();
    return kOk;
}

// Empties the routes and rebuilds the unassigned map from the order map. A failed addition does
// not stop the loop; the remaining orders are still tried and the failure is reported at the end.
int32_t Folder::UnassignAll() noexcept {
    for (int32_t i = 0; i < routes_.count(); ++i) {
        Route* route = routes_.get_route(i);
        route->sequence()->clear();
        objective_.evaluate_route(*route);
    }
    unassigned_.clear();
    int32_t status = kOk;
    orders_.for_each([&](Order* order) {
        if (unassigned_.add(order) == kOutOfMemory) {
            status = kOutOfMemory;
        }
    });
    recompute();
    return status;
}

// Puts marked orders into the unassigned map even while they stand on a route.
// unqueue_routed_orders takes out again those that are routed.
int32_t Folder::requeue_marked_orders() noexcept {
    int32_t status = kOk;
    orders_.for_each([&](Order* order) {
        if (order->marked && !unassigned_.contains(order) && unassigned_.add(order) == kOutOfMemory) {
            status = kOutOfMemory;
        }
    });
    return status;
}

void Folder::unqueue_routed_orders() noexcept {
    unassigned_.erase_if([](const Order* order) { return order->is_routed(); });
}

int32_t Folder::UnmarkAllOrders() noexcept {
    orders_.for_each([](Order* order) { order->marked = 0; });
    return kOk;
}

int32_t Folder::UnlockAllOrders() noexcept {
    orders_.for_each([](Order* order) { order->locked = 0; });
    return kOk;
}

int32_t Folder::count_marked_orders() const noexcept {
    int32_t n = 0;
    orders_.for_each([&](const Order* order) { n += order->marked ? 1 : 0; });
    return n;
}

// Leaves out an order that has a partner after it, so a pair counts once, through its second
// order. collect_orders_to_insert uses the same condition, and the two must stay alike.
int32_t Folder::count_orders_to_insert() const noexcept {
    int32_t n = 0;
    unassigned_.for_each([&](const Order* order) { n += order->marked && !order->related_after ? 1 : 0; });
    return n;
}

// The array needs room for count_orders_to_insert() entries; neither a terminator nor the number
// written is given back.
int32_t Folder::collect_orders_to_insert(Order** orders) const noexcept {
    if (!orders) {
        return kNullArgument;
    }
    int32_t n = 0;
    unassigned_.for_each([&](Order* order) {
        if (order->marked && !order->related_after) {
            orders[n++] = order;
        }
    });
    return kOk;
}

int32_t Folder::clear_marked_order_violations() noexcept {
    orders_.for_each([](Order* order) {
        if (order->marked) {
            order->violations = 0;
        }
    });
    return kOk;
}

int32_t Folder::clear_assigned_order_violations() noexcept {
    orders_.for_each([](Order* order) {
        // Marked orders without a route keep their violations, which still tell why they were not
        // placed.
        if (order->marked && order->is_routed()) {
            order->violations = 0;
        }
    });
    return kOk;
}

// Problem-wide queries.

int32_t Folder::derive_extent() noexcept {
    // Starting from inverted bounds discards the former extent, so points that have gone no longer
    // widen it.
    xmin = ymin = kDoubleMax;
    xmax = ymax = -kDoubleMax;
    depots_.for_each([this](const Depot* depot) {
        // The default depot, id -1, is left out so that its coordinates do not stretch the extent.
        if (depot->windows.Validate() && depot->id() != -1) {
            Extend(*this, depot->x, depot->y);
        }
    });
    orders_.for_each([this](const Order* order) {
        if (order->validate()) {
            Extend(*this, order->x, order->y);
        }
    });
    if (coordinate_kind_ == kPlanar) {
        x_scale = 1.0;
    } else if (ymax == ymin) {
        // With a single latitude the general formula would divide zero by zero, so the cosine is
        // taken directly.
        x_scale = std::cos(ymin);
    } else {
        // This is the mean cosine over the latitude range, with y in radians: from 0 to 0.5 it
        // gives 0.4794 / 0.5, about 0.959.
        x_scale = (std::sin(ymax) - std::sin(ymin)) / (ymax - ymin);
    }
    return kOk;
}

// Compares each route with the first; with no route or just one the answer is true.
bool Folder::routes_share_start_depot() const noexcept {
    for (int32_t i = 1; i < routes_.count(); ++i) {
        if (routes_.get_route(i)->start_depot != routes_.get_route(0)->start_depot) {
            return false;
        }
    }
    return true;
}

bool Folder::routes_share_end_depot() const noexcept {
    for (int32_t i = 1; i < routes_.count(); ++i) {
        if (routes_.get_route(i)->end_depot != routes_.get_route(0)->end_depot) {
            return false;
        }
    }
    return true;
}

bool Folder::all_routes_seeded() const noexcept {
    for (int32_t i = 0; i < routes_.count(); ++i) {
        const Zone* zone = routes_.get_route(i)->sequence()->zone();
        if (!zone || !zone->is_dynamic_seed()) {
            return false;
        }
    }
    return true;
}

// Tells whether the routes are interchangeable. They must share one depot for both start and end,
// have dynamic seed zones and no breaks, renewals or travel limits, and agree in times, costs and
// capacity. A new route property that affects cost or feasibility has to be added here as well.
bool Folder::routes_are_identical() const noexcept {
    if (routes_.count() == 0) {
        return true;
    }
    const Route& ref = *routes_.get_route(0);
    if (!routes_share_start_depot() || !routes_share_end_depot() || ref.start_depot != ref.end_depot ||
        !all_routes_seeded() || specialties_.count() > 0) {
        return false;
    }
    // These conditions are absolute, so the first route is tested too; the next loop only compares
    // the others with it.
    for (int32_t i = 0; i < routes_.count(); ++i) {
        const Route& r = *routes_.get_route(i);
        if (r.break_count() > 0 || r.renewal_count() > 0 || !(r.MaxTotalTravelTime >= kOpen) ||
            !(r.MaxTotalDistance >= kOpen)) {
            return false;
        }
    }
    for (int32_t i = 1; i < routes_.count(); ++i) {
        const Route& r = *routes_.get_route(i);
        const bool same =
            r.earliest_start == ref.earliest_start && r.latest_start == ref.latest_start &&
            r.OvertimeStartTime == ref.OvertimeStartTime && r.MaxTotalTime == ref.MaxTotalTime &&
            r.FixedCost == ref.FixedCost && r.CostPerUnitTime == ref.CostPerUnitTime &&
            r.CostPerUnitDistance == ref.CostPerUnitDistance &&
            r.CostPerUnitOvertime == ref.CostPerUnitOvertime && r.MaxOrderCount == ref.MaxOrderCount &&
            !r.capacity.differs(ref.capacity) && r.start_service_time == ref.start_service_time &&
            r.end_service_time == ref.end_service_time;
        if (!same) {
            return false;
        }
    }
    return true;
}

// Checks the parameters before storing any, so a bad one leaves the settings as they were. A NaN
// factor fails its comparison and is refused.
int32_t Folder::SetAlgoParams(const Algo_params& p) noexcept {
    const bool valid =
        p.NListMinCount > 0 && p.InsertionResequenceFreq > 0 && p.InsertionCandidateCount > 0 &&
        p.SimpleTSP3OptNeighborListSize > 0 && p.SimpleTSP4OptStepSize > 0 && p.NListTravTimeFactor > 0.0 &&
        p.NListIntraTravTimeFactor > 0.0 && p.minimum_boundary_distance >= 0.0 &&
        p.SimpleTSPIterated3OptLoopFactor >= 0 && p.DiagnosticLevel >= 0 && p.target_factor > 1.0;
    if (!valid) {
        return kBadArgument;
    }
    // Copying the settings may allocate, and an exception leaving this noexcept method would end
    // the program.
    try {
        settings_ = p;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    return kOk;
}

}  // namespace meridane::VRP
