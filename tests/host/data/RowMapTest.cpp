// The rows of a table by object id: the same answers as an ordered map for any ids, in id order, while ids
// that no row count justifies never size the vector.

#include "host/data/RowMap.h"

#include <limits>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace host {
namespace {

constexpr LONG kMin = std::numeric_limits<LONG>::min();
constexpr LONG kMax = std::numeric_limits<LONG>::max();

// A row telling its id, to see that rows stay under their ids.
RowMap::Row RowOf(LONG oid) {
    RowMap::Row row;
    row.emplace_back(static_cast<int32_t>(oid));
    return row;
}

void ExpectSame(const RowMap& rows, const std::map<LONG, LONG>& oracle) {
    ASSERT_EQ(rows.size(), oracle.size());
    std::vector<std::pair<LONG, LONG>> walked;
    for (const auto& [oid, row] : rows) {
        walked.emplace_back(oid, row.at(0).lVal);
    }
    const std::vector<std::pair<LONG, LONG>> expected(oracle.begin(), oracle.end());
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(rows.LastOid(), oracle.empty() ? 0 : oracle.rbegin()->first);
}

TEST(RowMapTest, AnswersAsAnOrderedMapForAnyIds) {
    // Ids in order, with gaps, repeated, zero, negative and at the ends of the range, and ids the vector
    // reaches only after they were kept apart.
    const struct {
        const char* label;
        std::vector<LONG> puts;
        std::vector<LONG> erases;
    } kCases[] = {
        {"ascending", {1, 2, 3, 4, 5}, {2}},
        {"gaps and repeats", {3, 9, 3, 1, 200, 9}, {9, 7}},
        {"outside ids", {0, -5, kMin, kMax, 1, 2}, {-5}},
        {"an id kept apart before the vector reaches it", {150, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        RowMap rows;
        std::map<LONG, LONG> oracle;
        for (const LONG oid : c.puts) {
            rows.SlotFor(oid) = RowOf(oid);
            oracle[oid] = oid;
        }
        for (const LONG oid : c.erases) {
            EXPECT_EQ(rows.Erase(oid), oracle.erase(oid) == 1);
        }
        ExpectSame(rows, oracle);
        for (LONG probe : {kMin, -6, -1, 0, 1, 2, 5, 8, 9, 10, 149, 150, 151, 199, 200, 201, kMax}) {
            const RowMap::Row* found = rows.Find(probe);
            ASSERT_EQ(found != nullptr, oracle.count(probe) == 1) << probe;
            const RowMap& view = rows;
            const auto it = view.upper_bound(probe);
            const auto expected = oracle.upper_bound(probe);
            ASSERT_EQ(it == view.end(), expected == oracle.end()) << probe;
            if (expected != oracle.end()) {
                EXPECT_EQ((*it).first, expected->first) << probe;
            }
        }
    }

    // A seeded run of puts and erases over a wide range.
    std::mt19937 random(7);
    std::uniform_int_distribution<LONG> near(1, 3000);
    std::uniform_int_distribution<int> choice(0, 9);
    RowMap rows;
    std::map<LONG, LONG> oracle;
    for (int i = 0; i < 20000; ++i) {
        const int pick = choice(random);
        const LONG oid = pick == 0 ? static_cast<LONG>(random()) : near(random);
        if (pick < 7) {
            rows.SlotFor(oid) = RowOf(oid);
            oracle[oid] = oid;
        } else {
            ASSERT_EQ(rows.Erase(oid), oracle.erase(oid) == 1);
        }
    }
    ExpectSame(rows, oracle);
    rows.Clear();
    ExpectSame(rows, {});
}

TEST(RowMapTest, FarIdsNeverSizeTheVector) {
    RowMap rows;
    for (const LONG oid : {kMax, LONG{1} << 30, LONG{100000}, LONG{5000}}) {
        rows.SlotFor(oid) = RowOf(oid);
    }
    EXPECT_EQ(rows.DenseSlots(), 0u);
    for (LONG oid = 1; oid <= 1000; ++oid) {
        rows.SlotFor(oid) = RowOf(oid);
    }
    // Within twice the rows and a little more, whatever ids came first.
    EXPECT_GE(rows.DenseSlots(), 1000u);
    EXPECT_LE(rows.DenseSlots(), 2 * rows.size() + 64);
    EXPECT_EQ(rows.size(), 1004u);
    EXPECT_EQ(rows.LastOid(), kMax);
}

}  // namespace
}  // namespace host
