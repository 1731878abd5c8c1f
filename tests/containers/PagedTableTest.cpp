/*
 * Exercises PagedTable, an array that grows in pages of 1024 elements reached through a page
 * table. The tests fill a table with append, then check count, capacity, slots and element values
 * after growth, removal, clearing and refused allocations. The sort tests use Entry with ByKey and
 * run the same data through a callback, a comparator object, a callable and a free function. The
 * failure tests depend on the order in which the table allocates, because a refusal is chosen by
 * its position counted from the opening of the scope.
 */
#include "containers/PagedTable.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hxcore/random.h"
#include "platform/os/memory.h"

namespace meridane {
namespace {

// ByKey looks at key alone. The id records the append position, so elements with equal keys can
// still be told apart after a sort.
struct Entry {
    int32_t key;
    int32_t id;
};

// Compares instead of subtracting, because the random keys cover the whole int32_t range and a
// difference could overflow.
int ByKey(const Entry* element, const Entry* pivot) {
    return element->key < pivot->key ? -1 : (element->key > pivot->key ? 1 : 0);
}

std::vector<int32_t> Ids(const PagedTable<Entry>& table) {
    std::vector<int32_t> ids;
    for (uint32_t i = 0; i < table.count(); ++i) {
        ids.push_back(table[i].id);
    }
    return ids;
}

TEST(PagedTable, PageTableGrowsBySixteenSlots) {
    PagedTable<int64_t> table(-1);
    ASSERT_TRUE(table.ok());
    // Construction already provides one page and a one-slot page table, so there is room for 1024
    // elements while count is still 0.
    EXPECT_EQ(table.capacity(), 1024u);
    EXPECT_EQ(table.slots(), 1u);
    EXPECT_EQ(table.count(), 0u);
    // A new page is filled with the default value.
    EXPECT_EQ(table[0], -1);
    EXPECT_EQ(table[1023], -1);

    struct Step {
        uint32_t index;
        uint32_t slots;
        uint32_t capacity;
    };

    // 17 slots hold 17 * 1024 = 17408 elements, so index 17407 still fits. Index 17408 needs an
    // 18th page, which takes the table from 17 to 33 slots and the capacity to 18 * 1024 = 18432.
    const Step steps[] = {{1023, 1, 1024}, {1024, 17, 2048}, {17407, 17, 17408}, {17408, 33, 18432}};
    const int64_t* first = nullptr;
    size_t next = 0;
    for (uint32_t i = 0; i <= 17408; ++i) {
        int64_t* element = table.append(static_cast<int64_t>(i));
        ASSERT_NE(element, nullptr);
        ASSERT_EQ(*element, static_cast<int64_t>(i));
        if (i == 0) {
            first = element;
        }
        if (next < std::size(steps) && steps[next].index == i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(table.slots(), steps[next].slots);
            EXPECT_EQ(table.capacity(), steps[next].capacity);
            ++next;
        }
    }
    // The steps are matched in ascending index order, so reaching the end proves that none was
    // skipped.
    EXPECT_EQ(next, std::size(steps));
    // Pages never move.
    EXPECT_EQ(&table[0], first);
    EXPECT_EQ(table[18431], -1);
    EXPECT_EQ(table.at(17408), &table[17408]);
    // at is bounded by count, here 17409, and not by capacity. The index operator above reads the
    // default at 18431 because that page exists.
    EXPECT_EQ(table.at(17409), nullptr);
}

TEST(PagedTable, RemoveAtShiftsLaterElementsDown) {
    PagedTable<int32_t> table;
    for (int32_t i = 0; i < 2000; ++i) {
        ASSERT_NE(table.append(i), nullptr);
    }
    EXPECT_TRUE(table.remove_at(1999));
    EXPECT_EQ(table.count(), 1999u);
    EXPECT_TRUE(table.remove_at(5));
    EXPECT_EQ(table.count(), 1998u);
    EXPECT_EQ(table[4], 4);
    // From index 5 on, an element now holds its index plus one. The last valid index is 1997, so
    // 1998 equals count and is refused below.
    EXPECT_EQ(table[5], 6);
    // Across the page boundary.
    EXPECT_EQ(table[1023], 1024);
    EXPECT_EQ(table[1997], 1998);
    EXPECT_FALSE(table.remove_at(1998));
    EXPECT_FALSE(table.remove_at(UINT32_MAX));
    EXPECT_EQ(table.count(), 1998u);
}

TEST(PagedTable, ClearFreesEveryPageAndStaysUsable) {
    PagedTable<int32_t> table(7);
    for (int32_t i = 0; i < 3000; ++i) {
        ASSERT_NE(table.append(i), nullptr);
    }
    // clear gives up the pages, so capacity drops to 0 and the next append must allocate again.
    // The truncate(0) further down empties the table but keeps its page.
    table.clear();
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.capacity(), 0u);
    ASSERT_NE(table.append(42), nullptr);
    EXPECT_EQ(table[0], 42);
    EXPECT_EQ(table[1], 7);
    EXPECT_EQ(table.capacity(), 1024u);

