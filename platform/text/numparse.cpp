#include "platform/text/numparse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <new>

#include "platform/text/case.h"

namespace platform::text {

namespace {

template <typename CharT>
bool IsDigit(CharT unit) {
    return unit >= static_cast<CharT>('0') && unit <= static_cast<CharT>('9');
}

template <typename CharT>
bool Is(CharT unit, char c) {
    return unit == static_cast<CharT>(c);
}

bool IsSpace(char16_t unit) {
    return IsWhiteSpace(unit);
}

// Narrow text is UTF-8, so only its ASCII white space is one byte.
bool IsSpace(char unit) {
    return static_cast<unsigned char>(unit) < 0x80 && IsWhiteSpace(static_cast<char16_t>(unit));
}

template <typename CharT>
double ParsePrefix(std::basic_string_view<CharT> text, size_t& consumed) noexcept {
    consumed = 0;
    size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (Is(text[pos], '+') || Is(text[pos], '-'))) {
        negative = Is(text[pos], '-');
        ++pos;
    }
    const size_t mantissaStart = pos;
    size_t integerDigits = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        ++integerDigits;
        ++pos;
    }
    size_t fractionDigits = 0;
    size_t pointAt = std::basic_string_view<CharT>::npos;
    if (pos < text.size() && Is(text[pos], '.')) {
        pointAt = pos;
        size_t after = pos + 1;
        while (after < text.size() && IsDigit(text[after])) {
            ++fractionDigits;
            ++after;
        }
        if (integerDigits > 0 || fractionDigits > 0) {
            pos = after;
        }
    }
    if (integerDigits == 0 && fractionDigits == 0) {
        return 0.0;
    }
    const size_t mantissaEnd = pos;
    // The exponent, saturated well beyond any double so that a long run of digits cannot overflow it.
    int64_t exponent = 0;
    bool exponentNegative = false;
    if (pos < text.size() && (Is(text[pos], 'e') || Is(text[pos], 'E'))) {
        size_t at = pos + 1;
        if (at < text.size() && (Is(text[at], '+') || Is(text[at], '-'))) {
            exponentNegative = Is(text[at], '-');
            ++at;
        }
        if (at < text.size() && IsDigit(text[at])) {
            while (at < text.size() && IsDigit(text[at])) {
                exponent =
                    std::min<int64_t>(exponent * 10 + (text[at] - static_cast<CharT>('0')), 1'000'000'000);
                ++at;
            }
            pos = at;
        }
    }
    const size_t end = pos;

    std::string ascii;
    try {
        ascii.reserve(end - mantissaStart);
        for (size_t i = mantissaStart; i < end; ++i) {
            ascii.push_back(static_cast<char>(text[i]));
        }
    } catch (const std::exception&) {
        return 0.0;
    }
    double value = 0.0;
    const auto result =
        std::from_chars(ascii.data(), ascii.data() + ascii.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Out of range is either too large or too small; the decimal exponent of the first significant digit
        // tells which, since a value of 1 or more cannot underflow and one below 1 cannot overflow.
        int64_t leading = 0;
        size_t i = mantissaStart;
        while (i < mantissaEnd && (Is(text[i], '0') || Is(text[i], '.'))) {
            ++i;
        }
        if (pointAt == std::basic_string_view<CharT>::npos || i < pointAt) {
            const size_t integerEnd = pointAt == std::basic_string_view<CharT>::npos ? mantissaEnd : pointAt;
            leading = static_cast<int64_t>(integerEnd - i) - 1;
        } else {
            leading = -static_cast<int64_t>(i - pointAt);
        }
        const int64_t magnitude = leading + (exponentNegative ? -exponent : exponent);
        if (magnitude >= 0) {
            return 0.0;
        }
        value = 0.0;
    } else if (result.ec != std::errc() || result.ptr != ascii.data() + ascii.size()) {
        return 0.0;
    }
    consumed = end;
    return negative ? -value : value;
}

template <typename CharT>
bool ParseInteger(
    std::basic_string_view<CharT> text, bool allowNegative, int64_t low, int64_t high, int64_t& out) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (Is(text[pos], '+') || Is(text[pos], '-'))) {
        negative = Is(text[pos], '-');
        if (negative && !allowNegative) {
            return false;
        }
        ++pos;
    }
    if (pos == text.size()) {
        return false;
    }
    // The largest magnitude the sign allows; digits are checked one by one, so value never overflows.
    const int64_t limit = negative ? -low : high;
    int64_t value = 0;
    for (; pos < text.size(); ++pos) {
        if (!IsDigit(text[pos])) {
            return false;
        }
        value = value * 10 + (text[pos] - static_cast<CharT>('0'));
        if (value > limit) {
            return false;
        }
    }
    if (negative) {
        value = -value;
    }
    out = value;
    return true;
}

}  // namespace

double ParseDoublePrefix(std::u16string_view text, size_t* consumed) noexcept {
    size_t used = 0;
    const double value = ParsePrefix(text, used);
    if (consumed) {
        *consumed = used;
    }
    return value;
}

double ParseDoublePrefix(std::string_view text, size_t* consumed) noexcept {
    size_t used = 0;
    const double value = ParsePrefix(text, used);
    if (consumed) {
        *consumed = used;
    }
    return value;
}

double AsDouble(std::u16string_view text) noexcept {
    return ParseDoublePrefix(text, nullptr);
}

double AsDouble(std::string_view text) noexcept {
    return ParseDoublePrefix(text, nullptr);
}

std::string ValueToText(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::u16string ValueToUSString(double value) {
    const std::string text = ValueToText(value);
    return std::u16string(text.begin(), text.end());
}

bool ParseInt32(std::u16string_view text, int32_t& value) noexcept {
    int64_t parsed = 0;
    if (!ParseInteger(text, true, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                      parsed)) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseInt32(std::string_view text, int32_t& value) noexcept {
    int64_t parsed = 0;
    if (!ParseInteger(text, true, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                      parsed)) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

bool ParseUInt32(std::u16string_view text, uint32_t& value) noexcept {
    int64_t parsed = 0;
    if (!ParseInteger(text, false, 0, std::numeric_limits<uint32_t>::max(), parsed)) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

bool ParseUInt32(std::string_view text, uint32_t& value) noexcept {
    int64_t parsed = 0;
    if (!ParseInteger(text, false, 0, std::numeric_limits<uint32_t>::max(), parsed)) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace platform::text

namespace platform::crt {

double wcstod(const char16_t* text, const char16_t** end) noexcept {
    if (!text) {
        if (end) {
            *end = text;
        }
        return 0.0;
    }
    size_t consumed = 0;
    const double value = text::ParseDoublePrefix(std::u16string_view(text), &consumed);
    if (end) {
        *end = text + consumed;
    }
    return value;
}

}  // namespace platform::crt
