/*
 * Exercises an array that stores its elements in pages of 1000 reached through a page table. The
 * tests cover reading, appending and writing by index, sharing pages with a view, searching a
 * sorted array, sorting by a comparator, and recovering from refused allocations. Record ids
 * mostly hold the insertion position, so after a search or a sort they show which element ended up
 * where. Reads of a missing index are expected to give the address of the array's default record,
 * which lets tests tell a missing element from a stored one with equal fields.
 */
#include "containers/PagedArray.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace meridane {
namespace {

// The comparators look at key alone. id tells records with equal keys apart, and payload shows
// whether a slot still holds the default fill.
struct Record {
    int32_t key;
    int32_t id;
    int64_t payload;
};

// Negative, zero or positive as a sorts before, with or after b. Records with equal keys compare
// as 0 whatever their ids.
int KeyOrder(const Record& a, const Record& b) {
    return CompareSigned32(a.key, b.key);
}

std::vector<int32_t> Ids(const PagedArray<Record>& array) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < array.count(); ++i) {
        ids.push_back(array.at(i)->id);
    }
    return ids;
}

std::vector<int32_t> Ids(const PagedArray<Record*>& array) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < array.count(); ++i) {
        // at gives the address of the stored pointer, so reaching the record takes two
        // dereferences.
        ids.push_back((*array.at(i))->id);
    }
    return ids;
}

// A failed append leaves only this helper; the calling test goes on with a shorter array.
void AppendAll(PagedArray<Record>& array, const std::vector<Record>& records) {
    for (const Record& r : records) {
        ASSERT_TRUE(array.append(r));
    }
}

TEST(PagedArray, MissingIndicesYieldTheDefaultRecord) {
    PagedArray<Record> zero;
    ASSERT_TRUE(zero.ok());
    for (const int32_t i : {-1, 0, 1}) {
        SCOPED_TRACE(i);
        const Record* r = zero.at(i);
        // Comparing addresses proves that the default record itself is returned, not a slot that
        // happens to hold zeros.
        EXPECT_EQ(r, &zero.default_record());
        EXPECT_EQ(r->key, 0);
        EXPECT_EQ(r->id, 0);
        EXPECT_EQ(r->payload, 0);
    }

    PagedArray<Record> array(Record{-1, -1, 1});
    ASSERT_TRUE(array.append({5, 50, 0}));
    EXPECT_EQ(array.at(0)->key, 5);
    EXPECT_EQ(array.at(1), &array.default_record());
    EXPECT_EQ(array.at(-1)->id, -1);
    // A new page is filled with the default record: slots written by set_at and counted later read it.
    ASSERT_TRUE(array.set_at(1500, {7, 70, 0}));
    // Index 1200 must lie below the count to be read from its page. It belongs to page 1, indices
    // 1000 to 1999, where only 1500 was written, so it shows the fill value.
    array.set_count(1501);
    EXPECT_EQ(array.at(1200)->payload, 1);
    EXPECT_EQ(array.at(1200)->key, -1);
    EXPECT_EQ(array.at(1500)->id, 70);
    EXPECT_EQ(array.page_count(), 2);
}

TEST(PagedArray, PagesOfAThousandNeverMove) {
    PagedArray<Record> array;
    const Record* first = nullptr;
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_TRUE(array.append({i, i, 0}));
        if (i == 0) {
            // The address is kept to show later that adding pages, and with them table entries,
            // doesn't move existing elements.
            first = array.at(0);
        }
    }
    EXPECT_EQ(array.page_count(), 1);
    ASSERT_TRUE(array.append({1000, 1000, 0}));
    EXPECT_EQ(array.page_count(), 2);
    for (int32_t i = 1001; i < 5000; ++i) {
        ASSERT_TRUE(array.append({i, i, 0}));
    }
    EXPECT_EQ(array.page_count(), 5);
    EXPECT_EQ(array.at(0), first);
    EXPECT_EQ(array.at(4321)->id, 4321);

    // set_at reaches an existing page or the one right after the last, nothing further.
    EXPECT_TRUE(array.set_at(5999, {1, 1, 0}));
    EXPECT_FALSE(array.set_at(7000, {1, 1, 0}));
    EXPECT_FALSE(array.set_at(-1, {1, 1, 0}));
    EXPECT_EQ(array.page_count(), 6);
}

