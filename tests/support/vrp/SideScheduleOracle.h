#pragma once

// An independent reference for choosing the sides of the street of a fixed route's stops: every side
// combination is scheduled by the textbook earliest-arrival rule (leave each stop as soon as it is served,
// wait for a window's start, pay the penalty factor for every unit served after a window's end, never
// arrive after its hard end) over every start time at which the total can bend and every window choice.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vrptest {

// One stop of the route: the nodes it can be served at (one, or a No U-turn order's left and right side; -1
// for a stop without a node, whose legs cost no travel), its service time and up to two windows. A hard
// end of kOpenEnd or more sets no limit.
struct SideStop {
    std::vector<int32_t> nodes;
    double service = 0.0;
    int32_t windowCount = 0;
    double start[2] = {};
    double end[2] = {};
    double hardEnd[2] = {};
};

inline constexpr double kOpenEnd = 3.4028234663852886e38;

// The travel time from one node to another; negative where the leg cannot be driven.
using NodeTravel = std::function<double(int32_t from, int32_t to)>;

struct SideScheduleProblem {
    std::vector<SideStop> stops;
    NodeTravel travel;
    double penalty = 1.0;
    // The first stop is reached at a time in [earliest, latest]; at any time when earliest < 0.
    double earliest = 0.0;
    double latest = 0.0;
};

// The least total of leg costs (travel plus the service of the stop left, rounded up to multiples of 2^-20
// as the scheduler compares them), waiting and penalised lateness with stop i served at nodes[side[i]];
// nullopt when no schedule keeps every hard end.
std::optional<double> SideScheduleCost(const SideScheduleProblem& problem, const std::vector<size_t>& side);

struct BestSides {
    // nullopt when no side combination has a schedule.
    std::optional<double> cost;
    std::vector<size_t> side;
    // How many combinations were scheduled.
    size_t combinations = 0;
};

// The best of all side combinations.
BestSides BestSideSchedule(const SideScheduleProblem& problem);

}  // namespace vrptest
