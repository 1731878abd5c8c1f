/*
 * One seeded matrix is the source of everything here: the constructor fills it and Build derives
 * the store, the reach maps and the row cursors from the same cells, so a difference between a
 * solution and the oracle cannot come from differing input. A test hands these parts to a
 * LocationAllocationSolution. ExpectStateMatchesBruteForce then takes the solution's chosen list,
 * has ExpectedSwapState work out the state for that list from the matrix, and compares the two.
 * The comparison only reads, so it can be repeated after each step of a search.
 */
#pragma once

// Seeded p-median instances for the swap search tests: a brute-force matrix with dense and scattered rows,
// the weighted-cost store, cursors and reach maps built from it, and a check of a solution's whole state
// against a recomputation from the matrix.

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

#include "containers/PagedBitMap.h"
#include "locationallocation/LocationAllocationSolution.h"
#include "tests/support/PMedianOracle.h"

namespace meridane::testing {

struct InstanceShape {
    uint32_t seed;
    int32_t facilities;
    int32_t demands;
    int32_t p;
    int32_t required;
    // Share of demand points whose row is a few scattered costs (a hash row); the others store every
    // facility of a contiguous range (a dense row).
    double scatteredShare;
};

inline void PrintTo(const InstanceShape& shape, std::ostream* out) {
    *out << "seed " << shape.seed << ", n " << shape.facilities << ", m " << shape.demands << ", p "
         << shape.p;
}

// A weighted-cost store, its cursors and the facilities' reach maps built from a brute-force matrix.
class SwapSearchInstance {
public:
    // The order of the random draws defines the instance: one more or one fewer draw changes every
    // later cell for the same seed. The standard leaves the distributions' algorithms open, so
    // another standard library may give other costs.
    explicit SwapSearchInstance(const InstanceShape& shape) {
        std::mt19937 random(shape.seed);
        std::uniform_real_distribution<double> cost(1.0, 100.0);
        matrix.facilities = shape.facilities;
        matrix.demands = shape.demands;
        matrix.defaultCost = 1000.0;
        matrix.cells.resize(static_cast<size_t>(shape.facilities) * shape.demands);
        for (int32_t u = 0; u < shape.demands; ++u) {
            const bool scattered =
                std::uniform_real_distribution<double>(0.0, 1.0)(random) < shape.scatteredShare;
            std::uniform_int_distribution<int32_t> facility(0, shape.facilities - 1);
            // The range is drawn for scattered rows too, where it goes unused. Its ends are
            // inclusive: draws 7 and 2 become 2 to 7, six facilities, so a dense row has at least
            // one cost. A scattered row may have none.
            int32_t low = facility(random);
            int32_t high = facility(random);
            if (low > high) {
                std::swap(low, high);
            }
            for (int32_t j = 0; j < shape.facilities; ++j) {
                // A scattered row stores about one facility in four. A cost is drawn only for a
                // stored cell and stays below 100, so a stored facility is cheaper than the
                // default of 1000.
                const bool stored = scattered ? random() % 4 == 0 : (j >= low && j <= high);
                if (stored) {
                    matrix.cells[static_cast<size_t>(u) * shape.facilities + j] = cost(random);
                }
            }
        }
        required.assign(static_cast<size_t>(shape.facilities), 0);
        for (int32_t k = 0; k < shape.required; ++k) {
            // With 10 facilities and 3 required the flags fall on 3, 0 and 7. The indices repeat
            // when the facility count is a multiple of 7, which leaves fewer flags than asked for.
            required[static_cast<size_t>((k * 7 + 3) % shape.facilities)] = 1;
        }
        // The ASSERT macros return from a void function and so cannot stand in a constructor. A
        // failed one leaves Build early, and the constructor still completes.
        Build();
    }

    // The reach entries and the store are held by raw pointer and belong to the instance, so a
    // solution working on them must not outlive it.
    ~SwapSearchInstance() {
        for (FacilityReach& entry : reach) {
            platform::mem::Delete(entry.reach);
        }
        SparseODCostStore::Delete(store);
    }

    void Build() {
        ASSERT_EQ(SparseODCostStore::Create(matrix.defaultCost, &store), S_OK);
        // Every facility gets a map, even one that reaches no demand point, so that an index into
        // reach is the facility's own index. The maps must exist before the row loop sets bits in
        // them.
        for (int32_t j = 0; j < matrix.facilities; ++j) {
            FacilityReach entry;
            entry.reach = platform::mem::New<PagedBitMap>(static_cast<uint32_t>(matrix.demands), nullptr);
            ASSERT_TRUE(reach.append(entry));
        }
        for (int32_t u = 0; u < matrix.demands; ++u) {
            std::vector<uint32_t> indices;
            std::vector<double> costs;
            for (int32_t j = 0; j < matrix.facilities; ++j) {
                if (const auto& cell = matrix.cells[static_cast<size_t>(u) * matrix.facilities + j]) {
                    indices.push_back(static_cast<uint32_t>(j));
                    costs.push_back(*cell);
                    FacilityReach& entry = reach[j];
                    ASSERT_TRUE(entry.reach->set(static_cast<uint32_t>(u)));
                    // Demand points come in ascending order, so after a facility's first one only
                    // highest still moves.
                    entry.lowest = std::min(entry.lowest, u);
                    entry.highest = std::max(entry.highest, u);
                }
            }
            // A row without costs is not written to the store, yet it still gets a cursor below.
            if (!indices.empty()) {
                ASSERT_EQ(
                    store->SetRow(u, static_cast<int32_t>(indices.size()), indices.data(), costs.data()),
                    S_OK);
            }
        }
        // Cursors are opened in a second pass, when the store no longer changes. There is one per
        // demand point, at that point's index.
        for (int32_t u = 0; u < matrix.demands; ++u) {
            DemandRowCursor cursor;
            ASSERT_EQ(store->BeginRowScan(cursor, u), S_OK);
            ASSERT_TRUE(cursors.append(cursor));
        }
    }

