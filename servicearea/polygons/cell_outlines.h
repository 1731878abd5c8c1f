#pragma once

// Filling the region that a traced cell outline encloses, span by span on the sorted outline ids instead of
// a flood fill.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "containers/HybridBitSet.h"

namespace meridane {

// The builder's marks of cells that border an outline from outside its region.
using GapMarks = std::unordered_set<uint64_t>;

// Sets every outline cell in the set and, between consecutive outline ids a < b of the sorted outline, the
// cells a to b unless a + 1 is a gap mark or a + 1 is b. With reset the set is cleared first (its size and
// column count stay). Sorts the outline. Throws std::bad_alloc.
void FillOutlineSpans(HybridBitSet& cells,
                      std::vector<uint64_t>& outline,
                      const GapMarks& gapMarks,
                      bool reset);

}  // namespace meridane
