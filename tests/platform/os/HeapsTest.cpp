/*
 * Checks the Win32 heap calls at two levels. A parameterised fixture runs the same single-block
 * tests on the process heap and on a private heap, and separate tests cover destroying a heap with
 * its blocks, refusing another heap's blocks and failing on demand. The tests with injected
 * failures rely on the allocation count and the ScopedAllocationFailure guard of platform::mem, so
 * they hold only while heap allocations pass through that hook.
 */
#include "platform/os/heaps.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace {

// An empty range counts as zero, so the size 0 case passes without reading a byte.
bool IsZero(const void* block, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Each heap kind behaves the same for single blocks.
class HeapBlocksTest : public ::testing::TestWithParam<bool> {
protected:
    // True makes a private heap, false borrows the process heap.
    void SetUp() override { heap_ = GetParam() ? HeapCreate(HEAP_NO_SERIALIZE, 0, 0) : GetProcessHeap(); }

    // The process heap is left alone because HeapDestroy refuses it.
    void TearDown() override {
        if (heap_ != GetProcessHeap()) {
            EXPECT_EQ(HeapDestroy(heap_), TRUE);
        }
    }

    HANDLE heap_ = nullptr;
};

TEST_P(HeapBlocksTest, BlocksKeepTheirSizeAlignmentAndContents) {
    ASSERT_NE(heap_, nullptr);
    // The sizes run from an empty block to 1 MiB. Size 0 must still give a non-null block, one
    // whose HeapSize is 0.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{24}, size_t{8184}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        auto* block = static_cast<unsigned char*>(HeapAlloc(heap_, HEAP_ZERO_MEMORY, size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        EXPECT_EQ(HeapSize(heap_, 0, block), size);
        EXPECT_TRUE(IsZero(block, size));
        // The fill marks the old bytes. After growing a block of 24, bytes 0 to 23 must still be
        // 0xAB and bytes 24 to 123 must be zero.
        std::memset(block, 0xAB, size);

        // Growing keeps the contents and zero-fills the rest when asked.
        auto* grown = static_cast<unsigned char*>(HeapReAlloc(heap_, HEAP_ZERO_MEMORY, block, size + 100));
        ASSERT_NE(grown, nullptr);
        EXPECT_EQ(HeapSize(heap_, 0, grown), size + 100);
        for (size_t i = 0; i < size; ++i) {
            ASSERT_EQ(grown[i], 0xAB) << i;
        }
        EXPECT_TRUE(IsZero(grown + size, 100));
        // Integer division takes both 0 and 1 to 0, so this also pins that reallocating to size 0
        // returns a block instead of freeing it.
        auto* shrunk = static_cast<unsigned char*>(HeapReAlloc(heap_, 0, grown, size / 2));
        ASSERT_NE(shrunk, nullptr);
        EXPECT_EQ(HeapSize(heap_, 0, shrunk), size / 2);
        EXPECT_EQ(HeapFree(heap_, 0, shrunk), TRUE);
    }
    // Freeing null succeeds, but null has no size: HeapSize reports the failure as the largest
    // SIZE_T.
    EXPECT_EQ(HeapFree(heap_, 0, nullptr), TRUE);
    EXPECT_EQ(HeapSize(heap_, 0, nullptr), static_cast<SIZE_T>(-1));
    EXPECT_EQ(HeapAlloc(heap_, 0, std::numeric_limits<SIZE_T>::max()), nullptr);
}

TEST_P(HeapBlocksTest, InjectedFailureReachesHeapAllocAndHeapReAlloc) {
    ASSERT_NE(heap_, nullptr);
    void* kept = HeapAlloc(heap_, 0, 32);
    ASSERT_NE(kept, nullptr);
    std::memset(kept, 0x5A, 32);
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(HeapAlloc(heap_, 0, 32), nullptr);
        EXPECT_TRUE(fail.Triggered());
    }
    {
        // Persistent, so a second attempt inside HeapReAlloc would be refused too and could not
        // hide the failure.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
        EXPECT_EQ(HeapReAlloc(heap_, 0, kept, 4096), nullptr);
    }
    // A failed HeapReAlloc leaves the block as it was.
    EXPECT_EQ(HeapSize(heap_, 0, kept), 32u);
    EXPECT_EQ(static_cast<unsigned char*>(kept)[31], 0x5A);
    EXPECT_EQ(HeapFree(heap_, 0, kept), TRUE);
}

