/*
 * Checks the raster steps that turn a set of reached cells into an outline polygon: tracing a
 * boundary, filling what it encloses, widening it by a disc, thinning the ring and building or
 * subtracting polygons. A fixture loads an index state, opens a window over it and hands tests a
 * builder that points at that state, together with one bit set that a test fills, traces and reads
 * back. Results are compared with small hand-written tables, with brute-force searches over cells,
 * or with GEOS geometry. Several builder calls depend on what an earlier call left in the
 * builder's members, so the tests set or clear those members by hand and the order of calls
 * matters.
 */
#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "platform/vertexa.h"

#include "servicearea/polygons/polygon_geometry.h"
#include "tests/servicearea/polygons/GeosPolygons.h"
#include "tests/servicearea/polygons/IndexNetwork.h"

namespace meridane {
namespace {

using testing::Geos;
using testing::IndexReference;
using testing::MakeIndexDataset;
using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Point;

// This must equal the sampling level chosen in SetUp, because Corner, Squares and the expected
// areas turn cell counts into metres with it.
constexpr double kCell = 5.0;

// The raster routines with their members opened to the tests.
class RasterBuilder : public ServiceAreaPolygonBuilder {
public:
    using ServiceAreaPolygonBuilder::ServiceAreaPolygonBuilder;

    using ServiceAreaPolygonBuilder::ApplyTrimDisc;
    using ServiceAreaPolygonBuilder::BuildTrimDisc;
    using ServiceAreaPolygonBuilder::FillCellList;
    using ServiceAreaPolygonBuilder::FillCellRegion;
    using ServiceAreaPolygonBuilder::FindOuterStart;
    using ServiceAreaPolygonBuilder::RingToPolygon;
    using ServiceAreaPolygonBuilder::SimplifyPolygon;
    using ServiceAreaPolygonBuilder::SubtractPolygon;
    using ServiceAreaPolygonBuilder::TraceOuterOutline;
    using ServiceAreaPolygonBuilder::TraceOutline;
    using ServiceAreaPolygonBuilder::TraceStep;

    using ServiceAreaPolygonBuilder::gapMarks_;
    using ServiceAreaPolygonBuilder::junctionCorners_;
    using ServiceAreaPolygonBuilder::ringPoints_;
    using ServiceAreaPolygonBuilder::startCell_;
    using ServiceAreaPolygonBuilder::thinDecisions_;
    using ServiceAreaPolygonBuilder::traceSteps_;
    using ServiceAreaPolygonBuilder::traceTurns_;
    using ServiceAreaPolygonBuilder::trimOffsets_;
    using ServiceAreaPolygonBuilder::windowCellCount_;
    using ServiceAreaPolygonBuilder::workingExtent_;
};

// A projected index state at 5 m whose window is about 1024 cells square, and a bit set over that window.
class BuilderRaster : public ::testing::Test {
protected:
    // The order is fixed: the level is selected after the load and before the window is set, and
    // the bit set is sized from the counts that the window call returns. A failed ASSERT here
    // keeps the test body from running.
    void SetUp() override {
        dataset_ = MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryA);
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(state_.Load(dataset_.Get(), &found), S_OK);
        state_.SelectSamplingLevel(5.0);
        uint64_t count = 0;
        uint64_t columns = 0;
        state_.SetWindowFromEnvelope(Envelope(30.0, 30.0, 35.0, 35.0), 0, &count, &columns);
        // At counts from column and row 500, and the tests reach some 40 cells further, so a
        // narrow window would wrap offsets into the next row.
        ASSERT_GE(columns, 1024u);
        columns_ = static_cast<int64_t>(columns);
        bits_.reset(static_cast<int64_t>(count));
        // The row width has to match the window's column count, as a cell's upper neighbour is
        // found by adding one row width to its index.
        bits_.set_row_width(columns_);
    }

    // The local index of a cell counted from the window's column and row 500.
    uint64_t At(int64_t column, int64_t row) const {
        // Starting at 500 leaves room on every side, so small negative offsets stay valid. With
        // 1024 columns, At(1, 2) is 502 * 1024 + 501 = 514549.
        return static_cast<uint64_t>((500 + row) * columns_ + 500 + column);
    }

    // Gives the map position of a lattice corner, counted in whole cells from the lower-left
    // corner of the given cell. So dx = 1, dy = 1 is the cell's upper-right corner, and larger
    // steps reach corners of other cells.
    Point Corner(uint64_t cell, int dx, int dy) const {
        const CellWindow& w = state_.Window();
        // The index becomes signed before the remainder is taken, so a negative dx is added as a
        // negative number instead of wrapping around.
        const double x = w.originX + static_cast<double>(static_cast<int64_t>(cell) % columns_ + dx) * kCell;
        const double y = w.originY + static_cast<double>(static_cast<int64_t>(cell) / columns_ + dy) * kCell;
        return Point(x, y);
    }

    // The set is emptied first, so after the call it holds exactly the given cells and nothing
    // from an earlier case.
    void SetCells(HybridBitSet& bits, const std::set<uint64_t>& cells) const {
        bits.clear_bits();
        for (const uint64_t c : cells) {
            bits.set(static_cast<int64_t>(c));
        }
    }

    // The search starts at -1 so that index 0 is found as well, and a negative result ends it. An
    // empty set gives an empty result.
    static std::set<uint64_t> CellsOf(const HybridBitSet& bits) {
        std::set<uint64_t> cells;
        for (int64_t id = bits.next_set(-1); id >= 0; id = bits.next_set(id)) {
            cells.insert(static_cast<uint64_t>(id));
        }
        return cells;
    }

    // A box of columns 0..w-1 and rows 0..h-1.
    std::set<uint64_t> Box(int64_t c0, int64_t r0, int64_t w, int64_t h) const {
        // The offsets c0 and r0 move the box: Box(5, 8, 3, 6) covers columns 5 to 7 and rows 8 to
        // 13, counted in the same way as At.
        std::set<uint64_t> cells;
        for (int64_t r = r0; r < r0 + h; ++r) {
            for (int64_t c = c0; c < c0 + w; ++c) {
                cells.insert(At(c, r));
            }
        }
        return cells;
    }

