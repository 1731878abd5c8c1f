/*
 * Pins down UTF-16 case mapping, comparison, white-space tests and trimming, all of which work on
 * single 16-bit units rather than code points. Tables drive most of the tests, with a trace that
 * identifies the failing row. The same mapping is also checked through CharUpperBuffW and
 * CharLowerBuffW, which change a buffer in place.
 */
#include "platform/text/case.h"

#include <gtest/gtest.h>

namespace {

using platform::text::CompareNoCase;
using platform::text::CompareOrdinal;

// Reduces a comparison result to -1, 0 or 1, because the tables fix only the sign and not the size
// of the difference; 32 gives 1 - 0 = 1.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(Case, CompareNoCaseLowerCasesEachUnitThenComparesUnsigned) {
    struct Case {
        const char* name;
        std::u16string_view a;
        std::u16string_view b;
        int expected;
    };

    // The order of lower-casing and comparing decides some rows: 'A' (0x41) is below '_' (0x5F),
    // but becomes 'a' (0x61), which is above it. U+FF21 becomes 0xFF41, which would be negative as
    // a signed 16-bit number. U+1F600 starts with the unit 0xD83D and so sorts below 0xFFFF,
    // although its code point is larger.
    const Case cases[] = {
        // Equal up to case.
        {"ascii", u"Main", u"MAIN", 0},
        {"latin-1", u"\u00C9t\u00E9", u"\u00E9T\u00C9", 0},
        {"greek final sigma lower-cases to itself", u"\u03A3", u"\u03C3", 0},
        {"empty texts", u"", u"", 0},
        // Ordered by the lower-cased units, as unsigned numbers.
        {"prefix sorts first", u"ab", u"ABC", -1},
        {"longer sorts last", u"abc", u"AB", 1},
        {"letters sort after '_' once lower-cased", u"A", u"_", 1},
        {"units above 0x7FFF are not negative", u"\uFF21", u"a", 1},
        {"surrogates compare as their units", u"\U0001F600", u"\uFFFF", -1},
        // No folding beyond the one-to-one mapping.
        {"sharp s is not ss", u"\u00DF", u"ss", 1},
        {"leading space matters", u" main", u"main", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.expected);
        // Swapping the operands must flip the sign, and equal texts must give 0 both ways.
        EXPECT_EQ(Sign(CompareNoCase(c.b, c.a)), -c.expected);
    }
}

TEST(Case, CompareOrdinalIsCaseSensitiveAndUnsigned) {
    EXPECT_LT(CompareOrdinal(u"MAIN", u"Main"), 0);
    EXPECT_EQ(CompareOrdinal(u"Main", u"Main"), 0);
    EXPECT_GT(CompareOrdinal(u"\uE000", std::u16string(1, char16_t(0xD800))), 0);
    // The explicit length keeps the embedded zero in the view. Without it the view would end at
    // the zero, and the texts would be equal instead of the shorter one sorting first.
    EXPECT_LT(CompareOrdinal(u"a", std::u16string_view(u"a\0", 2)), 0);
    EXPECT_EQ(CompareOrdinal(std::u16string_view(), u""), 0);
}

TEST(Case, MappingIsSimpleOneToOnePerUnit) {
    struct Case {
        const char* name;
        char16_t unit;
        char16_t upper;
        char16_t lower;
    };

    const Case cases[] = {
        {"ascii letter", u'q', u'Q', u'q'},
        {"ascii digit", u'7', u'7', u'7'},
        {"latin-1", u'\u00E9', u'\u00C9', u'\u00E9'},
        {"sharp s has no single-unit upper case", u'\u00DF', u'\u00DF', u'\u00DF'},
        {"dotless i upper-cases to I", u'\u0131', u'I', u'\u0131'},
        {"dotted capital I lower-cases to i", u'\u0130', u'\u0130', u'i'},
        {"titlecase digraph", u'\u01C5', u'\u01C4', u'\u01C6'},
        {"fullwidth", u'\uFF41', u'\uFF21', u'\uFF41'},
        {"high surrogate unchanged", char16_t(0xD801), char16_t(0xD801), char16_t(0xD801)},
        {"low surrogate unchanged", char16_t(0xDC28), char16_t(0xDC28), char16_t(0xDC28)},
        {"unassigned unit unchanged", char16_t(0x0378), char16_t(0x0378), char16_t(0x0378)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::text::ToUpper(c.unit), c.upper);
        EXPECT_EQ(platform::text::ToLower(c.unit), c.lower);
    }
}

TEST(Case, TextMappingLeavesSurrogatePairsAlone) {
    // U+10428 has an upper case outside the pair's units; a per-unit mapping must not touch it.
    const std::u16string text = u"mAin\u00E9\U00010428";
    EXPECT_EQ(platform::text::ToUpper(text), u"MAIN\u00C9\U00010428");
    EXPECT_EQ(platform::text::ToLower(text), u"main\u00E9\U00010428");

    std::u16string buffer = text;
    // A count of 3 covers m, A and i only, so the n after them keeps its case.
    EXPECT_EQ(CharUpperBuffW(buffer.data(), 3), 3u);
    EXPECT_EQ(buffer, u"MAIn\u00E9\U00010428");
    // The size is 7 units: five single ones and the two of the surrogate pair, which are counted
    // as processed though they do not change.
    EXPECT_EQ(CharLowerBuffW(buffer.data(), static_cast<DWORD>(buffer.size())), buffer.size());
    EXPECT_EQ(buffer, u"main\u00E9\U00010428");
    EXPECT_EQ(CharLowerBuffW(nullptr, 5), 0u);
}

TEST(Case, WhiteSpaceIsTheFixedUnicodeSet) {
    // The run 0x2000 to 0x200A is sampled at both ends and once inside; its outer neighbours
    // 0x1FFF and 0x200B are in the second table.
    const char16_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                               0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char16_t unit : spaces) {
        SCOPED_TRACE(static_cast<int>(unit));
        EXPECT_TRUE(platform::text::IsWhiteSpace(unit));
    }
    // Neighbours of the set, and format characters that some tables count as space.
    const char16_t others[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,  0x180E,
                               0x1FFF, 0x200B, 0x200C, 0x2027, 0x202A, 0x2060, 0x2FFF, 0x3001, 0xFEFF};
    for (char16_t unit : others) {
        SCOPED_TRACE(static_cast<int>(unit));
        EXPECT_FALSE(platform::text::IsWhiteSpace(unit));
    }
}

TEST(Case, TrimRemovesWhiteSpaceAtTheChosenEnds) {
    struct Case {
        const char* name;
        std::u16string_view text;
        std::u16string_view trimmed;
        // Holds what remains after trimming the start only, not the part cut off; the next field
        // does the same for the end.
        std::u16string_view start;
        std::u16string_view end;
    };

    const Case cases[] = {
        {"both ends", u" \t10 20\u00A0\r\n", u"10 20", u"10 20\u00A0\r\n", u" \t10 20"},
        {"nothing to trim", u"x", u"x", u"x", u"x"},
        {"only white space", u"\u3000 \u2028", u"", u"", u""},
        {"empty", u"", u"", u"", u""},
        {"zero-width space is kept", u"\u200Bx\u200B", u"\u200Bx\u200B", u"\u200Bx\u200B", u"\u200Bx\u200B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::text::Trim(c.text), c.trimmed);
        EXPECT_EQ(platform::text::TrimStart(c.text), c.start);
        EXPECT_EQ(platform::text::TrimEnd(c.text), c.end);
    }
}

}  // namespace
