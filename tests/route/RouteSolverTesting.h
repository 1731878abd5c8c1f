#pragma once

// What the route solver suites share: a new route solver through its class factory, as hosts create it, and
// the base of the suites that solve through ITQSolver::Solve.

#include <string_view>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "platform/com/testing.h"
#include "platform/com/unknown.h"

#include "com/ClassFactory.h"
#include "route/TQRouteSolver.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SolveContext.h"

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

using testsupport::ContextClass;

// The classes a route solve creates by CLSID besides the solver (its configuration, transaction and
// navigator), registered for the test's life.
class RouteSolveClassesTest : public AttributeParameterTest {
protected:
    RouteSolveClassesTest()
        : configuration_(CLSID_TQSolverConfiguration, CreateLibraryObject<TQSolverConfiguration>),
          transaction_(CLSID_TransactionInSnapshotIsolationMode,
                       CreateLibraryObject<TransactionInSnapshotIsolationMode>),
          navigator_(CLSID_TQNavigator, CreateLibraryObject<TQNavigator>) {}

    void SetUp() override {
        AttributeParameterTest::SetUp();
        ASSERT_EQ(configuration_.Result(), S_OK);
        ASSERT_EQ(transaction_.Result(), S_OK);
        ASSERT_EQ(navigator_.Result(), S_OK);
    }

private:
    platform::com::testing::ScopedClassRegistration configuration_;
    platform::com::testing::ScopedClassRegistration transaction_;
    platform::com::testing::ScopedClassRegistration navigator_;
};

}  // namespace meridane::testing
