#include "servicearea/polygons/FourAryHeap.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <functional>
#include <new>
#include <queue>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace meridane {
namespace {

std::vector<uint64_t> PopIds(FourAryHeap<DistanceHeapEntry>& heap) {
    std::vector<uint64_t> ids;
    while (heap.count() > 0) {
        ids.push_back(heap.pop().id);
    }
    return ids;
}

// Distinct keys come out as from std::priority_queue in both orders, across many doublings from a block of
// one entry, with pushes and pops interleaved.
TEST(FourAryHeapTest, DistinctKeysPopAsPriorityQueueInBothOrders) {
    for (const bool smallestFirst : {true, false}) {
        SCOPED_TRACE(smallestFirst);
        FourAryHeap<DistanceHeapEntry> heap;
        heap.reset({DBL_MAX, 0}, 1);
        heap.set_smallest_first(smallestFirst);
        std::priority_queue<std::pair<double, uint64_t>> oracle;  // largest first; keys negated for smallest
        std::mt19937_64 random(17);
        std::uniform_real_distribution<double> keys(-1000.0, 1000.0);
        std::vector<uint64_t> got;
        std::vector<uint64_t> want;
        for (uint64_t id = 0; id < 5000; ++id) {
            const double key = keys(random);
            heap.push({key, id});
            oracle.emplace(smallestFirst ? -key : key, id);
            if (random() % 3 == 0) {
                got.push_back(heap.pop().id);
                want.push_back(oracle.top().second);
                oracle.pop();
            }
        }
        EXPECT_GE(heap.capacity(), heap.count());
        while (!oracle.empty()) {
            ASSERT_GT(heap.count(), 0U);
            got.push_back(heap.pop().id);
            want.push_back(oracle.top().second);
            oracle.pop();
        }
        EXPECT_EQ(heap.count(), 0U);
        EXPECT_EQ(got, want);
    }
}

// Equal distance keys: a pushed entry stays below its equal parent, and on pop the lowest-index equal child
// moves up over the sifting entry. Five equal keys pushed as 0..4 sit as [0 | 1 2 3 4]; popping 0 moves 1 up
// and puts 4 in its place ([1 | 4 2 3]), and so on.
TEST(FourAryHeapTest, EqualDistanceKeysFollowTheTieRules) {
    struct Case {
        uint64_t pushed;
        std::vector<uint64_t> popped;
    };

    const Case cases[] = {
        {1, {0}},
        {2, {0, 1}},
        {5, {0, 1, 4, 3, 2}},
        {6, {0, 1, 5, 4, 3, 2}},
    };
    for (const bool smallestFirst : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.pushed);
            FourAryHeap<DistanceHeapEntry> heap;
            heap.reset({DBL_MAX, 0}, 4096);
            heap.set_smallest_first(smallestFirst);
            for (uint64_t id = 0; id < c.pushed; ++id) {
                heap.push({7.5, id});
            }
            EXPECT_EQ(PopIds(heap), c.popped);
        }
    }
}

// Cell entries order by key and then by label, reversed in largest-first order; an entry equal in key and
// label to its parent rises above it.
TEST(FourAryHeapTest, CellEntriesBreakTiesByLabel) {
    for (const bool smallestFirst : {true, false}) {
        SCOPED_TRACE(smallestFirst);
        FourAryHeap<CellHeapEntry> heap;
        heap.reset({-1.0F, -1, ~uint64_t{0}}, 3);
        heap.set_smallest_first(smallestFirst);
        std::mt19937 random(5);
        std::vector<std::pair<float, int32_t>> want;
        for (uint64_t id = 0; id < 2000; ++id) {
            const auto key = static_cast<float>(random() % 7);
            const auto label = static_cast<int32_t>(random() % 5);
            heap.push({key, label, id});
            want.emplace_back(key, label);
        }
        std::sort(want.begin(), want.end());
        if (!smallestFirst) {
            std::reverse(want.begin(), want.end());
        }
        std::vector<std::pair<float, int32_t>> got;
        while (heap.count() > 0) {
            const CellHeapEntry entry = heap.pop();
            got.emplace_back(entry.key, entry.label);
        }
        EXPECT_EQ(got, want);
    }

    FourAryHeap<CellHeapEntry> heap;
    heap.reset({-1.0F, -1, ~uint64_t{0}}, 8);
    heap.push({2.0F, 3, 10});
    heap.push({2.0F, 3, 11});
    EXPECT_EQ(heap.pop().id, 11U);
    EXPECT_EQ(heap.pop().id, 10U);
}

TEST(FourAryHeapTest, ResetEmptiesAndKeepsTheEmptyValue) {
    FourAryHeap<CellHeapEntry> heap;
    heap.reset({1.0F, 1, 1}, 2);
    heap.set_smallest_first(false);
    heap.push({1.0F, 2, 3});
    heap.reset({-1.0F, -1, ~uint64_t{0}}, 32768);
    EXPECT_EQ(heap.count(), 0U);
    EXPECT_EQ(heap.capacity(), 32768U);
    EXPECT_TRUE(heap.smallest_first());
    EXPECT_EQ(heap.empty_value().key, -1.0F);
    EXPECT_EQ(heap.empty_value().label, -1);
    EXPECT_EQ(heap.empty_value().id, ~uint64_t{0});
}

// A growth that cannot get memory throws and leaves block, count and capacity as they were.
TEST(FourAryHeapTest, FailedGrowthLeavesTheHeapAsItWas) {
    FourAryHeap<DistanceHeapEntry> heap;
    heap.reset({DBL_MAX, 0}, 4);
    for (uint64_t id = 0; id < 4; ++id) {
        heap.push({static_cast<double>(10 - id), id});
    }
    {
        const platform::mem::ScopedAllocationFailure failure({.failAt = 1});
        EXPECT_THROW(heap.push({0.5, 99}), std::bad_alloc);
        EXPECT_TRUE(failure.Triggered());
    }
    EXPECT_EQ(heap.count(), 4U);
    EXPECT_EQ(heap.capacity(), 4U);
    EXPECT_EQ(PopIds(heap), (std::vector<uint64_t>{3, 2, 1, 0}));

    FourAryHeap<DistanceHeapEntry> unset;
    {
        const platform::mem::ScopedAllocationFailure failure({.failAt = 1});
        EXPECT_THROW(unset.reset({DBL_MAX, 0}, 4096), std::bad_alloc);
    }
    EXPECT_EQ(unset.count(), 0U);
    unset.push({1.0, 1});
    EXPECT_EQ(unset.pop().id, 1U);
}

}  // namespace
}  // namespace meridane
