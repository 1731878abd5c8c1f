#pragma once

// The single-source capacitated coverage program solved exactly with GLPK: choose p facilities (every
// required one among them), give each demand point to at most one chosen facility that reaches it within
// the facilities' capacities; the largest covered weight first, then the least weighted cost.

#include <cstdint>

#include "tests/support/CapacitatedCoverageOracle.h"

namespace meridane::testing {

// False when GLPK finds no optimum (it then leaves *optimum as it was).
bool SolveCapacitatedMilp(const CapacitatedInstance& instance, int32_t p, CoverageOptimum* optimum);

}  // namespace meridane::testing
