/*
 * Checks and solves small coverage instances by direct computation. CheckCapacitatedState rebuilds
 * the totals of a given state from its facility lists and describes the first mismatch.
 * CapacitatedOptimum goes through the facility sets of size p and hands each to Enumerate, which
 * assigns the demand points recursively and carries the best result from one set to the next.
 * AllocationValue scores a given allocation in the same terms, covered weight and weighted cost.
 * The search grows exponentially with both facilities and demand points.
 */
#include "tests/support/CapacitatedCoverageOracle.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace meridane::testing {
namespace {

// The margin is relative above magnitude 1 and absolute below it: values near 5000 may differ by
// 5e-6, values near 0 by 1e-9.
bool Close(double a, double b) {
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// With tolerance 0.01, covered weights 10 and 9.995 count as equal and the lower cost wins. The
// tolerance must be above 0, or the first test always holds and cost never decides. A full tie is
// not better, so the earlier result stays.
bool Better(const CoverageOptimum& a, const CoverageOptimum& b, double tolerance) {
    if (std::fabs(a.covered - b.covered) >= tolerance) {
        return a.covered > b.covered;
    }
    return a.cost < b.cost;
}

// Depth-first over the demand points: each goes to one chosen facility with room, or to none.
void Enumerate(const CapacitatedInstance& instance,
               const std::vector<int32_t>& chosen,
               int32_t j,
               std::vector<double>& used,
               CoverageOptimum current,
               double remainingWeight,
               double tolerance,
               CoverageOptimum& best) {
    // Even serving all the remaining points could not reach the best. With 3 covered, 4 remaining
    // and a best of 8, the branch ends at 7; a branch that can still equal the best goes on, as it
    // may cost less.
    if (current.covered + remainingWeight < best.covered - tolerance) {
        return;
    }
    if (j == instance.demands) {
        if (Better(current, best, tolerance)) {
            best = current;
        }
        return;
    }
    const double w = instance.weights[static_cast<size_t>(j)];
    for (const int32_t f : chosen) {
        if (!instance.Reaches(f, j) ||
            used[static_cast<size_t>(f)] + w > instance.capacities[static_cast<size_t>(f)]) {
            continue;
        }
        used[static_cast<size_t>(f)] += w;
        Enumerate(instance, chosen, j + 1, used,
                  {current.covered + w, current.cost + w * instance.Cost(f, j)}, remainingWeight - w,
                  tolerance, best);
        // Gives the room back before the next facility is tried, since all branches share one
        // vector.
        used[static_cast<size_t>(f)] -= w;
    }
    // Leaving the point out is also tried when a facility has room, because its weight may block
    // heavier points later. The remaining weight drops without a gain in coverage, which tightens
    // the bound above.
    Enumerate(instance, chosen, j + 1, used, current, remainingWeight - w, tolerance, best);
}

}  // namespace

// Returns an empty string for a consistent state. The facility lists are read first, because the
// later checks compare the marks and the count with the owners found there.
std::string CheckCapacitatedState(const CapacitatedInstance& instance,
                                  const CapacitatedStateView& state,
                                  int32_t p,
                                  double tolerance) {
    std::ostringstream fault;
    std::vector<int32_t> owner(static_cast<size_t>(instance.demands), -1);
    int32_t chosenCount = 0;
    int32_t listed = 0;
    for (int32_t f = 0; f < instance.facilities; ++f) {
        const CapacitatedFacilityView& facility = state.facilities[static_cast<size_t>(f)];
        if (!facility.chosen) {
            if (!facility.allocated.empty() || facility.used != 0.0) {
                fault << "unchosen facility " << f << " holds demand";
                return fault.str();
            }
            continue;
        }
        ++chosenCount;
        double used = 0.0;
        double cost = 0.0;
        for (const uint32_t j : facility.allocated) {
            // Has to come before the index is used on owner and the other arrays.
            if (j >= static_cast<uint32_t>(instance.demands)) {
                fault << "facility " << f << " lists demand " << j;
                return fault.str();
            }
            if (owner[j] >= 0) {
                fault << "demand " << j << " in the lists of " << owner[j] << " and " << f;
                return fault.str();
            }
            owner[j] = f;
            ++listed;
            if (!instance.Reaches(f, static_cast<int32_t>(j))) {
                fault << "facility " << f << " does not reach demand " << j;
                return fault.str();
            }
            // The recorded cost is per unit of weight; the weight enters in the facility's sum
            // below.
            if (!Close(state.allocatedCost[j], instance.Cost(f, static_cast<int32_t>(j)))) {
                fault << "demand " << j << " records cost " << state.allocatedCost[j] << " at " << f;
                return fault.str();
            }
            used += instance.weights[j];
            cost += instance.weights[j] * instance.Cost(f, static_cast<int32_t>(j));
        }
        if (!Close(used, facility.used) || !Close(cost, facility.cost)) {
            fault << "facility " << f << " records " << facility.used << " / " << facility.cost
                  << ", its list " << used << " / " << cost;
            return fault.str();
        }
        if (used > instance.capacities[static_cast<size_t>(f)] + tolerance) {
            fault << "facility " << f << " uses " << used << " over "
                  << instance.capacities[static_cast<size_t>(f)];
            return fault.str();
        }
    }
    // Fewer than p is accepted here, whereas CapacitatedOptimum considers sets of exactly p.
    if (chosenCount > p) {
        fault << chosenCount << " facilities chosen for p " << p;
        return fault.str();
    }
    for (int32_t j = 0; j < instance.demands; ++j) {
        const bool inList = owner[static_cast<size_t>(j)] >= 0;
        // A negative recorded cost means unallocated, so a cost of 0 counts as allocated. List,
        // mark and cost must all agree.
        if (inList != state.marked[static_cast<size_t>(j)] ||
            inList != (state.allocatedCost[static_cast<size_t>(j)] >= 0.0)) {
            fault << "demand " << j
                  << (inList ? " listed but not marked allocated" : " marked but in no list");
            return fault.str();
        }
    }
    if (listed != state.allocatedCount) {
        fault << listed << " listed, " << state.allocatedCount << " counted";
        return fault.str();
    }
    return {};
}

// A negative entry leaves the point unserved. Weights 2 and 3 with entries 0 and -1 and a unit
// cost of 4 give covered 2 and cost 8. Reach and capacity are not tested.
CoverageOptimum AllocationValue(const CapacitatedInstance& instance, const std::vector<int32_t>& facilityOf) {
    CoverageOptimum value;
    for (int32_t j = 0; j < instance.demands; ++j) {
        const int32_t f = facilityOf[static_cast<size_t>(j)];
        if (f >= 0) {
            value.covered += instance.weights[static_cast<size_t>(j)];
            value.cost += instance.weights[static_cast<size_t>(j)] * instance.Cost(f, j);
        }
    }
    return value;
}

CoverageOptimum CapacitatedOptimum(const CapacitatedInstance& instance, int32_t p, double tolerance) {
    // Starts below an allocation that serves nothing, which covers 0, so for tolerances up to 1
    // the first complete one replaces it. A returned -1 then means that no set of p facilities
    // holds the required ones.
    CoverageOptimum best{-1.0, 0.0};
    double total = 0.0;
    for (const double w : instance.weights) {
        total += w;
    }
    // Each bit of the mask is one facility: with three there are 8 masks, and mask 5 chooses
    // facilities 0 and 2. The shift needs fewer than 32 facilities.
    const uint32_t subsets = 1u << instance.facilities;
    for (uint32_t mask = 0; mask < subsets; ++mask) {
        std::vector<int32_t> chosen;
        bool holdsRequired = true;
        for (int32_t f = 0; f < instance.facilities; ++f) {
            if (mask & (1u << f)) {
                chosen.push_back(f);
            } else if (instance.required[static_cast<size_t>(f)]) {
                holdsRequired = false;
            }
        }
        if (!holdsRequired || static_cast<int32_t>(chosen.size()) != p) {
            continue;
        }
        std::vector<double> used(static_cast<size_t>(instance.facilities), 0.0);
        Enumerate(instance, chosen, 0, used, {}, total, tolerance, best);
    }
    return best;
}

}  // namespace meridane::testing
