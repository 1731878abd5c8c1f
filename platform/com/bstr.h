#pragma once

// BSTR: a 4-byte byte-length prefix, UTF-16 units and two zero bytes; the BSTR points at the first unit.
// Allocation goes through the hook, so a BSTR that cannot be allocated is null.

#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

BSTR SysAllocString(const OLECHAR* text) noexcept;
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) noexcept;
BSTR SysAllocStringByteLen(const char* bytes, UINT length) noexcept;
// Frees the old string and stores a copy of text; FALSE (old string kept) when the copy cannot be made.
INT SysReAllocString(BSTR* target, const OLECHAR* text) noexcept;
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) noexcept;
void SysFreeString(BSTR text) noexcept;
UINT SysStringLen(BSTR text) noexcept;
UINT SysStringByteLen(BSTR text) noexcept;

namespace platform::com {

// The units of a BSTR; a null BSTR is empty.
inline std::u16string_view BstrView(BSTR text) noexcept {
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// A new BSTR holding text (null on allocation failure).
BSTR AllocBstr(std::u16string_view text) noexcept;

// A new BSTR holding UTF-8 text as UTF-16 (invalid bytes become U+FFFD) into *out: S_OK, or E_OUTOFMEMORY
// with *out null.
HRESULT BstrFromUtf8(std::string_view text, BSTR* out) noexcept;

}  // namespace platform::com
