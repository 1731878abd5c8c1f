/*
 * Defines the GUID value type with its comparison, hash and text conversions. ParseGuidText is
 * constexpr, so MakeGuid uses it for literals at compile time and GuidFromString uses it for text
 * at run time. Interface, class and category ids are aliases of the one struct, so the compiler
 * does not notice when one kind is passed for another.
 */
#pragma once

// GUID in the 16-byte Windows layout (Data1 little-endian u32, Data2 and Data3 u16, Data4 bytes), with its
// registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/types.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    // Compared member by member so that it works in constant expressions; Data4 needs the loop
    // because == on built-in arrays does not compare their elements.
    friend constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
            return false;
        }
        for (int i = 0; i < 8; ++i) {
            if (a.Data4[i] != b.Data4[i]) {
                return false;
            }
        }
        return true;
    }
};

// 4 + 2 + 2 + 8 bytes: the members fill the struct without padding.
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFCATID = const CATID&;

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};
inline constexpr CLSID CLSID_NULL{};

inline bool IsEqualGUID(REFGUID a, REFGUID b) noexcept {
    return a == b;
}

inline bool IsEqualIID(REFIID a, REFIID b) noexcept {
    return a == b;
}

inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) noexcept {
    return a == b;
}

namespace platform::com {

namespace detail {

// The value 0 to 15 of a hex digit in either case, or -1, which callers must test before combining
// digits.
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Parses "{8-4-4-4-12}" (braces optional); nullopt for any other text.
constexpr std::optional<GUID> ParseGuidText(std::string_view text) {
    // 38 characters can only be the braced form; once the braces are off, both forms have their
    // dashes at 8, 13, 18 and 23.
    if (text.size() == 38) {
        if (text.front() != '{' || text.back() != '}') {
            return std::nullopt;
        }
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
        return std::nullopt;
    }
    uint8_t bytes[16] = {};
    size_t pos = 0;
    for (int i = 0; i < 16; ++i) {
        if (text[pos] == '-') {
            ++pos;
        }
        const int hi = HexDigit(text[pos]);
        const int lo = HexDigit(text[pos + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
        pos += 2;
    }
    GUID g{};
    // The bytes are in text order, so the first is the most significant: "00112233" gives
    // 0x00112233 on any byte order. Data4 is a byte array and takes its bytes unchanged.
    g.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        g.Data4[i] = bytes[8 + i];
    }
    return g;
}

}  // namespace detail

// Compile-time GUID from its text; a malformed literal fails to compile.
consteval GUID MakeGuid(std::string_view text) {
    const std::optional<GUID> g = detail::ParseGuidText(text);
    if (!g) {
        // A throw cannot be part of a constant expression, so reaching it stops the build.
        throw "malformed GUID literal";
    }
    return *g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidToString(REFGUID guid);
std::u16string GuidToWideString(REFGUID guid);

// Parses the registry text form (braces optional, any case).
std::optional<GUID> GuidFromString(std::string_view text) noexcept;
std::optional<GUID> GuidFromString(std::u16string_view text) noexcept;

}  // namespace platform::com

template <>
struct std::hash<GUID> {
    // Takes in every field that operator== compares, so equal GUIDs hash alike. Multiplication
    // binds tighter than ^: each step multiplies first, then mixes in the next value.
    size_t operator()(const GUID& g) const noexcept {
        uint64_t h = g.Data1;
        h = h * 0x100000001B3ull ^ ((uint64_t{g.Data2} << 16) | g.Data3);
        for (uint8_t b : g.Data4) {
            h = h * 0x100000001B3ull ^ b;
        }
        return static_cast<size_t>(h);
    }
};
