#pragma once

// The allocation-failure sweep, pugixml's way: run the operation once to count its allocations, then with
// the k-th failing for k = 1, 2, ... until a run reaches no failure (a first run may make one-time
// allocations that later ones do not) or k passes the count. check(triggered) follows every step; setup
// runs before every run, outside the failure, to put back the state the operation starts from. Gives the
// number of failures reached; a step that fails the test ends the sweep.

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace testsupport {

// count() gives the allocations made so far on the thread; arm(k) gives a guard that makes the k-th from
// now fail while it lives and answers Triggered().
template <typename Count, typename Arm, typename Setup, typename Operation, typename Check>
uint64_t SweepFailures(Count&& count, Arm&& arm, Setup&& setup, Operation&& operation, Check&& check) {
    setup();
    const uint64_t before = count();
    operation();
    const uint64_t needed = count() - before;
    for (uint64_t k = 1; k <= needed; ++k) {
        setup();
        bool triggered = false;
        {
            const auto failure = arm(k);
            operation();
            triggered = failure.Triggered();
        }
        check(triggered);
        // A failing step fails every later one the same way: the first is reported, not thousands.
        if (!triggered || ::testing::Test::HasFailure()) {
            return k - 1;
        }
    }
    return needed;
}

// The sweep over the allocations of the platform::mem hook.
template <typename Setup, typename Operation, typename Check>
uint64_t SweepAllocations(Setup&& setup, Operation&& operation, Check&& check) {
    return SweepFailures([] { return platform::mem::AllocationCount(); },
                         [](uint64_t k) { return platform::mem::ScopedAllocationFailure({.failAt = k}); },
                         setup, operation, check);
}

}  // namespace testsupport