    // The region that the 8-connected component of start encloses: every cell of the area around the cells
    // that no 4-connected path of cells outside the component joins to the area's border.
    std::set<uint64_t> EnclosedRegion(const std::set<uint64_t>& cells, uint64_t start) const {
        // Gathers the component breadth first over the eight neighbours. The start belongs to it
        // even when it is not in cells.
        std::set<uint64_t> component{start};
        std::deque<uint64_t> queue{start};
        while (!queue.empty()) {
            const int64_t c = static_cast<int64_t>(queue.front());
            queue.pop_front();
            for (int64_t dy = -1; dy <= 1; ++dy) {
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    const uint64_t n = static_cast<uint64_t>(c + dx + dy * columns_);
                    if (cells.contains(n) && component.insert(n).second) {
                        queue.push_back(n);
                    }
                }
            }
        }
        // The search area must leave a free margin around the cells, because its border is taken
        // as outside without looking at the component. Cells used with this method therefore have
        // to lie in columns and rows -1 to 39.
        const int64_t lo = -2;
        const int64_t hi = 40;
        std::set<uint64_t> outside;
        for (int64_t r = lo; r <= hi; ++r) {
            for (int64_t c = lo; c <= hi; ++c) {
                if (r == lo || r == hi || c == lo || c == hi) {
                    outside.insert(At(c, r));
                    queue.push_back(At(c, r));
                }
            }
        }
        // Floods inwards from the border in four directions. Diagonal steps would slip between two
        // cells that touch at a corner and empty a hole that the 8-connected component closes off.
        while (!queue.empty()) {
            const int64_t c = static_cast<int64_t>(queue.front());
            queue.pop_front();
            for (const int64_t step : {int64_t{1}, int64_t{-1}, columns_, -columns_}) {
                const uint64_t n = static_cast<uint64_t>(c + step);
                const int64_t column = static_cast<int64_t>(n) % columns_ - 500;
                const int64_t row = static_cast<int64_t>(n) / columns_ - 500;
                // Only cells of the component stop the flood, so separate cells outside it count
                // as outside, while separate cells in one of its holes end up in the region.
                if (column < lo || column > hi || row < lo || row > hi || component.contains(n)) {
                    continue;
                }
                if (outside.insert(n).second) {
                    queue.push_back(n);
                }
            }
        }
        // Whatever the flood did not reach is the component itself plus everything within its
        // holes.
        std::set<uint64_t> region;
        for (int64_t r = lo; r <= hi; ++r) {
            for (int64_t c = lo; c <= hi; ++c) {
                if (!outside.contains(At(c, r))) {
                    region.insert(At(c, r));
                }
            }
        }
        return region;
    }

    // Random cells in a square of the given side, each set with the given chance.
    std::set<uint64_t> RandomCells(std::mt19937& random, int64_t side, double chance) const {
        // Cells are drawn row by row from the caller's generator, so successive trials continue
        // one sequence. Adding or removing a draw changes the input of every later trial.
        std::bernoulli_distribution draw(chance);
        std::set<uint64_t> cells;
        for (int64_t r = 0; r < side; ++r) {
            for (int64_t c = 0; c < side; ++c) {
                if (draw(random)) {
                    cells.insert(At(c, r));
                }
            }
        }
        return cells;
    }

    // The union of the cells' squares by GEOS.
    Geos::Ref Squares(const Geos& geos, const std::set<uint64_t>& cells) const {
        std::vector<GEOSGeometry*> boxes;
        for (const uint64_t c : cells) {
            const Point low = Corner(c, 0, 0);
            boxes.push_back(
                GEOSGeom_createRectangle_r(geos.get(), low.x, low.y, low.x + kCell, low.y + kCell));
        }
        // The collection takes ownership of the rectangles, so they are not destroyed one by one
        // here. The vector still owns just the array of pointers.
        Geos::Ref all = geos.own(GEOSGeom_createCollection_r(
            geos.get(), GEOS_GEOMETRYCOLLECTION, boxes.data(), static_cast<unsigned>(boxes.size())));
        // The union dissolves edges shared by neighbouring squares, which makes its area and
        // outline comparable with a traced polygon.
        return geos.own(GEOSUnaryUnion_r(geos.get(), all.get()));
    }

    // The builder keeps working on the fixture's state through the pointer, so a later change to
    // state_ reaches it. With the defaults trim is off, while a tolerance of 0 still thins rings,
    // as RingToPolygonStaysWithinTheToleranceOfTheRing expects.
    RasterBuilder MakeBuilder(double trimMeters = -1.0, double tolerance = 0.0) {
        return RasterBuilder(&state_, {}, trimMeters, tolerance);
    }

    // Declared before state_, so it is destroyed after the state that was loaded from it.
    ComPtr<INetworkDataset> dataset_;
    ServiceAreaIndexState state_;
    HybridBitSet bits_;
    // Columns of the window, kept signed so that -columns_ can serve as a step one row down.
    int64_t columns_ = 0;
};

// Compares whole rings point by point. A ring has a vertex at every cell corner it passes, also
// along straight sides, and ends by repeating its first point, the upper-left corner of the start
// cell.
TEST_F(BuilderRaster, TraceOutlineWalksTheCornersClockwise) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> cells;
        // Corners as (column, row) offsets from the lower-left corner of cell (0, 0).
        std::vector<std::pair<int, int>> ring;
    };

    // In the diagonal case corner (1, 1) is expected twice, since the ring passes it once on the
    // way up to the second cell and once on the way back.
    const Case cases[] = {
        {"single cell", {{0, 0}}, {{0, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}}},
        {"two cells side by side",
         {{0, 0}, {1, 0}},
         {{0, 1}, {1, 1}, {2, 1}, {2, 0}, {1, 0}, {0, 0}, {0, 1}}},
        // The north-east step adds the bottom-left corner of the cell it reaches first.
        {"diagonal up",
         {{0, 0}, {1, 1}},
         {{0, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 0}, {0, 0}, {0, 1}}},
    };
    RasterBuilder builder = MakeBuilder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<uint64_t> cells;
        for (const auto& [x, y] : c.cells) {
            cells.insert(At(x, y));
        }
        SetCells(bits_, cells);
        std::vector<uint64_t> outline;
        builder.TraceOutline(bits_, At(c.cells.front().first, c.cells.front().second),
                             ServiceAreaPolygonBuilder::kTraceVertices, outline);
        std::vector<std::pair<double, double>> expected;
        for (const auto& [dx, dy] : c.ring) {
            // Offsets count from cell (0, 0) in every case, whichever cell the trace starts from.
            const Point p = Corner(At(0, 0), dx, dy);
            expected.emplace_back(p.x, p.y);
        }
        std::vector<std::pair<double, double>> actual;
        for (const Point& p : builder.ringPoints_) {
            actual.emplace_back(p.x, p.y);
        }
        EXPECT_EQ(actual, expected);
        // A negative signed area means clockwise order, which is checked apart from the point
        // list.
        EXPECT_LT(Geos::SignedArea(builder.ringPoints_), 0.0);
    }
}

