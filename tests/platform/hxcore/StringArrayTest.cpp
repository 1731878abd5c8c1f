/*
 * Checks the ordered text list by changing a small array and comparing its whole content with an
 * expected vector, so a wrong shift or a lost text shows at once. Items is the shared reader; it
 * walks from 0 to Count with operator[]. The cases cover order, index limits and failed
 * allocations.
 */
#include "platform/hxcore/stringarray.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace {

using HxCore::StringArray;

std::vector<std::u16string> Items(const StringArray& array) {
    std::vector<std::u16string> items;
    for (int32_t i = 0; i < array.Count(); ++i) {
        items.emplace_back(array[i]);
    }
    return items;
}

TEST(StringArray, KeepsTextsInOrder) {
    StringArray array;
    ASSERT_EQ(array.Add(u"b"), S_OK);
    ASSERT_EQ(array.Add(u""), S_OK);
    ASSERT_EQ(array.Insert(0, u"a"), S_OK);
    // The array holds three texts here, so index 3 equals the count and the insert appends.
    ASSERT_EQ(array.Insert(3, u"d"), S_OK);
    EXPECT_EQ(Items(array), (std::vector<std::u16string>{u"a", u"b", u"", u"d"}));
    ASSERT_EQ(array.Set(2, u"c"), S_OK);
    ASSERT_EQ(array.Remove(0), S_OK);
    EXPECT_EQ(Items(array), (std::vector<std::u16string>{u"b", u"c", u"d"}));

    // Ordinal search: case counts.
    EXPECT_EQ(array.Find(u"c"), 1);
    EXPECT_EQ(array.Find(u"C"), -1);
    EXPECT_TRUE(array.Contains(u"d"));

    array.Clear();
    EXPECT_TRUE(array.IsEmpty());
}

TEST(StringArray, RefusesIndexesOutOfRange) {
    StringArray array;
    ASSERT_EQ(array.Add(u"x"), S_OK);
    EXPECT_EQ(array.Insert(-1, u"y"), E_INVALIDARG);
    // With one text, 0 and 1 are the valid insert positions, so 2 is the first one refused.
    EXPECT_EQ(array.Insert(2, u"y"), E_INVALIDARG);
    EXPECT_EQ(array.Set(1, u"y"), E_INVALIDARG);
    EXPECT_EQ(array.Remove(-1), E_INVALIDARG);
    EXPECT_EQ(array.Item(1), u"");
    EXPECT_EQ(array.Item(-1), u"");
    EXPECT_EQ(Items(array), (std::vector<std::u16string>{u"x"}));
}

TEST(StringArray, AFailedChangeLeavesTheArrayUnchanged) {
    StringArray array;
    ASSERT_EQ(array.Add(u"first"), S_OK);
    const std::u16string longText(100, u'z');
    // longText is built before this scope starts, so the failures meet only what the calls below
    // do.
    platform::mem::ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
    EXPECT_EQ(array.Add(longText), E_OUTOFMEMORY);
    EXPECT_EQ(array.Insert(0, longText), E_OUTOFMEMORY);
    EXPECT_EQ(array.Set(0, longText), E_OUTOFMEMORY);
    EXPECT_TRUE(fail.Triggered());
    EXPECT_EQ(Items(array), (std::vector<std::u16string>{u"first"}));
}

}  // namespace
