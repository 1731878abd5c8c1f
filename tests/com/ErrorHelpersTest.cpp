/*
 * Checks helpers that put COM error information on the calling thread, pass it on, clear it, or
 * turn it into a message in a list. The tests call a helper, then take the error off the thread
 * and compare its fields, so the thread's single error slot is the state they share. The fixture
 * empties that slot before and after a test, and a read empties it again, which keeps one check
 * from seeing the error of another. The message tests add a registered fake message class and a
 * fake list that keeps what it receives.
 */
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "platform/com/errorinfo.h"
#include "platform/com/guid.h"
#include "platform/com/testing.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "resources/messages.h"
#include "tests/com/HostFakes.h"
#include "tests/com/ToyClasses.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::FakeErrorWithRecords;
using testing::FakeMessageList;
using testing::Held;
using testing::ToyWidget;

constexpr IID kIidFailing = platform::com::MakeGuid("{C82F2DE2-A398-4CD5-B4B9-FCFCA6B0D861}");
// An id the string table has no text for.
constexpr uint16_t kMissingMessage = 65000;

// Leaves error information with this description on the thread.
void RaiseEarlierError(const char16_t* description) {
    ComPtr<ICreateErrorInfo> created;
    // A failed ASSERT in this helper ends only the helper; the calling test goes on.
    ASSERT_EQ(CreateErrorInfo(created.GetAddressOf()), S_OK);
    // SetDescription takes a non-const pointer but only reads the text, hence the cast.
    created->SetDescription(const_cast<OLECHAR*>(description));
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(created.As(&info), S_OK);
    ASSERT_EQ(SetErrorInfo(0, info.Get()), S_OK);
}

class ErrorHelpersTest : public ::testing::Test {
protected:
    // Error information belongs to the thread and would outlive a test, so one left over could
    // pass for a result here.
    void SetUp() override { SetErrorInfo(0, nullptr); }

    void TearDown() override { SetErrorInfo(0, nullptr); }

    // The caller owns the creation reference and gives it back with InnerUnknown()->Release().
    ToyWidget* NewWidget() { return new ToyWidget(nullptr); }
};

TEST_F(ErrorHelpersTest, RaisersSetDescriptionSourceHelpFileAndInterface) {
    ToyWidget* widget = NewWidget();

    struct Case {
        const char* name;
        std::function<HRESULT()> raise;
        HRESULT hr;
        const char16_t* description;
        const char16_t* source;
        const char16_t* helpFile;
    };

    const Case kCases[] = {
        // The solver family: the error object's fixed source and an empty help file.
        {"solver, by id",
         [] { return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &kIidFailing); }, E_INVALIDARG,
         u"Invalid argument.", u"Zant Meridane Solvers", u""},
        {"solver, ready text", [] { return RaiseSolverError(E_FAIL, u"Ready text.", &kIidFailing); }, E_FAIL,
         u"Ready text.", u"Zant Meridane Solvers", u""},
        {"internal error",
         [] {
             // The description is the text followed by the name and line in parentheses; in the
             // next row a null text becomes "Error encountered" and line -1 is printed as it is.
             return RaiseInternalError(E_UNEXPECTED, "SolveVRP: UnassignAll", u"TQVRPSolver", 120,
                                       &kIidFailing);
         },
         E_UNEXPECTED, u"SolveVRP: UnassignAll (TQVRPSolver, line 120)", u"Zant Meridane Solvers", u""},
        {"internal error without text",
         [] { return RaiseInternalError(E_FAIL, nullptr, u"TQRouteSolver", -1, &kIidFailing); }, E_FAIL,
         u"Error encountered (TQRouteSolver, line -1)", u"Zant Meridane Solvers", u""},
        // The framework family: the raising object's source and help file, quotes included.
        {"framework, by id",
         [widget] { return RaiseErrorById(*widget, E_OUTOFMEMORY, kMsgOutOfMemory, &kIidFailing); },
         E_OUTOFMEMORY, u"Out of memory.", u"\"zantMeridane.ToyWidget\"", u"\"\""},
        {"framework, text before id",
         [widget] { return RaiseError(*widget, E_POINTER, kMsgOutOfMemory, u"Given text.", &kIidFailing); },
         E_POINTER, u"Given text.", u"\"zantMeridane.ToyWidget\"", u"\"\""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.raise(), c.hr);
        // Taking the error empties the slot, so a row whose raiser did nothing fails at the next
        // line instead of matching the previous row's error.
        const ThreadError error = TakeThreadError();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(error.source, c.source);
        EXPECT_EQ(error.helpFile, c.helpFile);
        EXPECT_EQ(error.guid, kIidFailing);
        EXPECT_EQ(error.helpContext, 0u);
    }
    widget->InnerUnknown()->Release();
}

TEST_F(ErrorHelpersTest, MessageWithoutTextRaisesNothingThroughTheFramework) {
    ToyWidget* widget = NewWidget();
    RaiseEarlierError(u"earlier");
    // Kept: the framework raiser leaves the earlier error in place.
    EXPECT_EQ(RaiseErrorById(*widget, E_FAIL, kMissingMessage, &kIidFailing), E_FAIL);
    // This read also removes the earlier error, so what is taken below can only come from the
    // solver raiser.
    EXPECT_EQ(TakeThreadError().description, u"earlier");
    // The solver raiser raises with an empty description.
    EXPECT_EQ(RaiseSolverErrorById(E_FAIL, kMissingMessage, &kIidFailing), E_FAIL);
    const ThreadError error = TakeThreadError();
    EXPECT_TRUE(error.present);
    EXPECT_EQ(error.description, u"");
    widget->InnerUnknown()->Release();
}

