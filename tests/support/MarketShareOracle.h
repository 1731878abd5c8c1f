#pragma once

// Brute force for the market-share search: a dense demand-by-facility table of attractiveness (a negative
// value or none means "not attracted"), the closed-form gravity (Huff) share of a choice, and the best share
// over every choice of p candidate facilities.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace meridane::testing {

struct MarketShareMatrix {
    int32_t facilities = 0;
    int32_t demands = 0;
    // cells[d * facilities + f]: the attraction of facility f for demand point d; negative when none.
    std::vector<double> cells;
    std::vector<double> weights;
    std::vector<uint8_t> competitor;
    std::vector<uint8_t> required;

    double Attraction(int32_t d, int32_t f) const { return cells[static_cast<size_t>(d) * facilities + f]; }
};

// The weight each chosen facility captures at each demand point: w(d) x its attraction over the summed
// attraction of the chosen facilities and the competitors ([d][f], 0 where it attracts nothing).
std::vector<std::vector<double>> HuffCaptures(const MarketShareMatrix& matrix,
                                              const std::vector<int32_t>& chosen);

// The weight the chosen facilities other than competitors capture (competitors count as rivals whether or
// not they are listed).
double HuffShare(const MarketShareMatrix& matrix, const std::vector<int32_t>& chosen);

struct MarketShareBest {
    double captured = -1.0;
    std::vector<int32_t> chosen;
};

// The best captured weight over every choice of p candidates (facilities that are not competitors) that
// holds every required one; captured -1 when there is no such choice.
MarketShareBest BestMarketShare(const MarketShareMatrix& matrix, int32_t p);

// The least p whose best share reaches target weight; -1 when none does.
int32_t LeastCountReaching(const MarketShareMatrix& matrix, double target);

}  // namespace meridane::testing
