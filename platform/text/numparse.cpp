#include "platform/text/numparse.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <string_view>
#include <type_traits>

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

// The number at the start of text; consumed is 0 when there is none or it is too large for a double.
// underflowed tells a nonzero number too small for a double, which reads as zero.
template <typename CharT>
double ParsePrefix(std::basic_string_view<CharT> text, size_t& consumed, bool& underflowed) noexcept {
    consumed = 0;
    underflowed = false;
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

    // from_chars reads narrow text in place; wide text is copied to ASCII first.
    std::string ascii;
    std::string_view digits;
    if constexpr (std::is_same_v<CharT, char>) {
        digits = text.substr(mantissaStart, end - mantissaStart);
    } else {
        try {
            ascii.reserve(end - mantissaStart);
            for (size_t i = mantissaStart; i < end; ++i) {
                ascii.push_back(static_cast<char>(text[i]));
            }
        } catch (const std::exception&) {
            return 0.0;
        }
        digits = ascii;
    }
    double value = 0.0;
    const auto result =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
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
        underflowed = true;
    } else if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
        return 0.0;
    }
    consumed = end;
    return negative ? -value : value;
}

template <typename CharT>
bool ParseInteger(std::basic_string_view<CharT> text,
                  bool allowNegative,
                  int64_t low,
                  int64_t high,
                  int64_t& out) noexcept {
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
    // The largest magnitude the sign allows (unsigned, since that of the int64 minimum has no int64); each
    // digit is checked before it is added, so value never overflows.
    const uint64_t limit = negative ? 0 - static_cast<uint64_t>(low) : static_cast<uint64_t>(high);
    uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        if (!IsDigit(text[pos])) {
            return false;
        }
        const auto digit = static_cast<uint64_t>(text[pos] - static_cast<CharT>('0'));
        if (value > (limit - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    // Modular conversion: 0 - 2^63 is the int64 minimum.
    out = static_cast<int64_t>(negative ? 0 - value : value);
    return true;
}

// The whole text as a T of its full range; value is left as it was when the text is no such number.
template <typename T, typename CharT>
bool ParseWhole(std::basic_string_view<CharT> text, T& value) noexcept {
    int64_t parsed = 0;
    if (!ParseInteger(text, std::is_signed_v<T>, static_cast<int64_t>(std::numeric_limits<T>::min()),
                      static_cast<int64_t>(std::numeric_limits<T>::max()), parsed)) {
        return false;
    }
    value = static_cast<T>(parsed);
    return true;
}

}  // namespace

double ParseDoublePrefix(std::u16string_view text, size_t* consumed) noexcept {
    size_t used = 0;
    bool underflowed = false;
    const double value = ParsePrefix(text, used, underflowed);
    if (consumed) {
        *consumed = used;
    }
    return value;
}

double ParseDoublePrefix(std::string_view text, size_t* consumed) noexcept {
    size_t used = 0;
    bool underflowed = false;
    const double value = ParsePrefix(text, used, underflowed);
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

bool ParseDouble(std::string_view text, double& value) noexcept {
    if (text.empty() || IsSpace(text[0])) {
        return false;
    }
    size_t used = 0;
    bool underflowed = false;
    const double parsed = ParsePrefix(text, used, underflowed);
    if (used != text.size() || underflowed) {
        return false;
    }
    value = parsed;
    return true;
}

void AppendValueText(std::string& text, double value) {
    if (std::isnan(value)) {
        text.append("nan");
        return;
    }
    if (std::isinf(value)) {
        text.append(value < 0 ? "-inf" : "inf");
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}

std::string ValueToText(double value) {
    std::string text;
    AppendValueText(text, value);
    return text;
}

std::u16string ValueToUSString(double value) {
    const std::string text = ValueToText(value);
    return std::u16string(text.begin(), text.end());
}

bool ParseInt32(std::u16string_view text, int32_t& value) noexcept {
    return ParseWhole(text, value);
}

bool ParseInt32(std::string_view text, int32_t& value) noexcept {
    return ParseWhole(text, value);
}

bool ParseUInt32(std::u16string_view text, uint32_t& value) noexcept {
    return ParseWhole(text, value);
}

bool ParseUInt32(std::string_view text, uint32_t& value) noexcept {
    return ParseWhole(text, value);
}

bool ParseInt64(std::string_view text, int64_t& value) noexcept {
    return ParseWhole(text, value);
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
