/*
 * Checks a guard that puts an output class into load mode, optionally deletes its rows first, and
 * switches the mode off when it ends. The guard finds the class by name through a solve context,
 * or is given it through Attach. The fakes count deletions, mode switches and references, so the
 * tests can tell what the guard did even when Class() is null.
 */
#include "com/OutputClassLoadGuard.h"

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"

#include "tests/com/HostFakes.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::FakeClassContainer;
using testing::FakeOutputClass;
using testing::FakePlainClass;
using testing::FakeSolveContext;
using testing::Held;

// A context whose classes hold "Routes" (an output class) and "Plain" (a class without modes).
class OutputClassLoadGuardTest : public ::testing::Test {
protected:
    OutputClassLoadGuardTest() {
        classes_->classes[u"Routes"] = routes_->Identity();
        classes_->classes[u"Plain"] = plain_->Identity();
        context_->classes = classes_.Get();
    }

    Held<FakeOutputClass> routes_;
    Held<FakePlainClass> plain_;
    Held<FakeClassContainer> classes_;
    Held<FakeSolveContext> context_;
};

TEST_F(OutputClassLoadGuardTest, KeepsTheNamedClassInLoadModeForItsLifetime) {
    struct Case {
        const char* name;
        bool clear;
        int deletions;
    };

    constexpr Case kCases[] = {
        {"clearing first", true, 1},
        {"keeping the rows", false, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both cases share one fake, so the count of the first would otherwise carry over into the
        // second.
        routes_->deletions = 0;
        {
            OutputClassLoadGuard guard(context_.Get(), SysAllocString(u"Routes"), c.clear);
            EXPECT_EQ(guard.Class(), routes_->Identity());
            EXPECT_EQ(routes_->loadMode, VARIANT_TRUE);
            EXPECT_EQ(routes_->deletions, c.deletions);
            EXPECT_EQ(routes_->Count(), 3u);  // the test, the container and the guard
        }
        EXPECT_EQ(routes_->loadMode, VARIANT_FALSE);
        EXPECT_EQ(routes_->Count(), 2u);
    }
    // The second case deletes nothing, so these flags still describe the deletion made by the
    // first.
    EXPECT_TRUE(routes_->lastWhereClauseWasEmpty);
    EXPECT_TRUE(routes_->lastNumbersWereZero);
}

TEST_F(OutputClassLoadGuardTest, KeepsNothingWhenTheClassCannotBeFoundOrSwitched) {
    {
        // Three separate ways to fail: a name the container lacks, no context at all, and a class
        // that is found but has no modes to switch.
        OutputClassLoadGuard missing(context_.Get(), SysAllocString(u"Stops"), true);
        EXPECT_EQ(missing.Class(), nullptr);
        OutputClassLoadGuard noContext(nullptr, SysAllocString(u"Routes"), true);
        EXPECT_EQ(noContext.Class(), nullptr);
        OutputClassLoadGuard noModes(context_.Get(), SysAllocString(u"Plain"), true);
        EXPECT_EQ(noModes.Class(), nullptr);
    }
    // From here the context itself fails, although "Routes" is still in its container.
    context_->failure = E_FAIL;
    {
        OutputClassLoadGuard failingContext(context_.Get(), SysAllocString(u"Routes"), true);
        EXPECT_EQ(failingContext.Class(), nullptr);
    }
    // Two of the guards above named "Routes", yet neither may have touched it.
    EXPECT_EQ(routes_->deletions, 0);
    EXPECT_EQ(routes_->switches, 0);

    // A load mode that refuses to switch on: the rows are still cleared, the class is not kept.
    routes_->switchOnFailure = E_ACCESSDENIED;
    {
        OutputClassLoadGuard guard(true);
        guard.Attach(routes_->Identity());
        EXPECT_EQ(guard.Class(), nullptr);
        // Attaching null after a refused class must add no deletion, so the count below stays at
        // 1.
        guard.Attach(nullptr);
    }
    EXPECT_EQ(routes_->deletions, 1);
    EXPECT_EQ(routes_->switches, 0);
}

TEST_F(OutputClassLoadGuardTest, EndingTheGuardKeepsAPendingError) {
    {
        OutputClassLoadGuard guard(false);
        guard.Attach(routes_->Identity());
        ASSERT_NE(guard.Class(), nullptr);
        // Locals are destroyed in reverse order, so both pointers are released before the guard
        // ends. By then the error lives on only through the reference that SetErrorInfo gave the
        // thread.
        ComPtr<ICreateErrorInfo> created;
        ASSERT_EQ(CreateErrorInfo(created.GetAddressOf()), S_OK);
        // SetDescription takes a non-const string pointer, hence the cast on the literal.
        created->SetDescription(const_cast<OLECHAR*>(u"owner's failure"));
        ComPtr<IErrorInfo> info;
        ASSERT_EQ(created.As(&info), S_OK);
        ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
    }
    // Switching the mode off cleared the thread's error; the guard put the owner's back.
    EXPECT_EQ(routes_->loadMode, VARIANT_FALSE);
    const ThreadError pending = TakeThreadError();
    ASSERT_TRUE(pending.present);
    EXPECT_EQ(pending.description, u"owner's failure");
}

}  // namespace
}  // namespace meridane
