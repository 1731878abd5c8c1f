/*
 * Tests an engine that picks p facilities of limited capacity and gives each demand point to at
 * most one of them, ranking results by covered weight first and cost second. Seeded or
 * hand-written instances become a cost store and facility records; RunOnce then sets up the
 * engine, builds a start and improves it. Results are held against a state checker, an enumerated
 * optimum and an integer program. Other tests drive single steps in the order Setup,
 * PrepareSolution, Assign, move, and the last ones cover refused arguments, cancellation and
 * failed allocations. The engine gets raw pointers into the instance, so the instance is declared
 * first and outlives it.
 */
#include "locationallocation/CapacitatedCoverageEngine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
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

#include "locationallocation/LocationAllocationSolution.h"
#include "tests/support/CapacitatedCoverageMilp.h"
#include "tests/support/CapacitatedCoverageOracle.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"

namespace meridane {
namespace {

using testing::CapacitatedInstance;
using testing::CoverageOptimum;

// Serves both as the default cost of the instance and the store and as the filler for unreachable
// cells. Drawn costs stay between 1 and 99, so a real cost cannot be mistaken for it.
constexpr double kOutOfReach = 1.0e30;

// Rows are written as plain aggregates in field order, so a field inserted in the middle shifts
// the meaning of the values after it. For example {13, 10, 30, 5, 2, 0.4, 1.2, false, true} is
// seed 13 with 10 facilities, 30 demand points, p 5, 2 of them required, reach 0.4, capacity scale
// 1.2, drawn weights and a heavy point.
struct Shape {
    uint32_t seed;
    int32_t facilities;
    int32_t demands;
    int32_t p;
    // Required facilities count towards p, so this must not exceed p. When both are equal there is
    // no free choice left.
    int32_t required;
    // Share of (facility, demand) pairs within reach.
    double reach;
    // Capacities are drawn around this multiple of the mean weight per chosen facility.
    double capacityScale;
    bool equalWeights;
    // One demand point heavier than every capacity.
    bool heavyPoint;
};

// GoogleTest finds this overload by argument-dependent lookup, both for failing parameters and for
// PrintToString in the traces. Reach and capacity scale are left out; the seed is enough to find
// the row, as no two rows share one.
void PrintTo(const Shape& shape, std::ostream* out) {
    *out << "seed " << shape.seed << ", n " << shape.facilities << ", m " << shape.demands << ", p "
         << shape.p << ", required " << shape.required << (shape.equalWeights ? ", equal weights" : "")
         << (shape.heavyPoint ? ", heavy point" : "");
}

// A seeded instance and the coverage-cost store made from it.
class CoverageInstance {
public:
    // The order of the draws is part of each instance: first the weights, then for each facility
    // its cells followed by its capacity. Adding, removing or moving a draw changes the instances
    // behind all the seeds, and expectations such as "reaches the optimum" were set for the
    // present ones.
    explicit CoverageInstance(const Shape& shape) : p(shape.p) {
        std::mt19937 random(shape.seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        instance.facilities = shape.facilities;
        instance.demands = shape.demands;
        instance.defaultCost = kOutOfReach;
        instance.cells.assign(static_cast<size_t>(shape.facilities) * shape.demands, kOutOfReach);
        double total = 0.0;
        for (int32_t j = 0; j < shape.demands; ++j) {
            // Gives whole weights from 1 to 9, because the draw is below 1. Whole numbers keep
            // sums of weights exact, which the tight 1e-9 comparisons of covered weight rely on.
            // Equal weights use up no draw.
            const double w = shape.equalWeights ? 1.0 : std::floor(1.0 + unit(random) * 9.0);
            instance.weights.push_back(w);
            total += w;
        }
        for (int32_t f = 0; f < shape.facilities; ++f) {
            for (int32_t j = 0; j < shape.demands; ++j) {
                // A pair within reach takes a second draw for its cost, a whole number from 1 to
                // 99; a pair out of reach takes just this one and keeps the filler cost.
                if (unit(random) < shape.reach) {
                    instance.cells[static_cast<size_t>(f) * shape.demands + j] =
                        std::floor(1.0 + unit(random) * 99.0);
                }
            }
            // With a total weight of 200, p 4 and scale 1.0 the mean is 50, so capacities fall
            // between 25 and 74. The lower bound of 1 on the divisor avoids a division by zero
            // when p is 0.
            const double mean = total / std::max(shape.p, 1) * shape.capacityScale;
            instance.capacities.push_back(std::floor(mean * (0.5 + unit(random))));
        }
        // This has to follow the capacity loop, since it needs the largest capacity. The raised
        // weight is not part of the total the capacities were scaled by, so demand 0 cannot fit
        // anywhere.
        if (shape.heavyPoint) {
            double largest = 0.0;
            for (const double c : instance.capacities) {
                largest = std::max(largest, c);
            }
            instance.weights[0] = largest + 1.0;
        }
        instance.required.assign(static_cast<size_t>(shape.facilities), 0);
        for (int32_t k = 0; k < shape.required; ++k) {
            // Spreads the required facilities over the index range: with 9 facilities and 3
            // required it marks 2, 7 and 3. When the facility count is a multiple of 5 the indices
            // soon repeat: with 10 they alternate between 2 and 7, so asking for 3 would mark just
            // 2.
            instance.required[static_cast<size_t>((k * 5 + 2) % shape.facilities)] = 1;
        }
        Build();
    }

    // Takes a hand-written instance as it is; the second argument becomes p.
    explicit CoverageInstance(CapacitatedInstance given, int32_t chosen)
        : p(chosen),
          instance(std::move(given)) {
        Build();
    }

    // The instance owns the store that Build created.
    ~CoverageInstance() { SparseODCostStore::Delete(store); }

    // A copy would hold the same store pointer and delete it a second time.
    CoverageInstance(const CoverageInstance&) = delete;
    CoverageInstance& operator=(const CoverageInstance&) = delete;

    int32_t p;
    CapacitatedInstance instance;
    // Parallel to the facility index: entry f holds the required flag and capacity of facility f,
    // and the engine is handed the bare array.
    std::vector<CapacitatedFacility> records;
    SparseODCostStore* store = nullptr;

private:
    // A void method because the fatal assertions expand to a plain return, which a constructor
    // cannot use.
    void Build() {
        ASSERT_EQ(SparseODCostStore::Create(kOutOfReach, &store), S_OK);
        for (int32_t f = 0; f < instance.facilities; ++f) {
            std::vector<uint32_t> indices;
            std::vector<double> costs;
            // Scanning demand points upwards gives each row ascending column indices. Unreachable
            // pairs are not stored, so they fall back to the default cost given to Create.
            for (int32_t j = 0; j < instance.demands; ++j) {
                if (instance.Reaches(f, j)) {
                    indices.push_back(static_cast<uint32_t>(j));
                    costs.push_back(instance.Cost(f, j));
                }
            }
            ASSERT_EQ(store->SetRow(f, static_cast<int32_t>(indices.size()), indices.data(), costs.data()),
                      S_OK);
            records.push_back(
                {instance.required[static_cast<size_t>(f)], instance.capacities[static_cast<size_t>(f)]});
        }
    }
};

HRESULT SetUpEngine(CapacitatedCoverageEngine& engine, const CoverageInstance& data) {
    return engine.Setup(data.p, data.instance.facilities, data.instance.demands, data.store, nullptr,
                        data.records.data(), data.instance.weights.data(), nullptr);
}

// Copies the engine's state into plain structures, so that the checker can judge it without
// depending on the engine's own types.
testing::CapacitatedStateView ViewOf(const CapacitatedCoverageEngine& engine) {
    testing::CapacitatedStateView view;
    for (int32_t f = 0; f < engine.facility_count(); ++f) {
        const CapacitatedCoverageEngine::FacilityState& state = engine.facility(f);
        testing::CapacitatedFacilityView facility;
        facility.chosen = state.chosen != 0;
        // A facility may have no allocation array yet; its list in the view then stays empty.
        if (state.allocated) {
            facility.allocated.assign(state.allocated, state.allocated + state.count);
        }
        facility.used = state.used;
        facility.cost = state.cost;
        view.facilities.push_back(facility);
    }
    for (int32_t j = 0; j < engine.demand_count(); ++j) {
        view.allocatedCost.push_back(engine.demand(j).allocatedCost);
        view.marked.push_back(engine.IsAllocated(j));
    }
    view.allocatedCount = engine.allocated_count();
    return view;
}

// Checks the engine's state after every move and that its best result never gets worse.
struct MoveChecker {
    const CoverageInstance* data;
    const CapacitatedCoverageEngine* engine;
    std::string fault;
    // Indexed directly by the numeric value of the move, so each value must stay below 11. Enlarge
    // the array when the engine gains a move beyond that.
    int32_t moves[11] = {};
    // Starts at zero coverage and zero cost, so the first result seen passes if it covers
    // anything, or covers nothing at no cost.
    CoverageResult best{};

