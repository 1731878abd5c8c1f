/*
 * Replays routes of customer numbers on a Solomon instance, lists each broken rule as a readable
 * fault and adds up the distance driven. CheckRoute simulates one route and CountVisits tallies
 * its customers; the public checks combine the two for a whole solution or for a lone route. The
 * search for an improving change walks the candidates of ForEachTransferAndExchange and prices the
 * two changed routes with CheckRoute.
 */
#include "tests/support/vrp/RouteChecker.h"

#include <algorithm>

namespace vrptest {

namespace {

// Absolute allowance for rounding in the summed times and loads: a start 1e-10 after the due date
// passes, one 1e-8 after it is a fault.
constexpr double kSlack = 1e-9;

std::string RouteName(size_t r) {
    return "route " + std::to_string(r + 1);
}

// Counts the visits of each known customer of the route (visits is indexed by customer number).
void CountVisits(const std::vector<int32_t>& route, std::vector<int32_t>& visits) {
    for (int32_t c : route) {
        // Numbers outside the table are skipped because CheckRoute reports them; slot 0, the
        // depot's, is not counted.
        if (c >= 1 && size_t(c) < visits.size()) {
            ++visits[size_t(c)];
        }
    }
}

// Checks one route (number r from 0) alone: customers known, windows, horizon and capacity; adds its
// faults and its distance to the check.
void CheckRoute(const SolomonInstance& instance,
                const std::vector<int32_t>& route,
                size_t r,
                RouteCheck& check) {
    const int32_t n = instance.customer_count();
    const SolomonCustomer& depot = instance.customers[0];
    double load = 0.0;
    double time = depot.ready;
    int32_t at = 0;
    for (int32_t c : route) {
        if (c < 1 || c > n) {
            check.faults.push_back(RouteName(r) + " visits unknown customer " + std::to_string(c));
            // The replay goes on from the last known customer, so a bad number gives one fault and
            // never indexes the customer table.
            continue;
        }
        const SolomonCustomer& customer = instance.customers[size_t(c)];
        const double leg = instance.distance(at, c);
        check.distance += leg;
        // An early vehicle waits: leaving the depot at 0 with a leg of 15 to a customer ready at
        // 20, service starts at 20, and with a service of 10 the vehicle leaves at 30. A late
        // start is reported but still carried forward, so it can make later customers late as
        // well.
        const double start = std::max(time + leg, customer.ready);
        if (start > customer.due + kSlack) {
            check.faults.push_back(RouteName(r) + " reaches customer " + std::to_string(c) + " at " +
                                   std::to_string(start) + ", after its due date " +
                                   std::to_string(customer.due));
        }
        time = start + customer.service;
        load += customer.demand;
        at = c;
    }
    // In an empty route the vehicle is still at the depot, so this leg goes from the depot to
    // itself.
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
    // One tally spans all the routes, so a customer served by two different routes is caught as
    // well as one repeated within a route.
    std::vector<int32_t> visits(size_t(n) + 1, 0);
    for (size_t r = 0; r < routes.size(); ++r) {
        CheckRoute(instance, routes[r], r, check);
        CountVisits(routes[r], visits);
    }
    for (int32_t c = 1; c <= n; ++c) {
        if (visits[size_t(c)] != 1) {
            check.faults.push_back("customer " + std::to_string(c) + " visited " +
                                   std::to_string(visits[size_t(c)]) + " times");
        }
    }
    return check;
}

bool ForEachTransferAndExchange(const std::vector<std::vector<int32_t>>& routes, const MoveVisit& visit) {
    for (size_t r = 0; r < routes.size(); ++r) {
        for (size_t s = 0; s < routes.size(); ++s) {
            if (r == s) {
                continue;
            }
            for (size_t x = 0; x < routes[r].size(); ++x) {
                // The r < s test offers each exchange once, while transfers run for both orders of
                // the pair because moving from r to s is not moving from s to r. Routes of 2 and 3
                // customers give 2 * 3 = 6 exchanges and 2 * 4 + 3 * 3 = 17 transfers.
                for (size_t y = 0; y < routes[s].size() && r < s; ++y) {
                    std::vector<int32_t> a = routes[r];
                    std::vector<int32_t> b = routes[s];
                    std::swap(a[x], b[y]);
                    const std::string what =
                        "exchange " + std::to_string(routes[r][x]) + " and " + std::to_string(routes[s][y]);
                    if (visit(what, r, a, s, b)) {
                        return true;
                    }
                }
                // k runs up to the size itself, which appends at the end; that is also the one way
                // into an empty route.
                for (size_t k = 0; k <= routes[s].size(); ++k) {
                    std::vector<int32_t> a = routes[r];
                    std::vector<int32_t> b = routes[s];
                    b.insert(b.begin() + long(k), a[x]);
                    a.erase(a.begin() + long(x));
                    const std::string what = "transfer " + std::to_string(routes[r][x]) + " to " +
                                             RouteName(s) + " at " + std::to_string(k);
                    if (visit(what, r, a, s, b)) {
                        return true;
                    }
                }
            }
        }
    }
    return false;
}

std::optional<std::string> FindImprovingTransferOrExchange(const SolomonInstance& instance,
                                                           const std::vector<std::vector<int32_t>>& routes,
                                                           double fixedCost,
                                                           double tolerance) {
    // The cost of one route checked alone, or nullopt when the check refuses it: a candidate checks only
    // the two routes it changes.
    auto cost = [&](const std::vector<int32_t>& route) -> std::optional<double> {
        // An empty route is an unused vehicle, so moving out a route's last customer saves
        // fixedCost too.
        if (route.empty()) {
            return 0.0;
        }
        RouteCheck check;
        // Visits are not counted: a transfer or an exchange keeps the same customers across its
        // two routes, so it cannot change how often one is served.
        CheckRoute(instance, route, 0, check);
        if (!check.feasible()) {
            return std::nullopt;
        }
        return fixedCost + check.distance;
    };
    std::vector<double> now;
    for (const std::vector<int32_t>& route : routes) {
        const std::optional<double> c = cost(route);
        // The message is returned where a found change would be, so a caller that expects nullopt
        // sees it as well.
        if (!c) {
            return "the routes themselves fail the check";
        }
        now.push_back(*c);
    }
    auto saves = [&](size_t r, const std::vector<int32_t>& a, size_t s, const std::vector<int32_t>& b) {
        const std::optional<double> ca = cost(a);
        // The second route is priced only when the first passes, so a value in cb implies one in
        // ca.
        const std::optional<double> cb = ca ? cost(b) : std::nullopt;
        // With routes now costing 50 and 40 and a tolerance of 0.5, the changed pair must cost
        // less than 89.5.
        return cb && *ca + *cb < now[r] + now[s] - tolerance;
    };
    std::optional<std::string> found;
    ForEachTransferAndExchange(
        routes, [&](const std::string& description, size_t r, const std::vector<int32_t>& a, size_t s,
                    const std::vector<int32_t>& b) {
            if (saves(r, a, s, b)) {
                found = description;
            }
            // Answering true ends the walk, so found keeps the first improving change and not the
            // best one.
            return found.has_value();
        });
    return found;
}

RouteCheck CheckSolomonRoute(const SolomonInstance& instance, const std::vector<int32_t>& route) {
    RouteCheck check;
    std::vector<int32_t> visits(size_t(instance.customer_count()) + 1, 0);
    CheckRoute(instance, route, 0, check);
    CountVisits(route, visits);
    // Only repeats are faults here; a count of 0 is accepted, unlike in the check of a whole
    // solution.
    for (size_t c = 1; c < visits.size(); ++c) {
        if (visits[c] > 1) {
            check.faults.push_back("customer " + std::to_string(c) + " visited " + std::to_string(visits[c]) +
                                   " times");
        }
    }
    return check;
}

}  // namespace vrptest
