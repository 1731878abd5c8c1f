/*
 * Splits each demand point's weight among the facilities that attract it, in proportion to
 * attraction, and finds the best choice by trying subsets. HuffShare sums what HuffCaptures
 * splits, BestMarketShare scores the subsets of one size with it, and LeastCountReaching raises
 * that size until the target is met. No state is kept between calls, and the work grows with the
 * number of subsets, so it suits small matrices.
 */
#include "tests/support/MarketShareOracle.h"

#include <algorithm>

namespace meridane::testing {

namespace {

// Works on its own copy of the list. A competitor already listed is not added again, since a
// second entry would count its attraction twice in the sum.
std::vector<int32_t> WithCompetitors(const MarketShareMatrix& matrix, std::vector<int32_t> chosen) {
    for (int32_t f = 0; f < matrix.facilities; ++f) {
        if (matrix.competitor[static_cast<size_t>(f)] &&
            std::find(chosen.begin(), chosen.end(), f) == chosen.end()) {
            chosen.push_back(f);
        }
    }
    return chosen;
}

}  // namespace

std::vector<std::vector<double>> HuffCaptures(const MarketShareMatrix& matrix,
                                              const std::vector<int32_t>& chosen) {
    const std::vector<int32_t> all = WithCompetitors(matrix, chosen);
    std::vector<std::vector<double>> captures(
        static_cast<size_t>(matrix.demands),
        std::vector<double>(static_cast<size_t>(matrix.facilities), 0.0));
    for (int32_t d = 0; d < matrix.demands; ++d) {
        double sum = 0.0;
        for (const int32_t f : all) {
            // A negative attraction means none, so it adds 0 rather than shrinking the rivals'
            // total.
            sum += std::max(0.0, matrix.Attraction(d, f));
        }
        // With nothing attracting the point its row stays 0, which also avoids a division by zero.
        if (sum <= 0.0) {
            continue;
        }
        for (const int32_t f : all) {
            const double a = matrix.Attraction(d, f);
            if (a > 0.0) {
                // With weight 100 and attractions 3 and 1, the captures are 75 and 25.
                captures[static_cast<size_t>(d)][static_cast<size_t>(f)] =
                    matrix.weights[static_cast<size_t>(d)] * a / sum;
            }
        }
    }
    return captures;
}

double HuffShare(const MarketShareMatrix& matrix, const std::vector<int32_t>& chosen) {
    const std::vector<std::vector<double>> captures = HuffCaptures(matrix, chosen);
    double share = 0.0;
    for (const auto& row : captures) {
        for (int32_t f = 0; f < matrix.facilities; ++f) {
            if (!matrix.competitor[static_cast<size_t>(f)]) {
                share += row[static_cast<size_t>(f)];
            }
        }
    }
    return share;
}

MarketShareBest BestMarketShare(const MarketShareMatrix& matrix, int32_t p) {
    std::vector<int32_t> candidates;
    for (int32_t f = 0; f < matrix.facilities; ++f) {
        if (!matrix.competitor[static_cast<size_t>(f)]) {
            candidates.push_back(f);
        }
    }
    MarketShareBest best;
    const int32_t c = static_cast<int32_t>(candidates.size());
    if (p < 0 || p > c) {
        return best;
    }
    // Every p-subset of the candidates, as a selection mask in lexicographic order.
    std::vector<uint8_t> take(static_cast<size_t>(c), 0);
    // Ones first is the lexicographically greatest mask, so prev_permutation reaches them all: for
    // c = 3 and p = 2, 110, 101, 011.
    std::fill(take.begin(), take.begin() + p, 1);
    do {
        std::vector<int32_t> chosen;
        bool holdsRequired = true;
        for (int32_t k = 0; k < c; ++k) {
            const int32_t f = candidates[static_cast<size_t>(k)];
            if (take[static_cast<size_t>(k)]) {
                chosen.push_back(f);
            } else if (matrix.required[static_cast<size_t>(f)]) {
                holdsRequired = false;
            }
        }
        if (!holdsRequired) {
            // In a do-while this jumps to the condition, so the mask still advances.
            continue;
        }
        const double share = HuffShare(matrix, chosen);
        // Strictly greater keeps the first of tied choices; starting from -1 lets a share of 0
        // win.
        if (share > best.captured) {
            best.captured = share;
            best.chosen = chosen;
        }
    } while (std::prev_permutation(take.begin(), take.end()));
    return best;
}

int32_t LeastCountReaching(const MarketShareMatrix& matrix, double target) {
    for (int32_t p = 1; p <= matrix.facilities; ++p) {
        const MarketShareBest best = BestMarketShare(matrix, p);
        // The test against 0 keeps "no such choice" (-1) from meeting a negative target.
        if (best.captured >= 0.0 && best.captured >= target) {
            return p;
        }
    }
    return -1;
}

}  // namespace meridane::testing
