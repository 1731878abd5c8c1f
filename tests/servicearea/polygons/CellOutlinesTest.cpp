/*
 * Checks how FillOutlineSpans turns outline cells into the set of cells they enclose. The first
 * test runs each case with dense and sparse storage and compares the ids read back by SetCells
 * with the expected ones. An id is row times kColumns plus column, so a gap between neighbours in
 * id order can run past the end of a row, and the gap marks are what keep such a gap empty.
 */
#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "containers/HybridBitSet.h"
#include "servicearea/polygons/cell_outlines.h"

namespace meridane {
namespace {

constexpr int64_t kColumns = 10;

std::set<int64_t> SetCells(const HybridBitSet& set) {
    std::set<int64_t> ids;
    for (int64_t id = set.next_set(-1); id >= 0; id = set.next_set(id)) {
        ids.insert(id);
    }
    return ids;
}

// The cells of columns c0..c1 and rows r0..r1.
std::set<int64_t> Block(int64_t c0, int64_t r0, int64_t c1, int64_t r1) {
    std::set<int64_t> ids;
    for (int64_t r = r0; r <= r1; ++r) {
        for (int64_t c = c0; c <= c1; ++c) {
            ids.insert(r * kColumns + c);
        }
    }
    return ids;
}

TEST(CellOutlinesTest, FillOutlineSpansFillsBetweenUnmarkedOutlineCells) {
    struct Case {
        const char* name;
        std::vector<uint64_t> outline;
        GapMarks marks;
        std::set<int64_t> filled;
    };

    // A 5 x 4 block (columns 2-6, rows 2-5) outlined clockwise from its top left cell, with the cells right
    // of its right column marked as a trace marks them.
    const std::vector<uint64_t> block = {52, 53, 54, 55, 56, 46, 36, 26, 25, 24, 23, 22, 32, 42};
    // In id order the block has 26 followed by 32; mark 27, right after 26, keeps 27 to 31 empty.
    // No mark follows 32, so the gap up to 36 is filled with 33 to 35.
    const Case cases[] = {
        {"single cell", {34}, {}, {34}},
        {"one row, no mark", {36, 32}, {}, Block(2, 3, 6, 3)},
        {"one row, the next cell marked", {32, 36}, {33}, {32, 36}},
        {"block, right side marked", block, {27, 37, 47, 57}, Block(2, 2, 6, 5)},
        {"repeated cells", {32, 32, 34}, {}, {32, 33, 34}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool sparse : {false, true}) {
            HybridBitSet cells;
            cells.set_sparse(sparse);
            cells.reset(kColumns * 8);
            cells.set_row_width(kColumns);
            // No case expects cell 79, so it has to disappear when the last argument is true.
            cells.set(79);
            std::vector<uint64_t> outline = c.outline;
            FillOutlineSpans(cells, outline, c.marks, true);
            EXPECT_EQ(SetCells(cells), c.filled);
            // The outline is passed as a copy because the call sorts it in place.
            EXPECT_TRUE(std::is_sorted(outline.begin(), outline.end()));
            EXPECT_EQ(cells.row_width(), kColumns);
        }
    }
}

TEST(CellOutlinesTest, FillOutlineSpansWithoutResetKeepsTheSet) {
    HybridBitSet cells;
    cells.reset(kColumns * 8);
    cells.set(79);
    std::vector<uint64_t> outline = {40, 43};
    // With false the fill adds to what is there: 41 and 42 join the outline cells 40 and 43, and
    // 79 stays.
    FillOutlineSpans(cells, outline, {}, false);
    EXPECT_EQ(SetCells(cells), (std::set<int64_t>{40, 41, 42, 43, 79}));
}

}  // namespace
}  // namespace meridane
