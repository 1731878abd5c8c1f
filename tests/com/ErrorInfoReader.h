/*
 * Copies each text of the thread's error object into a standard string and frees the BSTR it came
 * in, so callers own nothing from COM; a second read finds no error.
 */
#pragma once

// Reads the calling thread's error information (taking it, as GetErrorInfo does) into plain values.

#include <string>

#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"

namespace meridane::testing {

struct ErrorInfoValues {
    bool present = false;
    std::u16string description;
    std::u16string source;
    std::u16string helpFile;
    GUID guid = GUID_NULL;
    DWORD helpContext = 0;
};

inline std::u16string TakeText(BSTR text) {
    std::u16string copy(platform::com::BstrView(text));
    SysFreeString(text);
    return copy;
}

inline ErrorInfoValues ReadErrorInfo() {
    ErrorInfoValues values;
    ComPtr<IErrorInfo> info;
    // With no error set GetErrorInfo returns S_FALSE, a success code, so the test is against S_OK;
    // the defaults go back with present false.
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) {
        return values;
    }
    values.present = true;
    BSTR text = nullptr;
    info->GetDescription(&text);
    values.description = TakeText(text);
    // Reset, because the old pointer is freed and a getter that fails without writing would have
    // it freed twice.
    text = nullptr;
    info->GetSource(&text);
    values.source = TakeText(text);
    text = nullptr;
    info->GetHelpFile(&text);
    values.helpFile = TakeText(text);
    info->GetGUID(&values.guid);
    info->GetHelpContext(&values.helpContext);
    return values;
}

}  // namespace meridane::testing
