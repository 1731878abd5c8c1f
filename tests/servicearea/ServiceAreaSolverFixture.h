/*
 * Makes service area solvers through their class factory and carries their settings between COM
 * properties and a plain record, so that two solvers can be compared with one equality check.
 * CustomiseServiceAreaSolver sets the properties that ReadServiceAreaSettings reads back, and
 * ServiceAreaDefaults holds the values a new solver is expected to give. A setting added to the
 * record has to be added to these functions too. ServiceAreaSolverTest registers the break-ranges
 * class for the life of the test object and fills solver_ in SetUp, so solver_ is null before
 * that.
 */
#pragma once

// What the service area suites share: the solver made through its class factory, its own settings read
// through its interfaces into one comparable record, a set of values other than the defaults, and the
// library classes its persistence creates registered.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "servicearea/TQServiceAreaSolver.h"
#include "servicearea/tin/PartitionAccumulationRanges.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/support/CreateObject.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {

using platform::testing::QueryAs;

// The template argument is the interface asked of the factory; the persistence sweeps ask for
// IUnknown. A failed creation is only recorded, because ASSERT cannot be used in a function that
// returns a value, so a caller that goes on must first check for null.
template <typename I = ITQServiceAreaSolver2>
ComPtr<I> NewServiceAreaSolver() {
    ComPtr<I> solver;
    EXPECT_EQ(CreateThroughFactory<TQServiceAreaSolver>(nullptr, I::kIid,
                                                        reinterpret_cast<void**>(solver.GetAddressOf())),
              S_OK);
    return solver;
}

// Adds the values in the order given; an empty vector gives an empty array, not a null one. In
// Doubles({5.0, 10.0}).Get() the temporary owner lives to the end of the full expression, which
// covers the put call that receives the raw pointer.
inline ComPtr<IDoubleArray> Doubles(const std::vector<double>& values) {
    ComPtr<IDoubleArray> array;
    EXPECT_EQ(host::testing::CreateObject(CLSID_DoubleArray, &array), S_OK);
    for (const double value : values) {
        EXPECT_EQ(array->Add(value), S_OK);
    }
    return array;
}

inline ComPtr<IStringArray> Strings(const std::vector<std::u16string>& values) {
    ComPtr<IStringArray> array;
    EXPECT_EQ(host::testing::CreateObject(CLSID_StringArray, &array), S_OK);
    for (const std::u16string& value : values) {
        EXPECT_EQ(array->Add(HxCore::BString(value)), S_OK);
    }
    return array;
}

// The solver's own settings and its impedance name (a setting of the base part).
struct ServiceAreaSettings {
    LONG travelDirection = 0;
    std::vector<double> defaultBreaks;
    LONG outputLines = 0;
    // Switches keep the raw VARIANT_BOOL, where VARIANT_TRUE is -1, so a getter that gave 1 would
    // compare unequal to it.
    VARIANT_BOOL overlapLines = 0;
    VARIANT_BOOL splitLines = 0;
    LONG outputPolygons = 0;
    VARIANT_BOOL splitPolygons = 0;
    VARIANT_BOOL merge = 0;
    std::vector<std::u16string> excluded;
    VARIANT_BOOL overlapPolygons = 0;
    VARIANT_BOOL includeSource = 0;
    VARIANT_BOOL trimOuter = 0;
    VARIANT_BOOL createTraversal = 0;
    double trimDistance = 0.0;
    LONG trimUnits = 0;
    DATE timeOfDay = 0.0;
    ULONG timeOfDayUsage = 0;
    VARIANT_BOOL timeOfDayIsUtc = 0;
    ULONG synchronize = 0;
    std::u16string impedance;

