/*
 * Checks conversion between UTF-8 and UTF-16 in a lenient and a strict form. The lenient functions
 * replace bad input with U+FFFD and go on; the strict ones return false. ValidUtf8Length is tied
 * to the strict direction from UTF-8: it must give the full size exactly when that conversion
 * succeeds.
 */
#include "platform/text/utf.h"

#include <gtest/gtest.h>

namespace {

// The characters take one, two, three and four bytes in UTF-8. U+1F600 lies above U+FFFF and is a
// surrogate pair in UTF-16, so both halves must be joined into one four-byte sequence and split
// again.
TEST(Utf, RoundTripsEveryPlane) {
    const std::u16string wide = u"a\u00e9\u20ac\U0001F600z";
    const std::string narrow = platform::text::ToUtf8(wide);
    EXPECT_EQ(narrow, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
    EXPECT_EQ(platform::text::FromUtf8(narrow), wide);
}

// A broken sequence gives one U+FFFD as a whole, not one per byte: the three bytes ED A0 80 become
// a single character.
TEST(Utf, InvalidInputBecomesReplacementCharacter) {
    struct Case {
        const char* name;
        std::string input;
        std::u16string expected;
    };

    const Case cases[] = {
        {"stray continuation", "a\x80z", u"a\uFFFDz"}, {"truncated sequence", "a\xE2\x82", u"a\uFFFD"},
        {"overlong form", "\xC0\xAF", u"\uFFFD"},      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"invalid lead byte", "\xFF", u"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::text::FromUtf8(c.input), c.expected);
    }
}

TEST(Utf, LoneSurrogateIsReplacedOrStopsStrictConversion) {
    const std::u16string wide = {u'a', char16_t(0xD800), u'b'};
    EXPECT_EQ(platform::text::ToUtf8(wide),
              "a\xEF\xBF\xBD"
              "b");
    // The strict form stops at the surrogate but keeps what it had converted before, so after a
    // failure the output holds a prefix, here "a".
    std::string out;
    EXPECT_FALSE(platform::text::ToUtf8Strict(wide, out));
    EXPECT_EQ(out, "a");
}

}  // namespace

TEST(Utf, ValidLengthStopsAtTheFirstByteStrictConversionRefuses) {
    struct Case {
        std::string text;
        size_t valid;
    };

    const Case cases[] = {
        {"", 0},
        {"plain", 5},
        {"caf\xC3\xA9", 5},
        {"caf\xE9", 3},               // Latin-1
        {"a\xC3", 1},                 // truncated at the end
        {"a\xE2\x82z", 1},            // truncated inside
        {"\xC0\xAF", 0},              // overlong
        {"x\xED\xA0\x80", 1},         // surrogate
        {"\xF4\x90\x80\x80", 0},      // above U+10FFFF
        {"\xF0\x9F\x98\x80!", 5},     // a plane-1 character
        {std::string("a\0b", 3), 3},  // NUL is valid UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::text::ValidUtf8Length(c.text), c.valid);
        std::u16string out;
        // The empty text counts as valid: length 0 equals its size, so the strict conversion must
        // succeed.
        EXPECT_EQ(platform::text::FromUtf8Strict(c.text, out), c.valid == c.text.size());
    }
}
