/*
 * Formats printf-style patterns with typed arguments, for UTF-8 and UTF-16 output from the same
 * templates. FormatEngine copies literal text, has ParseDirective read each conversion, and passes
 * it with the next argument to AppendFormatted, which picks the integer, float, string or
 * character writer. The writers go by the kind stored in the argument, not by the size letters of
 * the pattern, and return false before writing anything if they cannot use it. The engine then
 * leaves the directive in the output as plain text. FormatToBuffer puts the result into a fixed
 * buffer, cut at a whole character.
 */
#include "platform/text/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>

#include "platform/text/numparse.h"
#include "platform/text/utf.h"

namespace platform::text {

namespace {

// Widths and precisions above this are cut to it, so no conversion can ask for a huge output.
constexpr int kMaxWidthOrPrecision = 128;

// Room for "%f" of the largest double at the largest precision: 309 digits, the point, 128 decimals, a sign.
constexpr size_t kFloatBufferSize = 512;

// One parsed conversion. A precision of -1 means none was given, which differs from 0: integers
// then show at least one digit, floats use 6 decimals and strings are not cut.
struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alt = false;
    int width = 0;
    int precision = -1;
    char conversion = 0;
};

template <typename CharT>
bool IsAscii(CharT unit, char c) {
    return unit == static_cast<CharT>(c);
}

template <typename CharT>
bool IsDigit(CharT unit) {
    return unit >= static_cast<CharT>('0') && unit <= static_cast<CharT>('9');
}

// Reads digits at text[pos...], capped at kMaxWidthOrPrecision; pos ends after the digits.
template <typename CharT>
int ReadCount(std::basic_string_view<CharT> text, size_t& pos) {
    int value = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        // The running value is held at 1280, so a long row of digits cannot overflow the int, and
        // the return cuts it to 128. "99999" goes 9, 99, 999, 1280, 1280 and yields 128. Without
        // digits the result is 0.
        value = std::min(value * 10 + static_cast<int>(text[pos] - static_cast<CharT>('0')),
                         10 * kMaxWidthOrPrecision);
        ++pos;
    }
    return std::min(value, kMaxWidthOrPrecision);
}

// Parses the conversion that starts at text[pos], just after its "%". On success end is one past the
// conversion letter; on failure end is the first unit that does not belong to a conversion.
template <typename CharT>
bool ParseDirective(std::basic_string_view<CharT> text, size_t pos, Directive& directive, size_t& end) {
    // Answers false past the end of the text, so the look-ahead below needs no bounds checks of
    // its own.
    auto at = [&](size_t i, char c) {
        return i < text.size() && IsAscii(text[i], c);
    };
    // Flags may come in any order and may repeat. A zero counts as a flag only here, before the
    // width: "05d" gives zero and width 5, while "10d" gives width 10.
    for (; pos < text.size(); ++pos) {
        if (at(pos, '-')) {
            directive.left = true;
        } else if (at(pos, '+')) {
            directive.plus = true;
        } else if (at(pos, ' ')) {
            directive.space = true;
        } else if (at(pos, '0')) {
            directive.zero = true;
        } else if (at(pos, '#')) {
            directive.alt = true;
        } else {
            break;
        }
    }
    // Width and precision are read only as digits. A "*" is not taken from the arguments; it ends
    // the parse as a unit that belongs to no conversion.
    directive.width = ReadCount(text, pos);
    if (at(pos, '.')) {
        ++pos;
        // A point without digits gives precision 0, not -1, so "%.f" prints no decimals.
        directive.precision = ReadCount(text, pos);
    }
    // Size letters are accepted and dropped, because the argument knows its own type. The second
    // letter is skipped only if it equals the first, as in "hh" and "ll"; "I64" and "I32" are
    // taken whole.
    if (at(pos, 'h') || at(pos, 'l')) {
        const CharT letter = text[pos];
        ++pos;
        if (pos < text.size() && text[pos] == letter) {
            ++pos;
        }
    } else if (at(pos, 'L') || at(pos, 'j') || at(pos, 'z') || at(pos, 't')) {
        ++pos;
    } else if (at(pos, 'I')) {
        ++pos;
        if ((at(pos, '6') && at(pos + 1, '4')) || (at(pos, '3') && at(pos + 1, '2'))) {
            pos += 2;
        }
    }
    // Set before the checks below, so that a failure tells the caller where literal text resumes.
    end = pos;
    if (pos >= text.size()) {
        return false;
    }
    const CharT unit = text[pos];
    // Must come before the cast to char: the unit 0x0164 would otherwise be cut to 0x64 and pass
    // for "d".
    if (unit > static_cast<CharT>(0x7F)) {
        return false;
    }
    const char c = static_cast<char>(unit);
    constexpr std::string_view kConversions = "diuxXocsSfFeEgG";
    if (kConversions.find(c) == std::string_view::npos) {
        return false;
    }
    directive.conversion = c;
    end = pos + 1;
    return true;
}