TEST(PagedArray, ClearEmptiesAnOwnerAndLeavesAViewAlone) {
    PagedArray<Record> owner;
    for (int32_t i = 0; i < 2500; ++i) {
        ASSERT_TRUE(owner.append({i, i, 0}));
    }
    PagedArray<Record> view;
    ASSERT_TRUE(view.append({1, 1, 0}));
    // share replaces what the view held: its single record gives way to the owner's 2500, read at
    // the same addresses.
    view.share(owner);
    EXPECT_FALSE(view.owns());
    EXPECT_EQ(view.count(), 2500);
    EXPECT_EQ(view.at(2499), owner.at(2499));
    // Clearing a view reports success but changes nothing, since the pages belong to the owner.
    EXPECT_TRUE(view.clear());
    EXPECT_EQ(view.count(), 2500);
    EXPECT_EQ(view.at(1234)->id, 1234);
    // A view takes no records: they would land in the owner's pages.
    EXPECT_FALSE(view.append({0, 0, 0}));
    EXPECT_EQ(owner.count(), 2500);

    EXPECT_TRUE(owner.clear());
    EXPECT_EQ(owner.count(), 0);
    // One page survives the clear, yet index 0 is beyond the count and reads as the default
    // record, not as the stale element.
    EXPECT_EQ(owner.page_count(), 1);
    EXPECT_EQ(owner.at(0), &owner.default_record());
    ASSERT_TRUE(owner.append({3, 3, 0}));
    EXPECT_EQ(owner.at(0)->id, 3);
}

