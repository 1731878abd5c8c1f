// The location-allocation matrix editing: the stores each problem type gets from a hand-checked matrix on a
// line of junctions, the transformation of single pairs, demand groups, type-2 pruning, the messages of
// unreachable, out-of-cutoff and overflowing pairs, the overlap bitmap against its grid cells, a
// differential check on seeded grids against the Boost.Graph oracle, and allocation failures of the edit.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hxcore/envelope.h"
#include "platform/hxcore/variant.h"
#include "platform/libs/ravel.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"

#include "locationallocation/FacilityOverlap.h"
#include "tests/locationallocation/LocationAllocationSolveFixture.h"
#include "tests/support/FailureSweep.h"

namespace meridane::testing {
namespace {

// A solve that wrote its output leaves no error.
const std::u16string kNotBuilt;

// The messages without the share a market-share solve reports at its end.
std::vector<MessageRecord> WithoutShareMessage(std::vector<MessageRecord> messages) {
    if (!messages.empty() && messages.back().type == 0 &&
        messages.back().text.rfind(u"Market share attained: ", 0) == 0) {
        messages.pop_back();
    }
    return messages;
}

constexpr double kM0 = 99999999999.0;
constexpr double kTolerance = 4.547473508864641e-13;
// D4's cutoff lies below 6 by less than the tolerance: its cost-6 pair counts as at the cutoff.
const double kNearSix = 6.0 - std::ldexp(1.0, -43);

class LocationAllocationMatrixEditTest : public LocationAllocationSolveTest {
protected:
    // Ten junctions on a line 100 m apart, one minute per edge both ways.
    void OpenLine(int32_t junctions = 10) {
        host::GridOptions options;
        options.randomCosts = false;
        options.metersPerMinute = 100.0;
        std::unique_ptr<host::testing::ContextFixture> line;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 1, .cols = junctions, .spacing = 100.0, .seed = 1}, options, u"Line", &line),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(Open(std::move(line), u"Minutes"));
    }

    // The hand matrix: facilities at junctions 1, 4 and 9 (weights 1, 2, 4), demand points at 1, 3, 6 and
    // 10 (weights 1, 2, 1, 3). Costs, demand by facility:
    //   D1 0 3 8   D2 2 1 6   D3 5 2 3   D4 9 6 1
    // DefaultCutoff 6, D3's own cutoff 2, D4's just below 6.
    void PlaceHandMatrix(bool withCutoffs = true) {
        Place(u"Facilities", {{true, 1}, {true, 4}, {true, 9}});
        Place(u"DemandPoints", {{true, 1}, {true, 3}, {true, 6}, {true, 10}});
        const double facilityWeights[] = {1.0, 2.0, 4.0};
        const double demandWeights[] = {1.0, 2.0, 1.0, 3.0};
        for (LONG i = 0; i < 3; ++i) {
            SetValue(u"Facilities", i + 1, u"Weight", HxCore::Variant(facilityWeights[i]));
        }
        for (LONG j = 0; j < 4; ++j) {
            SetValue(u"DemandPoints", j + 1, u"Weight", HxCore::Variant(demandWeights[j]));
        }
        if (withCutoffs) {
            ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(6.0)), S_OK);
            SetValue(u"DemandPoints", 3, u"Cutoff_Minutes", HxCore::Variant(2.0));
            SetValue(u"DemandPoints", 4, u"Cutoff_Minutes", HxCore::Variant(kNearSix));
        }
    }

    void SetIgnore(bool ignore) {
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())
                      ->put_IgnoreInvalidLocations(ignore ? VARIANT_TRUE : VARIANT_FALSE),
                  S_OK);
    }

    // A restriction barrier closing edge eid of the line, at the location of a demand point placed there
    // for it and deleted again.
    void CloseEdge(int32_t eid) {
        const std::vector<LONG> oids = Place(u"DemandPoints", {{false, eid, 0.5}});
        ASSERT_EQ(oids.size(), 1u);
        ASSERT_NO_FATAL_FAILURE(CloseEdgeOf(u"DemandPoints", oids[0]));
        ComPtr<IRow> row;
        ASSERT_EQ(Class(u"DemandPoints")->GetRow(oids[0], row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->Delete(), S_OK);
    }

    double Cell(const SparseODCostStore& store, uint32_t row, int32_t column) const {
        double cost = 0.0;
        EXPECT_EQ(store.GetCost(row, column, &cost, nullptr), S_OK);
        return cost;
    }

    // Every cell of the store, and every row's own default (NaN: none), as text for comparisons.
    static std::string Digest(const SparseODCostStore& store, int32_t rows, int32_t columns) {
        std::ostringstream text;
        text.precision(17);
        text << "default " << store.default_cost() << '\n';
        for (int32_t r = 0; r < rows; ++r) {
            const SparseODCostStore::RowRecord* row = store.FindRow(static_cast<uint32_t>(r));
            text << "row " << r << " default " << (row && row->hasRowDefault ? row->rowDefault : std::nan(""))
                 << ':';
            for (int32_t c = 0; c < columns; ++c) {
                double cost = 0.0;
                (void)store.GetCost(static_cast<uint32_t>(r), c, &cost, nullptr);
                text << ' ' << cost;
            }
            text << '\n';
        }
        return text.str();
    }

    std::string EditDigest() const {
        const TQLocationAllocationSolver& s = *Solver();
        const int32_t n = s.MatrixFacilities().count();
        const int32_t m = s.MatrixDemandPoints().count();
        std::ostringstream text;
        text.precision(17);
        text << Digest(s.WeightedCosts(), m, n) << Digest(s.Attractiveness(), m, n)
             << Digest(s.CoverageCosts(), n, m) << "multiplier " << s.UnreachableMultiplier() << " infinite "
             << s.InfiniteCost() << " largest " << s.LargestCost() << '\n';
        for (const FacilityReach& r : s.FacilityReachTable()) {
            text << "reach " << r.lowest << ' ' << r.highest << ':';
            for (int32_t j = 0; j < m; ++j) {
                text << (r.reach->test(static_cast<uint32_t>(j)) ? '1' : '0');
            }
            text << '\n';
        }
        text << "overlap " << (s.FacilityOverlap() != nullptr) << '\n';
        return text.str();
    }
};

