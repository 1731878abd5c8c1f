/*
 * Exercises a four-way min-heap of (key, value) nodes whose storage comes from a heap array and a
 * node pool. The tests check the order in which nodes leave the free list, how capacity grows, how
 * equal keys settle, and what remains after a refused allocation. Small helpers walk the slots or
 * drain the heap, so a test inspects the structure first and pops the keys last. A long random run
 * then compares the heap with a standard priority queue.
 */
#include "containers/MinCostHeap.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/os/memory.h"

#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using platform::testing::TakeThreadError;
using platform::testing::ThreadError;

// Drains the heap, so anything about the stored nodes has to be checked before this call. The keys
// come back in pop order, which is ascending when the heap is sound.
std::vector<double> PopAllKeys(MinCostHeap& heap) {
    std::vector<double> keys;
    while (!heap.empty()) {
        keys.push_back(heap.top()->key);
        EXPECT_EQ(heap.pop(), S_OK);
    }
    return keys;
}

// Takes the thread's error information and checks it is the out-of-memory error of the solvers.
void ExpectOutOfMemoryRaised() {
    const ThreadError error = TakeThreadError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.description, u"Out of memory.");
    EXPECT_EQ(error.source, u"Zant Meridane Solvers");
}

// The parent of slot i is (i - 1) >> 2: slots 1 to 4 hang below slot 0, and slot 5 below slot 1.
// An empty heap has last() at -1, so the loop doesn't run. A violation ends this helper but not
// the calling test.
void ExpectHeapOrder(const MinCostHeap& heap) {
    for (int32_t i = 1; i <= heap.last(); ++i) {
        ASSERT_GE(heap.slot(i)->key, heap.slot((i - 1) >> 2)->key) << "slot " << i;
    }
}

TEST(MinCostHeap, ResetPutsTheNodesOnTheFreeListFromTheLast) {
    MinCostHeap heap;
    ASSERT_EQ(heap.reset(4), S_OK);
    EXPECT_EQ(heap.max_index(), 3);
    EXPECT_EQ(heap.last(), -1);
    std::vector<uint64_t> slots;
    for (int i = 0; i < 4; ++i) {
        // The head of the free list is read before the push, because the push takes that node.
        ASSERT_NE(heap.free_list(), nullptr);
        slots.push_back(heap.free_list()->slot);
        ASSERT_EQ(heap.push(10.0 - i, static_cast<uint64_t>(i)), S_OK);
    }
    EXPECT_EQ(slots, (std::vector<uint64_t>{3, 2, 1, 0}));
    EXPECT_EQ(heap.free_list(), nullptr);
    EXPECT_EQ(heap.push_count(), 4);
}