template <typename CharT>
void AppendAscii(std::basic_string<CharT>& out, std::string_view text) {
    for (const char c : text) {
        out.push_back(static_cast<CharT>(c));
    }
}

void AppendCodePoint(std::u16string& out, char32_t code) {
    if (code > 0x10FFFF) {
        code = 0xFFFD;
    }
    if (code < 0x10000) {
        out.push_back(static_cast<char16_t>(code));
    } else {
        // Splits a code point above 0xFFFF into a surrogate pair. For 0x1F600 the rest is 0xF600;
        // its upper bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

void AppendCodePoint(std::string& out, char32_t code) {
    // Goes through UTF-16 so that ToUtf8 does the encoding; one code point may add several bytes
    // to out.
    std::u16string wide;
    AppendCodePoint(wide, code);
    out += ToUtf8(wide);
}

void AppendText(std::u16string& out, const FormatArg& arg) {
    // Any kind other than Text16 is read as UTF-8 text here, so callers must check first that the
    // argument is a text.
    if (arg.kind() == FormatArg::Kind::Text16) {
        out.append(arg.text16());
    } else {
        out += FromUtf8(arg.text8());
    }
}

void AppendText(std::string& out, const FormatArg& arg) {
    if (arg.kind() == FormatArg::Kind::Text8) {
        out.append(arg.text8());
    } else {
        out += ToUtf8(arg.text16());
    }
}

// The largest length not above limit that does not split a character of text.
size_t WholeCharacterCut(std::u16string_view text, size_t limit) {
    if (limit >= text.size()) {
        return text.size();
    }
    // A cut between the two halves of a surrogate pair moves back by one: for "a" followed by a
    // pair, limit 2 becomes 1.
    const bool splitsPair = limit > 0 && text[limit - 1] >= 0xD800 && text[limit - 1] <= 0xDBFF &&
                            text[limit] >= 0xDC00 && text[limit] <= 0xDFFF;
    return splitsPair ? limit - 1 : limit;
}

size_t WholeCharacterCut(std::string_view text, size_t limit) {
    if (limit >= text.size()) {
        return text.size();
    }
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until the byte after
    // it starts one. For the two bytes C3 A9, limit 1 becomes 0.
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) {
        --limit;
    }
    return limit;
}

// Appends body, padded to the width with spaces, or with zeros after its first prefixLength units.
template <typename CharT>
void AppendPadded(std::basic_string<CharT>& out,
                  std::basic_string_view<CharT> body,
                  const Directive& directive,
                  bool zeroPad,
                  size_t prefixLength) {
    const size_t width = static_cast<size_t>(directive.width);
    // Width counts units of the output type, not characters, so a two-byte UTF-8 letter at width 5
    // gets only three spaces.
    const size_t fill = body.size() < width ? width - body.size() : 0;
    // Tested before zeroPad, so the "-" flag overrides the "0" flag.
    if (directive.left) {
        out.append(body);
        out.append(fill, static_cast<CharT>(' '));
    } else if (zeroPad) {
        // The zeros go between the sign or "0x" and the digits: "-42" at width 6 with a prefix of
        // 1 becomes "-00042".
        out.append(body.substr(0, prefixLength));
        out.append(fill, static_cast<CharT>('0'));
        out.append(body.substr(prefixLength));
    } else {
        out.append(fill, static_cast<CharT>(' '));
        out.append(body);
    }
}

template <typename CharT>
void AppendAsciiPadded(std::basic_string<CharT>& out,
                       std::string_view body,
                       const Directive& directive,
                       bool zeroPad,
                       size_t prefixLength) {
    std::basic_string<CharT> converted;
    AppendAscii(converted, body);
    AppendPadded<CharT>(out, converted, directive, zeroPad, prefixLength);
}

uint64_t WidthMask(int bits) {
    // A shift by 64 is undefined in C++, so the full width is handled apart. For 8 bits the result
    // is 0xFF.
    return bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
}

template <typename CharT>
bool AppendInteger(std::basic_string<CharT>& out, const Directive& directive, const FormatArg& arg) {
    const bool isSigned = directive.conversion == 'd' || directive.conversion == 'i';
    bool negative = false;
    uint64_t magnitude = 0;
    switch (arg.kind()) {
        case FormatArg::Kind::Signed: {
            const int64_t value = arg.signedValue();
            if (isSigned) {
                negative = value < 0;
                // Negated as an unsigned number because the smallest int64_t has no positive
                // counterpart; this way it gives 2^63 without overflow.
                magnitude =
                    negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
            } else {
                // The unsigned conversions of a negative value show its two's complement at its own width.
                magnitude = static_cast<uint64_t>(value) & WidthMask(arg.bits());
            }
            break;
        }
        case FormatArg::Kind::Unsigned:
        case FormatArg::Kind::Bool:
        case FormatArg::Kind::Char:
            // These kinds carry no sign, so even "%d" shows the 32-bit value 0xFFFFFFFF as
            // 4294967295, not as -1.
            magnitude = arg.unsignedValue();
            break;
        default:
            return false;
    }
    const unsigned base = directive.conversion == 'o'                                    ? 8
                          : (directive.conversion == 'x' || directive.conversion == 'X') ? 16
                                                                                         : 10;
    const char* digitSet = directive.conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[72];
    size_t count = 0;
    // Collects digits from the lowest up. Zero yields none, and the minimum digit count below
    // supplies its "0". The longest case, 64 bits in octal, needs 22 digits.
    for (uint64_t rest = magnitude; rest != 0; rest /= base) {
        digits[count++] = digitSet[rest % base];
    }
    std::string body;
    if (negative) {
        body.push_back('-');
    } else if (isSigned && directive.plus) {
        body.push_back('+');
    } else if (isSigned && directive.space) {
        body.push_back(' ');
    }
    // Zero gets no "0x". The marker joins the sign in the prefix, so zero padding follows it:
    // "%#08x" of 255 gives "0x0000ff".
    if (directive.alt && magnitude != 0 && base == 16) {
        body += directive.conversion == 'X' ? "0X" : "0x";
    }
    const size_t prefixLength = body.size();
    // Without a precision a zero still shows one digit; with precision 0 it shows none.
    const size_t minimumDigits = directive.precision < 0 ? 1 : static_cast<size_t>(directive.precision);
    // Precision is a minimum number of digits: 42 with precision 5 needs three zeros and prints
    // "00042".
    size_t zeros = minimumDigits > count ? minimumDigits - count : 0;
    // The alternate octal form needs a leading 0 and adds one only if the precision has not
    // already done so. 8 prints as "010", and zero with precision 0 prints as "0" instead of
    // nothing.
    if (directive.alt && base == 8 && zeros == 0 && (count == 0 || digits[count - 1] != '0')) {
        zeros = 1;
    }
    body.append(zeros, '0');
    for (size_t i = count; i > 0; --i) {
        body.push_back(digits[i - 1]);
    }
    // A given precision switches off the "0" flag: "%08.3d" of 42 is padded with five spaces
    // before "042".
    AppendAsciiPadded(out, body, directive, directive.zero && directive.precision < 0, prefixLength);
    return true;
}

// The digits of value in fixed or scientific form, with the sign if negative; empty if the buffer is short.
std::string ToChars(double value, std::chars_format format, int precision) {
    char buffer[kFloatBufferSize];
    // to_chars ignores the locale, so the decimal point is a dot, which GeneralForm searches for.
    // It writes no terminator; the string is built from the returned end pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (result.ec != std::errc()) {
        return {};
    }
    return std::string(buffer, result.ptr);
}