TEST(PagedArray, FindAllListsTheHitThenLowerNeighboursThenHigherOnes) {
    struct Case {
        const char* name;
        std::vector<int32_t> keys;
        int32_t key;
        // Expected ids in output order. In the seven-key case the search hits the middle index 3,
        // then collects the equal neighbour 2 below it, then 4 above it, which gives 3, 2, 4.
        std::vector<int32_t> ids;
    };

    const Case cases[] = {
        // Five equal records: the search hits the third.
        {"five equal", {4, 4, 4, 4, 4}, 4, {2, 1, 0, 3, 4}},
        {"run inside", {1, 2, 4, 4, 4, 5, 6}, 4, {3, 2, 4}},
        {"single", {1, 2, 3}, 1, {0}},
        {"absent", {1, 2, 3, 5}, 4, {}},
        {"empty array", {}, 4, {}},
        {"negative keys", {-9, -3, -3, 0}, -3, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PagedArray<Record> array;
        std::vector<Record> records;
        for (size_t i = 0; i < c.keys.size(); ++i) {
            records.push_back({c.keys[i], static_cast<int32_t>(i), 0});
        }
        AppendAll(array, records);
        // The sign says where the wanted key lies relative to the record: positive means further
        // up, zero is a hit. The array must already be sorted by key for this to steer the search.
        const auto byKey = [&c](const Record& r) {
            return CompareSigned32(c.key, r.key);
        };

        PagedArray<Record> copies;
        // This leftover record shows that find_all empties its output first; otherwise id 99 would
        // turn up in the result, even for an absent key.
        ASSERT_TRUE(copies.append({99, 99, 0}));
        ASSERT_TRUE(array.find_all(byKey, copies));
        EXPECT_EQ(Ids(copies), c.ids);

        PagedArray<Record*> pointers;
        ASSERT_TRUE(array.find_all(byKey, pointers));
        EXPECT_EQ(Ids(pointers), c.ids);
        for (int32_t i = 0; i < pointers.count(); ++i) {
            // The pointer form must refer to the array's own elements, so addresses are compared
            // rather than contents.
            EXPECT_EQ(*pointers.at(i), array.at(c.ids[static_cast<size_t>(i)]));
        }
    }
}

TEST(PagedArray, FindAllRefusesAnOutputItCannotFill) {
    PagedArray<Record> array;
    AppendAll(array, {{1, 0, 0}, {1, 1, 0}, {2, 2, 0}});
    const auto one = [](const Record& r) {
        return CompareSigned32(1, r.key);
    };

    PagedArray<Record> owner;
    PagedArray<Record> view;
    // A view can't be appended to, so find_all has nowhere to put its two matches and has to
    // report failure.
    view.share(owner);
    EXPECT_FALSE(array.find_all(one, view));

    PagedArray<Record> output;
    // The output is constructed before allocations start to fail, so it is find_all that meets the
    // refusal and not the constructor.
    platform::mem::ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
    EXPECT_FALSE(array.find_all(one, output));
}

TEST(PagedArray, SignedFieldComparisonsDoNotOverflow) {
    struct Fields {
        // The fields are stored unsigned, but the comparison reads their bits as signed:
        // 0xFFFFFFFE counts as -2 and 0x80000000 as the lowest 32-bit value.
        uint32_t f[4];
    };

    struct Case {
        const char* name;
        Fields a;
        Fields b;
        // Expected result when only field 0 is compared. Subtracting would go wrong here:
        // 0x7FFFFFFF minus -2 is 2147483649, too large for 32 bits, and would wrap to a negative
        // number.
        int leading;
        // Expected result when field 3 is compared first, then 0, then 1. Each later field counts
        // only if the earlier ones are equal, and field 2 has no say.
        int fourthFirstSecond;
    };

    // clang-format off
    const Case cases[] = {
        {"max against -2", {{0x7FFFFFFF, 0, 0, 0}}, {{0xFFFFFFFE, 0, 0, 0}}, 1, 1},
        {"min against 1", {{0x80000000, 0, 0, 0}}, {{1, 0, 0, 0}}, -1, -1},
        {"fourth field decides", {{5, 0, 0, 0x80000000}}, {{1, 0, 0, 0x7FFFFFFF}}, 1, -1},
        {"then the first", {{2, 0, 0, 7}}, {{1, 0, 0, 7}}, 1, 1},
        {"then the second, third ignored", {{1, 0x80000000, 9, 7}}, {{1, 0x7FFFFFFF, 0, 7}}, 0, -1},
        {"equal", {{1, 2, 3, 4}}, {{1, 2, 9, 4}}, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompareSigned32Fields<0>(&c.a, &c.b), c.leading);
        // The extra parentheses keep the preprocessor from splitting the macro argument at the
        // commas between the template arguments.
        EXPECT_EQ((CompareSigned32Fields<3, 0, 1>(&c.a, &c.b)), c.fourthFirstSecond);
    }
}

// Random, sorted, reversed, constant and duplicate-heavy inputs of several sizes come out sorted by key and
// as a permutation of the input, as std::sort over the same records says.
TEST(PagedArray, SortAgreesWithStdSort) {
    std::mt19937 random(5);
    const auto make = [&random](int32_t n, int kind) {
        std::vector<Record> records;
        for (int32_t i = 0; i < n; ++i) {
            int32_t key = 0;
            switch (kind) {
                case 0:
                    // The cast turns about half of the random values into negative keys.
                    key = static_cast<int32_t>(random());
                    break;
                case 1:
                    key = i;
                    break;
                case 2:
                    key = n - i;
                    break;
                case 3:
                    key = 7;
                    break;
                default:
                    key = static_cast<int32_t>(random() % 5);
                    break;
            }
            records.push_back({key, i, 0});
        }
        return records;
    };
    // 999, 1000 and 1001 sit on either side of a page boundary, and 2500 spans three pages.
    for (const int32_t n : {0, 1, 2, 3, 999, 1000, 1001, 2500}) {
        for (int kind = 0; kind < 5; ++kind) {
            SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind);
            const std::vector<Record> input = make(n, kind);
            PagedArray<Record> array;
            AppendAll(array, input);
            // Both bounds are inclusive. For n of 0 the range is 0 to -1, which has to be accepted
            // as empty.
            array.sort(0, n - 1, KeyOrder);
            std::vector<std::pair<int32_t, int32_t>> sorted;
            for (int32_t i = 0; i < n; ++i) {
                sorted.emplace_back(array.at(i)->key, array.at(i)->id);
            }
            std::vector<std::pair<int32_t, int32_t>> expected;
            for (const Record& r : input) {
                expected.emplace_back(r.key, r.id);
            }
            std::sort(expected.begin(), expected.end());
            // Key order is checked before the pairs are sorted again below. That second sort only
            // removes differences in the order of equal keys, since the array's sort need not be
            // stable, so that the permutation can be compared.
            ASSERT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                                       [](const auto& a, const auto& b) { return a.first < b.first; }));
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(sorted, expected);
        }
    }

    // A sub-range sorts in place and leaves the rest alone; bounds beyond the array are clamped.
    PagedArray<Record> array;
    AppendAll(array, {{9, 0, 0}, {8, 1, 0}, {3, 2, 0}, {1, 3, 0}, {0, 4, 0}});
    array.sort(1, 3, KeyOrder);
    // Positions 1 to 3 hold keys 8, 3, 1 and become 1, 3, 8, so their ids read 3, 2, 1. The 9 in
    // front and the 0 behind stay where they were.
    EXPECT_EQ(Ids(array), (std::vector<int32_t>{0, 3, 2, 1, 4}));
    array.sort(-4, 40, KeyOrder);
    EXPECT_EQ(Ids(array), (std::vector<int32_t>{4, 3, 2, 1, 0}));
}

