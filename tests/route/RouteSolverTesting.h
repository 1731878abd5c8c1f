#pragma once

// What the route solver suites share: a new route solver through its class factory, as hosts create it.

#include <gtest/gtest.h>

#include "platform/com/unknown.h"

#include "com/ClassFactory.h"
#include "route/TQRouteSolver.h"

namespace meridane::testing {

template <typename I>
ComPtr<I> NewRouteSolver() {
    static IClassFactory* const factory = ClassFactory<TQRouteSolver>::Create();
    ComPtr<I> solver;
    EXPECT_EQ(factory->CreateInstance(nullptr, I::kIid, reinterpret_cast<void**>(solver.GetAddressOf())),
              S_OK);
    return solver;
}

// The solver object behind its route settings interface.
inline TQRouteSolver* RouteSolverOf(ITQRouteSolver2* solver) noexcept {
    return static_cast<TQRouteSolver*>(
        static_cast<DelegatingInterface<TQRouteSolver, ITQRouteSolver2>*>(solver));
}

}  // namespace meridane::testing
