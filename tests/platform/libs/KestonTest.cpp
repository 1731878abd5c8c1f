#include "platform/libs/keston.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

namespace {

using KestonLib::Envelope;
using KestonLib::GridIndex;
using KestonLib::IdList;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Envelope Point(double x, double y) {
    return {x, y, x, y};
}

std::vector<int32_t> Query(const GridIndex& index, const Envelope& envelope) {
    IdList ids;
    EXPECT_EQ(index.GetIDsInEnvelope(envelope, &ids), S_OK);
    return std::vector<int32_t>(ids.begin(), ids.end());
}

// The cells an envelope touches, found by testing every cell of the grid: a cell spans [lo, hi) on each axis,
// the first one reaching to minus infinity and the last one to plus infinity.
class CellOracle {
public:
    CellOracle(const Envelope& extent, double cellSize, double tolerance)
        : extent_(extent),
          cellSize_(cellSize),
          tolerance_(tolerance),
          columns_(static_cast<int>(std::max(1.0, std::ceil((extent.XMax - extent.XMin) / cellSize)))),
          rows_(static_cast<int>(std::max(1.0, std::ceil((extent.YMax - extent.YMin) / cellSize)))) {}

    std::vector<uint64_t> Touched(const Envelope& e) const {
        std::vector<uint64_t> bits((static_cast<size_t>(columns_) * rows_ + 63) / 64, 0);
        if (e.XMin > e.XMax || e.YMin > e.YMax) {
            return bits;
        }
        for (int column = 0; column < columns_; ++column) {
            if (!Touches(e.XMin - tolerance_, e.XMax + tolerance_, extent_.XMin, column, columns_)) {
                continue;
            }
            for (int row = 0; row < rows_; ++row) {
                if (Touches(e.YMin - tolerance_, e.YMax + tolerance_, extent_.YMin, row, rows_)) {
                    const size_t bit = static_cast<size_t>(column) * rows_ + row;
                    bits[bit / 64] |= uint64_t{1} << (bit % 64);
                }
            }
        }
        return bits;
    }

    static bool Meet(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
        for (size_t i = 0; i < a.size(); ++i) {
            if ((a[i] & b[i]) != 0) {
                return true;
            }
        }
        return false;
    }

private:
    bool Touches(double low, double high, double origin, int cell, int count) const {
        const double cellLow = cell == 0 ? -kInfinity : origin + cell * cellSize_;
        const double cellHigh = cell == count - 1 ? kInfinity : origin + (cell + 1) * cellSize_;
        return low < cellHigh && high >= cellLow;
    }

