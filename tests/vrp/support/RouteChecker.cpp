/*
 * Walks routes customer by customer against an instance and gathers violations as text, going on
 * after a fault instead of stopping. Both public functions make a visit counter indexed by
 * customer number, pass it with the result to the same per-route walk, and then judge the counts
 * themselves. The full check wants exactly one visit per customer, while the single-route check
 * refuses only repeats. Distance adds up in the shared result across routes.
 */
#include "tests/vrp/support/RouteChecker.h"

#include <algorithm>

namespace vrptest {

namespace {

// Absorbs rounding in the summed doubles, so a start or load equal to its limit on paper is not
// reported. It is an absolute margin.
constexpr double kSlack = 1e-9;

std::string RouteName(size_t r) {
    return "route " + std::to_string(r + 1);
}

// Adds the faults of route r to the check and counts its visits.
void CheckRoute(const SolomonInstance& instance,
                const std::vector<int32_t>& route,
                size_t r,
                std::vector<int32_t>& visits,
                RouteCheck& check) {
    const int32_t n = instance.customer_count();
    const SolomonCustomer& depot = instance.customers[0];
    double load = 0.0;
    double time = depot.ready;
    int32_t at = 0;
    for (int32_t c : route) {
        // An unknown number would index outside visits and customers. Skipping it leaves position,
        // clock and load unchanged, so in 3, 999, 5 with 100 customers the next leg runs from 3 to
        // 5.
        if (c < 1 || c > n) {
            check.faults.push_back(RouteName(r) + " visits unknown customer " + std::to_string(c));
            continue;
        }
        ++visits[size_t(c)];
        const SolomonCustomer& customer = instance.customers[size_t(c)];
        const double leg = instance.distance(at, c);
        check.distance += leg;
        // Early arrival waits: with time 10 and leg 5, a ready time of 20 starts service at 20,
        // and one of 12 starts it at 15.
        const double start = std::max(time + leg, customer.ready);
        if (start > customer.due + kSlack) {
            check.faults.push_back(RouteName(r) + " reaches customer " + std::to_string(c) + " at " +
                                   std::to_string(start) + ", after its due date " +
                                   std::to_string(customer.due));
        }
        // The walk continues from the actual start even when it was late, so one delay can fault
        // later customers too.
        time = start + customer.service;
        load += customer.demand;
        at = c;
    }
    const double back = instance.distance(at, 0);
    check.distance += back;
    if (time + back > depot.due + kSlack) {
        check.faults.push_back(RouteName(r) + " returns after the horizon");
    }
    if (load > instance.capacity + kSlack) {
        check.faults.push_back(RouteName(r) + " carries " + std::to_string(load) + " over capacity " +
                               std::to_string(instance.capacity));
    }
}

}  // namespace

RouteCheck CheckSolomonRoutes(const SolomonInstance& instance,
                              const std::vector<std::vector<int32_t>>& routes) {
    RouteCheck check;
    const int32_t n = instance.customer_count();
    // Slot 0 belongs to the depot and is not judged, so customer numbers index directly.
    std::vector<int32_t> visits(size_t(n) + 1, 0);
    for (size_t r = 0; r < routes.size(); ++r) {
        CheckRoute(instance, routes[r], r, visits, check);
    }
    for (int32_t c = 1; c <= n; ++c) {
        if (visits[size_t(c)] != 1) {
            check.faults.push_back("customer " + std::to_string(c) + " visited " +
                                   std::to_string(visits[size_t(c)]) + " times");
        }
    }
    return check;
}

RouteCheck CheckSolomonRoute(const SolomonInstance& instance, const std::vector<int32_t>& route) {
    RouteCheck check;
    std::vector<int32_t> visits(size_t(instance.customer_count()) + 1, 0);
    CheckRoute(instance, route, 0, visits, check);
    for (size_t c = 1; c < visits.size(); ++c) {
        if (visits[c] > 1) {
            check.faults.push_back("customer " + std::to_string(c) + " visited " + std::to_string(visits[c]) +
                                   " times");
        }
    }
    return check;
}

}  // namespace vrptest
