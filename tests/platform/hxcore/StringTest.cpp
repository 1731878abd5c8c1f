/*
 * Checks the two text owners: String, a terminated UTF-16 buffer, and BString, the owner of one
 * BSTR. The String tests go from layout and editing to formatting, parsing and comparison, then
 * make the allocations of each growing operation fail in turn. The BString tests follow one string
 * through out-parameters, Attach, Detach, moves and copies. ScopedAllocationFailure acts until the
 * end of its block, so what a test needs intact is built before it.
 */
#include "platform/hxcore/string.h"

#include <cstring>
#include <new>
#include <type_traits>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace {

using HxCore::BString;
using HxCore::String;
using platform::mem::ScopedAllocationFailure;

TEST(String, HoldsTerminatedTextBehindItsFirstWord) {
    // Standard layout puts the first member at the address of the object itself, which the memcpy
    // below relies on.
    static_assert(std::is_standard_layout_v<String>);
    const String empty;
    ASSERT_NE(empty.c_str(), nullptr);
    EXPECT_EQ(empty.c_str()[0], u'\0');
    EXPECT_TRUE(empty.IsEmpty());

    const String text(u"Route \U0001F600");
    // Length counts UTF-16 units: six for "Route " with its space and two for the surrogate pair
    // of U+1F600.
    EXPECT_EQ(text.Length(), 8u);
    EXPECT_EQ(text.c_str()[8], u'\0');
    EXPECT_EQ(text, u"Route \U0001F600");
    EXPECT_EQ(text[0], u'R');
    // An index past the end reads as the terminator instead of going outside the buffer.
    EXPECT_EQ(text[100], u'\0');
    // Structures that store a String read its text through the first word.
    const char16_t* first = nullptr;
    std::memcpy(&first, &text, sizeof first);
    EXPECT_EQ(first, text.c_str());

    const char16_t* nullText = nullptr;
    EXPECT_TRUE(String(nullText).IsEmpty());
}

TEST(String, AssignAndAppendKeepTheirOwnTextSafe) {
    String text(u"abc");
    // The argument is a view of the buffer that is being extended. If Append released the old
    // buffer before copying, the view would dangle.
    ASSERT_TRUE(text.Append(text.View()));
    EXPECT_EQ(text, u"abcabc");
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(text.Append(text.View()));
    }
    // The text had 6 units before the loop, and six doublings multiply that by 64, which gives
    // 384.
    EXPECT_EQ(text.Length(), 6u * 64);
    // Source and target overlap: four units from index 3 of "abcabc..." are "abca", and they move
    // to the front of the same buffer.
    ASSERT_TRUE(text.Assign(text.View().substr(3, 4)));
    EXPECT_EQ(text, u"abca");
    text += u"!";
    EXPECT_EQ(text, u"abca!");
    text.Clear();
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(text.c_str()[0], u'\0');
}

TEST(String, CopiesAndMovesAreIndependent) {
    String original(u"Depot");
    String copy = original;
    copy.ToUpper();
    EXPECT_EQ(original, u"Depot");
    EXPECT_EQ(copy, u"DEPOT");
    String moved = std::move(copy);
    EXPECT_EQ(moved, u"DEPOT");
    EXPECT_TRUE(copy.IsEmpty());  // a moved-from String is empty and usable
    EXPECT_EQ(copy.c_str()[0], u'\0');
    moved = std::move(original);
    EXPECT_EQ(moved, u"Depot");
    moved = moved;
    EXPECT_EQ(moved, u"Depot");
}

TEST(String, FormatsParsesAndCompares) {
    String text;
    ASSERT_TRUE(text.Format(u"%s has %d stops (%.1f%%)", u"Route 1", 4, 12.5));
    EXPECT_EQ(text, u"Route 1 has 4 stops (12.5%)");
    // Inserts are numbered by argument, not by place in the text, so %2 takes u"Three" although it
    // comes first. The integer needs its !d! form; a bare insert takes a string.
    ASSERT_TRUE(text.FormatMessage(u"%2 of %1!d!", 10, u"Three"));
    EXPECT_EQ(text, u"Three of 10");

    // Leading space is skipped and reading stops at the first character that cannot continue the
    // number, so the unit is ignored and "2,5" below gives 2.
    EXPECT_EQ(String(u" 10.0 km").AsDouble(), 10.0);
    EXPECT_EQ(String(u"2,5").AsDouble(), 2.0);
    EXPECT_EQ(String(u"abc").AsDouble(), 0.0);

    String name(u"Main \u00E9");
    name.ToUpper();
    EXPECT_EQ(name, u"MAIN \u00C9");
    EXPECT_TRUE(name.EqualsNoCase(u"main \u00E9"));
    EXPECT_FALSE(name.EqualsNoCase(u" main \u00E9"));
    // Without case the first four letters are equal, so the shorter text sorts first. The operator
    // below is ordinal: 'A' (0x41) comes before 'a' (0x61).
    EXPECT_LT(String(u"MAIN").CompareNoCase(u"main2"), 0);
    EXPECT_LT(String(u"MAIN"), String(u"Main"));
    EXPECT_NE(String(u"a"), u"A");
    EXPECT_EQ(String(u"a\u00E9").ToUtf8(), "a\xC3\xA9");
    EXPECT_EQ(ValueToUSString(0.1), u"0.1");
}

