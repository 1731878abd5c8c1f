#pragma once

// The allocation-failure sweep over a solve on a fresh engine: run(engine) initialises and solves it and
// gives the outcome; an allocation the engine's construction could not have gives E_OUTOFMEMORY.
// check(triggered, outcome) follows every run. Gives the number of failures reached.

#include <cstdint>
#include <new>

#include "search/MultiAStarEngine.h"
#include "tests/support/FailureSweep.h"

namespace meridane::testing {

template <typename Run, typename Check>
uint64_t SweepEngineAllocations(Run&& run, Check&& check) {
    HRESULT hr = S_OK;
    return testsupport::SweepAllocations([&] { hr = S_OK; },
                                         [&] {
                                             try {
                                                 MultiAStarEngine engine;
                                                 hr = run(engine);
                                             } catch (const std::bad_alloc&) {
                                                 hr = E_OUTOFMEMORY;
                                             }
                                         },
                                         [&](bool triggered) { check(triggered, hr); });
}

}  // namespace meridane::testing
