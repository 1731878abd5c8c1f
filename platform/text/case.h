#pragma once

// Case folding, case-insensitive comparison and white space, fixed in our own tables and independent of the
// process locale.

#include <string>
#include <string_view>

#include "platform/com/types.h"

namespace platform::text {

// _wcsicmp semantics: each unit lower-cased by the simple one-to-one mapping, then compared as unsigned
// 16-bit numbers. Negative, zero or positive.
int CompareNoCase(std::u16string_view a, std::u16string_view b) noexcept;

// The mapping keeps one unit per unit, so texts of different lengths never match.
inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) noexcept {
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// Ordinal comparison of UTF-16 code units as unsigned numbers.
int CompareOrdinal(std::u16string_view a, std::u16string_view b) noexcept;

// Simple one-to-one mapping per unit; surrogates and unmapped units stay as they are.
char16_t ToUpper(char16_t unit) noexcept;
char16_t ToLower(char16_t unit) noexcept;
std::u16string ToUpper(std::u16string_view text);
std::u16string ToLower(std::u16string_view text);
void ToUpperInPlace(char16_t* text, size_t length) noexcept;
void ToLowerInPlace(char16_t* text, size_t length) noexcept;

// The Unicode White_Space set.
bool IsWhiteSpace(char16_t unit) noexcept;
std::u16string_view Trim(std::u16string_view text) noexcept;
std::u16string_view TrimStart(std::u16string_view text) noexcept;
std::u16string_view TrimEnd(std::u16string_view text) noexcept;

}  // namespace platform::text

// Win32 names over the same mapping.
DWORD CharUpperBuffW(WCHAR* text, DWORD length) noexcept;
DWORD CharLowerBuffW(WCHAR* text, DWORD length) noexcept;
