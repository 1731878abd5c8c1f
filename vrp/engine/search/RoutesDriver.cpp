// The driver of a solve over the route set: empty routes laid out and reset, marked orders taken off, the
// improvement schedule with its merging pass, and the balance threshold of the group steps.

#include "vrp/engine/search/RoutesDriver.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/engine/Interrupt.h"
#include "vrp/engine/WorkArray.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Insertion.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"
#include "vrp/engine/search/TourResequencer.h"

namespace meridane::VRP {

namespace {

// The engine's relative tolerance for doubles: 2^-41 of the two magnitudes.
constexpr double kRelativeTolerance = 4.547473508864641e-13;

bool Cancelled(const Folder& folder) noexcept {
    Interrupt* interrupt = folder.interrupt();
    return interrupt && interrupt->poll();
}

// Every stop between the depots is an order that may move: marked and not locked.
bool HoldsOnlyMovableOrders(const Route_segment& sequence) noexcept {
    for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
        const Stop* stop = sequence.stop_at(p);
        if (stop->kind() != kOrderStop || !stop->is_marked() || stop->is_locked()) {
            return false;
        }
    }
    return true;
}

// A route that a merge may empty or fill: active, travel without per-stop delays, nothing tied to the
// vehicle (specialties, breaks, renewals, zone) and only movable orders.
bool IsMergeCandidate(const Route& route) noexcept {
    return route.active && route.impedance() && route.impedance()->no_per_stop_delay() &&
           route.specialties.first().empty() && route.specialties.second().empty() &&
           route.break_count() == 0 && route.renewal_count() == 0 && !route.sequence()->zone() &&
           HoldsOnlyMovableOrders(*route.sequence());
}

// Whether target can drive source's sequence as it is: order count, capacities, depots, start window and
// limits.
bool CanTakeOver(const Route& source, const Route& target) noexcept {
    const Route_segment& sequence = *source.sequence();
    if (sequence.order_count() > target.MaxOrderCount) {
        return false;
    }
    const Qty_vector& spare = sequence.minimum_free_capacity();
    for (int32_t d = 0; d < source.capacity.dimensions(); ++d) {
        if (target.capacity[d] + spare[d] < source.capacity[d]) {
            return false;
        }
    }
    if (source.start_depot != target.start_depot || source.start_service_time != target.start_service_time ||
        source.end_depot != target.end_depot || source.end_service_time != target.end_service_time ||
        source.earliest_start != target.earliest_start || source.latest_start != target.latest_start) {
        return false;
    }
    const Time_block& times = sequence.summary().times;
    return target.MaxTotalTime >= times.total_time && target.MaxTotalTravelTime >= times.total_travel_time &&
           target.MaxTotalDistance >= times.total_distance;
}

// Loads the orders, in their order, onto an empty route; 2 when the route cannot take them. A refused order
// ends the loading: the route keeps the orders loaded before it, closed and priced, and the refused order
// and those after it stay unassigned.
int32_t LoadOrders(Folder& folder, Route& route, Order* const* orders) noexcept {
    route.reset_if_empty();
    if (route.sequence()->loading() || !route.begin_load_stops()) {
        return kFailure;
    }
    int32_t status = kOk;
    for (Order* const* o = orders; *o && status == kOk; ++o) {
        if (route.LoadStop(kOrderStop, uint32_t((*o)->id())) != 0) {
            status = kFailure;
        }
    }
    if (route.EndLoadStops(false, false) != 0) {
        status = kFailure;
    }
    folder.objective().recompute();
    return status;
}

}  // namespace

void Routes::set_active(uint8_t active) noexcept {
    for (int32_t i = 0; i < count_; ++i) {
        routes_[i]->active = active;
    }
}

Status Routes::prepare_empty_routes() noexcept {
    Folder_objective& objective = folder_->objective();
    for (int32_t i = 0; i < count_; ++i) {
        Route& route = *routes_[i];
        if (route.sequence()->count() > 0) {
            continue;
        }
        if (route.sequence()->init_empty() & violation::kInternal) {
            return kFailure;
        }
        objective.evaluate_route(route);
    }
    objective.recompute();
    return kOk;
}

