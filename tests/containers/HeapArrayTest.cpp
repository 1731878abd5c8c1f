/*
 * Checks a growable array that holds its elements in one heap block, or fills a buffer lent by the
 * caller. Appending, removing and resetting are followed through the capacity, which shows the
 * rounding, growth and shrinking rules, and through owns(), which decides whether the block may be
 * replaced. Injected allocation failures show which operations report false, which throw, and what
 * is left in the array afterwards. The last test mirrors random operations in a std::vector.
 */
#include "containers/HeapArray.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/unknown.h"
#include "platform/os/memory.h"

namespace meridane {
namespace {

// An element of an exact byte size, used to reach the sizing rules for sizes that do not divide a
// block evenly. The assertion below rules out padding, which would change the expected capacities.
template <size_t kBytes>
struct Record {
    std::array<unsigned char, kBytes> bytes;
};

static_assert(sizeof(Record<24>) == 24 && sizeof(Record<96>) == 96);

// The capacities a default-constructed array passes through while appends fill it, starting with its first.
template <typename T>
std::vector<int32_t> GrowthSequence(size_t steps) {
    HeapArray<T> array;
    std::vector<int32_t> capacities{array.capacity()};
    // Appends until the capacity has changed often enough, so a step is recorded only when a full
    // array has to move to a larger block.
    while (capacities.size() < steps) {
        EXPECT_TRUE(array.append(T{}));
        if (array.capacity() != capacities.back()) {
            capacities.push_back(array.capacity());
        }
    }
    return capacities;
}

std::vector<int32_t> Contents(const HeapArray<int32_t>& array) {
    return std::vector<int32_t>(array.begin(), array.end());
}

// Holds 0 to n - 1, so each value equals its index and a test can tell from the values which
// elements were removed.
HeapArray<int32_t> Filled(int32_t n) {
    HeapArray<int32_t> array;
    for (int32_t i = 0; i < n; ++i) {
        EXPECT_TRUE(array.append(i));
    }
    return array;
}

// Returns the text that append throws, or an empty string if it throws nothing. The array throws
// plain character pointers, which a handler for std::exception would not catch.
std::string ThrownText(HeapArray<int32_t>& array, int32_t value) {
    try {
        (void)array.append(value);
    } catch (const char* text) {
        return text;
    }
    return "";
}

TEST(HeapArray, AppendGrowsByHalfFromTheDefaultBlock) {
    struct Case {
        const char* name;
        std::vector<int32_t> actual;
        std::vector<int32_t> expected;
    };

    // The new capacity is the needed count times one and a half, rounded down: a full array of 8
    // needs 9, and 9 * 1.5 = 13.5 gives 13, then 14 * 1.5 = 21. Unlike a requested capacity, this
    // one is not rounded to 64 bytes.
    const Case cases[] = {
        {"8-byte", GrowthSequence<uint64_t>(6), {8, 13, 21, 33, 51, 78}},
        {"4-byte", GrowthSequence<uint32_t>(4), {16, 25, 39, 60}},
        {"1-byte", GrowthSequence<uint8_t>(3), {64, 97, 147}},
        // One element in a 128-byte block, then 288 bytes for three.
        {"96-byte", GrowthSequence<Record<96>>(4), {1, 3, 6, 10}},
        {"32-byte", GrowthSequence<Record<32>>(2), {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(HeapArray, BlockSizesRoundTo64WhileSmallAndTo1024WhenLarge) {
    struct Case {
        const char* name;
        size_t actual;
        size_t expected;
    };

    // Room is reckoned for n + 1 elements, but n elements alone decide the rounding. With 8-byte
    // elements, n = 128 is exactly 1024 bytes and still rounds to 64, while n = 129 is 1032 bytes
    // and rounds to 1024. A result of 0 means the size can't be represented. The minimum block is
    // the smallest whole number of elements that covers 64 bytes: 3 * 24 = 72.
    const Case cases[] = {
        {"8-byte n 128: 1032 bytes round to 1088", HeapArray<uint64_t>::block_bytes(128), 1088},
        {"8-byte n 129: 1040 bytes round to 2048", HeapArray<uint64_t>::block_bytes(129), 2048},
        {"8-byte n 10", HeapArray<uint64_t>::block_bytes(10), 128},
        {"8-byte n 0", HeapArray<uint64_t>::block_bytes(0), 64},
        {"96-byte n 0", HeapArray<Record<96>>::block_bytes(0), 128},
        {"96-byte n 10 still rounds to 64", HeapArray<Record<96>>::block_bytes(10), 1088},
        {"96-byte n 11 rounds to 1024", HeapArray<Record<96>>::block_bytes(11), 2048},
        {"negative n counts as 0", HeapArray<uint64_t>::block_bytes(-5), 64},
        {"capacity beyond 32 bits", HeapArray<uint8_t>::block_bytes(INT32_MAX), 0},
        {"minimum block 1-byte", HeapArray<uint8_t>::kMinimumBlock, 64},
        {"minimum block 24-byte", HeapArray<Record<24>>::kMinimumBlock, 72},
        {"minimum block 88-byte", HeapArray<Record<88>>::kMinimumBlock, 88},
        {"minimum block 352-byte", HeapArray<Record<352>>::kMinimumBlock, 352},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }

    HeapArray<uint64_t> array;
    ASSERT_TRUE(array.reset(128));
    // The whole rounded block is usable: 1088 / 8 = 136 elements, although only 128 were asked
    // for.
    EXPECT_EQ(array.capacity(), 136);
    ASSERT_TRUE(array.reset(129));
    EXPECT_EQ(array.capacity(), 256);
    EXPECT_EQ(HeapArray<uint64_t>(10).capacity(), 16);
}

TEST(HeapArray, AppendAfterReleaseTakesTheMinimumBlock) {
    HeapArray<Record<24>> array;
    ASSERT_TRUE(array.append(Record<24>{}));
    array.release();
    EXPECT_EQ(array.data(), nullptr);
    EXPECT_EQ(array.capacity(), 0);
    EXPECT_TRUE(array.owns());
    ASSERT_TRUE(array.append(Record<24>{}));
    // The 72-byte minimum block holds three elements of 24 bytes. The capacity is back to a small
    // start, whatever it was before the release.
    EXPECT_EQ(array.capacity(), 3);
    EXPECT_EQ(array.count(), 1);
}

TEST(HeapArray, RemoveMovesTheTailDownAndClampsTheRange) {
    struct Case {
        const char* name;
        int32_t n;
        int32_t start;
        std::vector<int32_t> expected;
    };

    // A negative start means the last element. The range is then moved back until it ends at the
    // count: n = 2 from index 9 becomes 8 and 9, and n = 5 from index 8 becomes 5 to 9. Asking for
    // 12 of 10 elements removes them all.
    const Case cases[] = {
        {"negative start removes the last n", 2, -1, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"a range past the end moves back", 5, 8, {0, 1, 2, 3, 4}},
        {"inside", 3, 2, {0, 1, 5, 6, 7, 8, 9}},
        {"first element", 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"nothing", 0, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"everything", 10, 0, {}},
        {"more than count is clamped", 12, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeapArray<int32_t> array = Filled(10);
        EXPECT_TRUE(array.remove(c.n, c.start));
        EXPECT_EQ(Contents(array), c.expected);
    }
    HeapArray<int32_t> empty;
    // With no elements there is no last one to start from, yet removing nothing still succeeds.
    EXPECT_TRUE(empty.remove(0, -1));
    EXPECT_EQ(empty.count(), 0);
}

TEST(HeapArray, RemoveShrinksOnlyWhenSlackAndAThirdAreFree) {
    struct Case {
        const char* name;
        int32_t reserved;
        int32_t filled;
        int32_t removed;
        int32_t capacityBefore;
        int32_t capacityAfter;
    };

    // The conditions are count + 128 < capacity and count * 1.5 < capacity, taken after the
    // removal, and both must hold. The starting capacities come from the reserved size: 191 * 8 =
    // 1528 bytes round up to 2048, which is 256 elements.
    const Case cases[] = {
        // 10 + 128 < 256 and 15 < 256: shrinks to bytes(10) = 128 bytes.
        {"shrinks to bytes(count)", 190, 11, 1, 256, 16},
        // 10 + 128 < 128 is false.
        {"slack not exceeded", 120, 11, 1, 128, 128},
        // 450 + 128 < 640 but 675 < 640 is false.
        {"less than a third free", 600, 451, 1, 640, 640},
        // 300 + 128 < 640 and 450 < 640: bytes(300) = 301 x 8 rounded to 1024.
        {"large array", 600, 301, 1, 640, 384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeapArray<uint64_t> array;
        ASSERT_TRUE(array.reset(c.reserved));
        for (int32_t i = 0; i < c.filled; ++i) {
            ASSERT_TRUE(array.append(static_cast<uint64_t>(i)));
        }
        ASSERT_EQ(array.capacity(), c.capacityBefore);
        // Takes elements from the end, so the survivors keep value equal to index and the loop
        // below can check that shrinking copied them.
        EXPECT_TRUE(array.remove(c.removed, -1));
        EXPECT_EQ(array.capacity(), c.capacityAfter);
        for (int32_t i = 0; i < array.count(); ++i) {
            ASSERT_EQ(array[i], static_cast<uint64_t>(i));
        }
    }
}

TEST(HeapArray, BufferThatIsNotOwnedIsFilledButNeverRegrownOrFreed) {
    int32_t buffer[4] = {};
    HeapArray<int32_t> array;
    array.attach_unowned(buffer, 4);
    EXPECT_FALSE(array.owns());
    for (int32_t i = 0; i < 4; ++i) {
        // Four appends fit the lent buffer and are written straight into it, so no block is needed
        // until the fifth.
        ASSERT_TRUE(array.append(i + 10));
    }
    EXPECT_EQ(buffer[3], 13);
    // Growing would mean replacing a block that belongs to the caller, so the append throws and
    // leaves count and buffer as they were.
    EXPECT_EQ(ThrownText(array, 99), "You do not own the buffer!");
    EXPECT_EQ(array.count(), 4);
    EXPECT_EQ(array.data(), buffer);

    // Removal never shrinks a buffer that is not owned.
    EXPECT_TRUE(array.remove(3, 0));
    EXPECT_EQ(array.data(), buffer);
    EXPECT_EQ(buffer[0], 13);

    HeapArray<int32_t> noRoom;
    noRoom.attach_unowned(buffer, 0);
    // A lent buffer with no room at all is refused with a different text from one that has been
    // filled.
    EXPECT_EQ(ThrownText(noRoom, 1), "Reserved is less than elements");
    EXPECT_EQ(noRoom.count(), 0);

    // reset drops the foreign buffer and owns a new one.
    ASSERT_TRUE(array.reset(2));
    EXPECT_TRUE(array.owns());
    EXPECT_NE(array.data(), buffer);
    EXPECT_EQ(array.count(), 0);
}

TEST(HeapArray, AppendOfItsOwnElementSurvivesTheRegrowth) {
    HeapArray<uint64_t> array;
    for (uint64_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(array.append(i + 100));
    }
    ASSERT_EQ(array.count(), array.capacity());
    // The argument may refer to a slot in the block being replaced. The value has to be read
    // before that block goes, or the new element would come from freed memory.
    ASSERT_TRUE(array.append(array[0]));
    EXPECT_EQ(array[8], 100u);
}

TEST(HeapArray, CopyAndAssignDuplicateCountCapacityAndElements) {
    HeapArray<int32_t> source = Filled(20);
    HeapArray<int32_t> copy(source);
    EXPECT_EQ(copy.count(), 20);
    EXPECT_EQ(copy.capacity(), source.capacity());
    EXPECT_NE(copy.data(), source.data());
    EXPECT_EQ(Contents(copy), Contents(source));

    int32_t buffer[2] = {};
    HeapArray<int32_t> target;
    target.attach_unowned(buffer, 2);
    // Assignment drops the lent buffer and gives the target a block of its own, so later appends
    // to it can grow.
    target.assign(source);
    EXPECT_TRUE(target.owns());
    EXPECT_EQ(Contents(target), Contents(source));
    EXPECT_EQ(target.capacity(), source.capacity());

    HeapArray<int32_t> released;
    released.release();
    // Copying an array without a block must not allocate one: the copy also has a null pointer and
    // capacity 0.
    HeapArray<int32_t> empty(released);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.capacity(), 0);

    HeapArray<int32_t> moved(std::move(copy));
    EXPECT_EQ(Contents(moved), Contents(source));
    // The moved-from array gives up its block but still counts as owning, the same state that
    // release leaves.
    EXPECT_EQ(copy.data(), nullptr);
    EXPECT_TRUE(copy.owns());
}

// A COM object that only counts. It lives on the stack and never deletes itself, and the count
// starts at 10 so that Release stays well above zero and each call shows as a difference.
struct CountingUnknown : IUnknown {
    HRESULT QueryInterface(REFIID, void** object) noexcept override {
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() noexcept override { return ++references; }

    ULONG Release() noexcept override { return --references; }

    ULONG references = 10;
};

TEST(HeapArray, ReleaseAllReleasesEveryNonNullPointer) {
    CountingUnknown a;
    CountingUnknown b;
    HeapArray<IUnknown*> array;
    ASSERT_TRUE(array.append(&a));
    ASSERT_TRUE(array.append(nullptr));
    ASSERT_TRUE(array.append(&b));
    ASSERT_TRUE(array.append(&a));
    array.release_all();
    // The pointer a was appended twice and is released twice, 10 - 2 = 8. The count also shows
    // that append takes no reference itself, so the caller hands its own over to the array.
    EXPECT_EQ(a.references, 8u);
    EXPECT_EQ(b.references, 9u);
    EXPECT_EQ(array.count(), 0);
    EXPECT_EQ(array.data(), nullptr);
    EXPECT_TRUE(array.owns());
}

TEST(HeapArray, RefusedBlocksLeaveTheArrayUsable) {
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_THROW(HeapArray<int32_t>(4), std::bad_alloc);
        EXPECT_TRUE(fail.Triggered());
    }
    {
        // A full array keeps its elements when the larger block is refused.
        HeapArray<uint64_t> array;
        for (uint64_t i = 0; i < 8; ++i) {
            ASSERT_TRUE(array.append(i));
        }
        const uint64_t* before = array.data();
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        // A refused growth is reported as false, not thrown, and the old block is kept until a
        // larger one is in hand.
        EXPECT_FALSE(array.append(8));
        EXPECT_TRUE(fail.Triggered());
        EXPECT_EQ(array.count(), 8);
        EXPECT_EQ(array.capacity(), 8);
        EXPECT_EQ(array.data(), before);
        EXPECT_EQ(array[7], 7u);
    }
    {
        // Declared without a buffer, an array allocates nothing until its first append, which may be refused.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        HeapArray<uint64_t> array{HeapArray<uint64_t>::NoBuffer{}};
        // The refusal is armed before the array is built, so an allocation in the constructor
        // would already have triggered it.
        EXPECT_FALSE(fail.Triggered());
        EXPECT_TRUE(array.owns());
        EXPECT_EQ(array.capacity(), 0);
        EXPECT_FALSE(array.append(1));
        EXPECT_TRUE(fail.Triggered());
        // Only the first allocation in the scope is refused, so this second try gets its block.
        ASSERT_TRUE(array.append(2));
        EXPECT_EQ(array.count(), 1);
        EXPECT_EQ(array[0], 2u);
    }
    {
        // An empty owning array without a buffer gets none.
        HeapArray<uint64_t> array;
        array.release();
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_FALSE(array.append(1));
        EXPECT_EQ(array.data(), nullptr);
        EXPECT_EQ(array.capacity(), 0);
        EXPECT_EQ(array.count(), 0);
    }
    {
        HeapArray<int32_t> array = Filled(5);
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        // Unlike append, a refused reset does not keep the old contents: the array ends up empty,
        // with no block.
        EXPECT_FALSE(array.reset(100));
        EXPECT_EQ(array.count(), 0);
        EXPECT_EQ(array.capacity(), 0);
        EXPECT_EQ(array.data(), nullptr);
    }
    {
        // The removal has taken effect although the shrink failed; the old block stays.
        HeapArray<uint64_t> array;
        ASSERT_TRUE(array.reset(190));
        for (uint64_t i = 0; i < 11; ++i) {
            ASSERT_TRUE(array.append(i));
        }
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        // The result false speaks only of the smaller block. A caller that repeats the removal
        // because of it would lose a second element.
        EXPECT_FALSE(array.remove(1, 0));
        EXPECT_EQ(array.count(), 10);
        EXPECT_EQ(array.capacity(), 256);
        EXPECT_EQ(array[0], 1u);
    }
    {
        HeapArray<int32_t> source = Filled(3);
        HeapArray<int32_t> target = Filled(2);
        // Both operations below must fail within one scope, so the refusal has to persist beyond
        // the first allocation.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
        EXPECT_THROW(HeapArray<int32_t>{source}, std::bad_alloc);
        EXPECT_THROW(target.assign(source), std::bad_alloc);
        // Assignment must obtain the new block before giving up the old one, or the target would
        // have lost its elements here.
        EXPECT_EQ(Contents(target), (std::vector<int32_t>{0, 1}));
    }
}

// Random appends, removals and resets applied to a HeapArray and a std::vector; the contents agree after each
// step and the capacity always covers the count.
TEST(HeapArray, AgreesWithVectorOverRandomOperations) {
    std::mt19937 random(20240611);
    HeapArray<int32_t> array;
    std::vector<int32_t> model;
    for (int step = 0; step < 20000; ++step) {
        const uint32_t op = random() % 100;
        if (op < 70) {
            const auto value = static_cast<int32_t>(random());
            ASSERT_TRUE(array.append(value));
            model.push_back(value);
        } else if (op < 98) {
            if (model.empty()) {
                continue;
            }
            // The length may equal the whole size, so complete removals occur too. It never
            // exceeds it, which keeps first from going below zero in the adjustment below.
            const auto n = static_cast<int32_t>(random() % (model.size() + 1));
            auto start = static_cast<int32_t>(random() % model.size());
            if (random() % 8 == 0) {
                start = -1;
            }
            // Repeats the array's range rule on the model: with 10 elements, n = 4 and start = -1,
            // first is 9, then 10 - 4 = 6.
            int32_t first = start < 0 ? static_cast<int32_t>(model.size()) - 1 : start;
            if (first + n > static_cast<int32_t>(model.size())) {
                first = static_cast<int32_t>(model.size()) - n;
            }
            model.erase(model.begin() + first, model.begin() + first + n);
            EXPECT_TRUE(array.remove(n, start));
        } else {
            const auto n = static_cast<int32_t>(random() % 300);
            ASSERT_TRUE(array.reset(n));
            model.clear();
            // The block is sized for one element more than requested, so the capacity is at least
            // n + 1, even for n = 0.
            EXPECT_GE(array.capacity(), n + 1);
        }
        ASSERT_EQ(Contents(array), model) << "step " << step;
        ASSERT_LE(array.count(), array.capacity());
    }
}

}  // namespace
}  // namespace meridane
