#pragma once

// What the parity tests share: the seeded grids they compare searches on and the comparison of one
// search's distances with an oracle's.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/GridGenerator.h"

namespace host::testing {

// A grid to search on: its size and seed, its options, the hierarchy limit, the U-turn policy and how many
// barriers the seed draws.
struct GridCase {
    const char* name;
    GridSpec layout;
    GridOptions options;
    int32_t maxLevel;
    int32_t policy;
    int32_t barriers;
};

// Grid options with an asymmetry of 0.3 and the given fractions and hierarchy levels.
inline GridOptions Options(
    double oneWays, double missing, int32_t levels, double turnRestrictions, double turnCosts) {
    GridOptions o;
    o.asymmetry = 0.3;
    o.oneWayFraction = oneWays;
    o.missingFraction = missing;
    o.hierarchyLevels = levels;
    o.turnRestrictionFraction = turnRestrictions;
    o.turnCostFraction = turnCosts;
    return o;
}

// The restrictions a grid may have (a turn restriction only when asked to).
inline const std::vector<std::string> kGridRestrictions = {"Oneway", "TurnRestriction"};

// Expects the same distance to every junction, unreachable ones included; returns how many junctions the
// oracle reaches, so that a case whose sources reach nothing shows.
inline int32_t ExpectSameDistances(const std::vector<double>& expected, const std::vector<double>& actual) {
    EXPECT_EQ(expected.size(), actual.size());
    if (expected.size() != actual.size()) {
        return 0;
    }
    int32_t reached = 0;
    for (size_t j = 0; j < expected.size(); ++j) {
        if (std::isinf(expected[j])) {
            EXPECT_TRUE(std::isinf(actual[j])) << "junction " << j + 1;
            continue;
        }
        ++reached;
        EXPECT_NEAR(actual[j], expected[j], 1e-9 * std::max(1.0, std::abs(expected[j])))
            << "junction " << j + 1;
    }
    return reached;
}

}  // namespace host::testing
