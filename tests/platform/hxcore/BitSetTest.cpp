/*
 * Exercises a resizable bit set through its sizing, single-bit and counting calls. A new set has
 * no valid index, so SetSize must succeed before Set has any effect, and Test and Count then show
 * what was kept. Indexes outside the current size are expected to be ignored silently, while a bad
 * or unaffordable size comes back as an HRESULT.
 */
#include "platform/hxcore/bitset.h"

#include <cstdint>
#include <initializer_list>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace {

using HxCore::BitSet;

TEST(BitSet, SetsTestsAndClearsAcrossWordBoundaries) {
    BitSet bits;
    ASSERT_EQ(bits.SetSize(130), S_OK);
    EXPECT_EQ(bits.Size(), 130);
    // Counted in groups of 64, these are both ends of group 0, both ends of group 1, and the only
    // two bits of group 2 that size 130 allows.
    for (int64_t i : std::initializer_list<int64_t>{0, 63, 64, 127, 128, 129}) {
        bits.Set(i);
    }
    for (int64_t i = 0; i < 130; ++i) {
        const bool expected = i == 0 || i == 63 || i == 64 || i == 127 || i == 128 || i == 129;
        ASSERT_EQ(bits.Test(i), expected) << i;
    }
    EXPECT_EQ(bits.Count(), 6);
    bits.Unset(64);
    EXPECT_FALSE(bits.Test(64));
    EXPECT_TRUE(bits.Test(63));
    bits.Clear();
    EXPECT_EQ(bits.Count(), 0);
    EXPECT_EQ(bits.Size(), 130);
}

TEST(BitSet, IgnoresIndexesOutsideTheSet) {
    BitSet bits;
    bits.Set(0);
    EXPECT_FALSE(bits.Test(0));
    ASSERT_EQ(bits.SetSize(10), S_OK);
    // 10 is the first index past the end. 10 and 11 would still fit in a 64-bit word, so only a
    // check against the size itself rejects them.
    for (int64_t i : std::initializer_list<int64_t>{-1, 10, 11, 64, INT64_MAX, INT64_MIN}) {
        SCOPED_TRACE(i);
        bits.Set(i);
        bits.Unset(i);
        EXPECT_FALSE(bits.Test(i));
    }
    EXPECT_EQ(bits.Count(), 0);
}

TEST(BitSet, ResizingKeepsBitsBelowTheNewSizeOnly) {
    BitSet bits;
    ASSERT_EQ(bits.SetSize(100), S_OK);
    bits.Set(5);
    bits.Set(70);
    bits.Set(99);
    // Size 71 makes 70 the last valid index, so 5 and 70 survive and 99 is cut off.
    ASSERT_EQ(bits.SetSize(71), S_OK);
    EXPECT_TRUE(bits.Test(5));
    EXPECT_TRUE(bits.Test(70));
    // Bits cut off stay clear when the set grows again.
    ASSERT_EQ(bits.SetSize(200), S_OK);
    EXPECT_FALSE(bits.Test(99));
    EXPECT_EQ(bits.Count(), 2);
    ASSERT_EQ(bits.SetSize(0), S_OK);
    EXPECT_FALSE(bits.Test(0));
    EXPECT_EQ(bits.SetSize(-1), E_INVALIDARG);
}

TEST(BitSet, AFailedResizeLeavesTheSetUnchanged) {
    BitSet bits;
    ASSERT_EQ(bits.SetSize(64), S_OK);
    bits.Set(3);
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(bits.SetSize(100000), E_OUTOFMEMORY);
        EXPECT_TRUE(fail.Triggered());
    }
    EXPECT_EQ(bits.Size(), 64);
    EXPECT_TRUE(bits.Test(3));
    EXPECT_EQ(bits.Count(), 1);
}

}  // namespace