    PMedianMatrix matrix;
    std::vector<uint8_t> required;
    SparseODCostStore* store = nullptr;
    HeapArray<DemandRowCursor> cursors{HeapArray<DemandRowCursor>::NoBuffer{}};
    HeapArray<FacilityReach> reach{HeapArray<FacilityReach>::NoBuffer{}};
};

inline std::vector<int32_t> ChosenOf(const LocationAllocationSolution& solution) {
    return {solution.chosen().begin(), solution.chosen().end()};
}

// The solution's lists, assignments, gain, loss and extra table against a recomputation from the matrix.
inline void ExpectStateMatchesBruteForce(const SwapSearchInstance& instance,
                                         const LocationAllocationSolution& solution) {
    const int32_t n = instance.matrix.facilities;
    const std::vector<int32_t> chosen = ChosenOf(solution);
    ASSERT_EQ(solution.chosen().count() + solution.unchosen().count(), n);
    // Each facility must be counted exactly once: 2 means it is in both lists or twice in one, 0
    // that it is in neither.
    std::vector<int32_t> seen(static_cast<size_t>(n), 0);
    for (const uint32_t j : solution.chosen()) {
        EXPECT_TRUE(solution.IsChosen(static_cast<int32_t>(j)));
        ++seen[j];
    }
    for (const uint32_t j : solution.unchosen()) {
        EXPECT_FALSE(solution.IsChosen(static_cast<int32_t>(j)));
        ++seen[j];
    }
    EXPECT_EQ(seen, std::vector<int32_t>(static_cast<size_t>(n), 1));
    for (size_t j = 0; j < seen.size(); ++j) {
        if (instance.required[j]) {
            EXPECT_TRUE(solution.IsChosen(static_cast<int32_t>(j))) << "required facility " << j;
        }
    }

    const testing::PMedianSwapState expected = testing::ExpectedSwapState(instance.matrix, chosen);
    for (int32_t u = 0; u < instance.matrix.demands; ++u) {
        // Costs are compared exactly because they are copies of matrix values, not results of
        // arithmetic.
        EXPECT_EQ(solution.best()[u].cost, expected.first[u]) << "demand " << u;
        EXPECT_EQ(solution.second()[u].cost, expected.second[u]) << "demand " << u;
        // At -1 the oracle names no nearest facility, so the one the solution recorded is not
        // compared.
        if (expected.nearest[u] != -1) {
            EXPECT_EQ(solution.best()[u].facility, expected.nearest[u]) << "demand " << u;
        }
    }
    constexpr double kTolerance = 1e-6;
    for (int32_t j = 0; j < n; ++j) {
        EXPECT_NEAR(solution.loss()[j], expected.loss[j], kTolerance) << "facility " << j;
        // Gain is compared for unchosen facilities only, loss for all.
        if (!solution.IsChosen(j)) {
            EXPECT_NEAR(solution.gain()[j], expected.gain[j], kTolerance) << "facility " << j;
        }
    }
    for (const uint32_t row : solution.unchosen()) {
        for (const uint32_t key : solution.chosen()) {
            // The oracle's table is sparse and keyed by (inserted, removed); a missing pair means
            // 0. The tolerance is wider by kSwapEpsilon than for gain and loss.
            const auto found = expected.extra.find({static_cast<int32_t>(row), static_cast<int32_t>(key)});
            const double want = found == expected.extra.end() ? 0.0 : found->second;
            EXPECT_NEAR(solution.extra().Get(static_cast<int32_t>(row), key), want, kTolerance + kSwapEpsilon)
                << "insert " << row << " remove " << key;
        }
    }
    double sum = 0.0;
    for (const FacilityAssignment& assignment : solution.best()) {
        sum += assignment.cost;
    }
    // Floating-point sums depend on their order, so this exact comparison requires the objective
    // to match a fresh sum in demand order. The oracle's value gets a relative tolerance instead:
    // 5e-5 at an objective of 50000, and never less than 1e-9.
    EXPECT_EQ(solution.objective(), sum);
    EXPECT_NEAR(solution.objective(), expected.objective, 1e-9 * std::max(1.0, expected.objective));
}

}  // namespace meridane::testing
