/*
 * Checks CellRing, which gathers the neighbours of a group of cells, against a brute-force search
 * over ordinary sets. The main test feeds the same random cells in once as a bit set and once as a
 * list, with dense and sparse storage and with marking on and off. Marking changes the visited set
 * that is passed in, so each collection gets a freshly filled one.
 */
#include "servicearea/polygons/CellRing.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "containers/HybridBitSet.h"

namespace meridane {
namespace {

constexpr int64_t kColumns = 40;
constexpr int64_t kRows = 30;
constexpr int64_t kCells = kColumns * kRows;
// Left, right, and the same column one row back and one row on. They are added to plain ids, so
// the right neighbour of cell 39, the last of its row, is cell 40 in the next row; the brute force
// does the same.
const CellRing::Offsets kOffsets = {-1, 1, -static_cast<int32_t>(kColumns), static_cast<int32_t>(kColumns)};

void Fill(HybridBitSet& set, bool sparse, const std::set<int64_t>& ids) {
    set.set_sparse(sparse);
    set.reset(kCells);
    set.set_row_width(kColumns);
    for (const int64_t id : ids) {
        set.set(id);
    }
}

std::set<int64_t> RandomIds(std::mt19937& random, int64_t percent) {
    std::set<int64_t> ids;
    // Starts at 1 because a set holding cell 0 yields no neighbours, a case that has its own test
    // below.
    for (int64_t id = 1; id < kCells; ++id) {
        if (static_cast<int64_t>(random() % 100) < percent) {
            ids.insert(id);
        }
    }
    return ids;
}

// Brute force: every neighbour of every source at every offset that lies in the window and was not visited
// before, ascending; each once when visits are marked. Sources in the set are dropped when asked.
std::vector<uint64_t> Neighbours(const std::set<int64_t>& sources,
                                 const std::set<int64_t>& visited,
                                 bool mark,
                                 const std::set<int64_t>* dropped) {
    // A multiset, because without marks a cell is reported once per source that reaches it: with
    // sources 500 and 502, cell 501 appears twice.
    std::multiset<uint64_t> all;
    for (const int64_t c : sources) {
        for (const int32_t o : kOffsets) {
            const int64_t n = c + o;
            if (n >= 0 && n < kCells && !visited.contains(n) &&
                (dropped == nullptr || !dropped->contains(n))) {
                all.insert(static_cast<uint64_t>(n));
            }
        }
    }
    std::vector<uint64_t> result(all.begin(), all.end());
    if (mark) {
        result.erase(std::unique(result.begin(), result.end()), result.end());
    }
    return result;
}

TEST(CellRingTest, CollectsTheUnvisitedNeighboursAscending) {
    std::mt19937 random(31);
    for (int trial = 0; trial < 24; ++trial) {
        // Together with the line below this gives four combinations of storage and marking, six
        // trials each, while the share of set cells grows from 5 to 28 percent.
        const bool sparse = trial % 2 == 1;
        const bool mark = trial % 4 >= 2;
        SCOPED_TRACE(trial);
        const std::set<int64_t> ids = RandomIds(random, 5 + trial);
        const std::set<int64_t> seen = RandomIds(random, 10);
        HybridBitSet set;
        Fill(set, sparse, ids);
        HybridBitSet visited;
        Fill(visited, sparse, seen);

        CellRing ring;
        ring.CollectFromSet(set, true, mark, visited, kOffsets);
        EXPECT_TRUE(ring.flag());
        EXPECT_EQ(ring.mark_visited(), mark);
        EXPECT_EQ(ring.cells(), Neighbours(ids, seen, mark, &ids));
        for (const uint64_t n : ring.cells()) {
            ASSERT_FALSE(set.test(static_cast<int64_t>(n)));
        }
        // With marks, every neighbour gathered is visited now, cells of the set included.
        const std::vector<uint64_t> reached = Neighbours(ids, seen, true, nullptr);
        // The cells reached exclude those seen before, so the two counts can be added without
        // counting a cell twice.
        EXPECT_EQ(visited.count(),
                  static_cast<int64_t>(seen.size()) + (mark ? static_cast<int64_t>(reached.size()) : 0));

        const std::vector<uint64_t> list(ids.begin(), ids.end());
        HybridBitSet visitedAgain;
        Fill(visitedAgain, sparse, seen);
        CellRing listRing;
        // Given false, the list form keeps neighbours that are themselves sources, so nothing is
        // dropped from the expected list.
        listRing.CollectFromList(list, false, mark, visitedAgain, kOffsets);
        EXPECT_EQ(listRing.cells(), Neighbours(ids, seen, mark, nullptr));
    }
}

// A set holding cell 0 gives no neighbours at all.
TEST(CellRingTest, CellZeroEndsTheWalk) {
    HybridBitSet set;
    Fill(set, false, {0, 500, 501});
    HybridBitSet visited;
    Fill(visited, false, {});
    CellRing ring;
    // Cells 500 and 501 have free neighbours, yet the result is empty. Marking is on, so the count
    // of zero shows that not even the neighbours of cell 0 were visited.
    ring.CollectFromSet(set, false, true, visited, kOffsets);
    EXPECT_TRUE(ring.cells().empty());
    EXPECT_EQ(visited.count(), 0);
}

}  // namespace
}  // namespace meridane
