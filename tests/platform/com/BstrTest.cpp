/*
 * Checks the BSTR functions against the Windows memory layout, in which a byte count precedes the
 * text, and checks what they leave behind when memory runs out. Scoped failures make an allocation
 * fail, so that the caller's pointer can be examined afterwards. The tests own the strings they
 * get and free them with SysFreeString.
 */
#include "platform/com/bstr.h"

#include <cstring>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace {

TEST(Bstr, LayoutHasBytePrefixAndTerminator) {
    BSTR text = SysAllocString(u"abc");
    ASSERT_NE(text, nullptr);
    uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<char*>(text) - 4, 4);
    // Three units of two bytes give 6; the terminator is not counted.
    EXPECT_EQ(prefix, 6u);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    EXPECT_EQ(text[3], 0);
    SysFreeString(text);
}

TEST(Bstr, NullAndEmptyHaveLengthZero) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    BSTR empty = SysAllocStringLen(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(platform::com::BstrView(empty), platform::com::BstrView(nullptr));
    SysFreeString(empty);
}

TEST(Bstr, EmbeddedZerosAreKept) {
    const char16_t units[] = {u'a', 0, u'b'};
    BSTR text = SysAllocStringLen(units, 3);
    // The length comes from the prefix, so the zero in the middle does not end the text.
    EXPECT_EQ(platform::com::BstrView(text), std::u16string_view(units, 3));
    SysFreeString(text);
}

TEST(Bstr, AllocationFailureGivesNullAndReAllocKeepsTheOld) {
    BSTR text = SysAllocString(u"old");
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(SysAllocString(u"x"), nullptr);
        EXPECT_TRUE(fail.Triggered());
    }
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        // A failed reallocation leaves text pointing at the old string, which the caller still
        // owns.
        EXPECT_EQ(SysReAllocString(&text, u"new"), FALSE);
    }
    EXPECT_EQ(platform::com::BstrView(text), u"old");
    EXPECT_EQ(SysReAllocString(&text, u"new"), TRUE);
    EXPECT_EQ(platform::com::BstrView(text), u"new");
    SysFreeString(text);
}

TEST(Bstr, FromUtf8ConvertsAndReportsAFailedAllocation) {
    BSTR text = nullptr;
    // "é", a lone continuation byte (U+FFFD) and a four-byte character (a surrogate pair).
    ASSERT_EQ(platform::com::BstrFromUtf8("\xC3\xA9\x80\xF0\x9F\x98\x80", &text), S_OK);
    // The first two characters take one unit each and the last takes two, so the text has four
    // units.
    EXPECT_EQ(platform::com::BstrView(text), u"\u00E9\uFFFD\U0001F600");
    SysFreeString(text);

    ASSERT_EQ(platform::com::BstrFromUtf8("", &text), S_OK);
    EXPECT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 0u);
    SysFreeString(text);

    text = SysAllocString(u"stale");
    // BstrFromUtf8 overwrites the pointer without freeing what it held, so this copy is needed to
    // free the old string.
    BSTR stale = text;
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(platform::com::BstrFromUtf8("abc", &text), E_OUTOFMEMORY);
        EXPECT_TRUE(fail.Triggered());
    }
    EXPECT_EQ(text, nullptr);
    SysFreeString(stale);
}

}  // namespace
