#pragma once

// Failure injection into the global operator new, which this test binary replaces: the standard library's
// own allocations (strings, vectors, maps, shared pointers, nlohmann trees) fail as the hooked ones of
// platform::mem do. State is per thread and starts again with each guard, so one process runs every step.

#include <cstdint>

#include "tests/support/FailureSweep.h"

namespace newfail {

// Allocations through operator new on this thread since it started.
uint64_t NewCount() noexcept;

// Makes the failAt-th operator new on this thread from now fail (std::bad_alloc, or null for the nothrow
// forms) while the guard lives; persistent: that one and every later one.
class ScopedNewFailure {
public:
    explicit ScopedNewFailure(uint64_t failAt, bool persistent = false) noexcept;
    ~ScopedNewFailure();

    ScopedNewFailure(const ScopedNewFailure&) = delete;
    ScopedNewFailure& operator=(const ScopedNewFailure&) = delete;

    // Whether the failure was reached.
    bool Triggered() const noexcept;
};

// The sweep of tests/support/FailureSweep.h over the allocations of operator new.
template <typename Setup, typename Operation, typename Check>
uint64_t SweepNew(Setup&& setup, Operation&& operation, Check&& check) {
    return testsupport::SweepFailures(
        [] { return NewCount(); }, [](uint64_t k) { return ScopedNewFailure(k); }, setup, operation, check);
}

}  // namespace newfail
