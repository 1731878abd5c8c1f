/*
 * Checks a printf-style formatter whose arguments carry their own kind and width, so length
 * prefixes have no effect and a conversion that does not fit is copied as text. Most tests fill a
 * table of patterns, arguments and expected texts and hand it to RunCases, which formats each row
 * through FormatList. The others call the variadic Format, the single-conversion functions and the
 * fixed-buffer forms directly. The last test changes the process-wide locale and has to put it
 * back.
 */
#include "platform/text/format.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/hresult.h"
#include "platform/text/numparse.h"
#include "platform/text/utf.h"

namespace {

using platform::text::Format;
using platform::text::FormatArg;
using platform::text::FormatList;

// The pattern and the expected text are views, so a row needs string literals or other text that
// outlives the table.
struct Case {
    const char* name;
    std::u16string_view pattern;
    std::vector<FormatArg> args;
    std::u16string_view expected;
};

// Lets a call pass its arguments as a braced list; the temporary vector lives until the finished
// string has been returned.
std::u16string FormatOf(std::u16string_view pattern, const std::vector<FormatArg>& args) {
    return FormatList(pattern, args);
}

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are converted to UTF-8, so a mismatch is reported as narrow text.
        EXPECT_EQ(platform::text::ToUtf8(FormatList(c.pattern, c.args)), platform::text::ToUtf8(c.expected));
    }
}

TEST(Format, IntegerConversions) {
    // Precision is applied before width: 7 under %05.3d first becomes 007, then two spaces fill
    // the five columns. With no precision, zeros go between sign and digits, so -42 under %05d is
    // -0042. The # flag adds nothing to a zero value, in hex or in octal.
    const std::vector<Case> cases = {
        // Flags, width and precision.
        {"plain", u"[%d]", {42}, u"[42]"},
        {"width", u"[%5d]", {42}, u"[   42]"},
        {"left", u"[%-5d]", {42}, u"[42   ]"},
        {"zero pad after the sign", u"[%05d]", {-42}, u"[-0042]"},
        {"zero flag ignored with a precision", u"[%05.3d]", {7}, u"[  007]"},
        {"zero flag ignored when left", u"[%-05d]", {7}, u"[7    ]"},
        {"plus", u"[%+d]", {5}, u"[+5]"},
        {"space", u"[% d]", {5}, u"[ 5]"},
        {"plus does not apply to unsigned", u"[%+u]", {5u}, u"[5]"},
        {"precision pads digits", u"[%.3d]", {7}, u"[007]"},
        {"precision 0 of zero prints nothing", u"[%.0d]", {0}, u"[]"},
        {"i is d", u"%i", {-3}, u"-3"},
        {"hex", u"%x %X", {255, 255}, u"ff FF"},
        {"alternate hex", u"%#x %#X %#x", {255, 255, 0}, u"0xff 0XFF 0"},
        {"octal", u"%o %#o %#o", {8, 8, 0}, u"10 010 0"},
        {"64-bit extremes",
         u"%d %u",
         {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()},
         u"-9223372036854775808 18446744073709551615"},
        // Unsigned conversions of negative values use the argument's own width.
        {"HRESULT as hex", u"0x%08X", {E_FAIL}, u"0x80004005"},
        {"negative 32-bit as unsigned", u"%u", {int32_t{-1}}, u"4294967295"},
        {"negative 16-bit as hex", u"%x", {int16_t{-1}}, u"ffff"},
        {"negative 64-bit as unsigned", u"%u", {int64_t{-1}}, u"18446744073709551615"},
        // Signed conversions keep an unsigned value as it is.
        {"large DWORD under d", u"%d", {uint32_t{4294967295u}}, u"4294967295"},
        // Booleans, characters and enumerations are integers.
        {"bool", u"%d %d", {true, false}, u"1 0"},
        {"character code", u"%d %x", {u'A', U'\U0001F600'}, u"65 1f600"},
    };
    RunCases(cases);
}

