// The market-share drivers in whole solves on the in-memory host: maximize market share against an exhaustive
// enumeration over the Boost.Graph oracle's costs, target market share choosing the least count that
// enumeration finds reaching the target or reporting the share reached, the coverage re-location's subset
// store, cancellation and allocation failures.

#include <algorithm>
#include <cfloat>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "host/messages/CancelTracker.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"

#include "locationallocation/LocationAllocationMetaheuristic.h"
#include "tests/locationallocation/LocationAllocationSolveFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/MarketShareOracle.h"

namespace meridane::testing {
namespace {

constexpr LONG kInformative = 0;

class MarketShareDriverTest : public LocationAllocationSolveTest {
protected:
    // A seeded grid with n facilities on distinct junctions, the last `competitors` of them competitors and
    // the first `required` required, and m demand points a third along random edges with weights 1 to 5.
    // The default cutoff keeps about the nearer half of the pairs, so that some facilities are uncontested.
    void PlaceSeeded(uint32_t seed, int32_t n, int32_t m, int32_t competitors, int32_t required, LONG type) {
        host::GridOptions options;
        options.asymmetry = 0.3;
        std::unique_ptr<host::testing::ContextFixture> grid;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 6, .cols = 6, .spacing = 100.0, .seed = seed}, options, u"Grid", &grid),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(Open(std::move(grid), u"Minutes"));
        std::mt19937 random(seed);
        std::uniform_int_distribution<int32_t> edge(1, Model().EdgeCount());
        std::set<int32_t> junctions;
        facilities_.clear();
        demand_.clear();
        weights_.clear();
        while (static_cast<int32_t>(facilities_.size()) < n) {
            const int32_t junction = Model().EdgeAt(edge(random)).fromJunction;
            if (junctions.insert(junction).second) {
                facilities_.push_back({true, junction});
            }
        }
        for (int32_t j = 0; j < m; ++j) {
            demand_.push_back({false, edge(random), 0.3});
            weights_.push_back(1.0 + static_cast<double>(random() % 5));
        }
        const std::vector<LONG> facilityOids = Place(u"Facilities", facilities_);
        const std::vector<LONG> demandOids = Place(u"DemandPoints", demand_);
        competitor_.assign(static_cast<size_t>(n), 0);
        required_.assign(static_cast<size_t>(n), 0);
        for (int32_t i = 0; i < n; ++i) {
            const bool isCompetitor = i >= n - competitors;
            const bool isRequired = i < required;
            competitor_[static_cast<size_t>(i)] = isCompetitor ? 1 : 0;
            required_[static_cast<size_t>(i)] = isRequired ? 1 : 0;
            if (isCompetitor || isRequired) {
                SetValue(u"Facilities", facilityOids[i], u"FacilityType",
                         HxCore::Variant(isCompetitor ? 2 : 1));
            }
        }
        for (int32_t j = 0; j < m; ++j) {
            SetValue(u"DemandPoints", demandOids[j], u"Weight", HxCore::Variant(weights_[j]));
        }
        costs_ = OracleCosts(facilities_, demand_, false);
        std::vector<double> all;
        for (const auto& row : costs_) {
            all.insert(all.end(), row.begin(), row.end());
        }
        std::sort(all.begin(), all.end());
        // Between two costs, so that no pair sits on the cutoff.
        cutoff_ = (all[all.size() / 2] + all[all.size() / 2 + 1]) * 0.5;
        ASSERT_EQ(solver_->put_ProblemType(type), S_OK);
        ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(cutoff_)), S_OK);
    }

    // The attractions of the oracle's costs in matrix order: facility weight 1 over the cost within the
    // cutoff, none beyond it.
    MarketShareMatrix OracleMatrix() const {
        const TQLocationAllocationSolver& s = *Solver();
        MarketShareMatrix matrix;
        matrix.facilities = s.MatrixFacilities().count();
        matrix.demands = s.MatrixDemandPoints().count();
        for (int32_t d = 0; d < matrix.demands; ++d) {
            const int32_t dj = s.MatrixDemandPoints()[d].objectId - 1;
            for (int32_t f = 0; f < matrix.facilities; ++f) {
                const double cost = costs_[static_cast<size_t>(s.MatrixFacilities()[f].objectId - 1)][dj];
                matrix.cells.push_back(cost <= cutoff_ ? 1.0 / cost : -1.0);
            }
            matrix.weights.push_back(weights_[static_cast<size_t>(dj)]);
        }
        for (const MatrixFacility& f : s.MatrixFacilities()) {
            matrix.competitor.push_back(competitor_[static_cast<size_t>(f.objectId - 1)]);
            matrix.required.push_back(required_[static_cast<size_t>(f.objectId - 1)]);
        }
        return matrix;
    }

    double TotalWeight() const {
        double total = 0.0;
        for (const double w : weights_) {
            total += w;
        }
        return total;
    }

    // The chosen list holds p candidates, every required facility and every competitor; its Huff share is
    // the objective, and the allocation lines are the Huff captures of the list.
    void ExpectConsistentResult(const MarketShareMatrix& matrix, int32_t p) {
        const TQLocationAllocationSolver& s = *Solver();
        std::vector<int32_t> candidates;
        std::set<int32_t> listed;
        for (const uint32_t f : s.ChosenFacilities()) {
            EXPECT_TRUE(listed.insert(static_cast<int32_t>(f)).second);
            if (!matrix.competitor[f]) {
                candidates.push_back(static_cast<int32_t>(f));
            }
        }
        EXPECT_EQ(static_cast<int32_t>(candidates.size()), p);
        for (int32_t f = 0; f < matrix.facilities; ++f) {
            if (matrix.competitor[static_cast<size_t>(f)] || matrix.required[static_cast<size_t>(f)]) {
                EXPECT_TRUE(listed.count(f)) << "facility " << f;
            }
        }
        EXPECT_NEAR(s.Objective(), HuffShare(matrix, candidates), 1e-9 * s.Objective());
        const std::vector<std::vector<double>> captures = HuffCaptures(matrix, candidates);
        size_t expectedLines = 0;
        for (const int32_t f : listed) {
            for (int32_t d = 0; d < matrix.demands; ++d) {
                expectedLines += matrix.Attraction(d, f) > 0.0 ? 1 : 0;
            }
        }
        EXPECT_EQ(static_cast<size_t>(s.AllocationList().count()), expectedLines);
        double captured = 0.0;
        for (const AllocationRecord& line : s.AllocationList()) {
            const double expected =
                captures[static_cast<size_t>(line.demand)][static_cast<size_t>(line.facility)];
            EXPECT_NEAR(line.value, expected, 1e-9 * (1.0 + expected));
            captured += matrix.competitor[static_cast<size_t>(line.facility)] ? 0.0 : line.value;
        }
        EXPECT_NEAR(captured, s.Objective(), 1e-9 * s.Objective());
    }

    static std::u16string ShareText(double percent) {
        HxCore::Variant value(percent);
        EXPECT_EQ(value.ChangeType(VT_BSTR), S_OK);
        return std::u16string(value.bstrVal);
    }

    std::vector<Spot> facilities_;
    std::vector<Spot> demand_;
    std::vector<double> weights_;
    std::vector<uint8_t> competitor_;
    std::vector<uint8_t> required_;
    std::vector<std::vector<double>> costs_;
    double cutoff_ = 0.0;
};

