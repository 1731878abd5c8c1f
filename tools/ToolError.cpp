/*
 * Turns failed HRESULTs into readable text and into the ToolError that ends a command.
 */
#include "tools/ToolError.h"

#include <cstdio>

#include "platform/com/hresult.h"

namespace meridane::tools {

std::string DescribeHResult(HRESULT hr) {
    // Room for "0x", eight digits and the terminating null, 11 characters in all.
    char code[16];
    // The cast gives %X the unsigned value it expects; E_NOTIMPL, a negative HRESULT, prints as
    // 0x80004001.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    switch (hr) {
        case CLASS_E_CLASSNOTAVAILABLE:
            return std::string(
                       "the class is not available in this build of the library "
                       "(CLASS_E_CLASSNOTAVAILABLE, ") +
                   code + ")";
        case E_OUTOFMEMORY:
            return std::string("out of memory (E_OUTOFMEMORY, ") + code + ")";
        case E_NOTIMPL:
            return std::string("not implemented in this build of the library (E_NOTIMPL, ") + code + ")";
        case E_NOINTERFACE:
            return std::string("the object lacks the interface asked for (E_NOINTERFACE, ") + code + ")";
        default:
            return std::string("HRESULT ") + code;
    }
}

void CheckCall(HRESULT hr, std::string_view what) {
    // Success codes other than S_OK, such as S_FALSE, pass without an error.
    if (FAILED(hr)) {
        ThrowSolveFailed("cannot " + std::string(what) + ": " + DescribeHResult(hr));
    }
}

}  // namespace meridane::tools
