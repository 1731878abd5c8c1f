/*
 * Finds the cheapest schedule for a small list of stops by trying everything, as a reference that
 * can be compared with a faster solver. SolveByEnumeration walks each combination of stop states,
 * CostOfStates walks each combination of windows for those states, and BestOverStart tries the
 * start times where the cost can bend. Simulate then prices one fully fixed plan, adding waiting,
 * lateness and leg costs. The work grows with the product of the choices per stop, so it suits
 * short routes only.
 */
#include "tests/route/SchedulerOracle.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "route/types/TimeWindowPair.h"

namespace meridane::testing {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Rounds up to a multiple of 2^-20, so 0.1 becomes 104858/1048576. Sums of such legs stay exact at
// ordinary magnitudes, which lets a start computed backwards from a window bound arrive exactly on
// it.
double Rounded(double cost) {
    return std::ldexp(std::ceil(std::ldexp(cost, 20)), -20);
}

// The leg from record i in state s to the next record in state t; for the last record the constant of
// ending in state s.
double LegCost(const SchedulerStop& r, int32_t s, int32_t t, bool last) {
    // Only state 1 counts as the right side; states 0 and 2 both use the costs of the first side.
    const bool fromRight = s == 1;
    if (last) {
        return Rounded(fromRight ? r.costRightToFirst : r.costFirstToFirst);
    }
    const bool toRight = t == 1;
    if (fromRight) {
        return Rounded(toRight ? r.costRightToRight : r.costRightToFirst);
    }
    return Rounded(toRight ? r.costFirstToRight : r.costFirstToFirst);
}

// Forward simulation from arrival t0 at the first stop with fixed states and windows (-1: none).
bool Simulate(double penalty,
              double t0,
              const std::vector<SchedulerStop>& records,
              const std::vector<int32_t>& states,
              const std::vector<int32_t>& windows,
              double& total) {
    double t = t0;
    total = 0.0;
    const size_t n = records.size();
    for (size_t i = 0; i < n; ++i) {
        const SchedulerStop& r = records[i];
        double service = t;
        const int32_t k = windows[i];
        if (k >= 0) {
            const double latest = r.windowLatest[k];
            // Arriving exactly at the latest time is still allowed, and a bound of kOpenTime or
            // more never rejects.
            if (latest < kOpenTime && t > latest) {
                return false;
            }
            // Waiting costs its own length and delays departure: arriving at 5 for a start of 8
            // adds 3, and a leg of 4 then gives a total of 7 and the next arrival at 12.
            if (r.windowStarts[k] > 0.0 && t < r.windowStarts[k]) {
                total += r.windowStarts[k] - t;
                service = r.windowStarts[k];
            } else if (r.windowEnds[k] < kOpenTime && t > r.windowEnds[k]) {
                total += penalty * (t - r.windowEnds[k]);
            }
        }
        const bool last = i + 1 == n;
        const double c = LegCost(r, states[i], last ? 0 : states[i + 1], last);
        // A negative leg marks a move that cannot be made, so it rules out the whole plan.
        if (c < 0.0) {
            return false;
        }
        total += c;
        t = service + c;
    }
    return true;
}

// The least cost over the start times for fixed states and windows: the cost bends only where an arrival
// that moves with the start meets a window's start, end or latest time.
bool BestOverStart(double penalty,
                   double earliest,
                   double latest,
                   const std::vector<SchedulerStop>& records,
                   const std::vector<int32_t>& states,
                   const std::vector<int32_t>& windows,
                   double& best) {
    std::vector<double> candidates;
    // Travel time from the first stop to stop i without any waiting. A wait breaks this link
    // between start and arrival, but the extra candidates do no harm because each one is
    // simulated.
    double prefix = 0.0;
    for (size_t i = 0; i < records.size(); ++i) {
        const SchedulerStop& r = records[i];
        const int32_t k = windows[i];
        if (k >= 0) {
            for (double threshold : {r.windowStarts[k], r.windowEnds[k], r.windowLatest[k]}) {
                if (threshold < kOpenTime) {
                    candidates.push_back(threshold - prefix);
                }
            }
        }
        if (i + 1 < records.size()) {
            prefix += LegCost(r, states[i], states[i + 1], false);
        }
    }
    // A negative earliest leaves the start free and latest unused. One start below all the bends
    // covers the stretch before them, and keeps the list filled when no window has a bound.
    if (earliest < 0.0) {
        const double lowest =
            candidates.empty() ? 0.0 : *std::min_element(candidates.begin(), candidates.end());
        candidates.push_back(lowest - 1.0);
    } else {
        // The best start within a bounded range lies at a bend inside it or at one of its two
        // ends.
        std::erase_if(candidates, [&](double x) { return x < earliest || x > latest; });
        candidates.push_back(earliest);
        candidates.push_back(latest);
    }
    bool found = false;
    for (double t0 : candidates) {
        double total = 0.0;
        if (Simulate(penalty, t0, records, states, windows, total) && (!found || total < best)) {
            best = total;
            found = true;
        }
    }
    return found;
}

// State 2 comes before 1 for a stop with a free side, so on equal cost the assignment met first,
// with 2, is kept.
std::vector<int32_t> StatesOf(const SchedulerStop& r) {
    switch (r.option) {
        case 0:
            return {0};
        case 1:
            return {1};
        case 2:
            return {2};
        default:
            return {2, 1};
    }
}

// Calls visit(assignment) for every combination of choices[i].
template <typename Visit>
void ForEachCombination(const std::vector<std::vector<int32_t>>& choices, Visit&& visit) {
    // Counts like an odometer with position 0 fastest: {2,1},{0,2} gives (2,0), (1,0), (2,2),
    // (1,2). Each inner list needs at least one entry, while an empty outer list still gets one
    // visit.
    std::vector<size_t> index(choices.size(), 0);
    std::vector<int32_t> current(choices.size());
    while (true) {
        for (size_t i = 0; i < choices.size(); ++i) {
            current[i] = choices[i][index[i]];
        }
        visit(current);
        size_t i = 0;
        while (i < choices.size() && ++index[i] == choices[i].size()) {
            index[i] = 0;
            ++i;
        }
        if (i == choices.size()) {
            return;
        }
    }
}

}  // namespace