    // Compares member by member, doubles exactly and lists in order. A new member joins by itself,
    // but if ReadServiceAreaSettings does not fill it, it stays at its initial value on both sides
    // and the comparison proves nothing about it.
    bool operator==(const ServiceAreaSettings&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ServiceAreaSettings& s) {
    out << "{direction " << s.travelDirection << ", breaks";
    for (const double b : s.defaultBreaks) {
        out << " " << b;
    }
    // Switches print as -1 or 0. The excluded sources print as a count, so records that differ
    // only in a source name give the same text.
    out << ", lines " << s.outputLines << " overlap " << s.overlapLines << " split " << s.splitLines
        << ", polygons " << s.outputPolygons << " split " << s.splitPolygons << " merge " << s.merge
        << " excluded " << s.excluded.size() << " overlap " << s.overlapPolygons << ", source "
        << s.includeSource << ", trim " << s.trimOuter << " " << s.trimDistance << " units " << s.trimUnits
        << ", traversal " << s.createTraversal << ", time " << s.timeOfDay << " usage " << s.timeOfDayUsage
        << " utc " << s.timeOfDayIsUtc << " sync " << s.synchronize << ", impedance "
        << platform::text::ToUtf8(s.impedance) << "}";
    return out;
}

// Takes IUnknown because the settings are spread over four interfaces, each queried from the same
// object. A getter that fails is recorded and the reading goes on, with the member left at its
// initial value unless the getter wrote to it.
inline ServiceAreaSettings ReadServiceAreaSettings(IUnknown* object) {
    ServiceAreaSettings s;
    const auto solver = QueryAs<ITQServiceAreaSolver2>(object);
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(object);
    EXPECT_EQ(solver->get_TravelDirection(&s.travelDirection), S_OK);
    ComPtr<IDoubleArray> breaks;
    EXPECT_EQ(solver->get_DefaultBreaks(breaks.GetAddressOf()), S_OK);
    LONG count = 0;
    EXPECT_EQ(breaks->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        double value = 0.0;
        EXPECT_EQ(breaks->get_Element(i, &value), S_OK);
        s.defaultBreaks.push_back(value);
    }
    EXPECT_EQ(solver->get_OutputLines(&s.outputLines), S_OK);
    EXPECT_EQ(solver->get_OverlapLines(&s.overlapLines), S_OK);
    EXPECT_EQ(solver->get_SplitLinesAtBreaks(&s.splitLines), S_OK);
    EXPECT_EQ(solver->get_OutputPolygons(&s.outputPolygons), S_OK);
    EXPECT_EQ(solver->get_SplitPolygonsAtBreaks(&s.splitPolygons), S_OK);
    EXPECT_EQ(solver->get_MergeSimilarPolygonRanges(&s.merge), S_OK);
    ComPtr<IStringArray> names;
    EXPECT_EQ(solver->get_ExcludeSourcesFromPolygons(names.GetAddressOf()), S_OK);
    EXPECT_EQ(names->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        // Made anew in each round, so every get_Element call starts with an empty string; the text
        // is copied into the record before this one is freed.
        HxCore::BString name;
        EXPECT_EQ(names->get_Element(i, &name), S_OK);
        s.excluded.emplace_back(name.View());
    }
    EXPECT_EQ(solver->get_OverlapPolygons(&s.overlapPolygons), S_OK);
    EXPECT_EQ(solver->get_IncludeSourceInformationOnLines(&s.includeSource), S_OK);
    EXPECT_EQ(solver->get_TrimOuterPolygon(&s.trimOuter), S_OK);
    EXPECT_EQ(solver->get_CreateTraversalResult(&s.createTraversal), S_OK);
    EXPECT_EQ(solver->get_TrimPolygonDistance(&s.trimDistance), S_OK);
    EXPECT_EQ(solver->get_TrimPolygonDistanceUnits(&s.trimUnits), S_OK);
    EXPECT_EQ(time->get_TimeOfDay(&s.timeOfDay), S_OK);
    EXPECT_EQ(time->get_TimeOfDayUsage(&s.timeOfDayUsage), S_OK);
    EXPECT_EQ(time->get_TimeOfDayIsUTC(&s.timeOfDayIsUtc), S_OK);
    EXPECT_EQ(
        QueryAs<ITQDateTimeSynchronizeSolverDefinition>(object)->get_DateTimeSynchronizeUsage(&s.synchronize),
        S_OK);
    HxCore::BString impedance;
    EXPECT_EQ(QueryAs<ITQSolverDefinition>(object)->get_ImpedanceAttributeName(&impedance), S_OK);
    s.impedance = std::u16string(impedance.View());
    return s;
}

// The settings of a fresh solver.
inline ServiceAreaSettings ServiceAreaDefaults() {
    // Members not named here keep their initial values, which are also expected of a fresh solver:
    // no breaks, no excluded sources, time usage and synchronisation 0, UTC off and an empty
    // impedance name.
    ServiceAreaSettings s;
    s.travelDirection = zantTQTravelDirectionFromFacility;
    s.outputLines = zantTQOutputLineNone;
    s.overlapLines = VARIANT_TRUE;
    s.splitLines = VARIANT_FALSE;
    s.outputPolygons = zantTQOutputPolygonSimplified;
    s.splitPolygons = VARIANT_TRUE;
    s.merge = VARIANT_FALSE;
    s.overlapPolygons = VARIANT_TRUE;
    s.includeSource = VARIANT_TRUE;
    s.trimOuter = VARIANT_TRUE;
    s.createTraversal = VARIANT_TRUE;
    s.trimDistance = 100.0;
    s.trimUnits = 9;
    // A DATE counts days, so a third of a day is 08:00. The comparison is exact, and a rounded
    // 0.3333 would not match.
    s.timeOfDay = 1.0 / 3.0;
    return s;
}

// Gives every setting of the record a value other than its default: a dated time of day used as an end
// time, synchronised to a custom date.
inline void CustomiseServiceAreaSolver(IUnknown* object) {
    const auto solver = QueryAs<ITQServiceAreaSolver2>(object);
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(object);
    ASSERT_EQ(solver->put_TravelDirection(zantTQTravelDirectionToFacility), S_OK);
    // The breaks are deliberately out of order: a round trip that sorted them would give 2.5, 10,
    // 30 and fail the comparison.
    ASSERT_EQ(solver->put_DefaultBreaks(Doubles({10.0, 2.5, 30.0}).Get()), S_OK);
    ASSERT_EQ(solver->put_OutputLines(zantTQOutputLineTrueShape), S_OK);
    ASSERT_EQ(solver->put_OverlapLines(VARIANT_FALSE), S_OK);
    ASSERT_EQ(solver->put_SplitLinesAtBreaks(VARIANT_TRUE), S_OK);
    ASSERT_EQ(solver->put_OutputPolygons(zantTQOutputPolygonDetailed), S_OK);
    ASSERT_EQ(solver->put_SplitPolygonsAtBreaks(VARIANT_FALSE), S_OK);
    ASSERT_EQ(solver->put_MergeSimilarPolygonRanges(VARIANT_TRUE), S_OK);
    ASSERT_EQ(solver->put_ExcludeSourcesFromPolygons(Strings({u"Ferries", u"Trails"}).Get()), S_OK);
    ASSERT_EQ(solver->put_OverlapPolygons(VARIANT_FALSE), S_OK);
    ASSERT_EQ(solver->put_IncludeSourceInformationOnLines(VARIANT_FALSE), S_OK);
    ASSERT_EQ(solver->put_TrimOuterPolygon(VARIANT_FALSE), S_OK);
    ASSERT_EQ(solver->put_CreateTraversalResult(VARIANT_FALSE), S_OK);
    ASSERT_EQ(solver->put_TrimPolygonDistance(250.5), S_OK);
    ASSERT_EQ(solver->put_TrimPolygonDistanceUnits(3), S_OK);
    // The whole part, 45000, is a calendar day and the half is noon. A small number such as 3.5 is
    // treated as a weekday with a time instead, which leads to another synchronisation.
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
// the break-ranges class the solve paths create, and a new solver.
class ServiceAreaSolverTest : public AttributeParameterTest {
protected:
    ServiceAreaSolverTest()
        : ranges_(CLSID_PartitionAccumulationRanges, CreateThroughFactory<PartitionAccumulationRanges>) {}

    void SetUp() override {
        AttributeParameterTest::SetUp();
        solver_ = NewServiceAreaSolver();
        // NewServiceAreaSolver only records a failure, so this check is what ends the set-up
        // before a test can use a null solver.
        ASSERT_TRUE(solver_);
    }

    ComPtr<ITQServiceAreaSolver2> solver_;

private:
    platform::com::testing::ScopedClassRegistration ranges_;
};

}  // namespace meridane::testing
