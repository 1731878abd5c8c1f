/*
 * Checks how RecordPool settles its record size and how its live and total counts follow
 * allocation, release, refusal and reset.
 */
#include "containers/RecordPool.h"

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace meridane {
namespace {

TEST(RecordPool, RaisesTheRecordSizeToTheKindsMinimum) {
    struct Case {
        size_t requested;
        size_t minimum;
        size_t size;
    };

    // The record size is the larger of the two inputs. A slot has at least 8 bytes, so the last
    // case keeps size 4 in an 8-byte slot.
    const Case cases[] = {{40, 56, 56}, {60, 56, 60}, {72, 72, 72}, {90, 104, 104}, {4, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        RecordPool pool(c.requested, nullptr, c.minimum);
        EXPECT_EQ(pool.record_size(), c.size);
        EXPECT_EQ(pool.pool().slot_size(), c.size < 8 ? 8 : c.size);
    }
}

TEST(RecordPool, CountsLiveAndTotalRecords) {
    RecordPool pool(56, nullptr, 56);
    void* a = pool.allocate();
    void* b = pool.allocate();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    pool.release(a);
    EXPECT_EQ(pool.live_count(), 1);
    EXPECT_EQ(pool.total_count(), 2);
    // A released record is handed out again, yet the total still rises, because it counts
    // successful allocations and not distinct slots.
    EXPECT_EQ(pool.allocate(), a);
    EXPECT_EQ(pool.live_count(), 2);
    EXPECT_EQ(pool.total_count(), 3);
    {
        // Brings live to 2 + 144 = 146 and total to 3 + 144 = 147. The refused call after it
        // changes neither.
        for (int i = 0; i < 144; ++i) {
            ASSERT_NE(pool.allocate(), nullptr);
        }
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(pool.allocate(), nullptr);
    }
    EXPECT_EQ(pool.live_count(), 146);
    EXPECT_EQ(pool.total_count(), 147);
    pool.reset();
    EXPECT_EQ(pool.live_count(), 0);
    EXPECT_EQ(pool.total_count(), 0);
    EXPECT_EQ(pool.pool().block_count(), 0);
}

}  // namespace
}  // namespace meridane
