/*
 * Maps the case of UTF-16 text one unit at a time and builds case-insensitive comparison and
 * white-space trimming on top. Whole strings, buffers and the Win32-style functions at the end
 * pass through the single-unit ToUpper and ToLower, so they share one mapping and keep the length
 * of the text. ASCII is mapped by arithmetic; other units use the one shared locale made on first
 * use. The trim functions allocate nothing and return views into the caller's text, which must
 * outlive them.
 */
#include "platform/text/case.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>

namespace platform::text {

namespace {

// The case tables of "C.UTF-8", made once and never freed: callers may map text during static destruction.
// Null when the locale is missing, and then only ASCII letters change case.
locale_t CaseLocale() noexcept {
    // Initialised once even when several threads arrive together. A failure is kept as well: the
    // null stays for the rest of the process and is not retried.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

bool IsSurrogate(char16_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDFFF;
}

// A mapping is kept only when it stays one UTF-16 unit that is not a surrogate.
char16_t KeepIfSingleUnit(char16_t unit, wint_t mapped) noexcept {
    // The range test has to precede the cast, which would cut a larger value down to an unrelated
    // 16-bit unit.
    if (mapped > 0xFFFF || (mapped >= 0xD800 && mapped <= 0xDFFF)) {
        return unit;
    }
    return static_cast<char16_t>(mapped);
}

}  // namespace

char16_t ToUpper(char16_t unit) noexcept {
    // ASCII is settled before the locale is asked for, so these letters map the same whether or
    // not the locale exists.
    if (unit < 0x80) {
        return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
    }
    const locale_t locale = CaseLocale();
    if (!locale || IsSurrogate(unit)) {
        return unit;
    }
    return KeepIfSingleUnit(unit, towupper_l(unit, locale));
}

char16_t ToLower(char16_t unit) noexcept {
    if (unit < 0x80) {
        return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
    }
    const locale_t locale = CaseLocale();
    if (!locale || IsSurrogate(unit)) {
        return unit;
    }
    return KeepIfSingleUnit(unit, towlower_l(unit, locale));
}

std::u16string ToUpper(std::u16string_view text) {
    std::u16string out(text);
    ToUpperInPlace(out.data(), out.size());
    return out;
}

std::u16string ToLower(std::u16string_view text) {
    std::u16string out(text);
    ToLowerInPlace(out.data(), out.size());
    return out;
}

void ToUpperInPlace(char16_t* text, size_t length) noexcept {
    for (size_t i = 0; i < length; ++i) {
        text[i] = ToUpper(text[i]);
    }
}

void ToLowerInPlace(char16_t* text, size_t length) noexcept {
    for (size_t i = 0; i < length; ++i) {
        text[i] = ToLower(text[i]);
    }
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) noexcept {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const char16_t x = ToLower(a[i]);
        const char16_t y = ToLower(b[i]);
        // Folding to lower case decides where the units between Z and a sort: "_" (0x5F) comes
        // before "A", which is compared as 0x61. Folding to upper case would reverse that order.
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    // With all common units equal, the shorter text sorts first: "ab" comes before "ABC".
    return a.size() < b.size() ? -1 : 1;
}

int CompareOrdinal(std::u16string_view a, std::u16string_view b) noexcept {
    // char_traits<char16_t> compares code units as unsigned numbers.
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool IsWhiteSpace(char16_t unit) noexcept {
    if (unit <= 0x20) {
        return unit == 0x20 || (unit >= 0x09 && unit <= 0x0D);
    }
    if (unit < 0x85) {
        return false;
    }
    switch (unit) {
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return unit >= 0x2000 && unit <= 0x200A;
    }
}

std::u16string_view TrimStart(std::u16string_view text) noexcept {
    size_t first = 0;
    while (first < text.size() && IsWhiteSpace(text[first])) {
        ++first;
    }
    // For text that is all white space, first equals the size, and substr then gives an empty view
    // instead of throwing.
    return text.substr(first);
}

std::u16string_view TrimEnd(std::u16string_view text) noexcept {
    size_t end = text.size();
    while (end > 0 && IsWhiteSpace(text[end - 1])) {
        --end;
    }
    return text.substr(0, end);
}

std::u16string_view Trim(std::u16string_view text) noexcept {
    return TrimEnd(TrimStart(text));
}

}  // namespace platform::text

DWORD CharUpperBuffW(WCHAR* text, DWORD length) noexcept {
    if (!text) {
        return 0;
    }
    // length counts units and no terminator is looked for, so a zero unit inside the range does
    // not stop the mapping.
    platform::text::ToUpperInPlace(text, length);
    return length;
}

DWORD CharLowerBuffW(WCHAR* text, DWORD length) noexcept {
    if (!text) {
        return 0;
    }
    platform::text::ToLowerInPlace(text, length);
    return length;
}
