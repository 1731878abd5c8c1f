/*
 * Runs EngineStatusToHResult over a table of status codes and compares the returned HRESULT, and
 * the error object left on the thread, with the row's expectation.
 */
#include <gtest/gtest.h>

#include "platform/com/errorinfo.h"

#include "com/interfaces.h"
#include "route/engine_status.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using platform::testing::TakeThreadError;

TEST(EngineStatusToHResult, MapsEveryStatusAndRaisesItsMessage) {
    struct Case {
        int32_t status;
        HRESULT hr;
        const char16_t* message;  // null: nothing raised
    };

    // A failing HRESULT does not imply a message: 2, 6 and 12 fail without raising one. The rows
    // 250 and -1 lie outside the run 0 to 13 and must give the same result as 1 and 13.
    const Case kCases[] = {
        {0, S_OK, nullptr},
        {1, E_UNEXPECTED, u"Unexpected error."},
        {2, E_FAIL, nullptr},
        {3, E_OUTOFMEMORY, u"Out of memory."},
        {4, E_INVALIDARG, u"Invalid argument."},
        {5, E_INVALIDARG, u"Invalid argument."},
        {6, E_POINTER, nullptr},
        {7, E_INVALIDARG, u"Invalid argument."},
        {8, E_INVALIDARG, u"Invalid argument."},
        {9, E_INVALIDARG, u"Invalid argument."},
        {10, E_OUTOFMEMORY, u"Out of memory."},
        {11, E_ABORT, u"Solve operation cancelled by user."},
        {12, E_NOTIMPL, nullptr},
        {13, E_UNEXPECTED, u"Unexpected error."},
        {250, E_UNEXPECTED, u"Unexpected error."},
        {-1, E_UNEXPECTED, u"Unexpected error."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.status);
        // An error object left on the thread by earlier code would otherwise count as raised by
        // this row.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(EngineStatusToHResult(c.status), c.hr);
        const auto error = TakeThreadError();
        EXPECT_EQ(error.present, c.message != nullptr);
        if (c.message) {
            EXPECT_EQ(error.description, c.message);
            EXPECT_EQ(error.guid, IID_ITQSolver);
        }
    }
}

}  // namespace
}  // namespace meridane
