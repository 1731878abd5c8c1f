#pragma once

// Generated grids for the suites: option builders, the seeded grid cases the parity suites compare searches
// on, and the comparison of one search's distances with an oracle's.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/traversal.h"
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

// Every option at once: asymmetry, one-ways, missing edges, three hierarchy levels, turn restrictions and
// costs, time zones, the rush hour and jitter.
inline GridOptions EveryGridOption() {
    return {.asymmetry = 0.25,
            .oneWayFraction = 0.25,
            .missingFraction = 0.1,
            .hierarchyLevels = 3,
            .hierarchySpacing = 2,
            .turnRestrictionFraction = 0.1,
            .turnCostFraction = 0.3,
            .timeZoneBands = 3,
            .rushHour = true,
            .jitter = 0.2};
}

// The size of one parity grid case and the barriers its seed draws.
struct GridSize {
    int32_t rows;
    int32_t cols;
    int32_t barriers;
};

// The nine seeded grid cases the parity suites compare searches on, each at the size a suite gives it (a
// suite that searches through COM runs smaller grids): one-ways and missing edges, barriers, hierarchy
// limits, turns under each U-turn policy, and everything at once.
inline std::vector<GridCase> ParityGridCases(std::span<const GridSize, 9> sizes) {
    constexpr int32_t kAll = kAllHierarchyLevels;
    GridOptions everything = Options(0.15, 0.1, 3, 0.1, 0.4);
    everything.hierarchySpacing = 2;

    struct Kind {
        const char* name;
        GridOptions options;
        uint32_t seed;
        int32_t maxLevel;
        int32_t policy;
    };

    // clang-format off
    const Kind kinds[] = {
        {"one-ways and missing edges", Options(0.2, 0.1, 0, 0.0, 0.0), 3, kAll, 1},
        {"junction and edge barriers", Options(0.1, 0.05, 0, 0.0, 0.0), 5, kAll, 1},
        {"hierarchy limit 2 of 3", Options(0.1, 0.0, 3, 0.0, 0.0), 7, 2, 1},
        {"hierarchy limit 1 of 2", Options(0.0, 0.0, 2, 0.0, 0.0), 8, 1, 1},
        {"turn restrictions and costs", Options(0.1, 0.05, 0, 0.15, 0.4), 11, kAll, 1},
        {"turns without U-turns", Options(0.15, 0.1, 0, 0.15, 0.4), 12, kAll, 0},
        {"turns, U-turns at dead ends", Options(0.15, 0.15, 0, 0.1, 0.4), 13, kAll, 2},
        {"turns, U-turns at dead ends and intersections", Options(0.15, 0.15, 0, 0.1, 0.4), 14, kAll, 3},
        {"everything at once", everything, 21, 2, 0},
    };
    // clang-format on
    std::vector<GridCase> cases;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const Kind& kind = kinds[i];
        const GridSize& size = sizes[i];
        cases.push_back({kind.name,
                         {size.rows, size.cols, 100.0, kind.seed},
                         kind.options,
                         kind.maxLevel,
                         kind.policy,
                         size.barriers});
    }
    return cases;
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
