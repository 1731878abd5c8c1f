/*
 * Checks how a pool cuts fixed-size slots out of 8176 usable bytes per block and recycles them.
 * The tests drive it through allocate and release and watch block_count to see when another block
 * is taken. Storage comes either from the allocation hook, which ScopedAllocationFailure can make
 * refuse, or from a Windows heap handed to the constructor. With a private heap the blocks can be
 * left for the heap itself to free.
 */
#include "containers/BlockPool.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/heaps.h"
#include "platform/os/memory.h"

namespace meridane {
namespace {

TEST(BlockPool, CarvesSlotsFrom8176BytesOfEachBlock) {
    struct Case {
        size_t slotSize;
        size_t slots;
    };

    // The count is 8176 divided by the slot size, rounded down: 8176 / 80 = 102.2 gives 102. A
    // 1-byte slot is counted as 8 bytes, hence 1022, and a size above 8176 gives no slots.
    const Case cases[] = {{56, 146}, {80, 102}, {88, 92},  {104, 78},
                          {8, 1022}, {1, 1022}, {8176, 1}, {8177, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slotSize);
        BlockPool pool(c.slotSize);
        EXPECT_EQ(pool.slots_per_block(), c.slots);
    }
    BlockPool tooLarge(9000);
    EXPECT_EQ(tooLarge.allocate(), nullptr);
    EXPECT_EQ(tooLarge.block_count(), 0);
}

TEST(BlockPool, MakesANewBlockWhenTheFreeListIsEmpty) {
    for (const HANDLE heap : {static_cast<HANDLE>(nullptr), GetProcessHeap()}) {
        SCOPED_TRACE(heap ? "process heap" : "allocation hook");
        BlockPool pool(56, heap);
        std::set<unsigned char*> slots;
        unsigned char* first = nullptr;
        for (int i = 0; i < 146; ++i) {
            auto* slot = static_cast<unsigned char*>(pool.allocate());
            ASSERT_NE(slot, nullptr);
            if (i == 0) {
                first = slot;
            }
            // Slots of one block are handed out in address order.
            EXPECT_EQ(slot, first + 56 * i);
            // Overwrites the whole slot, so a live slot must hold nothing the pool still needs.
            std::memset(slot, 0xAB, 56);
            slots.insert(slot);
        }
        EXPECT_EQ(pool.block_count(), 1);
        auto* next = static_cast<unsigned char*>(pool.allocate());
        ASSERT_NE(next, nullptr);
        EXPECT_EQ(pool.block_count(), 2);
        EXPECT_EQ(slots.count(next), 0u);

        // A slot given back is the next one handed out.
        unsigned char* middle = first + 56 * 70;
        // The second block still has unused slots here, so getting middle back shows that a
        // released slot goes ahead of them.
        pool.release(middle);
        EXPECT_EQ(pool.allocate(), middle);

        pool.free_all();
        EXPECT_EQ(pool.block_count(), 0);
        EXPECT_NE(pool.allocate(), nullptr);
        EXPECT_EQ(pool.block_count(), 1);
    }
}

TEST(BlockPool, RefusedBlockGivesNullAndTheNextCallRetries) {
    BlockPool pool(104);
    for (int i = 0; i < 78; ++i) {
        ASSERT_NE(pool.allocate(), nullptr);
    }
    {
        // All 78 slots are taken, so the next allocate must ask for a block, and that request is
        // the one refused.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(pool.allocate(), nullptr);
        EXPECT_TRUE(fail.Triggered());
    }
    EXPECT_EQ(pool.block_count(), 1);
    EXPECT_NE(pool.allocate(), nullptr);
    EXPECT_EQ(pool.block_count(), 2);
}

TEST(BlockPool, PrivateHeapBlocksCanBeAbandonedWithTheHeap) {
    HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    ASSERT_NE(heap, nullptr);
    {
        BlockPool pool(80, heap);
        for (int i = 0; i < 500; ++i) {
            ASSERT_NE(pool.allocate(), nullptr);
        }
        // A block holds 102 slots of 80 bytes, so four blocks hold 408 and the 500th slot needs a
        // fifth.
        EXPECT_EQ(pool.block_count(), 5);
        // Forgets the blocks without freeing them. This must come before HeapDestroy, so that the
        // pool's destructor finds no block in a heap that is gone.
        pool.abandon_blocks();
        EXPECT_EQ(pool.block_count(), 0);
        EXPECT_TRUE(HeapDestroy(heap));
    }
}

// Random allocations and releases: no slot is handed out twice while live, released slots come back first,
// and the block count grows only when every slot is taken.
TEST(BlockPool, NeverHandsOutALiveSlotTwice) {
    std::mt19937 random(3);
    BlockPool pool(88);
    std::vector<void*> live;
    std::set<void*> liveSet;
    for (int step = 0; step < 20000; ++step) {
        if (live.empty() || random() % 3 != 0) {
            const int32_t blocks = pool.block_count();
            void* slot = pool.allocate();
            ASSERT_NE(slot, nullptr);
            ASSERT_TRUE(liveSet.insert(slot).second);
            live.push_back(slot);
            if (pool.block_count() != blocks) {
                // The second block, for example, may appear only at 1 * 92 + 1 = 93 live slots.
                ASSERT_EQ(live.size(), static_cast<size_t>(blocks) * 92 + 1);
            }
        } else {
            const size_t i = random() % live.size();
            void* slot = live[i];
            live[i] = live.back();
            live.pop_back();
            liveSet.erase(slot);
            pool.release(slot);
            ASSERT_EQ(pool.allocate(), slot);
            pool.release(slot);
        }
    }
}

}  // namespace
}  // namespace meridane
