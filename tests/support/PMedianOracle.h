#pragma once

// Brute force for the p-median swap search: a dense facility-by-demand cost matrix in which a cell may hold
// no cost (it then reads as the default), the search state a choice of facilities implies, and the optimum
// over every choice of p facilities.

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace meridane::testing {

struct PMedianMatrix {
    int32_t facilities = 0;
    int32_t demands = 0;
    double defaultCost = 0.0;
    // cells[u * facilities + j]: the cost of demand point u at facility j, empty when none is stored.
    std::vector<std::optional<double>> cells;

    double Cost(int32_t u, int32_t j) const {
        const auto& cell = cells[static_cast<size_t>(u) * facilities + j];
        return cell ? *cell : defaultCost;
    }
};

// What a swap search keeps for a choice: per demand point the two least costs among the chosen facilities
// (the default when fewer are stored) and the facility of the least stored one (-1 when none); per facility
// the gain of inserting it (unchosen only) and the loss of removing it; per (inserted, removed) pair the
// correction to gain - loss.
struct PMedianSwapState {
    std::vector<double> first;
    std::vector<double> second;
    std::vector<int32_t> nearest;
    std::vector<double> gain;
    std::vector<double> loss;
    std::map<std::pair<int32_t, int32_t>, double> extra;
    double objective = 0.0;
};

PMedianSwapState ExpectedSwapState(const PMedianMatrix& matrix, const std::vector<int32_t>& chosen);

// The sum over demand points of the least cost to a chosen facility.
double PMedianObjective(const PMedianMatrix& matrix, const std::vector<int32_t>& chosen);

// The least objective over every choice of p facilities holding all required ones.
double PMedianOptimum(const PMedianMatrix& matrix, int32_t p, const std::vector<uint8_t>& required);

// The least objective over the choices one swap (a chosen, non-required facility out, an unchosen one in)
// away from chosen.
double BestSingleSwapObjective(const PMedianMatrix& matrix,
                               const std::vector<int32_t>& chosen,
                               const std::vector<uint8_t>& required);

}  // namespace meridane::testing
