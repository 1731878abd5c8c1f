// Number texts under a locale: the strict reader and the %G-like writer, both over std::from_chars and
// std::to_chars so that the process locale never enters.

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "platform/com/hresult.h"
#include "platform/locale/locale.h"
#include "platform/os/memory.h"
#include "platform/text/case.h"

namespace platform::locale {

namespace {

// Accepts ASCII digits only; the parser relies on this when it subtracts '0' to get a digit's
// value.
bool IsDigit(char16_t unit) noexcept {
    return unit >= u'0' && unit <= u'9';
}

// The ASCII rewrite of a number text for std::from_chars: in a local buffer when it fits, else in a hooked
// allocation, since a text read from outside may be long.
class AsciiBuffer {
public:
    // A capacity of exactly 128 still uses the local buffer. If the allocation fails, data_ stays
    // null, which Valid reports.
    explicit AsciiBuffer(size_t capacity) noexcept {
        if (capacity > sizeof(local_)) {
            heap_ = static_cast<char*>(platform::mem::Allocate(capacity));
        }
        data_ = capacity > sizeof(local_) ? heap_ : local_;
    }

    ~AsciiBuffer() { platform::mem::Free(heap_); }

    // A copy would free heap_ twice, or keep data_ pointing into the other object's local_.
    AsciiBuffer(const AsciiBuffer&) = delete;
    AsciiBuffer& operator=(const AsciiBuffer&) = delete;

    bool Valid() const noexcept { return data_ != nullptr; }

    // Has no bounds check: Valid must have been true, and the capacity given at construction must
    // cover every character put.
    void Put(char c) noexcept { data_[length_++] = c; }

    const char* Begin() const noexcept { return data_; }

    const char* End() const noexcept { return data_ + length_; }

private:
    char local_[128];
    char* heap_ = nullptr;
    char* data_ = nullptr;
    size_t length_ = 0;
};

// Reads a run of decimal digits from position; gives its length.
size_t DigitRun(std::u16string_view text, size_t position) noexcept {
    // A position at or past the end gives 0 without reading, which ParseNumber relies on after a
    // final separator.
    size_t end = position;
    while (end < text.size() && IsDigit(text[end])) {
        ++end;
    }
    return end - position;
}

// Saturates far beyond any double exponent, so a long exponent text cannot overflow.
constexpr int64_t kExponentLimit = 1'000'000'000;

// Widens unit by unit, which is right for ASCII only. The result of Append is ignored because the
// callers' texts are far shorter than the capacity of 64.
ShortText TextOf(std::string_view ascii) noexcept {
    ShortText text;
    for (const char c : ascii) {
        text.Append(static_cast<char16_t>(c));
    }
    return text;
}

}  // namespace

// Walks the text once with i, checks the grammar itself and rewrites what it accepts into the form
// std::from_chars reads: no group separators and '.' as the decimal point. Under de-DE, "1.234,5"
// becomes "1234.5". The result is written only on success.
HRESULT ParseNumber(std::u16string_view text, const Separators& separators, ParsedNumber* parsed) noexcept {
    if (!parsed) {
        return E_POINTER;
    }
    text = platform::text::Trim(text);
    if (text.empty()) {
        return DISP_E_TYPEMISMATCH;
    }
    // A group separator equal to the decimal separator would make "1.500" ambiguous; it is then not a group.
    const bool grouping = separators.group != separators.decimal;

    size_t i = 0;
    bool negative = false;
    if (text[i] == u'+' || text[i] == u'-') {
        negative = text[i] == u'-';
        ++i;
    }

    // Each unit yields at most one character, except that a zero is put before a bare fraction, so
    // three spare characters are enough.
    AsciiBuffer ascii(text.size() + 3);
    if (!ascii.Valid()) {
        return E_OUTOFMEMORY;
    }
    // from_chars takes a leading minus but no plus, so a plus is skipped without being copied.
    if (negative) {
        ascii.Put('-');
    }

    // The integer part, ungrouped or as 1-3 digits and then groups of exactly three.
    uint64_t magnitude = 0;
    bool magnitudeFits = true;
    size_t integerDigits = 0;
    size_t significantIntegerDigits = 0;
    // Reads text[i] unchecked, so count must come from a DigitRun at the same position.
    auto takeIntegerDigits = [&](size_t count) {
        for (size_t k = 0; k < count; ++k, ++i) {
            const auto digit = static_cast<uint64_t>(text[i] - u'0');
            ascii.Put(static_cast<char>('0' + digit));
            // Leading zeros do not count: "007" has one significant digit. The count later places
            // the number's first significant digit.
            if (significantIntegerDigits > 0 || digit != 0) {
                ++significantIntegerDigits;
            }
            // Tests before multiplying, so the product cannot wrap. After 1844674407370955161 a 5
            // still fits and gives the 64-bit maximum; a 6 does not. Once cleared, magnitudeFits
            // stays false and the magnitude is discarded at the end.
            if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                magnitudeFits = false;
            } else {
                magnitude = magnitude * 10 + digit;
            }
        }
        integerDigits += count;
    };
    // Grouping is decided by the first run alone. Under de-DE, "1234.567" starts with four digits,
    // so it is not grouped, the '.' is left unread and the final length check refuses the text.
    const size_t firstRun = DigitRun(text, i);
    const bool grouped = grouping && firstRun >= 1 && firstRun <= 3 && i + firstRun < text.size() &&
                         text[i + firstRun] == separators.group;
    takeIntegerDigits(firstRun);
    if (grouped) {
        while (i < text.size() && text[i] == separators.group) {
            // Refuses "1.2345", whose run is 4, and a trailing separator, whose run is 0.
            if (DigitRun(text, i + 1) != 3) {
                return DISP_E_TYPEMISMATCH;
            }
            ++i;
            takeIntegerDigits(3);
        }
    }

