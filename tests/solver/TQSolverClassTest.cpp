#include "solver/TQSolverClass.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "host/interfaces/context.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"

#include "solver/interfaces/solver.h"
#include "tests/solver/TestSolver.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// What a solver states about itself is what its shared slots answer.
TEST(TQSolverClass, TheSharedSlotsAnswerWhatTheSolverStates) {
    const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(solver);
    TestSolver* const object = TestSolver::From(solver.Get());
    EXPECT_EQ(std::u16string(object->ClassName()), u"TestSolver");
    // The quoted ProgID of the class name, made without an allocation.
    EXPECT_EQ(std::u16string(object->GetErrorSource()), u"\"zantMeridane.TestSolver\"");
    CLSID clsid{};
    EXPECT_EQ(QueryAs<IPersistStream>(solver.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestSolver);
    // Without a display-name message the display name is the name.
    HxCore::BString display;
    EXPECT_EQ(solver->get_DisplayName(&display), S_OK);
    EXPECT_EQ(display.View(), u"Test Solver");
}

// A null argument of a shared slot is raised with its message against the slot's interface.
TEST(TQSolverClass, NullArgumentsAreRaisedWithTheirMessages) {
    const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(solver);
    const ComPtr<ITQSolverImpl> impl = QueryAs<ITQSolverImpl>(solver.Get());

    struct Case {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT hr;
        std::u16string description;
        IID iid;
    };

    const Case cases[] = {
        {"GetClassID", [&] { return QueryAs<IPersistStream>(solver.Get())->GetClassID(nullptr); }, E_POINTER,
         u"Invalid pointer.", IID_ITQSolver},
        {"get_DisplayName", [&] { return solver->get_DisplayName(nullptr); }, E_POINTER, u"Invalid pointer.",
         IID_ITQSolver},
        {"CreateContext", [&] { return solver->CreateContext(nullptr); }, E_POINTER, u"Invalid pointer.",
         IID_ITQSolver},
        {"UpdateContextSchema", [&] { return impl->UpdateContextSchema(nullptr, nullptr, 202, nullptr); },
         E_INVALIDARG, u"Invalid argument.", IID_ITQSolverImpl},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), row.hr);
        const platform::testing::ThreadError error = TakeThreadError();
        EXPECT_EQ(error.description, row.description);
        EXPECT_EQ(error.guid, row.iid);
    }
}

}  // namespace
}  // namespace meridane::testing
