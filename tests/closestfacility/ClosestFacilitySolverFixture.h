#pragma once

// What the closest facility suites share: the solver made through its class factory, its own settings read
// through its interfaces into one comparable record, a set of values other than the defaults, and the
// library classes its persistence creates registered (the suites of the solver framework's).

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "closestfacility/TQClosestFacilitySolver.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {

using platform::testing::QueryAs;

template <typename I = ITQClosestFacilitySolver>
ComPtr<I> NewClosestFacilitySolver() {
    ComPtr<I> solver;
    EXPECT_EQ(CreateThroughFactory<TQClosestFacilitySolver>(nullptr, I::kIid,
                                                            reinterpret_cast<void**>(solver.GetAddressOf())),
              S_OK);
    return solver;
}

// The solver's own settings and its impedance name (a setting of the base part).
struct ClosestFacilitySettings {
    LONG targetCount = 0;
    VARTYPE cutoffType = VT_EMPTY;
    double cutoff = 0.0;
    LONG travelDirection = 0;
    VARIANT_BOOL createTraversal = 0;
    LONG outputLines = 0;
    DATE timeOfDay = 0.0;
    ULONG timeOfDayUsage = 0;
    VARIANT_BOOL timeOfDayIsUtc = 0;
    ULONG synchronize = 0;
    std::u16string impedance;

    bool operator==(const ClosestFacilitySettings&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ClosestFacilitySettings& s) {
    return out << "{count " << s.targetCount << ", cutoff vt " << s.cutoffType << " " << s.cutoff
               << ", direction " << s.travelDirection << ", traversal " << s.createTraversal << ", lines "
               << s.outputLines << ", time " << s.timeOfDay << " usage " << s.timeOfDayUsage << " utc "
               << s.timeOfDayIsUtc << " sync " << s.synchronize << ", impedance size " << s.impedance.size()
               << "}";
}

inline ClosestFacilitySettings ReadClosestFacilitySettings(IUnknown* object) {
    ClosestFacilitySettings s;
    const auto solver = QueryAs<ITQClosestFacilitySolver>(object);
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(object);
    const auto synchronize = QueryAs<ITQDateTimeSynchronizeSolverDefinition>(object);
    const auto definition = QueryAs<ITQSolverDefinition>(object);
    EXPECT_EQ(solver->get_DefaultTargetFacilityCount(&s.targetCount), S_OK);
    HxCore::Variant cutoff;
    EXPECT_EQ(solver->get_DefaultCutoff(&cutoff), S_OK);
    s.cutoffType = cutoff.vt;
    s.cutoff = cutoff.vt == VT_R8 ? cutoff.dblVal : 0.0;
    EXPECT_EQ(solver->get_TravelDirection(&s.travelDirection), S_OK);
    EXPECT_EQ(solver->get_CreateTraversalResult(&s.createTraversal), S_OK);
    EXPECT_EQ(solver->get_OutputLines(&s.outputLines), S_OK);
    EXPECT_EQ(time->get_TimeOfDay(&s.timeOfDay), S_OK);
    EXPECT_EQ(time->get_TimeOfDayUsage(&s.timeOfDayUsage), S_OK);
    EXPECT_EQ(time->get_TimeOfDayIsUTC(&s.timeOfDayIsUtc), S_OK);
    EXPECT_EQ(synchronize->get_DateTimeSynchronizeUsage(&s.synchronize), S_OK);
    HxCore::BString impedance;
    EXPECT_EQ(definition->get_ImpedanceAttributeName(&impedance), S_OK);
    s.impedance = std::u16string(impedance.View());
    return s;
}

// Gives every setting of the record a value other than its default: a dated time of day used as an end
// time, synchronised to a custom date.
inline void CustomiseClosestFacilitySolver(IUnknown* object) {
    const auto solver = QueryAs<ITQClosestFacilitySolver>(object);
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(object);
    ASSERT_EQ(solver->put_DefaultTargetFacilityCount(3), S_OK);
    ASSERT_EQ(solver->put_DefaultCutoff(HxCore::Variant(12.5)), S_OK);
    ASSERT_EQ(solver->put_TravelDirection(zantTQTravelDirectionFromFacility), S_OK);
    ASSERT_EQ(solver->put_CreateTraversalResult(VARIANT_FALSE), S_OK);
    ASSERT_EQ(solver->put_OutputLines(zantTQOutputLineStraight), S_OK);
    ASSERT_EQ(time->put_TimeOfDay(45000.5), S_OK);
    ASSERT_EQ(time->put_TimeOfDayUsage(zantTQTimeOfDayUseAsEndTime), S_OK);
    ASSERT_EQ(time->put_TimeOfDayIsUTC(VARIANT_TRUE), S_OK);
    ASSERT_EQ(QueryAs<ITQDateTimeSynchronizeSolverDefinition>(object)->put_DateTimeSynchronizeUsage(
                  zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay),
              S_OK);
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(object)->put_ImpedanceAttributeName(HxCore::BString(u"Minutes")),
              S_OK);
}

// The host's classes and the attribute parameter classes, which the base part of the persistence creates,
// and a new solver.
class ClosestFacilitySolverTest : public AttributeParameterTest {
protected:
    void SetUp() override {
        AttributeParameterTest::SetUp();
        solver_ = NewClosestFacilitySolver();
        ASSERT_TRUE(solver_);
    }

    ComPtr<ITQClosestFacilitySolver> solver_;
};

}  // namespace meridane::testing