    table.truncate(0);
    EXPECT_EQ(table.count(), 0u);
    EXPECT_EQ(table.capacity(), 1024u);
    EXPECT_TRUE(table.reserve(5000));
    // reserve rounds up to whole pages: 5000 elements need five pages, 5 * 1024 = 5120. It adds
    // room without changing count.
    EXPECT_EQ(table.capacity(), 5120u);
    EXPECT_EQ(table.count(), 0u);
}

TEST(PagedTable, FailedAllocationsKeepCountAndCapacity) {
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        PagedTable<int32_t> table;
        EXPECT_FALSE(table.ok());
    }
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 2});
        PagedTable<int32_t> table;
        EXPECT_FALSE(table.ok());
        EXPECT_EQ(table.capacity(), 0u);
    }
    // The 1025th append grows the page table, then allocates the page; a grown table is kept.
    const auto prepared = [] {
        // The table is filled before a failure scope opens, so allocation 1 is the first one made
        // by the append under test. EXPECT is used because ASSERT needs a function that returns
        // void.
        auto table = std::make_unique<PagedTable<int32_t>>();
        for (int32_t i = 0; i < 1024; ++i) {
            EXPECT_NE(table->append(i), nullptr);
        }
        return table;
    };
    // With k = 1 the larger page table is refused and one slot remains. With k = 2 the table has
    // already grown to 17 slots when the page is refused.
    const uint32_t slotsAfter[] = {1, 17};
    for (uint64_t k = 1; k <= 2; ++k) {
        SCOPED_TRACE(k);
        auto table = prepared();
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            EXPECT_EQ(table->append(1024), nullptr);
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_EQ(table->count(), 1024u);
        EXPECT_EQ(table->capacity(), 1024u);
        EXPECT_EQ(table->slots(), slotsAfter[k - 1]);
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
            EXPECT_FALSE(table->reserve_page());
        }
        EXPECT_EQ(table->count(), 1024u);
        ASSERT_NE(table->append(1024), nullptr);
        EXPECT_EQ((*table)[1023], 1023);
        EXPECT_EQ((*table)[1024], 1024);
    }
}