TEST(Format, LengthPrefixesAreIgnoredBecauseArgumentsCarryTheirWidth) {
    // The 16-bit underlying type decides the hex form: -2 prints as fffe, not as fffffffe.
    enum class Color : int16_t {
        Red = -2
    };
    // In C, %hd would convert 70000 to a short and typically print 4464; here the prefix is
    // skipped and the full value is printed. In the same way %lld given a 32-bit -5 still reads 32
    // bits and prints -5.
    const std::vector<Case> cases = {
        {"long of a 32-bit value", u"%ld %lu", {int32_t{-5}, uint32_t{7}}, u"-5 7"},
        {"long long of a 32-bit value", u"%lld", {int32_t{-5}}, u"-5"},
        {"I64 of a 64-bit value",
         u"%I64d %I64u",
         {int64_t{-1} << 40, uint64_t{1} << 63},
         u"-1099511627776 9223372036854775808"},
        {"I32", u"%I32d", {12}, u"12"},
        {"size_t", u"%zu %Iu", {size_t{1} << 40, size_t{3}}, u"1099511627776 3"},
        {"short does not truncate", u"%hd %hhd", {70000, 300}, u"70000 300"},
        {"long hex of a negative 32-bit value", u"%lx", {int32_t{-1}}, u"ffffffff"},
        {"long double prefix on a double", u"%Lf", {0.5}, u"0.500000"},
        {"enumeration", u"%d %x", {Color::Red, Color::Red}, u"-2 fffe"},
    };
    RunCases(cases);
}

TEST(Format, FloatConversions) {
    const double inf = std::numeric_limits<double>::infinity();
    // Negating this value must not show in the output: a NaN prints without a sign, while a
    // negative infinity keeps its minus.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The values 0.25 and 2.5 are exact in binary, so they are true ties and go to the even digit,
    // 0.2 and 2. %g takes the exponent form when the exponent is below -4 or not less than the
    // precision: 0.0001 stays plain and 0.00001 does not. The choice is made after rounding, so
    // 99.9 at two digits becomes 100, whose exponent 2 reaches the precision, and prints as 1e+02.
    const std::vector<Case> cases = {
        {"six decimals by default", u"%f", {1.5}, u"1.500000"},
        {"precision rounds", u"%.3f", {3.14159}, u"3.142"},
        {"exact tie rounds to even", u"%.1f %.0f", {0.25, 2.5}, u"0.2 2"},
        {"zero pad after the sign", u"%010.2f", {-3.5}, u"-000003.50"},
        {"plus", u"%+.1f", {2.0}, u"+2.0"},
        {"negative zero", u"%.1f", {-0.0}, u"-0.0"},
        {"alternate keeps the point", u"%#.0f", {3.0}, u"3."},
        {"integers are accepted", u"%.2f %.1f", {3, uint64_t{7}}, u"3.00 7.0"},
        {"exponent", u"%e", {12345.678}, u"1.234568e+04"},
        {"upper exponent", u"%E", {0.00012}, u"1.200000E-04"},
        {"exponent of zero precision", u"%.0e %#.0e", {5.0, 5.0}, u"5e+00 5.e+00"},
        {"three-digit exponent", u"%.1e", {1e300}, u"1.0e+300"},
        {"general small", u"%g %g", {0.0001, 0.00001}, u"0.0001 1e-05"},
        {"general large", u"%g %g", {123456.0, 1234567.0}, u"123456 1.23457e+06"},
        {"general strips zeros", u"%g %g %g", {100.0, 1.5, 0.0}, u"100 1.5 0"},
        {"general precision", u"%.3g %.0g", {3.14159, 0.7}, u"3.14 0.7"},
        {"general rounds into the exponent form", u"%.2g", {99.9}, u"1e+02"},
        {"general upper", u"%G", {1e-10}, u"1E-10"},
        {"alternate general keeps zeros", u"%#g %#.1g", {1.0, 2.0}, u"1.00000 2."},
        {"infinities and NaN", u"%f %f %e %g", {inf, -inf, nan, -nan}, u"inf -inf nan nan"},
        {"upper infinities", u"%F %E %G", {inf, -inf, nan}, u"INF -INF NAN"},
        {"NaN and inf are padded with spaces", u"[%05f] [%+f]", {nan, inf}, u"[  nan] [+inf]"},
    };
    RunCases(cases);
}