TEST(MinCostHeap, GrowsByDoublingTheMaxIndex) {
    struct Case {
        const char* name;
        int32_t reset;
        // The max index is one less than the node count, so 3, 6, 12 stands for room for 4, 7 and
        // 13 nodes.
        std::vector<int32_t> maxIndexes;
    };

    // The max index after each growth, starting with the one reset gives.
    const Case cases[] = {
        {"reset for 4: the fifth push grows to 7 nodes", 4, {3, 6, 12, 24}},
        {"reset for 100", 100, {99, 198}},
        // Doubling a max index of 0 would add no room.
        {"reset for 1", 1, {0, 3, 6, 12}},
        {"reset for 0 keeps one node", 0, {0, 3, 6}},
        {"negative size", -5, {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MinCostHeap heap;
        ASSERT_EQ(heap.reset(c.reset), S_OK);
        std::vector<int32_t> seen{heap.max_index()};
        for (int32_t i = 0; seen.size() < c.maxIndexes.size(); ++i) {
            // Keys repeat every seven pushes, so growth and ordering are also tested with ties.
            ASSERT_EQ(heap.push(static_cast<double>(i % 7), static_cast<uint64_t>(i)), S_OK);
            if (heap.max_index() != seen.back()) {
                seen.push_back(heap.max_index());
            }
        }
        EXPECT_EQ(seen, c.maxIndexes);
        ExpectHeapOrder(heap);
        const std::vector<double> keys = PopAllKeys(heap);
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    }

    // A heap that was never reset grows on its first push.
    MinCostHeap fresh;
    ASSERT_EQ(fresh.push(1.5, 9), S_OK);
    EXPECT_EQ(fresh.max_index(), 3);
    EXPECT_EQ(fresh.top()->value, 9u);
}

TEST(MinCostHeap, EqualKeysStayBelowTheirParent) {
    MinCostHeap heap;
    ASSERT_EQ(heap.reset(4), S_OK);
    ASSERT_EQ(heap.push(5, 1), S_OK);
    ASSERT_EQ(heap.push(3, 2), S_OK);
    // The first 3 rose above the 5 to the top. The second 3 is not smaller than that parent and
    // stays below it, so value 2 remains on top.
    ASSERT_EQ(heap.push(3, 3), S_OK);
    EXPECT_EQ(heap.top()->value, 2u);
    EXPECT_EQ(PopAllKeys(heap), (std::vector<double>{3, 3, 5}));
    EXPECT_EQ(heap.last(), -1);
    // Popping an empty heap does nothing.
    EXPECT_EQ(heap.pop(), S_OK);
    EXPECT_EQ(heap.last(), -1);
    EXPECT_EQ(heap.top(), nullptr);
}

TEST(MinCostHeap, FailedResetLeavesAnEmptyUsableHeap) {
    // k picks which of the allocations made by the second reset is refused.
    for (uint64_t k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        MinCostHeap heap;
        ASSERT_EQ(heap.reset(8), S_OK);
        ASSERT_EQ(heap.push(1, 1), S_OK);
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            EXPECT_EQ(heap.reset(16), E_OUTOFMEMORY);
            EXPECT_TRUE(fail.Triggered());
        }
        ExpectOutOfMemoryRaised();
        EXPECT_TRUE(heap.empty());
        // The earlier contents are gone too: a failed reset does not fall back to the 8-node heap.
        // The push below must therefore grow from nothing.
        EXPECT_EQ(heap.max_index(), -1);
        EXPECT_EQ(heap.pop(), S_OK);
        ASSERT_EQ(heap.push(2, 2), S_OK);
        EXPECT_EQ(heap.top()->value, 2u);
    }
}

// Growth reallocates the heap array, then the pool; refusing either keeps every node, the capacity and the
// order, and the refused push can be repeated.
TEST(MinCostHeap, FailedGrowthKeepsEveryNode) {
    for (uint64_t k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        MinCostHeap heap;
        ASSERT_EQ(heap.reset(4), S_OK);
        for (const double key : {4.0, 1.0, 3.0, 2.0}) {
            // The value is ten times the key, so a top value of 10 identifies key 1.0 and 5
            // identifies the refused 0.5.
            ASSERT_EQ(heap.push(key, static_cast<uint64_t>(key * 10)), S_OK);
        }
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            // Four nodes fill a heap with max index 3, so this push can't succeed without growing.
            EXPECT_EQ(heap.push(0.5, 5), E_OUTOFMEMORY);
            EXPECT_TRUE(fail.Triggered());
        }
        ExpectOutOfMemoryRaised();
        EXPECT_EQ(heap.count(), 4);
        EXPECT_EQ(heap.max_index(), 3);
        EXPECT_EQ(heap.top()->value, 10u);
        ExpectHeapOrder(heap);
        ASSERT_EQ(heap.push(0.5, 5), S_OK);
        EXPECT_EQ(heap.max_index(), 6);
        EXPECT_EQ(heap.top()->value, 5u);
        EXPECT_EQ(PopAllKeys(heap), (std::vector<double>{0.5, 1, 2, 3, 4}));
    }
}

// Random pushes and pops against std::priority_queue: the top key agrees after every step, across growth
// and node recycling.
TEST(MinCostHeap, AgreesWithPriorityQueueOverRandomOperations) {
    std::mt19937 random(2718);
    MinCostHeap heap;
    ASSERT_EQ(heap.reset(3), S_OK);
    std::priority_queue<double, std::vector<double>, std::greater<>> model;
    for (int step = 0; step < 100000; ++step) {
        // Pushes slightly outnumber pops, so the heap tends to grow, while early pops can still
        // meet an empty heap.
        if (random() % 100 < 55) {
            // Quarters are exact in binary, so the keys can be compared for equality. With 1000
            // possible values, duplicates are common.
            const double key = static_cast<double>(random() % 1000) / 4.0;
            ASSERT_EQ(heap.push(key, static_cast<uint64_t>(step)), S_OK);
            model.push(key);
        } else {
            ASSERT_EQ(heap.pop(), S_OK);
            if (!model.empty()) {
                model.pop();
            }
        }
        ASSERT_EQ(heap.count(), static_cast<int32_t>(model.size()));
        if (!model.empty()) {
            ASSERT_EQ(heap.top()->key, model.top());
        }
        if (step == 50000) {
            // Restarting midway with room for one node makes the heap grow again from its smallest
            // size.
            ASSERT_EQ(heap.reset(0), S_OK);
            model = {};
        }
    }
}

}  // namespace
}  // namespace meridane
