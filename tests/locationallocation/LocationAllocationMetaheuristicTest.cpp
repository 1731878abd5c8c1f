/*
 * Checks a p-median search on instances small enough for results to be recomputed directly from
 * the cost matrix or by brute force. A SwapSearchInstance supplies both sides: its matrix feeds
 * the oracle, while its store, reach and cursors feed the search, so a difference between the two
 * shows up as a wrong cost, facility or state. Parameterized tests cover whole runs, relinking
 * walks and greedy construction. Plain tests fix the schedules, the single-facility case, the
 * elite pool rules, refusals, cancellation and allocation failures. A search is given its data by
 * Initialize before Run or SolveSingleFacility, and the pool is read after Run.
 */
#include "locationallocation/LocationAllocationMetaheuristic.h"

#include <cfloat>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/messages/CancelTracker.h"
#include "platform/com/unknown.h"
#include "platform/os/registry.h"

#include "tests/locationallocation/PMedianInstance.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/PMedianOracle.h"

namespace meridane {
namespace {

using testing::ChosenOf;
using testing::ExpectStateMatchesBruteForce;
using testing::InstanceShape;
using testing::PMedianMatrix;
using testing::SwapSearchInstance;

// Starts without a buffer, so the first append has to allocate. A failed append is recorded with
// EXPECT because ASSERT cannot be used in a function that returns a value; the list would then
// come back short.
HeapArray<uint32_t> ListOf(const std::vector<int32_t>& facilities) {
    HeapArray<uint32_t> list{HeapArray<uint32_t>::NoBuffer{}};
    for (const int32_t j : facilities) {
        EXPECT_TRUE(list.append(static_cast<uint32_t>(j)));
    }
    return list;
}

// Keeps the order of the list, so comparing two results also compares the order in which
// facilities were stored. Tests that care only about membership build a set from it.
std::vector<int32_t> VectorOf(const HeapArray<uint32_t>& list) {
    return {list.begin(), list.end()};
}

// Greedy construction from the matrix: the required facilities, then repeatedly the facility whose addition
// lowers the objective most, equal savings by facility index.
std::vector<int32_t> GreedyStart(const PMedianMatrix& matrix,
                                 int32_t p,
                                 const std::vector<uint8_t>& required) {
    // Required facilities enter in index order and count towards p; if they already fill it, the
    // loop below never runs.
    std::vector<int32_t> chosen;
    for (int32_t j = 0; j < matrix.facilities; ++j) {
        if (required[j]) {
            chosen.push_back(j);
        }
    }
    // Holds what each demand pays with the facilities chosen so far. It starts at the default
    // cost, which remains for a demand that no chosen facility serves more cheaply.
    std::vector<double> current(static_cast<size_t>(matrix.demands), matrix.defaultCost);
    for (int32_t u = 0; u < matrix.demands; ++u) {
        for (const int32_t j : chosen) {
            current[u] = std::min(current[u], matrix.Cost(u, j));
        }
    }
    while (static_cast<int32_t>(chosen.size()) < p) {
        int32_t pick = -1;
        // Starting below zero lets a facility that saves nothing still be picked, since 0 beats
        // -1. The loop therefore finds a pick as long as an unchosen facility remains, which
        // requires p to be at most the number of facilities.
        double bestSaving = -1.0;
        for (int32_t j = 0; j < matrix.facilities; ++j) {
            if (std::find(chosen.begin(), chosen.end(), j) != chosen.end()) {
                continue;
            }
            double saving = 0.0;
            for (int32_t u = 0; u < matrix.demands; ++u) {
                // Only demands that would become cheaper count. With current costs 10 and 4 and
                // candidate costs 7 and 9, the saving is 3 + 0 = 3, not 3 - 5.
                saving += std::max(0.0, current[u] - matrix.Cost(u, j));
            }
            // The margin makes sums that differ only by rounding count as equal, so the lower
            // index wins. Without it, the order of additions could decide a tie and the result
            // would no longer be comparable with the tested construction.
            if (saving > bestSaving + 1e-9) {
                bestSaving = saving;
                pick = j;
            }
        }
        chosen.push_back(pick);
        // The costs must drop before the next round, because each later saving is measured against
        // what the demands pay after this pick.
        for (int32_t u = 0; u < matrix.demands; ++u) {
            current[u] = std::min(current[u], matrix.Cost(u, pick));
        }
    }
    return chosen;
}

// Holds no state of its own. Each test builds its instance from the shape, so nothing carries over
// from one test to another.
class MetaheuristicTest : public ::testing::TestWithParam<InstanceShape> {};

// A whole run ends with a pool of distinct members whose costs are their exact objectives, the cheapest at
// the brute-force optimum; a second run with the same seed base leaves the same pool.
TEST_P(MetaheuristicTest, RunReachesTheOptimumAndRepeats) {
    const InstanceShape shape = GetParam();
    SwapSearchInstance instance(shape);
    const double optimum = PMedianOptimum(instance.matrix, shape.p, instance.required);
    // Filled by the first run with relinking and compared by the second. Runs without relinking
    // are checked against the optimum but not for repetition.
    std::vector<std::vector<int32_t>> firstPool;
    for (int run = 0; run < 2; ++run) {
        for (const bool relinking : {true, false}) {
            LocationAllocationStatistics statistics;
            LocationAllocationMetaheuristic search;
            ASSERT_EQ(search.Initialize(shape.p, static_cast<uint32_t>(shape.facilities), 32,
                                        shape.facilities, instance.required.data(), shape.demands,
                                        instance.store, &instance.reach, nullptr),
                      S_OK);
            search.set_relinking(relinking);
            search.set_statistics(&statistics);
            ASSERT_EQ(search.Run(), S_OK);
            const ElitePool& pool = search.pool();
            // A fatal check, because the code below indexes the pool and reads its cheapest
            // member, which needs at least one entry.
            ASSERT_GT(pool.count(), 0);
            ASSERT_LE(pool.count(), search.elite_pool_size());
            std::set<std::set<int32_t>> distinct;
            std::vector<std::vector<int32_t>> members;
            for (int32_t k = 0; k < pool.count(); ++k) {
                const std::vector<int32_t> facilities = VectorOf(pool[k].facilities);
                ASSERT_EQ(static_cast<int32_t>(facilities.size()), shape.p);
                // The tolerance scales with the cost, so the sum may differ by rounding whatever
                // the magnitude of the instance.
                EXPECT_NEAR(pool[k].cost, PMedianObjective(instance.matrix, facilities), 1e-9 * pool[k].cost);
                for (int32_t j = 0; j < shape.facilities; ++j) {
                    if (instance.required[j]) {
                        EXPECT_NE(std::find(facilities.begin(), facilities.end(), j), facilities.end());
                    }
                }
                // Inner sets ignore order, so {1, 2, 3} and {3, 1, 2} collapse into one entry and
                // make the count below fall short of the pool's.
                distinct.insert(std::set<int32_t>(facilities.begin(), facilities.end()));
                members.push_back(facilities);
            }
            EXPECT_EQ(static_cast<int32_t>(distinct.size()), pool.count());
            EXPECT_NEAR(pool[pool.Cheapest()].cost, optimum, 1e-9 * optimum);
            // The largest p among the instances is 7, below the 21 from which the cutoff starts to
            // matter, so GRASP must supply the starts.
            EXPECT_EQ(statistics.graspUsed, 1);
            if (relinking) {
                if (run == 0) {
                    firstPool = members;
                } else {
                    // Stricter than equal costs: the members must come in the same order, each
                    // with its facilities in the same order.
                    EXPECT_EQ(members, firstPool);
                }
            }
        }
    }
}

// A walk from one solution towards another keeps the state exact, never leaves the required facilities and
// ends either at a swap optimum better than its start or with nothing better found on the path.
TEST_P(MetaheuristicTest, RelinkingWalkKeepsTheStateExact) {
    const InstanceShape shape = GetParam();
    SwapSearchInstance instance(shape);
    // Adds up the swaps over the six seeds, since a single pair of starts may be identical and
    // give no walk at all.
    int32_t walked = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        HxCore::RandomGenerator first(seed, 1);
        // The offset keeps the two seed ranges apart, 1 to 6 against 101 to 106, so both ends of a
        // walk are not drawn from the same generator sequence.
        HxCore::RandomGenerator second(seed + 100, 1);
        HeapArray<uint32_t> from{HeapArray<uint32_t>::NoBuffer{}};
        HeapArray<uint32_t> to{HeapArray<uint32_t>::NoBuffer{}};
        ASSERT_EQ(RandomStart(shape.facilities, shape.p, instance.required.data(), first, from), S_OK);
        ASSERT_EQ(RandomStart(shape.facilities, shape.p, instance.required.data(), second, to), S_OK);
        HeapArray<uint32_t> insertion{HeapArray<uint32_t>::NoBuffer{}};
        HeapArray<uint32_t> removal{HeapArray<uint32_t>::NoBuffer{}};
        ASSERT_EQ(SolutionDifference(shape.facilities, from, to, insertion, removal), S_OK);
        // Both solutions hold p facilities, so whatever one has beyond the other is matched in
        // number: {0, 1, 2} and {0, 3, 4} differ by two each way. LocalSearch needs this equality,
        // as the last check of this test shows.
        ASSERT_EQ(insertion.count(), removal.count());
        // Identical ends leave no path to walk. This happens for each seed when the required
        // facilities fill the whole solution.
        if (insertion.count() == 0) {
            continue;
        }
        LocationAllocationSolution solution(nullptr);
        double start = 0.0;
        ASSERT_EQ(solution.Initialize(shape.facilities, instance.required.data(), &instance.cursors,
                                      &instance.reach, from, &start),
                  S_OK);
        ASSERT_EQ(solution.LocalSearch(insertion, removal), S_OK);
        walked += solution.swap_count();
        // Comes before both the state comparison and the reading of objective() below, so they
        // work on a refreshed value.
        ASSERT_EQ(solution.RefreshObjective(), S_OK);
        ExpectStateMatchesBruteForce(instance, solution);
        // Only a walk that improved on its start by more than the epsilon has to end at a swap
        // optimum. Then no single exchange of a facility that is not required may give a lower
        // objective, apart from the small tolerance.
        if (solution.objective() < start - kSwapEpsilon) {
            EXPECT_GE(BestSingleSwapObjective(instance.matrix, ChosenOf(solution), instance.required),
                      solution.objective() - 1e-6);
        }
        // Stops at the first seed that fails, so one broken state is not reported again for the
        // remaining seeds. EXPECT failures inside the helper would not end the test by themselves.
        if (HasFailure()) {
            return;
        }
    }
    // With every chosen facility required no walk can swap.
    EXPECT_EQ(walked > 0, shape.required < shape.p);
    // Two facilities to insert against one to remove would change the size of the solution, so the
    // walk must refuse the pair. The solution is initialized properly first, which leaves the
    // lengths as the reason for the refusal.
    HeapArray<uint32_t> longer = ListOf({0, 1});
    HeapArray<uint32_t> shorter = ListOf({2});
    LocationAllocationSolution solution(nullptr);
    HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
    HxCore::RandomGenerator generator(3, 1);
    ASSERT_EQ(RandomStart(shape.facilities, shape.p, instance.required.data(), generator, chosen), S_OK);
    ASSERT_EQ(solution.Initialize(shape.facilities, instance.required.data(), &instance.cursors,
                                  &instance.reach, chosen, nullptr),
              S_OK);
    EXPECT_EQ(solution.LocalSearch(longer, shorter), E_INVALIDARG);
}

// With alpha 0 the construction is the plain greedy; with any alpha it holds p distinct facilities with the
// required ones first.
TEST_P(MetaheuristicTest, GraspConstructIsTheGreedyAtAlphaZero) {
    const InstanceShape shape = GetParam();
    SwapSearchInstance instance(shape);
    LocationAllocationMetaheuristic search;
    // Run is never called here; the search is set up only to provide the cursors that
    // GraspConstruct takes.
    ASSERT_EQ(search.Initialize(shape.p, 1, 1, shape.facilities, instance.required.data(), shape.demands,
                                instance.store, &instance.reach, nullptr),
              S_OK);
    // The initial gains and costs as Run computes them, taken from a one-iteration run's first start.
    std::vector<double> cost(static_cast<size_t>(shape.demands), instance.matrix.defaultCost);
    std::vector<double> gain(static_cast<size_t>(shape.facilities), 0.0);
    // For each demand the required facilities lower the cost first, and only then are gains
    // measured against it. In the other order a facility would be credited with savings that a
    // required one already brings.
    for (int32_t u = 0; u < shape.demands; ++u) {
        for (int32_t j = 0; j < shape.facilities; ++j) {
            if (instance.required[j]) {
                cost[u] = std::min(cost[u], instance.matrix.Cost(u, j));
            }
        }
        for (int32_t j = 0; j < shape.facilities; ++j) {
            // A facility without a cell for this demand adds nothing. Otherwise, with a cost of 10
            // left by the required facilities, a cell of 4 adds 6 and a cell of 12 adds 0.
            if (instance.matrix.cells[static_cast<size_t>(u) * shape.facilities + j]) {
                gain[j] += std::max(0.0, cost[u] - instance.matrix.Cost(u, j));
            }
        }
    }
    HeapArray<double> initialGain{HeapArray<double>::NoBuffer{}};
    HeapArray<double> initialCost{HeapArray<double>::NoBuffer{}};
    for (const double g : gain) {
        ASSERT_TRUE(initialGain.append(g));
    }
    for (const double c : cost) {
        ASSERT_TRUE(initialCost.append(c));
    }
    for (const double alpha : {0.0, 0.1, 0.4, 1.0}) {
        // A fresh generator with the same seed for each alpha keeps a result independent of how
        // many numbers the earlier constructions drew.
        HxCore::RandomGenerator generator(shape.seed, 1);
        HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
        ASSERT_EQ(GraspConstruct(shape.facilities, shape.p, instance.required.data(), generator,
                                 search.cursors(), instance.reach, alpha, initialGain, initialCost, chosen),
                  S_OK);
        const std::vector<int32_t> got = VectorOf(chosen);
        ASSERT_EQ(static_cast<int32_t>(got.size()), shape.p);
        EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()).size(), got.size());
        if (alpha == 0.0) {
            // Compares sequences, not sets: the construction must add the facilities in the same
            // order as the greedy, including how it settles ties.
            EXPECT_EQ(got, GreedyStart(instance.matrix, shape.p, instance.required));
        }
    }
    HxCore::RandomGenerator generator(1, 1);
    HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
    // Values on either side of the range 0 to 1, and NaN, which compares false with both bounds
    // and so would slip past a test written as below 0 or above 1.
    for (const double alpha : {-0.1, 1.5, std::nan("")}) {
        EXPECT_EQ(GraspConstruct(shape.facilities, shape.p, instance.required.data(), generator,
                                 search.cursors(), instance.reach, alpha, initialGain, initialCost, chosen),
                  E_UNEXPECTED);
    }
}

