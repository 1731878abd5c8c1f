#pragma once

// Shared helpers of the host's tests: creation by CLSID as the library does it, interface queries,
// planned failures of operations, the thread's error information and the fixture that resets the host's
// hooks.

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "platform/com/classregistry.h"
#include "platform/com/errorinfo.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"

namespace host::testing {

// The class context the library passes to HxCreateInstance.
inline constexpr DWORD kLibraryClassContext = 23;

// A new object of a registered class as the interface T (empty on failure, which the test reports).
template <typename T>
ComPtr<T> Create(REFCLSID clsid) {
    ComPtr<T> object;
    const HRESULT hr = HxCreateInstance(clsid, nullptr, kLibraryClassContext, T::kIid,
                                        reinterpret_cast<void**>(object.GetAddressOf()));
    EXPECT_EQ(hr, S_OK);
    if (object) {
        EXPECT_EQ(OleRun(object.Get()), S_OK);
    }
    return object;
}

// The object as the interface T (empty when it does not answer T, which the test reports).
template <typename T>
ComPtr<T> As(IUnknown* object) {
    ComPtr<T> result;
    EXPECT_EQ(object->QueryInterface(T::kIid, reinterpret_cast<void**>(result.GetAddressOf())), S_OK);
    return result;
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

// The thread's error information (taken, so the thread has none afterwards).
struct ErrorRecord {
    bool present = false;
    std::u16string source;
    std::u16string description;
    GUID guid = GUID_NULL;
};

inline ErrorRecord TakeError() {
    ErrorRecord record;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) {
        return record;
    }
    record.present = true;
    HxCore::BString source;
    HxCore::BString description;
    info->GetSource(&source);
    info->GetDescription(&description);
    info->GetGUID(&record.guid);
    record.source = source.View();
    record.description = description.View();
    return record;
}

// Resets the host's test hooks around each test and clears the thread's error information.
class HostTest : public ::testing::Test {
protected:
    HostTest() { SetErrorInfo(0, nullptr); }

    ScopedHooks hooks_;
};

}  // namespace host::testing
