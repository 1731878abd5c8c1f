#pragma once

// What the location-allocation suites share: the solver made through its class factory, its own settings
// read through its interfaces into one comparable record, a set of values other than the defaults, and the
// library classes its persistence creates registered.

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "locationallocation/TQLocationAllocationSolver.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/support/CreateObject.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {

using platform::testing::QueryAs;

template <typename I = ITQLocationAllocationSolver2>
ComPtr<I> NewLocationAllocationSolver() {
    ComPtr<I> solver;
    EXPECT_EQ(CreateThroughFactory<TQLocationAllocationSolver>(
                  nullptr, I::kIid, reinterpret_cast<void**>(solver.GetAddressOf())),
              S_OK);
    return solver;
}

inline TQLocationAllocationSolver* SolverOf(IUnknown* object) {
    return TQLocationAllocationSolver::From(QueryAs<ITQSolver>(object).Get());
}

// The solver's own settings; the cutoff as a double, DBL_MAX for none.
struct LocationAllocationSettings {
    LONG travelDirection = 0;
    LONG outputLines = 0;
    LONG problemType = 0;
    LONG facilityCount = 0;
    double cutoff = 0.0;
    LONG transformation = 0;
    double parameter = 0.0;
    double marketShare = 0.0;
    double capacity = 0.0;
    DATE timeOfDay = 0.0;
    ULONG timeOfDayUsage = 0;
    VARIANT_BOOL timeOfDayIsUtc = 0;
    ULONG synchronize = 0;

    bool operator==(const LocationAllocationSettings&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LocationAllocationSettings& s) {
    return out << "{direction " << s.travelDirection << ", lines " << s.outputLines << ", type "
               << s.problemType << ", count " << s.facilityCount << ", cutoff " << s.cutoff
               << ", transformation " << s.transformation << " " << s.parameter << ", share " << s.marketShare
               << ", capacity " << s.capacity << ", time " << s.timeOfDay << " usage " << s.timeOfDayUsage
               << " utc " << s.timeOfDayIsUtc << " sync " << s.synchronize << "}";
}

inline LocationAllocationSettings ReadLocationAllocationSettings(IUnknown* object) {
    LocationAllocationSettings s;
    const auto solver = QueryAs<ITQLocationAllocationSolver2>(object);
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(object);
    EXPECT_EQ(solver->get_TravelDirection(&s.travelDirection), S_OK);
    EXPECT_EQ(solver->get_OutputLines(&s.outputLines), S_OK);
    EXPECT_EQ(solver->get_ProblemType(&s.problemType), S_OK);
    EXPECT_EQ(solver->get_NumberFacilitiesToLocate(&s.facilityCount), S_OK);
    HxCore::Variant cutoff;
    EXPECT_EQ(solver->get_DefaultCutoff(&cutoff), S_OK);
    s.cutoff = cutoff.vt == VT_R8 ? cutoff.dblVal : DBL_MAX;
    EXPECT_EQ(solver->get_ImpedanceTransformation(&s.transformation), S_OK);
    EXPECT_EQ(solver->get_TransformationParameter(&s.parameter), S_OK);
    EXPECT_EQ(solver->get_TargetMarketSharePercentage(&s.marketShare), S_OK);
    EXPECT_EQ(solver->get_DefaultCapacity(&s.capacity), S_OK);
    EXPECT_EQ(time->get_TimeOfDay(&s.timeOfDay), S_OK);
    EXPECT_EQ(time->get_TimeOfDayUsage(&s.timeOfDayUsage), S_OK);
    EXPECT_EQ(time->get_TimeOfDayIsUTC(&s.timeOfDayIsUtc), S_OK);
    EXPECT_EQ(
        QueryAs<ITQDateTimeSynchronizeSolverDefinition>(object)->get_DateTimeSynchronizeUsage(&s.synchronize),
        S_OK);
    return s;
}

inline LocationAllocationSettings LocationAllocationDefaults() {
    LocationAllocationSettings s;
    s.outputLines = zantTQOutputLineStraight;
    s.facilityCount = 1;
    s.cutoff = DBL_MAX;
    s.parameter = 1.0;
    s.marketShare = 10.0;
    s.capacity = 1.0;
    s.timeOfDay = 1.0 / 3.0;
    return s;
}

// Every setting of the record to a value other than its default: a capacitated coverage problem towards
// the facilities, with a dated start time synchronised to a custom date.
inline void CustomiseLocationAllocationSolver(IUnknown* object) {
    const auto solver = QueryAs<ITQLocationAllocationSolver2>(object);
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(object);
    ASSERT_EQ(solver->put_TravelDirection(zantTQTravelDirectionToFacility), S_OK);
    ASSERT_EQ(solver->put_OutputLines(zantTQOutputLineNone), S_OK);
    ASSERT_EQ(solver->put_ProblemType(zantTQLAPTMaximizeCapacitatedCoverage), S_OK);
    ASSERT_EQ(solver->put_NumberFacilitiesToLocate(3), S_OK);
    ASSERT_EQ(solver->put_DefaultCutoff(HxCore::Variant(12.5)), S_OK);
    ASSERT_EQ(solver->put_ImpedanceTransformation(zantTQITTPower), S_OK);
    ASSERT_EQ(solver->put_TransformationParameter(-2.0), S_OK);
    ASSERT_EQ(solver->put_TargetMarketSharePercentage(35.5), S_OK);
    ASSERT_EQ(solver->put_DefaultCapacity(4.0), S_OK);
    ASSERT_EQ(time->put_TimeOfDay(45000.5), S_OK);
    ASSERT_EQ(time->put_TimeOfDayUsage(zantTQTimeOfDayUseAsStartTime), S_OK);
    ASSERT_EQ(time->put_TimeOfDayIsUTC(VARIANT_TRUE), S_OK);
    ASSERT_EQ(QueryAs<ITQDateTimeSynchronizeSolverDefinition>(object)->put_DateTimeSynchronizeUsage(
                  zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay),
              S_OK);
}

// The host's classes and the attribute parameter classes, which the base part of the persistence creates,
// and a new solver.
class LocationAllocationSolverTest : public AttributeParameterTest {
protected:
    void SetUp() override {
        AttributeParameterTest::SetUp();
        solver_ = NewLocationAllocationSolver();
        ASSERT_TRUE(solver_);
    }

    ComPtr<ITQLocationAllocationSolver2> solver_;
};

}  // namespace meridane::testing
