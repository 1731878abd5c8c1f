// The travel-cost provider of an engine route over a real OD cost matrix result: times rounded up to the
// 2^-k grid, distances as stored, the route's delay only between different nodes, and the attribute
// look-up by name.

#include "vrp/solver/ODImpedanceCalc.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hxcore/string.h"

#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPMatrixTesting.h"
#include "tests/vrp/solver/VRPSolverTesting.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

using ODImpedanceCalcTest = VRPContextTest;

// Three nodes; the impedance "Seconds" first, then "Meters".
const std::vector<std::vector<std::vector<double>>> kCosts = {
    {{0.0, 1.0, 1.00000001}, {2.0, 0.25, -0.1}, {7.5, 3.0, 0.0}},
    {{0.0, 100.0, 250.5}, {80.0, 0.0, 3.25}, {1e9, 12.0, 0.0}},
};

TEST_F(ODImpedanceCalcTest, TimesSitOnTheGridWithTheDelayBetweenDifferentNodes) {
    const ComPtr<ITQODCostMatrix> matrix = MakeMatrix(context_.Get(), {u"Seconds", u"Meters"}, kCosts);

    struct Case {
        uint32_t from;
        uint32_t to;
        double delay;
        double time;
        double distance;
    };

    const Case kCases[] = {
        {0, 1, 0.0, 1.0, 100.0},
        {0, 2, 0.0, 1.00000011920928955078125, 250.5},
        // Negative values round towards zero.
        {1, 2, 0.0, -std::ldexp(838860.0, -23), 3.25},
        {1, 0, 0.5, 2.5, 80.0},
        // The same node: the matrix value without the delay.
        {1, 1, 0.5, 0.25, 0.0},
        {2, 0, 0.75, 8.25, 1e9},
    };
    // Read from the matrix, and from the legs table the solve's calculators share.
    for (const bool table : {false, true}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + (table ? " (table)" : ""));
            TQVRPSolver::ODImpedanceCalc calc;
            // Names differing in case from the matrix's are found.
            ASSERT_EQ(calc.Initialize(matrix.Get(), HxCore::BString(u"SECONDS"), HxCore::BString(u"meters"),
                                      c.delay, 23),
                      S_OK);
            if (table) {
                const auto legs = TQVRPSolver::ODImpedanceCalc::LegTable::Make(calc, 3);
                ASSERT_TRUE(legs);
                calc.UseLegTable(legs);
            }
            EXPECT_EQ(calc.no_per_stop_delay(), c.delay == 0.0);
            double time = -1.0;
            double distance = -1.0;
            ASSERT_TRUE(calc.query(c.from, c.to, time, distance));
            EXPECT_EQ(time, c.time);
            EXPECT_EQ(distance, c.distance);
        }
    }

    // Without a distance attribute the distance is 0.0; a node the matrix does not know fails the query, as
    // does a calculator without a matrix.
    TQVRPSolver::ODImpedanceCalc calc;
    double unset = -1.0;
    EXPECT_FALSE(calc.query(0, 1, unset, unset));
    ASSERT_EQ(calc.Initialize(matrix.Get(), HxCore::BString(u"Seconds"), nullptr, 0.0, 23), S_OK);
    // A table of more nodes than the matrix holds marks the unknown ones as refused.
    calc.UseLegTable(TQVRPSolver::ODImpedanceCalc::LegTable::Make(calc, 4));
    EXPECT_EQ(calc.DistanceIndex(), -1);
    double time = -1.0;
    double distance = -1.0;
    ASSERT_TRUE(calc.query(2, 1, time, distance));
    EXPECT_EQ(time, 3.0);
    EXPECT_EQ(distance, 0.0);
    EXPECT_FALSE(calc.query(0, 3, time, distance));
    EXPECT_EQ(time, 0.0);
    EXPECT_EQ(distance, 0.0);
}

TEST_F(ODImpedanceCalcTest, TwoRoutesWithDifferentDelaysGiveDifferentTimes) {
    const ComPtr<ITQODCostMatrix> matrix = MakeMatrix(context_.Get(), {u"Minutes"}, {kCosts[0]});
    TQVRPSolver::ODImpedanceCalc early;
    TQVRPSolver::ODImpedanceCalc late;
    ASSERT_EQ(early.Initialize(matrix.Get(), HxCore::BString(u"Minutes"), nullptr, 1.0, 29), S_OK);
    ASSERT_EQ(late.Initialize(matrix.Get(), HxCore::BString(u"Minutes"), nullptr, 2.0, 29), S_OK);
    double earlyTime = 0.0;
    double lateTime = 0.0;
    double distance = 0.0;
    ASSERT_TRUE(early.query(2, 1, earlyTime, distance));
    ASSERT_TRUE(late.query(2, 1, lateTime, distance));
    EXPECT_EQ(earlyTime, 4.0);
    EXPECT_EQ(lateTime, 5.0);
}

TEST_F(ODImpedanceCalcTest, TheAttributesMustBeInTheMatrix) {
    const ComPtr<ITQODCostMatrix> matrix = MakeMatrix(context_.Get(), {u"Seconds", u"Meters"}, kCosts);
    ForeignMatrix empty(fleet_->Dataset(), {});

    struct Case {
        ITQODCostMatrix* matrix;
        const char16_t* impedance;
        const char16_t* distance;
        std::u16string text;
    };

    const Case kCases[] = {
        {&empty, u"Seconds", nullptr, u"ODImpedanceCalc: OD matrix has no cost attributes"},
        {matrix.Get(), u"Minutes", nullptr, u"ODImpedanceCalc: Cannot find impedance attribute"},
        {matrix.Get(), u"Seconds", u"Miles", u"ODImpedanceCalc: Cannot find accumulate attribute"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.text));
        TQVRPSolver::ODImpedanceCalc calc;
        HxCore::BString distance;
        if (c.distance) {
            ASSERT_EQ(distance.Assign(c.distance), S_OK);
        }
        EXPECT_EQ(calc.Initialize(c.matrix, HxCore::BString(c.impedance), distance, 0.0, 23), E_FAIL);
        const std::u16string description = TakeThreadError().description;
        EXPECT_EQ(description.substr(0, c.text.size()), c.text);
        EXPECT_NE(description.find(u"(TQVRPSolver, line "), std::u16string::npos);
    }
}

}  // namespace
}  // namespace meridane::testing