void Routes::reset_unused_routes() noexcept {
    for (int32_t i = 0; i < count_; ++i) {
        routes_[i]->reset_if_empty();
    }
    folder_->objective().recompute();
}

Status Routes::unroute_marked_orders() noexcept {
    set_active(0);
    // The marked orders enter the unassigned orders before their routes let them go, so that a failure on
    // the way leaves every order on its route or waiting, never lost to both.
    if (folder_->requeue_marked_orders() != kOk) {
        folder_->unqueue_routed_orders();
        return kOutOfMemory;
    }
    int32_t activeCount = 0;
    for (int32_t i = 0; i < count_; ++i) {
        Route& route = *routes_[i];
        const Route_segment& sequence = *route.sequence();
        for (int32_t p = 0; p < sequence.count() && !route.active; ++p) {
            const Stop* stop = sequence.stop_at(p);
            route.active = stop->kind() == kOrderStop && stop->is_marked() ? 1 : 0;
        }
        if (!route.active) {
            continue;
        }
        if (route.remove_marked_orders() & violation::kInternal) {
            folder_->unqueue_routed_orders();
            folder_->objective().recompute();
            set_active(0);
            return kFailure;
        }
        route.reset_if_empty();
        ++activeCount;
    }
    if (activeCount > 0) {
        folder_->objective().recompute();
        set_active(0);
    }
    return kOk;
}

Status Routes::merge_routes(bool& changed) noexcept {
    changed = false;
    Work_array<Route*> candidates;
    if (!candidates.make(size_t(count_) + 1, nullptr)) {
        return kOutOfMemory;
    }
    int32_t n = 0;
    for (int32_t i = 0; i < count_; ++i) {
        if (IsMergeCandidate(*routes_[i])) {
            candidates[size_t(n++)] = routes_[i];
        }
    }
    Folder_objective& objective = folder_->objective();
    while (n > 0) {
        double best = 0.0;
        Route* source = nullptr;
        Route* target = nullptr;
        for (int32_t a = 0; a < n; ++a) {
            Route& i = *candidates[size_t(a)];
            if (i.sequence()->order_count() == 0) {
                continue;
            }
            const Sequence_summary& summary = i.sequence()->summary();
            for (int32_t b = 0; b < n; ++b) {
                Route& j = *candidates[size_t(b)];
                if (b == a || j.sequence()->order_count() > 0 || !CanTakeOver(i, j)) {
                    continue;
                }
                double costs[2];
                const double delta =
                    objective.evaluate_route(j, summary.orders, summary.times, costs) - i.cost;
                if (best - delta > (std::fabs(delta) + std::fabs(best)) * kRelativeTolerance) {
                    best = delta;
                    source = &i;
                    target = &j;
                }
            }
        }
        if (!source) {
            return kOk;
        }
        const Engine_array<Order*> orders = source->collect_orders();
        if (!orders) {
            return kOutOfMemory;
        }
        Status status = AsStatus(folder_->unassign_route(source));
        if (status == kOk) {
            status = AsStatus(LoadOrders(*folder_, *target, orders));
        }
        if (status != kOk) {
            return status;
        }
        changed = true;
    }
    return kOk;
}

double Routes::compute_balance_threshold() const noexcept {
    double sum = 0.0;
    double squares = 0.0;
    int32_t used = 0;
    for (int32_t i = 0; i < count_; ++i) {
        const Route_segment& sequence = *routes_[i]->sequence();
        if (sequence.order_count() < 1) {
            continue;
        }
        const double x = sequence.summary().times.total_time - sequence.summary().times.unpaid_break_time;
        sum += x;
        squares += x * x;
        ++used;
    }
    if (used == 0) {
        return -1.0;
    }
    const double mean = sum / used;
    // Rounding can leave the variance of nearly equal durations slightly below zero.
    const double variance = std::max(squares / used - mean * mean, 0.0);
    return mean - std::sqrt(variance);
}

