#include "tests/support/vrp/SideScheduleOracle.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vrptest {

namespace {

double RoundedUp(double cost) {
    return std::ldexp(std::ceil(std::ldexp(cost, 20)), -20);
}

// The forward schedule from one start time with one window per stop; nullopt when a hard end is missed
// or a leg cannot be driven.
std::optional<double> Simulate(const SideScheduleProblem& problem,
                               const std::vector<int32_t>& window,
                               const std::vector<double>& legs,
                               double t0) {
    const std::vector<SideStop>& stops = problem.stops;
    double arrival = t0;
    double cost = 0.0;
    for (size_t i = 0; i < stops.size(); ++i) {
        const SideStop& stop = stops[i];
        double serviceStart = arrival;
        if (stop.windowCount > 0) {
            const int32_t w = window[i];
            if (stop.hardEnd[w] < kOpenEnd && arrival > stop.hardEnd[w]) {
                return std::nullopt;
            }
            // A window that opens at or before time 0 never holds the vehicle back.
            if (stop.start[w] > 0.0 && arrival < stop.start[w]) {
                cost += stop.start[w] - arrival;
                serviceStart = stop.start[w];
            }
            if (stop.end[w] < kOpenEnd && serviceStart > stop.end[w]) {
                cost += problem.penalty * (serviceStart - stop.end[w]);
            }
        }
        if (i + 1 < stops.size()) {
            if (legs[i] < 0.0) {
                return std::nullopt;
            }
            cost += legs[i];
            arrival = serviceStart + legs[i];
        }
    }
    return cost;
}

}  // namespace

std::optional<double> SideScheduleCost(const SideScheduleProblem& problem, const std::vector<size_t>& side) {
    const std::vector<SideStop>& stops = problem.stops;
    const size_t m = stops.size();
    if (m == 0) {
        return 0.0;
    }
    // The leg out of each stop: travel between the chosen nodes plus the stop's service.
    std::vector<double> legs(m, 0.0);
    for (size_t i = 0; i + 1 < m; ++i) {
        const int32_t a = stops[i].nodes[side[i]];
        const int32_t b = stops[i + 1].nodes[side[i + 1]];
        const double travel = a < 0 || b < 0 ? 0.0 : problem.travel(a, b);
        legs[i] = travel < 0.0 ? -1.0 : RoundedUp(travel + stops[i].service);
    }
    // The total bends only where the arrival without waiting meets a window's start, end or hard end, so
    // the best start is one of those or an end of the start range.
    const bool free = problem.earliest < 0.0;
    std::vector<double> starts;
    if (free) {
        starts.push_back(0.0);
    } else {
        starts.push_back(problem.earliest);
        starts.push_back(problem.latest);
    }
    double before = 0.0;
    for (size_t i = 0; i < m; ++i) {
        for (int32_t w = 0; w < stops[i].windowCount; ++w) {
            for (const double bound : {stops[i].start[w], stops[i].end[w], stops[i].hardEnd[w]}) {
                if (bound >= kOpenEnd) {
                    continue;
                }
                const double t = bound - before;
                starts.push_back(free ? t : std::clamp(t, problem.earliest, problem.latest));
            }
        }
        if (i + 1 < m) {
            before += std::max(legs[i], 0.0);
        }
    }
    // Every choice among the windows of the stops that have two.
    std::vector<size_t> twoWindows;
    for (size_t i = 0; i < m; ++i) {
        if (stops[i].windowCount == 2) {
            twoWindows.push_back(i);
        }
    }
    std::optional<double> best;
    std::vector<int32_t> window(m, 0);
    for (size_t mask = 0; mask < (size_t{1} << twoWindows.size()); ++mask) {
        for (size_t k = 0; k < twoWindows.size(); ++k) {
            window[twoWindows[k]] = static_cast<int32_t>((mask >> k) & 1);
        }
        for (const double t0 : starts) {
            const std::optional<double> cost = Simulate(problem, window, legs, t0);
            if (cost && (!best || *cost < *best)) {
                best = cost;
            }
        }
    }
    return best;
}

BestSides BestSideSchedule(const SideScheduleProblem& problem) {
    BestSides best;
    const size_t m = problem.stops.size();
    std::vector<size_t> side(m, 0);
    for (;;) {
        ++best.combinations;
        const std::optional<double> cost = SideScheduleCost(problem, side);
        if (cost && (!best.cost || *cost < *best.cost)) {
            best.cost = cost;
            best.side = side;
        }
        // The next combination, as a counter over the stops' sides.
        size_t i = 0;
        while (i < m && side[i] + 1 >= problem.stops[i].nodes.size()) {
            side[i++] = 0;
        }
        if (i == m) {
            break;
        }
        ++side[i];
    }
    return best;
}

}  // namespace vrptest