// Random, sorted, reversed, constant and duplicate-heavy inputs of several sizes come out sorted and as a
// permutation of the input, whichever way the comparison is given.
TEST(PagedTable, SortAgreesWithStdSort) {
    struct ByKeyObject : PagedTable<Entry>::Comparator {
        int compare(const Entry* element, const Entry* pivot) override { return ByKey(element, pivot); }
    };

    std::mt19937 random(11);
    // 1024 fills one page exactly and 1025 crosses into the second. For 0 the last index passed to
    // sort is -1, an empty range.
    for (const int32_t n : {0, 1, 2, 3, 100, 1024, 1025, 3000}) {
        for (int kind = 0; kind < 5; ++kind) {
            for (int how = 0; how < 4; ++how) {
                SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind << " how " << how);
                std::vector<Entry> input;
                for (int32_t i = 0; i < n; ++i) {
                    // One key for each kind: random, ascending, descending, constant, and one of
                    // seven values. The whole array is built for each element, so both random
                    // draws happen whichever kind is selected.
                    const int32_t keys[] = {static_cast<int32_t>(random()), i, n - i, 3,
                                            static_cast<int32_t>(random() % 7)};
                    input.push_back({keys[kind], i});
                }
                PagedTable<Entry> table;
                for (const Entry& e : input) {
                    ASSERT_NE(table.append(e), nullptr);
                }
                ByKeyObject object;
                switch (how) {
                    case 0:
                        table.sort(0, n - 1, ByKey);
                        break;
                    case 1:
                        table.set_comparator(&object);
                        // With a null callback the sort falls back on the comparator set just
                        // before.
                        table.sort(0, n - 1, nullptr);
                        break;
                    case 2:
                        table.sort_by(0, n - 1, [](const Entry& a, const Entry& b) { return ByKey(&a, &b); });
                        break;
                    default:
                        // The last index lies beyond the table here, and the result must still be
                        // a sorted permutation of the input.
                        RandomizedQuickSort(table, 0, n + 5,
                                            [](const Entry& a, const Entry& b) { return ByKey(&a, &b); });
                        break;
                }
                std::vector<std::pair<int32_t, int32_t>> sorted;
                for (uint32_t i = 0; i < table.count(); ++i) {
                    sorted.emplace_back(table[i].key, table[i].id);
                }
                // Only keys are checked, since the order among equal keys is not promised. This
                // has to come before the pairs are sorted again below, which would hide a wrong
                // order.
                ASSERT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                                           [](const auto& a, const auto& b) { return a.first < b.first; }));
                std::vector<std::pair<int32_t, int32_t>> expected;
                for (const Entry& e : input) {
                    expected.emplace_back(e.key, e.id);
                }
                std::sort(expected.begin(), expected.end());
                std::sort(sorted.begin(), sorted.end());
                ASSERT_EQ(sorted, expected);
            }
        }
    }
}

TEST(PagedTable, SortRepeatsForTheSameContentsAndSortsOnlyItsRange) {
    const auto sorted = [](const std::vector<Entry>& input) {
        auto table = std::make_unique<PagedTable<Entry>>();
        for (const Entry& e : input) {
            EXPECT_NE(table->append(e), nullptr);
        }
        table->sort(0, static_cast<int32_t>(input.size()) - 1, ByKey);
        return Ids(*table);
    };
    std::vector<Entry> input;
    for (int32_t i = 0; i < 500; ++i) {
        input.push_back({i % 4, i});
    }
    // Only four distinct keys occur among 500 entries, so equal ids line up only if both sorts
    // make the same pivot choices.
    EXPECT_EQ(sorted(input), sorted(input));

    PagedTable<Entry> table;
    for (const Entry& e : std::vector<Entry>{{9, 0}, {8, 1}, {3, 2}, {1, 3}, {0, 4}}) {
        ASSERT_NE(table.append(e), nullptr);
    }
    // Both bounds are inclusive: keys 8, 3, 1 become 1, 3, 8, while 9 and 0 at the ends stay out
    // of order.
    table.sort(1, 3, ByKey);
    EXPECT_EQ(Ids(table), (std::vector<int32_t>{0, 3, 2, 1, 4}));
    // Without a callback or a comparator nothing happens.
    table.sort(0, 4, nullptr);
    EXPECT_EQ(Ids(table), (std::vector<int32_t>{0, 3, 2, 1, 4}));
}

TEST(PagedTable, SortOfTwoElementsDrawsOneIndex) {
    PagedTable<Entry> table;
    ASSERT_NE(table.append({2, 0}), nullptr);
    ASSERT_NE(table.append({1, 1}), nullptr);
    table.sort(0, 1, ByKey);
    EXPECT_EQ(Ids(table), (std::vector<int32_t>{1, 0}));
    // This generator starts in the same state as the table's own. After one draw on both sides the
    // next values agree, which fails if the sort draws a different number of indices.
    HxCore::RandomGenerator fresh(1, 1);
    (void)fresh.Integer(0, 1);
    EXPECT_EQ(table.random().Integer(0, 1000000), fresh.Integer(0, 1000000));
}

}  // namespace
}  // namespace meridane