    Envelope extent_;
    double cellSize_;
    double tolerance_;
    int columns_;
    int rows_;
};

struct RandomCase {
    const char* name;
    Envelope extent;
    double cellSize;
    double tolerance;
    // Envelope sides are drawn up to this length, a fifth of them up to ten times more.
    double maxSide;
    int registrations;
    int queries;
};

void PrintTo(const RandomCase& c, std::ostream* os) {
    *os << c.name;
}

class GridIndexRandom : public ::testing::TestWithParam<RandomCase> {};

// Coordinates are multiples of 1/8, so the oracle and the index compute every cell bound exactly and
// envelopes fall on cell edges often.
TEST_P(GridIndexRandom, AgreesWithBruteForce) {
    const RandomCase& c = GetParam();
    std::mt19937 random(7);
    const double width = c.extent.XMax - c.extent.XMin;
    const double height = c.extent.YMax - c.extent.YMin;
    auto eighths = [&](double low, double high) {
        std::uniform_int_distribution<int> draw(static_cast<int>(low * 8), static_cast<int>(high * 8));
        return draw(random) / 8.0;
    };
    auto randomEnvelope = [&] {
        // Some envelopes lie partly or wholly outside the extent, and a few are empty.
        const double x = eighths(c.extent.XMin - width / 4, c.extent.XMax + width / 4);
        const double y = eighths(c.extent.YMin - height / 4, c.extent.YMax + height / 4);
        const double side = random() % 5 == 0 ? 10 * c.maxSide : c.maxSide;
        Envelope e{x, y, x + eighths(0, side), y + eighths(0, side)};
        if (random() % 20 == 0) {
            std::swap(e.XMin, e.XMax);
            e.XMin += 0.125;
        }
        return e;
    };

    GridIndex index;
    ASSERT_EQ(index.Initialize(c.extent, c.cellSize, c.tolerance), S_OK);
    const CellOracle oracle(c.extent, c.cellSize, c.tolerance);

    struct Registration {
        int32_t id;
        std::vector<uint64_t> cells;
    };

    std::vector<Registration> registrations;
    // Ids repeat and include negative ones.
    std::uniform_int_distribution<int32_t> drawId(-20, c.registrations);
    for (int i = 0; i < c.registrations; ++i) {
        const int32_t id = drawId(random);
        const Envelope e = randomEnvelope();
        ASSERT_EQ(index.AddIdFromEnvelope(id, e), S_OK);
        registrations.push_back({id, oracle.Touched(e)});
    }
    for (int q = 0; q < c.queries; ++q) {
        const Envelope e = randomEnvelope();
        const std::vector<uint64_t> cells = oracle.Touched(e);
        std::set<int32_t> expected;
        for (const Registration& r : registrations) {
            if (CellOracle::Meet(r.cells, cells)) {
                expected.insert(r.id);
            }
        }
        ASSERT_EQ(Query(index, e), std::vector<int32_t>(expected.begin(), expected.end()))
            << "query " << q << ": " << e.XMin << " " << e.YMin << " " << e.XMax << " " << e.YMax;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    GridIndex, GridIndexRandom,
    ::testing::Values(
        // Coarse cells: most envelopes cover a few cells, many share them.
        RandomCase{"Coarse", {0, 0, 64, 32}, 4, 0.125, 6, 300, 300},
        // Fine cells: the large envelopes cover more cells than one registration keeps cell by cell.
        RandomCase{"Fine", {0, 0, 64, 32}, 0.25, 0.125, 4, 150, 150},
        // No tolerance, an origin off zero and an extent that is not a whole number of cells.
        RandomCase{"OffsetNoTolerance", {-3.5, 2.25, 10.25, 9}, 0.5, 0, 2, 200, 200},
        // A single row of cells.
        RandomCase{"Flat", {0, 5, 40, 5}, 2, 0.25, 3, 100, 100}),
    [](const ::testing::TestParamInfo<RandomCase>& info) { return std::string(info.param.name); });

// clang-format on

// A 10 x 10 grid of unit cells over [0, 10] x [0, 10] without tolerance.
class GridIndexUnitGrid : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(index_.Initialize({0, 0, 10, 10}, 1, 0), S_OK);
        ASSERT_EQ(index_.AddIdFromEnvelope(1, Point(2, 2)), S_OK);
        ASSERT_EQ(index_.AddIdFromEnvelope(2, {-5, -5, -4, -4}), S_OK);
        ASSERT_EQ(index_.AddIdFromEnvelope(3, {20, 20, 30, 30}), S_OK);
        ASSERT_EQ(index_.AddIdFromEnvelope(4, {4.25, 4.25, 4.75, 4.75}), S_OK);
        ASSERT_EQ(index_.AddIdFromEnvelope(4, {4.5, 4.5, 5.5, 4.5}), S_OK);
        ASSERT_EQ(index_.AddIdFromEnvelope(0, {4.5, 4.5, 4.5, 4.5}), S_OK);
    }

    // The ids found at the centre of every cell, column by column.
    std::vector<std::vector<int32_t>> CellContents() const {
        std::vector<std::vector<int32_t>> contents;
        for (int column = 0; column < 10; ++column) {
            for (int row = 0; row < 10; ++row) {
                contents.push_back(Query(index_, Point(column + 0.5, row + 0.5)));
            }
        }
        return contents;
    }

    GridIndex index_;
};