// Maximize market share: the objective is the best share over every choice of p candidates holding the
// required ones, the competitors are in the chosen list, and the lines are the Huff captures. Two starts
// leave the optimum to the swaps and the re-location rather than to the random draws.
TEST_F(MarketShareDriverTest, MaximizeMarketShareEqualsEnumeration) {
    const platform::registry::ScopedValue iterations(HKEY_CURRENT_USER, kLASolverKey,
                                                     u"MaximizeMarketShareIterations", 2);

    struct Case {
        uint32_t seed;
        int32_t p;
        int32_t competitors;
        int32_t required;
    };

    for (const Case c : {Case{71, 1, 2, 0}, Case{72, 2, 2, 1}, Case{73, 3, 3, 0}, Case{74, 3, 1, 2},
                         Case{75, 2, 0, 0}, Case{76, 3, 4, 1}}) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " p " << c.p);
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(
            PlaceSeeded(c.seed, 10, 24, c.competitors, c.required, zantTQLAPTMaximizeMarketShare));
        ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(c.p), S_OK);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const MarketShareMatrix matrix = OracleMatrix();
        ASSERT_EQ(matrix.facilities, 10);
        const double best = BestMarketShare(matrix, c.p).captured;
        EXPECT_NEAR(Solver()->Objective(), best, 1e-9 * best);
        ExpectConsistentResult(matrix, c.p);
        const double share = Solver()->Objective() * 100.0 / TotalWeight();
        EXPECT_EQ(
            Messages().back(),
            (MessageRecord{kInformative, 0, u"Market share attained: " + ShareText(share) + u" percent."}));
        EXPECT_EQ(Solver()->Attractiveness().row_count(), 0);
    }
}