// The shapes vary the number of required facilities from none, through fewer than p, to the
// instance with seed 35, where all 5 places are taken and neither construction nor swaps have any
// choice.
INSTANTIATE_TEST_SUITE_P(Instances,
                         MetaheuristicTest,
                         ::testing::Values(InstanceShape{31, 8, 30, 3, 0, 0.5},
                                           InstanceShape{32, 10, 40, 5, 0, 0.0},
                                           InstanceShape{33, 12, 40, 6, 2, 0.5},
                                           InstanceShape{34, 12, 40, 7, 1, 1.0},
                                           InstanceShape{35, 11, 35, 5, 5, 0.5}),
                         [](const ::testing::TestParamInfo<InstanceShape>& info) {
                             // Parameter names must be unique within a suite, so each shape needs
                             // its own seed; the first instance is named Seed31.
                             return "Seed" + std::to_string(info.param.seed);
                         });

TEST(MetaheuristicScheduleTest, AlphaGraspAndGeneratorKindFollowTheirTables) {
    struct AlphaCase {
        int32_t iteration;
        int32_t iterations;
        double alpha;
    };

    // The cases with 32 iterations sit on both sides of each step: 8 and 9, 16 and 17, 23 and 24.
    // Progress alone does not decide the value, since 8 of 32 gives 0.1 but 1 of 4 gives 0.2.
    // Iteration 0 has alpha 0, a plain greedy start.
    const AlphaCase alphas[] = {
        {0, 32, 0.0}, {0, 4, 0.0},   {1, 4, 0.2},    {3, 7, 0.2},    {1, 32, 0.1},    {8, 32, 0.1},
        {9, 32, 0.2}, {16, 32, 0.2}, {17, 32, 0.3},  {23, 32, 0.3},  {24, 32, 0.4},   {31, 32, 0.4},
        {1, 8, 0.1},  {7, 8, 0.4},   {64, 128, 0.2}, {96, 128, 0.4}, {127, 128, 0.4}, {0, 1, 0.0},
    };
    for (const AlphaCase& test : alphas) {
        // Exact comparison of doubles works only while the function returns the same values as
        // these literals. A computed 0.1 + 0.2, for instance, does not equal 0.3.
        EXPECT_EQ(LocationAllocationMetaheuristic::GraspAlpha(test.iteration, test.iterations), test.alpha)
            << test.iteration << " of " << test.iterations;
    }

    struct GraspCase {
        int32_t p;
        int32_t cutoff;
        bool grasp;
    };

    // 20 passes even with a cutoff of 0, 21 needs a cutoff of at least 21, and 30 fails against
    // 25.
    const GraspCase grasps[] = {{20, 0, true}, {21, 0, false}, {21, 21, true}, {30, 25, false}, {1, 0, true}};
    for (const GraspCase& test : grasps) {
        EXPECT_EQ(LocationAllocationMetaheuristic::UsesGrasp(test.p, test.cutoff), test.grasp) << test.p;
    }
    // The first four pairs follow (i + 1) mod 3. The last does not: -1 gives 1, where that formula
    // would give 0.
    const int32_t kinds[][2] = {{0, 1}, {1, 2}, {2, 0}, {3, 1}, {-1, 1}};
    for (const auto& kind : kinds) {
        EXPECT_EQ(LocationAllocationMetaheuristic::GeneratorKind(kind[0]), kind[1]);
    }
}