// "%g": the style of "%e" when the exponent is below -4 or not below the precision, else "%f"; trailing
// zeros go unless the alternate form is asked for.
std::string GeneralForm(double value, int precision, bool alt) {
    const int p = precision == 0 ? 1 : precision;
    // The exponent is read from the rounded scientific text because rounding can raise it. With
    // precision 6, 999999.7 becomes "1.00000e+06", so its exponent is 6, not 5, and the scientific
    // style stays.
    std::string text = ToChars(value, std::chars_format::scientific, p - 1);
    const size_t e = text.find('e');
    const int exponent = e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1);
    if (exponent >= -4 && exponent < p) {
        // p counts significant digits, so the decimals are what the integer part leaves over.
        // 1234.5 with p = 6 has exponent 3 and gets two decimals, "1234.50", which is trimmed
        // below to "1234.5".
        text = ToChars(value, std::chars_format::fixed, p - 1 - exponent);
    }
    // Without an exponent, find returns npos and the minimum makes the whole text the mantissa,
    // with an empty tail.
    const size_t exponentAt = std::min(text.find('e'), text.size());
    std::string mantissa = text.substr(0, exponentAt);
    const std::string tail = text.substr(exponentAt);
    if (!alt) {
        // Only zeros after a point may go; "100" has no point and must keep its zeros. The point
        // also stops the loop, and is removed itself when nothing follows it: "1.000" becomes "1".
        if (mantissa.find('.') != std::string::npos) {
            while (mantissa.back() == '0') {
                mantissa.pop_back();
            }
            if (mantissa.back() == '.') {
                mantissa.pop_back();
            }
        }
    } else if (mantissa.find('.') == std::string::npos) {
        mantissa.push_back('.');
    }
    return mantissa + tail;
}

