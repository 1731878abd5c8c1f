/*
 * Checks the conversions between numbers and text in both directions. Two families of readers are
 * kept apart: the prefix readers (AsDouble, wcstod, ParseDoublePrefix) take the longest number at
 * the start and report zero when there is none, while ParseDouble and the integer parsers accept a
 * whole text or return false. The writer, ValueToUSString, is tied to the readers by a round trip
 * through wcstod. Outputs are often preset to values such as -99 or 99, so a test can tell a
 * written result from an untouched one.
 */
#include "platform/text/numparse.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::text::AsDouble;
using platform::text::ValueToUSString;

// White space is skipped, then digits are read as far as the grammar allows: "1e+" stops before
// the "e" and gives 1.0. AsDouble has no error result, so text without a number and a number too
// large for a double both give 0.0, not infinity.
TEST(NumParse, AsDoubleReadsTheLongestNumberPrefix) {
    struct Case {
        const char* name;
        std::u16string_view text;
        double expected;
    };

    const Case cases[] = {
        // Numbers and prefixes of numbers.
        {"factor", u"10.0", 10.0},
        {"leading white space", u" \t2.5", 2.5},
        {"no-break space is white space", u"\u00A03", 3.0},
        {"decimal comma stops the number", u"2,5", 2.0},
        {"exponent", u"-3e2", -300.0},
        {"signed exponent", u"1.5E+3x", 1500.0},
        {"leading point", u"+.5", 0.5},
        {"trailing point", u"5.", 5.0},
        {"exponent without digits is not read", u"1e", 1.0},
        {"exponent sign without digits", u"1e+", 1.0},
        {"leading zeros", u"007", 7.0},
        {"largest double", u"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"smallest subnormal", u"4.9e-324", std::numeric_limits<double>::denorm_min()},
        {"too small reads as zero", u"1e-400", 0.0},
        // No number: 0.0.
        {"letters", u"abc", 0.0},
        {"empty", u"", 0.0},
        {"point alone", u".", 0.0},
        {"sign alone", u"-", 0.0},
        {"point then exponent", u".e3", 0.0},
        {"zero-width space is not white space", u"\u200B3", 0.0},
        {"fullwidth digits are not digits", u"\uFF13", 0.0},
        // Forms the grammar refuses.
        {"hexadecimal reads its zero", u"0x10", 0.0},
        {"inf", u"inf", 0.0},
        {"nan", u"nan", 0.0},
        {"too large", u"1e400", 0.0},
        {"too large negative", u"-1e400", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AsDouble(c.text), c.expected);
    }
    EXPECT_EQ(AsDouble(std::string_view(" 2.5e1")), 25.0);
    // These bytes are a no-break space in UTF-8. The narrow overload doesn't skip it, although the
    // wide one does skip U+00A0. The literal is split because a hex escape takes as many hex
    // digits as follow, so the "1" would become part of \xA0.
    EXPECT_EQ(AsDouble(std::string_view("\xC2\xA0"
                                        "1")),
              0.0);
}

TEST(NumParse, WcstodReportsWhereTheNumberEnds) {
    struct Case {
        const char* name;
        const char16_t* text;
        double expected;
        // Characters from the start of the text to the reported end, skipped white space included:
        // "  7" gives 3. When no number is accepted this is 0, even if blanks came first.
        size_t consumed;
    };

    const Case cases[] = {
        {"whole item", u"12.5", 12.5, 4},
        {"trailing text", u"12.5abc", 12.5, 4},
        {"leading spaces count", u"  7", 7.0, 3},
        {"exponent", u"1E5", 1e5, 3},
        {"dangling exponent letter", u"1e", 1.0, 1},
        {"dangling exponent sign", u"2e-", 2.0, 1},
        {"hexadecimal stops after its zero", u"0x1A", 0.0, 1},
        {"underflow is zero", u"1e-400", 0.0, 6},
        // Not consumed at all: the end is the start of the text, spaces included.
        {"letters", u"abc", 0.0, 0},
        {"letters after spaces", u"   abc", 0.0, 0},
        {"out of range", u"1e400", 0.0, 0},
        {"inf", u"inf", 0.0, 0},
        {"infinity", u"-Infinity", 0.0, 0},
        {"nan", u"NaN", 0.0, 0},
        {"empty", u"", 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char16_t* end = nullptr;
        EXPECT_EQ(platform::crt::wcstod(c.text, &end), c.expected);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
    }
    // Starts as a non-null pointer, so the null found below must have been written by the call
    // with null text.
    const char16_t* end = u"x";
    EXPECT_EQ(platform::crt::wcstod(nullptr, &end), 0.0);
    EXPECT_EQ(end, nullptr);
    // -0.0 compares equal to 0.0, so the sign has to be read from the sign bit. The call also
    // shows that a null end pointer is accepted.
    EXPECT_TRUE(std::signbit(platform::crt::wcstod(u"-0", nullptr)));
}

TEST(NumParse, RangeIsJudgedByMagnitudeNotByLength) {
    // Many digits are fine as long as the value is a double.
    const std::u16string tenWithManyDigits = u"1" + std::u16string(400, u'0') + u"e-399";
    // The value is 1e-401, far below the smallest subnormal near 4.9e-324. Underflow still counts
    // as a number: the result is zero and the whole text is consumed.
    const std::u16string tinyWithManyZeros = u"0." + std::u16string(400, u'0') + u"1";
    // About 1e400, above the largest double of about 1.8e308. Overflow is refused, so nothing is
    // consumed.
    const std::u16string hugeWithManyDigits = std::u16string(400, u'9');
    // The exponent lowers the value only to about 1e390, which is still too large. The range can't
    // be judged from the exponent alone, nor from the digits alone.
    const std::u16string hugeWithFraction = std::u16string(400, u'9') + u".5e-10";

    struct Case {
        const char* name;
        // A reference, so the strings above must outlive the table.
        const std::u16string& text;
        double expected;
        size_t consumed;
    };

    const Case cases[] = {
        {"ten", tenWithManyDigits, 10.0, tenWithManyDigits.size()},
        {"tiny", tinyWithManyZeros, 0.0, tinyWithManyZeros.size()},
        {"huge", hugeWithManyDigits, 0.0, 0},
        {"huge with fraction", hugeWithFraction, 0.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to a value that no row expects, so that the 0 of a refused text must have been
        // written by the call.
        size_t consumed = 99;
        EXPECT_EQ(platform::text::ParseDoublePrefix(c.text, &consumed), c.expected);
        EXPECT_EQ(consumed, c.consumed);
    }
}

// The writer picks the shortest digits that read back to the same double, and the shorter of plain
// and exponent form: 100000 needs six characters, "1e+05" five, while 12345 stays plain. Infinity
// and NaN are written as words that the readers in this file refuse, so those two don't
// round-trip.
TEST(NumParse, ValueToUSStringIsShortestAndRoundTrips) {
    struct Case {
        const char* name;
        double value;
        std::u16string_view text;
    };

    const Case cases[] = {
        {"tenth", 0.1, u"0.1"},
        {"integer", 12345.0, u"12345"},
        {"exponent form when shorter", 100000.0, u"1e+05"},
        {"negative", -2.5, u"-2.5"},
        {"small uses the exponent", 1e-5, u"1e-05"},
        {"large uses the exponent", 1e21, u"1e+21"},
        {"third", 1.0 / 3.0, u"0.3333333333333333"},
        {"zero", 0.0, u"0"},
        {"negative zero", -0.0, u"-0"},
        {"largest", std::numeric_limits<double>::max(), u"1.7976931348623157e+308"},
        {"subnormal", std::numeric_limits<double>::denorm_min(), u"5e-324"},
        {"infinity", -std::numeric_limits<double>::infinity(), u"-inf"},
        {"nan", std::numeric_limits<double>::quiet_NaN(), u"nan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ValueToUSString(c.value), c.text);
    }
    // Existing content must stay: the number is added behind it.
    std::string appended = "x=";
    platform::text::AppendValueText(appended, 0.1);
    EXPECT_EQ(appended, "x=0.1");
    // Random bit patterns: every finite double reads back to itself through wcstod.
    std::mt19937_64 generator(20240611);
    // The fixed seed gives the same values on each run, so the index printed on failure is enough
    // to find the value again.
    for (int i = 0; i < 2000; ++i) {
        // Taking the 64 bits as a double spreads the values over the whole exponent range,
        // subnormals included. Patterns with all exponent bits set are infinities or NaNs and are
        // skipped, as wcstod reads neither.
        const double value = std::bit_cast<double>(generator());
        if (!std::isfinite(value)) {
            continue;
        }
        const std::u16string text = ValueToUSString(value);
        const char16_t* end = nullptr;
        const double back = platform::crt::wcstod(text.c_str(), &end);
        // Bits are compared instead of values, so a lost sign on zero would count as a failure
        // too.
        ASSERT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(value)) << i;
        // The reader must reach the terminator; stopping earlier would mean that the writer
        // produced something the grammar doesn't cover.
        ASSERT_EQ(*end, u'\0');
    }
}

// Stricter than AsDouble: leading blanks, trailing text and underflow are refused. "-1e-400" fails
// because a nonzero number would turn into zero, while "0e-400" is exactly zero and passes.
TEST(NumParse, ParseDoubleTakesOnlyAWholeDecimalTextWithinTheDoubleRange) {
    struct Case {
        const char* name;
        std::string_view text;
        bool ok;
        double value;
    };

    const Case cases[] = {
        // The forms of the grammar.
        {"integer", "12", true, 12.0},
        {"plus", "+2.5", true, 2.5},
        {"sign and point first", "-.5", true, -0.5},
        {"point last", "5.", true, 5.0},
        {"exponent", "1E+5", true, 1e5},
        {"subnormal", "5e-324", true, std::numeric_limits<double>::denorm_min()},
        {"zero with a small exponent", "0e-400", true, 0.0},
        // Not the whole text, or no number.
        {"empty", "", false, 0.0},
        {"leading space", " 1", false, 0.0},
        {"trailing space", "1 ", false, 0.0},
        {"two signs", "+-1", false, 0.0},
        {"exponent without digits", "1e", false, 0.0},
        {"point alone", ".", false, 0.0},
        {"decimal comma", "2,5", false, 0.0},
        {"hexadecimal", "0x10", false, 0.0},
        {"infinity", "inf", false, 0.0},
        {"nan", "nan", false, 0.0},
        // Beyond the double range either way.
        {"too large", "1e400", false, 0.0},
        {"too small", "-1e-400", false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double value = -99.0;
        EXPECT_EQ(platform::text::ParseDouble(c.text, value), c.ok);
        // On failure the output keeps its earlier value, so a caller may preset a default.
        EXPECT_EQ(value, c.ok ? c.value : -99.0);
    }
    double zero = 1.0;
    ASSERT_TRUE(platform::text::ParseDouble("-0", zero));
    EXPECT_TRUE(std::signbit(zero));
}

// Each row runs one text through the three widths, which shows where one type ends and the next
// still fits: 2147483648 fails as int32 but passes as uint32 and int64. A minus sign makes the
// unsigned parser refuse -12 instead of wrapping it around.
TEST(NumParse, IntegersAreWholeDecimalTexts) {
    // The limit can't be written as a plain literal: the minus is applied to 9223372036854775808,
    // which doesn't fit int64_t.
    constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
    constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

    struct Case {
        const char* name;
        std::u16string_view text;
        bool ok32;
        int32_t value32;
        bool okU32;
        uint32_t valueU32;
        bool ok64;
        int64_t value64;
    };

    // clang-format off
    const Case cases[] = {
        {"plain", u"1042", true, 1042, true, 1042, true, 1042},
        {"plus", u"+7", true, 7, true, 7, true, 7},
        {"negative", u"-12", true, -12, false, 0, true, -12},
        {"int32 minimum", u"-2147483648", true, std::numeric_limits<int32_t>::min(), false, 0, true, -2147483648},
        {"int32 maximum plus one", u"2147483648", false, 0, true, 2147483648u, true, 2147483648},
        {"uint32 maximum", u"4294967295", false, 0, true, 4294967295u, true, 4294967295},
        {"uint32 maximum plus one", u"4294967296", false, 0, false, 0, true, 4294967296},
        // The int64 limits, whose magnitudes differ by one.
        {"int64 minimum", u"-9223372036854775808", false, 0, false, 0, true, kInt64Min},
        {"int64 maximum", u"9223372036854775807", false, 0, false, 0, true, kInt64Max},
        {"int64 minimum minus one", u"-9223372036854775809", false, 0, false, 0, false, 0},
        {"int64 maximum plus one", u"9223372036854775808", false, 0, false, 0, false, 0},
        {"many digits", u"99999999999999999999999", false, 0, false, 0, false, 0},
        {"leading zeros", u"0007", true, 7, true, 7, true, 7},
        // Not integers.
        {"empty", u"", false, 0, false, 0, false, 0},
        {"sign alone", u"-", false, 0, false, 0, false, 0},
        {"two signs", u"+-5", false, 0, false, 0, false, 0},
        {"leading space", u" 1", false, 0, false, 0, false, 0},
        {"trailing space", u"1 ", false, 0, false, 0, false, 0},
        {"hexadecimal", u"0x1", false, 0, false, 0, false, 0},
        {"decimal point", u"1.0", false, 0, false, 0, false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As with ParseDouble, a refused text must leave the output as it was.
        int32_t value32 = -99;
        EXPECT_EQ(platform::text::ParseInt32(c.text, value32), c.ok32);
        EXPECT_EQ(value32, c.ok32 ? c.value32 : -99);
        uint32_t valueU32 = 99;
        EXPECT_EQ(platform::text::ParseUInt32(c.text, valueU32), c.okU32);
        EXPECT_EQ(valueU32, c.okU32 ? c.valueU32 : 99u);
        // Copying unit by unit is enough because the table holds ASCII only. It lets the same rows
        // exercise the narrow overload of ParseInt64.
        const std::string narrow(c.text.begin(), c.text.end());
        int64_t value64 = -99;
        EXPECT_EQ(platform::text::ParseInt64(narrow, value64), c.ok64);
        EXPECT_EQ(value64, c.ok64 ? c.value64 : -99);
    }
    // The rows above reach ParseInt32 with wide text; this covers its narrow overload.
    int32_t narrow = 0;
    EXPECT_TRUE(platform::text::ParseInt32(std::string_view("-5"), narrow));
    EXPECT_EQ(narrow, -5);
}

}  // namespace