// GRASPCutoff from the registry: GRASP up to the cutoff and for any p below 21.
TEST(MetaheuristicScheduleTest, GraspCutoffFromTheRegistryChoosesTheStarts) {
    // 30 facilities leave room for the largest p tried below, 26. The p in the shape is not the
    // one searched with, as each case passes its own to Initialize.
    SwapSearchInstance instance({61, 30, 40, 20, 0, 0.5});

    struct Case {
        int32_t cutoff;  // -1: absent (trunc(30 x 0.025) = 0)
        int32_t p;
        uint8_t grasp;
    };

    // The first three cases show that an absent value acts like 0, where only p below 21 gets
    // GRASP. With 25 in the registry the limit moves up: 21 is within it and 26 is not.
    for (const Case c :
         {Case{-1, 20, 1}, Case{-1, 21, 0}, Case{0, 21, 0}, Case{25, 21, 1}, Case{25, 26, 0}}) {
        // Stays empty when the case wants no registry value. Declared in the loop body, it is in
        // place before Initialize and lives until after Run, and its lifetime ends before the next
        // case.
        std::optional<platform::registry::ScopedValue> cutoff;
        if (c.cutoff >= 0) {
            cutoff.emplace(HKEY_CURRENT_USER, kLASolverKey, u"GRASPCutoff", c.cutoff);
        }
        LocationAllocationStatistics statistics;
        LocationAllocationMetaheuristic search;
        // A null array of required flags is accepted here. The single iteration is why the pool
        // must hold exactly one member at the end.
        ASSERT_EQ(search.Initialize(c.p, 30, 1, 30, nullptr, 40, instance.store, &instance.reach, nullptr),
                  S_OK);
        search.set_statistics(&statistics);
        ASSERT_EQ(search.Run(), S_OK);
        EXPECT_EQ(statistics.graspUsed, c.grasp) << "cutoff " << c.cutoff << " p " << c.p;
        EXPECT_EQ(search.pool().count(), 1);
    }
}