// Directions are 0 north, 1 east, 2 west and 3 south, so numeric order is not the order of
// rotation. With no neighbour set the cell stays the same and the direction turns clockwise: north
// (0) becomes east (1), and south (3) becomes west (2).
TEST_F(BuilderRaster, TraceStepFollowsItsTable) {
    // From cell X heading in each direction, with one neighbour set: the cell and direction reached, the
    // pairs and the gap marks, by neighbour (dx, dy).
    struct Case {
        const char* name;
        int32_t direction;
        // The neighbour to set beside the current cell. An offset of (5, 5) is too far away to be
        // a neighbour and so stands for none.
        std::pair<int, int> set;
        std::pair<int, int> reached;
        int32_t newDirection;
        // Steps and turns are compared as lists, so the order in which the pairs are added counts.
        // The gap marks are compared as a set.
        std::vector<std::pair<int32_t, std::pair<int, int>>> steps;
        std::vector<std::pair<int32_t, std::pair<int, int>>> turns;
        std::set<std::pair<int, int>> gaps;
    };

    const Case cases[] = {
        {"north, north-west set", 0, {-1, 1}, {-1, 1}, 2, {{0, {0, 0}}, {3, {-1, 1}}}, {}, {}},
        {"north, north-east set", 0, {1, 1}, {1, 1}, 0, {{0, {1, 1}}, {2, {0, 0}}}, {{0, {0, 0}}}, {}},
        {"north, none", 0, {5, 5}, {0, 0}, 1, {{2, {0, 0}}}, {{0, {0, 0}}, {1, {0, 0}}}, {}},
        {"east, south-east set",
         1,
         {1, -1},
         {1, -1},
         1,
         {{1, {0, 0}}, {2, {1, -1}}},
         {{1, {0, 0}}},
         {{1, 0}}},
        {"west, south-west set", 2, {-1, -1}, {-1, -1}, 3, {{3, {-1, -1}}, {1, {-1, -1}}}, {}, {{0, -1}}},
        {"west, north-west set", 2, {-1, 1}, {-1, 1}, 2, {{0, {0, 0}}, {3, {-1, 1}}}, {{2, {0, 0}}}, {}},
        {"south, south set", 3, {0, -1}, {0, -1}, 3, {{1, {0, 0}}, {1, {0, -1}}}, {}, {{1, 0}, {1, 1}}},
        {"south, south-west set",
         3,
         {-1, -1},
         {-1, -1},
         3,
         {{3, {0, 0}}, {1, {-1, -1}}},
         {{3, {0, 0}}},
         {{1, 0}, {0, -1}}},
        {"south, none", 3, {5, 5}, {0, 0}, 2, {{3, {0, 0}}}, {{3, {0, 0}}, {2, {0, 0}}}, {{1, 0}}},
    };
    RasterBuilder builder = MakeBuilder();
    const auto cellAt = [&](std::pair<int, int> d) {
        return At(d.first, d.second);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetCells(bits_, {At(0, 0), cellAt(c.set)});
        // One builder serves all cases, so the lists are emptied to leave just the pairs of the
        // step under test.
        builder.traceSteps_.clear();
        builder.traceTurns_.clear();
        GapMarks gaps;
        uint64_t cell = At(0, 0);
        int32_t direction = c.direction;
        // The cell and direction are passed by reference and come back advanced by one step.
        builder.TraceStep(bits_, cell, direction,
                          ServiceAreaPolygonBuilder::kTraceTurns | ServiceAreaPolygonBuilder::kTraceGaps,
                          &gaps);
        EXPECT_EQ(cell, cellAt(c.reached));
        EXPECT_EQ(direction, c.newDirection);
        std::vector<TracePair> steps;
        for (const auto& [d, at] : c.steps) {
            steps.push_back({d, cellAt(at)});
        }
        std::vector<TracePair> turns;
        for (const auto& [d, at] : c.turns) {
            turns.push_back({d, cellAt(at)});
        }
        EXPECT_EQ(builder.traceSteps_, steps);
        EXPECT_EQ(builder.traceTurns_, turns);
        GapMarks expectedGaps;
        for (const auto& at : c.gaps) {
            expectedGaps.insert(cellAt(at));
        }
        EXPECT_EQ(gaps, expectedGaps);
    }

    // A direction outside 0 to 3 changes nothing.
    uint64_t cell = At(0, 0);
    int32_t direction = 4;
    // The null gap marks go with flags that do not ask for gaps.
    builder.TraceStep(bits_, cell, direction, ServiceAreaPolygonBuilder::kTraceVertices, nullptr);
    EXPECT_EQ(cell, At(0, 0));
    EXPECT_EQ(direction, 4);
}

