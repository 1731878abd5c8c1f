/*
 * Exercises a bit map that allocates its pages of 32768 bits only when a bit in them is first set.
 * The tests look at page pointers and allocation counts as well as bit values, so they pin down
 * when memory is taken and not just what is remembered. They also cover ids beyond the size,
 * refused allocations, pages drawn from a caller's heap, and a random run against a std::set.
 */
#include "containers/PagedBitMap.h"

#include <cstdint>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "platform/os/heaps.h"
#include "platform/os/memory.h"

namespace meridane {
namespace {

TEST(PagedBitMap, PageCountCoversTheBits) {
    struct Case {
        const char* name;
        uint32_t bits;
        int32_t pages;
    };

    const Case cases[] = {
        {"no bits", 0, 0},
        {"one bit", 1, 1},
        {"one full page", 32768, 1},
        {"one bit more", 32769, 2},
        {"two full pages", 65536, 2},
        {"a large network", 5000001, 153},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PagedBitMap map(c.bits, nullptr);
        ASSERT_TRUE(map.has_page_table());
        // The count rounds up: 5000001 / 32768 is about 152.6, which needs 153 pages.
        EXPECT_EQ(map.page_count(), c.pages);
        EXPECT_EQ(map.bit_count(), c.bits);
    }
}

TEST(PagedBitMap, TestOfUnwrittenPageIsFalseWithoutAllocating) {
    PagedBitMap map(100000, nullptr);
    ASSERT_TRUE(map.set(5));
    // Read after the first set, so the allocation of page 0 is not counted.
    const uint64_t before = platform::mem::AllocationCount();
    EXPECT_FALSE(map.test(40000));
    EXPECT_FALSE(map.test(99999));
    EXPECT_EQ(platform::mem::AllocationCount(), before);
    EXPECT_EQ(map.page(1), nullptr);
    EXPECT_NE(map.page(0), nullptr);
    EXPECT_TRUE(map.test(5));
    EXPECT_FALSE(map.test(4));
}

TEST(PagedBitMap, SetCountsEachNewBitOnce) {
    PagedBitMap map(70000, nullptr);
    // Six calls but four distinct ids. Setting 7 again must succeed without raising the count.
    for (uint32_t id : {7u, 7u, 32767u, 32768u, 69999u, 7u}) {
        ASSERT_TRUE(map.set(id));
    }
    EXPECT_EQ(map.set_count(), 4u);
    // Bit 32767 is the last of page 0, bit 32768 the first of page 1.
    EXPECT_EQ(map.page(0)[1023], 0x80000000u);
    EXPECT_EQ(map.page(1)[0], 1u);
    map.clear();
    EXPECT_EQ(map.set_count(), 0u);
    EXPECT_FALSE(map.test(7));
    // clear lets go of the pages instead of zeroing them, so the next set has to make page 0
    // again.
    EXPECT_EQ(map.page(0), nullptr);
    ASSERT_TRUE(map.set(7));
    EXPECT_EQ(map.set_count(), 1u);
}

TEST(PagedBitMap, IdOutsideTheMapIsNeitherSetNorTrue) {
    PagedBitMap map(32769, nullptr);
    // 32769 would still fit in page 1, whose only valid bit is 32768. The limit is thus the bit
    // count, not the end of the last page.
    for (uint32_t id : {32769u, 65536u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(map.set(id));
        EXPECT_FALSE(map.test(id));
    }
    EXPECT_EQ(map.set_count(), 0u);
    EXPECT_EQ(map.page(1), nullptr);
    EXPECT_TRUE(map.set(32768));
}

TEST(PagedBitMap, FailedPageLeavesMapUnchanged) {
    PagedBitMap map(100000, nullptr);
    ASSERT_TRUE(map.set(1));
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        // 40000 belongs to page 1, which doesn't exist yet, so this set must allocate.
        EXPECT_FALSE(map.set(40000));
        EXPECT_TRUE(fail.Triggered());
    }
    EXPECT_EQ(map.page(1), nullptr);
    EXPECT_EQ(map.set_count(), 1u);
    EXPECT_FALSE(map.test(40000));
    // A page that exists needs no allocation.
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
        EXPECT_TRUE(map.set(2));
    }
    EXPECT_TRUE(map.set(40000));
    EXPECT_EQ(map.set_count(), 3u);
}

TEST(PagedBitMap, FailedPageTableLeavesAnEmptyMap) {
    platform::mem::ScopedAllocationFailure fail({.failAt = 1});
    PagedBitMap map(1000, nullptr);
    EXPECT_TRUE(fail.Triggered());
    EXPECT_FALSE(map.has_page_table());
    EXPECT_FALSE(map.set(3));
    EXPECT_FALSE(map.test(3));
    // Clearing has to cope with a missing page table.
    map.clear();
}

TEST(PagedBitMap, PagesComeFromTheGivenHeap) {
    HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    ASSERT_NE(heap, nullptr);
    {
        // The inner scope destroys the map before HeapDestroy, because its pages live in that
        // heap.
        PagedBitMap map(200000, heap);
        // 150000 / 32768 is about 4.6, hence page 4.
        ASSERT_TRUE(map.set(150000));
        ASSERT_NE(map.page(4), nullptr);
        EXPECT_EQ(HeapSize(heap, 0, map.page(4)), 4096u);
        // The page is zeroed apart from the one bit.
        int bits = 0;
        for (uint32_t w = 0; w < PagedBitMap::kWordsPerPage; ++w) {
            bits += __builtin_popcount(map.page(4)[w]);
        }
        EXPECT_EQ(bits, 1);
        EXPECT_TRUE(map.test(150000));
    }
    EXPECT_TRUE(HeapDestroy(heap));
}

// Random sets and tests over a few clustered pages against a std::set of the ids.
TEST(PagedBitMap, RandomOperationsMatchSet) {
    PagedBitMap map(1000000, nullptr);
    std::set<uint32_t> model;
    std::mt19937 random(7);
    for (int step = 0; step < 50000; ++step) {
        // Yields only pages 0, 4, 8 and so on up to 24. The pages between them are never written,
        // and repeated hits on the same few pages make repeated ids likelier.
        const uint32_t page = std::uniform_int_distribution<uint32_t>(0, 30)(random) % 7 * 4;
        const uint32_t id = page * 32768 + std::uniform_int_distribution<uint32_t>(0, 32767)(random);
        if (id >= map.bit_count()) {
            continue;
        }
        if (random() % 3 == 0) {
            ASSERT_TRUE(map.set(id));
            model.insert(id);
        } else {
            ASSERT_EQ(map.test(id), model.count(id) == 1) << id;
        }
        if (step == 30000) {
            map.clear();
            model.clear();
        }
    }
    // The set holds each id once, so equal sizes show that repeated sets were not counted.
    EXPECT_EQ(map.set_count(), model.size());
    for (uint32_t id : model) {
        ASSERT_TRUE(map.test(id));
    }
}

}  // namespace
}  // namespace meridane
