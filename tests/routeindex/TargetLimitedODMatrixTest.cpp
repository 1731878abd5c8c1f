// The target-limited matrix: update and eviction against a sorted oracle of the K best columns per row,
// and kth_smallest_column against std::nth_element.

#include "routeindex/TargetLimitedODMatrix.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace meridane {
namespace {

constexpr double kNone = FLT_MAX;

struct Row {
    double cutoff = kNone;
    uint32_t remaining = 0;
    uint32_t k = 0;
};

bool Offer(TargetLimitedODMatrix& matrix, Row& row, uint64_t column, double cost, uint64_t layer = 0) {
    return matrix.update(0, column, cost, layer, row.cutoff, row.remaining, row.k);
}

TEST(TargetLimitedODMatrix, KeepsTheKBestAndEvictsInEveryLayer) {
    TargetLimitedODMatrix matrix(2, 1, 3, kNone);
    Row row{kNone, 2, 2};
    const uint64_t a = 0;
    const uint64_t b = 1;
    const uint64_t c = 2;
    ASSERT_TRUE(Offer(matrix, row, a, 5.0));
    ASSERT_TRUE(Offer(matrix, row, a, 50.0, 1));
    ASSERT_TRUE(Offer(matrix, row, b, 3.0));
    ASSERT_TRUE(Offer(matrix, row, b, 30.0, 1));
    EXPECT_EQ(row.remaining, 0u);
    // Equal to the K-th cost: nothing is evicted.
    EXPECT_FALSE(Offer(matrix, row, c, 5.0));
    ASSERT_TRUE(Offer(matrix, row, c, 4.0));
    EXPECT_EQ(matrix.cell(0, a, 0), kNone);
    EXPECT_EQ(matrix.cell(0, a, 1), kNone);
    EXPECT_EQ(matrix.cell(0, b, 0), 3.0);
    EXPECT_EQ(matrix.cell(0, b, 1), 30.0);
    EXPECT_EQ(matrix.cell(0, c, 0), 4.0);
    EXPECT_EQ(row.remaining, 0u);
}

TEST(TargetLimitedODMatrix, UpdateRules) {
    TargetLimitedODMatrix matrix(3, 2, 4, kNone);
    Row row{10.0, 2, 2};
    // FLT_MAX is no cost in any layer.
    for (uint64_t layer = 0; layer < 3; ++layer) {
        EXPECT_FALSE(Offer(matrix, row, 0, kNone, layer));
    }
    // A cost equal to the cutoff is stored; one above it is not.
    EXPECT_TRUE(Offer(matrix, row, 0, 10.0));
    EXPECT_FALSE(Offer(matrix, row, 1, 10.5));
    EXPECT_EQ(row.remaining, 1u);
    // Lowering a column that holds a cost keeps the count; a higher cost is refused.
    EXPECT_TRUE(Offer(matrix, row, 0, 9.0));
    EXPECT_FALSE(Offer(matrix, row, 0, 9.5));
    EXPECT_EQ(row.remaining, 1u);
    EXPECT_EQ(matrix.cell(0, 0, 0), 9.0);
    // Layers other than 0 take any finite cost.
    EXPECT_TRUE(Offer(matrix, row, 3, 99.0, 2));
    EXPECT_EQ(matrix.cell(0, 3, 2), 99.0);
    // A row of target count 0 takes no cells once its count is spent.
    Row none{kNone, 0, 0};
    EXPECT_FALSE(matrix.update(1, 0, 1.0, 0, none.cutoff, none.remaining, none.k));
    EXPECT_EQ(matrix.cell(1, 0, 0), kNone);
    // Layers past the count throw; so do cells outside.
    EXPECT_THROW(matrix.cell(0, 0, 3), std::out_of_range);
    EXPECT_THROW(matrix.store(0, 4, 1.0, 0), std::out_of_range);
    EXPECT_THROW(matrix.store(2, 0, 1.0, 0), std::out_of_range);
    EXPECT_THROW((void)matrix.kth_smallest_column(0, 0), std::out_of_range);
}

TEST(TargetLimitedODMatrix, KthSmallestColumnMatchesNthElement) {
    std::mt19937 random(84);
    for (int round = 0; round < 200; ++round) {
        const uint64_t columns = 1 + random() % 30;
        TargetLimitedODMatrix matrix(1, 1, columns, kNone);
        std::vector<double> costs(columns);
        for (uint64_t c = 0; c < columns; ++c) {
            // Distinct costs, some of them FLT_MAX.
            costs[c] = random() % 5 == 0 ? kNone : static_cast<double>(c) + 0.5 * (random() % 50) * columns;
            matrix.store(0, c, costs[c], 0);
        }
        const auto k = static_cast<uint32_t>(1 + random() % (columns + 2));
        const uint32_t column = matrix.kth_smallest_column(0, k);
        std::vector<double> sorted = costs;
        const size_t kth = std::min<size_t>(k, columns) - 1;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(kth), sorted.end());
        ASSERT_EQ(costs[column], sorted[kth]) << "columns " << columns << " k " << k;
    }
}

// With distinct costs the row ends with exactly the K columns of smallest best offer within the cutoff,
// each holding that best offer, and layer 1 holds no cost where layer 0 holds none.
TEST(TargetLimitedODMatrix, RandomUpdatesKeepTheKBestWithinTheCutoff) {
    std::mt19937 random(2026);
    for (int round = 0; round < 300; ++round) {
        const uint64_t columns = 1 + random() % 12;
        const auto k = static_cast<uint32_t>(random() % 5);
        Row row{static_cast<double>(5 + random() % 60), k, k};
        TargetLimitedODMatrix matrix(2, 1, columns, kNone);
        std::vector<double> pool;
        for (int i = 0; i < 60; ++i) {
            pool.push_back(static_cast<double>(i) + 0.25);
        }
        std::shuffle(pool.begin(), pool.end(), random);
        std::vector<double> best(columns, kNone);
        for (size_t i = 0; i < 30; ++i) {
            const uint64_t column = random() % columns;
            if (Offer(matrix, row, column, pool[i])) {
                ASSERT_TRUE(Offer(matrix, row, column, pool[i] * 10, 1));
            }
            best[column] = std::min(best[column], pool[i]);
        }
        std::vector<std::pair<double, uint64_t>> expected;
        for (uint64_t c = 0; c < columns; ++c) {
            if (best[c] <= row.cutoff) {
                expected.emplace_back(best[c], c);
            }
        }
        std::sort(expected.begin(), expected.end());
        expected.resize(std::min<size_t>(expected.size(), k));
        std::vector<std::pair<double, uint64_t>> kept;
        for (uint64_t c = 0; c < columns; ++c) {
            if (matrix.cell(0, c, 0) != kNone) {
                kept.emplace_back(matrix.cell(0, c, 0), c);
                EXPECT_EQ(matrix.cell(0, c, 1), matrix.cell(0, c, 0) * 10);
            } else {
                EXPECT_EQ(matrix.cell(0, c, 1), kNone);
            }
        }
        std::sort(kept.begin(), kept.end());
        ASSERT_EQ(kept, expected) << "round " << round << " k " << k;
    }
}

}  // namespace
}  // namespace meridane