TEST_F(ErrorHelpersTest, ClearAndReraise) {
    RaiseEarlierError(u"inner failure");
    // The code passed in is returned unchanged, and the error stays on the thread for the next
    // reader.
    EXPECT_EQ(ReraiseErrorInfo(MakeHResult(0x8004511Fu)), MakeHResult(0x8004511Fu));
    EXPECT_EQ(TakeThreadError().description, u"inner failure");
    // Without error information nothing is raised.
    EXPECT_EQ(ReraiseErrorInfo(E_FAIL), E_FAIL);
    EXPECT_FALSE(TakeThreadError().present);

    RaiseEarlierError(u"to clear");
    ClearSolverError();
    EXPECT_FALSE(TakeThreadError().present);
}

TEST_F(ErrorHelpersTest, GuardMapsEscapingExceptionsToRaisedFailures) {
    struct Case {
        const char* name;
        std::function<HRESULT()> body;
        // Passed to the guard as its fallback: bad_alloc gives E_OUTOFMEMORY although E_FAIL was
        // passed, while the thrown 42 gives back E_UNEXPECTED as passed.
        HRESULT failure;
        HRESULT hr;
        const char16_t* description;  // null: nothing raised
    };

    const Case kCases[] = {
        {"no exception", [] { return S_FALSE; }, E_FAIL, S_FALSE, nullptr},
        {"allocation failure", []() -> HRESULT { throw std::bad_alloc(); }, E_FAIL, E_OUTOFMEMORY,
         u"Out of memory."},
        {"standard exception", []() -> HRESULT { throw std::invalid_argument("Invalid function argument!"); },
         E_FAIL, E_FAIL, u"Invalid function argument!"},
        {"text thrown by a container", []() -> HRESULT { throw "You do not own the buffer!"; }, E_FAIL,
         E_FAIL, u"You do not own the buffer!"},
        {"anything else, the method's own failure", []() -> HRESULT { throw 42; }, E_UNEXPECTED, E_UNEXPECTED,
         u"Unexpected error."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuardComCall(&kIidFailing, c.body, c.failure), c.hr);
        const ThreadError error = TakeThreadError();
        // A row with a null description expects an empty slot, as when the body returns S_FALSE
        // without throwing.
        EXPECT_EQ(error.present, c.description != nullptr);
        if (c.description) {
            EXPECT_EQ(error.description, c.description);
            EXPECT_EQ(error.guid, kIidFailing);
        }
    }
}

// The message list's message class is registered for these tests.
class AddErrorInfoAsMessageTest : public ErrorHelpersTest {
protected:
    // The helper under test creates its message through the class registry, so CLSID_GPMessage has
    // to lead to the fake while a test runs.
    AddErrorInfoAsMessageTest() : messageClass_(CLSID_GPMessage, testing::CreateFakeMessage) {}

    platform::com::testing::ScopedClassRegistration messageClass_;
    Held<FakeMessageList> messages_;
};

TEST_F(AddErrorInfoAsMessageTest, AddsTheCurrentDescriptionAsAWarningWithCodeZero) {
    EXPECT_EQ(AddErrorInfoAsMessage(E_FAIL, nullptr), E_POINTER);
    // The fixture has left no error on the thread: the result is S_FALSE and nothing is added.
    EXPECT_EQ(AddErrorInfoAsMessage(E_FAIL, messages_.Get()), S_FALSE);
    EXPECT_TRUE(messages_->messages.empty());

    RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &kIidFailing);
    ASSERT_EQ(AddErrorInfoAsMessage(E_INVALIDARG, messages_.Get()), S_OK);
    ASSERT_EQ(messages_->messages.size(), 1u);
    EXPECT_EQ(messages_->At(0).type_, 50);
    // Kept: the message's code is 0, not the failure's HRESULT.
    EXPECT_EQ(messages_->At(0).code_, 0);
    EXPECT_EQ(messages_->At(0).description_, u"Invalid argument.");
}

TEST_F(AddErrorInfoAsMessageTest, TakesRecordZeroOfAProviderError) {
    Held<FakeErrorWithRecords> provider;
    // The two descriptions differ so that the result shows which was read: "summary" is the
    // object's own, "first record" that of record 0.
    provider->own = u"summary";
    ComPtr<ICreateErrorInfo> created;
    ASSERT_EQ(CreateErrorInfo(created.GetAddressOf()), S_OK);
    created->SetDescription(const_cast<OLECHAR*>(u"first record"));
    ASSERT_EQ(created.As(&provider->first), S_OK);
    ASSERT_EQ(SetErrorInfo(0, static_cast<IErrorInfo*>(provider.Get())), S_OK);

    // The message is added although the code passed is S_OK, so the thread's error decides here
    // and not the code.
    ASSERT_EQ(AddErrorInfoAsMessage(S_OK, messages_.Get()), S_OK);
    ASSERT_EQ(messages_->messages.size(), 1u);
    EXPECT_EQ(messages_->At(0).description_, u"first record");
}

}  // namespace
}  // namespace meridane
