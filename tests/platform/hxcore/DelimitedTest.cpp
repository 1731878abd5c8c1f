/*
 * Checks a list that splits UTF-16 text at any of a set of delimiter characters, with separate
 * switches for trimming items and dropping empty ones. A table covers the splitting rules, and the
 * other tests cover ownership and failure: items must not depend on the source text, and an Assign
 * that runs out of memory must leave the previous items in place.
 */
#include "platform/hxcore/delimited.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace {

using HxCore::DelimitedList;

// Copies the items into owned strings, so a whole list can be compared with an expected vector in
// one step.
std::vector<std::u16string> Items(const DelimitedList& list) {
    std::vector<std::u16string> items;
    for (int32_t i = 0; i < list.Count(); ++i) {
        items.emplace_back(list[i]);
    }
    return items;
}

TEST(DelimitedList, SplitsAtEveryDelimiterCharacter) {
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string delimiter;
        bool trim;
        bool skipEmpty;
        std::vector<std::u16string> expected;
    };

    // Trimming comes before the empty check: with both switches on, the blank item in "a; ;b"
    // would vanish, while without trimming it stays as one space. A trailing delimiter ends in an
    // empty item, so "a;;b;" gives four items when empty ones are kept.
    const Case cases[] = {
        // Both switches on, as every caller passes them.
        {"spaces", u"  10   20 ", u" ", true, true, {u"10", u"20"}},
        {"semicolons", u"a; b;;c", u";", true, true, {u"a", u"b", u"c"}},
        {"blank items vanish", u" ; \t;x ;", u";", true, true, {u"x"}},
        {"other white space is trimmed", u"\u00a0a\u3000;\u2028b\t", u";", true, true, {u"a", u"b"}},
        {"several delimiters", u"1,2;3 4", u",; ", true, true, {u"1", u"2", u"3", u"4"}},
        {"nothing", u"", u";", true, true, {}},
        {"only delimiters", u";;;", u";", true, true, {}},
        {"no delimiter", u"abc", u"", true, true, {u"abc"}},
        {"order kept", u"z;y;x", u";", true, true, {u"z", u"y", u"x"}},
        // Each switch alone.
        {"empty items kept", u"a;;b;", u";", true, false, {u"a", u"", u"b", u""}},
        {"no trim", u" a ; b", u";", false, true, {u" a ", u" b"}},
        {"blank kept without trim", u"a; ;b", u";", false, true, {u"a", u" ", u"b"}},
        {"neither", u"", u";", false, false, {u""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DelimitedList list(c.text, c.delimiter, c.trim, c.skipEmpty);
        EXPECT_EQ(Items(list), c.expected);
    }
}

TEST(DelimitedList, ItemsOutliveTheSourceText) {
    DelimitedList list;
    {
        std::u16string text = u"alpha beta";
        ASSERT_EQ(list.Assign(text, u" ", true, true), S_OK);
        // Ten characters replace ten, so the old storage can be overwritten in place. Items that
        // merely pointed into the text would now read as x's.
        text.assign(u"xxxxxxxxxx");
    }
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"alpha", u"beta"}));
    // With two items, 2 is the first index past the end; it and -1 give an empty item.
    EXPECT_EQ(list.Item(2), u"");
    EXPECT_EQ(list.Item(-1), u"");
}

TEST(DelimitedList, AFailedAssignLeavesTheItems) {
    DelimitedList list(u"a b", u" ", true, true);
    uint64_t allocations = 0;
    {
        // A trial run on a separate list counts the allocations of one Assign, so the loop below
        // can fail each of them in turn.
        DelimitedList probe;
        const uint64_t before = platform::mem::AllocationCount();
        ASSERT_EQ(probe.Assign(u"a long enough text to need its own buffer; c; d", u";", true, true), S_OK);
        allocations = platform::mem::AllocationCount() - before;
    }
    ASSERT_GT(allocations, 0u);
    for (uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        platform::mem::ScopedAllocationFailure fail({.failAt = k});
        EXPECT_EQ(list.Assign(u"a long enough text to need its own buffer; c; d", u";", true, true),
                  E_OUTOFMEMORY);
        EXPECT_TRUE(fail.Triggered());
        // The failure scope still covers this comparison, which allocates too, so the check above
        // first makes sure that Assign has used up the single failure.
        EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"a", u"b"}));
    }
    platform::mem::ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
    // A constructor has no HRESULT to return, so running out of memory surfaces as an exception.
    EXPECT_THROW(DelimitedList(u"a long enough text to need its own buffer", u" ", true, true),
                 std::bad_alloc);
}

}  // namespace