TEST_F(GridIndexUnitGrid, FindsIdsByTheCellsTheirEnvelopesTouch) {
    struct Case {
        const char* name;
        Envelope query;
        std::vector<int32_t> expected;
    };

    const Case cases[] = {
        // A point on a cell corner belongs to the cell above and to the right of it.
        {"cell of a corner point", Point(2.5, 2.5), {1}},
        {"cell below left of a corner point", Point(1.5, 1.5), {}},
        {"envelope reaching the corner", {1.5, 1.5, 2, 2}, {1}},
        {"envelope ending just before the corner", {1.5, 1.5, 1.875, 2}, {}},
        // Envelopes outside the extent were clamped into the border cells; so are queries.
        {"lower left border cell", Point(0.5, 0.5), {2}},
        {"upper right border cell", Point(9.5, 9.5), {3}},
        {"next to the upper right border cell", Point(8.5, 9.5), {}},
        {"far below left", Point(-100, -100), {2}},
        {"far above right", Point(1e300, 1e300), {3}},
        // Results are distinct and ascending, whatever the order and count of the registrations.
        {"cell shared by three registrations", Point(4.5, 4.5), {0, 4}},
        {"cell of the second registration only", Point(5.5, 4.5), {4}},
        {"everything", {-kInfinity, -kInfinity, kInfinity, kInfinity}, {0, 1, 2, 3, 4}},
        // An empty envelope covers no cell.
        {"empty query", {5, 5, 4, 6}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Query(index_, c.query), c.expected);
    }
}

