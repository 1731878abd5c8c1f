/*
 * Converts text between UTF-8 and UTF-16, opens streams by UTF-16 name and formats dates, none of
 * it dependent on the process locale. Each text conversion runs in full into a temporary string
 * before anything is copied, so a short buffer can be cut at a character boundary. Exceptions from
 * the converters are caught and become error results, since the functions are noexcept.
 */
#include "platform/os/crt.h"

#include <locale.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <exception>
#include <string>
#include <string_view>

#include "platform/text/utf.h"

namespace platform::crt {

namespace {

constexpr size_t kFailed = static_cast<size_t>(-1);

bool IsHighSurrogate(char16_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The "C" locale, made once and never freed, so that formatting during static destruction still works.
locale_t CLocale() noexcept {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

size_t mbstowcs(char16_t* dest, const char* src, size_t count) noexcept {
    if (!src) {
        return kFailed;
    }
    std::u16string wide;
    try {
        wide = text::FromUtf8(src);
    } catch (const std::exception&) {
        return kFailed;
    }
    if (!dest) {
        return wide.size();
    }
    // For a single surrogate pair and a count of 1, this starts at 1, drops to 0 below, and only
    // the terminator is written.
    size_t stored = std::min(count, wide.size());
    // A pair that would be cut is left out whole.
    if (stored < wide.size() && stored > 0 && IsHighSurrogate(wide[stored - 1]) &&
        IsLowSurrogate(wide[stored])) {
        --stored;
    }
    std::char_traits<char16_t>::copy(dest, wide.data(), stored);
    // When exactly count units were stored there is no terminator, so the caller must go by the
    // result.
    if (stored < count) {
        dest[stored] = 0;
    }
    return stored;
}

size_t wcstombs(char* dest, const char16_t* src, size_t count) noexcept {
    if (!src) {
        return kFailed;
    }
    const std::u16string_view wide(src);
    std::string narrow;
    bool whole = false;
    try {
        whole = text::ToUtf8Strict(wide, narrow);
    } catch (const std::exception&) {
        return kFailed;
    }
    if (!dest) {
        return whole ? narrow.size() : kFailed;
    }
    size_t stored = std::min(count, narrow.size());
    // Back off to the start of a character that does not fit whole.
    if (stored < narrow.size()) {
        // narrow[stored] is the first byte left out; a continuation byte there means a character
        // was split. For a three-byte character and a count of 2, the loop steps from 2 to 0,
        // where the lead byte stops it.
        while (stored > 0 && (static_cast<unsigned char>(narrow[stored]) & 0xC0) == 0x80) {
            --stored;
        }
    }
    std::char_traits<char>::copy(dest, narrow.data(), stored);
    if (stored < count) {
        dest[stored] = 0;
    }
    // The buffer has been filled even when the result reports failure.
    return whole ? stored : kFailed;
}

FILE* wfopen(const char16_t* path, const char16_t* mode) noexcept {
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    const std::u16string_view wideMode(mode);
    std::string narrowMode;
    size_t pos = 0;
    if (pos < wideMode.size() && (wideMode[pos] == u'r' || wideMode[pos] == u'w' || wideMode[pos] == u'a')) {
        narrowMode.push_back(static_cast<char>(wideMode[pos++]));
    } else {
        errno = EINVAL;
        return nullptr;
    }
    if (pos < wideMode.size() && wideMode[pos] == u'+') {
        narrowMode.push_back('+');
        ++pos;
    }
    // The letter is accepted but not passed on, so "r+b" opens as "r+".
    if (pos < wideMode.size() && (wideMode[pos] == u'b' || wideMode[pos] == u't')) {
        ++pos;
    }
    // Leftover units mean an unknown mode or another order: "rb+" stops before the "+" and is
    // refused.
    if (pos != wideMode.size()) {
        errno = EINVAL;
        return nullptr;
    }
    std::string narrowPath;
    try {
        // A lone surrogate would otherwise name a different file.
        if (!text::ToUtf8Strict(path, narrowPath)) {
            errno = EINVAL;
            return nullptr;
        }
    } catch (const std::exception&) {
        errno = ENOMEM;
        return nullptr;
    }
    return std::fopen(narrowPath.c_str(), narrowMode.c_str());
}

size_t strftime(char* buffer, size_t size, const char* format, const std::tm* time) noexcept {
    if (!buffer || size == 0 || !format || !time) {
        return 0;
    }
    const locale_t locale = CLocale();
    // newlocale can fail; the caller then gets an empty string rather than an unset buffer.
    if (!locale) {
        buffer[0] = 0;
        return 0;
    }
    return strftime_l(buffer, size, format, time, locale);
}

void _fpreset() noexcept {
    std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace platform::crt