// Target market share: the least count whose best share (by enumeration) reaches the target, with a target
// between the best shares of two counts.
TEST_F(MarketShareDriverTest, TargetMarketShareChoosesTheLeastCountReachingTheTarget) {
    struct Case {
        uint32_t seed;
        int32_t competitors;
        int32_t required;
        int32_t count;  // the count whose best share the target just exceeds the one below
    };

    for (const Case c :
         {Case{81, 2, 0, 2}, Case{82, 3, 1, 3}, Case{83, 1, 0, 4}, Case{84, 0, 0, 2}, Case{85, 2, 2, 3}}) {
        SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " count " << c.count);
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(
            PlaceSeeded(c.seed, 10, 24, c.competitors, c.required, zantTQLAPTTargetMarketShare));
        // The matrix order is known once the rows are loaded: a first solve at any target gives it.
        ASSERT_EQ(Solve(), S_OK);
        (void)TakeThreadError();
        const MarketShareMatrix matrix = OracleMatrix();
        const double total = TotalWeight();
        const double below = BestMarketShare(matrix, c.count - 1).captured;
        const double at = BestMarketShare(matrix, c.count).captured;
        ASSERT_LT(below, at);
        const double target = (below + at) * 0.5 * 100.0 / total;
        ASSERT_EQ(solver_->put_TargetMarketSharePercentage(target), S_OK);
        ASSERT_EQ(Solve(), S_OK);
        (void)TakeThreadError();
        const int32_t least = LeastCountReaching(matrix, target * total / 100.0);
        ASSERT_EQ(least, c.count);
        EXPECT_EQ(Solver()->Statistics().facilitiesLocated, least);
        EXPECT_GE(Solver()->Objective(), target * total / 100.0);
        EXPECT_LE(Solver()->Objective(), at * (1.0 + 1e-9));
        ExpectConsistentResult(matrix, least);
        EXPECT_EQ(Messages().back().type, kInformative);
    }
}

// A target no count reaches (competitors attract some demand, so 100 percent is out of reach): 1426 with
// the target and 1423 with the share reached, both warnings; the share reached is the best of all
// candidates.
TEST_F(MarketShareDriverTest, UnreachableTargetReportsTheShareReached) {
    for (const uint32_t seed : {91u, 92u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(PlaceSeeded(seed, 8, 20, 2, 0, zantTQLAPTTargetMarketShare));
        ASSERT_EQ(solver_->put_TargetMarketSharePercentage(100.0), S_OK);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const MarketShareMatrix matrix = OracleMatrix();
        const double best = BestMarketShare(matrix, 6).captured;
        ASSERT_LT(best * 100.0 / TotalWeight(), 100.0);
        EXPECT_NEAR(Solver()->Objective(), best, 1e-9 * best);
        const int32_t p = Solver()->Statistics().facilitiesLocated;
        EXPECT_EQ(LeastCountReaching(matrix, Solver()->Objective() * (1.0 - 1e-12)), p);
        ExpectConsistentResult(matrix, p);
        // The driver's messages come before the output's count of chosen facilities.
        std::vector<MessageRecord> messages = Messages();
        if (!messages.empty() && messages.back().text.rfind(u"Number of chosen facilities", 0) == 0) {
            messages.pop_back();
        }
        ASSERT_GE(messages.size(), 2u);
        const double share = Solver()->Objective() * 100.0 / TotalWeight();
        EXPECT_EQ(messages[messages.size() - 2],
                  (MessageRecord{
                      kWarning, 0,
                      u"Unable to obtain the requested market share of " + ShareText(100.0) + u" percent."}));
        EXPECT_EQ(messages.back(),
                  (MessageRecord{kWarning, 0, u"Market share attained: " + ShareText(share) + u" percent."}));
    }
}

// The coverage re-location rebuilds the weighted-cost store for a subset of the demand points: the rows
// outside the subset cost 0.0 everywhere, whatever an earlier subset stored in them.
TEST_F(MarketShareDriverTest, SubsetRebuildKeepsNoCostOfAnEarlierSubset) {
    ASSERT_NO_FATAL_FAILURE(PlaceSeeded(77, 8, 16, 2, 0, zantTQLAPTMaximizeMarketShare));
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(2), S_OK);
    ASSERT_EQ(SolveKeepingStores(), S_OK);
    (void)TakeThreadError();
    TQLocationAllocationSolver& s = *Solver();
    const int32_t n = s.MatrixFacilities().count();
    const int32_t m = s.MatrixDemandPoints().count();
    auto costs = [&](const SparseODCostStore& store) {
        std::vector<double> cells;
        for (int32_t d = 0; d < m; ++d) {
            for (int32_t f = 0; f < n; ++f) {
                double cost = 0.0;
                EXPECT_EQ(store.GetCost(static_cast<uint32_t>(d), f, &cost, nullptr), S_OK);
                cells.push_back(cost);
            }
        }
        return cells;
    };
    HxCore::BitSet all;
    HxCore::BitSet some;
    ASSERT_EQ(all.SetSize(m), S_OK);
    ASSERT_EQ(some.SetSize(m), S_OK);
    for (int32_t d = 0; d < m; ++d) {
        all.Set(d);
        if (d % 3 == 0) {
            some.Set(d);
        }
    }
    ASSERT_EQ(s.EditWeightedCostsForSubset(some), S_OK);
    const std::vector<double> alone = costs(s.WeightedCosts());
    ASSERT_EQ(s.EditWeightedCostsForSubset(all), S_OK);
    ASSERT_EQ(s.EditWeightedCostsForSubset(some), S_OK);
    const std::vector<double> after = costs(s.WeightedCosts());
    EXPECT_EQ(after, alone);
    for (int32_t d = 0; d < m; ++d) {
        for (int32_t f = 0; f < n && d % 3 != 0; ++f) {
            EXPECT_EQ(after[static_cast<size_t>(d * n + f)], 0.0) << d << " " << f;
        }
    }
    EXPECT_EQ(s.InfiniteCost(), 2.0 * s.LargestCost());
}