// Random sets with holes, islands, diagonal contacts and single cells, traced from their highest cell: the
// ring encloses exactly the filled cells' squares (GEOS), and the fill is the region the start's component
// encloses, which is also what GEOS finds inside the ring by cell centres.
TEST_F(BuilderRaster, TracedRingsEncloseExactlyTheFilledCells) {
    Geos geos;
    RasterBuilder builder = MakeBuilder();
    // The fixed seed keeps the trials repeatable from run to run.
    std::mt19937 random(68);
    int withHoles = 0;
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(trial);
        // The first five trials are sparse, to get single cells and loose groups. The rest vary in
        // density: trial 5 uses 0.40, trial 39 uses 0.74, and trial 40 starts again at 0.35.
        const double chance = trial < 5 ? 0.05 : 0.35 + 0.01 * (trial % 40);
        std::set<uint64_t> cells = RandomCells(random, 14 + trial % 10, chance);
        if (cells.empty()) {
            cells.insert(At(3, 3));
        }
        // The highest index is the rightmost cell of the top occupied row. No set cell lies above
        // it, so the trace begins on the outer boundary of its component and not on the edge of a
        // hole.
        const uint64_t start = *cells.rbegin();
        SetCells(bits_, cells);
        std::vector<uint64_t> outline;
        builder.TraceOutline(
            bits_, start, ServiceAreaPolygonBuilder::kTraceVertices | ServiceAreaPolygonBuilder::kTraceGaps,
            outline);
        const std::vector<Point> ring = builder.ringPoints_;
        // The fill goes into a fresh set, so cells of other components cannot hide a difference
        // between the fill and the expected region.
        HybridBitSet filled;
        filled.reset(bits_.size());
        filled.set_row_width(columns_);
        FillOutlineSpans(filled, outline, builder.gapMarks_, true);
        const std::set<uint64_t> fill = CellsOf(filled);
        const std::set<uint64_t> region = EnclosedRegion(cells, start);
        EXPECT_EQ(fill, region);
        // Counts trials in which filling gave more cells than were set. This may miss a hole when
        // loose cells outside the region outnumber the cells added, so it is a lower bound.
        withHoles += fill.size() > cells.size() ? 1 : 0;

        // The ring unthinned, simplified by the kernel, against the union of the filled squares.
        VertexaPolygonRef traced(new ZANT::Vertexa::Polygon());
        traced->add_path(ring.data(), static_cast<int32_t>(ring.size()), true);
        // The traced ring can touch itself where cells meet at a corner, so it is simplified
        // before its area is compared.
        const VertexaPolygonRef simple = RasterBuilder::SimplifyPolygon(*traced);
        const Geos::Ref polygon = geos.PolygonOf(*simple);
        const Geos::Ref squares = Squares(geos, fill);
        // Each filled cell contributes 5 * 5 = 25 square metres, so 100 filled cells must give
        // 2500.
        EXPECT_NEAR(geos.Area(polygon.get()), static_cast<double>(fill.size()) * kCell * kCell, 1e-6);
        // Equal areas alone would let a shifted polygon pass. The symmetric difference must vanish
        // too, which ties the shape to its place.
        const Geos::Ref difference = geos.own(GEOSSymDifference_r(geos.get(), polygon.get(), squares.get()));
        EXPECT_NEAR(geos.Area(difference.get()), 0.0, 1e-6);

        // Cell centres inside the ring as traced are the filled cells.
        const Geos::Ref inside = geos.RegionOf(ring);
        // The ring runs along cell edges, so a centre lies half a cell away from it and the test
        // for containment has no boundary cases.
        std::set<uint64_t> centres;
        // Random squares have sides of 14 to 23 cells, so -2 to 35 covers them with a margin in
        // which wrongly included centres would show up.
        for (int64_t r = -2; r < 36; ++r) {
            for (int64_t c = -2; c < 36; ++c) {
                const Point low = Corner(At(c, r), 0, 0);
                const Geos::Ref centre =
                    geos.own(GEOSGeom_createPointFromXY_r(geos.get(), low.x + kCell / 2, low.y + kCell / 2));
                // GEOS answers 1 for true and 2 for an error, so comparing with 1 keeps an error
                // from counting as a hit.
                if (GEOSContains_r(geos.get(), inside.get(), centre.get()) == 1) {
                    centres.insert(At(c, r));
                }
            }
        }
        EXPECT_EQ(centres, fill);

        // FillCellRegion keeps the other cells and fills the same region.
        std::vector<uint64_t> list(cells.begin(), cells.end());
        // The set bits_ still holds the original cells here, as the fill above wrote to another
        // set.
        builder.FillCellRegion(bits_, list);
        std::set<uint64_t> expected = region;
        expected.insert(cells.begin(), cells.end());
        EXPECT_EQ(CellsOf(bits_), expected);
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    }
    // Guards the test itself: without enough regions that have holes, the comparisons above would
    // say little about filling.
    EXPECT_GT(withHoles, 10);
}

// Covers the path from packed index cells: 16 cells around a hole go in and all 25 cells of the
// box come out set.
TEST_F(BuilderRaster, FillCellListFillsTheIndexCellsRegion) {
    RasterBuilder builder = MakeBuilder();
    // A ring of cells around a 3 x 3 hole, given as packed index cells.
    std::set<uint64_t> ring = Box(0, 0, 5, 5);
    for (const uint64_t c : Box(1, 1, 3, 3)) {
        ring.erase(c);
    }
    CellList packed;
    state_.LocalIndexesToCells(std::vector<uint64_t>(ring.begin(), ring.end()), packed);
    bits_.clear_bits();
    // The returned value is the highest local index of the list, here the upper-right cell of the
    // box.
    EXPECT_EQ(builder.FillCellList(bits_, packed), At(4, 4));
    EXPECT_EQ(CellsOf(bits_), Box(0, 0, 5, 5));
    // An empty list gives 0. That is also a valid local index, so the result alone does not tell
    // the two cases apart.
    EXPECT_EQ(builder.FillCellList(bits_, {}), 0u);
}

TEST_F(BuilderRaster, ATraceFromInsideTheRegionThrowsInsteadOfLooping) {
    RasterBuilder builder = MakeBuilder();
    SetCells(bits_, Box(0, 0, 3, 3));
    std::vector<uint64_t> outline;
    // The centre of a 3 x 3 block has set cells on all sides and is not on the outline, so a walk
    // along the boundary does not pass it again to close the ring.
    EXPECT_THROW(builder.TraceOutline(bits_, At(1, 1), 0, outline), std::runtime_error);
    // From an unset cell the trace turns in place and closes.
    SetCells(bits_, {});
    builder.TraceOutline(bits_, At(1, 1), 0, outline);
    // The start is listed three times: TraceOutline leaves repeated cells in the outline.
    EXPECT_EQ(outline, (std::vector<uint64_t>(3, At(1, 1))));
}

