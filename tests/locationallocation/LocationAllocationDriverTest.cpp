// The optimisation drivers of problem types 0 to 3 in whole solves on the in-memory host: the p-median answer
// against brute force over the Boost.Graph oracle's costs and over the edited store, the fewest facilities
// covering all coverable demand, the iteration counts, cancellation and the progressor's return.

#include <cfloat>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "host/messages/CancelTracker.h"
#include "platform/os/registry.h"

#include "locationallocation/LocationAllocationMetaheuristic.h"
#include "tests/locationallocation/LocationAllocationSolveFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/PMedianOracle.h"

namespace meridane::testing {
namespace {

// Runs whole solves on small seeded grids and holds the answers against exhaustive search.
// PlaceSeeded opens a grid, places facilities and demand points on it and keeps copies of them in
// the fixture, from which the oracle later computes its own costs. For some problem types the
// comparison runs over those network costs, for others over the solver's own cost store, read back
// by StoreMatrix. The remaining tests check iteration counts, or repeat a solve under cancellation
// and allocation failure and demand the first answer again. A test that replaces solver_ does so
// before calling PlaceSeeded, which works on the current solver.
class LocationAllocationDriverTest : public LocationAllocationSolveTest {
protected:
    // A seeded grid with n facilities on distinct junctions and m demand points a third along random edges,
    // weights 1 to 5; the first `required` facilities are required.
    void PlaceSeeded(uint32_t seed, int32_t n, int32_t m, int32_t required) {
        host::GridOptions options;
        options.asymmetry = 0.3;
        std::unique_ptr<host::testing::ContextFixture> grid;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 6, .cols = 6, .spacing = 100.0, .seed = seed}, options, u"Grid", &grid),
                  S_OK);
        // A fatal assertion inside Open returns only from Open, so this wrapper is needed to stop
        // the placement as well.
        ASSERT_NO_FATAL_FAILURE(Open(std::move(grid), u"Minutes"));
        // One seed drives both the grid and the placement. The engine's sequence is fixed by the
        // C++ standard but the distribution's mapping is not, so a placement repeats exactly only
        // with the same standard library.
        std::mt19937 random(seed);
        // Edge numbers start at 1, and the distribution includes both ends.
        std::uniform_int_distribution<int32_t> edge(1, Model().EdgeCount());
        std::set<int32_t> junctions;
        // Tests call this several times on one fixture object, so the previous placement has to go
        // first.
        facilities_.clear();
        demand_.clear();
        weights_.clear();
        // Junctions already taken are drawn again until n distinct ones are found. The loop ends
        // only if the grid offers at least n different starting junctions; the tests here ask for
        // at most ten.
        while (static_cast<int32_t>(facilities_.size()) < n) {
            const int32_t junction = Model().EdgeAt(edge(random)).fromJunction;
            if (junctions.insert(junction).second) {
                facilities_.push_back({true, junction});
            }
        }
        for (int32_t j = 0; j < m; ++j) {
            demand_.push_back({false, edge(random), 0.3});
            // A draw of 7 gives 7 % 5 = 2 and so weight 3. Edge and weight come from the same
            // generator in turn, so changing the order of the draws changes every later demand
            // point.
            weights_.push_back(1.0 + static_cast<double>(random() % 5));
        }
        const std::vector<LONG> facilityOids = Place(u"Facilities", facilities_);
        const std::vector<LONG> demandOids = Place(u"DemandPoints", demand_);
        // The object ids come back in placing order, so index i addresses the same facility in
        // facilityOids and facilities_. The count must not exceed n.
        for (int32_t i = 0; i < required; ++i) {
            SetValue(u"Facilities", facilityOids[i], u"FacilityType", HxCore::Variant(1));
        }
        for (int32_t j = 0; j < m; ++j) {
            SetValue(u"DemandPoints", demandOids[j], u"Weight", HxCore::Variant(weights_[j]));
        }
    }

    // The edited store the search ran over, as a brute-force matrix (rebuilt from the kept matrix).
    PMedianMatrix StoreMatrix() {
        // Reads the costs after the solve, so it belongs after SolveKeepingStores; an ordinary
        // solve frees its stores.
        const TQLocationAllocationSolver& s = *Solver();
        PMedianMatrix matrix;
        matrix.facilities = s.MatrixFacilities().count();
        matrix.demands = s.MatrixDemandPoints().count();
        matrix.defaultCost = s.WeightedCosts().default_cost();
        for (int32_t u = 0; u < matrix.demands; ++u) {
            DemandRowCursor cursor;
            EXPECT_EQ(s.WeightedCosts().BeginRowScan(cursor, u), S_OK);
            for (int32_t j = 0; j < matrix.facilities; ++j) {
                // Cells are appended demand point by demand point, so with 9 facilities the cost
                // of demand point 2 at facility 4 is cell 2 * 9 + 4 = 22.
                matrix.cells.push_back(s.WeightedCosts().CursorCost(cursor, j));
            }
        }
        return matrix;
    }

    // The flags follow the solver's matrix order, not the placing order, so they line up with the
    // columns of the brute-force matrices.
    std::vector<uint8_t> RequiredFlags() const {
        std::vector<uint8_t> flags;
        for (const MatrixFacility& f : Solver()->MatrixFacilities()) {
            flags.push_back(f.required);
        }
        return flags;
    }

    // A row's object id minus one is its index in this vector, and likewise in demand_ and
    // weights_.
    std::vector<Spot> facilities_;
    std::vector<Spot> demand_;
    std::vector<double> weights_;
};

