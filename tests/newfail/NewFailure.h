#pragma once

// Failure injection into the global operator new, which this test binary replaces: the standard library's
// own allocations (strings, vectors, maps, shared pointers, nlohmann trees) fail as the hooked ones of
// platform::mem do. State is per thread and starts again with each guard, so one process runs every step.

#include <cstdint>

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

// Runs operation under a failure of each operator new it makes in turn, pugixml's way: once to count them,
// then with the k-th failing for k = 1, 2, ... until a run reaches no failure (a first run may make
// one-time allocations that later ones do not) or k passes the count. check(triggered) follows every
// step; setup runs before every run, outside the failure, to put back the state the operation starts
// from. Gives the number of failures reached.
template <typename Setup, typename Operation, typename Check>
uint64_t SweepNew(Setup&& setup, Operation&& operation, Check&& check) {
    setup();
    const uint64_t before = NewCount();
    operation();
    const uint64_t needed = NewCount() - before;
    for (uint64_t k = 1; k <= needed; ++k) {
        setup();
        bool triggered = false;
        {
            ScopedNewFailure failure(k);
            operation();
            triggered = failure.Triggered();
        }
        check(triggered);
        if (!triggered) {
            return k - 1;
        }
    }
    return needed;
}

}  // namespace newfail