// p = 1: the required facility of lowest index, else the least total among the facilities some demand point
// reaches at other than its default cost.
TEST(SingleFacilityTest, EqualsBruteForce) {
    for (const InstanceShape shape :
         {InstanceShape{41, 8, 30, 1, 0, 0.5}, InstanceShape{42, 10, 40, 1, 0, 1.0},
          InstanceShape{43, 10, 40, 1, 2, 0.5}}) {
        SwapSearchInstance instance(shape);
        LocationAllocationMetaheuristic search;
        ASSERT_EQ(search.Initialize(1, 1, 8, shape.facilities, instance.required.data(), shape.demands,
                                    instance.store, &instance.reach, nullptr),
                  S_OK);
        int32_t want = -1;
        double least = 0.0;
        // Stops at the first required facility, whatever its total, so the second one in the last
        // instance is never considered even if it is cheaper.
        for (int32_t j = 0; j < shape.facilities && want < 0; ++j) {
            if (instance.required[j]) {
                want = j;
                least = PMedianObjective(instance.matrix, {j});
            }
        }
        // Skipped entirely when something is required. Otherwise it scans each facility, and the
        // strict comparison leaves an equal total with the lower index.
        for (int32_t j = 0; j < shape.facilities && shape.required == 0; ++j) {
            bool reached = false;
            for (int32_t u = 0; u < shape.demands; ++u) {
                reached = reached || instance.matrix.Cost(u, j) != instance.matrix.defaultCost;
            }
            const double total = PMedianObjective(instance.matrix, {j});
            if (reached && (want < 0 || total < least)) {
                want = j;
                least = total;
            }
        }
        HeapArray<FacilityAssignment> allocation{HeapArray<FacilityAssignment>::NoBuffer{}};
        HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
        double objective = 0.0;
        // Works straight after Initialize, without a Run.
        ASSERT_EQ(search.SolveSingleFacility(allocation, chosen, &objective), S_OK);
        EXPECT_EQ(VectorOf(chosen), std::vector<int32_t>{want});
        EXPECT_NEAR(objective, least, 1e-9 * least);
        ASSERT_EQ(allocation.count(), shape.demands);
        for (int32_t u = 0; u < shape.demands; ++u) {
            const double c = instance.matrix.Cost(u, want);
            // A demand that pays the default cost counts as unassigned and gets facility -1 with
            // cost 0, not the default cost. With a default of 100 and facility 3 chosen, a cost of
            // 7 gives (3, 7) and a cost of 100 gives (-1, 0).
            EXPECT_EQ(allocation[u].facility, c != instance.matrix.defaultCost ? want : -1);
            EXPECT_EQ(allocation[u].cost, c != instance.matrix.defaultCost ? c : 0.0);
        }
        // The objective is a mandatory output here, whereas LocationAllocationSolution::Initialize
        // accepts null for it.
        EXPECT_EQ(search.SolveSingleFacility(allocation, chosen, nullptr), E_POINTER);
    }
}

