#pragma once

// The cheapest visiting order of a few stops by Held and Karp's dynamic programme over subsets: an
// independent oracle for the sequencing of a route's stops. Costs are a dense matrix by stop (row from,
// column to); a negative or infinite entry has no route. The path visits every stop once; a preserved first
// stop starts it and a preserved last stop ends it, while an end that is not preserved costs nothing to
// reach or to leave. Exponential in the stop count: up to 16 stops.

#include <cstdint>
#include <vector>

namespace host::oracle {

struct HeldKarpResult {
    // The cost of the cheapest order; infinity when no order has a route on every leg.
    double cost;
    // One cheapest order by stop index (empty when there is none).
    std::vector<int32_t> order;
};

// costs holds n x n values (n >= 2).
HeldKarpResult HeldKarpOrder(const std::vector<double>& costs,
                             int32_t n,
                             bool preserveFirst,
                             bool preserveLast);

// The cost of a given order over the matrix (infinity when a leg has no route).
double OrderCost(const std::vector<double>& costs, int32_t n, const std::vector<int32_t>& order);

// The cheapest order one relocation away from a given one: one stop taken out and put back at another
// place, a preserved first or last stop staying where it is. Infinity and no order when fewer than two
// stops may move.
HeldKarpResult CheapestRelocation(const std::vector<double>& costs,
                                  int32_t n,
                                  const std::vector<int32_t>& order,
                                  bool preserveFirst,
                                  bool preserveLast);

}  // namespace host::oracle
