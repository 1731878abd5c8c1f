/*
 * Turns route summaries into money, sums them into the totals of a solution, and ranks such
 * totals. Pricing writes a plain and a penalised cost onto each route, and the totals are sums
 * over those stored values. A route whose sequence or weights changed must therefore be priced
 * again before it is summed: recompute and totals_after_move read the stored costs as they stand,
 * while reschedule_routes prices first. The comparator works on finished totals alone and reads no
 * route.
 */
#include "vrp/engine/model/FolderObjective.h"

#include <cmath>

#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/RouteSegment.h"

namespace meridane::VRP {

namespace {

// The engine's relative tolerance for doubles: 2^-41 of the two magnitudes.
constexpr double kRelativeTolerance = 4.547473508864641e-13;

// -1 when x is below y beyond the tolerance of the scale, 1 when above, else 0.
int32_t Rank(double x, double y, double scale) noexcept {
    // The tolerance grows with the scale: for two values near 1000 the scale is 2000 and t about
    // 9.1e-10, so a smaller difference counts as equal. Two zeros give t = 0 and d = 0, hence 0.
    const double t = scale * kRelativeTolerance;
    const double d = x - y;
    return d < -t ? -1 : (d > t ? 1 : 0);
}

int32_t Rank(double x, double y) noexcept {
    return Rank(x, y, std::fabs(x) + std::fabs(y));
}

// Where a is within the band [b (1 - m), b (1 + m)] the result is 0.
int32_t OrderWithMargin(double a, double b, double m) noexcept {
    // With b = 100 and m = 0.04 the band is 96 to 104. When b is 0 the band shrinks to a point, so
    // a positive a ranks above it whatever the margin. The bounds are in order only for b and m
    // that are not negative.
    const double low = b * (1.0 - m);
    if (Rank(a, low, std::fabs(a) + std::fabs(low)) < 0) {
        return -1;
    }
    const double high = b * (1.0 + m);
    return Rank(a, high, std::fabs(a) + std::fabs(high)) > 0 ? 1 : 0;
}

// A positive threshold replaces the overtime rate by a surcharge that grows with the square of the
// excess. With rate 1, threshold 8 and MaxTotalTime 10, paid time 9 costs 9 + 1/2 * 1 = 9.5 and
// paid time 10 costs 10 + 2/2 * 2 = 12.
double TimeCost(const Route& route, double paid, double threshold) noexcept {
    if (threshold > 0.0) {
        double cost = route.CostPerUnitTime * paid;
        if (paid > threshold) {
            const double over = paid - threshold;
            cost += over / (route.MaxTotalTime - threshold) * over * route.CostPerUnitTime;
        }
        return cost;
    }
    // Time up to the overtime start has the normal rate, the rest the overtime rate: start 8, paid
    // 10 and rates 1 and 1.5 give 8 + 3 = 11.
    const double o = route.OvertimeStartTime;
    return o >= paid ? paid * route.CostPerUnitTime
                     : o * route.CostPerUnitTime + (paid - o) * route.CostPerUnitOvertime;
}

// A sign of 1 adds the route and -1 takes it out again. The two cancel only while the route's
// stored costs and summary are unchanged in between.
void Add(Folder_obj& totals, const Route& route, double sign) noexcept {
    const Sequence_summary& s = route.sequence()->summary();
    totals.cost += sign * route.cost;
    totals.plain_cost += sign * route.plain_cost;
    totals.routes_used += int32_t(sign) * (s.orders.order_count > 0 ? 1 : 0);
    totals.orders_routed += int32_t(sign) * s.orders.order_count;
    totals.revenue += sign * s.orders.revenue_sum;
    totals.violation += sign * s.times.total_violation;
    totals.slack += sign * s.times.break_slack;
}

}  // namespace

double Std_route_obj_calc::compute(const Route& route,
                                   const Order_block& orders,
                                   const Time_block& times,
                                   double costs[2]) const noexcept {
    return objective_->evaluate_route(route, orders, times, costs);
}

double Folder_objective::evaluate_route(const Route& route,
                                        const Order_block& orders,
                                        const Time_block& times,
                                        double costs[2]) const noexcept {
    // A route without orders costs nothing, not even its fixed cost or the zone base.
    if (orders.order_count == 0) {
        costs[0] = costs[1] = 0.0;
        return 0.0;
    }
    const Objective_params& p = params_;
    const double paid = times.total_time - times.unpaid_break_time;
    const double timeCost = TimeCost(route, paid, balance_threshold);
    // A route whose orders take no paid time (all at the depot, no service) has nothing to share out.
    double share = 1.0;
    // Unpaid parts are removed as a fraction of the whole time cost, so they also lower any
    // overtime or surcharge in it. Paid 10, stem 2 and service 3, with both exclusions on, leave a
    // share of 1 - 0.2 - 0.3 = 0.5.
    if (paid != 0.0) {
        if (p.unpaid_stem_time) {
            share -= times.stem_time / paid;
        }
        if (exclude_service_time) {
            share -= orders.service_sum / paid;
        }
    }
    const double distance =
        p.unpaid_stem_distance ? times.total_distance - times.stem_distance : times.total_distance;
    const double plain = share * timeCost + route.FixedCost + distance * route.CostPerUnitDistance;
    const double cost = add_penalties(plain, orders, times);
    costs[0] = cost;
    costs[1] = plain;
    return cost;
}

double Folder_objective::add_penalties(double cost,
                                       const Order_block& orders,
                                       const Time_block& times) const noexcept {
    const Objective_params& p = params_;
    cost += times.total_violation * p.time_cost_rate * p.violation_factor;
    cost += times.transit_penalty * p.time_cost_rate * p.transit_factor;
    if (!folder_->settings().local_orders) {
        // The zone base is added once per priced route, however many orders it has.
        cost += (p.zone_base + orders.zone_penalty) * p.distance_cost_rate * p.zone_factor;
    }
    cost += times.break_slack * p.time_cost_rate * p.slack_factor;
    return cost;
}

// Goes through the calculator in use and leaves the folder's totals alone, so the caller has to
// refresh them.
double Folder_objective::evaluate_route(Route& route) const noexcept {
    const Sequence_summary& s = route.sequence()->summary();
    double costs[2];
    calc_->compute(route, s.orders, s.times, costs);
    route.cost = costs[0];
    route.plain_cost = costs[1];
    return costs[0];
}

int32_t Folder_objective::SetObjParams(const Objective_params& params) noexcept {
    // The checks come before the copy, so a rejected set leaves both the weights and the route
    // costs as they were.
    if (params.time_cost_rate < 0.0 || params.distance_cost_rate < 0.0 || params.violation_factor < 0.0 ||
        params.transit_factor < 0.0 || params.zone_factor < 0.0 || params.zone_base < 0.0) {
        return kBadArgument;
    }
    params_ = params;
    reschedule_routes();
    return kOk;
}

double Folder_objective::recompute() noexcept {
    totals = Folder_obj{};
    const Routes& routes = folder_->routes();
    for (int32_t i = 0; i < routes.count(); ++i) {
        Add(totals, *routes.get_route(i), 1.0);
    }
    return totals.cost;
}

// Orders routed, revenue, violation and slack keep their values, because they come from the
// summaries and do not depend on the weights.
double Folder_objective::reschedule_routes() noexcept {
    totals.cost = 0.0;
    totals.plain_cost = 0.0;
    totals.routes_used = 0;
    const Routes& routes = folder_->routes();
    for (int32_t i = 0; i < routes.count(); ++i) {
        Route& route = *routes.get_route(i);
        evaluate_route(route);
        totals.cost += route.cost;
        totals.plain_cost += route.plain_cost;
        totals.routes_used += route.sequence()->order_count() > 0 ? 1 : 0;
    }
    return totals.cost;
}

// The result is also an input: it must arrive holding totals that include the listed routes at
// their stored values. A total cost of 100, a stored route cost of 30 and a new cost of 25 give
// 95. A route listed twice would be subtracted twice.
double Folder_objective::totals_after_move(int32_t routeCount,
                                           Route* const* routes,
                                           const Folder_obj& after,
                                           Folder_obj& result) const noexcept {
    for (int32_t i = 0; i < routeCount; ++i) {
        Add(result, *routes[i], -1.0);
    }
    result.cost += after.cost;
    result.plain_cost += after.plain_cost;
    result.routes_used += after.routes_used;
    result.orders_routed += after.orders_routed;
    result.revenue += after.revenue;
    result.violation += after.violation;
    result.slack += after.slack;
    // Subtracting and adding doubles can leave a tiny negative remainder where the true sum is
    // zero, so these four are cut off at 0; the cost is not.
    for (double* v : {&result.plain_cost, &result.revenue, &result.violation, &result.slack}) {
        *v = *v < 0.0 ? 0.0 : *v;
    }
    return result.cost;
}

// Sets just the fields that are compared first; violation, slack and routes used keep what the
// caller had in them.
bool Std_folder_obj_comparator::reset(Folder_obj& worst) const noexcept {
    worst.cost = kOpen;
    worst.orders_routed = 0;
    worst.revenue = 0.0;
    return true;
}

int32_t Std_folder_obj_comparator::compare(const Folder_obj& a, const Folder_obj& b) const noexcept {
    // Negated because more revenue is better, while Rank puts the smaller value first.
    if (int32_t r = -Rank(a.revenue, b.revenue)) {
        return r;
    }
    if (a.orders_routed != b.orders_routed) {
        return a.orders_routed > b.orders_routed ? -1 : 1;
    }
    for (auto field : {&Folder_obj::cost, &Folder_obj::violation, &Folder_obj::slack}) {
        if (int32_t r = Rank(a.*field, b.*field)) {
            return r;
        }
    }
    return a.routes_used == b.routes_used ? 0 : (a.routes_used < b.routes_used ? -1 : 1);
}

// The margin loosens cost, violation and slack but not revenue or orders. At margin 0.04, costs
// 103 and 100 tie and violation decides. The band lies around b, so swapping the arguments can
// change the answer: 104.1 against 100 gives 1, but 100 against 104.1 ties, as the band then
// starts at 99.936.
int32_t Std_folder_obj_comparator::compare_with_margin(const Folder_obj& a,
                                                       const Folder_obj& b,
                                                       double margin) const noexcept {
    if (int32_t r = -Rank(a.revenue, b.revenue)) {
        return r;
    }
    if (a.orders_routed != b.orders_routed) {
        return a.orders_routed > b.orders_routed ? -1 : 1;
    }
    for (auto field : {&Folder_obj::cost, &Folder_obj::violation, &Folder_obj::slack}) {
        if (int32_t r = OrderWithMargin(a.*field, b.*field, margin)) {
            return r;
        }
    }
    return a.routes_used == b.routes_used ? 0 : (a.routes_used < b.routes_used ? -1 : 1);
}

}  // namespace meridane::VRP