// Minimize weighted impedance: the objective is the least sum of weight x network cost over every choice
// of p facilities holding the required ones, and each demand point is allocated to its nearest chosen one.
TEST_F(LocationAllocationDriverTest, WeightedImpedanceReachesTheOracleOptimum) {
    struct Case {
        uint32_t seed;
        int32_t p;
        int32_t required;
    };

    // Besides ordinary choices, seed 12 locates a single facility, seed 14 exactly its two
    // required ones, and seed 15 all ten, where nothing is left to choose.
    for (const Case c : {Case{11, 3, 0}, Case{12, 1, 0}, Case{13, 4, 1}, Case{14, 2, 2}, Case{15, 10, 0}}) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " p " << c.p);
        // A new solver for each case keeps settings and results of the previous one out of it.
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(PlaceSeeded(c.seed, 10, 24, c.required));
        ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(c.p), S_OK);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const TQLocationAllocationSolver& s = *Solver();
        ASSERT_EQ(s.MatrixFacilities().count(), 10);
        ASSERT_EQ(s.MatrixDemandPoints().count(), 24);
        const std::vector<std::vector<double>> costs = OracleCosts(facilities_, demand_, false);
        PMedianMatrix oracle;
        oracle.facilities = 10;
        oracle.demands = 24;
        oracle.defaultCost = DBL_MAX;
        for (int32_t u = 0; u < 24; ++u) {
            // Matrix rows and columns may be in another order than the placement, so each is
            // traced back through its object id, which starts at 1.
            const int32_t du = s.MatrixDemandPoints()[u].objectId - 1;
            for (int32_t j = 0; j < 10; ++j) {
                const int32_t fj = s.MatrixFacilities()[j].objectId - 1;
                // The oracle's costs are indexed facility first, while the matrix is filled demand
                // point first. Weight 3 at network cost 1.5 gives a cell of 4.5.
                oracle.cells.push_back(weights_[du] * costs[fj][du]);
            }
        }
        const double optimum = PMedianOptimum(oracle, c.p, RequiredFlags());
        EXPECT_NEAR(s.Objective(), optimum, 1e-6 * optimum);
        ASSERT_EQ(s.ChosenFacilities().count(), c.p);
        // The chosen entries are matrix indices, not object ids, and so can be used directly as
        // columns of the oracle matrix.
        std::vector<int32_t> chosen(s.ChosenFacilities().begin(), s.ChosenFacilities().end());
        // The check above covers the number the solver reports; this one recomputes the objective
        // from the facilities it chose, so a right total with a wrong choice still fails.
        EXPECT_NEAR(PMedianObjective(oracle, chosen), optimum, 1e-6 * optimum);
        ASSERT_EQ(s.BestAllocation().count(), 24);
        for (int32_t u = 0; u < 24; ++u) {
            double nearest = DBL_MAX;
            for (const int32_t j : chosen) {
                nearest = std::min(nearest, oracle.Cost(u, j));
            }
            // The allocation's cost is the weighted one, so it is compared with the weighted cell
            // of the nearest chosen facility.
            EXPECT_NEAR(s.BestAllocation()[u].cost, nearest, 1e-6 * nearest) << "demand " << u;
        }
        // With one facility located there is no second nearest, so that allocation is empty.
        EXPECT_EQ(s.SecondAllocation().count(), c.p > 1 ? 24 : 0);
        EXPECT_EQ(s.Statistics().facilitiesLocated, c.p);
        // The stores are freed after the optimisation.
        EXPECT_EQ(s.FacilityReachTable().count(), 0);
    }
}

