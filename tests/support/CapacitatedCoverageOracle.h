#pragma once

// Checks for the capacitated coverage search, written from the instance alone: a dense facility-by-demand
// cost matrix with capacities and weights, the soundness of any allocation state over it, and the
// lexicographic optimum (covered weight first, then weighted cost) of small instances by enumeration.

#include <cstdint>
#include <string>
#include <vector>

namespace meridane::testing {

struct CapacitatedInstance {
    int32_t facilities = 0;
    int32_t demands = 0;
    // The cost that marks a demand point out of a facility's reach.
    double defaultCost = 0.0;
    // cells[f * demands + j]: facility f's cost to demand point j, defaultCost when out of reach.
    std::vector<double> cells;
    std::vector<double> weights;
    std::vector<double> capacities;
    std::vector<uint8_t> required;

    double Cost(int32_t f, int32_t j) const { return cells[static_cast<size_t>(f) * demands + j]; }

    bool Reaches(int32_t f, int32_t j) const { return Cost(f, j) != defaultCost; }
};

// One facility as a search state shows it.
struct CapacitatedFacilityView {
    bool chosen = false;
    std::vector<uint32_t> allocated;
    double used = 0.0;
    double cost = 0.0;
};

struct CapacitatedStateView {
    std::vector<CapacitatedFacilityView> facilities;
    // Per demand point: the allocated cost (negative = not allocated) and the allocated mark.
    std::vector<double> allocatedCost;
    std::vector<bool> marked;
    int32_t allocatedCount = 0;
};

// Empty when every allocated demand point lies in exactly one chosen facility's list (and only those are
// marked and counted), that facility reaches it at the recorded cost, every used weight and cost equals
// its list's sums and stays within capacity + tolerance, and no more than p facilities are chosen; else
// the first fault found.
std::string CheckCapacitatedState(const CapacitatedInstance& instance,
                                  const CapacitatedStateView& state,
                                  int32_t p,
                                  double tolerance);

struct CoverageOptimum {
    double covered = 0.0;
    double cost = 0.0;
};

// Covered weight and weighted cost of an allocation (facility per demand point, -1 = none); the caller
// checks it is sound.
CoverageOptimum AllocationValue(const CapacitatedInstance& instance, const std::vector<int32_t>& facilityOf);

// The lexicographic optimum over every choice of p facilities holding the required ones and every
// single-source allocation within capacity: exhaustive, for a handful of facilities and demand points.
CoverageOptimum CapacitatedOptimum(const CapacitatedInstance& instance, int32_t p, double tolerance);

}  // namespace meridane::testing