// A 20 x 20 block with a 2 x 2 hole; the first trace starts below the hole and follows it. The retrace
// starts from the top of the first run of set cells in startCell's column that is not on the hole's
// outline, so it reaches the outer boundary wherever the cell of the lowest cost lies in that column.
TEST_F(BuilderRaster, TraceOuterOutlineRetracesShortOutlines) {
    struct Case {
        const char* name;
        int64_t side;
        // The cell of the lowest cost, in the hole's column.
        int64_t startRow;
        bool retraced;
    };

    // With side 20 the hole covers columns and rows 10 and 11, so column 10 is set in rows 0 to 9
    // and 12 to 19. Each retraced case must end up at row 19, whichever of the two runs startRow
    // lies in.
    const Case cases[] = {
        {"start cell above the hole", 20, 15, true},
        {"start cell on the hole's outline", 20, 9, true},
        {"start cell below the hole", 20, 3, true},
        {"region of 128 cells or fewer", 11, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RasterBuilder builder = MakeBuilder();
        std::set<uint64_t> cells = Box(0, 0, c.side, c.side);
        const int64_t h = c.side / 2;
        for (const uint64_t hole : Box(h, h, 2, 2)) {
            cells.erase(hole);
        }
        SetCells(bits_, cells);
        // TraceOuterOutline is called on its own here, so the cell count and start cell it relies
        // on are set by hand. The count must agree with the cells in bits_.
        builder.windowCellCount_ = cells.size();
        builder.startCell_ = At(h, c.startRow);
        std::vector<uint64_t> outline;
        // The cell just below the hole has an unset cell to its north, so a trace from there runs
        // round the hole.
        const uint64_t start = builder.TraceOuterOutline(bits_, At(h, h - 1), true, outline, nullptr);
        if (c.retraced) {
            EXPECT_EQ(start, At(h, c.side - 1));
            // After the retrace the hole is filled as well, since the outer outline encloses it.
            EXPECT_EQ(CellsOf(bits_), Box(0, 0, c.side, c.side));
            // For side 20 the perimeter is 400 - 324 = 76 cells. Both sides are compared as sets,
            // so repeated outline cells do not matter.
            std::set<uint64_t> perimeter = Box(0, 0, c.side, c.side);
            for (const uint64_t inner : Box(1, 1, c.side - 2, c.side - 2)) {
                perimeter.erase(inner);
            }
            EXPECT_EQ(std::set<uint64_t>(outline.begin(), outline.end()), perimeter);
        } else {
            EXPECT_EQ(start, At(h, h - 1));
            // This outline is short as well: 117 cells give a bound of 2 * sqrt(117), about 21.6.
            // It is kept because the region has no more than 128 cells.
            EXPECT_LT(outline.size(),
                      static_cast<size_t>(2.0 * std::sqrt(static_cast<double>(cells.size()))));
        }
        EXPECT_TRUE(std::is_sorted(outline.begin(), outline.end()));
    }
}

// The spans listed instead of filling cover exactly what the fill sets, in trace order, and nothing is set.
TEST_F(BuilderRaster, TraceOuterOutlineListsTheSpansItWouldFill) {
    RasterBuilder builder = MakeBuilder();
    std::mt19937 random(7);
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(trial);
        std::set<uint64_t> cells = RandomCells(random, 12, 0.6);
        // This cell lies one row above the random square, which ends at row 11, so it is always
        // the highest cell and the start. The region shrinks to this one cell when the three cells
        // beneath it are unset.
        cells.insert(At(5, 12));
        const uint64_t start = *cells.rbegin();
        SetCells(bits_, cells);
        builder.windowCellCount_ = cells.size();
        builder.startCell_ = start;
        std::vector<uint64_t> outline;
        std::vector<CellSpan> spans;
        builder.TraceOuterOutline(bits_, start, true, outline, &spans);
        EXPECT_EQ(CellsOf(bits_), cells);
        std::set<uint64_t> spanned;
        for (const auto& [first, last] : spans) {
            // Spans include both ends, so a span with first equal to last stands for one cell.
            for (uint64_t c = first; c <= last; ++c) {
                spanned.insert(c);
            }
        }
        EXPECT_EQ(spanned, EnclosedRegion(cells, start));
        builder.TraceOuterOutline(bits_, start, true, outline, nullptr);
        // Equality with the spans also shows that cells outside the region are cleared, unlike
        // with FillCellRegion, which keeps them.
        EXPECT_EQ(CellsOf(bits_), spanned);
    }
}

// Brute force: the cell offsets within the radius, by quadrant and axis.
std::array<std::multiset<int32_t>, 8> DiscOffsets(int64_t radius, int64_t columns) {
    // The lists use multisets so that an offset the builder lists twice is noticed.
    std::array<std::multiset<int32_t>, 8> lists;
    for (int64_t dy = -radius; dy <= radius; ++dy) {
        for (int64_t dx = -radius; dx <= radius; ++dx) {
            // The centre is left out, since a boundary cell is already set. The comparison is
            // between cell centres and includes cells at exactly the radius.
            if (dx * dx + dy * dy > radius * radius || (dx == 0 && dy == 0)) {
                continue;
            }
            const auto offset = static_cast<int32_t>(dx + dy * columns);
            if (dy == 0) {
                // Lists 4 to 7 hold the axes in the order west, east, north, south.
                lists[dx < 0 ? 4 : 5].insert(offset);
            } else if (dx == 0) {
                lists[dy > 0 ? 6 : 7].insert(offset);
            } else {
                // Lists 0 to 3 are north-west, north-east, south-west and south-east. With 1024
                // columns, dx = -1 and dy = 1 give offset 1023 in list 0.
                lists[(dy > 0 ? 0 : 2) + (dx > 0 ? 1 : 0)].insert(offset);
            }
        }
    }
    return lists;
}

TEST_F(BuilderRaster, TrimDiscOffsetsAreTheCellsWithinTheRadius) {
    for (const int radius : {1, 2, 3, 7}) {
        SCOPED_TRACE(radius);
        // A trim of exactly radius cells must not be rounded up to the next one, which the ASSERT
        // confirms before the lists are compared.
        RasterBuilder builder = MakeBuilder(kCell * radius);
        ASSERT_EQ(builder.TrimCells(), static_cast<uint32_t>(radius));
        builder.BuildTrimDisc(bits_);
        const auto expected = DiscOffsets(radius, columns_);
        for (size_t k = 0; k < 8; ++k) {
            EXPECT_EQ(std::multiset<int32_t>(builder.trimOffsets_[k].begin(), builder.trimOffsets_[k].end()),
                      expected[k])
                << k;
        }
        // At radius 1 a diagonal neighbour has a squared distance of 2, which is more than 1, so
        // the quadrant lists stay empty and only the four direct neighbours remain.
        if (radius == 1) {
            EXPECT_TRUE(builder.trimOffsets_[0].empty());
            EXPECT_EQ(builder.trimOffsets_[4], (std::vector<int32_t>{-1}));
        }
    }
    // A disc whose offsets do not fit 32 bits is refused.
    RasterBuilder wide = MakeBuilder(kCell * 3e6);
    EXPECT_THROW(wide.BuildTrimDisc(bits_), std::length_error);
    // Trim off leaves the lists empty.
    RasterBuilder off = MakeBuilder(-1.0);
    // A leftover entry is planted to show that building with trim off clears the lists rather than
    // merely skipping them.
    off.trimOffsets_[3].push_back(9);
    off.BuildTrimDisc(bits_);
    EXPECT_TRUE(off.trimOffsets_[3].empty());
}