INSTANTIATE_TEST_SUITE_P(Heaps,
                         HeapBlocksTest,
                         ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "PrivateHeap" : "ProcessHeap";
                         });

TEST(PrivateHeap, DestroyFreesEveryBlockAtOnce) {
    // Thousands of blocks of mixed sizes, most never freed one by one: the leak checker of the sanitizer
    // build reports any block that HeapDestroy leaves behind.
    for (int round = 0; round < 3; ++round) {
        HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
        ASSERT_NE(heap, nullptr);
        std::vector<void*> blocks;
        for (size_t i = 0; i < 5000; ++i) {
            // Every 97th block, starting with i = 0, takes 70000 bytes and the others take 8 to
            // 507. For i = 14 the size is 8 + 518 % 500 = 26.
            const size_t size = i % 97 == 0 ? 70000 : 8 + (i * 37) % 500;
            void* block = HeapAlloc(heap, 0, size);
            ASSERT_NE(block, nullptr);
            std::memset(block, static_cast<int>(i), size);
            blocks.push_back(block);
        }
        // Frees 1667 of the 5000 blocks, so HeapDestroy meets a heap with both freed and live
        // blocks.
        for (size_t i = 0; i < blocks.size(); i += 3) {
            EXPECT_EQ(HeapFree(heap, 0, blocks[i]), TRUE);
        }
        EXPECT_EQ(HeapDestroy(heap), TRUE);
    }
}

TEST(PrivateHeap, BlocksAreRefusedByAnotherHeap) {
    HANDLE first = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    HANDLE second = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    void* block = HeapAlloc(first, 0, 64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeapFree(second, 0, block), FALSE);
    EXPECT_EQ(HeapFree(GetProcessHeap(), 0, block), FALSE);
    EXPECT_EQ(HeapSize(second, 0, block), static_cast<SIZE_T>(-1));
    EXPECT_EQ(HeapReAlloc(second, 0, block, 128), nullptr);
    // Succeeds only if none of the four refused calls above released or moved the block.
    EXPECT_EQ(HeapFree(first, 0, block), TRUE);

    // HeapAlloc on a null heap fails too; it does not fall back to the process heap.
    EXPECT_EQ(HeapDestroy(GetProcessHeap()), FALSE);
    EXPECT_EQ(HeapDestroy(nullptr), FALSE);
    EXPECT_EQ(HeapAlloc(nullptr, 0, 8), nullptr);
    EXPECT_EQ(HeapDestroy(first), TRUE);
    EXPECT_EQ(HeapDestroy(second), TRUE);
}

TEST(PrivateHeap, EveryAllocationOfASequenceCanBeMadeToFail) {
    // HeapCreate and a run of HeapAlloc calls, swept as callers sweep their out-of-memory branches.
    auto run = [](size_t* failures) {
        *failures = 0;
        HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
        if (!heap) {
            ++*failures;
            return;
        }
        for (int i = 0; i < 40; ++i) {
            // The pointers are dropped because HeapDestroy takes the blocks with it. The loop goes
            // on after a refusal, so one refused block counts as one failure.
            if (!HeapAlloc(heap, 0, i % 2 == 0 ? 16 : 20000)) {
                ++*failures;
            }
        }
        EXPECT_EQ(HeapDestroy(heap), TRUE);
    };
    size_t failures = 0;
    const uint64_t before = platform::mem::AllocationCount();
    // The run without failures comes first, to learn how many allocations the sweep has to refuse.
    run(&failures);
    const uint64_t allocations = platform::mem::AllocationCount() - before;
    EXPECT_EQ(failures, 0u);
    // HeapCreate and one per block, whatever the pool does inside.
    ASSERT_EQ(allocations, 41u);
    // k = 1 refuses HeapCreate, and k = 2 to 41 refuse one HeapAlloc each. A new guard per pass
    // starts its count afresh.
    for (uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        platform::mem::ScopedAllocationFailure fail({.failAt = k});
        run(&failures);
        EXPECT_TRUE(fail.Triggered());
        EXPECT_EQ(failures, 1u);
    }
}

}  // namespace
