#pragma once

// Shared helpers of the host's tests: creation by CLSID as the library does it, planned failures of
// operations and the fixture that resets the host's hooks.

#include <cstdint>
#include <functional>
#include <span>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "platform/com/errorinfo.h"
#include "platform/com/unknown.h"

#include "tests/support/CreateObject.h"

namespace host::testing {

// A new object of a registered class as the interface T (empty on failure, which the test reports).
template <typename T>
ComPtr<T> Create(REFCLSID clsid) {
    ComPtr<T> object;
    EXPECT_EQ(CreateObject(clsid, &object), S_OK);
    return object;
}

// A call of the library under the operation name its failure injection knows.
struct OperationCall {
    const char* operation;
    std::function<HRESULT()> call;
};

// Plans a failure of each operation at its next call and expects the call to answer it and to be counted
// once.
inline void ExpectPlannedFailures(std::span<const OperationCall> calls) {
    for (const OperationCall& entry : calls) {
        SCOPED_TRACE(entry.operation);
        const uint64_t before = CallCount(entry.operation);
        FailAt(entry.operation, 1, E_UNEXPECTED);
        EXPECT_EQ(entry.call(), E_UNEXPECTED);
        EXPECT_EQ(CallCount(entry.operation), before + 1);
    }
}

// Resets the host's test hooks around each test and clears the thread's error information.
class HostTest : public ::testing::Test {
protected:
    HostTest() { SetErrorInfo(0, nullptr); }

    ScopedHooks hooks_;
};

}  // namespace host::testing