TEST(PagedArray, FailedAllocationsLeaveTheArrayUsable) {
    {
        // The refusal is in force before the array is constructed. Only one allocation is refused,
        // yet append and clear keep failing afterwards, because the array remains not ok.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        PagedArray<Record> array;
        EXPECT_FALSE(array.ok());
        EXPECT_FALSE(array.append({1, 1, 0}));
        EXPECT_EQ(array.at(0), &array.default_record());
        EXPECT_FALSE(array.clear());
    }
    // The 1001st append grows the page table, then makes the page record and its elements.
    const auto prepared = [] {
        // Fills exactly one page, so the next append is the one that needs memory. Each use gets a
        // new array, unaffected by earlier failures.
        auto array = std::make_unique<PagedArray<Record>>();
        for (int32_t i = 0; i < 1000; ++i) {
            EXPECT_TRUE(array->append({i, i, 0}));
        }
        return array;
    };
    for (uint64_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        auto array = prepared();
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            EXPECT_FALSE(array->append({1000, 1000, 0}));
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_EQ(array->count(), 1000);
        EXPECT_EQ(array->at(999)->id, 999);
        // The refused element must not be visible: index 1000 still reads as missing, and the same
        // append succeeds once memory is available.
        EXPECT_EQ(array->at(1000), &array->default_record());
        EXPECT_TRUE(array->append({1000, 1000, 0}));
        EXPECT_EQ(array->at(1000)->id, 1000);
    }
    {
        // clear frees the pages before shrinking the table; a refused shrink still leaves it empty.
        auto array = prepared();
        // This takes a second page, which gives clear something to free and a table to shrink.
        ASSERT_TRUE(array->append({1, 1, 0}));
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        // False reports only the refused shrink. The records are gone all the same, and the array
        // accepts new ones.
        EXPECT_FALSE(array->clear());
        EXPECT_EQ(array->count(), 0);
        EXPECT_EQ(array->at(0), &array->default_record());
        EXPECT_TRUE(array->append({5, 5, 0}));
    }
}

}  // namespace
}  // namespace meridane