TEST(Format, LargeFloatsAndCappedSizesStayBounded) {
    const std::u16string huge = FormatOf(u"%f", {std::numeric_limits<double>::max()});
    // The largest double has 309 digits before the point; the point and six decimals follow, 316
    // units in all.
    EXPECT_EQ(huge.size(), 309u + 1 + 6);
    EXPECT_EQ(huge.substr(0, 6), u"179769");
    // Width and precision are each cut to 128.
    EXPECT_EQ(FormatOf(u"%200d", {1}), std::u16string(127, u' ') + u"1");
    EXPECT_EQ(FormatOf(u"%.999d", {1}), std::u16string(127, u'0') + u"1");
    // The cap applies to the decimals alone, not to the whole result, which is 438 units long
    // here. A buffer sized from the cap of 128 would be too small.
    EXPECT_EQ(FormatOf(u"%.300f", {std::numeric_limits<double>::max()}).size(), 309u + 1 + 128);
    // This width does not fit in a signed 64-bit integer, so adding up all its digits before
    // applying the cap would overflow.
    EXPECT_EQ(FormatOf(u"%99999999999999999999d", {1}).size(), 128u);
}

TEST(Format, TextAndCharacterConversions) {
    // A typed pointer makes the argument a null text, which prints as (null), rather than a bare
    // nullptr.
    const char16_t* nullText = nullptr;
    // Text precision counts UTF-16 units: %.1s would keep half of U+1F600 and so keeps nothing,
    // while %.2s has room for both units. %c takes an integer as a code point, so 65 prints A.
    // Unlike C, a zero character adds no unit to the output. The single byte 0xC3 is only part of
    // a UTF-8 sequence and becomes U+FFFD.
    const std::vector<Case> cases = {
        {"wide text", u"<%s>", {u"abc"}, u"<abc>"},
        {"narrow text is UTF-8", u"<%s>", {"caf\xC3\xA9"}, u"<caf\u00E9>"},
        {"S takes either width", u"%S %S", {u"w", "n"}, u"w n"},
        {"width and left", u"[%5s][%-5s]", {u"ab", u"ab"}, u"[   ab][ab   ]"},
        {"zero flag pads text with spaces", u"[%05s]", {u"ab"}, u"[   ab]"},
        {"precision cuts", u"[%.2s]", {u"abcd"}, u"[ab]"},
        {"precision never splits a surrogate pair",
         u"[%.1s][%.2s]",
         {u"\U0001F600x", u"\U0001F600x"},
         u"[][\U0001F600]"},
        {"numbers print plainly", u"%s %s %s %s", {42, -7, 2.5, true}, u"42 -7 2.5 1"},
        {"a double prints in its shortest form", u"%s", {0.1}, u"0.1"},
        {"null text", u"%s", {nullText}, u"(null)"},
        {"character", u"%c%c%c", {u'\u00E9', 65, U'\U0001F600'}, u"\u00E9A\U0001F600"},
        {"character width", u"[%3c][%-3c]", {u'x', u'y'}, u"[  x][y  ]"},
        {"zero character prints nothing", u"[%c]", {0}, u"[]"},
        {"character passed to s", u"%s", {u'z'}, u"z"},
        {"narrow byte beyond ASCII is not a character", u"%c", {'\xC3'}, u"\uFFFD"},
    };
    RunCases(cases);
}