TEST(GridIndex, ToleranceGrowsBothEnvelopes) {
    struct Case {
        const char* name;
        double tolerance;
        Envelope query;
        std::vector<int32_t> expected;
    };

    // The id sits 1/8 below the edge between cells 2 and 3; the query points 1/8 below the next edge.
    const Case cases[] = {
        {"no tolerance keeps them apart", 0, Point(3.875, 3.875), {}},
        {"a quarter reaches across both edges", 0.25, Point(3.875, 3.875), {7}},
        {"a quarter does not reach two cells away", 0.25, Point(4.5, 4.5), {}},
        {"an eighth touches the edge exactly", 0.125, Point(3.875, 3.875), {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridIndex index;
        ASSERT_EQ(index.Initialize({0, 0, 10, 10}, 1, c.tolerance), S_OK);
        ASSERT_EQ(index.AddIdFromEnvelope(7, Point(2.875, 2.875)), S_OK);
        EXPECT_EQ(Query(index, c.query), c.expected);
    }
}

TEST(GridIndex, InitializeRefusesGridsThatCannotBeLaid) {
    struct Case {
        const char* name;
        Envelope extent;
        double cellSize;
        double tolerance;
    };

    const Case cases[] = {
        // Extents.
        {"empty extent", {1, 0, 0, 1}, 1, 0},
        {"NaN extent", {0, 0, kNaN, 1}, 1, 0},
        {"infinite extent", {-kInfinity, 0, 1, 1}, 1, 0},
        {"extent wider than a double", {-1e308, 0, 1e308, 1}, 1e300, 0},
        // Cell sizes.
        {"zero cell size", {0, 0, 1, 1}, 0, 0},
        {"negative cell size", {0, 0, 1, 1}, -1, 0},
        {"NaN cell size", {0, 0, 1, 1}, kNaN, 0},
        {"infinite cell size", {0, 0, 1, 1}, kInfinity, 0},
        {"more columns than allowed", {0, 0, 1e12, 1}, 1e-3, 0},
        {"more rows than allowed", {0, 0, 1, 1e12}, 1e-3, 0},
        // Tolerances.
        {"negative tolerance", {0, 0, 1, 1}, 1, -1e-6},
        {"NaN tolerance", {0, 0, 1, 1}, 1, kNaN},
        {"infinite tolerance", {0, 0, 1, 1}, 1, kInfinity},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridIndex index;
        ASSERT_EQ(index.Initialize({0, 0, 10, 10}, 1, 0), S_OK);
        ASSERT_EQ(index.AddIdFromEnvelope(1, Point(1, 1)), S_OK);
        EXPECT_EQ(index.Initialize(c.extent, c.cellSize, c.tolerance), E_INVALIDARG);
        // The failed grid is empty and unusable until the next Initialize.
        EXPECT_EQ(index.AddIdFromEnvelope(2, Point(1, 1)), E_UNEXPECTED);
        IdList ids;
        EXPECT_EQ(index.GetIDsInEnvelope(Point(1, 1), &ids), E_UNEXPECTED);
        ASSERT_EQ(index.Initialize({0, 0, 10, 10}, 1, 0), S_OK);
        EXPECT_EQ(Query(index, Point(1, 1)), std::vector<int32_t>{});
    }
}

TEST(GridIndex, DegenerateExtentsHaveOneCellAcross) {
    GridIndex index;
    ASSERT_EQ(index.Initialize(Point(3, 3), 1, 0), S_OK);
    ASSERT_EQ(index.AddIdFromEnvelope(1, Point(-50, 80)), S_OK);
    EXPECT_EQ(Query(index, Point(90, -7)), std::vector<int32_t>{1});
}

TEST(GridIndex, RefusesCallsOutOfOrderAndBadArguments) {
    GridIndex index;
    IdList ids = {5, 6};
    EXPECT_EQ(index.AddIdFromEnvelope(1, Point(0, 0)), E_UNEXPECTED);
    EXPECT_EQ(index.GetIDsInEnvelope(Point(0, 0), &ids), E_UNEXPECTED);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(index.GetIDsInEnvelope(Point(0, 0), nullptr), E_POINTER);

    ASSERT_EQ(index.Initialize({0, 0, 10, 10}, 1, 0), S_OK);
    ASSERT_EQ(index.AddIdFromEnvelope(1, Point(0, 0)), S_OK);
    EXPECT_EQ(index.AddIdFromEnvelope(2, {0, kNaN, 1, 1}), E_INVALIDARG);
    ids = {5, 6};
    EXPECT_EQ(index.GetIDsInEnvelope({kNaN, 0, 1, 1}, &ids), E_INVALIDARG);
    EXPECT_TRUE(ids.empty());
    // An empty envelope registers nothing and is not an error.
    EXPECT_EQ(index.AddIdFromEnvelope(3, {1, 1, 0, 0}), S_OK);
    EXPECT_EQ(Query(index, {-kInfinity, -kInfinity, kInfinity, kInfinity}), std::vector<int32_t>{1});
}

TEST(GridIndex, HugeEnvelopesCostNoMemoryPerCell) {
    GridIndex index;
    // 2^20 x 2^20 cells.
    ASSERT_EQ(index.Initialize({0, 0, 1048576, 1048576}, 1, 0), S_OK);
    ASSERT_EQ(index.AddIdFromEnvelope(1, Point(10.5, 10.5)), S_OK);
    const uint64_t before = platform::mem::AllocationCount();
    ASSERT_EQ(index.AddIdFromEnvelope(2, {100, 100, 1e6, 1e6}), S_OK);
    ASSERT_EQ(index.AddIdFromEnvelope(3, {-kInfinity, -kInfinity, kInfinity, kInfinity}), S_OK);
    EXPECT_LE(platform::mem::AllocationCount() - before, 4u);
    EXPECT_EQ(Query(index, Point(10.5, 10.5)), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(Query(index, Point(500000, 500000)), (std::vector<int32_t>{2, 3}));
    // A query over every cell visits the cells that hold ids, not every cell.
    EXPECT_EQ(Query(index, {0, 0, 1048576, 1048576}), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(Query(index, {11.5, 11.5, 1048576, 99.5}), (std::vector<int32_t>{3}));
}

TEST_F(GridIndexUnitGrid, FailedAddLeavesTheIndexUnchanged) {
    struct Case {
        const char* name;
        double cellSize;
        Envelope envelope;
    };

    const Case cases[] = {
        // 3 x 3 cells, two of them already holding ids, so both new cells and growing lists fail.
        {"cell by cell", 1, {3.5, 3.5, 5.5, 5.5}},
        // More cells than a registration keeps one by one.
        {"as a range", 1.0 / 64, {3.5, 3.5, 5.5, 5.5}},
    };
    const std::vector<std::vector<int32_t>> before = CellContents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto prepare = [&](GridIndex& index) {
            ASSERT_EQ(index.Initialize({0, 0, 10, 10}, c.cellSize, 0), S_OK);
            ASSERT_EQ(index.AddIdFromEnvelope(4, {4.25, 4.25, 4.75, 4.75}), S_OK);
            ASSERT_EQ(index.AddIdFromEnvelope(1, Point(5.5, 3.5)), S_OK);
        };
        GridIndex counting;
        prepare(counting);
        const uint64_t start = platform::mem::AllocationCount();
        ASSERT_EQ(counting.AddIdFromEnvelope(9, c.envelope), S_OK);
        const uint64_t needed = platform::mem::AllocationCount() - start;
        ASSERT_GT(needed, 0u);
        for (uint64_t k = 1; k <= needed; ++k) {
            SCOPED_TRACE(k);
            GridIndex index;
            prepare(index);
            const std::vector<int32_t> all = Query(index, {0, 0, 10, 10});
            {
                platform::mem::ScopedAllocationFailure fail({.failAt = k});
                EXPECT_EQ(index.AddIdFromEnvelope(9, c.envelope), E_OUTOFMEMORY);
                EXPECT_TRUE(fail.Triggered());
            }
            EXPECT_EQ(Query(index, {0, 0, 10, 10}), all);
            EXPECT_EQ(Query(index, Point(4.5, 4.5)), std::vector<int32_t>{4});
            EXPECT_EQ(Query(index, Point(3.75, 5.25)), std::vector<int32_t>{});
            ASSERT_EQ(index.AddIdFromEnvelope(9, c.envelope), S_OK);
            EXPECT_EQ(Query(index, Point(4.5, 4.5)), (std::vector<int32_t>{4, 9}));
            EXPECT_EQ(Query(index, Point(3.75, 5.25)), std::vector<int32_t>{9});
        }
    }
    // The fixture's own index saw none of this.
    EXPECT_EQ(CellContents(), before);
}

TEST_F(GridIndexUnitGrid, FailedQueryGivesAnEmptyList) {
    struct Case {
        const char* name;
        Envelope query;
    };

    const Case cases[] = {
        // Fewer cells than hold ids: each covered cell is looked up.
        {"few cells", {4.25, 4.25, 5.5, 4.75}},
        // More cells than hold ids: the cells that hold ids are visited instead.
        {"every cell", {0, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t start = platform::mem::AllocationCount();
        const std::vector<int32_t> expected = Query(index_, c.query);
        const uint64_t needed = platform::mem::AllocationCount() - start;
        ASSERT_GT(needed, 0u);
        for (uint64_t k = 1; k <= needed; ++k) {
            SCOPED_TRACE(k);
            IdList ids = {42};
            {
                platform::mem::ScopedAllocationFailure fail({.failAt = k});
                EXPECT_EQ(index_.GetIDsInEnvelope(c.query, &ids), E_OUTOFMEMORY);
                EXPECT_TRUE(fail.Triggered());
            }
            EXPECT_TRUE(ids.empty());
            EXPECT_EQ(Query(index_, c.query), expected);
        }
    }
}

TEST(GridIndex, InitializeEmptiesTheIndex) {
    GridIndex index;
    ASSERT_EQ(index.Initialize({0, 0, 10, 10}, 1, 0), S_OK);
    ASSERT_EQ(index.AddIdFromEnvelope(1, Point(5, 5)), S_OK);
    ASSERT_EQ(index.AddIdFromEnvelope(2, {-kInfinity, -kInfinity, kInfinity, kInfinity}), S_OK);
    ASSERT_EQ(index.Initialize({0, 0, 20, 20}, 2, 0), S_OK);
    EXPECT_EQ(Query(index, {0, 0, 20, 20}), std::vector<int32_t>{});
}

}  // namespace