    // The fraction.
    size_t fractionDigits = 0;
    size_t leadingFractionZeros = 0;
    if (i < text.size() && text[i] == separators.decimal) {
        ++i;
        fractionDigits = DigitRun(text, i);
        // A separator without digits after it is dropped: "5," under de-DE becomes "5" and still
        // counts as an exact integer.
        if (fractionDigits > 0) {
            if (integerDigits == 0) {
                ascii.Put('0');
            }
            ascii.Put('.');
        }
        bool leading = true;
        for (size_t k = 0; k < fractionDigits; ++k, ++i) {
            if (leading && text[i] == u'0') {
                ++leadingFractionZeros;
            } else {
                leading = false;
            }
            ascii.Put(static_cast<char>(text[i]));
        }
    }
    // Refuses a lone sign, a lone separator and an exponent without a mantissa.
    if (integerDigits + fractionDigits == 0) {
        return DISP_E_TYPEMISMATCH;
    }

    // The exponent.
    bool hasExponent = false;
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == u'E' || text[i] == u'e')) {
        hasExponent = true;
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            negativeExponent = text[i] == u'-';
            ++i;
        }
        const size_t exponentDigits = DigitRun(text, i);
        if (exponentDigits == 0) {
            return DISP_E_TYPEMISMATCH;
        }
        ascii.Put('e');
        if (negativeExponent) {
            ascii.Put('-');
        }
        for (size_t k = 0; k < exponentDigits; ++k, ++i) {
            ascii.Put(static_cast<char>(text[i]));
            // Stops growing once the limit is reached, so the value stays below 10^10. The digits
            // still go to from_chars in full.
            if (exponent < kExponentLimit) {
                exponent = exponent * 10 + (text[i] - u'0');
            }
        }
        if (negativeExponent) {
            exponent = -exponent;
        }
    }
    // Whatever the steps above did not consume, such as inner blanks or a second decimal
    // separator, makes the text invalid.
    if (i != text.size()) {
        return DISP_E_TYPEMISMATCH;
    }

    double value = 0.0;
    const auto [end, error] = std::from_chars(ascii.Begin(), ascii.End(), value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // The decimal position of the first significant digit tells an overflow from an underflow.
        const int64_t position = significantIntegerDigits > 0
                                     ? static_cast<int64_t>(significantIntegerDigits) + exponent
                                     : exponent - static_cast<int64_t>(leadingFractionZeros);
        // "1E400" gives 1 + 400 = 401, an overflow; "0.001E-400" gives -400 - 2 = -402, an
        // underflow to zero.
        if (position > 0) {
            return DISP_E_OVERFLOW;
        }
        value = negative ? -0.0 : 0.0;
    } else if (error != std::errc() || end != ascii.End()) {
        return DISP_E_TYPEMISMATCH;
    }

    parsed->value = value;
    // "1E3" is whole but not marked exact, because any exponent rules it out. The magnitude is
    // zeroed when not exact, so no partial value gets out.
    parsed->exactInteger = fractionDigits == 0 && !hasExponent && magnitudeFits;
    parsed->negative = negative;
    parsed->magnitude = parsed->exactInteger ? magnitude : 0;
    return S_OK;
}