TEST(Format, WhatIsNotAFittingConversionIsCopiedLiterally) {
    // What matters is which argument the next conversion gets. The star in %*d makes it plain text
    // that uses nothing, so the 3 goes to the %d after it. Text under %d is a valid conversion
    // with the wrong kind: it is copied too, but uses up x, and %s then prints y. In %-%d the scan
    // resumes at the second percent sign, which gives %-4.
    const std::vector<Case> cases = {
        // Sequences that are not conversions use no argument.
        {"percent", u"100%% sure", {}, u"100% sure"},
        {"n never writes", u"%n %d", {5}, u"%n 5"},
        {"star width", u"%*d %d", {3}, u"%*d 3"},
        {"star precision", u"%.*f|%d", {3}, u"%.*f|3"},
        {"unknown letter", u"%q %p %d", {1}, u"%q %p 1"},
        {"trailing percent", u"100%", {}, u"100%"},
        {"unfinished", u"%5", {1}, u"%5"},
        {"flags then percent", u"%-%d", {4}, u"%-4"},
        {"non-ASCII after percent", u"%\u00E9", {1}, u"%\u00E9"},
        // Missing arguments.
        {"no argument", u"%d", {}, u"%d"},
        {"too few arguments", u"%d and %s", {1}, u"1 and %s"},
        // A kind that does not fit still uses its argument.
        {"text under d", u"%d %s", {u"x", u"y"}, u"%d y"},
        {"double under d", u"%5d", {1.5}, u"%5d"},
        {"text under f", u"%f", {u"1.5"}, u"%f"},
        {"bool under f", u"%f", {true}, u"%f"},
        {"text under c", u"%c", {u"ab"}, u"%c"},
        {"negative code under c", u"%c", {-1}, u"%c"},
        {"code beyond Unicode under c", u"%c", {0x110000}, u"%c"},
        {"extra arguments are ignored", u"%d", {1, 2}, u"1"},
    };
    RunCases(cases);
}

TEST(Format, VariadicCallsNarrowAndWide) {
    const std::u16string name = u"Stop \u00E9";
    const std::string narrowName = "Depot";
    EXPECT_EQ(Format(u"%s has %d orders (%.1f%%)", name, 3, 37.5), u"Stop \u00E9 has 3 orders (37.5%)");
    // The pattern's width sets the result's width: a narrow pattern yields UTF-8, so the wide name
    // is converted and its last letter becomes two bytes.
    EXPECT_EQ(Format("%s and %s at %u", name, narrowName, uint32_t{9}), "Stop \xC3\xA9 and Depot at 9");
    EXPECT_EQ(Format(u"no arguments %d"), u"no arguments %d");
    // In narrow output the precision counts bytes. One byte would split the two-byte character, so
    // it is dropped whole.
    EXPECT_EQ(Format("%.1s|", "\xC3\xA9"), "|");
    EXPECT_EQ(Format("%c", U'\u20AC'), "\xE2\x82\xAC");
}

TEST(Format, OneConversionWithoutItsPercent) {
    std::u16string out = u"x=";
    // Appends behind the text already in the string. 2.25 is an exact tie and rounds to 2.2, which
    // the zero flag pads to five columns.
    EXPECT_TRUE(platform::text::AppendConversion(out, u"05.1f", FormatArg(2.25)));
    EXPECT_EQ(out, u"x=002.2");
    EXPECT_FALSE(platform::text::AppendConversion(out, u"d", FormatArg(u"text")));
    // The whole text must be one conversion, with nothing after it and no percent sign before it.
    // A refused call leaves the output as it was, which the comparison below confirms.
    EXPECT_FALSE(platform::text::AppendConversion(out, u"d extra", FormatArg(1)));
    EXPECT_FALSE(platform::text::AppendConversion(out, u"%d", FormatArg(1)));
    EXPECT_EQ(out, u"x=002.2");
    EXPECT_TRUE(platform::text::IsConversion(std::u16string_view(u"ld")));
    EXPECT_FALSE(platform::text::IsConversion(std::u16string_view(u"*d")));
    EXPECT_FALSE(platform::text::IsConversion(std::string_view("")));
}

