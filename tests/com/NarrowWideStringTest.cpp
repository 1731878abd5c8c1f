/*
 * Checks a string holder that is built from narrow UTF-8 or wide UTF-16 text and derives the other
 * form on request. The cases cover plain round trips, null input, text that cannot be converted in
 * either direction, and a failed allocation.
 */
#include "com/NarrowWideString.h"

#include <string_view>

#include <gtest/gtest.h>

#include "platform/hxcore/resources.h"
#include "platform/os/memory.h"

namespace meridane {
namespace {

TEST(NarrowWideString, DerivesTheOtherFormOnceAndKeepsIt) {
    NarrowWideString fromNarrow("abc");
    const OLECHAR* wide = fromNarrow.wide();
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string_view(wide), u"abc");
    // An equal pointer shows that the second call returns the stored buffer and does not convert
    // again.
    EXPECT_EQ(fromNarrow.wide(), wide);
    EXPECT_STREQ(fromNarrow.narrow(), "abc");

    NarrowWideString fromWide(u"Stra\u00DFe \u6771\u4EAC");
    const char* narrow = fromWide.narrow();
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow,
                 "Stra\xC3\x9F"
                 "e \xE6\x9D\xB1\xE4\xBA\xAC");
    EXPECT_EQ(fromWide.narrow(), narrow);

    // The cast picks the constructor, since a bare nullptr would fit the narrow and the wide
    // pointer equally well.
    NarrowWideString nullWide(static_cast<const OLECHAR*>(nullptr));
    EXPECT_EQ(nullWide.narrow(), nullptr);
    EXPECT_EQ(nullWide.wide(), nullptr);
    NarrowWideString nullNarrow(static_cast<const char*>(nullptr));
    EXPECT_EQ(nullNarrow.wide(), nullptr);
}

TEST(NarrowWideString, TextThatCannotConvertKeepsWhatConvertedInABufferSizedByLanguage) {
    // "\u00E9\u00E9" then a lone surrogate: the two characters take four bytes. A buffer sized for a
    // single-byte language (3 units + 1) holds one of them; one sized for Chinese (2 * 3 + 1) holds both.
    const OLECHAR text[] = {u'\u00E9', u'\u00E9', 0xD800, 0};

    struct Case {
        const char* name;
        LANGID language;
        const char* converted;
    };

    // A LANGID keeps the primary language in its low ten bits: 0x0412 is primary language 0x12
    // with sub-language 1, so it has to be masked before it is compared.
    constexpr Case kCases[] = {
        {"English", 9, "\xC3\xA9"},
        {"Chinese", 4, "\xC3\xA9\xC3\xA9"},
        {"Korean with a sub-language", 0x0412, "\xC3\xA9\xC3\xA9"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        platform::resources::ScopedLanguageId language(c.language);
        NarrowWideString holder(text);
        EXPECT_STREQ(holder.narrow(), c.converted);
    }
}

TEST(NarrowWideString, BytesThatAreNotUtf8EndTheWideForm) {
    struct Case {
        const char* name;
        const char* narrow;
        std::u16string_view wide;
    };

    // Some literals are split because a hex escape takes in every hex digit after it: "\x80cd"
    // would be read as one escape, not as a byte followed by "cd".
    const Case kCases[] = {
        {"a stray continuation byte",
         "ab\x80"
         "cd",
         u"ab"},
        {"a byte that starts no sequence",
         "\xC3\xA9\xFF"
         "x",
         u"\u00E9"},
        {"a truncated sequence at the end", "ok\xE6\x9D", u"ok"},
        {"an overlong encoding", "\xC0\xAFz", u""},
        {"an encoded surrogate", "q\xED\xA0\x80", u"q"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        NarrowWideString holder(c.narrow);
        ASSERT_NE(holder.wide(), nullptr);
        EXPECT_EQ(std::u16string_view(holder.wide()), c.wide);
    }
}

TEST(NarrowWideString, AllocationFailureIsTheStandardException) {
    NarrowWideString holder("abc");
    {
        platform::mem::ScopedAllocationFailure failure({1, true});
        EXPECT_THROW(holder.wide(), std::bad_alloc);
    }
    // The same holder is asked again, so a failed conversion must leave it able to convert later.
    EXPECT_EQ(std::u16string_view(holder.wide()), u"abc");
}

}  // namespace
}  // namespace meridane