// Every allocation a member makes may fail: the member reports it and the text is unchanged.
TEST(String, FailedAllocationsLeaveTheTextUnchanged) {
    struct Operation {
        const char* name;
        bool (*run)(String&);
    };

    const Operation operations[] = {
        {"append",
         [](String& s) {
             return s.Append(u" and a longer tail that must grow the buffer");
         }},
        {"assign",
         [](String& s) {
             return s.Assign(u"a replacement longer than the original text");
         }},
        {"format",
         [](String& s) {
             return s.Format(u"%s-%08d-%s", u"a long enough prefix", 7, u"suffix");
         }},
        {"format message",
         [](String& s) {
             return s.FormatMessage(u"%1 %2 %1 %2", u"inserted text", 12345);
         }},
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        uint64_t needed = 0;
        {
            // A first run without failures counts the allocations of the operation. The count
            // starts after probe is built, so the constructor is left out.
            String probe(u"start");
            const uint64_t before = platform::mem::AllocationCount();
            ASSERT_TRUE(operation.run(probe));
            needed = platform::mem::AllocationCount() - before;
        }
        // With a count of zero the loop below would not run and the test would prove nothing.
        ASSERT_GT(needed, 0u);
        for (uint64_t k = 1; k <= needed; ++k) {
            String text(u"start");
            // Fails the k-th allocation of this run, so over the loop every step of the operation
            // is the one that fails. text already exists and is not affected.
            ScopedAllocationFailure fail({.failAt = k});
            EXPECT_FALSE(operation.run(text));
            EXPECT_TRUE(fail.Triggered());
            EXPECT_EQ(text, u"start");
        }
    }
    const String small(u"x");
    ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
    // A constructor has no result to return, so String reports the failure by throwing;
    // AllocSysString answers null.
    EXPECT_THROW(String(u"y"), std::bad_alloc);
    EXPECT_EQ(small.AllocSysString(), nullptr);
}

// Behaves like a COM callee: it overwrites *out without looking at the old value. Whatever the
// caller held there must be released before the call, which is the job of the & operator of
// BString.
HRESULT GetName(const char16_t* name, BSTR* out) {
    *out = SysAllocString(name);
    return *out ? S_OK : E_OUTOFMEMORY;
}

TEST(BString, OwnsOneBstrThroughOutParametersAttachAndMoves) {
    BString name;
    EXPECT_TRUE(name.IsNull());
    EXPECT_EQ(name.Length(), 0u);
    ASSERT_EQ(GetName(u"first", &name), S_OK);
    // The second out-parameter call frees the first text (the sanitizer build sees a leak otherwise).
    ASSERT_EQ(GetName(u"second", &name), S_OK);
    EXPECT_EQ(name.View(), u"second");
    EXPECT_EQ(name.Length(), 6u);
    EXPECT_EQ(SysStringLen(name), 6u);

    BSTR detached = name.Detach();
    EXPECT_TRUE(name.IsNull());
    // Attach takes the pointer over without copying, so Get returns the same address and the test
    // no longer owns detached.
    name.Attach(detached);
    EXPECT_EQ(name.Get(), detached);
    name.Attach(SysAllocString(u"third"));
    EXPECT_EQ(name.View(), u"third");

    BString other(u"other");
    other = std::move(name);
    EXPECT_EQ(other.View(), u"third");
    EXPECT_TRUE(name.IsNull());  // a moved-from BString is null
    BString last(std::move(other));
    EXPECT_EQ(last.View(), u"third");
}

TEST(BString, CopiesAreNewStringsAndFailuresAreReported) {
    BString text(u"abc");
    BSTR copy = text.Copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text.Get());
    EXPECT_EQ(platform::com::BstrView(copy), u"abc");
    SysFreeString(copy);

    BSTR out = nullptr;
    EXPECT_EQ(text.CopyTo(&out), S_OK);
    EXPECT_EQ(platform::com::BstrView(out), u"abc");
    SysFreeString(out);
    EXPECT_EQ(text.CopyTo(nullptr), E_POINTER);

    const BString null;
    // out keeps the address of a freed string, so the null expected below can only come from
    // CopyTo writing it.
    out = SysAllocString(u"stale");
    SysFreeString(out);
    EXPECT_EQ(null.CopyTo(&out), S_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(null.Copy(), nullptr);

    // Null and empty are different values: a null BString copies to null, an empty one to a real
    // BSTR of length 0.
    const BString empty(u"");
    BSTR emptyCopy = empty.Copy();
    ASSERT_NE(emptyCopy, nullptr);
    EXPECT_EQ(SysStringLen(emptyCopy), 0u);
    SysFreeString(emptyCopy);

    ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
    EXPECT_EQ(text.CopyTo(&out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(text.Assign(u"new"), E_OUTOFMEMORY);
    EXPECT_EQ(text.View(), u"abc");
    // Unlike String, the BString constructor does not throw on a failed allocation; the object is
    // null, so callers must test IsNull.
    EXPECT_TRUE(BString(u"x").IsNull());
}

}  // namespace
