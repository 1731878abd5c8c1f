#pragma once

// The calling thread's error information as plain values, so that a test asserts an error whole.

#include <string>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"

namespace platform::testing {

struct ThreadError {
    // Whether the thread had error information; the other members are left empty when it had none.
    bool present = false;
    std::u16string description;
    std::u16string source;
    std::u16string helpFile;
    // The help file came back as a null BSTR rather than an empty one.
    bool helpFileNull = true;
    GUID guid = GUID_NULL;
    // Not a context any error carries, until the accessor writes it: a test sees one that does not.
    DWORD helpContext = 0xFFFFFFFFu;
};

namespace detail {

// The text of a BSTR an accessor handed out, which it frees.
inline std::u16string TakeBstr(BSTR text) {
    std::u16string copy(platform::com::BstrView(text));
    SysFreeString(text);
    return copy;
}

}  // namespace detail

// Takes the thread's error information (as GetErrorInfo does, so the thread has none afterwards).
inline ThreadError TakeThreadError() {
    ThreadError error;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) {
        return error;
    }
    error.present = true;
    BSTR text = nullptr;
    EXPECT_EQ(info->GetDescription(&text), S_OK);
    error.description = detail::TakeBstr(text);
    text = nullptr;
    EXPECT_EQ(info->GetSource(&text), S_OK);
    error.source = detail::TakeBstr(text);
    text = nullptr;
    EXPECT_EQ(info->GetHelpFile(&text), S_OK);
    error.helpFileNull = text == nullptr;
    error.helpFile = detail::TakeBstr(text);
    EXPECT_EQ(info->GetGUID(&error.guid), S_OK);
    EXPECT_EQ(info->GetHelpContext(&error.helpContext), S_OK);
    return error;
}

}  // namespace platform::testing
