#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/vrp/Instances.h"

namespace vrptest {

// The route solver's improvement step over a path from its first to its last city, written from the step's
// rules alone under the instance's distances: a tabu search of at most 300 iterations that ends after 50
// without a new best, taking at each iteration the cheapest admissible move, worsening or not. Its moves
// are the relocation of one city (cities by position, then target positions upwards) and the reversal of
// a stretch (stretches grouped by the sum of their end positions, sums upwards, each group grown from its
// middle outwards and cut at its first refused stretch); the first of equal moves wins, relocations before
// reversals. A moved city is refused for 8 iterations unless its move beats the best path met. Returns
// that best path.
std::vector<uint32_t> TourTabuOracle(const TspInstance& instance, std::vector<uint32_t> path);

// The route solver's construction of a closed tour from the instance's first city, written from its rules
// alone: the waiting city whose cheapest insertion adds least (the smaller city on a tie) goes to its first
// cheapest position, and after each insertion a tabu search like the one above, over relocations alone and
// ending after 8 iterations without a new best, reorders the path. Returns the path from city 0 to city 0.
std::vector<uint32_t> TourInsertionOracle(const TspInstance& instance);

}  // namespace vrptest