// The region widened by the disc at its traced boundary lies within the disc's dilation of the region, and
// on convex regions it is that dilation.
TEST_F(BuilderRaster, TrimDiscWidensConvexRegionsByTheirDilation) {
    struct Case {
        const char* name;
        std::set<uint64_t> cells;
        bool convex;
    };

    std::set<uint64_t> diamond;
    for (int64_t r = -4; r <= 4; ++r) {
        for (int64_t c = -4; c <= 4; ++c) {
            // A diamond of 41 cells around (10, 10), whose sides run in diagonal steps instead of
            // straight edges.
            if (std::abs(r) + std::abs(c) <= 4) {
                diamond.insert(At(c + 10, r + 10));
            }
        }
    }
    // The two boxes form an L of 24 + 18 = 42 cells with an inner corner, for which only
    // containment in the dilation is required.
    std::set<uint64_t> ell = Box(5, 5, 8, 3);
    ell.merge(Box(5, 8, 3, 6));
    const Case cases[] = {
        {"block", Box(5, 5, 6, 4), true},
        {"single cell", {At(9, 9)}, true},
        {"diamond", diamond, true},
        {"ell", ell, false},
    };
    for (const int radius : {2, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " radius " + std::to_string(radius));
            RasterBuilder builder = MakeBuilder(kCell * radius);
            SetCells(bits_, c.cells);
            builder.BuildTrimDisc(bits_);
            std::vector<uint64_t> outline;
            // ApplyTrimDisc is not given this outline, so the trace with kTraceTurns has to come
            // first, on the same builder and the same cells.
            builder.TraceOutline(bits_, *c.cells.rbegin(), ServiceAreaPolygonBuilder::kTraceTurns, outline);
            std::vector<uint64_t> extra;
            const uint64_t start = builder.ApplyTrimDisc(bits_, *c.cells.rbegin(), extra);
            // Brute-force dilation: every cell whose centre lies within the radius of the centre
            // of some cell in the region.
            std::set<uint64_t> dilation;
            for (const uint64_t cell : c.cells) {
                for (int64_t dy = -radius; dy <= radius; ++dy) {
                    for (int64_t dx = -radius; dx <= radius; ++dx) {
                        if (dx * dx + dy * dy <= radius * radius) {
                            dilation.insert(
                                static_cast<uint64_t>(static_cast<int64_t>(cell) + dx + dy * columns_));
                        }
                    }
                }
            }
            const std::set<uint64_t> widened = CellsOf(bits_);
            // std::includes needs both ranges sorted, which std::set provides.
            EXPECT_TRUE(std::includes(dilation.begin(), dilation.end(), widened.begin(), widened.end()));
            if (c.convex) {
                EXPECT_EQ(widened, dilation);
            }
            // The returned start moves up by the radius in the same column. For the block with
            // radius 2, cell (10, 8) becomes (10, 10).
            EXPECT_EQ(start, *c.cells.rbegin() + static_cast<uint64_t>(radius * columns_));
            // The cell above the new start must be clear, so that a trace of the widened region
            // can begin there on the outer boundary.
            EXPECT_FALSE(bits_.test(static_cast<int64_t>(start) + columns_));
        }
    }
}

// With trim on, the outer outline widens the region by the disc and traces the widened region from the top
// of the start's column; when that top is an island whose outline is short, the next run's top is taken.
TEST_F(BuilderRaster, TraceOuterOutlineWidensTheRegionByTheTrimDisc) {
    constexpr int64_t kRadius = 3;
    // The block covers columns and rows 5 to 24, so its widened top is at row 27.
    const std::set<uint64_t> block = Box(5, 5, 20, 20);
    std::set<uint64_t> dilation;
    for (const uint64_t cell : block) {
        for (int64_t dy = -kRadius; dy <= kRadius; ++dy) {
            for (int64_t dx = -kRadius; dx <= kRadius; ++dx) {
                if (dx * dx + dy * dy <= kRadius * kRadius) {
                    dilation.insert(static_cast<uint64_t>(static_cast<int64_t>(cell) + dx + dy * columns_));
                }
            }
        }
    }
    for (const bool island : {false, true}) {
        SCOPED_TRACE(island);
        RasterBuilder builder = MakeBuilder(kCell * kRadius);
        std::set<uint64_t> cells = block;
        if (island) {
            // The island sits in the start's column at row 35, well clear of row 27, so it is the
            // first set cell met from the top without touching the widened block.
            cells.insert(At(15, 35));
        }
        SetCells(bits_, cells);
        // The count covers the block alone, 400 cells, and leaves out the island.
        builder.windowCellCount_ = block.size();
        builder.startCell_ = At(15, 10);
        std::vector<uint64_t> outline;
        const uint64_t start = builder.TraceOuterOutline(bits_, At(15, 24), true, outline, nullptr);
        EXPECT_EQ(start, At(15, 24 + kRadius));
        // The island must be gone from the result, since only the widened block remains set.
        EXPECT_EQ(CellsOf(bits_), dilation);
    }
}