// Maximize attendance and maximize coverage: the answer is the optimum over the edited store.
TEST_F(LocationAllocationDriverTest, AttendanceAndCoverageReachTheStoreOptimum) {
    for (const LONG type : {zantTQLAPTMaximizeAttendance, zantTQLAPTMaximizeCoverage}) {
        for (const uint32_t seed : {21u, 22u}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " seed " << seed);
            solver_ = NewLocationAllocationSolver();
            // Seed 22 adds a required facility, so both the free and the constrained choice are
            // covered.
            ASSERT_NO_FATAL_FAILURE(PlaceSeeded(seed, 9, 20, seed == 22u ? 1 : 0));
            ASSERT_EQ(solver_->put_ProblemType(type), S_OK);
            ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(2.5)), S_OK);
            ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(3), S_OK);
            // The stores must survive the solve, because the next step rebuilds the brute-force
            // matrix from them.
            ASSERT_EQ(SolveKeepingStores(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
            const PMedianMatrix matrix = StoreMatrix();
            const double optimum = PMedianOptimum(matrix, 3, RequiredFlags());
            const TQLocationAllocationSolver& s = *Solver();
            // The relative part uses the absolute value so that a negative objective still gives a
            // positive tolerance, and the added 1e-9 keeps the tolerance above zero when the
            // optimum is zero.
            EXPECT_NEAR(s.Objective(), optimum, 1e-9 * std::abs(optimum) + 1e-9);
            std::vector<int32_t> chosen(s.ChosenFacilities().begin(), s.ChosenFacilities().end());
            EXPECT_NEAR(PMedianObjective(matrix, chosen), optimum, 1e-9 * std::abs(optimum) + 1e-9);
        }
    }
}

