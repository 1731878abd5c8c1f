/*
 * Implements the BSTR functions on one block layout. Every allocating function ends in
 * AllocateBytes, which hands out a pointer kPrefix bytes into the block; SysFreeString and
 * SysStringByteLen step back by the same distance to free the block or read its length, so they
 * accept only null or pointers made here. The reallocating functions build the new string before
 * freeing the old one, so the text may lie inside the string being replaced.
 */
#include "platform/com/bstr.h"

#include <cstring>
#include <limits>

#include "platform/com/boundary.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

// Allocates prefix, byteLength bytes and two zero bytes; copies bytes when given.
BSTR AllocateBytes(const void* bytes, size_t byteLength) noexcept {
    // The length must fit the 32-bit prefix; a larger request gives null instead of a truncated
    // length.
    if (byteLength > std::numeric_limits<uint32_t>::max() - kPrefix - sizeof(OLECHAR)) {
        return nullptr;
    }
    // Rounded up to whole units so the terminator is aligned for odd byte lengths.
    const size_t total = kPrefix + byteLength + sizeof(OLECHAR) + (byteLength & 1);
    auto* block = static_cast<char*>(platform::mem::Allocate(total));
    if (!block) {
        return nullptr;
    }
    const auto length = static_cast<uint32_t>(byteLength);
    std::memcpy(block, &length, kPrefix);
    if (bytes && byteLength != 0) {
        std::memcpy(block + kPrefix, bytes, byteLength);
    } else {
        // Without a source the content is zeroed, so SysAllocStringLen(nullptr, 10) yields ten
        // zero units.
        std::memset(block + kPrefix, 0, byteLength);
    }
    // For 5 bytes the total is 4 + 5 + 2 + 1 = 12: one zero completes the third unit, two form the
    // terminator.
    std::memset(block + kPrefix + byteLength, 0, sizeof(OLECHAR) + (byteLength & 1));
    return reinterpret_cast<BSTR>(block + kPrefix);
}

size_t UnitLength(const OLECHAR* text) noexcept {
    size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) noexcept {
    if (!text) {
        return nullptr;
    }
    return AllocateBytes(text, UnitLength(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) noexcept {
    if (length > std::numeric_limits<uint32_t>::max() / sizeof(OLECHAR)) {
        return nullptr;
    }
    return AllocateBytes(text, size_t{length} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) noexcept {
    return AllocateBytes(bytes, length);
}

INT SysReAllocString(BSTR* target, const OLECHAR* text) noexcept {
    if (!target) {
        return FALSE;
    }
    BSTR copy = SysAllocString(text);
    // Null text is no failure: the target becomes null and the result is TRUE.
    if (text && !copy) {
        return FALSE;
    }
    SysFreeString(*target);
    *target = copy;
    return TRUE;
}

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) noexcept {
    if (!target) {
        return FALSE;
    }
    BSTR copy = SysAllocStringLen(text, length);
    if (!copy) {
        return FALSE;
    }
    SysFreeString(*target);
    *target = copy;
    return TRUE;
}

void SysFreeString(BSTR text) noexcept {
    if (text) {
        platform::mem::Free(reinterpret_cast<char*>(text) - kPrefix);
    }
}

UINT SysStringByteLen(BSTR text) noexcept {
    if (!text) {
        return 0;
    }
    uint32_t length = 0;
    std::memcpy(&length, reinterpret_cast<const char*>(text) - kPrefix, kPrefix);
    return length;
}

UINT SysStringLen(BSTR text) noexcept {
    // An odd byte length rounds down: 5 bytes count as 2 units.
    return SysStringByteLen(text) / sizeof(OLECHAR);
}

namespace platform::com {

BSTR AllocBstr(std::u16string_view text) noexcept {
    return AllocateBytes(text.data(), text.size() * sizeof(OLECHAR));
}

HRESULT BstrFromUtf8(std::string_view text, BSTR* out) noexcept {
    *out = nullptr;
    // The conversion only throws when its wide copy cannot grow.
    return CallAtBoundary(
        [&] {
            *out = AllocBstr(platform::text::FromUtf8(text));
            return *out ? S_OK : E_OUTOFMEMORY;
        },
        E_OUTOFMEMORY, ReturnHresult);
}

}  // namespace platform::com