TEST(Format, BufferFormsCutAtWholeCharacters) {
    char16_t buffer[8];
    // The capacity includes the terminating zero, so 8 leaves room for seven units.
    EXPECT_EQ(platform::crt::swprintf(buffer, 8, u"%d-%s", 12, u"ab"), 5);
    EXPECT_EQ(std::u16string(buffer), u"12-ab");
    // A cut result is reported as -1, yet the buffer still holds the part that fits, with its
    // terminator.
    EXPECT_EQ(platform::crt::swprintf(buffer, 8, u"%s", u"abcdefghij"), -1);
    EXPECT_EQ(std::u16string(buffer), u"abcdefg");
    // Capacity 7 holds six units. After the five letters one is left, too few for the surrogate
    // pair, so the text ends at abcde.
    EXPECT_EQ(platform::crt::swprintf(buffer, 7, u"abcde%s", u"\U0001F600"), -1);
    EXPECT_EQ(std::u16string(buffer), u"abcde");
    EXPECT_EQ(platform::crt::swprintf(nullptr, 8, u"x"), -1);

    // Larger than the 1023 units that wsprintfW writes at most, so the cut comes from its own
    // limit. It is given no capacity, so the caller must supply enough room.
    std::vector<char16_t> large(2000);
    const std::u16string longText(1500, u'w');
    EXPECT_EQ(wsprintfW(large.data(), u"%s", longText), 1023);
    EXPECT_EQ(std::u16string(large.data()), longText.substr(0, 1023));
    EXPECT_EQ(wsprintfW(large.data(), u"{%08lX}", uint32_t{0xABCDu}), 10);
    EXPECT_EQ(std::u16string(large.data()), u"{0000ABCD}");
    // A surrogate pair straddling the limit is dropped whole.
    const std::u16string straddling = std::u16string(1022, u'a') + u"\U0001F600";
    EXPECT_EQ(wsprintfW(large.data(), u"%s", straddling), 1022);

    char16_t small[4] = {u'?', u'?', u'?', u'?'};
    // Starts at a value the call cannot produce for a buffer of four, so the check below proves
    // that it was set.
    size_t written = 99;
    const FormatArg args[] = {FormatArg(123456)};
    // Returns the full length of 6 even though only three units and the terminator fit; comparing
    // it with the written count reveals the cut.
    EXPECT_EQ(platform::text::FormatToBuffer(small, 4, u"%d", args, &written), 6);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(std::u16string(small), u"123");
}

// Formatting reads no process locale: a decimal-comma locale set with setlocale changes nothing.
TEST(Format, ProcessLocaleChangesNothing) {
    // Copied into a string because later setlocale calls may overwrite the text behind the
    // returned pointer.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    const char* chosen = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
        // An unknown name returns null and leaves the locale unchanged, so the loop can go on to
        // the next spelling, and the skip below has nothing to restore.
        if (std::setlocale(LC_ALL, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen) {
        GTEST_SKIP() << "no de_DE locale on this system";
    }
    // The three results are computed while the decimal-comma locale is active; code that read it
    // would give 1,50 here or stop parsing 2.5 at the point.
    const std::u16string formatted = Format(u"%.2f %g %e %s", 1.5, 0.25, 1e5, 2.5);
    const double parsed = platform::text::AsDouble(u"2.5");
    const std::u16string shortest = platform::text::ValueToUSString(0.125);
    // The locale belongs to the whole process, so without this line it would carry over into later
    // tests.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(formatted, u"1.50 0.25 1.000000e+05 2.5");
    EXPECT_EQ(parsed, 2.5);
    EXPECT_EQ(shortest, u"0.125");
}

}  // namespace