// Fewest facilities: the count is the least that covers every demand point some facility reaches within
// its cutoff (brute force over the oracle's costs), and the chosen ones do cover them.
TEST_F(LocationAllocationDriverTest, FewestFacilitiesCoverAllCoverableDemand) {
    // No number of facilities is set in this test, since the count is itself the answer being
    // checked.
    for (const double cutoff : {1.5, 2.5, 4.0}) {
        for (const uint32_t seed : {31u, 32u}) {
            SCOPED_TRACE(::testing::Message() << "cutoff " << cutoff << " seed " << seed);
            solver_ = NewLocationAllocationSolver();
            ASSERT_NO_FATAL_FAILURE(PlaceSeeded(seed, 9, 20, seed == 32u ? 1 : 0));
            ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeCoverageMinimizeFacilities), S_OK);
            ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(cutoff)), S_OK);
            const HRESULT hr = Solve();
            ASSERT_EQ(hr, S_OK) << platform::text::ToUtf8(TakeThreadError().description);
            const TQLocationAllocationSolver& s = *Solver();
            const std::vector<std::vector<double>> costs = OracleCosts(facilities_, demand_, false);
            const int32_t n = s.MatrixFacilities().count();
            const int32_t m = s.MatrixDemandPoints().count();
            // Takes matrix indices and maps them to placed rows. The cost is unweighted, and the
            // small slack counts a cost that equals the cutoff but for rounding as covered.
            auto covers = [&](int32_t j, int32_t u) {
                const int32_t fj = s.MatrixFacilities()[j].objectId - 1;
                const int32_t du = s.MatrixDemandPoints()[u].objectId - 1;
                return costs[fj][du] <= cutoff + 1e-9;
            };
            const std::vector<uint8_t> required = RequiredFlags();
            // Bit j of the mask stands for matrix facility j, so mask 5 means facilities 0 and 2.
            // A demand point that no facility reaches does not count against a mask.
            auto coversAll = [&](uint32_t mask) {
                for (int32_t u = 0; u < m; ++u) {
                    bool coverable = false;
                    bool covered = false;
                    for (int32_t j = 0; j < n; ++j) {
                        coverable = coverable || covers(j, u);
                        covered = covered || ((mask >> j) & 1u && covers(j, u));
                    }
                    if (coverable && !covered) {
                        return false;
                    }
                }
                return true;
            };
            // The full set is a valid starting bound: it holds every required facility and covers
            // whatever can be covered.
            int32_t fewest = n;
            // Tries every non-empty subset, 511 of them for 9 facilities. The work doubles with
            // each further facility, so n has to stay small.
            for (uint32_t mask = 1; mask < (1u << n); ++mask) {
                bool holdsRequired = true;
                for (int32_t j = 0; j < n; ++j) {
                    holdsRequired = holdsRequired && (!required[j] || ((mask >> j) & 1u));
                }
                if (holdsRequired && coversAll(mask)) {
                    fewest = std::min(fewest, static_cast<int32_t>(__builtin_popcount(mask)));
                }
            }
            ASSERT_EQ(s.ChosenFacilities().count(), fewest);
            EXPECT_EQ(s.Statistics().facilitiesLocated, fewest);
            // The count alone would accept the wrong facilities, so the chosen ones are packed
            // into a mask and put through the same cover check.
            uint32_t mask = 0;
            for (const uint32_t j : s.ChosenFacilities()) {
                mask |= 1u << j;
            }
            EXPECT_TRUE(coversAll(mask));
        }
    }
}

