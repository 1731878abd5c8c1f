/*
 * Recomputes p-median figures straight from the cost matrix, keeping nothing between calls.
 * PMedianObjective scores one choice of facilities; PMedianOptimum applies it to every admissible
 * choice, and BestSingleSwapObjective to every choice one swap away. ExpectedSwapState scans the
 * matrix itself, because it needs the second least cost as well. Facility numbers in chosen index
 * arrays directly, so they must lie in 0 to facilities - 1.
 */
#include "tests/support/PMedianOracle.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace meridane::testing {

PMedianSwapState ExpectedSwapState(const PMedianMatrix& matrix, const std::vector<int32_t>& chosen) {
    const int32_t n = matrix.facilities;
    std::vector<bool> isChosen(static_cast<size_t>(n), false);
    for (const int32_t j : chosen) {
        isChosen[static_cast<size_t>(j)] = true;
    }
    PMedianSwapState state;
    state.gain.assign(static_cast<size_t>(n), 0.0);
    state.loss.assign(static_cast<size_t>(n), 0.0);
    for (int32_t u = 0; u < matrix.demands; ++u) {
        double d1 = std::numeric_limits<double>::infinity();
        double d2 = d1;
        int32_t b = -1;
        for (const int32_t j : chosen) {
            const auto& cell = matrix.cells[static_cast<size_t>(u) * n + j];
            if (!cell) {
                continue;
            }
            // The strict comparison keeps the first of equally cheap facilities as b and sends the
            // next to d2, so a tie costs nothing to remove.
            if (*cell < d1) {
                d2 = d1;
                d1 = *cell;
                b = j;
            } else if (*cell < d2) {
                d2 = *cell;
            }
        }
        // The cap also hides stored costs above the default; b is already set and still names the
        // least stored one.
        d1 = std::min(d1, matrix.defaultCost);
        d2 = std::min(d2, matrix.defaultCost);
        state.first.push_back(d1);
        state.second.push_back(d2);
        state.nearest.push_back(b);
        state.objective += d1;
        if (b != -1) {
            state.loss[static_cast<size_t>(b)] += d2 - d1;
        }
        for (int32_t j = 0; j < n; ++j) {
            const auto& cell = matrix.cells[static_cast<size_t>(u) * n + j];
            if (isChosen[static_cast<size_t>(j)] || !cell || !(*cell < d2)) {
                continue;
            }
            state.gain[static_cast<size_t>(j)] += std::max(0.0, d1 - *cell);
            // With d1 = 3, d2 = 8 and a cell of 5, gain grows by 0, loss by 5 and extra by 3:
            // swapping j for b saves 0 - 5 + 3 = -2, the step from 3 up to 5.
            if (b != -1) {
                state.extra[{j, b}] += d2 - std::max(d1, *cell);
            }
        }
    }
    return state;
}

double PMedianObjective(const PMedianMatrix& matrix, const std::vector<int32_t>& chosen) {
    double sum = 0.0;
    for (int32_t u = 0; u < matrix.demands; ++u) {
        double least = matrix.defaultCost;
        for (const int32_t j : chosen) {
            least = std::min(least, matrix.Cost(u, j));
        }
        sum += least;
    }
    return sum;
}

double PMedianOptimum(const PMedianMatrix& matrix, int32_t p, const std::vector<uint8_t>& required) {
    // Stays infinite when no choice fits, as when p exceeds the number of facilities.
    double best = std::numeric_limits<double>::infinity();
    std::vector<int32_t> chosen;
    const std::function<void(int32_t)> choose = [&](int32_t next) {
        if (static_cast<int32_t>(chosen.size()) == p) {
            // Complete only when no required facility is left out.
            if (std::find(required.begin() + next, required.end(), 1) == required.end()) {
                best = std::min(best, PMedianObjective(matrix, chosen));
            }
            return;
        }
        if (next == matrix.facilities) {
            return;
        }
        chosen.push_back(next);
        choose(next + 1);
        chosen.pop_back();
        // A required facility has no branch without it: with facility 1 of 3 required and p = 2,
        // only {0, 1} and {1, 2} are scored.
        if (!required[static_cast<size_t>(next)]) {
            choose(next + 1);
        }
    };
    choose(0);
    return best;
}

double BestSingleSwapObjective(const PMedianMatrix& matrix,
                               const std::vector<int32_t>& chosen,
                               const std::vector<uint8_t>& required) {
    double best = std::numeric_limits<double>::infinity();
    for (size_t k = 0; k < chosen.size(); ++k) {
        if (required[static_cast<size_t>(chosen[k])]) {
            continue;
        }
        for (int32_t j = 0; j < matrix.facilities; ++j) {
            if (std::find(chosen.begin(), chosen.end(), j) != chosen.end()) {
                continue;
            }
            std::vector<int32_t> swapped = chosen;
            swapped[k] = j;
            best = std::min(best, PMedianObjective(matrix, swapped));
        }
    }
    return best;
}

}  // namespace meridane::testing
