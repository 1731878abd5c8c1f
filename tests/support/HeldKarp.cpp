/*
 * Searches for cheap visiting orders over a dense cost matrix. HeldKarpOrder extends the cheapest
 * path of each set of stops by one stop at a time, noting the stop before, and then reads the best
 * order backwards from those notes. CheapestRelocation instead tries each single move within a
 * given order and prices it with OrderCost. All of them read the matrix through Leg.
 */
#include "tests/support/HeldKarp.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace host::oracle {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Infinity in place of a negative entry carries through the sums, so a path with a missing leg can
// never win a strict comparison.
double Leg(const std::vector<double>& costs, int32_t n, int32_t from, int32_t to) {
    const double cost = costs[static_cast<size_t>(from) * static_cast<size_t>(n) + static_cast<size_t>(to)];
    return cost < 0.0 ? kInfinity : cost;
}

}  // namespace

HeldKarpResult HeldKarpOrder(const std::vector<double>& costs,
                             int32_t n,
                             bool preserveFirst,
                             bool preserveLast) {
    // The limit bounds the two tables: 16 stops make 65536 sets x 16 last stops, about a million
    // entries each.
    if (n < 2 || n > 16 || costs.size() != static_cast<size_t>(n) * static_cast<size_t>(n)) {
        throw std::invalid_argument("HeldKarpOrder: 2 to 16 stops and an n x n matrix");
    }
    const uint32_t full = (1u << n) - 1u;
    // best[set][last]: the cheapest path through the stops of set that ends at last.
    std::vector<double> best(static_cast<size_t>(full + 1) * static_cast<size_t>(n), kInfinity);
    // The -1 stays on the stop a path starts with and ends the walk back.
    std::vector<int32_t> previous(best.size(), -1);
    auto at = [n](uint32_t set, int32_t last) {
        return static_cast<size_t>(set) * static_cast<size_t>(n) + last;
    };
    for (int32_t s = 0; s < n; ++s) {
        if (preserveFirst && s != 0) {
            continue;
        }
        // A preserved last stop may not start a path, since n is at least 2 and other stops must
        // come before it.
        if (preserveLast && s == n - 1 && n > 1) {
            continue;
        }
        best[at(1u << s, s)] = 0.0;
    }
    // Adding a stop makes the set's number larger, so counting upwards finishes every smaller set
    // before it is extended.
    for (uint32_t set = 1; set <= full; ++set) {
        for (int32_t last = 0; last < n; ++last) {
            const double cost = best[at(set, last)];
            if (!(set & (1u << last)) || cost == kInfinity) {
                continue;
            }
            for (int32_t next = 0; next < n; ++next) {
                if (set & (1u << next)) {
                    continue;
                }
                const uint32_t grown = set | (1u << next);
                // A preserved last stop comes only when it completes the path.
                if (preserveLast && next == n - 1 && grown != full) {
                    continue;
                }
                const double extended = cost + Leg(costs, n, last, next);
                if (extended < best[at(grown, next)]) {
                    best[at(grown, next)] = extended;
                    previous[at(grown, next)] = last;
                }
            }
        }
    }
    HeldKarpResult result{kInfinity, {}};
    int32_t end = -1;
    for (int32_t last = 0; last < n; ++last) {
        if (preserveLast && last != n - 1) {
            continue;
        }
        // The strict comparison leaves end at -1 when every full path is infinite, and the result
        // then keeps an empty order.
        if (best[at(full, last)] < result.cost) {
            result.cost = best[at(full, last)];
            end = last;
        }
    }
    if (end < 0) {
        return result;
    }
    uint32_t set = full;
    for (int32_t stop = end; stop >= 0;) {
        result.order.insert(result.order.begin(), stop);
        // The entry must be read before the stop leaves the set, because it is stored under the
        // set that still includes it.
        const int32_t before = previous[at(set, stop)];
        set &= ~(1u << stop);
        stop = before;
    }
    return result;
}

// An order of one stop or none has no legs and costs 0.
double OrderCost(const std::vector<double>& costs, int32_t n, const std::vector<int32_t>& order) {
    double total = 0.0;
    for (size_t k = 1; k < order.size(); ++k) {
        total += Leg(costs, n, order[k - 1], order[k]);
    }
    return total;
}

HeldKarpResult CheapestRelocation(const std::vector<double>& costs,
                                  int32_t n,
                                  const std::vector<int32_t>& order,
                                  bool preserveFirst,
                                  bool preserveLast) {
    if (order.size() != static_cast<size_t>(n)) {
        throw std::invalid_argument("CheapestRelocation: an order of every stop");
    }
    // The bounds are positions in the given order, not stop numbers. With four stops and both ends
    // preserved, only positions 1 and 2 take part.
    const int32_t first = preserveFirst ? 1 : 0;
    const int32_t last = preserveLast ? n - 2 : n - 1;
    HeldKarpResult result{kInfinity, {}};
    for (int32_t from = first; from <= last; ++from) {
        for (int32_t to = first; to <= last; ++to) {
            if (to == from) {
                continue;
            }
            std::vector<int32_t> moved = order;
            const int32_t stop = moved[static_cast<size_t>(from)];
            moved.erase(moved.begin() + from);
            // The target position counts after the removal: moving position 0 to 2 in 0, 1, 2, 3
            // leaves 1, 2, 3 and then gives 1, 2, 0, 3.
            moved.insert(moved.begin() + to, stop);
            const double cost = OrderCost(costs, n, moved);
            if (cost < result.cost) {
                result = {cost, std::move(moved)};
            }
        }
    }
    return result;
}

}  // namespace host::oracle