TEST_F(LocationAllocationDriverTest, IterationCountsFollowTheRegistry) {
    struct Case {
        LONG type;
        const char16_t* name;
        int32_t stored;  // -1: absent
        uint32_t count;
    };

    // With nothing stored the defaults show, 128 or 64 here. Low stored values are raised: 3 for
    // coverage and -5 for fewest facilities come back as 8, while 0 for the target share and 0 or
    // -5 for the capacitated type come back as 1. Since -1 marks an absent value in this table, -5
    // serves as the negative one.
    const Case cases[] = {
        {zantTQLAPTMinimizeWeightedImpedance, u"MinimizeWeightedImpedanceIterations", -1, 128},
        {zantTQLAPTMinimizeWeightedImpedance, u"MinimizeWeightedImpedanceIterations", 20, 20},
        {zantTQLAPTMaximizeCoverage, u"MaximizeCoverageIterations", 3, 8},
        {zantTQLAPTMaximizeCoverageMinimizeFacilities, u"MinimizeFacilitiesIterations", -5, 8},
        {zantTQLAPTMaximizeAttendance, u"MaximizeAttendanceIterations", 8, 8},
        {zantTQLAPTMaximizeMarketShare, u"MaximizeMarketShareIterations", -1, 64},
        {zantTQLAPTTargetMarketShare, u"TargetMarketShareIterations", 0, 1},
        {zantTQLAPTMaximizeCapacitatedCoverage, u"CapacitatedCoveringIterations", -1, 64},
        {zantTQLAPTMaximizeCapacitatedCoverage, u"CapacitatedCoveringIterations", 5, 5},
        {zantTQLAPTMaximizeCapacitatedCoverage, u"CapacitatedCoveringIterations", 0, 1},
        {zantTQLAPTMaximizeCapacitatedCoverage, u"CapacitatedCoveringIterations", -5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.name));
        // Declared outside the condition so that a stored value lasts until the end of the
        // iteration, past the query below.
        std::optional<platform::registry::ScopedValue> value;
        if (c.stored != -1) {
            value.emplace(HKEY_CURRENT_USER, kLASolverKey, c.name, c.stored);
        }
        solver_ = NewLocationAllocationSolver();
        ASSERT_EQ(solver_->put_ProblemType(c.type), S_OK);
        uint32_t count = 0;
        EXPECT_EQ(Solver()->LocationAllocationIterations(2, &count), S_OK);
        EXPECT_EQ(count, c.count);
    }
    // Each bad argument is tried beside a good one, so that every refusal has a single cause. The
    // solver is the one left from the last case.
    EXPECT_EQ(Solver()->LocationAllocationIterations(2, nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    uint32_t count = 0;
    EXPECT_EQ(Solver()->LocationAllocationIterations(-1, &count), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
}

// With as many facilities to locate as there are, or as are required, the search runs one iteration: the
// progressor steps once instead of once per iteration (beside the steps of the internal OD, the same in
// every case).
TEST_F(LocationAllocationDriverTest, NothingToChooseRunsOneIteration) {
    struct Case {
        int32_t p;
        int32_t required;
        LONG steps;
    };

    std::vector<LONG> seen;
    // The steps column is what the search alone should add. The first case has a real choice,
    // three of six with one required, and takes the 128 iterations that apply when the registry
    // holds no value. The others locate all six, or just the three required.
    const Case cases[] = {{3, 1, 128}, {6, 0, 1}, {6, 2, 1}, {3, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "p " << c.p << " required " << c.required);
        solver_ = NewLocationAllocationSolver();
        // A new tracker and progressor for each case, so the step count read below belongs to one
        // solve.
        ComPtr<ITrackCancel> tracker;
        ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &tracker), S_OK);
        ComPtr<IStepProgressor> progressor;
        ASSERT_EQ(tracker->get_Progressor(progressor.GetAddressOf()), S_OK);
        ASSERT_NO_FATAL_FAILURE(PlaceSeeded(61, 6, 12, c.required));
        ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(c.p), S_OK);
        ASSERT_EQ(Solve(tracker.Get()), S_OK);
        (void)TakeThreadError();
        LONG steps = 0;
        ASSERT_EQ(progressor->get_StepCount(&steps), S_OK);
        // Removing the search's expected share leaves the steps of the internal OD. Were those 10,
        // the first case would count 138 and the others 11, and each would leave 10.
        seen.push_back(steps - c.steps);
        EXPECT_EQ(Solver()->ChosenFacilities().count(), c.p);
    }
    // The remainder is compared with that of the first case, so the test needs no fixed number for
    // the internal OD.
    EXPECT_EQ(seen, std::vector<LONG>(std::size(cases), seen.front()));
}

