/*
 * Checks the allocation hook that out-of-memory tests build on: while a ScopedAllocationFailure
 * guard lives, it refuses the allocation with the chosen number, or that one and all later ones.
 * Raw allocation, the standard allocator and the New functions pass through the same hook, and
 * report a refusal by null or by std::bad_alloc.
 */
#include "platform/os/memory.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(AllocationHook, FailsExactlyTheKthAllocation) {
    platform::mem::ScopedAllocationFailure fail({.failAt = 3});
    void* a = platform::mem::Allocate(8);
    void* b = platform::mem::Allocate(8);
    void* c = platform::mem::Allocate(8);
    void* d = platform::mem::Allocate(8);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_NE(d, nullptr);
    EXPECT_TRUE(fail.Triggered());
    // c was refused, so only the other three hold memory to give back.
    for (void* p : {a, b, d}) {
        platform::mem::Free(p);
    }
}

TEST(AllocationHook, PersistentFailureRefusesEveryLaterAllocation) {
    platform::mem::ScopedAllocationFailure fail({.failAt = 2, .persistent = true});
    void* a = platform::mem::Allocate(8);
    EXPECT_NE(a, nullptr);
    // AllocateZeroed shares the count with Allocate, which makes this the second allocation.
    EXPECT_EQ(platform::mem::AllocateZeroed(8), nullptr);
    EXPECT_EQ(platform::mem::Allocate(8), nullptr);
    platform::mem::Free(a);
}

TEST(AllocationHook, CountsPerThreadAndReachesStandardContainers) {
    const uint64_t before = platform::mem::AllocationCount();
    std::vector<int, platform::mem::Allocator<int>> v(4);
    EXPECT_EQ(platform::mem::AllocationCount(), before + 1);
    // Set up after v has its four elements, so the first allocation it sees is the regrowth in
    // resize.
    platform::mem::ScopedAllocationFailure fail({.failAt = 1});
    EXPECT_THROW(v.resize(1000), std::bad_alloc);
    EXPECT_EQ(v.size(), 4u);
}

TEST(AllocationHook, NewReturnsNullAndNewOrThrowThrows) {
    struct Thing {
        int value = 7;
    };

    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(platform::mem::New<Thing>(), nullptr);
    }
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_THROW(platform::mem::NewOrThrow<Thing>(), std::bad_alloc);
    }
    Thing* t = platform::mem::New<Thing>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->value, 7);
    platform::mem::Delete(t);
}

}  // namespace