Status Routes::run_group_step(std::span<Route* const> routes,
                              Search_heuristic& heuristic,
                              Neighborhood& neighborhood,
                              uint8_t balance) noexcept {
    Folder_objective& objective = folder_->objective();
    if (balance) {
        objective.balance_threshold = compute_balance_threshold();
    }
    objective.reschedule_routes();
    objective.recompute();
    const Algo_params& settings = folder_->settings();
    int32_t minimumCount = INT32_MAX;
    double threshold = kOpen;
    double average = 0.0;
    if (settings.NListMinCount != INT32_MAX && AverageOrderLeg(routes, average)) {
        minimumCount = settings.NListMinCount;
        threshold = settings.NListTravTimeFactor * average;
    }
    Status status = AsStatus(neighborhood.set_up(heuristic, int32_t(routes.size()), routes.data(),
                                                 minimumCount, threshold, kOpen));
    if (status == kNothingToSearch) {
        status = kOk;
    } else if (status == kOk) {
        status = AsStatus(heuristic.run(neighborhood));
        if (status == kOk) {
            for (Route* route : routes) {
                // A re-plan that fails keeps the route's current plan.
                std::ignore = route->improve_sequence();
                if (Cancelled(*folder_)) {
                    status = kCancelled;
                    break;
                }
            }
        }
    }
    // Every path ends with the threshold off and the routes priced without it.
    objective.balance_threshold = -1.0;
    objective.reschedule_routes();
    objective.recompute();
    neighborhood.tear_down();
    return status;
}

Status ImproveActive(Folder& folder) noexcept {
    Routes& routes = folder.routes();
    Work_array<Route*> active;
    if (!active.make(size_t(routes.count()) + 1, nullptr)) {
        return kOutOfMemory;
    }
    if (routes.prepare_empty_routes() != kOk) {
        routes.reset_unused_routes();
        return kFailure;
    }
    size_t n = 0;
    for (int32_t i = 0; i < routes.count(); ++i) {
        if (routes.get_route(i)->active) {
            active[n++] = routes.get_route(i);
        }
    }
    if (n == 0) {
        routes.reset_unused_routes();
        return kOk;
    }
    const std::span<Route* const> list(active.get(), n);
    std::optional<Tour_resequencer> resequencer;
    Status result = kOk;
    if (folder.settings().local_orders && folder.homogeneous) {
        resequencer.emplace();
        result = AsStatus(resequencer->init(list));
    }
    for (bool again = result == kOk; again;) {
        again = false;
        for (int32_t s = 0; s < routes.step_count() && result == kOk; ++s) {
            const Improve_step& step = routes.step(s);
            result = step.per_route
                         ? routes.run_per_route_step(list, *step.heuristic, *step.neighborhood,
                                                     resequencer ? &*resequencer : nullptr)
                         : routes.run_group_step(list, *step.heuristic, *step.neighborhood, step.balance);
        }
        if (result != kOk || routes.single_tour) {
            break;
        }
        result = routes.merge_routes(again);
    }
    routes.reset_unused_routes();
    return result;
}

Status Routes::solve() noexcept {
    folder_->orders().for_each([](Order* order) {
        if (order->validate() && !(order->locked && order->is_routed())) {
            order->marked = 1;
        }
    });
    folder_->clear_marked_order_violations();
    Status status = unroute_marked_orders();
    if (status == kOk) {
        status = prepare_empty_routes();
        if (status != kOk) {
            reset_unused_routes();
        } else {
            set_active(1);
            status = insert_unassigned();
        }
    }
    if (status != kOk) {
        folder_->UnmarkAllOrders();
        set_active(0);
        return status;
    }
    for (int32_t i = 0; i < count_; ++i) {
        routes_[i]->active = routes_[i]->sequence()->order_count() > 0 ? 1 : 0;
    }
    status = ImproveActive(*folder_);
    reset_unused_routes();
    folder_->clear_assigned_order_violations();
    folder_->UnmarkAllOrders();
    set_active(0);
    return status;
}

// The construction step of the solve: the insertion places the waiting orders; its record of steps is
// kept for the call only.
Status Routes::insert_unassigned() noexcept {
    Insertion_stats stats;
    return AsStatus(Insertion(stats, *folder_));
}

}  // namespace meridane::VRP