// A stop at any poll of the solve ends it with E_ABORT; the progressor is back
// on the cancellation object afterwards, and the stores are freed.
TEST_F(LocationAllocationDriverTest, CancellationEndsTheSolveAndReturnsTheProgressor) {
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    ComPtr<IStepProgressor> progressor;
    ASSERT_EQ(tracker->get_Progressor(progressor.GetAddressOf()), S_OK);
    ASSERT_NO_FATAL_FAILURE(PlaceSeeded(41, 10, 24, 0));
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(5), S_OK);
    // StopAfter is a static setting, not one of this tracker, and -1 lets the solve run to its
    // end. This first run gives the objective that later complete runs must repeat.
    host::CancelTracker::StopAfter(-1);
    ASSERT_EQ(Solve(tracker.Get()), S_OK);
    (void)TakeThreadError();
    const double objective = Solver()->Objective();
    LONG steps = 0;
    ASSERT_EQ(progressor->get_StepCount(&steps), S_OK);
    // A lower bound only, because the internal OD adds steps of its own to the 128 iterations.
    EXPECT_GE(steps, 128);
    // Stops at 0, 37, 74 and so on up to 370, eleven runs on the same solver object, so each one
    // also shows that the abort before it left the solver usable.
    for (LONG stop = 0; stop < 400; stop += 37) {
        // Clears the cancellation left by the previous run; without it the next solve could start
        // out already cancelled.
        ASSERT_EQ(tracker->Reset(), S_OK);
        host::CancelTracker::StopAfter(stop);
        const HRESULT hr = Solve(tracker.Get());
        // Lifted straight after the solve, before any assertion can leave the test, because the
        // static setting would otherwise carry over into later solves.
        host::CancelTracker::StopAfter(-1);
        (void)TakeThreadError();
        if (hr == S_OK) {
            // Fewer polls than the stop: the run completed, and repeats exactly.
            EXPECT_EQ(Solver()->Objective(), objective);
            continue;
        }
        EXPECT_EQ(hr, E_ABORT) << "stop " << stop;
        ComPtr<IStepProgressor> attached;
        ASSERT_EQ(tracker->get_Progressor(attached.GetAddressOf()), S_OK);
        EXPECT_EQ(attached.Get(), progressor.Get());
        EXPECT_EQ(Solver()->FacilityReachTable().count(), 0);
    }
}

// Any allocation of a small p-median solve may fail: the solve fails with E_OUTOFMEMORY (the host's table
// sort answers a lost allocation as E_FAIL) and the next solve gives the same answer.
TEST_F(LocationAllocationDriverTest, EveryAllocationOfAPMedianSolveCanFail) {
    // The sweep solves twice for each step, so the iteration count weighs on the running time of
    // the whole test.
    const platform::registry::ScopedValue iterations(HKEY_CURRENT_USER, kLASolverKey,
                                                     u"MinimizeWeightedImpedanceIterations", 8);
    ASSERT_NO_FATAL_FAILURE(PlaceSeeded(51, 6, 5, 1));
    // Five of six facilities with one required still leaves a choice, so the search does not
    // shrink to a single iteration.
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(5), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    (void)TakeThreadError();
    const double objective = Solver()->Objective();
    const std::vector<uint32_t> chosen(Solver()->ChosenFacilities().begin(),
                                       Solver()->ChosenFacilities().end());
    // Shared by reference: the second lambda stores the result of the swept solve and the third
    // one judges it.
    HRESULT hr = S_OK;
    uint64_t failed = 0;
    testsupport::SweepAllocations([] {}, [&] { hr = Solve(); },
                                  [&](bool triggered) {
                                      // Taken before the follow-up solve, so the text still
                                      // belongs to the swept one.
                                      const std::u16string text = TakeThreadError().description;
                                      // A solve may get past a failed allocation and still
                                      // succeed; such a run goes to the other branch and must
                                      // return S_OK.
                                      if (triggered && hr != S_OK) {
                                          ++failed;
                                          EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL)
                                              << platform::text::ToUtf8(text);
                                      } else {
                                          EXPECT_EQ(hr, S_OK);
                                      }
                                      // Solves again with no failure injected by the test body, to
                                      // show that the failed run left nothing behind that changes
                                      // the answer. Inside a lambda the assertion ends only this
                                      // callback, not the test.
                                      ASSERT_EQ(Solve(), S_OK);
                                      (void)TakeThreadError();
                                      EXPECT_EQ(Solver()->Objective(), objective);
                                      EXPECT_EQ(std::vector<uint32_t>(Solver()->ChosenFacilities().begin(),
                                                                      Solver()->ChosenFacilities().end()),
                                                chosen);
                                  });
    // Without this the test would pass even if no allocation failure had ever reached the solve.
    EXPECT_GT(failed, 0u);
}

