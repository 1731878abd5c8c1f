/*
 * Checks that a scope guard runs its callable once when its scope ends, unless it was cancelled,
 * already invoked or moved from. The callables count their runs in an int that outlives the guard,
 * so both a missing run and a second run show in the count.
 */
#include <utility>

#include <gtest/gtest.h>

#include "platform/os/scope_guard.h"

namespace {

// Returns early at step `failAt` (0: no failure), counting the guard's runs in `runs`.
int StepsWithGuard(int failAt, int* runs) {
    platform::ScopeGuard guard([runs]() noexcept { ++*runs; });
    for (int step = 1; step <= 3; ++step) {
        if (step == failAt) {
            return step;
        }
    }
    // Must stay behind the loop: an early return leaves the guard armed, so its destructor counts
    // one run, while failAt 0 matches no step and gets here.
    guard.Cancel();
    return 0;
}

TEST(ScopeGuard, RunsOnEveryEarlyReturnAndNotAfterCancel) {
    struct Case {
        const char* name;
        int failAt;
        int runs;
    };

    constexpr Case kCases[] = {
        {"first step fails", 1, 1},
        {"last step fails", 3, 1},
        {"success cancels", 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        int runs = 0;
        EXPECT_EQ(StepsWithGuard(c.failAt, &runs), c.failAt);
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(ScopeGuard, InvokeRunsOnceAndDisarms) {
    int runs = 0;
    {
        platform::ScopeGuard guard([&runs]() noexcept { ++runs; });
        guard.Invoke();
        EXPECT_FALSE(guard.IsArmed());
        guard.Invoke();
        EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(runs, 1);
}

TEST(ScopeGuard, MoveTransfersTheDuty) {
    int runs = 0;
    {
        platform::ScopeGuard first([&runs]() noexcept { ++runs; });
        {
            platform::ScopeGuard second(std::move(first));
            EXPECT_FALSE(first.IsArmed());
            EXPECT_TRUE(second.IsArmed());
        }
        // Only second has been destroyed by now, so this run is its own; the unchanged count after
        // the outer block shows that first ran nothing.
        EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(runs, 1);
}

}  // namespace
