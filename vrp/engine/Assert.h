#pragma once

#include <cstdio>
#include <cstdlib>

// The engine's internal preconditions (index ranges, capacities reserved before appends). They hold for every
// caller inside the engine, so they are checked in Debug builds and in builds with the standard library's
// assertions (_GLIBCXX_ASSERTIONS), and cost nothing elsewhere.
#if !defined(NDEBUG) || defined(_GLIBCXX_ASSERTIONS)
#define MERIDANE_VRP_ASSERT(condition) \
    ((condition) ? void(0) : ::meridane::VRP::AssertionFailed(#condition, __FILE__, __LINE__))
#else
#define MERIDANE_VRP_ASSERT(condition) void(0)
#endif

namespace meridane::VRP {

[[noreturn]] inline void AssertionFailed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: engine precondition failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace meridane::VRP