TEST_F(BuilderRaster, ConstructorSetsTheTrimCells) {
    struct Case {
        const char* name;
        double meters;
        uint32_t cells;
    };

    // Distances are rounded up to whole cells: 5.005 m needs 2 cells and 62.5 m needs 13. Zero and
    // negative distances both mean no trim.
    const Case cases[] = {
        {"off", -1.0, 0},
        {"zero", 0.0, 0},
        {"exactly one cell", kCell, 1},
        {"a little more", kCell * 1.001, 2},
        {"twelve and a half cells", kCell * 12.5, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterBuilder builder = MakeBuilder(c.meters);
        EXPECT_EQ(builder.TrimCells(), c.cells);
        EXPECT_EQ(builder.TrimDistance() > 0.0, c.cells > 0);
    }
    // The excluded ids are given out of order and must come back in ascending order.
    const RasterBuilder sorted(&state_, {7, -2, 3}, -1.0, 0.0);
    EXPECT_EQ(std::vector<int32_t>(sorted.ExcludedSourceIds().begin(), sorted.ExcludedSourceIds().end()),
              (std::vector<int32_t>{-2, 3, 7}));
    // A trim distance no window holds is refused, not converted with overflow.
    EXPECT_THROW(MakeBuilder(1e300), std::invalid_argument);
    EXPECT_THROW(MakeBuilder(std::numeric_limits<double>::infinity()), std::invalid_argument);
}

TEST_F(BuilderRaster, LargestIndexValueIsTheCoarsestLevel) {
    // The fixture selected the 5 m level, so 25 shows that the answer does not follow the
    // selection while levels are loaded.
    EXPECT_EQ(MakeBuilder().LargestIndexValue(), 25.0);
    // Without a level the selected cell size stands in.
    ServiceAreaIndexState empty;
    const RasterBuilder none(&empty, {}, -1.0, 0.0);
    EXPECT_EQ(none.LargestIndexValue(), 0.0);
}

// Distances from the ring's points to the polygon's boundary and back, by GEOS.
double Hausdorff(const Geos& geos, std::span<const Point> ring, const GEOSGeometry* polygon) {
    // Creating the polygon hands the ring over to it. Taking the boundary of both sides makes this
    // a distance between lines, so the interiors play no part.
    const Geos::Ref line = geos.own(GEOSGeom_createPolygon_r(geos.get(), geos.RingOf(ring), nullptr, 0));
    const Geos::Ref a = geos.own(GEOSBoundary_r(geos.get(), line.get()));
    const Geos::Ref b = geos.own(GEOSBoundary_r(geos.get(), polygon));
    double distance = -1.0;
    // The plain discrete measure looks at vertices only. Densifying by 0.05 splits each segment
    // into 20 parts, so the middles of long thinned edges count too.
    GEOSHausdorffDistanceDensify_r(geos.get(), a.get(), b.get(), 0.05, &distance);
    return distance;
}

// Filled random regions: each thinned ring lies within the tolerance of the traced ring, and its simplified
// polygon's rings as written bound its region without overlapping. The union drops the loops where a thinned
// ring crosses itself, so the polygon may lie further from the traced ring than the thinned ring does, by
// less than the tolerance again.
TEST_F(BuilderRaster, RingToPolygonStaysWithinTheToleranceOfTheRing) {
    Geos geos;
    std::mt19937 random(3);
    for (const double tolerance : {0.0, 12.0}) {
        SCOPED_TRACE(tolerance);
        // The tolerance in force is at least 1.333 cells: a requested 0 works as 6.665 m, while 12
        // m stays 12 m.
        const double thinning = std::max(tolerance, 1.333 * kCell);
        RasterBuilder builder = MakeBuilder(-1.0, tolerance);
        // The extent is set by hand because lattice keys of ring corners are computed against it.
        // It spans the window's column count in both directions.
        builder.workingExtent_ = Envelope(state_.Window().originX, state_.Window().originY,
                                          state_.Window().originX + static_cast<double>(columns_) * kCell,
                                          state_.Window().originY + static_cast<double>(columns_) * kCell);
        for (int trial = 0; trial < 25; ++trial) {
            SCOPED_TRACE(trial);
            std::set<uint64_t> cells = RandomCells(random, 24, 0.5);
            // The solid core makes (10, 10) a set cell in every trial and the region large enough
            // for thinning to have something to drop.
            cells.merge(Box(4, 4, 16, 16));
            // Using the enclosed region removes holes and loose cells, so the single traced ring
            // describes all of bits_.
            const std::set<uint64_t> region = EnclosedRegion(cells, At(10, 10));
            SetCells(bits_, region);
            std::vector<uint64_t> outline;
            builder.TraceOutline(bits_, *region.rbegin(), ServiceAreaPolygonBuilder::kTraceVertices, outline);
            const std::vector<Point> ring = builder.ringPoints_;

            // Decisions persist in the builder and are taken over by later rings, so they are
            // cleared to judge this ring by itself.
            builder.thinDecisions_.clear();
            std::vector<Point> thinned;
            // When a list for the kept points is passed, the points go there and no polygon is
            // returned.
            EXPECT_FALSE(builder.RingToPolygon(ring, false, &thinned));
            ASSERT_GE(thinned.size(), 3u);
            EXPECT_LT(thinned.size(), ring.size() / 2);
            const Geos::Ref thinnedRing =
                geos.own(GEOSGeom_createPolygon_r(geos.get(), geos.RingOf(thinned), nullptr, 0));
            EXPECT_LE(Hausdorff(geos, ring, thinnedRing.get()), thinning + 1e-9);

            // Cleared again, so the second pass over the same ring decides afresh instead of
            // reusing the choices of the first.
            builder.thinDecisions_.clear();
            const VertexaPolygonRef polygon = builder.RingToPolygon(ring, true, nullptr);
            ASSERT_TRUE(polygon);
            // The rings' signed areas as written add up to the region they bound: no two overlap and none
            // crosses itself. (A ring may still touch itself at a vertex: the kernel leaves such figures of
            // eight whole.)
            double signedArea = 0.0;
            for (int32_t path = 0; path < polygon->get_path_count(); ++path) {
                std::vector<Point> points;
                // The start of the following path serves as the end of this one, also for the last
                // path.
                for (int32_t i = polygon->get_path_start(path); i < polygon->get_path_start(path + 1); ++i) {
                    points.push_back(polygon->get_point(i));
                }
                signedArea += Geos::SignedArea(points);
            }
            const Geos::Ref written = geos.PolygonOf(*polygon);
            const Geos::Ref valid = geos.own(GEOSMakeValid_r(geos.get(), written.get()));
            EXPECT_LT(signedArea, 0.0);
            // Outer rings count negative and holes positive, so the negated sum equals the true
            // area when nothing overlaps. An area covered twice would be counted twice in the sum
            // but once by GEOS.
            EXPECT_NEAR(-signedArea, geos.Area(valid.get()), 1e-6);
            EXPECT_LE(Hausdorff(geos, ring, written.get()), 2.0 * thinning);
        }
    }
}

// Two regions side by side with a staircase between them: the second ring takes over every decision the
// first made on their common boundary.
TEST_F(BuilderRaster, NeighbouringRingsShareTheirCommonBoundary) {
    // Both rings must go through this one builder, and thinDecisions_ is deliberately not cleared
    // between them, as the second ring reads the first one's decisions there.
    RasterBuilder builder = MakeBuilder(-1.0, 0.0);
    builder.workingExtent_ = Envelope(state_.Window().originX, state_.Window().originY,
                                      state_.Window().originX + static_cast<double>(columns_) * kCell,
                                      state_.Window().originY + static_cast<double>(columns_) * kCell);
    std::mt19937 random(5);
    std::uniform_int_distribution<int64_t> wander(-1, 1);
    std::set<uint64_t> left;
    std::set<uint64_t> right;
    int64_t split = 15;
    for (int64_t r = 0; r < 30; ++r) {
        // The border moves by at most one column per row and stays within 5 to 25, so both regions
        // are at least five cells wide in every row and remain connected.
        split = std::clamp<int64_t>(split + wander(random), 5, 25);
        for (int64_t c = 0; c < 30; ++c) {
            (c < split ? left : right).insert(At(c, r));
        }
    }
    const auto ringOf = [&](const std::set<uint64_t>& cells) {
        SetCells(bits_, cells);
        std::vector<uint64_t> outline;
        builder.TraceOutline(bits_, *cells.rbegin(), ServiceAreaPolygonBuilder::kTraceVertices, outline);
        // The ring is returned by value, so the next trace on the same builder does not change it.
        return builder.ringPoints_;
    };
    const auto keysOf = [&](std::span<const Point> points) {
        std::set<int64_t> keys;
        for (const Point& p : points) {
            // Corners are compared by integer lattice key, so the same corner reached from either
            // side gives the same value.
            keys.insert(LatticeIndex(p, kCell, builder.workingExtent_));
        }
        return keys;
    };
    const std::vector<Point> leftRing = ringOf(left);
    const std::vector<Point> rightRing = ringOf(right);
    std::vector<Point> leftKept;
    std::vector<Point> rightKept;
    EXPECT_FALSE(builder.RingToPolygon(leftRing, false, &leftKept));
    EXPECT_FALSE(builder.RingToPolygon(rightRing, false, &rightKept));
    const std::set<int64_t> leftKeys = keysOf(leftKept);
    const std::set<int64_t> rightKeys = keysOf(rightKept);
    std::vector<int64_t> common;
    const std::set<int64_t> leftAll = keysOf(leftRing);
    const std::set<int64_t> rightAll = keysOf(rightRing);
    std::set_intersection(leftAll.begin(), leftAll.end(), rightAll.begin(), rightAll.end(),
                          std::back_inserter(common));
    // The border spans 30 rows and so passes 31 lattice heights, each with at least one corner
    // that both unthinned rings contain.
    ASSERT_GT(common.size(), 30u);
    size_t dropped = 0;
    for (const int64_t key : common) {
        // A corner must be kept by both rings or dropped by both. Otherwise the two polygons would
        // leave a gap or an overlap along the border.
        EXPECT_EQ(leftKeys.contains(key), rightKeys.contains(key)) << key;
        dropped += leftKeys.contains(key) ? 0 : 1;
    }
    // Without dropped corners the comparison would hold trivially, because both rings would simply
    // keep everything.
    EXPECT_GT(dropped, 5u);
}

// Three blocks meeting at the middle of the left block's straight right side: thinning drops that corner
// unless it is a junction corner, which every ring then keeps.
TEST_F(BuilderRaster, JunctionCornersSurviveThinning) {
    const std::set<uint64_t> blocks[] = {Box(0, 0, 10, 20), Box(10, 10, 10, 10), Box(10, 0, 10, 10)};
    // This corner is halfway up the left block's right side, at height 10 of 20, and is a
    // right-angled corner of each of the other two blocks.
    const Point junction = Corner(At(10, 10), 0, 0);
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked);
        RasterBuilder builder = MakeBuilder(-1.0, 0.0);
        builder.workingExtent_ = Envelope(state_.Window().originX, state_.Window().originY,
                                          state_.Window().originX + static_cast<double>(columns_) * kCell,
                                          state_.Window().originY + static_cast<double>(columns_) * kCell);
        const auto key = static_cast<uint64_t>(LatticeIndex(junction, kCell, builder.workingExtent_));
        if (marked) {
            // The mark has to be in place before the first ring is thinned, since later rings take
            // over its decisions.
            builder.junctionCorners_[key] = true;
        }
        for (const std::set<uint64_t>& block : blocks) {
            SetCells(bits_, block);
            std::vector<uint64_t> outline;
            builder.TraceOutline(bits_, *block.rbegin(), ServiceAreaPolygonBuilder::kTraceVertices, outline);
            std::vector<Point> kept;
            builder.RingToPolygon(builder.ringPoints_, false, &kept);
            const bool hasJunction = std::any_of(kept.begin(), kept.end(), [&](const Point& p) {
                return p.x == junction.x && p.y == junction.y;
            });
            if (marked) {
                // With the mark set, all three rings must keep the corner, including the left
                // block's, where it lies on a straight side.
                EXPECT_TRUE(hasJunction);
            } else if (&block == &blocks[0]) {
                // Without the mark only the left block is checked. It is thinned first, so no
                // earlier decision affects it.
                EXPECT_FALSE(hasJunction);
            }
        }
    }
}

