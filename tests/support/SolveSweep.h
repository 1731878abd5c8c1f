#pragma once

// The allocation-failure sweep over a whole solve. A clean solve gives the reference outputs; then each
// allocation of a solve fails once in turn, starting from the solved state. A run that fails answers
// E_OUTOFMEMORY; a run that succeeds (its failure absorbed) gives the reference outputs; and a clean solve
// after every run gives them again, so a failed run left nothing behind that the next solve keeps. An
// exception that escapes a noexcept function ends the process, which fails the suite. Works over any
// allocation counter: the platform::mem hook's here, operator new's in the suite that replaces it.

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/hresult.h"
#include "platform/os/memory.h"

#include "tests/support/FailureSweep.h"

namespace testsupport {

struct SolveSweepResult {
    uint64_t steps = 0;   // failures reached
    uint64_t failed = 0;  // runs that failed (with E_OUTOFMEMORY)
};

// Rows of numbers as text, one line per row, "null" for NaN: outputs that compare and print.
inline std::string RowsText(const std::vector<std::vector<double>>& rows) {
    std::ostringstream text;
    text.precision(17);
    for (const std::vector<double>& row : rows) {
        for (const double value : row) {
            if (std::isnan(value)) {
                text << "null ";
            } else {
                text << value << ' ';
            }
        }
        text << '\n';
    }
    return text.str();
}

// solve() runs one whole solve and gives its HRESULT; outputs() reads what a solve writes, as text.
// shapeOutOfMemory: the solver's own HRESULT for a route shape that could not be made, which a failed run
// may answer instead of E_OUTOFMEMORY.
template <typename Count, typename Arm, typename Solve, typename Outputs>
SolveSweepResult SweepSolveFailures(
    Count&& count, Arm&& arm, Solve&& solve, Outputs&& outputs, HRESULT shapeOutOfMemory = E_OUTOFMEMORY) {
    SolveSweepResult result;
    EXPECT_EQ(solve(), S_OK);
    const std::string reference = outputs();
    HRESULT hr = S_OK;
    uint64_t step = 0;
    result.steps = SweepFailures(
        count, arm, [] {}, [&] { hr = solve(); },
        [&](bool triggered) {
            ++step;
            if (!triggered) {
                EXPECT_EQ(hr, S_OK) << "step " << step;
            } else if (FAILED(hr)) {
                ++result.failed;
                EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == shapeOutOfMemory)
                    << "step " << step << ": 0x" << std::hex << static_cast<uint32_t>(hr) << std::dec;
            } else {
                EXPECT_EQ(outputs(), reference) << "step " << step << ": a solve that absorbed the failure";
            }
            EXPECT_EQ(solve(), S_OK) << "the solve after step " << step;
            EXPECT_EQ(outputs(), reference) << "the solve after step " << step;
        });
    return result;
}

// The sweep over the allocations of the platform::mem hook.
template <typename Solve, typename Outputs>
SolveSweepResult SweepSolveAllocations(Solve&& solve,
                                       Outputs&& outputs,
                                       HRESULT shapeOutOfMemory = E_OUTOFMEMORY) {
    return SweepSolveFailures(
        [] { return platform::mem::AllocationCount(); },
        [](uint64_t k) { return platform::mem::ScopedAllocationFailure({.failAt = k}); }, solve, outputs,
        shapeOutOfMemory);
}

}  // namespace testsupport
