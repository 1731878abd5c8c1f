#pragma once

// A synthetic network of three hierarchy levels for the suites of the hierarchical searches: a seeded grid
// whose every ninth row and column is level 1 and every third other one level 2, the rest level 3, with
// asymmetric costs and one-ways, read back through the ".hnet" loader so that its levels reach the network
// through the level column of the text form, as they would from a file.

#include <array>
#include <cstdint>

#include "host/model/GridGenerator.h"
#include "host/model/HnetParser.h"
#include "host/model/HnetWriter.h"
#include "host/model/NetworkModel.h"

namespace host::testing {

inline GridOptions ThreeLevelOptions(double oneWays = 0.1) {
    GridOptions o;
    o.asymmetry = 0.3;
    o.oneWayFraction = oneWays;
    o.hierarchyLevels = 3;
    o.hierarchySpacing = 3;
    return o;
}

inline NetworkResult ThreeLevelNetwork(const GridSpec& layout, double oneWays = 0.1) {
    NetworkResult grid = GenerateGrid(layout, ThreeLevelOptions(oneWays));
    if (!grid.ok()) {
        return grid;
    }
    return ParseHnet(WriteHnet(*grid.network));
}

// How many edges each level 1 .. 3 has (index 0: edges of any other value), by their along value.
inline std::array<int32_t, 4> LevelCounts(const NetworkModel& network) {
    std::array<int32_t, 4> counts{};
    const int32_t hierarchy = network.HierarchyAttribute();
    for (int32_t e = 1; e <= network.EdgeCount(); ++e) {
        const double level =
            hierarchy < 0 ? 0.0 : network.Value(hierarchy, ElementType::Edge, e, Direction::Along);
        ++counts[level == 1.0 || level == 2.0 || level == 3.0 ? static_cast<size_t>(level) : 0];
    }
    return counts;
}

}  // namespace host::testing
