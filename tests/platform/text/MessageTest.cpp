/*
 * Checks how message patterns are filled with numbered inserts. Two table tests run a pattern and
 * its inserts through FormatMessageText and compare the result after converting both sides to
 * UTF-8, so those comparisons rest on ToUtf8 as well. The last test passes the inserts as plain
 * arguments and compares directly, with wide and with narrow patterns.
 */
#include "platform/text/message.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/utf.h"

namespace {

using platform::text::FormatArg;
using platform::text::FormatMessageText;

TEST(FormatMessage, InsertsAndConversions) {
    struct Case {
        const char* name;
        std::u16string_view pattern;
        std::vector<FormatArg> inserts;
        std::u16string_view expected;
    };

    // Ten inserts are needed for a two-digit number to have a target. At most two digits are read:
    // %100 is insert 10 followed by the text "0", which gives "tenth0".
    const std::vector<FormatArg> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, u"tenth"};
    const Case cases[] = {
        // Plain inserts: texts as they are, numbers in decimal.
        {"text and number", u"%1 has %2 stops.", {u"Route 1", 5}, u"Route 1 has 5 stops."},
        {"reordered", u"%2 before %1", {u"a", u"b"}, u"b before a"},
        {"repeated", u"%1-%1", {7}, u"7-7"},
        {"unsigned and negative", u"%1 %2", {uint32_t{4294967295u}, int32_t{-7}}, u"4294967295 -7"},
        {"double", u"%1", {0.1}, u"0.1"},
        {"narrow text", u"%1", {"caf\xC3\xA9"}, u"caf\u00E9"},
        {"two-digit number", u"%10!", ten, u"tenth!"},
        {"a third digit is text", u"%100", ten, u"tenth0"},
        // Conversions between marks.
        {"d", u"%1!d! of %2!d!", {3, 10}, u"3 of 10"},
        {"width and precision", u"[%1!5.1f!]", {2.26}, u"[  2.3]"},
        {"hex of a negative 32-bit value", u"%1!08x!", {int32_t{-1}}, u"ffffffff"},
        {"s of a number", u"%1!s!", {5}, u"5"},
        {"length prefix", u"%1!ld!", {int32_t{-3}}, u"-3"},
        // Marks that hold no conversion are text.
        {"lone mark", u"%1! Check %2!", {u"X", u"Y"}, u"X! Check Y!"},
        {"unclosed mark", u"%1!d", {4}, u"4!d"},
        {"not a conversion", u"%1!abc!", {4}, u"4!abc!"},
        {"star is not accepted", u"%1!*d!", {4}, u"4!*d!"},
        // Percent sequences.
        {"percent", u"100%% of %1", {u"x"}, u"100% of x"},
        {"percent then digit", u"%%1", {u"x"}, u"%1"},
        {"zero", u"%0 end", {u"x"}, u"%0 end"},
        {"other letters", u"%n%t%.", {u"x"}, u"%n%t%."},
        {"trailing percent", u"50%", {}, u"50%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::text::ToUtf8(FormatMessageText(c.pattern, c.inserts)),
                  platform::text::ToUtf8(c.expected));
    }
}

// An insert that is absent, or whose value doesn't fit the conversion, leaves the whole sequence
// in the output, marks and conversion included. With one insert, "%1 and %2!d!" gives "a and
// %2!d!"; the inserts that do fit are still replaced.
TEST(FormatMessage, MissingOrUnfittingInsertsAreCopiedLiterally) {
    struct Case {
        const char* name;
        std::u16string_view pattern;
        std::vector<FormatArg> inserts;
        std::u16string_view expected;
    };

    const Case cases[] = {
        {"no inserts", u"Network %1 is missing.", {}, u"Network %1 is missing."},
        {"beyond the inserts", u"%1 and %3", {u"a", u"b"}, u"a and %3"},
        {"beyond the inserts with a conversion", u"%1 and %2!d!", {u"a"}, u"a and %2!d!"},
        {"text under d", u"Count: %1!d!", {u"many"}, u"Count: %1!d!"},
        {"number under c out of range", u"%1!c!", {-5}, u"%1!c!"},
        {"text under f", u"%1!.2f!", {u"1.5"}, u"%1!.2f!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::text::ToUtf8(FormatMessageText(c.pattern, c.inserts)),
                  platform::text::ToUtf8(c.expected));
    }
}

// The pattern's character type decides the type of the result, not the inserts: the same wide name
// comes out as UTF-16 under a u"" pattern and as UTF-8 under a narrow one, where U+00E9 becomes
// the bytes C3 A9.
TEST(FormatMessage, VariadicCallsNarrowAndWide) {
    const std::u16string name = u"Depot \u00E9";
    EXPECT_EQ(FormatMessageText(u"%1 at %2!d! (%3)", name, 12, 0.5), u"Depot \u00E9 at 12 (0.5)");
    EXPECT_EQ(FormatMessageText("%2/%1", name, 3u), "3/Depot \xC3\xA9");
    EXPECT_EQ(FormatMessageText(u"plain"), u"plain");
}

}  // namespace