// Lets std::to_chars round to scientific form, takes the digits and exponent from it, and lays out
// the text itself with the locale's separator.
ShortText FormatDouble(double value, int significantDigits, char16_t decimalSeparator) noexcept {
    if (std::isnan(value)) {
        return TextOf("NaN");
    }
    if (std::isinf(value)) {
        return TextOf(value > 0 ? "INF" : "-INF");
    }
    ShortText text;
    // Catches -0.0 as well, since the two zeros compare equal, so no minus sign is written.
    if (value == 0.0) {
        text.Append(u'0');
        return text;
    }
    // The clamp keeps the precision below from going negative and the digits within their
    // 24-character array.
    if (significantDigits < 1) {
        significantDigits = 1;
    } else if (significantDigits > 17) {
        significantDigits = 17;
    }

    // d.ddde+XX rounded to the wanted digits; its exponent is the one %G decides on.
    char buffer[48];
    // The precision counts digits after the point, hence the minus one. Rounding comes before the
    // choice of layout: 9.99 to two digits is 1.0e+01, so its exponent is 1 and the text is "10".
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific,
                                      significantDigits - 1);
    const char* p = buffer;
    const bool negative = *p == '-';
    if (negative) {
        ++p;
    }
    char digits[24];
    size_t digitCount = 0;
    for (; p != result.ptr && *p != 'e'; ++p) {
        if (*p != '.') {
            digits[digitCount++] = *p;
        }
    }
    int exponent = 0;
    // Steps over the 'e' and a plus, which from_chars does not accept; a minus is read as part of
    // the number.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
    while (digitCount > 1 && digits[digitCount - 1] == '0') {
        --digitCount;
    }

    if (negative) {
        text.Append(u'-');
    }
    // Positions past the trimmed digits read as zero, which restores the zeros of whole numbers
    // such as 100.
    auto digit = [&](size_t k) {
        return static_cast<char16_t>(k < digitCount ? digits[k] : '0');
    };
    // 1500 to two digits is 1.5e+03; 3 is not below 2, so the text is "1.5E+03".
    if (exponent < -4 || exponent >= significantDigits) {
        text.Append(digit(0));
        if (digitCount > 1) {
            text.Append(decimalSeparator);
            for (size_t k = 1; k < digitCount; ++k) {
                text.Append(digit(k));
            }
        }
        text.Append(u'E');
        text.Append(exponent < 0 ? u'-' : u'+');
        char exponentText[8];
        const int magnitude = exponent < 0 ? -exponent : exponent;
        const auto written = std::to_chars(exponentText, exponentText + sizeof(exponentText), magnitude);
        // Pads the exponent to at least two digits, as printf does.
        if (written.ptr - exponentText < 2) {
            text.Append(u'0');
        }
        for (const char* e = exponentText; e != written.ptr; ++e) {
            text.Append(static_cast<char16_t>(*e));
        }
    } else if (exponent >= 0) {
        // 1234.5 has exponent 3, so four digits go before the separator and the 5 after it.
        const auto integerDigits = static_cast<size_t>(exponent) + 1;
        for (size_t k = 0; k < integerDigits; ++k) {
            text.Append(digit(k));
        }
        if (digitCount > integerDigits) {
            text.Append(decimalSeparator);
            for (size_t k = integerDigits; k < digitCount; ++k) {
                text.Append(digit(k));
            }
        }
    } else {
        text.Append(u'0');
        text.Append(decimalSeparator);
        // Writes one zero fewer than the size of the exponent: 0.00125 has exponent -3, so two
        // zeros come before the digits 125.
        for (int k = -1; k > exponent; --k) {
            text.Append(u'0');
        }
        for (size_t k = 0; k < digitCount; ++k) {
            text.Append(digit(k));
        }
    }
    // The longest layout is 24 units, a signed scientific text with 17 digits and a three-digit
    // exponent, so no Append above can run out of room.
    return text;
}

ShortText FormatInteger(int64_t value) noexcept {
    char buffer[24];
    // The longest results have 20 characters. to_chars writes no terminator, so the length comes
    // from the returned pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return TextOf(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

ShortText FormatUnsigned(uint64_t value) noexcept {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return TextOf(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

}  // namespace platform::locale