// The steps build on one another: each offer depends on the members and their order left by the
// ones before, so inserting or moving an offer changes the indices and counts expected later.
TEST(ElitePoolTest, OfferAdmitsReplacesAndRefusesByDistanceAndCost) {
    // Facilities run from 0 to 19, just enough for four disjoint sets of five, the number of
    // members the pool may hold.
    constexpr int32_t n = 20;
    ElitePool pool;
    LocationAllocationStatistics statistics;
    auto offer = [&](const std::vector<int32_t>& facilities, double cost) {
        return pool.Offer(n, 4, ListOf(facilities), cost, &statistics);
    };
    EXPECT_EQ(offer({0, 1, 2, 3, 4}, 50.0), S_OK);
    EXPECT_EQ(offer({4, 3, 2, 1, 0}, 10.0), S_FALSE);  // identical whatever the order or cost
    // A dropped candidate also returns S_OK, so only the count tells it from an admitted one.
    // S_FALSE is reserved for a set already in the pool.
    EXPECT_EQ(offer({0, 1, 2, 3, 5}, 60.0), S_OK);     // close and worse: dropped
    EXPECT_EQ(pool.count(), 1);
    EXPECT_EQ(offer({0, 1, 2, 3, 5}, 40.0), S_OK);       // close but cheaper: admitted
    EXPECT_EQ(offer({10, 11, 12, 13, 14}, 70.0), S_OK);  // far: admitted whatever its cost
    EXPECT_EQ(offer({15, 16, 17, 18, 19}, 70.0), S_OK);
    // The members now cost 50, 40, 70 and 70 in order of admission. The tie between the last two
    // is what makes the next replacement show that index 2 is taken, not 3.
    ASSERT_EQ(pool.count(), 4);
    EXPECT_EQ(statistics.eliteReplacements, 0u);
    // Full: a far candidate worse than every member replaces the first of greatest cost.
    EXPECT_EQ(offer({5, 6, 7, 8, 9}, 99.0), S_OK);
    ASSERT_EQ(pool.count(), 4);
    EXPECT_EQ(VectorOf(pool[2].facilities), (std::vector<int32_t>{5, 6, 7, 8, 9}));
    EXPECT_EQ(pool[2].cost, 99.0);
    EXPECT_EQ(statistics.eliteReplacements, 1u);
    EXPECT_EQ(pool.Cheapest(), 1);

    // A close member met after one at distance 4 or more no longer counts: the candidate is far.
    int32_t index = -1;
    int32_t distance = 0;
    uint8_t close = 0;
    uint8_t identical = 0;
    HeapArray<uint32_t> insertion{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<uint32_t> removal{HeapArray<uint32_t>::NoBuffer{}};
    // The list equals member 3, but member 0 is met first at distance 5, so neither flag is set.
    // Members 1 and 2 are also at distance 5, and index 0 shows that the first of equal distances
    // is kept.
    EXPECT_EQ(pool.FindFarthest(ListOf({15, 16, 17, 18, 19}), n, &index, &distance, &insertion, &removal,
                                &close, &identical),
              S_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(distance, 5);
    EXPECT_EQ(close + identical, 0);
    // Insertion holds what the pool member has beyond the given list and removal the reverse,
    // which are the steps that lead from the list to the member.
    EXPECT_EQ(VectorOf(insertion), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(VectorOf(removal), (std::vector<int32_t>{15, 16, 17, 18, 19}));
    // Identical to the first member: the scan ends there.
    EXPECT_EQ(pool.FindFarthest(ListOf({0, 1, 2, 3, 4}), n, &index, &distance, &insertion, &removal, &close,
                                &identical),
              S_FALSE);
    EXPECT_EQ(identical, 1);
    // The previous call left five entries in each list, so this also checks that a call which
    // finds an identical member empties them.
    EXPECT_EQ(insertion.count() + removal.count(), 0);
    EXPECT_EQ(pool.FindFarthest(ListOf({0}), n, nullptr, &distance, nullptr, nullptr, &close, &identical),
              E_POINTER);
    // n is one past the last valid index, 19. The two difference lists are null in this call, and
    // the facility is still what gets it refused.
    EXPECT_EQ(pool.FindFarthest(ListOf({n}), n, &index, &distance, nullptr, nullptr, &close, &identical),
              E_INVALIDARG);

    // With no positive cost the first member is the one replaced.
    ElitePool free;
    for (const auto& facilities :
         {std::vector<int32_t>{0, 1, 2, 3, 4}, std::vector<int32_t>{5, 6, 7, 8, 9},
          std::vector<int32_t>{10, 11, 12, 13, 14}, std::vector<int32_t>{15, 16, 17, 18, 19}}) {
        ASSERT_EQ(free.Offer(n, 4, ListOf(facilities), -1.0, nullptr), S_OK);
    }
    // Shares one facility with each of the first three members and two with the last, so the
    // distances are 4, 4, 4 and 3. Meeting distance 4 first makes it far, and it gets in although
    // 0 is worse than -1.
    ASSERT_EQ(free.Offer(n, 4, ListOf({0, 5, 10, 15, 19}), 0.0, nullptr), S_OK);
    EXPECT_EQ(VectorOf(free[0].facilities), (std::vector<int32_t>{0, 5, 10, 15, 19}));
}

TEST(MetaheuristicFailureTest, RefusesBadSetUpAndStopsWhenCancelled) {
    SwapSearchInstance instance({51, 12, 40, 6, 0, 0.5});
    {
        // One object takes each refused set-up in turn: null store, null reach, p of 0, no
        // facilities, and 13 facilities where the instance has 12. As none succeeded, Run must
        // refuse as well.
        LocationAllocationMetaheuristic search;
        EXPECT_EQ(search.Initialize(6, 1, 8, 12, nullptr, 40, nullptr, &instance.reach, nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(search.Initialize(6, 1, 8, 12, nullptr, 40, instance.store, nullptr, nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(search.Initialize(0, 1, 8, 12, nullptr, 40, instance.store, &instance.reach, nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(search.Initialize(6, 1, 8, 0, nullptr, 40, instance.store, &instance.reach, nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(search.Initialize(6, 1, 8, 13, nullptr, 40, instance.store, &instance.reach, nullptr),
                  E_INVALIDARG);
        EXPECT_EQ(search.Run(), E_INVALIDARG);
    }
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    // A whole run steps the tracker's progressor once per iteration and detaches it while it runs.
    host::CancelTracker::StopAfter(-1);
    {
        // Fetched before Initialize, because afterwards the tracker returns no progressor. This
        // reference is what allows the steps to be counted after the run.
        ComPtr<IStepProgressor> progressor;
        ASSERT_EQ(tracker->get_Progressor(progressor.GetAddressOf()), S_OK);
        ASSERT_TRUE(progressor);
        LocationAllocationMetaheuristic search;
        ASSERT_EQ(
            search.Initialize(6, 12, 16, 12, nullptr, 40, instance.store, &instance.reach, tracker.Get()),
            S_OK);
        ComPtr<IStepProgressor> attached;
        ASSERT_EQ(tracker->get_Progressor(attached.GetAddressOf()), S_OK);
        EXPECT_FALSE(attached);
        ASSERT_EQ(search.Run(), S_OK);
        LONG steps = 0;
        ASSERT_EQ(progressor->get_StepCount(&steps), S_OK);
        EXPECT_EQ(steps, 16);
    }
    // Every iteration polls at least once: a stop at any of the first 16 polls ends the run with E_ABORT.
    for (const LONG stop : {0, 1, 3, 7, 11, 15}) {
        // Clears the cancelled state left by the previous stop, so each run starts from a tracker
        // that has not yet been stopped.
        ASSERT_EQ(tracker->Reset(), S_OK);
        LocationAllocationMetaheuristic search;
        ASSERT_EQ(
            search.Initialize(6, 12, 16, 12, nullptr, 40, instance.store, &instance.reach, tracker.Get()),
            S_OK);
        // Set after Initialize, so the stop is counted from the start of Run and set-up can be
        // asserted to succeed.
        host::CancelTracker::StopAfter(stop);
        EXPECT_EQ(search.Run(), E_ABORT) << "stop at poll " << stop;
        // The setting belongs to the class, not to this tracker, and would otherwise carry over to
        // later code. The check above is an EXPECT so that this line is reached even when it
        // fails.
        host::CancelTracker::StopAfter(-1);
    }
}

// Any allocation of a small run may fail: the run reports E_OUTOFMEMORY (or succeeds when the failure hit a
// buffer it could do without) and leaks nothing; the next run gives the same pool.
TEST(MetaheuristicFailureTest, EveryAllocationOfARunCanFail) {
    // Built before the sweep, so its own allocations are not among those made to fail.
    SwapSearchInstance instance({52, 10, 30, 5, 1, 0.5});
    // The search is local to the lambda, so its buffers are released before the call returns and a
    // leak can be told from memory still in use. Costs are collected only on request: the sweep
    // passes null, which keeps the growth of the vector out of the allocations under test.
    auto run = [&](std::vector<double>* costs) {
        LocationAllocationMetaheuristic search;
        HRESULT hr = search.Initialize(5, 10, 8, 10, instance.required.data(), 30, instance.store,
                                       &instance.reach, nullptr);
        if (SUCCEEDED(hr)) {
            hr = search.Run();
        }
        if (costs && SUCCEEDED(hr)) {
            for (int32_t k = 0; k < search.pool().count(); ++k) {
                costs->push_back(search.pool()[k].cost);
            }
        }
        return hr;
    };
    std::vector<double> reference;
    ASSERT_EQ(run(&reference), S_OK);
    HRESULT hr = S_OK;
    uint64_t failed = 0;
    testsupport::SweepAllocations([] {}, [&] { hr = run(nullptr); },
                                  [&](bool triggered) {
                                      // A triggered failure may end only in E_OUTOFMEMORY or S_OK.
                                      // When nothing was triggered, the run must succeed.
                                      if (triggered && hr != S_OK) {
                                          ++failed;
                                          EXPECT_EQ(hr, E_OUTOFMEMORY);
                                      } else {
                                          EXPECT_EQ(hr, S_OK);
                                      }
                                      std::vector<double> again;
                                      // An unhindered run after each failure shows that it left
                                      // nothing behind that changes later results. The costs are
                                      // compared exactly, since the same input must repeat the
                                      // same arithmetic.
                                      ASSERT_EQ(run(&again), S_OK);
                                      EXPECT_EQ(again, reference);
                                  });
    // Guards against a sweep that never made a run fail, in which case the checks above would pass
    // without having tested any error path.
    EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace meridane
