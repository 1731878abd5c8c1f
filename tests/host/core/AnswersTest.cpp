/*
 * Drives the three answer helpers, for a plain value, a held object and a text, through the same
 * sequence of outcomes. A table gives each helper one adapter that calls it with a real or a null
 * out-pointer and checks what was left in the local variable, while the shared test body checks
 * result codes, thread error and call count. The remaining tests cover an empty holder and a text
 * whose allocation fails, the latter through a real field object. Reading the thread error after
 * each failing call matters, because the test goes on to expect that a successful call leaves
 * none.
 */
#include "host/core/answers.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::TakeThreadError;

// The interface the answers below raise against.
struct IAnswering : IUnknown {
    MERIDANE_INTERFACE(IAnswering, "{6F1C2B7E-3A9D-4E58-B0C4-8D2E7A1F5B63}");
};

class AnswersTest : public testing::HostTest {
protected:
    // Made anew for each test, and handed to the table's adapters as an argument because
    // captureless lambdas cannot reach the fixture.
    ComPtr<IGPMessages> held_ = testing::Create<IGPMessages>(CLSID_GPMessages);
};

// Each answer, given a null out-pointer or not; the value answered is 7, the held object or the text "seven".
struct Case {
    const char* name;
    const char* operation;
    HRESULT (*answer)(bool nullOut, const ComPtr<IGPMessages>& held);
};

const Case kCases[] = {
    {"value", "IAnswering.get_Value",
     [](bool nullOut, const ComPtr<IGPMessages>&) {
         // The -1 differs from the answered 7, so a write on a failing path would show up. With
         // nullOut set the helper never sees this variable, and it must still read -1.
         LONG value = -1;
         const HRESULT hr = AnswerValue<"IAnswering.get_Value", IAnswering>(nullOut ? nullptr : &value, 7);
         EXPECT_EQ(value, SUCCEEDED(hr) ? 7 : -1);
         return hr;
     }},
    {"held object", "IAnswering.get_Object",
     [](bool nullOut, const ComPtr<IGPMessages>& held) {
         // Address 1 is only a marker that is compared and never dereferenced. It tells "left
         // untouched" apart from "set to null", which starting from nullptr could not do.
         IGPMessages* object = reinterpret_cast<IGPMessages*>(uintptr_t{1});
         const HRESULT hr =
             AnswerHeldObject<"IAnswering.get_Object", IAnswering>(nullOut ? nullptr : &object, held);
         if (SUCCEEDED(hr)) {
             EXPECT_EQ(object, held.Get());
             // The answer hands out its own reference, so it is given back here; the fixture's
             // holder keeps the object alive.
             object->Release();
         } else {
             EXPECT_EQ(object, reinterpret_cast<IGPMessages*>(uintptr_t{1}));
         }
         return hr;
     }},
    {"text", "IAnswering.get_Text",
     [](bool nullOut, const ComPtr<IGPMessages>&) {
         HxCore::BString text;
         const HRESULT hr =
             AnswerText<"IAnswering.get_Text", IAnswering>(nullOut ? nullptr : &text, u"seven");
         EXPECT_EQ(text.View(), SUCCEEDED(hr) ? u"seven" : u"");
         return hr;
     }},
};

// The order is read from the outcomes: an injected failure comes back before anything is written,
// and the null-pointer call still counts as a call of the operation, so entering comes before the
// pointer check.
TEST_F(AnswersTest, EachAnswerEntersItsOperationThenChecksTheOutPointerThenWrites) {
    ASSERT_TRUE(held_);
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        // Only the first call of this operation is made to fail, so the two calls that follow
        // reach the helper's own logic.
        testing::FailAt(row.operation, 1, E_ABORT);
        EXPECT_EQ(row.answer(false, held_), E_ABORT);
        EXPECT_EQ(TakeThreadError().description,
                  std::u16string(u"Injected failure of ") + platform::text::FromUtf8(row.operation) + u".");

        EXPECT_EQ(row.answer(true, held_), E_POINTER);
        const platform::testing::ThreadError error = TakeThreadError();
        EXPECT_EQ(error.description, u"Null pointer.");
        EXPECT_EQ(error.guid, IAnswering::kIid);

        EXPECT_EQ(row.answer(false, held_), S_OK);
        EXPECT_FALSE(TakeThreadError().present);
        // Three calls are counted: the injected failure, the null pointer and the success. A
        // pointer check placed ahead of the entry would leave the count at 2.
        EXPECT_EQ(testing::CallCount(row.operation), 3u);
    }
}

// An empty holder is a valid state and not an error: the result is S_OK and the marker address is
// overwritten with null.
TEST_F(AnswersTest, NothingHeldIsAnsweredAsNull) {
    IGPMessages* object = reinterpret_cast<IGPMessages*>(uintptr_t{1});
    EXPECT_EQ((AnswerHeldObject<"IAnswering.get_Object", IAnswering>(&object, ComPtr<IGPMessages>())), S_OK);
    EXPECT_EQ(object, nullptr);
}

// A text that cannot be allocated is a failure like any other: it leaves its error information, so the caller
// never reads an older, unrelated description.
TEST_F(AnswersTest, TextThatCannotBeAllocatedRaisesOutOfMemory) {
    ComPtr<IField> field = testing::Create<IField>(CLSID_Field);
    ASSERT_TRUE(field);
    HxCore::BString name(u"Name");
    // The name is stored before the allocation failure is armed, so that the allocation that fails
    // belongs to get_Name and not to this setup.
    ASSERT_EQ(field->put_Name(name.Get()), S_OK);

    // A non-null marker, so that the null check below proves the getter cleared the out-pointer on
    // failure.
    BSTR text = reinterpret_cast<BSTR>(uintptr_t{1});
    platform::mem::ScopedAllocationFailure failure({.failAt = 1});
    EXPECT_EQ(field->get_Name(&text), E_OUTOFMEMORY);
    EXPECT_TRUE(failure.Triggered());
    EXPECT_EQ(text, nullptr);
    const platform::testing::ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, u"Out of memory.");
    EXPECT_EQ(error.guid, IField::kIid);
}

}  // namespace
}  // namespace host
