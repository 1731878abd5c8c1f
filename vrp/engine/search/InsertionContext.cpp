/*
 * Estimates how many waiting orders each route could take and uses that to price opening an empty
 * route, so that its fixed and stem costs are spread over the orders expected to share them. The
 * arrays go by route position and must be sized first; estimates are filled once per route, then
 * lowered as orders go elsewhere. The minimum estimate is cached per order and has to be reset
 * when an estimate changes.
 */
#include "vrp/engine/search/InsertionContext.h"

#include <algorithm>
#include <new>

#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Candidate.h"

namespace meridane::VRP {

namespace {

// The estimate a weight divides by. Counting down can leave a route that still takes the order with an
// estimate of 0; the order itself is then the one order it is sure to take.
double Divisor(double estimate) noexcept {
    return estimate > 0.0 ? estimate : 1.0;
}

}  // namespace

bool HoldsOrders(const Route* route) noexcept {
    return route && route->sequence() && route->sequence()->order_count() > 0;
}

Insertion_context::Insertion_context(Folder& folder, int32_t strategy) noexcept
    : folder(&folder),
      objective(&folder.objective()),
      mode(strategy) {}

bool Insertion_context::size_routes() noexcept {
    try {
        const size_t n = size_t(folder->routes().count());
        route_estimates.assign(n, 0.0);
        route_counts.assign(n, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Counts the orders that fit the route singly, then takes the tightest of the bounds set by the
// order limit and by each capacity dimension. Returns 0 when no order fits or the quantity vectors
// cannot be made.
double Insertion_context::estimate_route(std::span<Order* const> orders,
                                         Route& route,
                                         int32_t& count) noexcept {
    count = 0;
    Qty_vector cap;
    Qty_vector sum;
    if (!cap.make(folder->quantity_pool(), route.capacity) ||
        !sum.make_filled(folder->quantity_pool(), folder->dimensions(), 0.0)) {
        return 0.0;
    }
    const int32_t dimensions = sum.dimensions();
    int64_t stops = 0;
    for (Order* order : orders) {
        Order_stop* stop = order->stop;
        if (!stop || route.check_order_insertable(order, nullptr) != 0 || !stop->prepare_for_route()) {
            continue;
        }
        if (stop->related_before_stop && !stop->related_before_stop->prepare_for_route()) {
            continue;
        }
        Stop* extra = nullptr;
        Route_eval record;
        const bool fits = route.eval_order_insertion(nullptr, stop, &extra, record);
        // Only the verdict matters here, so a stop handed back by the evaluation is released
        // whether or not the order fits.
        if (extra) {
            extra->release();
        }
        if (!fits) {
            continue;
        }
        for (int32_t d = 0; d < dimensions; ++d) {
            // The larger of the two loads counts: delivery 4 and pickup 6 add 6.
            sum.values()[d] += std::max(order->delivery[d], order->pickup[d]);
        }
        ++count;
        // An order with a related_before uses two places of the order limit. With 10 fitting
        // orders, 6 of them so paired, stops is 16, and a limit of 8 yields 8 * 10 / 16 = 5.
        stops += order->related_before ? 2 : 1;
    }
    if (count == 0) {
        return 0.0;
    }
    // In double: a route without an order limit carries INT_MAX.
    double estimate =
        std::min(double(orders.size()), double(route.MaxOrderCount) * double(count) / double(stops));
    for (int32_t d = 0; d < dimensions; ++d) {
        if (sum[d] == 0.0) {
            continue;
        }
        // A capacity of 20 against a sum of 50 over 10 orders, 5 on average, allows 4 orders. A
        // capacity that covers the sum bounds the estimate by count.
        estimate = cap[d] >= sum[d] ? std::min(estimate, double(count))
                                    : std::min(estimate, cap[d] / (sum[d] / double(count)));
    }
    return estimate;
}

// Lowers the count of each empty route that could have taken the chosen order but is not its best
// route. Returns true only if an estimate fell: at 3.5, a count going from 5 to 4 changes nothing,
// while 3 cuts it to 3.
bool Insertion_context::count_down(const Candidate& chosen) noexcept {
    bool changed = false;
    for (int32_t i = 0; i < folder->routes().count(); ++i) {
        const Route& route = *folder->routes().get_route(i);
        int32_t& count = route_counts[size_t(i)];
        if (HoldsOrders(&route) || count <= 0 || &route == chosen.best_route() ||
            !chosen.is_feasible_on(route)) {
            continue;
        }
        --count;
        double& estimate = route_estimates[size_t(i)];
        if (estimate > double(count)) {
            estimate = double(count);
            changed = true;
        }
    }
    return changed;
}

double Insertion_context::empty_route_cost(const Candidate& candidate,
                                           const Route& route,
                                           const Order_block& orders,
                                           const Time_block& times) noexcept {
    const int32_t orderId = candidate.order().id();
    // The scan runs once per order and covers the empty feasible routes plus the route being
    // priced; later calls for the same order reuse the result.
    if (cached_order != orderId) {
        minimum_estimate = kOpen;
        for (int32_t i = 0; i < folder->routes().count(); ++i) {
            const Route& r = *folder->routes().get_route(i);
            if (&r == &route || (!HoldsOrders(&r) && candidate.is_feasible_on(r))) {
                minimum_estimate = std::min(minimum_estimate, Divisor(route_estimates[size_t(i)]));
            }
        }
        cached_order = orderId;
    }
    const double e = 1.0 / Divisor(route_estimates[size_t(route.route_index)]);
    const double m = Divisor(minimum_estimate);
    const bool twoStems =
        route.start_depot && route.end_depot && route.start_depot->id() != -1 && route.end_depot->id() != -1;
    const double stems = twoStems ? 2.0 : 1.0;
    const double bias = mode == 0 || mode == 1 || mode == 3 ? 1.0 : 0.5;
    // The route with the smallest estimate gets weight 1, roomier ones less. In mode 0 with two
    // stems, an estimate of 4 against a minimum of 2 gives (2 * 0.25 + 1) / (2 / 2 + 1) = 0.75.
    const double w = (stems * e + bias) / (stems / m + bias);

    const double paid = times.total_time - times.unpaid_break_time;
    const double o = route.OvertimeStartTime;
    const double timeCost = paid <= o ? paid * route.CostPerUnitTime
                                      : o * route.CostPerUnitTime + (paid - o) * route.CostPerUnitOvertime;
    // With an estimate of 4, a fixed cost of 100 adds 25.
    double cost = e * route.FixedCost;
    const Objective_params& p = objective->params();
    // Guards the division by paid. The time cost is split by share of paid time: travel and
    // waiting weigh w, the unattributed rest e, and the order's own service counts in full.
    if (paid > 0.0) {
        const double unshared = times.total_time - times.total_travel_time - times.total_wait -
                                orders.service_sum - times.unpaid_break_time;
        const double service = objective->exclude_service_time ? 0.0 : orders.service_sum;
        const double travel =
            p.unpaid_stem_time ? times.total_travel_time - times.stem_time : times.total_travel_time;
        cost += ((travel * w + times.total_wait * w + e * unshared + service) / paid) * timeCost;
    }
    const double distance =
        p.unpaid_stem_distance ? times.total_distance - times.stem_distance : times.total_distance;
    cost += distance * w * route.CostPerUnitDistance;
    return cost;
}

}  // namespace meridane::VRP
