#pragma once

// Turn categories of the route-index searches: every label, every ".lix" label byte and every leg of an arc
// carries one, from 0 to 6. Walking an arc combines the categories met on the way; 5 is neutral and 6
// forbids the step.

#include <cstdint>

namespace meridane {

inline constexpr uint8_t kTurnCategoryNeutral = 5;
inline constexpr uint8_t kTurnCategoryForbidden = 6;

// Row a, column b; the rule is not symmetric ((0, 2) gives 3, (2, 0) gives 4).
inline constexpr uint8_t kTurnCategoryTable[7][7] = {
    {0, 1, 3, 3, 1, 0, 6}, {1, 6, 6, 6, 6, 1, 6}, {4, 6, 2, 6, 4, 2, 6}, {1, 6, 3, 6, 1, 3, 6},
    {4, 6, 6, 6, 6, 4, 6}, {0, 1, 2, 3, 4, 5, 6}, {6, 6, 6, 6, 6, 6, 6},
};

// A category above 6 comes only from a corrupt label byte: it forbids the step.
constexpr uint8_t CombineTurnCategories(uint8_t a, uint8_t b) noexcept {
    if (a > kTurnCategoryForbidden || b > kTurnCategoryForbidden) {
        return kTurnCategoryForbidden;
    }
    return kTurnCategoryTable[a][b];
}

}  // namespace meridane