template <typename CharT>
bool AppendFloat(std::basic_string<CharT>& out, const Directive& directive, const FormatArg& arg) {
    double value = 0.0;
    // Integer arguments are converted to double, so large ones may lose low digits. Bool, Char and
    // text arguments are refused.
    switch (arg.kind()) {
        case FormatArg::Kind::Double:
            value = arg.doubleValue();
            break;
        case FormatArg::Kind::Signed:
            value = static_cast<double>(arg.signedValue());
            break;
        case FormatArg::Kind::Unsigned:
            value = static_cast<double>(arg.unsignedValue());
            break;
        default:
            return false;
    }
    const char conversion = directive.conversion;
    const bool upper = conversion == 'F' || conversion == 'E' || conversion == 'G';
    // signbit also sees negative zero, which prints as "-0.000000", where a test for value < 0
    // would miss it. The sign of a NaN is not shown.
    const bool negative = std::signbit(value) && !std::isnan(value);
    std::string body;
    if (negative) {
        body.push_back('-');
    } else if (directive.plus) {
        body.push_back('+');
    } else if (directive.space) {
        body.push_back(' ');
    }
    const size_t prefixLength = body.size();
    if (!std::isfinite(value)) {
        body += std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        // Infinity and NaN are padded with spaces even under the "0" flag, since zeros in front of
        // "inf" would make no number.
        AppendAsciiPadded(out, body, directive, false, prefixLength);
        return true;
    }
    // The sign already stands in body as the prefix, so only the magnitude is turned into digits;
    // otherwise a minus would appear twice.
    const double magnitude = std::fabs(value);
    const int precision = directive.precision < 0 ? 6 : directive.precision;
    std::string digits;
    if (conversion == 'f' || conversion == 'F') {
        digits = ToChars(magnitude, std::chars_format::fixed, precision);
        // With no decimals there is no point, and the alternate form asks for one: 3 prints as
        // "3.".
        if (directive.alt && precision == 0) {
            digits.push_back('.');
        }
    } else if (conversion == 'e' || conversion == 'E') {
        digits = ToChars(magnitude, std::chars_format::scientific, precision);
        if (directive.alt && precision == 0) {
            // The point belongs before the exponent, so "3e+00" becomes "3.e+00".
            digits.insert(std::min(digits.find('e'), digits.size()), 1, '.');
        }
    } else {
        digits = GeneralForm(magnitude, precision, directive.alt);
    }
    if (upper) {
        // The digits of a finite number contain no letter but the exponent's "e", so replacing it
        // is enough for the upper-case conversions.
        std::replace(digits.begin(), digits.end(), 'e', 'E');
    }
    body += digits;
    AppendAsciiPadded(out, body, directive, directive.zero, prefixLength);
    return true;
}

