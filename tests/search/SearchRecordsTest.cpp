// The queue's tie key of search records summarises the order after the cost: of two records of equal cost,
// the one the order puts first never has the larger tie key, over seeds and linked records, levels inside
// and outside the coded range and edge ids beyond its 28 bits.

#include "search/SearchRecords.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace meridane {
namespace {

TEST(SearchRecordTraitsTest, TieKeysNeverContradictTheOrderOfEqualCosts) {
    SearchRecord parent{};
    std::vector<SearchRecord> records;
    for (SearchRecord* prev : {static_cast<SearchRecord*>(nullptr), &parent}) {
        for (const int32_t level : {-2, 0, 1, 6, 7, 12}) {
            for (const int64_t edge : {int64_t{-1}, int64_t{0}, int64_t{5}, (int64_t{1} << 28) - 1,
                                       int64_t{1} << 28, int64_t{1} << 40}) {
                for (const int32_t direction : {1, 2}) {
                    SearchRecord r{};
                    r.Cost = 42.0;
                    r.Prev = prev;
                    r.HierLevel = level;
                    r.EdgeEID = edge;
                    r.Direction = direction;
                    r.LastExtEdgeEID = -1;
                    records.push_back(r);
                }
            }
        }
    }
    for (const SearchRecord& a : records) {
        for (const SearchRecord& b : records) {
            if (SearchRecordTraits::before(&a, &b)) {
                EXPECT_LE(SearchRecordTraits::tie_key(&a), SearchRecordTraits::tie_key(&b))
                    << "seed " << (a.Prev == nullptr) << "/" << (b.Prev == nullptr) << ", level "
                    << a.HierLevel << "/" << b.HierLevel << ", edge " << a.EdgeEID << "/" << b.EdgeEID;
            }
        }
    }
    // The key separates what it codes: a seed before a linked record, a lower level, a lower edge.
    const auto key = [&](bool seed, int32_t level, int64_t edge) {
        SearchRecord r{};
        r.Prev = seed ? nullptr : &parent;
        r.HierLevel = level;
        r.EdgeEID = edge;
        return SearchRecordTraits::tie_key(&r);
    };
    EXPECT_LT(key(true, 3, 900), key(false, 1, 1));
    EXPECT_LT(key(false, 1, 900), key(false, 2, 1));
    EXPECT_LT(key(false, 2, 899), key(false, 2, 900));
}

}  // namespace
}  // namespace meridane
