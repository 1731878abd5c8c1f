/*
 * Checks a bit set over int64_t ids in its dense (word array) and sparse (paged) modes by
 * comparing it with a std::set model of the same ids. Most tests build a set through Init, Make or
 * Fill, change it, and hand it with its model to ExpectContents, which reads it back by several
 * routes; ExpectNothingAboveSize then looks at the raw storage past the size. Tests written with
 * TEST_P run once per mode, while those tied to one layout, to ranges or to failed allocations
 * choose their mode themselves. The last tests refuse chosen allocations and check the state left
 * behind.
 */
#include "containers/HybridBitSet.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <limits>
#include <new>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace meridane {
namespace {

using Ids = std::set<int64_t>;

// Passes each id found back as the next position. This ends because next_set answers strictly
// above its argument and gives -1 when nothing is left; starting from -1 lets id 0 be found.
Ids NextSetIds(const HybridBitSet& set) {
    Ids ids;
    for (int64_t id = set.next_set(-1); id >= 0; id = set.next_set(id)) {
        ids.insert(id);
    }
    return ids;
}

// Drains an iterator into a list in the order it yields ids, so a backward walk gives descending
// ids. The extra next after the end checks that an exhausted iterator goes on returning -1.
std::vector<int64_t> Iterate(const HybridBitSet& set, bool forward) {
    HybridBitSetIterator it(forward);
    it.reset(set);
    std::vector<int64_t> ids;
    for (int64_t id = it.next(); id >= 0; id = it.next()) {
        ids.push_back(id);
    }
    EXPECT_EQ(it.next(), -1);
    return ids;
}

// Every view of the set agrees with the model: next_set, the count, both iterator directions and test.
void ExpectContents(const HybridBitSet& set, const Ids& model) {
    // A failed ASSERT leaves only this helper, not the calling test, so a caller carries on with
    // its later steps after a mismatch.
    ASSERT_EQ(NextSetIds(set), model);
    ASSERT_EQ(set.count(), static_cast<int64_t>(model.size()));
    const std::vector<int64_t> forward = Iterate(set, true);
    ASSERT_EQ(forward, std::vector<int64_t>(model.begin(), model.end()));
    const std::vector<int64_t> backward = Iterate(set, false);
    ASSERT_EQ(backward, std::vector<int64_t>(model.rbegin(), model.rend()));
    for (int64_t id : model) {
        ASSERT_TRUE(set.test(id)) << id;
    }
}

// No bit at or above the size, in either mode.
void ExpectNothingAboveSize(const HybridBitSet& set) {
    const auto size = static_cast<uint64_t>(set.size());
    // The size is unsigned here, so size - 1 below would wrap to a huge page number for an empty
    // set.
    if (size == 0) {
        return;
    }
    if (!set.is_sparse()) {
        // With size 100 the last word is word 3, and shifting it by 100 % 32 = 4 leaves bits 100
        // to 127, which must be zero. A multiple of 32 fills its last word, so a shift by 0 would
        // test valid ids and is skipped.
        if (size % 32 != 0) {
            EXPECT_EQ(set.words()[set.word_count() - 1] >> (size % 32), 0u);
        }
        return;
    }
    // The last page is the one that holds size - 1: with 8192 bits to a page, size 16384 ends in
    // page 1, not page 2. The two page numbers after it must have no page.
    const uint64_t lastPage = (size - 1) >> HybridBitSet::kPageShift;
    for (uint64_t number = lastPage + 1; number < lastPage + 3; ++number) {
        EXPECT_EQ(set.page(number), nullptr);
    }
    // A missing page has no bits to check. Otherwise the scan starts at the size's offset in its
    // page, for example bit 40 for size 8232; an offset of 0 means the size ends exactly at the
    // page edge and nothing lies above it.
    if (const uint32_t* page = set.page(lastPage)) {
        for (uint64_t bit = size & (HybridBitSet::kPageBits - 1); bit != 0 && bit < HybridBitSet::kPageBits;
             ++bit) {
            ASSERT_EQ((page[bit >> 5] >> (bit & 31)) & 1u, 0u) << bit;
        }
    }
}

// The mode must be chosen before the size, because a change of mode releases the contents and sets
// the size to 0.
void Init(HybridBitSet& set, bool sparse, int64_t size) {
    set.set_sparse(sparse);
    set.reset(size);
}

// The parameter is the mode: true runs a test on a sparse set, false on a dense one.
class HybridBitSetModes : public ::testing::TestWithParam<bool> {
protected:
    bool sparse() const { return GetParam(); }

