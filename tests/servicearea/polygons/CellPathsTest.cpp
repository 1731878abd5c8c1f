/*
 * Tests the way of a polyline into stored bytes and back. SampleCellPath turns vertices into a
 * list of packed cells, EncodeCellPath writes the moves between cells as codes, and
 * CompressCellPath puts the first cell in front of them as two LEB128 numbers; DecodeCellPath and
 * ExpandCellPath go the other way. Sampling is compared with a separate grid traversal and with
 * hand-written paths, the codes with literal bytes and round trips. The helpers at the top convert
 * between packed cells and plain column and row pairs, so that a failed comparison prints readable
 * numbers.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "servicearea/polygons/cell_paths.h"
#include "tests/support/GridTraversal.h"

namespace meridane {
namespace {

using Cells = std::vector<std::pair<int64_t, int64_t>>;

Cells Unpacked(const CellList& path) {
    Cells cells;
    for (const uint64_t cell : path) {
        cells.emplace_back(CellColumn(cell), CellRow(cell));
    }
    return cells;
}

// The casts keep the low 32 bits, so columns and rows must lie in 0 to 2^32 - 1 for the result to
// mean the same cells.
CellList Packed(const Cells& cells) {
    CellList path;
    for (const auto& [column, row] : cells) {
        path.push_back(PackCell(static_cast<uint32_t>(column), static_cast<uint32_t>(row)));
    }
    return path;
}

// The third coordinate is a constant 7.0 that no expected path takes into account; cells follow
// from x and y alone.
CellPathVertices Vertices(const std::vector<std::pair<double, double>>& xy) {
    CellPathVertices vertices;
    for (const auto& [x, y] : xy) {
        vertices.push_back({x, y, 7.0});
    }
    return vertices;
}

std::vector<uint8_t> Bytes(const CellBytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// True when each cell shares a side with the one before it, so a diagonal step or a repeated cell
// fails. Paths of no cell or one cell pass.
bool FourConnected(const CellList& path) {
    for (size_t i = 1; i < path.size(); ++i) {
        // Widened to 64 bits before subtracting, so that a step west or south gives -1 and not a
        // huge unsigned number.
        const int64_t dc = int64_t{CellColumn(path[i])} - CellColumn(path[i - 1]);
        const int64_t dr = int64_t{CellRow(path[i])} - CellRow(path[i - 1]);
        if (std::llabs(dc) + std::llabs(dr) != 1) {
            return false;
        }
    }
    return true;
}

// Random polylines of two to six vertices over a grid of 40 x 40 cells whose origin is not at zero, each
// compared with the textbook traversal; polylines that pass within a hundredth of a cell of a corner are
// drawn again, since there the order of the crossings is a matter of rounding.
TEST(SampleCellPath, EqualsTheGridTraversalOnRandomPolylines) {
    std::mt19937 random(20261227);
    const double size = 5.0;
    // The origin is negative in x and no multiple of the cell size, so a sampler that forgot to
    // subtract it would give other cells.
    const double x0 = -137.25;
    const double y0 = 42.5;
    std::uniform_real_distribution<double> coordinate(0.0, 40 * size);
    std::uniform_int_distribution<int> vertexCount(2, 6);
    int compared = 0;
    int multiCell = 0;
    // Redrawn polylines use up attempts but do not count as compared. The limit of 4000 ends the
    // loop even if nearly all were redrawn, and the check for 1500 afterwards then fails.
    for (int attempt = 0; attempt < 4000 && compared < 1500; ++attempt) {
        std::vector<std::pair<double, double>> xy;
        const int n = vertexCount(random);
        for (int i = 0; i < n; ++i) {
            xy.emplace_back(x0 + coordinate(random), y0 + coordinate(random));
        }
        const testsupport::GridTraversal oracle = testsupport::TraverseGrid(xy, size, x0, y0, size / 100);
        if (oracle.nearCorner) {
            continue;
        }
        CellList path;
        ASSERT_TRUE(SampleCellPath(Vertices(xy), size, x0, y0, path));
        ASSERT_EQ(oracle.cells, Unpacked(path)) << "polyline " << compared;
        EXPECT_TRUE(FourConnected(path));
        ++compared;
        multiCell += path.size() > 20 ? 1 : 0;
    }
    EXPECT_EQ(compared, 1500);
    // Guards the test itself: more than two thirds of the polylines must cross over 20 cells, or
    // the comparison would rest on short paths.
    EXPECT_GT(multiCell, 1000);
}

// The westward case can be followed by hand: from (16, 11) to (1, 1) the line meets x = 15, y =
// 10, x = 10, y = 5 and x = 5 in that order, which gives the cells (3, 2), (2, 2), (2, 1), (1, 1),
// (1, 0) and (0, 0). In the back and forth case the turning cell is listed once, while cells
// crossed again on the way back are listed again.
TEST(SampleCellPath, FixedCases) {
    const double s = 5.0;

    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> xy;
        Cells expected;
    };

    // clang-format off
    const Case cases[] = {
        // Exactly through the corner of four cells: the bisection never meets a third cell and falls back
        // to the next cell's column and the current cell's row.
        {"through a corner", {{0.5 * s, 0.5 * s}, {1.5 * s, 1.5 * s}}, {{0, 0}, {1, 0}, {1, 1}}},
        {"all vertices in one cell", {{1.0, 1.0}, {4.0, 2.0}, {2.0, 4.5}}, {{0, 0}}},
        {"one vertex", {{12.0, 7.0}}, {{2, 1}}},
        {"westward and south", {{3 * s + 1, 2 * s + 1}, {1, 1}}, {{3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 0}, {0, 0}}},
        {"back and forth", {{1, 1}, {2 * s + 1, 1}, {1, 1}}, {{0, 0}, {1, 0}, {2, 0}, {1, 0}, {0, 0}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellList path;
        ASSERT_TRUE(SampleCellPath(Vertices(c.xy), s, 0.0, 0.0, path));
        EXPECT_EQ(c.expected, Unpacked(path));
    }
}

// In the case with too many cells both ends fit into 32 bits, so it is the length of the path,
// about 2e8 steps, that is refused. The case beyond 2^32 fails on the column, as 5e9 is more than
// 4294967296.
TEST(SampleCellPath, RefusesInputOutsideTheGrid) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> xy;
        double size;
    };

    // clang-format off
    const Case cases[] = {
        {"west of the origin", {{-0.5, 1.0}, {3.0, 1.0}}, 1.0},
        {"south of the origin", {{1.0, 1.0}, {1.0, -3.0}}, 1.0},
        {"beyond 2^32 cells", {{0.0, 0.0}, {5e9, 0.0}}, 1.0},
        {"NaN vertex", {{0.0, 0.0}, {nan, 1.0}}, 1.0},
        {"infinite vertex", {{inf, 0.0}, {1.0, 1.0}}, 1.0},
        {"zero size", {{0.0, 0.0}, {1.0, 1.0}}, 0.0},
        {"negative size", {{0.0, 0.0}, {1.0, 1.0}}, -1.0},
        {"NaN size", {{0.0, 0.0}, {1.0, 1.0}}, nan},
        {"too many cells for one feature", {{0.0, 0.0}, {1e8, 1e8}}, 1.0},
        {"no vertex", {}, 1.0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a cell in it, so the test also shows that a refused call empties the output.
        CellList path{PackCell(1, 1)};
        EXPECT_FALSE(SampleCellPath(Vertices(c.xy), c.size, 0.0, 0.0, path));
        EXPECT_TRUE(path.empty());
    }
}

// Unsigned LEB128, checked against the examples of the DWARF standard (7.6).
TEST(CompressCellPath, StartsWithTheFirstCellAsLeb128) {
    struct Case {
        uint32_t column;
        uint32_t row;
        std::vector<uint8_t> expected;
    };

    // Each byte carries seven bits, lowest first, and its top bit says that more follow. 12857 is
    // 57 + 100 * 128, so it becomes 0x39 with the top bit set, 0xB9, and then 0x64. The largest
    // column needs five bytes, the last holding its top four bits.
    const Case cases[] = {
        {2, 127, {0x02, 0x7F}},
        {128, 129, {0x80, 0x01, 0x81, 0x01}},
        {130, 12857, {0x82, 0x01, 0xB9, 0x64}},
        {0xFFFFFFFFu, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // A one-cell path is stored as its first cell alone.
        CellBytes stored;
        CompressCellPath(CellList{PackCell(c.column, c.row)}, stored);
        EXPECT_EQ(c.expected, Bytes(stored));
        CellList back;
        ASSERT_TRUE(ExpandCellPath(stored, back));
        EXPECT_EQ(CellList{PackCell(c.column, c.row)}, back);
    }
}

// In the expected bytes the last decimal digit is the step into the next run: 1 east, 3 north, 5
// west, 7 south, with the diagonals 2, 4, 6 and 8 between them. The digits before it describe the
// run, which counts the cell just reached: 135 is a step west and then a run of three west. Longer
// runs take a second byte with the count, as in 247, 4.
TEST(EncodeCellPath, ChainCodes) {
    struct Case {
        const char* name;
        Cells path;
        std::vector<uint8_t> expected;
    };

    // 301 cells, of which the first is the start and is not encoded. A count fits one byte, so the
    // other 300 are split into 255 and 45.
    Cells east300;
    for (int64_t c = 0; c <= 300; ++c) {
        east300.emplace_back(1000 + c, 50);
    }
    // clang-format off
    const Case cases[] = {
        // The step into the first run cell is east, then a run of 255 and one of 45 cells.
        {"300 cells east", east300, {211, 255, 211, 45}},
        {"one diagonal step north-east", {{5, 5}, {6, 6}}, {2}},
        {"one diagonal step north-west", {{5, 5}, {4, 6}}, {4}},
        {"one diagonal step south-west", {{5, 5}, {4, 4}}, {6}},
        {"one diagonal step south-east", {{5, 5}, {6, 4}}, {8}},
        {"a step east, then the run north from the cell reached", {{5, 5}, {6, 5}, {6, 6}}, {21}},
        {"a step north then a run of two north", {{5, 5}, {5, 6}, {5, 7}}, {23}},
        {"a run of three west", {{5, 5}, {4, 5}, {3, 5}, {2, 5}}, {135}},
        {"a run of four south", {{5, 5}, {5, 4}, {5, 3}, {5, 2}, {5, 1}}, {247, 4}},
        {"one cell", {{5, 5}}, {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CellList path = Packed(c.path);
        CellBytes code;
        EncodeCellPath(path, code);
        EXPECT_EQ(c.expected, Bytes(code));
        CellList decoded;
        // The code holds moves only, so the decoder must be given the first cell; for a path of
        // one cell the code is empty.
        DecodeCellPath(path.front(), code, decoded);
        EXPECT_EQ(path, decoded);
    }
}

// Random walks with long straight runs, turns and reversals, from cells near 2^30 as the indexed area puts
// them, read back exactly.
TEST(CompressCellPath, RoundTripsRandomWalks) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> direction(0, 3);
    std::uniform_int_distribution<int> runLength(1, 600);
    const int64_t moves[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int walk = 0; walk < 200; ++walk) {
        Cells cells{{(int64_t{1} << 30) + walk, (int64_t{1} << 30) - walk}};
        // At most 20 legs of 600 cells, so a walk moves no more than 12000 cells from its start
        // and stays far from both ends of the 32-bit range.
        const int legs = 1 + walk % 20;
        for (int leg = 0; leg < legs; ++leg) {
            const int d = direction(random);
            // Every third walk has legs of up to 600 cells, beyond what one count byte holds; the
            // others have legs of one to five cells, which exercise the short run codes.
            const int n = walk % 3 == 0 ? runLength(random) : 1 + runLength(random) % 5;
            for (int i = 0; i < n; ++i) {
                cells.emplace_back(cells.back().first + moves[d][0], cells.back().second + moves[d][1]);
            }
        }
        const CellList path = Packed(cells);
        CellBytes stored;
        CompressCellPath(path, stored);
        CellList back;
        ASSERT_TRUE(ExpandCellPath(stored, back));
        ASSERT_EQ(path, back) << "walk " << walk;
    }
}

// A bad first cell fails the read, but a code cut short only ends it: 211 without its count byte
// adds nothing, and the cell (4, 4) reached by code 1 is kept. In the case beyond 32 bits the
// fifth byte, 0x10, would set bit 32.
TEST(ExpandCellPath, StopsAtTheEndOfTheBytes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stored;
        bool read;
        Cells expected;
    };

    // clang-format off
    const Case cases[] = {
        {"a count byte beyond the end", {3, 4, 1, 211}, true, {{3, 4}, {4, 4}}},
        {"no row", {3}, false, {}},
        {"a column that ends inside its bytes", {0x80}, false, {}},
        {"a column beyond 32 bits", {0x80, 0x80, 0x80, 0x80, 0x10, 0}, false, {}},
        {"nothing", {}, false, {}},
        {"digits no encoder writes", {0, 0, 9, 59, 100}, true, {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {"west of column 0 wraps", {0, 0, 5}, true, {{0, 0}, {0xFFFFFFFF, 0}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CellList out;
        EXPECT_EQ(c.read, ExpandCellPath(c.stored, out));
        EXPECT_EQ(c.expected, Unpacked(out));
    }
}

}  // namespace
}  // namespace meridane