// A number printed plainly: integers in decimal, doubles in their shortest round-trip form.
std::string PlainNumber(const FormatArg& arg) {
    switch (arg.kind()) {
        case FormatArg::Kind::Signed:
            return std::to_string(arg.signedValue());
        case FormatArg::Kind::Double:
            return ValueToText(arg.doubleValue());
        default:
            return std::to_string(arg.unsignedValue());
    }
}

template <typename CharT>
bool AppendString(std::basic_string<CharT>& out, const Directive& directive, const FormatArg& arg) {
    std::basic_string<CharT> body;
    // Accepts every kind and does not fail: "%s" given a number prints it plainly. "%S" takes the
    // same path, because the argument itself records which encoding its text has.
    switch (arg.kind()) {
        case FormatArg::Kind::Text8:
        case FormatArg::Kind::Text16:
            AppendText(body, arg);
            break;
        case FormatArg::Kind::Char:
            if (arg.unsignedValue() != 0) {
                AppendCodePoint(body, static_cast<char32_t>(arg.unsignedValue()));
            }
            break;
        default:
            AppendAscii(body, PlainNumber(arg));
            break;
    }
    if (directive.precision >= 0) {
        // The cut comes after the conversion to the output encoding, so precision counts output
        // units: bytes for UTF-8, 16-bit units for UTF-16. It can only shorten the text.
        body.resize(
            WholeCharacterCut(std::basic_string_view<CharT>(body), static_cast<size_t>(directive.precision)));
    }
    AppendPadded<CharT>(out, body, directive, false, 0);
    return true;
}

template <typename CharT>
bool AppendCharacter(std::basic_string<CharT>& out, const Directive& directive, const FormatArg& arg) {
    uint64_t code = 0;
    switch (arg.kind()) {
        case FormatArg::Kind::Char:
        case FormatArg::Kind::Unsigned:
            code = arg.unsignedValue();
            break;
        case FormatArg::Kind::Signed:
            if (arg.signedValue() < 0) {
                return false;
            }
            code = static_cast<uint64_t>(arg.signedValue());
            break;
        default:
            return false;
    }
    // Checked on the full 64 bits, before the cast to char32_t could drop the upper half and turn
    // a huge number into a valid character.
    if (code > 0x10FFFF) {
        return false;
    }
    std::basic_string<CharT> body;
    // A zero character would end the text for every C caller; it prints as nothing.
    if (code != 0) {
        AppendCodePoint(body, static_cast<char32_t>(code));
    }
    AppendPadded<CharT>(out, body, directive, false, 0);
    return true;
}

template <typename CharT>
bool AppendFormatted(std::basic_string<CharT>& out, const Directive& directive, const FormatArg& arg) {
    switch (directive.conversion) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            return AppendInteger(out, directive, arg);
        case 'c':
            return AppendCharacter(out, directive, arg);
        case 's':
        case 'S':
            return AppendString(out, directive, arg);
        // Left for the float letters, which relies on the list in ParseDirective. A letter added
        // there without a case here would be formatted as a float.
        default:
            return AppendFloat(out, directive, arg);
    }
}

