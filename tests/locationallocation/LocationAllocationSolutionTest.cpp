/*
 * Checks the swap search on small generated instances, without a solve context. RandomStart picks
 * p facilities, Initialize builds a solution from them and from the instance's cursors, reach and
 * required flags, and the search then swaps facilities until no swap helps. States and objectives
 * along the way are compared with brute-force results worked out from the same instance. The
 * solution receives pointers into the instance, so the instance is declared first and outlives it.
 * Further tests cover the random start by itself, refused set-ups and a cancelled search.
 */
#include "locationallocation/LocationAllocationSolution.h"

#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/messages/CancelTracker.h"
#include "platform/com/unknown.h"
#include "platform/os/memory.h"

#include "containers/PagedBitMap.h"
#include "tests/locationallocation/PMedianInstance.h"
#include "tests/support/CreateObject.h"
#include "tests/support/PMedianOracle.h"

namespace meridane {
namespace {

using testing::ChosenOf;
using testing::ExpectStateMatchesBruteForce;
using testing::InstanceShape;
using testing::SwapSearchInstance;

class SwapSearchTest : public ::testing::TestWithParam<InstanceShape> {};

// Every applied swap of a seeded random start keeps the state exact, and the search stops at a choice no
// single swap improves.
TEST_P(SwapSearchTest, StateAfterEverySwapEqualsBruteForceAndTheEndIsASwapOptimum) {
    const InstanceShape shape = GetParam();
    SwapSearchInstance instance(shape);
    for (uint32_t start = 1; start <= 4; ++start) {
        // Multiplying gives each start its own repeatable generator: a shape seed of 11 yields 11,
        // 22, 33 and 44.
        HxCore::RandomGenerator generator(start * shape.seed, 1);
        HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
        ASSERT_EQ(RandomStart(shape.facilities, shape.p, instance.required.data(), generator, chosen), S_OK);
        LocationAllocationSolution solution(nullptr);
        double objective = 0.0;
        ASSERT_EQ(solution.Initialize(shape.facilities, instance.required.data(), &instance.cursors,
                                      &instance.reach, chosen, &objective),
                  S_OK);
        // Compared exactly: the value written through the pointer and the stored one must be the
        // same double.
        EXPECT_EQ(objective, solution.objective());
        ExpectStateMatchesBruteForce(instance, solution);
        // Non-zero so that the first step runs; the loop ends when SearchStep reports that it made
        // no swap.
        uint8_t swapped = 1;
        double previous = objective;
        while (swapped) {
            ASSERT_EQ(solution.SearchStep(&swapped), S_OK);
            if (swapped) {
                // Requiring a gain above kSwapEpsilon means the objective strictly falls, so no
                // choice can come back and the loop must end.
                EXPECT_LT(solution.objective(), previous - kSwapEpsilon);
                previous = solution.objective();
                ExpectStateMatchesBruteForce(instance, solution);
            }
            // Failures inside the comparison helper do not leave this function, so the test stops
            // here instead of repeating the same mismatch after every later swap.
            if (HasFailure()) {
                return;
            }
        }
        // The slack covers rounding and swaps that gain too little to be applied, which may remain
        // available at the end.
        EXPECT_GE(BestSingleSwapObjective(instance.matrix, ChosenOf(solution), instance.required),
                  solution.objective() - 1e-6);
    }
}

// The best local optimum of a few random starts is the optimum over every choice.
TEST_P(SwapSearchTest, MultiStartReachesTheBruteForceOptimum) {
    const InstanceShape shape = GetParam();
    SwapSearchInstance instance(shape);
    // Trying every choice is affordable at these sizes: the largest case, 5 of 12 facilities, has
    // 792 combinations.
    const double optimum = PMedianOptimum(instance.matrix, shape.p, instance.required);
    double best = INFINITY;
    // A single start may end in a local optimum above the true one, so the lowest of thirty is
    // kept. The seeds are fixed, which makes the outcome repeatable.
    for (uint32_t start = 1; start <= 30; ++start) {
        HxCore::RandomGenerator generator(start, 1);
        HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
        ASSERT_EQ(RandomStart(shape.facilities, shape.p, instance.required.data(), generator, chosen), S_OK);
        LocationAllocationSolution solution(nullptr);
        ASSERT_EQ(solution.Initialize(shape.facilities, instance.required.data(), &instance.cursors,
                                      &instance.reach, chosen, nullptr),
                  S_OK);
        HeapArray<uint32_t> result{HeapArray<uint32_t>::NoBuffer{}};
        double objective = 0.0;
        ASSERT_EQ(solution.ImproveAndExport(result, &objective), S_OK);
        // Exact on purpose: the reported objective must equal a fresh evaluation of the exported
        // facilities, with no rounding drift left over from the swaps.
        EXPECT_EQ(objective,
                  PMedianObjective(instance.matrix, std::vector<int32_t>(result.begin(), result.end())));
        best = std::min(best, objective);
    }
    EXPECT_NEAR(best, optimum, 1e-9 * optimum);
}

INSTANTIATE_TEST_SUITE_P(Instances,
                         SwapSearchTest,
                         ::testing::Values(InstanceShape{11, 6, 20, 2, 0, 0.0},
                                           InstanceShape{12, 8, 30, 3, 0, 0.5},
                                           InstanceShape{13, 10, 40, 4, 1, 0.5},
                                           InstanceShape{14, 10, 40, 6, 2, 1.0},
                                           InstanceShape{15, 12, 40, 5, 0, 0.3},
                                           InstanceShape{16, 9, 25, 8, 3, 0.5},
                                           InstanceShape{17, 12, 40, 3, 3, 0.5}),
                         [](const ::testing::TestParamInfo<InstanceShape>& info) {
                             // googletest needs distinct names within a suite, so a new shape must
                             // have a seed not used by another.
                             return "Seed" + std::to_string(info.param.seed);
                         });

TEST(RandomStartTest, ListsPDistinctFacilitiesWithEveryRequiredOneOrRefuses) {
    struct Case {
        int32_t n;
        int32_t p;
        std::vector<int32_t> required;
        HRESULT result;
    };

    const Case cases[] = {
        {10, 3, {}, S_OK},
        {10, 8, {}, S_OK},         // most facilities kept: drawn ones are dropped
        {10, 8, {0, 9, 4}, S_OK},  // required ones are never dropped
        {10, 3, {1, 2, 3}, S_OK},  // as many required as p
        {10, 7, {0, 1, 2, 3, 4, 5, 6}, S_OK},
        {10, 10, {2}, S_OK},
        {10, 2, {1, 2, 3}, E_INVALIDARG},  // more required than p: no start can hold them
        {10, 6, {0, 1, 2, 3, 4, 5, 6, 7}, E_INVALIDARG},
        {10, 0, {}, E_INVALIDARG},
        {10, 11, {}, E_INVALIDARG},
        {1, 1, {}, S_OK},
    };
    for (const Case& test : cases) {
        // RandomStart reads one flag byte per facility, not a list: {0, 9, 4} with n = 10 sets
        // bytes 0, 4 and 9.
        std::vector<uint8_t> required(static_cast<size_t>(test.n), 0);
        for (const int32_t j : test.required) {
            required[static_cast<size_t>(j)] = 1;
        }
        for (uint32_t seed = 1; seed <= 5; ++seed) {
            HxCore::RandomGenerator generator(seed, 1);
            HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
            ASSERT_EQ(RandomStart(test.n, test.p, required.data(), generator, chosen), test.result)
                << test.n << " " << test.p;
            // After a refusal the contents of chosen are not examined.
            if (test.result != S_OK) {
                continue;
            }
            // Together with the range and repeat checks below, this count proves that the list
            // holds exactly p distinct facilities.
            ASSERT_EQ(chosen.count(), test.p);
            std::vector<uint8_t> listed(static_cast<size_t>(test.n), 0);
            for (const uint32_t j : chosen) {
                ASSERT_LT(j, static_cast<uint32_t>(test.n));
                EXPECT_FALSE(listed[j]) << "facility " << j << " listed twice";
                listed[j] = 1;
            }
            for (const int32_t j : test.required) {
                EXPECT_TRUE(listed[static_cast<size_t>(j)]) << "required " << j;
            }
            // The same seed gives the same start.
            HxCore::RandomGenerator again(seed, 1);
            // The first generator has already advanced through its draws, so the repeat needs a
            // new one.
            HeapArray<uint32_t> repeat{HeapArray<uint32_t>::NoBuffer{}};
            ASSERT_EQ(RandomStart(test.n, test.p, required.data(), again, repeat), S_OK);
            EXPECT_TRUE(std::equal(chosen.begin(), chosen.end(), repeat.begin(), repeat.end()));
        }
    }
}

TEST(SwapSearchFailureTest, RefusesBadSetUpAndStopsWhenCancelled) {
    SwapSearchInstance instance({21, 10, 40, 3, 0, 0.5});
    HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
    ASSERT_TRUE(chosen.append(0) && chosen.append(1) && chosen.append(2));
    {
        LocationAllocationSolution solution(nullptr);
        // Each call in this block spoils a single argument and leaves the others valid, so a
        // refusal can be traced to that argument.
        EXPECT_EQ(solution.Initialize(10, nullptr, &instance.cursors, &instance.reach, chosen, nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(
            solution.Initialize(10, instance.required.data(), nullptr, &instance.reach, chosen, nullptr),
            E_INVALIDARG);
        EXPECT_EQ(
            solution.Initialize(10, instance.required.data(), &instance.cursors, nullptr, chosen, nullptr),
            E_INVALIDARG);
        // The instance was built for 10 facilities, so a count of 11 disagrees with its cursors.
        EXPECT_EQ(solution.Initialize(11, instance.required.data(), &instance.cursors, &instance.reach,
                                      chosen, nullptr),
                  E_INVALIDARG);
        HeapArray<uint32_t> repeated{HeapArray<uint32_t>::NoBuffer{}};
        ASSERT_TRUE(repeated.append(4) && repeated.append(4));
        EXPECT_EQ(solution.Initialize(10, instance.required.data(), &instance.cursors, &instance.reach,
                                      repeated, nullptr),
                  E_INVALIDARG);
        // No Initialize above succeeded, so this also shows that the null check does not depend on
        // a prepared solution.
        EXPECT_EQ(solution.ComputeObjective(nullptr), E_POINTER);
    }
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    // The first poll answers stop: no swap is made. Then a poll after the first swap.
    for (const LONG polls : {0, 1}) {
        // Both rounds share the tracker, so the stop from the first must be cleared before the
        // second.
        ASSERT_EQ(tracker->Reset(), S_OK);
        LocationAllocationSolution solution(tracker.Get());
        double objective = 0.0;
        ASSERT_EQ(solution.Initialize(10, instance.required.data(), &instance.cursors, &instance.reach,
                                      chosen, &objective),
                  S_OK);
        // Set after Initialize so that the count applies to the polls of LocalSearch.
        host::CancelTracker::StopAfter(polls);
        // EXPECT rather than ASSERT, because returning here would skip the StopAfter(-1) that
        // lifts the limit for later tests.
        EXPECT_EQ(solution.LocalSearch(), E_ABORT);
        host::CancelTracker::StopAfter(-1);
        // With a limit of 0 the search stops before any swap; with 1 it makes one swap and stops
        // at the next poll.
        EXPECT_EQ(solution.swap_count(), polls);
        // A cancelled search must still leave a consistent state, not a half-applied swap.
        ExpectStateMatchesBruteForce(instance, solution);
    }
}

}  // namespace
}  // namespace meridane
