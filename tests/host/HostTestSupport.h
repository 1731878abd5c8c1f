#pragma once

// Shared helpers of the host's tests: creation by CLSID as the library does it, the thread's error
// information and the fixture that resets the host's hooks.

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