// A capacitated coverage solve stopped at any poll ends with E_ABORT and the progressor back on the
// cancellation object; any of its allocations may fail (E_OUTOFMEMORY, or E_FAIL from the host's table
// sort), and the next solve gives the same facilities and objective.
TEST_F(LocationAllocationDriverTest, ACapacitatedSolveStopsAtAnyPollAndSurvivesAnyAllocationFailure) {
    const platform::registry::ScopedValue iterations(HKEY_CURRENT_USER, kLASolverKey,
                                                     u"CapacitatedCoveringIterations", 2);
    ASSERT_NO_FATAL_FAILURE(PlaceSeeded(52, 6, 5, 1));
    ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeCapacitatedCoverage), S_OK);
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(3), S_OK);
    ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(1.0e6)), S_OK);
    // Demand weights run from 1 to 5, so a capacity of 5 can take any single demand point. Three
    // facilities hold 15 in total, while five demand points can weigh up to 25.
    ASSERT_EQ(solver_->put_DefaultCapacity(5.0), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const double objective = Solver()->Objective();
    const std::vector<uint32_t> chosen(Solver()->ChosenFacilities().begin(),
                                       Solver()->ChosenFacilities().end());
    ASSERT_EQ(chosen.size(), 3u);
    // Used by both the cancellation loop and the allocation sweep. It compares the chosen indices
    // in order, not just as a set.
    const auto expectSameAnswer = [&] {
        EXPECT_EQ(Solver()->Objective(), objective);
        EXPECT_EQ(
            std::vector<uint32_t>(Solver()->ChosenFacilities().begin(), Solver()->ChosenFacilities().end()),
            chosen);
    };

    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    ComPtr<IStepProgressor> progressor;
    ASSERT_EQ(tracker->get_Progressor(progressor.GetAddressOf()), S_OK);
    int32_t aborted = 0;
    // Stops at 0, 23, 46 and so on up to 598, 27 runs in all. A run that completes before its stop
    // must give the reference answer.
    for (LONG stop = 0; stop < 600; stop += 23) {
        ASSERT_EQ(tracker->Reset(), S_OK);
        host::CancelTracker::StopAfter(stop);
        const HRESULT hr = Solve(tracker.Get());
        host::CancelTracker::StopAfter(-1);
        (void)TakeThreadError();
        if (hr == S_OK) {
            expectSameAnswer();
            continue;
        }
        ++aborted;
        EXPECT_EQ(hr, E_ABORT) << "stop " << stop;
        ComPtr<IStepProgressor> attached;
        ASSERT_EQ(tracker->get_Progressor(attached.GetAddressOf()), S_OK);
        EXPECT_EQ(attached.Get(), progressor.Get());
    }
    // Guards against a loop in which every run completed and no cancellation was tested.
    EXPECT_GT(aborted, 0);

    HRESULT hr = S_OK;
    uint64_t failed = 0;
    // Runs on the solver object that has just been through the aborted solves, and asks for the
    // same reference answer after each step.
    testsupport::SweepAllocations([] {}, [&] { hr = Solve(); },
                                  [&](bool triggered) {
                                      const std::u16string text = TakeThreadError().description;
                                      if (triggered && hr != S_OK) {
                                          ++failed;
                                          EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL)
                                              << platform::text::ToUtf8(text);
                                      } else {
                                          EXPECT_EQ(hr, S_OK);
                                      }
                                      ASSERT_EQ(Solve(), S_OK);
                                      (void)TakeThreadError();
                                      expectSameAnswer();
                                  });
    EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace meridane::testing
