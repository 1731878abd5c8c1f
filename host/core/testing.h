#pragma once

// Test hooks of the host, process-wide: planned failures of named operations (the operation names are
// "Interface.Method", as the methods pass them to EnterOperation) and their call counts. A test fixture
// resets them with Reset or a ScopedHooks guard; other parts of the host (the cancel tracker's StopAfter)
// register their own resets here.
//
// Calls are counted only while a ScopedHooks guard lives (or Watch is in effect) and from a FailAt plan until
// the next Reset; outside them operations cost nothing and CallCount does not grow.

#include <cstdint>
#include <string_view>

#include "platform/com/types.h"

namespace host::testing {

// Makes the k-th call (1-based, counted from now) of the named operation fail with hr; a second plan for the
// same operation replaces the first. k = 0 removes the plan.
void FailAt(std::string_view operation, uint64_t k, HRESULT hr) noexcept;

// Calls of the named operation counted since the last Reset (0 for an operation never counted).
uint64_t CallCount(std::string_view operation) noexcept;

// Removes every plan, sets every count to 0 and runs the registered resets.
void Reset() noexcept;

// Arms counting until the matching Unwatch (they nest); ScopedHooks does both.
void Watch() noexcept;
void Unwatch() noexcept;

// A reset that Reset runs too; registered once, by static initialisers of the host library.
void RegisterReset(void (*reset)() noexcept) noexcept;

// Resets the hooks when made and when it ends, and counts calls while it lives.
class ScopedHooks {
public:
    ScopedHooks() noexcept {
        Reset();
        Watch();
    }

    ~ScopedHooks() {
        Unwatch();
        Reset();
    }

    ScopedHooks(const ScopedHooks&) = delete;
    ScopedHooks& operator=(const ScopedHooks&) = delete;
};

}  // namespace host::testing