template <typename CharT>
std::basic_string<CharT> FormatEngine(std::basic_string_view<CharT> pattern,
                                      std::span<const FormatArg> args) {
    std::basic_string<CharT> out;
    out.reserve(pattern.size() + 16);
    size_t nextArg = 0;
    size_t pos = 0;
    while (pos < pattern.size()) {
        const size_t percent = pattern.find(static_cast<CharT>('%'), pos);
        if (percent == std::basic_string_view<CharT>::npos) {
            out.append(pattern.substr(pos));
            break;
        }
        out.append(pattern.substr(pos, percent - pos));
        if (percent + 1 < pattern.size() && IsAscii(pattern[percent + 1], '%')) {
            out.push_back(static_cast<CharT>('%'));
            pos = percent + 2;
            continue;
        }
        Directive directive;
        size_t end = percent + 1;
        // A failed parse uses up no argument. Scanning resumes at end, so a "%" found there can
        // start a directive of its own: in "% %d" the first two units are copied and "%d" is then
        // formatted.
        if (!ParseDirective(pattern, percent + 1, directive, end)) {
            out.append(pattern.substr(percent, end - percent));
            pos = end;
            continue;
        }
        // A missing or unsuitable argument leaves the directive visible in the output, with its
        // "%".
        if (nextArg >= args.size() || !AppendFormatted(out, directive, args[nextArg])) {
            out.append(pattern.substr(percent, end - percent));
        }
        // A refused argument is used up all the same, which keeps later ones in step: "%d %s" with
        // two texts prints "%d" and then the second text.
        if (nextArg < args.size()) {
            ++nextArg;
        }
        pos = end;
    }
    return out;
}

template <typename CharT>
bool AppendOneConversion(std::basic_string<CharT>& out,
                         std::basic_string_view<CharT> directive,
                         const FormatArg& arg) {
    Directive parsed;
    size_t end = 0;
    // The directive comes without its "%" and must be used up entirely: "05d" is accepted, "05dx"
    // is not.
    if (!ParseDirective(directive, 0, parsed, end) || end != directive.size()) {
        return false;
    }
    return AppendFormatted(out, parsed, arg);
}

}  // namespace

bool IsConversion(std::string_view directive) noexcept {
    // Runs the same parser as the formatting itself, so the answer cannot drift from what
    // AppendConversion can parse. Whether an argument suits the conversion is not tested.
    Directive parsed;
    size_t end = 0;
    return ParseDirective(directive, 0, parsed, end) && end == directive.size();
}

bool IsConversion(std::u16string_view directive) noexcept {
    Directive parsed;
    size_t end = 0;
    return ParseDirective(directive, 0, parsed, end) && end == directive.size();
}

std::string FormatList(std::string_view pattern, std::span<const FormatArg> args) {
    return FormatEngine(pattern, args);
}

std::u16string FormatList(std::u16string_view pattern, std::span<const FormatArg> args) {
    return FormatEngine(pattern, args);
}

bool AppendConversion(std::string& out, std::string_view directive, const FormatArg& arg) {
    return AppendOneConversion(out, directive, arg);
}

bool AppendConversion(std::u16string& out, std::u16string_view directive, const FormatArg& arg) {
    return AppendOneConversion(out, directive, arg);
}

int32_t FormatToBuffer(char16_t* buffer,
                       size_t capacity,
                       std::u16string_view pattern,
                       std::span<const FormatArg> args,
                       size_t* written) noexcept {
    if (written) {
        *written = 0;
    }
    // The outputs are cleared before formatting, so the -1 return leaves an empty string and a
    // count of zero.
    if (buffer && capacity > 0) {
        buffer[0] = 0;
    }
    std::u16string text;
    try {
        text = FormatList(pattern, args);
    } catch (const std::exception&) {
        return -1;
    }
    if (buffer && capacity > 0) {
        // One unit is kept for the terminator. With capacity 4, "abcdef" is stored as "abc",
        // written is 3 and the return value is 6.
        const size_t count = WholeCharacterCut(text, capacity - 1);
        std::char_traits<char16_t>::copy(buffer, text.data(), count);
        buffer[count] = 0;
        if (written) {
            *written = count;
        }
    }
    // Returns the length of the full text, not of the stored part, so a result not below capacity
    // tells the caller that text was cut. With a null buffer the call only measures. Lengths
    // beyond int32_t are reported as its maximum.
    return static_cast<int32_t>(std::min<size_t>(text.size(), std::numeric_limits<int32_t>::max()));
}

}  // namespace platform::text