// Each problem type on the hand matrix: every cell, every row default and the store default. The
// unreachable multiplier rises to 1.1 x D3's unreachable value (a pair beyond its own cutoff) over the
// smallest weight, except for attendance, whose largest value is 0.
TEST_F(LocationAllocationMatrixEditTest, EachProblemTypeBuildsItsStoreFromTheHandMatrix) {
    const double M = 1.1 * (1.0 * kM0) / 1.0;
    const double u = -1.0;  // marks "the row default" in the tables below

    struct Case {
        const char* what;
        LONG type;
        LONG transformation;
        double parameter;
        // D2's own ImpedanceParameter, 0: none.
        double d2Parameter;
        bool withCutoffs;
        double multiplier;
        // Rows by demand point (by facility for type 6); u: the row's default.
        std::vector<std::vector<double>> cells;
        // NaN: no row default.
        std::vector<double> rowDefaults;
        double storeDefault;
    };

    const double nan = std::nan("");
    const std::vector<std::vector<double>> linear = {{0, 3, u}, {4, 2, 12}, {u, 2, u}, {u, 18, 3}};
    const std::vector<double> weightedDefaults = {M, 2 * M, M, 3 * M};
    const double weightedDefault = DBL_MAX / (2.0 * 3.0 * 4.0);
    const std::vector<Case> cases = {
        {"weighted impedance", zantTQLAPTMinimizeWeightedImpedance, zantTQITTLinear, 1.0, 0, true, M, linear,
         weightedDefaults, weightedDefault},
        {"coverage", zantTQLAPTMaximizeCoverage, zantTQITTLinear, 1.0, 0, true, M, linear, weightedDefaults,
         weightedDefault},
        {"coverage, fewest facilities", zantTQLAPTMaximizeCoverageMinimizeFacilities, zantTQITTLinear, 1.0, 0,
         true, M, linear, weightedDefaults, weightedDefault},
        // No cutoff: every pair is reachable and the multiplier stays.
        {"no cutoff",
         zantTQLAPTMinimizeWeightedImpedance,
         zantTQITTLinear,
         1.0,
         0,
         false,
         kM0,
         {{0, 3, 8}, {4, 2, 12}, {5, 2, 3}, {27, 18, 3}},
         {kM0, 2 * kM0, kM0, 3 * kM0},
         weightedDefault},
        // D2's own parameter -1 stands as it is.
        {"power",
         zantTQLAPTMinimizeWeightedImpedance,
         zantTQITTPower,
         2.0,
         -1.0,
         true,
         M,
         {{0, 9, u}, {1, 2, 2.0 / 6.0}, {u, 4, u}, {u, 108, 3}},
         weightedDefaults,
         weightedDefault},
        {"exponential",
         zantTQLAPTMinimizeWeightedImpedance,
         zantTQITTExponential,
         0.5,
         0,
         true,
         M,
         {{1, std::exp(1.5), u},
          {2 * std::exp(1.0), 2 * std::exp(0.5), 2 * std::exp(3.0)},
          {u, std::exp(1.0), u},
          {u, 3 * std::exp(3.0), 3 * std::exp(0.5)}},
         weightedDefaults,
         weightedDefault},
        // Attendance: -w at cost 0, -0.0 at the cutoff, 0.0 beyond and unreachable.
        {"attendance",
         zantTQLAPTMaximizeAttendance,
         zantTQITTLinear,
         1.0,
         0,
         true,
         kM0,
         {{-1, -0.5, 0},
          {-2 * (1 - 2.0 / 6), -2 * (1 - 1.0 / 6), 0},
          {0, 0, 0},
          {0, -3 * (6 / kNearSix - 1), -3 * (1 - 1 / kNearSix)}},
         {0, 0, 0, 0},
         weightedDefault},
        // Attraction W / c, and W x the multiplier at distance 0; the store default -1.
        {"market share",
         zantTQLAPTMaximizeMarketShare,
         zantTQITTLinear,
         1.0,
         0,
         true,
         kM0,
         {{kM0, 2.0 / 3, -1}, {0.5, 2, 4.0 / 6}, {-1, 1, -1}, {-1, 2.0 / 6, 4}},
         {nan, nan, nan, nan},
         -1.0},
        {"target market share",
         zantTQLAPTTargetMarketShare,
         zantTQITTLinear,
         1.0,
         0,
         true,
         kM0,
         {{kM0, 2.0 / 3, -1}, {0.5, 2, 4.0 / 6}, {-1, 1, -1}, {-1, 2.0 / 6, 4}},
         {nan, nan, nan, nan},
         -1.0},
        // The coverage rows by facility: the costs within each demand point's cutoff.
        {"capacitated coverage",
         zantTQLAPTMaximizeCapacitatedCoverage,
         zantTQITTLinear,
         1.0,
         0,
         true,
         kM0,
         {{0, 2, u, u}, {3, 1, 2, 6}, {u, 6, u, 1}},
         {nan, nan, nan},
         DBL_MAX / (2.0 * 10000000.0 * 4.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(OpenLine());
        ASSERT_EQ(solver_->put_ProblemType(c.type), S_OK);
        ASSERT_EQ(solver_->put_ImpedanceTransformation(c.transformation), S_OK);
        ASSERT_EQ(solver_->put_TransformationParameter(c.parameter), S_OK);
        ASSERT_NO_FATAL_FAILURE(PlaceHandMatrix(c.withCutoffs));
        if (c.d2Parameter != 0) {
            SetValue(u"DemandPoints", 2, u"ImpedanceParameter", HxCore::Variant(c.d2Parameter));
        }
        EXPECT_EQ(SolveKeepingStores(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        // The fewest-facilities solve reports the demand point that no facility covers (1421).
        for (const MessageRecord& message : Notices()) {
            EXPECT_TRUE(c.type == zantTQLAPTMaximizeCoverageMinimizeFacilities && message.code == 1)
                << platform::text::ToUtf8(message.text);
        }
        const TQLocationAllocationSolver& s = *Solver();
        const SparseODCostStore& store = c.type == zantTQLAPTMaximizeCapacitatedCoverage ? s.CoverageCosts()
                                         : c.type >= zantTQLAPTMaximizeMarketShare       ? s.Attractiveness()
                                                                                         : s.WeightedCosts();
        EXPECT_EQ(s.UnreachableMultiplier(), c.multiplier);
        EXPECT_EQ(store.default_cost(), c.storeDefault);
        for (size_t r = 0; r < c.cells.size(); ++r) {
            const SparseODCostStore::RowRecord* row = store.FindRow(static_cast<uint32_t>(r));
            const bool hasDefault = row && row->hasRowDefault;
            if (std::isnan(c.rowDefaults[r])) {
                EXPECT_FALSE(hasDefault) << "row " << r;
            } else if (c.rowDefaults[r] != c.storeDefault) {
                ASSERT_TRUE(hasDefault) << "row " << r;
                EXPECT_DOUBLE_EQ(row->rowDefault, c.rowDefaults[r]) << "row " << r;
            }
            for (size_t k = 0; k < c.cells[r].size(); ++k) {
                double expected = c.cells[r][k];
                if (expected == u && c.type != zantTQLAPTMaximizeAttendance && c.type < 4) {
                    expected = c.rowDefaults[r];
                } else if (expected == u && c.type == zantTQLAPTMaximizeCapacitatedCoverage) {
                    expected = c.storeDefault;
                }
                EXPECT_DOUBLE_EQ(Cell(store, static_cast<uint32_t>(r), static_cast<int32_t>(k)), expected)
                    << "row " << r << " column " << k;
            }
        }
        // After the edit the infinite cost is twice the largest; for types 4 to 6 the largest is still the
        // one of construction, and twice it is infinite.
        if (c.type <= zantTQLAPTMaximizeAttendance) {
            EXPECT_EQ(s.InfiniteCost(), 2.0 * s.LargestCost());
        } else {
            EXPECT_EQ(s.LargestCost(), DBL_MAX);
            EXPECT_EQ(s.InfiniteCost(), HUGE_VAL);
        }
        EXPECT_EQ(s.FacilityOverlap(), nullptr);
    }
}

// Single pairs through TransformImpedance, with the records of a solve on the hand matrix: the cutoff and
// its tolerance, the signs of attendance, a zero cutoff (at its cutoff, never NaN or infinite), and an
// overflowing transformation giving the infinite cost.
TEST_F(LocationAllocationMatrixEditTest, OnePairTransformsByKindCutoffAndProblemType) {
    ASSERT_NO_FATAL_FAILURE(OpenLine());
    ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeAttendance), S_OK);
    ASSERT_NO_FATAL_FAILURE(PlaceHandMatrix());
    SetValue(u"DemandPoints", 1, u"Cutoff_Minutes", HxCore::Variant(0.0));
    EXPECT_EQ(SolveKeepingStores(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    TQLocationAllocationSolver& s = *Solver();
    // D1's pair at cost 0 with its cutoff of 0 is at the cutoff: no attendance.
    const double atZero = Cell(s.WeightedCosts(), 0, 0);
    EXPECT_EQ(atZero, 0.0);
    EXPECT_FALSE(std::isnan(atZero));

    struct Case {
        const char* what;
        LONG type;
        double cost;
        double weight;
        double attraction;
        int32_t demand;
        int32_t kind;
        double lambda;
        double expected;
        double unreachable;
    };

    const double M = s.UnreachableMultiplier();
    const double infinite = s.InfiniteCost();
    const double tiny = std::ldexp(1.0, -42);
    const Case cases[] = {
        {"linear", 0, 3.0, 2.0, 1.0, 2, zantTQITTLinear, 1.0, 6.0, 2 * M},
        {"power, negative parameter", 0, 2.0, 2.0, 1.0, 2, zantTQITTPower, -1.0, 1.0, 2 * M},
        {"exponential", 1, 2.0, 1.0, 1.0, 2, zantTQITTExponential, 0.5, std::exp(1.0), M},
        {"unreachable", 0, -1.0, 3.0, 1.0, 2, zantTQITTLinear, 1.0, 3 * M, 3 * M},
        {"beyond D3's cutoff", 0, 2.0 + 2 * kTolerance, 1.0, 1.0, 3, zantTQITTLinear, 1.0, M, M},
        {"within the tolerance of D3's", 0, 2.0 + kTolerance / 2, 1.0, 1.0, 3, zantTQITTLinear, 1.0,
         2.0 + kTolerance / 2, M},
        {"no record: no cutoff", 0, 1e9, 1.0, 1.0, 99, zantTQITTLinear, 1.0, 1e9, M},
        {"market share divides by the attraction", 4, 3.0, 2.0, 4.0, 2, zantTQITTLinear, 1.0, 1.5, 2 * M},
        {"attendance at cost 0", 3, 0.0, 2.0, 1.0, 2, zantTQITTLinear, 1.0, -2.0, 0.0},
        {"attendance at the cutoff", 3, 6.0, 2.0, 1.0, 2, zantTQITTLinear, 1.0, -0.0, 0.0},
        {"attendance beyond", 3, 7.0, 2.0, 1.0, 2, zantTQITTLinear, 1.0, 0.0, 0.0},
        {"attendance, power below 1", 3, 0.5, 2.0, 1.0, 2, zantTQITTPower, 2.0, -2.0, 0.0},
        {"attendance, power above 1", 3, 4.0, 2.0, 1.0, 2, zantTQITTPower, 0.5, -1.0, 0.0},
        {"attendance, exponential", 3, 2.0, 2.0, 1.0, 2, zantTQITTExponential, 1.0, -2 * std::exp(-2.0), 0.0},
        {"attendance, zero cutoff at 0", 3, 0.0, 2.0, 1.0, 1, zantTQITTLinear, 1.0, -0.0, 0.0},
        {"attendance, zero cutoff within tolerance", 3, tiny, 2.0, 1.0, 1, zantTQITTLinear, 1.0, -0.0, 0.0},
        {"overflow", 0, 3.0, 1.0, 1.0, 2, zantTQITTExponential, 1000.0, infinite, M},
        {"capacitated coverage unreachable", 6, -1.0, 1.0, 1.0, 2, zantTQITTLinear, 1.0, infinite, infinite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double unreachable = 0.0;
        const double t = s.TransformImpedance(c.type, c.cost, c.weight, c.attraction, c.demand, c.kind,
                                              c.lambda, &unreachable);
        EXPECT_DOUBLE_EQ(t, c.expected);
        EXPECT_EQ(std::signbit(t), std::signbit(c.expected));
        EXPECT_EQ(unreachable, c.unreachable);
    }
}

// Groups of the hand matrix: members take the average of their costs where no member is unreachable, and
// their own unreachable value where one is; a group with every facility unreachable for some member is
// left out with rows of 0.0; all demand left out fails the solve.
TEST_F(LocationAllocationMatrixEditTest, DemandGroupsAverageFlagOrExcludeTheirMembers) {
    const double M = 1.1 * kM0;

    struct Case {
        const char* what;
        // Group names of D1 to D4, empty: none.
        std::vector<std::u16string> groups;
        double d3Cutoff;
        HRESULT hr;
        std::vector<std::vector<double>> cells;
        std::vector<double> rowDefaults;
    };

    const std::vector<Case> cases = {
        {"averages and flags",
         {u"A", u"A", u"B", u"B"},
         2.0,
         S_OK,
         {{2, 2.5, M}, {2, 2.5, 2 * M}, {M, 10, M}, {3 * M, 10, 3 * M}},
         {M, 2 * M, M, 3 * M}},
        {"an excluded group",
         {u"A", u"", u"B", u"B"},
         0.5,
         S_OK,
         {{0, 3, M}, {4, 2, 12}, {0, 0, 0}, {0, 0, 0}},
         {M, 2 * M, 0, 0}},
        {"all excluded", {u"A", u"A", u"A", u"A"}, 0.5, E_POINTER, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(OpenLine());
        ASSERT_NO_FATAL_FAILURE(PlaceHandMatrix());
        SetValue(u"DemandPoints", 3, u"Cutoff_Minutes", HxCore::Variant(c.d3Cutoff));
        for (LONG j = 0; j < 4; ++j) {
            if (!c.groups[j].empty()) {
                SetValue(u"DemandPoints", j + 1, u"GroupName", HxCore::Variant(c.groups[j]));
            }
        }
        EXPECT_EQ(SolveKeepingStores(), c.hr);
        const std::u16string error = TakeThreadError().description;
        if (c.hr == E_POINTER) {
            EXPECT_EQ(error, u"No feasible solution can be found due to group name constraint.");
            continue;
        }
        const SparseODCostStore& store = Solver()->WeightedCosts();
        for (size_t r = 0; r < c.cells.size(); ++r) {
            const SparseODCostStore::RowRecord* row = store.FindRow(static_cast<uint32_t>(r));
            ASSERT_TRUE(row && row->hasRowDefault) << "row " << r;
            EXPECT_DOUBLE_EQ(row->rowDefault, c.rowDefaults[r]) << "row " << r;
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_DOUBLE_EQ(Cell(store, static_cast<uint32_t>(r), static_cast<int32_t>(k)),
                                 c.cells[r][k])
                    << "row " << r << " column " << k;
            }
        }
    }
}

// Type 2: a demand point that no facility covers within its cutoff takes 3 x the largest cost in every
// cell; the others keep theirs.
TEST_F(LocationAllocationMatrixEditTest, UncoverableDemandTakesThreeTimesTheLargestCost) {
    ASSERT_NO_FATAL_FAILURE(OpenLine());
    ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeCoverageMinimizeFacilities), S_OK);
    ASSERT_NO_FATAL_FAILURE(PlaceHandMatrix());
    SetValue(u"DemandPoints", 3, u"Cutoff_Minutes", HxCore::Variant(1.5));
    EXPECT_EQ(SolveKeepingStores(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const TQLocationAllocationSolver& s = *Solver();
    const double M = 1.1 * kM0;
    // D3's pairs within the matrix are beyond its cutoff and take its unreachable value, the largest cost.
    EXPECT_EQ(s.LargestCost(), M);
    EXPECT_EQ(s.CoverageCostLimit(), 3 * M);
    const SparseODCostStore& store = s.WeightedCosts();
    for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(Cell(store, 2, k), 3 * M);
    }
    EXPECT_EQ(Cell(store, 0, 1), 3.0);
    EXPECT_EQ(Cell(store, 3, 2), 3.0);
}

// The messages of the edit, in both travel directions: the overflow of a transformation, no pair within the
// cutoffs, and locations some others cannot reach on a line cut in two. Errors fail the solve; with
// IgnoreInvalidLocations the same texts are warnings with code 0.
TEST_F(LocationAllocationMatrixEditTest, UnreachableAndOverflowingPairsGiveTheirMessages) {
    const std::u16string kOverflow =
        u"Some weighted impedances could not be calculated because they are too large.  This is commonly due "
        u"to a transformation parameter that creates a weighted impedance value that is too large when "
        u"applied "
        u"to a network length.  A possible workaround is to use an impedance cutoff to limit the size of "
        u"impedance values.";
    const auto notReachedByAll = [](std::u16string_view b, std::u16string_view a) {
        return u"One or more locations in \"" + std::u16string(b) +
               u"\" could not be reached by one or more locations in \"" + std::u16string(a) +
               u"\".  The network may have areas that are disconnected, unbuilt, or disconnected due to turn "
               u"restrictions, restriction attributes, or barriers.  Incomplete network connectivity may "
               u"result "
               u"in a non optimal solution.";
    };
    const auto notReached = [](std::u16string_view name, std::u16string_view b, std::u16string_view a) {
        return u"Location \"" + std::u16string(name) + u"\" in \"" + std::u16string(b) +
               u"\" could not be reached by one or more entries in \"" + std::u16string(a) + u"\".";
    };
    const auto noneWithin = [](std::u16string_view a, std::u16string_view b) {
        return u"No entries in \"" + std::u16string(a) + u"\" could reach any entry in \"" +
               std::u16string(b) + u"\", possibly due to the presence of a cutoff.";
    };

    enum Fixture {
        kOverflowing,
        kOutOfCutoff,
        kCut
    };

    struct Case {
        const char* what;
        Fixture fixture;
        LONG direction;
        std::vector<std::u16string> texts;
    };

    const std::vector<Case> cases = {
        {"overflow", kOverflowing, 0, {kOverflow}},
        {"nothing within the cutoff", kOutOfCutoff, 0, {noneWithin(u"Facilities", u"DemandPoints")}},
        {"nothing within the cutoff, towards", kOutOfCutoff, 1, {noneWithin(u"DemandPoints", u"Facilities")}},
        {"cut line",
         kCut,
         0,
         {notReachedByAll(u"DemandPoints", u"Facilities"),
          notReached(u"D2", u"DemandPoints", u"Facilities")}},
        {"cut line, towards",
         kCut,
         1,
         {notReachedByAll(u"Facilities", u"DemandPoints"),
          notReached(u"F3", u"Facilities", u"DemandPoints")}},
    };
    for (const Case& c : cases) {
        for (const bool ignore : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (ignore ? ", ignored" : ""));
            solver_ = NewLocationAllocationSolver();
            ASSERT_NO_FATAL_FAILURE(OpenLine());
            ASSERT_NO_FATAL_FAILURE(SetIgnore(ignore));
            ASSERT_EQ(solver_->put_TravelDirection(c.direction), S_OK);
            if (c.fixture == kOverflowing) {
                ASSERT_EQ(solver_->put_ImpedanceTransformation(zantTQITTExponential), S_OK);
                ASSERT_EQ(solver_->put_TransformationParameter(1000.0), S_OK);
                ASSERT_NO_FATAL_FAILURE(PlaceHandMatrix(false));
            } else if (c.fixture == kOutOfCutoff) {
                ASSERT_EQ(solver_->put_ProblemType(zantTQLAPTMaximizeCoverage), S_OK);
                ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(0.5)), S_OK);
                Place(u"Facilities", {{true, 1}, {true, 4}});
                Place(u"DemandPoints", {{true, 2}, {true, 6}});
            } else {
                // F1, F2 and D1, D3 left of the cut, F3 and D2 right of it.
                Place(u"Facilities", {{true, 1}, {true, 3}, {true, 9}});
                Place(u"DemandPoints", {{true, 2}, {true, 8}, {true, 4}});
                ASSERT_NO_FATAL_FAILURE(CloseEdge(5));
            }
            const bool fails = c.fixture == kOverflowing || !ignore;
            // With nothing within the cutoff no facility can be chosen.
            const bool uncoverable = c.fixture == kOutOfCutoff && !fails;
            EXPECT_EQ(SolveKeepingStores(), fails ? E_INVALIDARG : uncoverable ? E_UNEXPECTED : S_OK);
            EXPECT_EQ(TakeThreadError().description, fails         ? u"Invalid argument."
                                                     : uncoverable ? u"Unexpected error."
                                                                   : kNotBuilt);
            std::vector<MessageRecord> expected;
            for (const std::u16string& text : c.texts) {
                const bool warning = ignore && c.fixture != kOverflowing;
                expected.push_back({warning ? kWarning : kError, warning ? 0 : kInvalidArgumentCode, text});
            }
            EXPECT_EQ(Notices(), expected);
        }
    }
}

// The overlap bitmap against the cells each envelope covers: envelopes inside whole cells of a 10 x 10 grid,
// so that two overlap exactly when their cell ranges do.
TEST(FacilityOverlapTest, MarksThePairsWhoseCellRangesMeet) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> cell(0, 9);
    constexpr int32_t n = 40;
    std::vector<HxCore::WKSEnvelope> envelopes(n);
    std::vector<std::array<int, 4>> ranges(n);
    for (int32_t i = 0; i < n; ++i) {
        int x0 = cell(random), x1 = cell(random), y0 = cell(random), y1 = cell(random);
        ranges[i] = {std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1)};
        envelopes[i] = {ranges[i][0] * 10.0 + 2.5, ranges[i][2] * 10.0 + 2.5, ranges[i][1] * 10.0 + 7.5,
                        ranges[i][3] * 10.0 + 7.5};
    }
    const HxCore::WKSEnvelope extent{0.0, 0.0, 100.0, 100.0};
    RV::Bitmap bitmap(n * n);
    ASSERT_EQ(MarkOverlappingEnvelopes(envelopes.data(), n, extent, 10.0, &bitmap), S_OK);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < n; ++k) {
            const bool meet = ranges[i][0] <= ranges[k][1] && ranges[k][0] <= ranges[i][1] &&
                              ranges[i][2] <= ranges[k][3] && ranges[k][2] <= ranges[i][3];
            EXPECT_EQ(bitmap.Get(static_cast<uint32_t>(i * n + k)), meet) << i << ", " << k;
        }
    }
    // No grid of cell size 0: the bitmap is left as it was.
    bitmap.Set(1);
    EXPECT_EQ(MarkOverlappingEnvelopes(envelopes.data(), n, extent, 0.0, &bitmap), S_FALSE);
    EXPECT_TRUE(bitmap.Get(1));
}

