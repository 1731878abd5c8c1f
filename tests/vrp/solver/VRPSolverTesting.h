#pragma once

// What the VRP solver suites share: a new solver as the library's class factory makes it, with the
// library classes its settings and contexts create registered, on the solver suite's network fixture.

#include <gtest/gtest.h>

#include "platform/com/classregistry.h"
#include "platform/com/testing.h"

#include "com/ClassFactory.h"
#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "solver/TQSolverConfiguration.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/QueryAs.h"
#include "vrp/solver/TQVRPResult.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane::testing {

// ctest points the install folder at the build's staged configuration file, which context building reads.
class VRPSolverTest : public AttributeParameterTest {
protected:
    VRPSolverTest()
        : configuration_(CLSID_TQSolverConfiguration, CreateLibraryObject<TQSolverConfiguration>),
          vrpResult_(CLSID_TQVRPResult,
                     CreateLibraryObject<TQVRPResult>,
                     {CLSID_TQVRPResult, u"zantMeridane.TQVRPResult.1", {}, u"TQVRPResult", {}}),
          odResult_(CLSID_TQODCostMatrixResult,
                    CreateLibraryObject<TQODCostMatrixResult>,
                    {CLSID_TQODCostMatrixResult,
                     u"zantMeridane.TQODCostMatrixResult.1",
                     {},
                     u"TQODCostMatrixResult",
                     {}}) {}

    void SetUp() override {
        AttributeParameterTest::SetUp();
        ASSERT_EQ(configuration_.Result(), S_OK);
        ASSERT_EQ(vrpResult_.Result(), S_OK);
        ASSERT_EQ(odResult_.Result(), S_OK);
    }

    template <typename I = ITQVRPSolver>
    static ComPtr<I> NewVRPSolver() {
        ComPtr<I> solver;
        EXPECT_EQ(CreateLibraryObject<TQVRPSolver>(nullptr, I::kIid,
                                                   reinterpret_cast<void**>(solver.GetAddressOf())),
                  S_OK);
        return solver;
    }

    static TQVRPSolver* Of(IUnknown* solver) {
        return TQVRPSolver::From(platform::testing::QueryAs<ITQSolver>(solver).Get());
    }

private:
    platform::com::testing::ScopedClassRegistration configuration_;
    platform::com::testing::ScopedClassRegistration vrpResult_;
    platform::com::testing::ScopedClassRegistration odResult_;
};

}  // namespace meridane::testing
