#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <numeric>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

// Boost 1.74's geometry headers include a header of its own that it marks deprecated; the note says nothing
// about this code.
#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <gtest/gtest.h>

#include "platform/os/memory.h"
#include "platform/vertexa.h"

#include "servicearea/polygons/SpatialHashGrid.h"

namespace meridane {
namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BoostPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using BoostBox = bg::model::box<BoostPoint>;
using ZANT::Vertexa::Envelope;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<uint32_t> Query(const SpatialHashGrid& grid, const Envelope& envelope) {
    std::vector<uint32_t> ids{12345};  // the query empties the list first
    grid.query_envelope(envelope, ids);
    return ids;
}

std::vector<uint32_t> QueryCell(const SpatialHashGrid& grid, int32_t column, int32_t row) {
    std::vector<uint32_t> ids{12345};
    grid.query_cell({column, row}, ids);
    return ids;
}

// Random envelopes, inside and overlapping the bounds, against an rtree: a query finds every id whose
// envelope meets the query envelope, each once and ascending, and nothing farther than one cell away.
TEST(SpatialHashGridTest, QueriesCoverTheRtreeAnswer) {
    const Envelope bounds(-500.0, 200.0, 1500.0, 1700.0);
    const double cellSize = 37.5;
    SpatialHashGrid grid;
    grid.initialize(bounds, cellSize);
    bgi::rtree<std::pair<BoostBox, uint32_t>, bgi::rstar<16>> rtree;
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> x(-600.0, 1600.0);
    std::uniform_real_distribution<double> y(100.0, 1800.0);
    std::uniform_real_distribution<double> size(0.0, 120.0);
    std::vector<Envelope> envelopes;
    for (uint32_t id = 0; id < 3000; ++id) {
        const double x0 = x(random);
        const double y0 = y(random);
        const Envelope e(x0, y0, x0 + size(random), y0 + size(random) * (id % 5 == 0 ? 0.0 : 1.0));
        envelopes.push_back(e);
        grid.insert(id, e);
        rtree.insert({BoostBox({e.xmin, e.ymin}, {e.xmax, e.ymax}), id});
    }
    for (int query = 0; query < 300; ++query) {
        const double x0 = x(random);
        const double y0 = y(random);
        const Envelope q(x0, y0, x0 + size(random) * 2.0, y0 + size(random) * 2.0);
        const std::vector<uint32_t> got = Query(grid, q);
        ASSERT_TRUE(std::is_sorted(got.begin(), got.end()));
        ASSERT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        std::vector<std::pair<BoostBox, uint32_t>> hits;
        rtree.query(bgi::intersects(BoostBox({q.xmin, q.ymin}, {q.xmax, q.ymax})), std::back_inserter(hits));
        for (const auto& hit : hits) {
            ASSERT_TRUE(std::binary_search(got.begin(), got.end(), hit.second)) << "query " << query;
        }
        // A query wholly outside the bounds reads the border cells; within them, nothing lies farther than a
        // cell from the query.
        Envelope near = q;
        if (!near.intersect(bounds)) {
            continue;
        }
        near.inflate(cellSize, cellSize);
        for (const uint32_t id : got) {
            Envelope clipped = envelopes[id];
            clipped.intersect(bounds);
            if (!clipped.is_empty()) {
                ASSERT_TRUE(clipped.is_intersecting(near)) << "id " << id;
            }
        }
    }
}

TEST(SpatialHashGridTest, CellsAndClampingAtTheBorders) {
    SpatialHashGrid grid;
    EXPECT_EQ(grid.cell_size(), 1.0);
    EXPECT_EQ(grid.columns(), 0);
    // An exact multiple of the cell size gets one more column or row than the quotient.
    grid.initialize(Envelope(0.0, 0.0, 10.0, 7.0), 5.0);
    EXPECT_EQ(grid.columns(), 3);
    EXPECT_EQ(grid.rows(), 2);

    grid.insert(1, Envelope(-30.0, 2.0, -20.0, 6.0));  // left of the bounds: column 0, rows 0 and 1
    grid.insert(2, Envelope(40.0, 40.0, 50.0, 50.0));  // beyond the top right: the corner cell
    grid.insert(3, Envelope(5.0, 0.0, 5.0, 0.0));      // a point on a cell line: the upper cell
    grid.insert(4, Envelope(0.0, 0.0, 10.0, 7.0));     // every cell
    grid.insert(5, Envelope(kNaN, kNaN, kNaN, kNaN));  // empty: no cell

    struct Case {
        int32_t column;
        int32_t row;
        std::vector<uint32_t> ids;
    };

    const Case cases[] = {
        {0, 0, {1, 4}}, {0, 1, {1, 4}}, {1, 0, {3, 4}}, {2, 1, {2, 4}}, {1, 1, {4}},
        {-1, 0, {}},    {0, 2, {}},     {3, 0, {}},     {0, -1, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QueryCell(grid, c.column, c.row), c.ids) << c.column << "," << c.row;
    }
    EXPECT_EQ(Query(grid, Envelope(-100.0, -100.0, -90.0, -90.0)), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(Query(grid, Envelope(kNaN, kNaN, kNaN, kNaN)), std::vector<uint32_t>{});
    EXPECT_EQ(grid.cell_count(), 6U);
}

// A cell's array starts at 16 slots and doubles when a 16th id arrives; the same id stored twice is
// returned once.
TEST(SpatialHashGridTest, CellArraysGrowBeforeTheirLastSlot) {
    SpatialHashGrid grid;
    grid.initialize(Envelope(0.0, 0.0, 100.0, 100.0), 10.0);
    for (uint32_t id = 0; id < 15; ++id) {
        grid.add_to_cell(id, 4, 7);
    }
    ASSERT_NE(grid.find_cell(4, 7), nullptr);
    EXPECT_EQ(grid.find_cell(4, 7)->capacity(), 16);
    grid.add_to_cell(15, 4, 7);
    EXPECT_EQ(grid.find_cell(4, 7)->capacity(), 32);
    grid.add_to_cell(3, 4, 7);
    EXPECT_EQ(grid.find_cell(4, 7)->count(), 17);
    std::vector<uint32_t> want(16);
    std::iota(want.begin(), want.end(), 0U);
    EXPECT_EQ(QueryCell(grid, 7, 4), want);
    EXPECT_EQ(Query(grid, Envelope(70.0, 40.0, 79.0, 49.0)), want);
}

TEST(SpatialHashGridTest, FailedAllocationsThrowAndKeepTheIds) {
    SpatialHashGrid grid;
    grid.initialize(Envelope(0.0, 0.0, 100.0, 100.0), 10.0);
    for (uint32_t id = 0; id < 15; ++id) {
        grid.add_to_cell(id, 0, 0);
    }
    for (const auto& [row, column] : {std::pair{0, 0}, std::pair{5, 5}}) {
        const platform::mem::ScopedAllocationFailure failure({.failAt = 1, .persistent = true});
        EXPECT_THROW(grid.add_to_cell(99, row, column), std::bad_alloc);
        EXPECT_TRUE(failure.Triggered());
    }
    EXPECT_EQ(grid.find_cell(0, 0)->count(), 15);
    EXPECT_EQ(grid.find_cell(5, 5), nullptr);
    EXPECT_EQ(grid.cell_count(), 1U);
}

TEST(SpatialHashGridTest, BadSetUpIsRefused) {
    struct Case {
        Envelope extent;
        double cellSize;
    };

    const Case cases[] = {
        {Envelope(0.0, 0.0, 10.0, 10.0), 0.0},
        {Envelope(0.0, 0.0, 10.0, 10.0), -5.0},
        {Envelope(0.0, 0.0, 10.0, 10.0), kNaN},
        {Envelope(0.0, 0.0, 10.0, 10.0), std::numeric_limits<double>::infinity()},
        {Envelope(), 5.0},
        {Envelope(0.0, kNaN, 10.0, 10.0), 5.0},
        {Envelope(10.0, 0.0, 0.0, 10.0), 5.0},
        {Envelope(0.0, 0.0, std::numeric_limits<double>::infinity(), 10.0), 5.0},
        {Envelope(0.0, 0.0, 1e300, 10.0), 1e-10},
    };
    for (const Case& c : cases) {
        SpatialHashGrid grid;
        grid.initialize(Envelope(0.0, 0.0, 10.0, 10.0), 1.0);
        grid.insert(1, Envelope(0.0, 0.0, 1.0, 1.0));
        EXPECT_THROW(grid.initialize(c.extent, c.cellSize), std::invalid_argument) << c.cellSize;
        // A refused set-up leaves the grid as it was.
        EXPECT_EQ(Query(grid, Envelope(0.0, 0.0, 1.0, 1.0)), std::vector<uint32_t>{1});
    }
}

// The bucket reservation follows the cell count, not the extent in map units: a network in millimetres
// with 25 m cells asks for a bounded map.
TEST(SpatialHashGridTest, BucketReservationFollowsTheCells) {
    SpatialHashGrid grid;
    grid.initialize(Envelope(0.0, 0.0, 4.0e8, 3.0e8), 25000.0);
    EXPECT_EQ(grid.columns(), 16001);
    EXPECT_LE(grid.bucket_count(), 4 * SpatialHashGrid::kMaxReservedCells);
    EXPECT_GE(grid.bucket_count(), SpatialHashGrid::kMaxReservedCells);

    SpatialHashGrid small;
    small.initialize(Envelope(0.0, 0.0, 20.0, 20.0), 25.0);
    EXPECT_LE(small.bucket_count(), 16U);
}

TEST(SpatialHashGridTest, ClearAndInitializeDiscardTheCells) {
    SpatialHashGrid grid;
    grid.initialize(Envelope(0.0, 0.0, 100.0, 100.0), 10.0);
    grid.insert(1, Envelope(0.0, 0.0, 100.0, 100.0));
    grid.initialize(Envelope(0.0, 0.0, 50.0, 50.0), 5.0);
    EXPECT_EQ(grid.cell_count(), 0U);
    EXPECT_EQ(grid.columns(), 11);
    EXPECT_EQ(Query(grid, Envelope(0.0, 0.0, 50.0, 50.0)), std::vector<uint32_t>{});

    grid.insert(2, Envelope(0.0, 0.0, 1.0, 1.0));
    grid.clear();
    EXPECT_EQ(grid.cell_count(), 0U);
    EXPECT_EQ(grid.cell_size(), 0.0);
    EXPECT_EQ(grid.columns(), 0);
    EXPECT_EQ(grid.rows(), 0);
    EXPECT_EQ(Query(grid, Envelope(0.0, 0.0, 1.0, 1.0)), std::vector<uint32_t>{});
}

}  // namespace
}  // namespace meridane