// The stores equal the edit's formulas applied to the oracle's costs on seeded grids with missing edges, for
// the weighted, attendance, attractiveness and coverage stores in both directions; the reach maps hold the
// pairs the matrix joins, and only those pairs are read from it.
TEST_F(LocationAllocationMatrixEditTest, OnSeededGridsTheStoresFollowTheOracle) {
    struct Demand {
        double weight;
        double cutoff;
        int32_t kind;
        double lambda;
    };

    for (const uint32_t seed : {11u, 12u, 13u}) {
        for (const LONG type : {zantTQLAPTMinimizeWeightedImpedance, zantTQLAPTMaximizeAttendance,
                                zantTQLAPTMaximizeMarketShare, zantTQLAPTMaximizeCapacitatedCoverage}) {
            for (const bool toFacility : {false, true}) {
                SCOPED_TRACE(::testing::Message()
                             << "seed " << seed << " type " << type << " towards " << toFacility);
                solver_ = NewLocationAllocationSolver();
                host::GridOptions options;
                options.asymmetry = 0.4;
                options.missingFraction = 0.15;
                std::unique_ptr<host::testing::ContextFixture> grid;
                ASSERT_EQ(
                    host::testing::ContextFixture::CreateOnGrid(
                        {.rows = 5, .cols = 5, .spacing = 100.0, .seed = seed}, options, u"Grid", &grid),
                    S_OK);
                ASSERT_NO_FATAL_FAILURE(Open(std::move(grid), u"Minutes"));
                ASSERT_NO_FATAL_FAILURE(SetIgnore(true));
                ASSERT_EQ(solver_->put_ProblemType(type), S_OK);
                ASSERT_EQ(solver_->put_TravelDirection(toFacility ? 1 : 0), S_OK);
                const bool needsCutoff = type != zantTQLAPTMinimizeWeightedImpedance &&
                                         type != zantTQLAPTMaximizeCapacitatedCoverage;
                const double defaultCutoff = 1.2;
                if (needsCutoff || type == zantTQLAPTMaximizeCapacitatedCoverage) {
                    ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(defaultCutoff)), S_OK);
                }
                std::mt19937 random(seed * 31 + static_cast<uint32_t>(type));
                std::uniform_int_distribution<int32_t> edge(1, Model().EdgeCount());
                std::uniform_real_distribution<double> unit(0.0, 1.0);
                std::vector<Spot> facilities;
                std::vector<double> facilityWeights;
                for (int i = 0; i < 4; ++i) {
                    // At the end of an edge, so that no facility stands on a junction the grid left out.
                    facilities.push_back({true, Model().EdgeAt(edge(random)).fromJunction});
                    facilityWeights.push_back(1.0 + std::floor(unit(random) * 4));
                }
                std::vector<Spot> demandSpots;
                std::vector<Demand> demand;
                const double lambdas[] = {0.5, 1.0, 2.0, -1.0};
                for (int j = 0; j < 6; ++j) {
                    // On edges a third of the way along: no demand point costs 0 to a facility.
                    demandSpots.push_back({false, edge(random), 0.3});
                    Demand d{1.0 + std::floor(unit(random) * 5), DBL_MAX,
                             static_cast<int32_t>(unit(random) * 3),
                             lambdas[static_cast<int>(unit(random) * 4)]};
                    if (needsCutoff || type == zantTQLAPTMaximizeCapacitatedCoverage) {
                        d.cutoff = unit(random) < 0.5 ? 0.3 + unit(random) : defaultCutoff;
                    } else if (unit(random) < 0.5) {
                        d.cutoff = 0.3 + unit(random);
                    }
                    demand.push_back(d);
                }
                const std::vector<LONG> facilityOids = Place(u"Facilities", facilities);
                const std::vector<LONG> demandOids = Place(u"DemandPoints", demandSpots);
                for (size_t i = 0; i < facilities.size(); ++i) {
                    SetValue(u"Facilities", facilityOids[i], u"Weight", HxCore::Variant(facilityWeights[i]));
                }
                for (size_t j = 0; j < demand.size(); ++j) {
                    SetValue(u"DemandPoints", demandOids[j], u"Weight", HxCore::Variant(demand[j].weight));
                    SetValue(u"DemandPoints", demandOids[j], u"ImpedanceTransformation",
                             HxCore::Variant(demand[j].kind));
                    SetValue(u"DemandPoints", demandOids[j], u"ImpedanceParameter",
                             HxCore::Variant(demand[j].lambda));
                    if (demand[j].cutoff != DBL_MAX && demand[j].cutoff != defaultCutoff) {
                        SetValue(u"DemandPoints", demandOids[j], u"Cutoff_Minutes",
                                 HxCore::Variant(demand[j].cutoff));
                    }
                }
                const HRESULT hr = SolveKeepingStores();
                const std::u16string error = TakeThreadError().description;
                ASSERT_EQ(hr, S_OK) << platform::text::ToUtf8(error);
                const TQLocationAllocationSolver& s = *Solver();
                const int32_t n = s.MatrixFacilities().count();
                const int32_t m = s.MatrixDemandPoints().count();
                ASSERT_EQ(n, 4);
                ASSERT_EQ(m, 6);

                // Oracle costs by matrix position; beyond the largest cutoff the matrix holds nothing.
                const std::vector<std::vector<double>> oracle =
                    OracleCosts(facilities, demandSpots, toFacility);
                double largestCutoff = 0.0;
                for (const Demand& d : demand) {
                    largestCutoff = std::max(largestCutoff, d.cutoff);
                }
                std::vector<std::vector<double>> cost(m, std::vector<double>(n, -1.0));
                int64_t reachable = 0;
                for (int32_t j = 0; j < m; ++j) {
                    for (int32_t i = 0; i < n; ++i) {
                        const int32_t f = s.MatrixFacilities()[i].objectId - 1;
                        const int32_t d = s.MatrixDemandPoints()[j].objectId - 1;
                        const double c = toFacility ? oracle[d][f] : oracle[f][d];
                        if (std::isfinite(c) && c >= 0.0 && c <= largestCutoff) {
                            cost[j][i] = c;
                            ++reachable;
                        }
                        EXPECT_EQ(s.FacilityReachTable()[i].reach->test(static_cast<uint32_t>(j)),
                                  cost[j][i] >= 0.0)
                            << "facility " << i << " demand " << j;
                    }
                }
                const auto dOf = [&](int32_t j) {
                    return demand[static_cast<size_t>(s.MatrixDemandPoints()[j].objectId - 1)];
                };
                const auto wOf = [&](int32_t i) {
                    return facilityWeights[static_cast<size_t>(s.MatrixFacilities()[i].objectId - 1)];
                };
                const auto within = [](double c, double cutoff) {
                    return c <= cutoff || std::fabs(c - cutoff) <= kTolerance;
                };
                const auto transform = [](double c, int32_t kind, double lambda) {
                    return kind == zantTQITTPower         ? std::pow(c, lambda)
                           : kind == zantTQITTExponential ? std::exp(lambda * c)
                                                          : c;
                };
                const auto near = [](double actual, double expected) {
                    return std::fabs(actual - expected) <= 1e-9 * std::max(1.0, std::fabs(expected));
                };
                if (type == zantTQLAPTMinimizeWeightedImpedance || type == zantTQLAPTMaximizeAttendance) {
                    const bool attendance = type == zantTQLAPTMaximizeAttendance;
                    // The multiplier: 1.1 x the largest value of a joined pair over the smallest weight.
                    double largest = 0.0;
                    double smallest = DBL_MAX;
                    for (int32_t j = 0; j < m; ++j) {
                        const Demand d = dOf(j);
                        smallest = std::min(smallest, d.weight);
                        for (int32_t i = 0; i < n; ++i) {
                            if (cost[j][i] < 0.0) {
                                continue;
                            }
                            const double c = cost[j][i];
                            double t = 0.0;
                            if (!within(c, d.cutoff)) {
                                t = attendance ? 0.0 : d.weight * kM0;
                            } else if (!attendance) {
                                t = transform(c, d.kind, d.lambda) * d.weight;
                            } else {
                                t = d.kind == zantTQITTLinear ? -d.weight * (1 - c / d.cutoff)
                                    : d.kind == zantTQITTPower
                                        ? (c > 1 ? -d.weight * std::pow(c, -d.lambda) : -d.weight)
                                        : -d.weight * std::exp(-d.lambda * c);
                                t = -std::fabs(t);
                            }
                            largest = std::max(largest, t);
                        }
                    }
                    const double M = std::max(kM0, 1.1 * largest / smallest);
                    EXPECT_TRUE(near(s.UnreachableMultiplier(), M))
                        << s.UnreachableMultiplier() << " vs " << M;
                    for (int32_t j = 0; j < m; ++j) {
                        const Demand d = dOf(j);
                        const double u = attendance ? 0.0 : d.weight * s.UnreachableMultiplier();
                        for (int32_t i = 0; i < n; ++i) {
                            const double c = cost[j][i];
                            double expected = u;
                            if (c >= 0.0 && within(c, d.cutoff)) {
                                expected = transform(c, d.kind, d.lambda) * d.weight;
                                if (attendance) {
                                    expected = d.kind == zantTQITTLinear ? -d.weight * (1 - c / d.cutoff)
                                               : d.kind == zantTQITTPower
                                                   ? (c > 1 ? -d.weight * std::pow(c, -d.lambda) : -d.weight)
                                                   : -d.weight * std::exp(-d.lambda * c);
                                    expected = -std::fabs(expected);
                                }
                            }
                            const double actual = Cell(s.WeightedCosts(), static_cast<uint32_t>(j), i);
                            EXPECT_TRUE(near(actual, expected)) << "demand " << j << " facility " << i << ": "
                                                                << actual << " vs " << expected;
                        }
                    }
                    // Each joined pair is read twice, for the multiplier and for the store, by the solve's
                    // edit and again by the rebuild after it.
                    EXPECT_EQ(s.PairReads(), 4 * reachable);
                } else if (type == zantTQLAPTMaximizeMarketShare) {
                    for (int32_t j = 0; j < m; ++j) {
                        const Demand d = dOf(j);
                        for (int32_t i = 0; i < n; ++i) {
                            const double c = cost[j][i];
                            const double expected = c >= 0.0 && within(c, d.cutoff)
                                                        ? wOf(i) / transform(c, d.kind, d.lambda)
                                                        : -1.0;
                            const double actual = Cell(s.Attractiveness(), static_cast<uint32_t>(j), i);
                            EXPECT_TRUE(near(actual, expected)) << "demand " << j << " facility " << i << ": "
                                                                << actual << " vs " << expected;
                        }
                    }
                    // An edit reads each joined pair once (the solve's coverage re-location reads more).
                    const int64_t before = s.PairReads();
                    ASSERT_EQ(Solver()->EditStores(nullptr), S_OK);
                    EXPECT_EQ(s.PairReads() - before, reachable);
                } else {
                    for (int32_t i = 0; i < n; ++i) {
                        for (int32_t j = 0; j < m; ++j) {
                            const Demand d = dOf(j);
                            const double c = cost[j][i];
                            const double expected = c >= 0.0 && within(c, d.cutoff)
                                                        ? transform(c, d.kind, d.lambda)
                                                        : s.CoverageCosts().default_cost();
                            const double actual = Cell(s.CoverageCosts(), static_cast<uint32_t>(i), j);
                            EXPECT_TRUE(near(actual, expected)) << "facility " << i << " demand " << j << ": "
                                                                << actual << " vs " << expected;
                        }
                    }
                    // An edit reads each joined pair once (the solve's coverage re-location reads more).
                    const int64_t before = s.PairReads();
                    ASSERT_EQ(Solver()->EditStores(nullptr), S_OK);
                    EXPECT_EQ(s.PairReads() - before, reachable);
                }
            }
        }
    }
}