    void Make(HybridBitSet& set, int64_t size) const {
        set.set_sparse(sparse());
        set.reset(size);
    }
};

TEST_P(HybridBitSetModes, IdsOutsideTheSetAreIgnored) {
    HybridBitSet set;
    Make(set, 100);
    set.set(100);
    set.set(-1);
    const std::vector<int64_t> many = {-5, 100, 1000000};
    set.set_many(many);
    const std::vector<int32_t> offsets = {-1, 1, 0x7FFFFFFF};
    // The base is the largest int64_t, so adding 1 or 0x7FFFFFFF does not fit in the type, and
    // adding -1 still lands far above the size. No id may be set by this call.
    set.set_many_offset(std::numeric_limits<int64_t>::max(), offsets);
    // From base 99 the offsets give 98, 100 and a number above two thousand million, so one id is
    // inside the size of 100 and the others are dropped.
    set.set_many_offset(99, offsets);
    set.reset_bit(-1);
    set.reset_bit(100);
    EXPECT_FALSE(set.test(100));
    EXPECT_FALSE(set.test(-1));
    // Only 99 + (-1) landed inside.
    ExpectContents(set, {98});
    ExpectNothingAboveSize(set);
}

TEST_P(HybridBitSetModes, SetRangeSetsInclusiveRuns) {
    struct Case {
        const char* name;
        int64_t first;
        int64_t last;
        int64_t expectedFirst;  // the run expected, or -1 for none
        int64_t expectedLast;
    };

    constexpr int64_t kSize = 40000;
    const Case cases[] = {
        {"within words", 5, 70, 5, 70},
        {"one bit", 0, 0, 0, 0},
        {"one word", 32, 63, 32, 63},
        {"across a page edge", 8191, 8192, 8191, 8192},
        {"across several pages", 100, 30000, 100, 30000},
        {"up to the last id", 39990, 39999, 39990, 39999},
        {"first above last is ignored", 9, 8, -1, -1},
        {"last at the size is ignored", 39990, 40000, -1, -1},
        {"negative first is ignored", -1, 5, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HybridBitSet set;
        Make(set, kSize);
        set.set_range(c.first, c.last);
        Ids model;
        // For a row that expects nothing, expectedFirst is -1, the loop does not run and the model
        // stays empty. Such a range is dropped whole, not trimmed: 39990 to 40000 sets none of its
        // ids.
        for (int64_t id = c.expectedFirst; c.expectedFirst >= 0 && id <= c.expectedLast; ++id) {
            model.insert(id);
        }
        ExpectContents(set, model);
        ExpectNothingAboveSize(set);
    }
}

TEST(HybridBitSet, DenseSetRangeFillsWholeWords) {
    HybridBitSet set;
    Init(set, false, 100);
    set.set_range(5, 70);
    ASSERT_EQ(set.word_count(), 4u);
    // The range starts at bit 5, so word 0 loses its five low bits. Ids 64 to 70 are the seven low
    // bits of word 2, hence 0x7F, and word 3 is allocated for ids 96 to 99 but stays zero.
    EXPECT_EQ(set.words()[0], 0xFFFFFFE0u);
    EXPECT_EQ(set.words()[1], 0xFFFFFFFFu);
    EXPECT_EQ(set.words()[2], 0x7Fu);
    EXPECT_EQ(set.words()[3], 0u);
}

TEST_P(HybridBitSetModes, NextSetFindsTheFirstIdAbovePosition) {
    HybridBitSet set;
    Make(set, 20000);
    EXPECT_EQ(set.next_set(-1), -1);
    set.set(40);
    set.set(9000);

    struct Case {
        int64_t position;
        int64_t expected;
    };

    // The position itself is excluded: 39 finds 40, but 40 moves on to 9000, which lies in another
    // page. Any negative position here acts like -1, and one beyond the size gives -1 instead of
    // failing.
    const Case cases[] = {
        {-1, 40}, {-7, 40}, {39, 40}, {40, 9000}, {8999, 9000}, {9000, -1}, {19999, -1}, {1000000, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(set.next_set(c.position), c.expected);
    }
}

TEST_P(HybridBitSetModes, InvertComplementsOnlyIdsBelowTheSize) {
    // The sizes cover a partly used word (40), whole words in a partly used page (64), a partly
    // used second page (8232) and two full pages (16384). Only the partly used ones have spare
    // bits that the complement must leave at zero.
    for (int64_t size : {int64_t{40}, int64_t{64}, int64_t{8192 + 40}, int64_t{16384}}) {
        SCOPED_TRACE(size);
        HybridBitSet set;
        Make(set, size);
        set.set(3);
        set.invert();
        Ids model;
        for (int64_t id = 0; id < size; ++id) {
            if (id != 3) {
                model.insert(id);
            }
        }
        ExpectContents(set, model);
        ExpectNothingAboveSize(set);
        set.invert();
        ExpectContents(set, {3});
    }
    HybridBitSet set;
    Make(set, 40);
    set.invert();
    // words() is checked in dense mode only. Size 40 takes one full word and the low 8 bits of the
    // next, so the second word is 0xFF.
    if (!sparse()) {
        EXPECT_EQ(set.words()[0], 0xFFFFFFFFu);
        EXPECT_EQ(set.words()[1], 0xFFu);
    }
}

TEST_P(HybridBitSetModes, KeepUnsetAndCollectSetFilterByBit) {
    HybridBitSet set;
    Make(set, 100);
    set.set(2);
    set.set(12);
    std::vector<int64_t> ids = {1, 2, 3};
    // The list is filtered in place and keeps its order; 2 goes because its bit is set.
    set.keep_unset(ids);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));
    const std::vector<int32_t> offsets = {5, -8, 0, 2, 200};
    std::vector<int64_t> out = {77};
    // From base 10 the offsets give 15, 2, 10, 12 and 210. Only 2 and 12 are set, 210 lies past
    // the size, and the results come in the order of the offsets. The earlier 77 must be gone, so
    // the output is replaced and not appended to.
    set.collect_set(10, offsets, out);
    EXPECT_EQ(out, (std::vector<int64_t>{2, 12}));
}

TEST(HybridBitSet, AssignRangesMergesTouchingAndOverlappingPairs) {
    HybridBitSet set;
    Init(set, false, 100);
    set.set(5);
    // The pairs are inclusive and unsorted. 10 to 20 and 21 to 30 merge because they touch, 45 to
    // 47 vanishes inside 40 to 50, and 60 to 55 is dropped because it runs backwards.
    const std::deque<std::pair<int64_t, int64_t>> pairs = {{40, 50}, {10, 20}, {45, 47}, {21, 30}, {60, 55}};
    set.assign_ranges(pairs, 640);
    EXPECT_EQ(set.ranges(), (HybridBitSet::RangeList{{10, 30}, {40, 50}}));
    EXPECT_EQ(set.row_width(), 640);
    EXPECT_EQ(set.size(), 0);

    struct Case {
        int64_t id;
        bool in;
    };

    // The size is not consulted; the bits are gone.
    const Case cases[] = {{5, false},  {9, false}, {10, true}, {30, true},  {31, false},
                          {35, false}, {40, true}, {50, true}, {51, false}, {-1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(set.test(c.id), c.in);
    }
    // Ranges are not bits.
    EXPECT_EQ(set.next_set(-1), -1);
    // A reset returns to bits only.
    set.reset(100);
    EXPECT_FALSE(set.test(10));
    EXPECT_TRUE(set.ranges().empty());
}

TEST(HybridBitSet, AssignRangesKeepsExtremeIdsApart) {
    HybridBitSet set;
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Deciding whether two ranges touch by adding 1 to an end would overflow at kMax. The single
    // missing id kMax - 2 must keep the first two ranges apart, while the pair holding only kMax
    // is absorbed by the one that ends there.
    const std::vector<std::pair<int64_t, int64_t>> pairs = {{kMax - 1, kMax}, {5, kMax - 3}, {kMax, kMax}};
    set.assign_ranges(pairs, 0);
    EXPECT_EQ(set.ranges(), (HybridBitSet::RangeList{{5, kMax - 3}, {kMax - 1, kMax}}));
    EXPECT_FALSE(set.test(kMax - 2));
    EXPECT_TRUE(set.test(kMax));
}

TEST_P(HybridBitSetModes, IteratesBothWays) {
    struct Case {
        const char* name;
        int64_t size;
        std::vector<int64_t> ids;
    };

    const Case cases[] = {
        // The last page ends beyond the size: a backward start must not skip it.
        {"ids in the first and a partial last page", 70001, {3, 70000}},
        {"first and last ids", 16384, {0, 16383}},
        {"a run across a page edge", 20000, {8190, 8191, 8192, 8193}},
        {"empty", 5000, {}},
        {"one id", 1, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HybridBitSet set;
        Make(set, c.size);
        set.set_many(c.ids);
        EXPECT_EQ(Iterate(set, true), c.ids);
        // A backward walk must give exactly the forward list reversed, including for an empty set.
        EXPECT_EQ(Iterate(set, false), std::vector<int64_t>(c.ids.rbegin(), c.ids.rend()));
    }
    HybridBitSet set;
    Make(set, 70001);
    set.set(3);
    set.set(70000);
    HybridBitSetIterator backward(false);
    backward.reset(set);
    EXPECT_EQ(backward.next(), 70000);
    EXPECT_EQ(backward.next(), 3);
    EXPECT_EQ(backward.next(), -1);
    EXPECT_EQ(backward.next(), -1);
}

TEST_P(HybridBitSetModes, ResetClearsKeepsModeAndReusesStorage) {
    HybridBitSet set;
    Make(set, 50000);
    set.set_range(0, 49999);
    set.set_row_width(250);
    const uint64_t before = platform::mem::AllocationCount();
    set.reset(30000);
    EXPECT_EQ(set.is_sparse(), sparse());
    EXPECT_EQ(set.size(), 30000);
    ExpectContents(set, {});
    set.set_range(0, 29999);
    // At 8192 bits to a page, 50000 ids fill seven pages and 30000 ids need four, which leaves
    // three spare.
    if (sparse()) {
        // The seven pages became spare pages; four of them are taken back.
        EXPECT_EQ(set.page_count(), 4u);
        EXPECT_EQ(set.spare_page_count(), 3u);
    } else {
        // The word array is large enough and is kept.
        EXPECT_EQ(platform::mem::AllocationCount(), before);
    }
    // clear_bits drops the ids but keeps the size, so the set can be filled again at once. The
    // clear further down also drops the size, the row width and the spare pages, and keeps only
    // the mode.
    set.clear_bits();
    EXPECT_EQ(set.size(), 30000);
    ExpectContents(set, {});
    set.clear();
    EXPECT_EQ(set.size(), 0);
    EXPECT_EQ(set.row_width(), 0);
    EXPECT_EQ(set.spare_page_count(), 0u);
    EXPECT_EQ(set.is_sparse(), sparse());
}

TEST(HybridBitSet, ChangingModeReleasesTheContents) {
    HybridBitSet set;
    Init(set, false, 1000);
    set.set(7);
    set.set_sparse(true);
    EXPECT_EQ(set.size(), 0);
    EXPECT_EQ(set.words(), nullptr);
    set.reset(1000);
    set.set(7);
    EXPECT_EQ(set.page_count(), 1u);
    // Asking for the mode the set already has changes nothing, so id 7 survives; only a real
    // change of mode releases the contents.
    set.set_sparse(true);
    EXPECT_TRUE(set.test(7));
    set.set_sparse(false);
    EXPECT_EQ(set.page_count(), 0u);
    EXPECT_FALSE(set.test(7));
}

TEST_P(HybridBitSetModes, AssignCopiesModeSizesAndBits) {
    HybridBitSet source;
    Make(source, 20000);
    source.set_many(std::vector<int64_t>{1, 8192, 19999});
    source.set_row_width(100);
    // The target begins in each mode, with its own size and with id 4 set, so assign has to switch
    // the mode where it differs and leave no trace of the old contents.
    for (bool targetSparse : {false, true}) {
        SCOPED_TRACE(targetSparse);
        HybridBitSet target;
        Init(target, targetSparse, 5);
        target.set(4);
        target.assign(source);
        EXPECT_EQ(target.is_sparse(), sparse());
        EXPECT_EQ(target.size(), 20000);
        EXPECT_EQ(target.row_width(), 100);
        ExpectContents(target, {1, 8192, 19999});
        // The copy is independent of its source.
        target.reset_bit(8192);
        EXPECT_TRUE(source.test(8192));
    }
}

TEST(HybridBitSet, LargeSparseSetSkipsAbsentPages) {
    constexpr int64_t kSize = HybridBitSet::kSparseThreshold + 200;
    HybridBitSet set;
    Init(set, true, kSize);
    set.set(5);
    set.set(kSize - 1);
    // Pages exist only where an id was set, so two distant ids cost two pages however large the
    // size is. The searches that follow must pass over the gap between them in both directions.
    EXPECT_EQ(set.page_count(), 2u);
    EXPECT_EQ(set.next_set(5), kSize - 1);
    EXPECT_EQ(Iterate(set, false), (std::vector<int64_t>{kSize - 1, 5}));
    set.set_range(kSize - 20000, kSize - 10000);
    EXPECT_EQ(set.next_set(6), kSize - 20000);
}

// Random single, list and range operations against a std::set of the ids.
TEST_P(HybridBitSetModes, RandomOperationsMatchSet) {
    constexpr int64_t kSize = 50000;
    HybridBitSet set;
    Make(set, kSize);
    Ids model;
    // The seed is fixed for each mode, so a failing run can be repeated exactly.
    std::mt19937 random(sparse() ? 11 : 12);
    auto draw = [&](int64_t lo, int64_t hi) {
        return std::uniform_int_distribution<int64_t>(lo, hi)(random);
    };
    for (int step = 0; step < 4000; ++step) {
        // Ids reach ten beyond either end, so operations that must be ignored are mixed with valid
        // ones.
        const int64_t id = draw(-10, kSize + 10);
        switch (draw(0, 9)) {
            case 0:
            case 1:
                set.set(id);
                if (id >= 0 && id < kSize) {
                    model.insert(id);
                }
                break;
            case 2:
            case 3:
                set.reset_bit(id);
                model.erase(id);
                break;
            case 4: {
                // The end may pass the size by up to 5. The set then ignores the whole range, so
                // the model adds ids only when both ends are inside. An id drawn above kSize + 5
                // gives an end below its start, which changes nothing either.
                const int64_t last = std::min(id + draw(0, 20000), kSize + 5);
                set.set_range(id, last);
                if (id >= 0 && last < kSize) {
                    for (int64_t i = id; i <= last; ++i) {
                        model.insert(i);
                    }
                }
                break;
            }
            case 5: {
                std::vector<int64_t> ids;
                for (int i = 0; i < 20; ++i) {
                    // Clamping keeps each id inside the set, and it can produce duplicates near
                    // the ends, so reset_many also meets ids that are already clear.
                    ids.push_back(std::clamp<int64_t>(id + draw(-100, 100), 0, kSize - 1));
                }
                set.reset_many(ids);
                for (int64_t i : ids) {
                    model.erase(i);
                }
                break;
            }
            case 6: {
                std::vector<int64_t> ids;
                for (int i = 0; i < 20; ++i) {
                    ids.push_back(draw(0, kSize - 1));
                }
                // Built in the order drawn and with duplicates kept, so the comparison also fixes
                // the order in which keep_unset leaves the ids.
                std::vector<int64_t> expected;
                for (int64_t i : ids) {
                    if (!model.count(i)) {
                        expected.push_back(i);
                    }
                }
                set.keep_unset(ids);
                ASSERT_EQ(ids, expected);
                break;
            }
            case 7:
                // Runs in about one of 21 draws of this case, because rebuilding the model visits
                // all 50000 ids.
                if (draw(0, 20) == 0) {
                    set.invert();
                    Ids inverted;
                    for (int64_t i = 0; i < kSize; ++i) {
                        if (!model.count(i)) {
                            inverted.insert(i);
                        }
                    }
                    model.swap(inverted);
                }
                break;
            case 8: {
                // upper_bound gives the first id strictly above its argument, which is the rule
                // next_set follows.
                const auto it = model.upper_bound(id);
                ASSERT_EQ(set.next_set(id), it == model.end() ? -1 : *it) << id;
                break;
            }
            case 9:
                ASSERT_EQ(set.test(id), model.count(id) == 1) << id;
                break;
        }
        // The full comparison walks the whole set several times, so it runs on every 500th step
        // and once more at the end.
        if (step % 500 == 0) {
            ExpectContents(set, model);
            ExpectNothingAboveSize(set);
        }
    }
    ExpectContents(set, model);
}

Ids RandomIds(std::mt19937& random, int64_t size, int count) {
    Ids ids;
    for (int i = 0; i < count; ++i) {
        // Clustered, so that pages are shared, private or missing.
        const int64_t base = std::uniform_int_distribution<int64_t>(0, 4)(random) * 9000;
        // The five clusters start at multiples of 9000 and span 8001 ids, so they reach at most
        // 44000. With a smaller size the excess collapses onto size - 1. Duplicates merge, so
        // fewer than count ids may come back.
        ids.insert(std::min(size - 1, base + std::uniform_int_distribution<int64_t>(0, 8000)(random)));
    }
    return ids;
}

void Fill(HybridBitSet& set, bool sparse, int64_t size, const Ids& ids) {
    Init(set, sparse, size);
    set.set_many(std::vector<int64_t>(ids.begin(), ids.end()));
}

enum class Operation {
    Unite,
    Intersect,
    Subtract,
    ExclusiveOr
};

void Apply(HybridBitSet& a, const HybridBitSet& b, Operation operation) {
    switch (operation) {
        case Operation::Unite:
            a.unite(b);
            break;
        case Operation::Intersect:
            a.intersect(b);
            break;
        case Operation::Subtract:
            a.subtract(b);
            break;
        case Operation::ExclusiveOr:
            a.exclusive_or(b);
            break;
    }
}

// Computes the wanted result with the standard algorithms on sorted sets, then drops ids at or
// above size. The size to pass is that of the left operand, since an operation does not enlarge
// the set it changes.
Ids Expected(const Ids& a, const Ids& b, Operation operation, int64_t size) {
    Ids result;
    auto out = std::inserter(result, result.end());
    switch (operation) {
        case Operation::Unite:
            std::set_union(a.begin(), a.end(), b.begin(), b.end(), out);
            break;
        case Operation::Intersect:
            std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), out);
            break;
        case Operation::Subtract:
            std::set_difference(a.begin(), a.end(), b.begin(), b.end(), out);
            break;
        case Operation::ExclusiveOr:
            std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), out);
            break;
    }
    std::erase_if(result, [size](int64_t id) { return id >= size; });
    return result;
}

