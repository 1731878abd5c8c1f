/*
 * Exercises number reading and writing under locale separators. Tables of texts go through
 * ParseNumber, and its status, value and exact-integer fields are compared with what each row
 * expects. Other tables feed FormatDouble and compare the finished text. The last test joins both
 * directions: pseudo-random decimals are formatted with a separator set and must parse back to the
 * same double under that set.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/hresult.h"
#include "platform/locale/locale.h"
#include "platform/os/memory.h"

namespace {

using platform::locale::FormatDouble;
using platform::locale::ParsedNumber;
using platform::locale::ParseNumber;
using platform::locale::Separators;

// The first character starts the fraction and the second groups digits, as the readings below
// show: 2.5 is a number under kEnglish and 2,5 under kGerman.
constexpr Separators kEnglish{u'.', u',', u','};
constexpr Separators kGerman{u',', u'.', u';'};
// Same three characters as kEnglish, so the english and invariant columns of the reading table
// have to agree in every row.
constexpr Separators kInvariant{u'.', u',', u','};

// An expected reading: a value, or a failure code.
struct Reading {
    // Decides whether value counts: it is compared only when this is S_OK.
    HRESULT hr;
    double value;
};

constexpr Reading Value(double value) {
    return {S_OK, value};
}

// The 0.0 here and in kOverflow is filler that ExpectReading does not compare.
constexpr Reading kMismatch{DISP_E_TYPEMISMATCH, 0.0};
constexpr Reading kOverflow{DISP_E_OVERFLOW, 0.0};

// Fatal assertions leave only this helper, not the calling test, so after a wrong status the table
// loop still goes on to the next locale and row.
void ExpectReading(std::u16string_view text, const Separators& separators, const Reading& expected) {
    ParsedNumber parsed;
    ASSERT_EQ(ParseNumber(text, separators, &parsed), expected.hr);
    if (expected.hr == S_OK) {
        // Compares doubles exactly, without a tolerance, so a reading that is off by the last bit
        // fails. The largest-double row depends on this.
        EXPECT_EQ(parsed.value, expected.value);
    }
}

// Reads each text under all three separator sets, because the same characters can mean different
// numbers. "1,500" is 1500 in English, where the comma precedes a full group of three, but 1.5 in
// German, where it starts the fraction. "1,234.5" fails in German because a group separator may
// not follow the decimal one.
TEST(NumText, TextsReadInTheThreeLocales) {
    struct Case {
        const char* name;
        std::u16string_view text;
        Reading english;
        Reading german;
        Reading invariant;
    };

    // clang-format off
    const Case cases[] = {
        // Plain numbers read alike everywhere; blanks around them are trimmed.
        {"integer", u"12", Value(12), Value(12), Value(12)},
        {"exponent with blanks", u" -3e2 ", Value(-300), Value(-300), Value(-300)},
        {"other white space", u"\u00A012\u3000", Value(12), Value(12), Value(12)},
        {"plus sign", u"+7", Value(7), Value(7), Value(7)},
        // The decimal separator of the locale; the other one is a group separator there.
        {"point", u"2.5", Value(2.5), kMismatch, Value(2.5)},
        {"comma", u"2,5", kMismatch, Value(2.5), kMismatch},
        {"english grouping", u"1,234.5", Value(1234.5), kMismatch, Value(1234.5)},
        {"german grouping", u"1.234,5", kMismatch, Value(1234.5), kMismatch},
        {"one group", u"1,500", Value(1500), Value(1.5), Value(1500)},
        {"short group", u"1,23", kMismatch, Value(1.23), kMismatch},
        {"many groups", u"12,345,678", Value(12345678), kMismatch, Value(12345678)},
        {"long group", u"1,2345", kMismatch, Value(1.2345), kMismatch},
        {"first group too long", u"1234,567", kMismatch, Value(1234.567), kMismatch},
        {"leading group separator", u",500", kMismatch, Value(0.5), kMismatch},
        {"grouping then exponent", u"1,000e3", Value(1e6), Value(1000), Value(1e6)},
        // Optional digits around the decimal separator, but at least one digit.
        {"fraction only", u".5", Value(0.5), kMismatch, Value(0.5)},
        {"trailing point", u"5.", Value(5), kMismatch, Value(5)},
        {"separator alone", u".", kMismatch, kMismatch, kMismatch},
        // Nothing else is a number.
        {"letters", u"abc", kMismatch, kMismatch, kMismatch},
        {"empty", u"", kMismatch, kMismatch, kMismatch},
        {"blanks", u"   ", kMismatch, kMismatch, kMismatch},
        {"sign and blank", u"- 7", kMismatch, kMismatch, kMismatch},
        {"trailing sign", u"7-", kMismatch, kMismatch, kMismatch},
        {"parentheses", u"(7)", kMismatch, kMismatch, kMismatch},
        {"currency", u"7$", kMismatch, kMismatch, kMismatch},
        {"hexadecimal", u"0x10", kMismatch, kMismatch, kMismatch},
        {"infinity", u"inf", kMismatch, kMismatch, kMismatch},
        {"not a number", u"nan", kMismatch, kMismatch, kMismatch},
        {"exponent without digits", u"1e", kMismatch, kMismatch, kMismatch},
        {"exponent sign only", u"1e+", kMismatch, kMismatch, kMismatch},
        {"inner blank", u"1 000", kMismatch, kMismatch, kMismatch},
        // Beyond the double range overflows; below it is zero.
        {"too large", u"1e999", kOverflow, kOverflow, kOverflow},
        {"too large with a long exponent", u"1e99999999999999999999", kOverflow, kOverflow, kOverflow},
        {"too small", u"1e-999", Value(0), Value(0), Value(0)},
        {"largest double", u"1.7976931348623157e308", Value(1.7976931348623157e308), kMismatch,
         Value(1.7976931348623157e308)},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Traces stack, so a failure inside ExpectReading reports the row name together with the
        // locale name added in the blocks below.
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("en-US");
            ExpectReading(c.text, kEnglish, c.english);
        }
        {
            SCOPED_TRACE("de-DE");
            ExpectReading(c.text, kGerman, c.german);
        }
        {
            SCOPED_TRACE("invariant");
            ExpectReading(c.text, kInvariant, c.invariant);
        }
    }
}

// An integer text keeps sign and magnitude beside the double. Digits, groups and a bare trailing
// separator qualify, but a fraction digit or an exponent does not: "5." is exact while "5.0" and
// "5e0" are not, although all of them parse with S_OK.
TEST(NumText, IntegerTextsKeepTheirExactValue) {
    struct Case {
        std::u16string_view text;
        bool exact;
        bool negative;
        // Holds the absolute value, with the sign kept apart in negative. That is how
        // -9223372036854775808 fits: its magnitude 2^63 is one more than int64_t can hold as a
        // positive number.
        uint64_t magnitude;
    };

    // The grouped row is 2^53 + 1, which no double can represent, so the magnitude cannot have
    // been taken from the double. 18446744073709551616 is 2^64, one past the largest magnitude: it
    // still parses, but without the exact flag.
    const Case cases[] = {
        {u"18446744073709551615", true, false, std::numeric_limits<uint64_t>::max()},
        {u"-9223372036854775808", true, true, uint64_t{1} << 63},
        {u"9,007,199,254,740,993", true, false, 9007199254740993u},
        {u"5.", true, false, 5},
        {u"18446744073709551616", false, false, 0},
        {u"5.0", false, false, 0},
        {u"5e0", false, false, 0},
    };
    for (const Case& c : cases) {
        // These texts are plain ASCII, so copying each char16_t into a char loses nothing.
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        ParsedNumber parsed;
        ASSERT_EQ(ParseNumber(c.text, kEnglish, &parsed), S_OK);
        EXPECT_EQ(parsed.exactInteger, c.exact);
        // For inexact texts the sign and magnitude are left unchecked; a caller has to look at
        // exactInteger first.
        if (c.exact) {
            EXPECT_EQ(parsed.negative, c.negative);
            EXPECT_EQ(parsed.magnitude, c.magnitude);
        }
    }
}

TEST(NumText, LongTextsAreReadThroughTheHookedAllocator) {
    // The 1 is the 301st digit after the point, which makes the value 1e-301 and the text 303
    // characters long.
    const std::u16string tiny = u"0." + std::u16string(300, u'0') + u"1";
    ParsedNumber parsed;
    // Reading the text once without interference shows that it is valid, so the later failure can
    // only come from the allocation.
    ASSERT_EQ(ParseNumber(tiny, kEnglish, &parsed), S_OK);
    EXPECT_EQ(parsed.value, 1e-301);
    platform::mem::ScopedAllocationFailure fail({.failAt = 1});
    EXPECT_EQ(ParseNumber(tiny, kEnglish, &parsed), E_OUTOFMEMORY);
    // Confirms that the injected failure was really hit and that the error code has no other
    // cause.
    EXPECT_TRUE(fail.Triggered());
    // The failure guard is still in scope here, and a short text must read normally under it.
    EXPECT_EQ(ParseNumber(u"12", kEnglish, &parsed), S_OK);
}

// Digits are significant digits, and trailing zeros are dropped. The layout is fixed while the
// decimal exponent, taken after rounding, is at least -4 and below the digit count; otherwise it
// is scientific with at least two exponent digits. With 7 digits, 16777216 has exponent 7, so it
// turns scientific and 1.6777216 rounds to 1.677722E+07. Unlike printf, negative zero loses its
// sign.
TEST(NumText, DoublesFormatLikePercentG) {
    struct Case {
        const char* name;
        double value;
        int digits;
        std::u16string_view text;
    };

    // clang-format off
    const Case cases[] = {
        {"zero", 0.0, 15, u"0"},
        {"negative zero", -0.0, 15, u"0"},
        {"simple fraction", 2.5, 15, u"2.5"},
        {"tenth", 0.1, 15, u"0.1"},
        {"sum that is not a tenth", 0.1 + 0.2, 15, u"0.3"},
        {"third", 1.0 / 3, 15, u"0.333333333333333"},
        {"two thirds round up", 2.0 / 3, 15, u"0.666666666666667"},
        {"fifteen digits stay fixed", 123456789012345.0, 15, u"123456789012345"},
        {"exponent 15 turns scientific", 1e15, 15, u"1E+15"},
        {"rounding carries into the exponent", 999999999999999.9, 15, u"1E+15"},
        {"exponent -4 stays fixed", 0.0001, 15, u"0.0001"},
        {"exponent -5 turns scientific", 1e-5, 15, u"1E-05"},
        {"scientific with a fraction", -2.5e-7, 15, u"-2.5E-07"},
        {"three-digit exponent", 1e100, 15, u"1E+100"},
        {"largest double", std::numeric_limits<double>::max(), 15, u"1.79769313486232E+308"},
        {"smallest denormal", 5e-324, 15, u"4.94065645841247E-324"},
        {"infinity", std::numeric_limits<double>::infinity(), 15, u"INF"},
        {"negative infinity", -std::numeric_limits<double>::infinity(), 15, u"-INF"},
        {"not a number", std::nan(""), 15, u"NaN"},
        // Seven digits for single precision.
        {"float tenth", static_cast<double>(0.1f), 7, u"0.1"},
        {"float above seven digits", 16777216.0, 7, u"1.677722E+07"},
        {"largest float", static_cast<double>(std::numeric_limits<float>::max()), 7, u"3.402823E+38"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatDouble(c.value, c.digits, u'.').View(), c.text);
    }
    // Only the decimal separator is passed in, and no grouping is added: 1234.5 becomes "1234,5",
    // not "1.234,5".
    EXPECT_EQ(FormatDouble(1234.5, 15, u',').View(), u"1234,5");
    EXPECT_EQ(FormatDouble(-1.5e-20, 15, u',').View(), u"-1,5E-20");
    // The smallest int64_t has no positive counterpart, so its digits cannot be obtained by simply
    // negating it in the same type.
    EXPECT_EQ(platform::locale::FormatInteger(std::numeric_limits<int64_t>::min()).View(),
              u"-9223372036854775808");
    EXPECT_EQ(platform::locale::FormatUnsigned(std::numeric_limits<uint64_t>::max()).View(),
              u"18446744073709551615");
}

// A number of at most 15 significant digits, written under a locale, reads back to the same double.
TEST(NumText, NumbersReadBackUnderTheirLocale) {
    // The fixed seed repeats the same sequence on each run, so a failing decimal can be
    // reproduced. The generator is shared by both locales, which therefore see different numbers.
    std::mt19937_64 random(20240611);
    for (const Separators& separators : {kEnglish, kGerman}) {
        SCOPED_TRACE(static_cast<char>(separators.decimal));
        for (int n = 0; n < 3000; ++n) {
            // Between 1 and 15 digits. A decimal of up to 15 significant digits survives the trip
            // through a double, so formatting with 15 digits recovers it; an arbitrary double
            // could need 17.
            const int digits = 1 + static_cast<int>(random() % 15);
            std::string decimal;
            if (random() % 2) {
                decimal += '-';
            }
            for (int k = 0; k < digits; ++k) {
                decimal += static_cast<char>('0' + random() % 10);
            }
            // Exponents run from -30 to 30, keeping the values far inside the double range while
            // reaching both layouts. "123e-5" stands for 0.00123 and is written fixed.
            decimal += 'e' + std::to_string(static_cast<int>(random() % 61) - 30);
            double value = 0.0;
            // from_chars ignores locales and rounds to the nearest double, which gives a reference
            // value independent of ParseNumber.
            std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
            const platform::locale::ShortText text = FormatDouble(value, 15, separators.decimal);
            ParsedNumber parsed;
            ASSERT_EQ(ParseNumber(text.View(), separators, &parsed), S_OK) << decimal;
            // All-zero digits after a minus sign give -0.0, which is written as "0"; the
            // comparison still holds because the two zeros compare equal.
            ASSERT_EQ(parsed.value, value) << decimal;
        }
    }
}

}  // namespace