// Every allocation of the edit fails once in turn: the edit answers E_OUTOFMEMORY with "Out of memory.",
// and the next edit from the same matrix builds what a clean one does.
TEST_F(LocationAllocationMatrixEditTest, EveryAllocationOfTheEditCanFail) {
    for (const LONG type : {zantTQLAPTMinimizeWeightedImpedance, zantTQLAPTMaximizeCoverageMinimizeFacilities,
                            zantTQLAPTMaximizeMarketShare, zantTQLAPTMaximizeCapacitatedCoverage}) {
        SCOPED_TRACE(type);
        solver_ = NewLocationAllocationSolver();
        ASSERT_NO_FATAL_FAILURE(OpenLine());
        ASSERT_EQ(solver_->put_ProblemType(type), S_OK);
        ASSERT_NO_FATAL_FAILURE(PlaceHandMatrix());
        if (type < zantTQLAPTMaximizeMarketShare) {
            SetValue(u"DemandPoints", 1, u"GroupName", HxCore::Variant(u"A"));
            SetValue(u"DemandPoints", 2, u"GroupName", HxCore::Variant(u"A"));
        }
        ASSERT_EQ(SolveKeepingStores(), S_OK);
        (void)TakeThreadError();
        (void)messages_->RemoveAll();
        const std::string reference = EditDigest();
        TQLocationAllocationSolver& s = *Solver();
        HRESULT hr = S_OK;
        uint64_t failed = 0;
        testsupport::SweepAllocations([] {}, [&] { hr = s.EditStores(messages_.Get()); },
                                      [&](bool triggered) {
                                          const std::u16string text = TakeThreadError().description;
                                          if (triggered && hr != S_OK) {
                                              ++failed;
                                              EXPECT_EQ(hr, E_OUTOFMEMORY);
                                              EXPECT_EQ(text, u"Out of memory.");
                                          } else {
                                              EXPECT_EQ(hr, S_OK);
                                          }
                                          ASSERT_EQ(s.EditStores(messages_.Get()), S_OK);
                                          EXPECT_EQ(EditDigest(), reference);
                                      });
        EXPECT_GT(failed, 0u);
        EXPECT_TRUE(WithoutShareMessage(Messages()).empty());
    }
}

}  // namespace
}  // namespace meridane::testing