const Operation kOperations[] = {Operation::Unite, Operation::Intersect, Operation::Subtract,
                                 Operation::ExclusiveOr};

TEST_P(HybridBitSetModes, SetAlgebraMatchesSetOperations) {
    constexpr int64_t kSize = 45001;
    std::mt19937 random(21);
    for (int round = 0; round < 5; ++round) {
        const Ids a = RandomIds(random, kSize, 3000);
        const Ids b = RandomIds(random, kSize, 3000);
        for (Operation operation : kOperations) {
            SCOPED_TRACE(static_cast<int>(operation));
            HybridBitSet left;
            Fill(left, sparse(), kSize, a);
            HybridBitSet right;
            Fill(right, sparse(), kSize, b);
            Apply(left, right, operation);
            ExpectContents(left, Expected(a, b, operation, kSize));
            // With itself.
            HybridBitSet self;
            Fill(self, sparse(), kSize, a);
            // Both operands are one object, so the operation reads the storage it is changing.
            // Union and intersection must leave the ids as they were, while subtraction and
            // exclusive or must empty the set.
            Apply(self, self, operation);
            const bool keeps = operation == Operation::Unite || operation == Operation::Intersect;
            ExpectContents(self, keeps ? a : Ids{});
        }
    }
}

TEST_P(HybridBitSetModes, SetAlgebraAcrossModesAndSizes) {
    std::mt19937 random(5);
    const Ids a = RandomIds(random, 30000, 2000);
    const Ids b = RandomIds(random, 45000, 2000);
    for (Operation operation : kOperations) {
        SCOPED_TRACE(static_cast<int>(operation));
        for (bool otherSparse : {false, true}) {
            for (int64_t otherSize : {int64_t{30000}, int64_t{45000}}) {
                SCOPED_TRACE(otherSize);
                // The union with an empty set serves only as a filter that removes the ids of b
                // that do not fit otherSize. For 45000 it keeps them all.
                const Ids bInside = Expected(b, {}, Operation::Unite, otherSize);
                HybridBitSet left;
                Fill(left, sparse(), 30000, a);
                HybridBitSet right;
                Fill(right, otherSparse, otherSize, bInside);
                Apply(left, right, operation);
                // With a right operand of 45000 the ids from 30000 up have no place on the left,
                // so unite and exclusive_or must leave them out.
                ExpectContents(left, Expected(a, bInside, operation, 30000));
                ExpectNothingAboveSize(left);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HybridBitSetModes, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Sparse" : "Dense");
});

TEST(HybridBitSet, FailedDenseResetLeavesSizeZero) {
    HybridBitSet set;
    Init(set, false, 100);
    set.set(3);
    {
        // Growing from 100 to 1000 ids needs a larger word array, and the first allocation is the
        // one refused.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_THROW(set.reset(1000), std::bad_alloc);
    }
    EXPECT_EQ(set.size(), 0);
    EXPECT_EQ(set.word_count(), 0u);
    EXPECT_FALSE(set.test(3));
    // With the size at 0 this id is out of range and ignored, so nothing is written to storage
    // that is gone. The later reset to 1000 makes the same object usable again.
    set.set(3);
    EXPECT_EQ(set.next_set(-1), -1);
    set.reset(1000);
    set.set(999);
    EXPECT_EQ(set.next_set(-1), 999);
}

// Each sparse operation that creates pages, failed at every allocation it makes: std::bad_alloc and a set
// whose bits are a part of the result, or (where a page only could not be kept for reuse) the whole result;
// no page lost (AddressSanitizer reports leaks); then a retry that succeeds.
TEST(HybridBitSet, FailedPageAllocationThrowsAndLeavesSetConsistent) {
    constexpr int64_t kSize = 50000;

    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*run)(HybridBitSet& set, const HybridBitSet& other);
    };

    const Case cases[] = {
        {"set",
         [](HybridBitSet& set, const HybridBitSet&) {
             set.set(40000);
         }},
        {"set_range",
         [](HybridBitSet& set, const HybridBitSet&) {
             set.set_range(10, 30000);
         }},
        {"invert",
         [](HybridBitSet& set, const HybridBitSet&) {
             set.invert();
         }},
        {"unite",
         [](HybridBitSet& set, const HybridBitSet& other) {
             set.unite(other);
         }},
        {"exclusive_or",
         [](HybridBitSet& set, const HybridBitSet& other) {
             set.exclusive_or(other);
         }},
        {"assign",
         [](HybridBitSet& set, const HybridBitSet& other) {
             set.assign(other);
         }},
    };
    HybridBitSet other;
    Init(other, true, kSize);
    other.set_range(20000, 45000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ids expected;
        // A first run without failures counts the allocations of the operation and records its
        // full result. The loop below then refuses each of them in turn.
        uint64_t allocations;
        {
            HybridBitSet set;
            Init(set, true, kSize);
            set.set(1);
            // Taken after id 1 is set, so the page made for that id is not counted; the runs below
            // likewise arm the failure only after set(1).
            const uint64_t before = platform::mem::AllocationCount();
            c.run(set, other);
            allocations = platform::mem::AllocationCount() - before;
            expected = NextSetIds(set);
        }
        // With a count of 0 the loop would not run and the case would pass without testing
        // anything.
        ASSERT_GT(allocations, 0u);
        for (uint64_t k = 1; k <= allocations; ++k) {
            SCOPED_TRACE(k);
            HybridBitSet set;
            Init(set, true, kSize);
            set.set(1);
            bool threw = false;
            {
                platform::mem::ScopedAllocationFailure fail({.failAt = k});
                try {
                    c.run(set, other);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                // Shows that the run really reached allocation k, so a run that ends without an
                // exception has survived a refusal and not merely missed it.
                EXPECT_TRUE(fail.Triggered());
            }
            ExpectNothingAboveSize(set);
            const Ids partial = NextSetIds(set);
            if (threw) {
                // A partial result may lack ids but must not hold one that the finished operation
                // would not, such as an old id that assign should have dropped.
                EXPECT_TRUE(std::includes(expected.begin(), expected.end(), partial.begin(), partial.end()));
            } else {
                EXPECT_EQ(partial, expected);
            }
            // The retry works on a newly built set, while other is shared by all runs, so a failed
            // run that had altered other would show up here.
            HybridBitSet retry;
            Init(retry, true, kSize);
            retry.set(1);
            c.run(retry, other);
            EXPECT_EQ(NextSetIds(retry), expected);
        }
    }
}

TEST(HybridBitSet, FailedIteratorResetDetachesTheIterator) {
    HybridBitSet set;
    Init(set, true, 100000);
    set.set_many(std::vector<int64_t>{5, 50000});
    HybridBitSetIterator it;
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_THROW(it.reset(set), std::bad_alloc);
    }
    // After the failed reset the iterator must behave as if it had no set and report the end at
    // once. The same object can then be reset again, and without a direction argument it yields
    // the lower id first.
    EXPECT_EQ(it.next(), -1);
    it.reset(set);
    EXPECT_EQ(it.next(), 5);
    EXPECT_EQ(it.next(), 50000);
}

}  // namespace
}  // namespace meridane
