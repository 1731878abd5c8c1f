/*
 * Checks a table that answers with a blank value wherever nothing is stored and holds pages only
 * where some value differs from that blank. The tests write through set, read back through get,
 * and watch page_present, spare_count and the allocation counter to see when memory is taken, kept
 * or reused. Order matters in them: a page appears with its first non-blank value and goes with
 * its last, so each check depends on the writes before it. The last test compares long random runs
 * with a std::map.
 */
#include "containers/SparsePagedArray.h"

#include <cstdint>
#include <map>
#include <new>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace meridane {
namespace {

struct Pair {
    uint64_t id;
    uint32_t entry;

    bool operator==(const Pair& other) const { return id == other.id && entry == other.entry; }
};

// The blank is deliberately not a zeroed Pair, so a get that returned zeros instead of the blank
// handed to the constructor would fail the comparisons.
constexpr Pair kBlankPair{UINT64_MAX, UINT32_MAX};

TEST(SparsePagedArray, PageSizeIsCappedAtTheCapacity) {
    struct Case {
        const char* name;
        int32_t capacity;
        int32_t pageSize;
        // The smaller of the page size and the capacity, where a capacity below 1 counts as 1.
        int32_t effectivePageSize;
        // Capacity divided by the effective page size, rounded up: 4097 values at 2048 a page fill
        // two pages and put one value in a third.
        int32_t pages;
    };

    const Case cases[] = {
        {"small table", 100, 2048, 100, 1},        {"one past two pages", 4097, 2048, 2048, 3},
        {"exactly one page", 2048, 2048, 2048, 1}, {"4096 pages", 10000, 4096, 4096, 3},
        {"capacity 0 is 1", 0, 2048, 1, 1},        {"negative capacity is 1", -5, 4096, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SparsePagedArray<int32_t> array(c.capacity, c.pageSize);
        EXPECT_EQ(array.page_size(), c.effectivePageSize);
        EXPECT_EQ(array.page_count(), c.pages);
        EXPECT_EQ(array.get(0), 0);
    }
}

TEST(SparsePagedArray, PagesComeWithTheFirstValueAndGoWithTheLast) {
    SparsePagedArray<int32_t> array(10000, 4096);
    // Read after construction, so that only allocations made by set are compared.
    const uint64_t start = platform::mem::AllocationCount();
    // Index 5000 lies in page 1 (4096 to 8191). Writing the blank to an absent page must not
    // create it.
    array.set(5000, 0);
    EXPECT_FALSE(array.page_present(1));
    EXPECT_EQ(platform::mem::AllocationCount(), start);

    array.set(5000, 7);
    array.set(5001, 8);
    EXPECT_TRUE(array.page_present(1));
    EXPECT_EQ(array.get(5000), 7);
    const uint64_t afterPage = platform::mem::AllocationCount();
    EXPECT_GT(afterPage, start);

    // Replacing one non-blank value by another must not count as a second value, or page 1 would
    // outlive the two blank writes that follow.
    array.set(5000, 9);
    array.set(5000, 0);
    EXPECT_TRUE(array.page_present(1));
    array.set(5001, 0);
    EXPECT_FALSE(array.page_present(1));
    EXPECT_EQ(array.spare_count(), 1);
    EXPECT_EQ(array.get(5001), 0);

    // The spare page serves the next page made, without an allocation.
    array.set(9999, 3);
    EXPECT_TRUE(array.page_present(2));
    EXPECT_EQ(array.spare_count(), 0);
    EXPECT_EQ(platform::mem::AllocationCount(), afterPage);
    EXPECT_EQ(array.get(9999), 3);
    // 8200 is in the reused page 2 but was not written, so it must read blank.
    EXPECT_EQ(array.get(8200), 0);
}

TEST(SparsePagedArray, IndicesOutsideTheTableAreIgnored) {
    SparsePagedArray<Pair> array(100, 2048, kBlankPair);
    for (const int32_t index : {-1, -2048, 100, 1 << 30, INT32_MIN}) {
        SCOPED_TRACE(index);
        array.set(index, Pair{1, 2});
        EXPECT_EQ(array.get(index), kBlankPair);
    }
    EXPECT_FALSE(array.page_present(0));
    EXPECT_EQ(array.get(50), kBlankPair);
    array.set(99, Pair{5, 6});
    // The inner parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(array.get(99), (Pair{5, 6}));
    // A value that only shares the blank's first field is not blank.
    array.set(98, Pair{UINT64_MAX, 0});
    array.set(99, kBlankPair);
    EXPECT_TRUE(array.page_present(0));
}

TEST(SparsePagedArray, RefusedPageThrowsAndLeavesTheTableUnchanged) {
    SparsePagedArray<int64_t> array(5000, 2048);
    // Creating a page takes more than one allocation, so the first and then the second is refused;
    // a half-made page must not show.
    for (uint64_t k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            EXPECT_THROW(array.set(3000, 4), std::bad_alloc);
        }
        EXPECT_FALSE(array.page_present(1));
        EXPECT_EQ(array.get(3000), 0);
    }
    array.set(3000, 4);
    EXPECT_EQ(array.get(3000), 4);
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_THROW((SparsePagedArray<int32_t>(100, 2048)), std::bad_alloc);
    }
}

// Random writes, a third of them blank, against a std::map of the non-blank values: get agrees everywhere and
// a page is present exactly when it holds a non-blank value; with a page size that is a power of two (pages
// found by a shift) and one that is not.
TEST(SparsePagedArray, AgreesWithMapOverRandomOperations) {
    for (const int32_t pageSize : {2048, 1000}) {
        SCOPED_TRACE("page size " + std::to_string(pageSize));
        std::mt19937 random(1234);
        constexpr int32_t kCapacity = 20000;
        SparsePagedArray<uint32_t> array(kCapacity, pageSize);
        std::map<int32_t, uint32_t> model;
        for (int step = 0; step < 100000; ++step) {
            // Indices cluster in a few pages so they fill and empty again.
            const auto index =
                static_cast<int32_t>(random() % 3 == 0 ? random() % kCapacity : random() % 40 * 97);
            const uint32_t value = random() % 3 == 0 ? 0u : random() % 1000 + 1;
            array.set(index, value);
            if (value == 0) {
                model.erase(index);
            } else {
                model[index] = value;
            }
            // A sweep reads all 20000 indices, so it runs only once every 1000 steps.
            if (step % 1000 == 0) {
                for (int32_t i = 0; i < kCapacity; ++i) {
                    const auto it = model.find(i);
                    ASSERT_EQ(array.get(i), it == model.end() ? 0u : it->second);
                }
                for (int32_t p = 0; p < array.page_count(); ++p) {
                    // The first stored index at or after the page's start decides: the page holds
                    // a value exactly when that index is below the next page's start.
                    const auto it = model.lower_bound(p * pageSize);
                    ASSERT_EQ(array.page_present(p), it != model.end() && it->first < (p + 1) * pageSize);
                }
            }
        }
    }
}

}  // namespace
}  // namespace meridane