    static void Observe(void* context, CapacitatedCoverageEngine::Move move) {
        auto* self = static_cast<MoveChecker*>(context);
        // Counts the move before the early return, so the tallies stay complete even after a
        // fault. The first fault is kept because later ones are often just its consequences.
        ++self->moves[static_cast<int32_t>(move)];
        if (!self->fault.empty()) {
            return;
        }
        self->fault = testing::CheckCapacitatedState(self->data->instance, ViewOf(*self->engine),
                                                     self->data->p, kCapacityTolerance);
        const CoverageResult now = self->engine->best();
        // Coverage ranks before cost: going from 50 covered at cost 300 to 52 at 400 is progress,
        // whereas 50 at 301 is worse. The tolerance keeps rounding in the coverage sum from hiding
        // an equal-coverage comparison.
        const bool worse = now.covered < self->best.covered - kCapacityTolerance ||
                           (std::fabs(now.covered - self->best.covered) < kCapacityTolerance &&
                            now.cost > self->best.cost + 1e-9);
        if (self->fault.empty() && worse) {
            self->fault = "the best result got worse";
        }
        if (!self->fault.empty()) {
            self->fault += " after move " + std::to_string(static_cast<int32_t>(move));
        }
        self->best = now;
    }
};

// Reduces an exported allocation to the facility index for each demand point, the form
// AllocationValue takes; a negative index marks a point that is not covered.
std::vector<int32_t> FacilityOf(const HeapArray<CoverageAllocation>& allocation) {
    std::vector<int32_t> facility;
    for (const CoverageAllocation& entry : allocation) {
        facility.push_back(entry.facility);
    }
    return facility;
}

// One engine run as the driver makes it: the greedy start with the scores or a random start, then the
// improvement (the single-facility run for p = 1 without required facilities).
HRESULT RunOnce(CapacitatedCoverageEngine& engine,
                const CoverageInstance& data,
                uint32_t seed,
                double alpha,
                bool randomStart,
                CoverageResult* result) {
    HRESULT hr = SetUpEngine(engine, data);
    if (FAILED(hr)) {
        return hr;
    }
    const int32_t n = data.instance.facilities;
    int32_t required = 0;
    for (const uint8_t flag : data.instance.required) {
        // The flags are 0 or 1, so their sum is the number of required facilities.
        required += flag;
    }
    // This path builds no start, so seed, alpha and randomStart have no effect on it, and repeated
    // runs on a p = 1 instance differ in nothing but those unused arguments.
    if (data.p == 1 && required == 0) {
        return engine.SolveSingleFacility(result);
    }
    // Seeded from the argument, so that a run can be repeated exactly. The cancellation and
    // allocation sweeps depend on this: they replay one run and stop it a little later each time.
    HxCore::RandomGenerator generator(seed, 2);
    HeapArray<uint32_t> start{HeapArray<uint32_t>::NoBuffer{}};
    if (randomStart) {
        hr = RandomStart(n, data.p, data.instance.required.data(), generator, start);
    } else {
        PagedTable<CapacitatedFacilityScore> scores;
        hr = CapacitatedFacilityScores(data.store, n, data.instance.demands, data.records.data(),
                                       data.instance.weights.data(), scores);
        if (SUCCEEDED(hr)) {
            hr = CapacitatedCoverageEngine::Construct(n, data.p, data.instance.required.data(), generator,
                                                      alpha, scores, start);
        }
    }
    // A failure while building the start is returned as it is, without starting the improvement on
    // an incomplete list.
    return FAILED(hr) ? hr : engine.Improve(start, result);
}

class CapacitatedSearchTest : public ::testing::TestWithParam<Shape> {};

TEST_P(CapacitatedSearchTest, EveryMoveKeepsTheAllocationSoundAndTheExportMatchesTheBest) {
    const CoverageInstance data(GetParam());
    // Runs 0 to 2 use greedy starts with alpha 0, 0.1 and 0.2. Run 3 uses a random start, for
    // which alpha is not used.
    for (int32_t run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        CapacitatedCoverageEngine engine(nullptr);
        // The engine calls back with this object's address, so it must stay in place for the whole
        // run. A new engine and checker for each run keep one run's best result from being
        // compared with another's.
        MoveChecker checker{&data, &engine, {}, {}, {}};
        engine.SetMoveObserver(&MoveChecker::Observe, &checker);
        CoverageResult result;
        ASSERT_EQ(RunOnce(engine, data, 7 + run, 0.1 * run, run == 3, &result), S_OK);
        EXPECT_EQ(checker.fault, "");
        // Without this an observer that was never called would leave the fault empty and the test
        // would pass without checking a single state.
        EXPECT_GT(checker.moves[0], 0);
        CoverageResult exported;
        HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
        HeapArray<CoverageAllocation> allocation{HeapArray<CoverageAllocation>::NoBuffer{}};
        ASSERT_EQ(engine.ExportBest(&exported, chosen, allocation), S_OK);
        // Exact equality is intended, since the export should hand back the stored result. The
        // recomputed value further down is compared with tolerances instead, because its sums may
        // be added up in another order.
        EXPECT_EQ(exported.covered, result.covered);
        EXPECT_EQ(exported.cost, result.cost);
        EXPECT_EQ(chosen.count(), data.p);
        // The exported allocation is sound on its own and worth what the engine says.
        std::vector<double> used(static_cast<size_t>(data.instance.facilities), 0.0);
        std::vector<bool> isChosen(static_cast<size_t>(data.instance.facilities), false);
        for (int32_t c = 0; c < chosen.count(); ++c) {
            isChosen[chosen[c]] = true;
            if (c > 0) {
                // Strictly ascending order also rules out a facility being listed twice.
                EXPECT_LT(chosen[c - 1], chosen[c]);
            }
        }
        for (int32_t f = 0; f < data.instance.facilities; ++f) {
            if (data.instance.required[static_cast<size_t>(f)]) {
                EXPECT_TRUE(isChosen[static_cast<size_t>(f)]) << "required facility " << f;
            }
        }
        for (int32_t j = 0; j < data.instance.demands; ++j) {
            const int32_t f = allocation[j].facility;
            if (f < 0) {
                continue;
            }
            // Fatal, because the lines below rely on a chosen facility that reaches the point; a
            // bad pair would make the load and cost checks meaningless.
            ASSERT_TRUE(isChosen[static_cast<size_t>(f)]);
            ASSERT_TRUE(data.instance.Reaches(f, j));
            used[static_cast<size_t>(f)] += data.instance.weights[static_cast<size_t>(j)];
            EXPECT_NEAR(allocation[j].weightedCost,
                        data.instance.weights[static_cast<size_t>(j)] * data.instance.Cost(f, j), 1e-9);
        }
        for (int32_t f = 0; f < data.instance.facilities; ++f) {
            EXPECT_LE(used[static_cast<size_t>(f)],
                      data.instance.capacities[static_cast<size_t>(f)] + kCapacityTolerance);
        }
        const CoverageOptimum value = testing::AllocationValue(data.instance, FacilityOf(allocation));
        EXPECT_NEAR(value.covered, result.covered, 1e-9);
        EXPECT_NEAR(value.cost, result.cost, 1e-6);
        // Demand 0 is heavier than every capacity, so it must stay uncovered and the covered
        // weight must fall short of the total.
        if (GetParam().heavyPoint) {
            EXPECT_EQ(allocation[0].facility, -1);
            EXPECT_LT(result.covered, engine.total_weight());
        }
    }
}

// Besides ordinary sizes the rows include the corner cases: seed 15 chooses all 8 facilities, so
// none is left to open; seed 16 has all 3 choices required, so none may close; seed 17 has p = 1
// and takes the single-facility path.
INSTANTIATE_TEST_SUITE_P(SeededInstances,
                         CapacitatedSearchTest,
                         ::testing::Values(Shape{11, 12, 40, 4, 0, 0.35, 1.0, false, false},
                                           Shape{12, 12, 40, 3, 1, 0.5, 0.8, false, false},
                                           Shape{13, 10, 30, 5, 2, 0.4, 1.2, false, true},
                                           Shape{14, 12, 40, 4, 0, 0.35, 0.9, true, false},
                                           Shape{15, 8, 24, 8, 0, 0.5, 0.6, false, false},
                                           Shape{16, 9, 30, 3, 3, 0.5, 0.7, false, false},
                                           Shape{17, 10, 36, 1, 0, 0.6, 1.5, false, false},
                                           Shape{18, 30, 80, 6, 1, 0.2, 1.0, false, true}));

TEST(CapacitatedOptimumTest, NoRunBeatsTheEnumeratedOptimumAndEasyOnesReachIt) {
    // Small enough to enumerate every choice and every single-source allocation. The search is a heuristic:
    // where capacities are tight it may stop short (filling a facility can need a costlier move first), so
    // those instances only bound it; with room to spare its best start must be optimal.
    struct Case {
        Shape shape;
        // When false, the enumerated optimum is just a bound no run may beat; when true, the best
        // of the runs must also equal it.
        bool optimal;
    };

    // The optimal rows use capacity scale 4.0, so a facility holds at least twice the mean weight
    // per chosen facility. For p 2 that is the whole demand weight (total / 2 * 4 * 0.5), and for
    // p 3 about two thirds of it.
    const Case cases[] = {
        {{21, 5, 8, 2, 0, 0.6, 0.8, false, false}, false}, {{22, 6, 8, 3, 1, 0.5, 0.7, false, false}, false},
        {{23, 5, 9, 2, 0, 0.7, 0.6, false, true}, false},  {{24, 6, 8, 2, 0, 0.6, 0.9, true, false}, false},
        {{25, 5, 7, 5, 0, 0.6, 0.5, false, false}, false}, {{26, 5, 8, 1, 0, 0.8, 1.0, false, false}, false},
        {{27, 6, 9, 3, 3, 0.6, 0.8, false, false}, false}, {{28, 6, 9, 3, 0, 0.5, 0.6, false, false}, false},
        {{29, 6, 9, 2, 0, 0.6, 4.0, false, false}, true},  {{30, 6, 9, 3, 1, 0.5, 4.0, false, false}, true},
        {{31, 5, 9, 2, 0, 0.7, 4.0, true, false}, true},   {{32, 6, 8, 1, 0, 0.8, 4.0, false, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        const CoverageInstance data(c.shape);
        const CoverageOptimum optimum =
            testing::CapacitatedOptimum(data.instance, c.shape.p, kCapacityTolerance);
        // Coverage of -1 lets the first run replace it, even if that run covers nothing.
        CoverageResult best{-1.0, 0.0};
        for (int32_t run = 0; run < 8; ++run) {
            CapacitatedCoverageEngine engine(nullptr);
            CoverageResult result;
            // Run 0 is the plain greedy start, runs 1 to 3 use alpha 0.2, and runs 4 to 7 start at
            // random.
            ASSERT_EQ(RunOnce(engine, data, 31 + run, run == 0 ? 0.0 : 0.2, run >= 4, &result), S_OK);
            // Passes when the run covers less than the optimum, or covers the same at no lower
            // cost. Covering more fails both halves, so an allocation that breaks a capacity to
            // gain coverage is caught here too.
            EXPECT_TRUE(
                result.covered < optimum.covered - kCapacityTolerance ||
                (std::fabs(result.covered - optimum.covered) < 1e-9 && result.cost >= optimum.cost - 1e-6))
                << result.covered << " / " << result.cost << " beats " << optimum.covered << " / "
                << optimum.cost;
            if (result.covered > best.covered + kCapacityTolerance ||
                (std::fabs(result.covered - best.covered) < kCapacityTolerance && result.cost < best.cost)) {
                best = result;
            }
        }
        if (c.optimal) {
            EXPECT_NEAR(best.covered, optimum.covered, 1e-9);
            EXPECT_NEAR(best.cost, optimum.cost, 1e-6);
        }
    }
}

TEST(CapacitatedOptimumTest, MultiStartAgainstTheSingleSourceProgram) {
    // Up to 12 facilities and 40 demand points, random weights, capacities and reach; the best of 16 engine
    // runs (greedy starts with growing alpha and random starts) against GLPK's lexicographic optimum. No run
    // may beat the program; the search's own moves never add coverage with equal weights or tight
    // capacities, so only the loose instances must reach its covered weight.
    const Shape shapes[] = {
        {81, 12, 40, 4, 0, 0.35, 1.0, false, false}, {82, 12, 40, 3, 1, 0.5, 0.8, false, false},
        {83, 10, 30, 5, 2, 0.4, 1.2, false, true},   {84, 12, 40, 4, 0, 0.35, 0.9, true, false},
        {85, 12, 40, 6, 0, 0.4, 2.0, false, false},  {86, 9, 30, 3, 0, 0.5, 3.0, false, false},
        {87, 12, 36, 2, 0, 0.6, 1.5, false, false},  {88, 11, 40, 5, 1, 0.3, 4.0, false, false},
    };
    int32_t reached = 0;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(::testing::PrintToString(shape));
        const CoverageInstance data(shape);
        CoverageOptimum optimum;
        ASSERT_TRUE(testing::SolveCapacitatedMilp(data.instance, shape.p, &optimum));
        CoverageResult best{-1.0, 0.0};
        for (int32_t run = 0; run < 16; ++run) {
            CapacitatedCoverageEngine engine(nullptr);
            CoverageResult result;
            // Runs 3, 7, 11 and 15 start at random; the other twelve are greedy, with alpha
            // cycling through 0 to 0.4.
            ASSERT_EQ(RunOnce(engine, data, 101 + run, 0.1 * (run % 5), run % 4 == 3, &result), S_OK);
            if (result.covered > best.covered + kCapacityTolerance ||
                (std::fabs(result.covered - best.covered) < kCapacityTolerance && result.cost < best.cost)) {
                best = result;
            }
        }
        EXPECT_TRUE(best.covered < optimum.covered - 1e-6 ||
                    (std::fabs(best.covered - optimum.covered) < 1e-6 && best.cost >= optimum.cost - 1e-6))
            << best.covered << " / " << best.cost << " beats " << optimum.covered << " / " << optimum.cost;
        // Compares coverage alone: an instance counts as reached even if its cost is above the
        // program's.
        reached += std::fabs(best.covered - optimum.covered) < 1e-6 ? 1 : 0;
    }
    // Where capacities are loose the coverage optimum is within reach of the greedy assignment.
    EXPECT_GE(reached, 2);
}

TEST(CapacitatedEngineTest, IterationLimitFollowsTheFacilityCount) {
    // The limit does not grow evenly: 1 and 20 facilities share 4, while doubling 20000 to 40000
    // doubles the limit from 10 to 20.
    const std::pair<int32_t, int32_t> cases[] = {{1, 4}, {20, 4}, {55, 5}, {20000, 10}, {40000, 20}};
    for (const auto& [n, limit] : cases) {
        EXPECT_EQ(CapacitatedCoverageEngine::IterationLimit(n), limit) << n;
    }
}

// Three facilities of capacity 1, all chosen: the greedy assignment leaves demand 0 at facility 0 (cost 10)
// although facility 1 is its cheapest, because 1 and 2 are full. The chain 0 -> 1, 1 -> 2, 2 -> 0 frees it.
CapacitatedInstance ChainInstance() {
    CapacitatedInstance instance;
    instance.facilities = 3;
    instance.demands = 3;
    instance.defaultCost = kOutOfReach;
    const double D = kOutOfReach;
    // Each facility reaches exactly two demand points and holds one, so no point can move unless
    // the others move round too. The full chain lowers the total cost from 10.0 + 0.5 + 0.2 = 10.7
    // to 4.0 + 1.0 + 3.0 = 8.0.
    instance.cells = {10.0, D,   4.0,   // facility 0
                      1.0,  0.5, D,     // facility 1
                      D,    3.0, 0.2};  // facility 2
    instance.weights = {1.0, 1.0, 1.0};
    instance.capacities = {1.0, 1.0, 1.0};
    instance.required = {0, 0, 0};
    return instance;
}

TEST(CapacitatedEngineTest, HandBuiltEjectionChainMovesWhatItSays) {
    for (const bool flag : {false, true}) {
        SCOPED_TRACE(flag);
        const CoverageInstance data(ChainInstance(), 3);
        CapacitatedCoverageEngine engine(nullptr);
        ASSERT_EQ(SetUpEngine(engine, data), S_OK);
        HeapArray<uint32_t> all{HeapArray<uint32_t>::NoBuffer{}};
        ASSERT_TRUE(all.reset(3) && all.append(0) && all.append(1) && all.append(2));
        ASSERT_EQ(engine.PrepareSolution(all), S_OK);
        ASSERT_EQ(engine.Assign(false), S_OK);
        // Pins down the starting point the chain needs: demand 0 sits at facility 0 although its
        // first candidate is facility 1.
        ASSERT_EQ(engine.facility(0).count, 1);
        ASSERT_EQ(engine.facility(0).allocated[0], 0u);
        EXPECT_EQ(engine.demand(0).candidates[0], 1);
        const CapacitatedCoverageEngine::ChainNode* last = nullptr;
        // The 10.0 is what demand 0 costs at its present facility. Finding no chain is not an
        // error: the call still returns S_OK and leaves the result null, so callers must test the
        // pointer.
        ASSERT_EQ(engine.FindEjectionChain(0, 0, 0, 10.0, flag, &last), S_OK);
        if (flag) {
            // Every step but the first lowers the key below zero, which the flag forbids.
            EXPECT_EQ(last, nullptr);
            // An empty chain is refused, not treated as a move that changes nothing.
            EXPECT_EQ(engine.ApplyEjectionChain(0, last), E_INVALIDARG);
            continue;
        }
        ASSERT_NE(last, nullptr);
        // Walking back: demand 2 from 2 to 0, demand 1 from 1 to 2, demand 0 from 0 to 1.
        const uint32_t expected[3][3] = {{2, 2, 0}, {1, 1, 2}, {0, 0, 1}};
        // Nodes link backwards from the last step to the first, which is why the expected rows are
        // in reverse order.
        const CapacitatedCoverageEngine::ChainNode* node = last;
        for (const auto& step : expected) {
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->demand, step[0]);
            EXPECT_EQ(node->source, step[1]);
            EXPECT_EQ(node->target, step[2]);
            node = node->previous;
        }
        EXPECT_EQ(node, nullptr);
        // The key sums the cost changes along the chain: -9.0 after the first step, -6.5 after the
        // second and -2.7 at the end. A negative total means the chain lowers the cost.
        EXPECT_DOUBLE_EQ(last->key, (1.0 - 10.0) + (3.0 - 0.5) + (4.0 - 0.2));
        ASSERT_EQ(engine.ApplyEjectionChain(0, last), S_OK);
        // Indexed by facility: facility 0 now holds demand 2 at cost 4, facility 1 holds demand 0
        // at cost 1, and facility 2 holds demand 1 at cost 3.
        const uint32_t holder[3] = {2, 0, 1};
        const double cost[3] = {4.0, 1.0, 3.0};
        for (int32_t f = 0; f < 3; ++f) {
            ASSERT_EQ(engine.facility(f).count, 1);
            EXPECT_EQ(engine.facility(f).allocated[0], holder[f]);
            EXPECT_DOUBLE_EQ(engine.facility(f).cost, cost[f]);
            EXPECT_DOUBLE_EQ(engine.facility(f).used, 1.0);
        }
        EXPECT_EQ(testing::CheckCapacitatedState(data.instance, ViewOf(engine), 3, kCapacityTolerance), "");
    }
}

TEST(CapacitatedEngineTest, OpenCloseSwapOnlyWithSomethingToOpenAndSomethingToClose) {
    // Facility 0 (chosen) serves demand 1; demand 0 outweighs every capacity, so coverage never reaches
    // the total. Facility 1 reaches demand 1 only (covered already), facility 2 reaches demand 2.
    const double D = kOutOfReach;

    struct Case {
        const char* name;
        std::vector<double> cells;
        std::vector<uint8_t> required;
        // The value OpenCloseSwap reports: 0 when it swapped, 1 when it left the choice as it was.
        int32_t expected;
    };

    // Cells are listed facility by facility. In the first row facility 2 reaches nothing and
    // facility 1 just the covered demand 1. In the second, facility 0 is the one chosen facility
    // and is required. In the third, closing 0 loses weight 1 and opening 2 gains weight 2.
    const Case cases[] = {
        {"nothing to open", {1.0, 1.0, D, D, 2.0, D, D, D, D}, {0, 0, 0}, 1},
        {"nothing may close", {1.0, 1.0, D, D, 2.0, D, D, D, 3.0}, {1, 0, 0}, 1},
        {"opens the facility with uncovered demand", {1.0, 1.0, D, D, 2.0, D, D, D, 3.0}, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapacitatedInstance instance;
        instance.facilities = 3;
        instance.demands = 3;
        instance.defaultCost = kOutOfReach;
        instance.cells = c.cells;
        // Facility 0 holds demand 1 (weight 1); demand 2 weighs 2, more than the swap's loss.
        instance.weights = {10.0, 1.0, 2.0};
        instance.capacities = {2.0, 2.0, 2.0};
        instance.required = c.required;
        const CoverageInstance data(instance, 1);
        CapacitatedCoverageEngine engine(nullptr);
        ASSERT_EQ(SetUpEngine(engine, data), S_OK);
        HeapArray<uint32_t> start{HeapArray<uint32_t>::NoBuffer{}};
        ASSERT_TRUE(start.reset(1) && start.append(0));
        ASSERT_EQ(engine.PrepareSolution(start), S_OK);
        ASSERT_EQ(engine.Assign(true), S_OK);
        ASSERT_EQ(engine.facility(0).count, 1);
        // Neither expected value, so an output that was not written shows up as a failure.
        int32_t result = -1;
        ASSERT_EQ(engine.OpenCloseSwap(&result), S_OK);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(engine.facility(0).chosen, c.expected == 1 ? 1 : 0);
        EXPECT_EQ(engine.facility(2).chosen, c.expected == 0 ? 1 : 0);
        EXPECT_EQ(testing::CheckCapacitatedState(data.instance, ViewOf(engine), 1, kCapacityTolerance), "");
        if (c.expected == 0) {
            // Coverage is checked after a new assignment: demand 2 has weight 2, which exactly
            // fills the capacity of facility 2.
            ASSERT_EQ(engine.Assign(true), S_OK);
            EXPECT_EQ(engine.facility(2).count, 1);
            EXPECT_TRUE(engine.IsAllocated(2));
        }
    }
}

TEST(CapacitatedEngineTest, ConstructAndScores) {
    // With 8 facilities and 2 required, the flags fall on facilities 2 and 7, so p = 3 leaves one
    // free choice.
    const CoverageInstance data(Shape{41, 8, 20, 3, 2, 0.5, 1.0, false, false});
    PagedTable<CapacitatedFacilityScore> scores;
    ASSERT_EQ(CapacitatedFacilityScores(data.store, 8, 20, data.records.data(), data.instance.weights.data(),
                                        scores),
              S_OK);
    ASSERT_EQ(scores.count(), 8u);
    for (uint32_t r = 1; r < scores.count(); ++r) {
        const CapacitatedFacilityScore& a = scores[r - 1];
        const CapacitatedFacilityScore& b = scores[r];
        // The ranking puts the heaviest score first and, for equal weights, the cheaper facility.
        // A score's weight may not exceed the facility's capacity, since the facility could not
        // serve more.
        EXPECT_TRUE(a.weight > b.weight || (a.weight == b.weight && a.cost <= b.cost)) << r;
        EXPECT_LE(b.weight, data.records[static_cast<size_t>(b.facility)].capacity);
    }
    const uint8_t* required = data.instance.required.data();
    HxCore::RandomGenerator generator(5, 2);
    HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
    // p at the required count: the required facilities only.
    ASSERT_EQ(CapacitatedCoverageEngine::Construct(8, 2, required, generator, 0.3, scores, chosen), S_OK);
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_TRUE(required[chosen[0]] && required[chosen[1]]);
    // Alpha 0: the required ones, then the best-ranked others.
    ASSERT_EQ(CapacitatedCoverageEngine::Construct(8, 3, required, generator, 0.0, scores, chosen), S_OK);
    ASSERT_EQ(chosen.count(), 3);
    uint32_t firstOther = 0;
    // Finds the best-ranked facility that is not required. The loop ends because 6 of the 8
    // facilities are free.
    while (required[scores[firstOther].facility]) {
        ++firstOther;
    }
    EXPECT_EQ(static_cast<int32_t>(chosen[2]), scores[firstOther].facility);
    EXPECT_EQ(CapacitatedCoverageEngine::Construct(8, 3, required, generator, -0.1, scores, chosen),
              E_UNEXPECTED);
    // A table that ranks one facility twice could never fill the list.
    scores[1].facility = scores[0].facility;
    EXPECT_EQ(CapacitatedCoverageEngine::Construct(8, 3, required, generator, 0.4, scores, chosen),
              E_INVALIDARG);
    EXPECT_EQ(CapacitatedCoverageEngine::Construct(8, 9, required, generator, 0.0, scores, chosen),
              E_INVALIDARG);
}

TEST(CapacitatedEngineFailureTest, RefusesBadSetUp) {
    const CoverageInstance data(Shape{51, 6, 10, 2, 0, 0.5, 1.0, false, false});
    const double* weights = data.instance.weights.data();
    const CapacitatedFacility* records = data.records.data();
    RV::Bitmap shortBitmap(10);

    struct Case {
        int32_t p, n, m;
        const SparseODCostStore* store;
        const CapacitatedFacility* records;
        const double* weights;
        const RV::Bitmap* overlap;
    };

    // Each row spoils one argument of an otherwise usable call with p 2, 6 facilities and 10
    // demand points: a null array or store, a negative count, p above the facility count, or an
    // overlap bitmap that does not fit.
    const Case cases[] = {
        {2, 6, 10, data.store, records, nullptr, nullptr},
        {2, 6, 10, nullptr, records, weights, nullptr},
        {2, 6, 10, data.store, nullptr, weights, nullptr},
        {-1, 6, 10, data.store, records, weights, nullptr},
        {2, -6, 10, data.store, records, weights, nullptr},
        {2, 6, -1, data.store, records, weights, nullptr},
        {7, 6, 10, data.store, records, weights, nullptr},
        {2, 6, 10, data.store, records, weights, &shortBitmap},
    };
    for (const Case& c : cases) {
        CapacitatedCoverageEngine engine(nullptr);
        EXPECT_EQ(engine.Setup(c.p, c.n, c.m, c.store, c.overlap, c.records, c.weights, nullptr),
                  E_INVALIDARG);
        CoverageResult result;
        HeapArray<uint32_t> start{HeapArray<uint32_t>::NoBuffer{}};
        // An engine whose set-up was refused must also refuse to run.
        EXPECT_EQ(engine.Improve(start, &result), E_INVALIDARG);
    }
}

// What an aborted or failed run leaves behind the sanitizer build's leak checker finds.
TEST(CapacitatedEngineFailureTest, StopsAtEveryPollAndLeaksNothing) {
    const CoverageInstance data(Shape{61, 10, 30, 4, 1, 0.4, 1.0, false, true});
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    int32_t aborted = 0;
    // Allows one more poll on each pass until the run finishes before the limit. The same seed
    // makes each pass follow the same path, so the abort moves forward through the polls one by
    // one; the upper bound stops a run that never finishes.
    for (LONG polls = 0;; ++polls) {
        ASSERT_LT(polls, 100000);
        // The tracker is shared by all passes, so a cancellation from the previous one has to be
        // cleared first.
        ASSERT_EQ(tracker->Reset(), S_OK);
        HRESULT hr = S_OK;
        {
            // The inner scope destroys the engine before the result is judged. The stop setting
            // belongs to the class, not to this tracker, so it is switched off before an assertion
            // can leave the test.
            CapacitatedCoverageEngine engine(tracker.Get());
            host::CancelTracker::StopAfter(polls);
            CoverageResult result;
            hr = RunOnce(engine, data, 3, 0.2, false, &result);
            host::CancelTracker::StopAfter(-1);
        }
        if (hr == S_OK) {
            break;
        }
        ASSERT_EQ(hr, E_ABORT) << polls;
        ++aborted;
    }
    // Shows that the run polls in many places; an engine that ignored the tracker would succeed on
    // the first pass and abort zero times.
    EXPECT_GT(aborted, 10);
}

TEST(CapacitatedEngineFailureTest, EveryAllocationFailureIsReported) {
    // Built outside the sweep, so the injected failures hit the engine's set-up and run and not
    // the making of the test data.
    const CoverageInstance data(Shape{71, 8, 24, 3, 1, 0.5, 0.8, false, true});
    HRESULT hr = S_OK;
    const uint64_t reached = testsupport::SweepAllocations(
        [] {},
        [&] {
            CapacitatedCoverageEngine engine(nullptr);
            CoverageResult result;
            hr = RunOnce(engine, data, 9, 0.2, false, &result);
        },
        [&](bool triggered) { EXPECT_EQ(hr, triggered ? E_OUTOFMEMORY : S_OK); });
    // Keeps the test from passing on a sweep that hardly got going.
    EXPECT_GT(reached, 20u);
}

}  // namespace
}  // namespace meridane