TEST_F(BuilderRaster, RingsOfFewerThanThreePointsGiveNoPolygon) {
    RasterBuilder builder = MakeBuilder();
    const Point a(0.0, 0.0);
    const Point b(10.0, 0.0);
    const Point c(0.0, 10.0);
    // The list starts with a point in it, to show that a ring that is too short empties it instead
    // of leaving old content.
    std::vector<Point> kept = {a};
    EXPECT_FALSE(builder.RingToPolygon(std::vector<Point>{a, b}, true, nullptr));
    EXPECT_FALSE(builder.RingToPolygon(std::vector<Point>{a, b}, false, &kept));
    EXPECT_TRUE(kept.empty());
    const VertexaPolygonRef triangle = builder.RingToPolygon(std::vector<Point>{a, c, b}, false, nullptr);
    ASSERT_TRUE(triangle);
    // Three corners plus the repeated first point make four.
    EXPECT_EQ(triangle->get_point_count(), 4);
}

TEST_F(BuilderRaster, SubtractPolygonCutsTheSecondOut) {
    Geos geos;
    // The corners are listed clockwise, and add_path is told to close the ring, so four points
    // suffice.
    const auto square = [](double x0, double y0, double side) {
        const Point ring[] = {Point(x0, y0), Point(x0, y0 + side), Point(x0 + side, y0 + side),
                              Point(x0 + side, y0)};
        VertexaPolygonRef p(new ZANT::Vertexa::Polygon());
        p->add_path(ring, 4, true);
        return p;
    };
    VertexaPolygonRef a = square(0, 0, 10);
    const VertexaPolygonRef b = square(5, 5, 10);
    // The first polygon is changed in place. The squares overlap in a 5 x 5 corner, which leaves
    // 100 - 25 = 75.
    RasterBuilder::SubtractPolygon(a, b.get());
    EXPECT_NEAR(geos.Area(geos.PolygonOf(*a).get()), 75.0, 1e-9);
    // A null second polygon means there is nothing to cut, so the area stays at 75.
    RasterBuilder::SubtractPolygon(a, nullptr);
    EXPECT_NEAR(geos.Area(geos.PolygonOf(*a).get()), 75.0, 1e-9);
}

}  // namespace
}  // namespace meridane
