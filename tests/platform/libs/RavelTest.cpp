/*
 * Compares a bitmap and a set of statistics counters with results the test works out for itself.
 * The bitmap takes the same random Set, Clear and Get calls as a std::vector<bool>, and an index
 * past its end must read as clear and change nothing. The counters go in as one struct, come back
 * through optional out pointers, and read as zero after a reset.
 */
#include "platform/libs/ravel.h"

#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace {

TEST(Bitmap, FollowsAPlainBitVectorAndIgnoresIndexesPastTheEnd) {
    // Sizes around the word boundary, where a wrong word count or shift shows.
    for (const uint32_t bitCount : {0u, 1u, 63u, 64u, 65u, 130u, 1000u}) {
        SCOPED_TRACE(bitCount);
        RV::Bitmap bitmap(bitCount);
        EXPECT_EQ(bitmap.GetBitCount(), bitCount);
        std::vector<bool> oracle(bitCount, false);
        // The seed depends only on the size, so a failing step number can be reproduced by running
        // the test again.
        std::mt19937 random(bitCount + 1);
        // Indexes reach a word beyond the end, so out-of-range Set and Clear are exercised (ASan sees a stray
        // write).
        std::uniform_int_distribution<uint32_t> index(0, bitCount + 64);
        for (int step = 0; step < 4000; ++step) {
            const uint32_t i = index(random);
            switch (random() % 3) {
                case 0:
                    bitmap.Set(i);
                    if (i < bitCount) {
                        oracle[i] = true;
                    }
                    break;
                case 1:
                    bitmap.Clear(i);
                    if (i < bitCount) {
                        oracle[i] = false;
                    }
                    break;
                default:
                    // The range check must come first, because operator[] of std::vector does no
                    // check of its own. With bitCount 0 every index is out of range, so each Get
                    // must give false.
                    ASSERT_EQ(bitmap.Get(i), i < bitCount && oracle[i]) << "step " << step;
                    break;
            }
        }
        for (uint32_t i = 0; i < bitCount; ++i) {
            ASSERT_EQ(bitmap.Get(i), oracle[i]) << i;
        }
        // The largest index catches a bound check that adds before comparing: i + 1 would wrap to
        // 0 and pass as in range.
        bitmap.Set(std::numeric_limits<uint32_t>::max());
        EXPECT_FALSE(bitmap.Get(std::numeric_limits<uint32_t>::max()));
        bitmap.ClearAll();
        for (uint32_t i = 0; i < bitCount + 64; ++i) {
            ASSERT_FALSE(bitmap.Get(i)) << i;
        }
    }
}

TEST(Bitmap, StartsClear) {
    RV::Bitmap bitmap(4096);
    for (uint32_t i = 0; i < 4096; ++i) {
        ASSERT_FALSE(bitmap.Get(i)) << i;
    }
}

TEST(Bitmap, ConstructionThrowsWhenTheWordsCannotBeHad) {
    platform::mem::ScopedAllocationFailure fail({.failAt = 1});
    EXPECT_THROW(RV::Bitmap bitmap(100), std::bad_alloc);
    // Shows that the bad_alloc came from the injected failure and not from some other allocation.
    EXPECT_TRUE(fail.Triggered());
}

TEST(Topology, ReportsTheCountersAndResetsThem) {
    RV::Topology topology;
    // The four page counters differ, so swapped outs would show. The total of 2^40 has only zeros
    // in its low 32 bits, so a cut to 32 bits would read as 0.
    topology.SetBlobStatistics({.pagesUsed = 7,
                                .pagesFetched = 11,
                                .pagesDropped = 3,
                                .pagesReloaded = 2,
                                .totalBytes = uint64_t{1} << 40});
    // Outs the caller fills with something else first, and a per-block array that must come back empty.
    uint32_t used = 99, fetched = 99, dropped = 99, reloaded = 99;
    uint64_t total = 99;
    RV::Topology::BlockCounts blocks = {1, 2, 3};
    // The same vector is passed for two outs, so the query must also cope with aliased pointers.
    topology.QueryBlobStatistics(&blocks, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, &blocks, &used, &fetched, &dropped, &reloaded, &total);
    EXPECT_EQ(used, 7u);
    EXPECT_EQ(fetched, 11u);
    EXPECT_EQ(dropped, 3u);
    EXPECT_EQ(reloaded, 2u);
    EXPECT_EQ(total, uint64_t{1} << 40);
    EXPECT_TRUE(blocks.empty());

    // Every out may be null.
    topology.QueryBlobStatistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

    topology.ResetBlobStatistics();
    // The variables still hold 7, 11, 3, 2 and 2^40 from the first query, so the zeros below must
    // have been written by this call.
    topology.QueryBlobStatistics(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, &used, &fetched, &dropped, &reloaded, &total);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(reloaded, 0u);
    EXPECT_EQ(total, 0u);
}

}  // namespace