// Returns false and leaves cost untouched when no choice of windows and start is feasible.
bool CostOfStates(double penalty,
                  double earliest,
                  double latest,
                  const std::vector<SchedulerStop>& records,
                  const std::vector<int32_t>& states,
                  double& cost) {
    std::vector<std::vector<int32_t>> windowChoices;
    for (const SchedulerStop& r : records) {
        std::vector<int32_t> choice;
        for (int32_t k = 0; k < r.windowCount; ++k) {
            choice.push_back(k);
        }
        if (choice.empty()) {
            // A stop without windows still needs one choice, or the enumeration would have nothing
            // to index; Simulate skips window checks for -1.
            choice.push_back(-1);
        }
        windowChoices.push_back(choice);
    }
    bool found = false;
    ForEachCombination(windowChoices, [&](const std::vector<int32_t>& windows) {
        double best = 0.0;
        if (BestOverStart(penalty, earliest, latest, records, states, windows, best) &&
            (!found || best < cost)) {
            cost = best;
            found = true;
        }
    });
    return found;
}

OracleResult SolveByEnumeration(double penalty,
                                double earliest,
                                double latest,
                                const std::vector<SchedulerStop>& records,
                                double tolerance) {
    std::vector<std::vector<int32_t>> stateChoices;
    for (const SchedulerStop& r : records) {
        stateChoices.push_back(StatesOf(r));
    }
    OracleResult result;
    // Stays infinite when just one state assignment is feasible, which makes that one unique.
    double runnerUp = kInfinity;
    ForEachCombination(stateChoices, [&](const std::vector<int32_t>& states) {
        double cost = 0.0;
        if (!CostOfStates(penalty, earliest, latest, records, states, cost)) {
            return;
        }
        if (!result.feasible || cost < result.cost) {
            if (result.feasible) {
                // The dethroned best becomes the runner-up: costs 10, 7, 8 leave 7 as best and 8
                // as runner-up, unique for a tolerance below 1.
                runnerUp = std::min(runnerUp, result.cost);
            }
            result.feasible = true;
            result.cost = cost;
            result.sides.assign(records.size(), 0);
            for (size_t i = 0; i < records.size(); ++i) {
                // Sides are reported only where the solver had a choice; other stops keep 0.
                if (records[i].option == 3) {
                    result.sides[i] = states[i];
                }
            }
        } else {
            runnerUp = std::min(runnerUp, cost);
        }
    });
    result.unique = result.feasible && runnerUp - result.cost > tolerance;
    return result;
}

}  // namespace meridane::testing
