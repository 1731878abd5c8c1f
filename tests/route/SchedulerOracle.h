#pragma once

// An independent reference for the piecewise-linear scheduler: every side choice and every window in which
// each stop may be served, each simulated forwards over the start times at which the cost can bend.

#include <cstdint>
#include <vector>

#include "route/PiecewiseLinearScheduler.h"

namespace meridane::testing {

struct OracleResult {
    bool feasible = false;
    double cost = 0.0;
    // The side of each option-3 record in the best choice (0 elsewhere), and whether another side choice
    // comes within the tolerance of the best.
    std::vector<int32_t> sides;
    bool unique = false;
};

// The least total of leg costs (rounded up to multiples of 2^-20), waiting and penalised lateness.
OracleResult SolveByEnumeration(double penalty,
                                double earliest,
                                double latest,
                                const std::vector<SchedulerStop>& records,
                                double tolerance);

// The least total for the given states (0 either, 1 right, 2 left per record), or nothing.
bool CostOfStates(double penalty,
                  double earliest,
                  double latest,
                  const std::vector<SchedulerStop>& records,
                  const std::vector<int32_t>& states,
                  double& cost);

}  // namespace meridane::testing