// A stop at any poll ends the solve with E_ABORT, the progressor back on the cancellation object and the
// stores freed; the solve after one that completes gives the same answer.
TEST_F(MarketShareDriverTest, CancellationEndsBothTypes) {
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    ComPtr<IStepProgressor> progressor;
    ASSERT_EQ(tracker->get_Progressor(progressor.GetAddressOf()), S_OK);
    const platform::registry::ScopedValue maximize(HKEY_CURRENT_USER, kLASolverKey,
                                                   u"MaximizeMarketShareIterations", 8);
    const platform::registry::ScopedValue target(HKEY_CURRENT_USER, kLASolverKey,
                                                 u"TargetMarketShareIterations", 8);
    for (const LONG type : {zantTQLAPTMaximizeMarketShare, zantTQLAPTTargetMarketShare}) {
        SCOPED_TRACE(::testing::Message() << "type " << type);
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(PlaceSeeded(43, 9, 300, 2, 0, type));
        ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(3), S_OK);
        ASSERT_EQ(solver_->put_TargetMarketSharePercentage(60.0), S_OK);
        host::CancelTracker::StopAfter(-1);
        ASSERT_EQ(tracker->Reset(), S_OK);
        ASSERT_EQ(Solve(tracker.Get()), S_OK);
        (void)TakeThreadError();
        const double objective = Solver()->Objective();
        int32_t aborted = 0;
        for (LONG stop = 0; stop < 600; stop += 29) {
            ASSERT_EQ(tracker->Reset(), S_OK);
            host::CancelTracker::StopAfter(stop);
            const HRESULT hr = Solve(tracker.Get());
            host::CancelTracker::StopAfter(-1);
            (void)TakeThreadError();
            if (hr == S_OK) {
                EXPECT_EQ(Solver()->Objective(), objective);
                continue;
            }
            ++aborted;
            EXPECT_EQ(hr, E_ABORT) << "stop " << stop;
            ComPtr<IStepProgressor> attached;
            ASSERT_EQ(tracker->get_Progressor(attached.GetAddressOf()), S_OK);
            EXPECT_EQ(attached.Get(), progressor.Get());
            EXPECT_EQ(Solver()->FacilityReachTable().count(), 0);
            EXPECT_EQ(Solver()->Attractiveness().row_count(), 0);
        }
        EXPECT_GT(aborted, 0);
    }
}

// Any allocation of a small target market share solve (its searches are the maximize driver's) may fail:
// the solve fails with E_OUTOFMEMORY (or the host's E_FAIL) and the next gives the same answer.
TEST_F(MarketShareDriverTest, EveryAllocationOfAMarketShareSolveCanFail) {
    const platform::registry::ScopedValue target(HKEY_CURRENT_USER, kLASolverKey,
                                                 u"TargetMarketShareIterations", 2);
    ASSERT_NO_FATAL_FAILURE(PlaceSeeded(53, 5, 4, 1, 1, zantTQLAPTTargetMarketShare));
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(2), S_OK);
    ASSERT_EQ(solver_->put_TargetMarketSharePercentage(50.0), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    (void)TakeThreadError();
    const double objective = Solver()->Objective();
    const std::vector<uint32_t> chosen(Solver()->ChosenFacilities().begin(),
                                       Solver()->ChosenFacilities().end());
    HRESULT hr = S_OK;
    uint64_t failed = 0;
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
                                      EXPECT_EQ(Solver()->Objective(), objective);
                                      EXPECT_EQ(std::vector<uint32_t>(Solver()->ChosenFacilities().begin(),
                                                                      Solver()->ChosenFacilities().end()),
                                                chosen);
                                  });
    EXPECT_GT(failed, 0u);
}

}  // namespace
}  // namespace meridane::testing
