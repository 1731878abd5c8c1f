// The route solver's settings: defaults, the checks of the time settings, date-time synchronisation, the
// route start-time table, the interfaces it answers and the route-index eligibility check without an index.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "routeindex/RouteIndexRegistry.h"
#include "solver/RouteIndexUsage.h"
#include "solver/interfaces/solver.h"
#include "tests/route/RouteSolverTesting.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/QueryAs.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// HRESULT is a signed 32-bit type and these literals have the top bit set, so the cast is needed
// to keep the bit pattern as a negative, failing code.
constexpr HRESULT kTooEarly = static_cast<HRESULT>(0x8004510F);
constexpr HRESULT kTooLate = static_cast<HRESULT>(0x80045110);

// Holds one solver through four of its interfaces. They share the same state, so a value written
// through one pointer can be checked through another, and the tests below rely on that.
class TQRouteSolverTest : public ::testing::Test {
protected:
    // The assertion comes before the queries, because they use the raw pointer of the solver just
    // made.
    void SetUp() override {
        solver_ = NewRouteSolver<ITQRouteSolver2>();
        ASSERT_TRUE(solver_);
        time_ = QueryAs<ITQTimeAwareSolverSettings3>(solver_.Get());
        sync_ = QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver_.Get());
        impl_ = QueryAs<ITQRouteSolverImpl>(solver_.Get());
    }

    // Reads the stored start time. The preset of -1.0 lies outside the accepted ranges, so a
    // getter that returns S_OK without writing would not match an expected value.
    double StartTime() {
        double value = -1.0;
        EXPECT_EQ(solver_->get_StartTime(&value), S_OK);
        return value;
    }

    // The preset of 2 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an output left
    // unwritten fails both comparisons.
    VARIANT_BOOL UseStartTime() {
        VARIANT_BOOL use = 2;
        EXPECT_EQ(solver_->get_UseStartTime(&use), S_OK);
        return use;
    }

    // Reads the synchronisation usage. Usages 0 to 5 are accepted and 6 is refused, so the preset
    // of 99 cannot be mistaken for a stored one.
    ULONG SyncUsage() {
        ULONG usage = 99;
        EXPECT_EQ(sync_->get_DateTimeSynchronizeUsage(&usage), S_OK);
        return usage;
    }

    ComPtr<ITQRouteSolver2> solver_;
    ComPtr<ITQTimeAwareSolverSettings3> time_;
    ComPtr<ITQDateTimeSynchronizeSolverDefinition> sync_;
    ComPtr<ITQRouteSolverImpl> impl_;
};

// Reads each setting before anything is written, so the expected values are those of a newly made
// solver. A change to a default has to be made here too.
TEST_F(TQRouteSolverTest, ANewSolverHasTheDefaults) {
    VARIANT_BOOL flag = 0;
    // Takes the getter as a member pointer, so one body serves the Boolean settings of
    // ITQRouteSolver2. The flag is set to 2 before each call, which keeps the result of the
    // previous getter from passing as this one's.
    const auto read = [&](HRESULT (ITQRouteSolver2::*getter)(VARIANT_BOOL*)) {
        flag = 2;
        EXPECT_EQ((solver_.Get()->*getter)(&flag), S_OK);
        return flag;
    };
    EXPECT_EQ(read(&ITQRouteSolver2::get_FindBestSequence), VARIANT_FALSE);
    EXPECT_EQ(read(&ITQRouteSolver2::get_PreserveFirstStop), VARIANT_TRUE);
    EXPECT_EQ(read(&ITQRouteSolver2::get_PreserveLastStop), VARIANT_TRUE);
    EXPECT_EQ(read(&ITQRouteSolver2::get_CreateTraversalResult), VARIANT_TRUE);
    EXPECT_EQ(read(&ITQRouteSolver2::get_UseTimeWindows), VARIANT_FALSE);
    EXPECT_EQ(read(&ITQRouteSolver2::get_UseStartTime), VARIANT_FALSE);
    ULONG lines = 0;
    EXPECT_EQ(solver_->get_OutputLines(&lines), S_OK);
    EXPECT_EQ(lines, 3u);
    // A third of a day is 8 hours, so the default start time is 08:00 with no date part.
    EXPECT_EQ(StartTime(), 0.3333333333333333);
    ULONG usage = 9;
    EXPECT_EQ(time_->get_TimeOfDayUsage(&usage), S_OK);
    EXPECT_EQ(usage, 0u);
    EXPECT_EQ(time_->get_TimeOfDayIsUTC(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(time_->get_InputDateTimeFieldsAreUTC(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(SyncUsage(), 0u);
    // S_FALSE from IsDirty means unchanged: neither creating the solver nor reading its settings
    // may mark it as needing a save.
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), S_FALSE);

    const ComPtr<ITQSolver> solver = QueryAs<ITQSolver>(solver_.Get());
    HxCore::BString name;
    EXPECT_EQ(solver->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Route Solver");
    EXPECT_EQ(solver->get_DisplayName(&name), S_OK);
    EXPECT_EQ(name.View(), u"Route");
    EXPECT_EQ(solver->get_Name(nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");

    // A null output is refused with the error text set, and the error's GUID names the interface
    // whose method was called.
    EXPECT_EQ(solver_->get_FindBestSequence(nullptr), E_POINTER);
    const platform::testing::ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, u"Invalid pointer.");
    EXPECT_EQ(error.guid, IID_ITQRouteSolver2);
}

TEST_F(TQRouteSolverTest, EveryInterfaceIsAnswered) {
    const IID own[] = {IID_ITQRouteSolver,
                       IID_ITQRouteSolver2,
                       IID_ITQTimeAwareSolverSettings,
                       IID_ITQTimeAwareSolverSettings2,
                       IID_ITQTimeAwareSolverSettings3,
                       IID_ITQDateTimeSynchronizeSolverDefinition,
                       IID_ITQRouteSolverImpl,
                       IID_ITQSolver,
                       IID_ITQSolverDefinition,
                       IPersistStream::kIid,
                       IID_IXMLSerialize,
                       IID_IJSONObjectSerialize};
    // The pointer is declared inside the loop, so the reference that QueryInterface adds is
    // released before the next interface is asked for.
    for (const IID& iid : own) {
        SCOPED_TRACE(platform::com::GuidToString(iid));
        ComPtr<IUnknown> object;
        EXPECT_EQ(solver_->QueryInterface(iid, reinterpret_cast<void**>(object.GetAddressOf())), S_OK);
        EXPECT_TRUE(object);
    }
    // Asking for an older interface must give the same pointer as the newest of its line:
    // ITQRouteSolver matches ITQRouteSolver2, and ITQTimeAwareSolverSettings matches
    // ITQTimeAwareSolverSettings3. The comparison is of addresses, so a separate object or
    // subobject for the older interface would fail.
    ComPtr<IUnknown> first;
    ComPtr<IUnknown> second;
    ASSERT_EQ(solver_->QueryInterface(IID_ITQRouteSolver, reinterpret_cast<void**>(first.GetAddressOf())),
              S_OK);
    EXPECT_EQ(first.Get(), static_cast<IUnknown*>(solver_.Get()));
    ASSERT_EQ(solver_->QueryInterface(IID_ITQTimeAwareSolverSettings,
                                      reinterpret_cast<void**>(second.GetAddressOf())),
              S_OK);
    EXPECT_EQ(second.Get(), static_cast<IUnknown*>(time_.Get()));
    // The class identifier from the stream interface is what a saved solver is recreated by, so it
    // has to be that of the route solver.
    CLSID clsid{};
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TQRouteSolver);
}

TEST_F(TQRouteSolverTest, TimeOfDayTakesGenericWeekdaysAndDatesFrom1970To9999) {
    // A null message marks a value that must be accepted; the loop chooses its checks by it.
    struct Case {
        double value;
        HRESULT hr;
        const char16_t* message;
    };

    // Two half-open ranges are accepted. From 0 up to 8 the whole part is a weekday number and the
    // fraction a time, so 7.999 passes and 8.0 fails. From 25569 (1 January 1970) up to 2958466
    // the value is a date, so the last moments of 31 December 9999 still pass. The gap between the
    // ranges counts as too early, and so does NaN, which fails ordinary range comparisons.
    const Case cases[] = {
        {-0.5, kTooEarly, u"TimeOfDay value is before Jan. 1, 1970."},
        {0.0, S_OK, nullptr},
        {7.999, S_OK, nullptr},
        {8.0, kTooEarly, u"TimeOfDay value is before Jan. 1, 1970."},
        {25568.9, kTooEarly, u"TimeOfDay value is before Jan. 1, 1970."},
        {25569.0, S_OK, nullptr},
        {2958465.99999, S_OK, nullptr},
        {2958466.0, kTooLate, u"TimeOfDay value is after Dec. 31, 9999."},
        {std::nan(""), kTooEarly, u"TimeOfDay value is before Jan. 1, 1970."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // put_StartTime and put_TimeOfDay write the same value and must apply the same checks, so
        // each case runs through both.
        for (const bool throughStartTime : {false, true}) {
            // Starting again from 0.25 makes both outcomes visible: a refused value must leave
            // 0.25 in place, and an accepted one must replace it.
            ASSERT_EQ(time_->put_TimeOfDay(0.25), S_OK);
            const HRESULT hr =
                throughStartTime ? solver_->put_StartTime(c.value) : time_->put_TimeOfDay(c.value);
            EXPECT_EQ(hr, c.hr);
            const platform::testing::ThreadError error = TakeThreadError();
            if (c.message) {
                EXPECT_EQ(error.description, c.message);
                EXPECT_EQ(error.source, u"\"zantMeridane.TQRouteSolver\"");
                // The error names ITQTimeAwareSolverSettings3 even when the value came in through
                // put_StartTime of the other interface.
                EXPECT_EQ(error.guid, IID_ITQTimeAwareSolverSettings3);
                EXPECT_EQ(StartTime(), 0.25);
            } else {
                // An exact comparison is right here, as an accepted value is stored unaltered. NaN
                // does not reach this branch, where it would not equal itself.
                EXPECT_EQ(StartTime(), c.value);
            }
        }
    }
}

TEST_F(TQRouteSolverTest, TimeOfDayUsageIsUseStartTime) {
    ULONG usage = 0;
    // A refused usage must change neither the flag nor the dirty state, which is why both are read
    // before the first successful write.
    EXPECT_EQ(time_->put_TimeOfDayUsage(2), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    EXPECT_EQ(UseStartTime(), VARIANT_FALSE);
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), S_FALSE);

    // Usage 1 and UseStartTime are one setting seen through two interfaces. The steps write on one
    // side and read on the other, in both directions, and the first successful write marks the
    // solver changed.
    EXPECT_EQ(time_->put_TimeOfDayUsage(1), S_OK);
    EXPECT_EQ(UseStartTime(), VARIANT_TRUE);
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), S_OK);
    EXPECT_EQ(solver_->put_UseStartTime(VARIANT_FALSE), S_OK);
    EXPECT_EQ(time_->get_TimeOfDayUsage(&usage), S_OK);
    EXPECT_EQ(usage, 0u);
    EXPECT_EQ(time_->put_TimeOfDayUsage(1), S_OK);
    EXPECT_EQ(time_->put_TimeOfDayUsage(0), S_OK);
    EXPECT_EQ(UseStartTime(), VARIANT_FALSE);
}

TEST_F(TQRouteSolverTest, SynchronisingTheDateTimeAdaptsTheStartTime) {
    // 45000.5 is Wednesday 15 March 2023, 12:00.
    struct Case {
        double start;
        ULONG usage;
        double expected;
    };

    // The reference date is asked of the solver itself, so the expected value for a time without a
    // date follows whatever date the solver uses.
    const double reference = RouteSolverOf(solver_.Get())->ReferenceDate();
    // Usage 5 turns a date into its weekday: 45000.5 becomes 4.5, Wednesday being 4 when Sunday is
    // 1, with noon kept as the fraction. Usages 2 and 3 drop the date and leave 0.5, and usage 2
    // also strips a weekday, 3.25 giving 0.25. Usages 1 and 4 keep a full date. They differ for a
    // bare time: 1 adds the reference date to 0.75, while 4 leaves it alone.
    const Case cases[] = {
        {45000.5, 5, 4.5},     {45000.5, 2, 0.5},           {45000.5, 3, 0.5},
        {45000.5, 4, 45000.5}, {45000.5, 1, 45000.5},       {3.25, 5, 3.25},
        {3.25, 2, 0.25},       {0.75, 1, reference + 0.75}, {0.75, 4, 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " with " << c.usage);
        // The start time is switched off first, so that finding it on afterwards shows that
        // writing the usage did it. The start value must be written before the usage, because the
        // usage adapts the value stored at that moment.
        ASSERT_EQ(solver_->put_UseStartTime(VARIANT_FALSE), S_OK);
        ASSERT_EQ(solver_->put_StartTime(c.start), S_OK);
        EXPECT_EQ(sync_->put_DateTimeSynchronizeUsage(c.usage), S_OK);
        EXPECT_EQ(StartTime(), c.expected);
        EXPECT_EQ(UseStartTime(), VARIANT_TRUE);
        EXPECT_EQ(SyncUsage(), c.usage);
    }
    // Without a start time the usage reads 0 whatever was written; 0 switches the start time off.
    ASSERT_EQ(solver_->put_UseStartTime(VARIANT_FALSE), S_OK);
    EXPECT_EQ(SyncUsage(), 0u);
    // Usage 4 switches the start time on again, so that the following 0 has something to switch
    // off.
    ASSERT_EQ(sync_->put_DateTimeSynchronizeUsage(4), S_OK);
    EXPECT_EQ(sync_->put_DateTimeSynchronizeUsage(0), S_OK);
    EXPECT_EQ(UseStartTime(), VARIANT_FALSE);

    ASSERT_EQ(solver_->put_StartTime(45000.5), S_OK);
    // Usage 6 is past the last accepted one. The start value must stay as written and the start
    // time must stay off, so the check has to come before any adaptation.
    EXPECT_EQ(sync_->put_DateTimeSynchronizeUsage(6), E_INVALIDARG);
    const platform::testing::ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, u"Invalid argument.");
    EXPECT_EQ(error.guid, IID_ITQDateTimeSynchronizeSolverDefinition);
    EXPECT_EQ(StartTime(), 45000.5);
    EXPECT_EQ(UseStartTime(), VARIANT_FALSE);
}

TEST_F(TQRouteSolverTest, RouteStartTimesAreFoundIgnoringCase) {
    // This value is the answer for names that have no entry in the table.
    ASSERT_EQ(solver_->put_StartTime(0.5), S_OK);
    ASSERT_EQ(impl_->AddRouteStartTime(HxCore::BString(u"Morning Run"), 45000.25), S_OK);
    // The same name in another case does not replace the first entry: the lookup below still gives
    // 45000.25, not 45001.0.
    ASSERT_EQ(impl_->AddRouteStartTime(HxCore::BString(u"MORNING RUN"), 45001.0), S_OK);
    ASSERT_EQ(impl_->AddRouteStartTime(HxCore::BString(u"Late"), 45000.75), S_OK);
    double start = 0.0;
    EXPECT_EQ(impl_->GetRouteStartTime(HxCore::BString(u"morning run"), &start), S_OK);
    EXPECT_EQ(start, 45000.25);
    EXPECT_EQ(impl_->GetRouteStartTime(HxCore::BString(u"late"), &start), S_OK);
    EXPECT_EQ(start, 45000.75);
    // An unknown name is not an error. The call returns S_OK with the solver's own start time,
    // here 0.5.
    EXPECT_EQ(impl_->GetRouteStartTime(HxCore::BString(u"Other"), &start), S_OK);
    EXPECT_EQ(start, 0.5);

    // An entry needs a name, so a null string and an empty one are both refused.
    EXPECT_EQ(impl_->AddRouteStartTime(nullptr, 1.0), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    EXPECT_EQ(impl_->AddRouteStartTime(HxCore::BString(u""), 1.0), E_INVALIDARG);
    EXPECT_EQ(impl_->GetRouteStartTime(HxCore::BString(u"Late"), nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    // Neither the table nor a reset of the settings marks the solver changed; a reset keeps the table.
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), S_OK);  // put_StartTime did
    RouteSolverOf(solver_.Get())->ResetSettings();
    EXPECT_EQ(impl_->GetRouteStartTime(HxCore::BString(u"Late"), &start), S_OK);
    EXPECT_EQ(start, 45000.75);
    // With the table cleared, the same name falls back to the solver's start time. The reset has
    // put that back to a third of a day, so 0.5 is no longer returned.
    EXPECT_EQ(impl_->ClearRouteStartTimes(), S_OK);
    EXPECT_EQ(impl_->GetRouteStartTime(HxCore::BString(u"Late"), &start), S_OK);
    EXPECT_EQ(start, 1.0 / 3.0);
}

TEST_F(TQRouteSolverTest, StartTimePartsGoThroughTheEncoding) {
    // A part of -1 means not given. Weekday 3 with time 0.5 is stored as 3.5, and date 45000 with
    // time 0.25 as 45000.25.
    EXPECT_EQ(impl_->PutStartTimeParts(3, -1.0, 0.5), S_OK);
    EXPECT_EQ(StartTime(), 3.5);
    EXPECT_EQ(impl_->PutStartTimeParts(-1, 45000.0, 0.25), S_OK);
    EXPECT_EQ(StartTime(), 45000.25);
    // Weekday 8 is out of range, and the time must stay below a whole day: weekday 1 with time 1.0
    // would add up to 2.0, which reads as midnight on weekday 2. Both calls must leave the stored
    // value alone.
    EXPECT_EQ(impl_->PutStartTimeParts(8, -1.0, 0.5), E_INVALIDARG);
    EXPECT_EQ(impl_->PutStartTimeParts(1, -1.0, 1.0), E_INVALIDARG);
    (void)TakeThreadError();
    EXPECT_EQ(StartTime(), 45000.25);
    LONG weekday = 9;
    double date = 0.0;
    double time = 0.0;
    // Splitting the value gives the parts back as they were written, with -1 for the weekday
    // because the stored value carries a date.
    EXPECT_EQ(impl_->GetStartTimeParts(&weekday, &date, &time), S_OK);
    EXPECT_EQ(weekday, -1);
    EXPECT_EQ(date, 45000.0);
    EXPECT_EQ(time, 0.25);
    EXPECT_EQ(impl_->GetStartTimeParts(nullptr, &date, &time), E_POINTER);
}

// The value is stored without a range check, so a caller can read back a number such as 17. A
// reset returns it to the default of 3.
TEST_F(TQRouteSolverTest, OutputLinesTakesAnyValue) {
    EXPECT_EQ(solver_->put_OutputLines(17), S_OK);
    ULONG lines = 0;
    EXPECT_EQ(solver_->get_OutputLines(&lines), S_OK);
    EXPECT_EQ(lines, 17u);
    RouteSolverOf(solver_.Get())->ResetSettings();
    EXPECT_EQ(solver_->get_OutputLines(&lines), S_OK);
    EXPECT_EQ(lines, 3u);
}

TEST_F(TQRouteSolverTest, InternalErrorsNameTheSolverAndTheLine) {
    // The helper returns the code it was given, so a caller can raise and return in one statement.
    // It appends the class name and the line to the text.
    EXPECT_EQ(TQRouteSolver::RaiseRouteSolverError(E_UNEXPECTED, "Stop table out of step", 42), E_UNEXPECTED);
    platform::testing::ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, u"Stop table out of step (TQRouteSolver, line 42)");
    EXPECT_EQ(error.source, u"Zant Meridane Solvers");
    EXPECT_EQ(error.guid, IID_ITQSolver);
    // A null text is replaced by a general one, and the line number is still added.
    EXPECT_EQ(TQRouteSolver::RaiseRouteSolverError(E_FAIL, nullptr, 7), E_FAIL);
    EXPECT_EQ(TakeThreadError().description, u"Error encountered (TQRouteSolver, line 7)");
}

// The eligibility check on a network without a route-index folder.
class RouteIndexEligibilityTest : public TQRouteSolverTest {
protected:
    // The base SetUp runs first because it creates the solver and the interface pointers that
    // these tests use.
    void SetUp() override {
        TQRouteSolverTest::SetUp();
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        roads_ = PublishRoads();
        ASSERT_TRUE(roads_);
        messages_ = host::testing::NewMessageList();
    }

    // Owns the published network. It is a member so that the dataset handed to the check stays
    // available for the whole test.
    std::unique_ptr<host::testing::ContextFixture> roads_;
    ComPtr<IGPMessages> messages_;
};

TEST_F(RouteIndexEligibilityTest, WithoutAnIndexFolderNoIndexServes) {
    // The top bit is clear, so this is a success code and SUCCEEDED would accept it. Callers and
    // tests have to compare the exact value to tell it from S_OK.
    constexpr HRESULT kNoIndex = 0x45002;
    EXPECT_EQ(impl_->CheckRouteIndexEligibility(roads_->Dataset(), messages_.Get()), kNoIndex);
    // Without the LogIndexUsage setting the reason is not reported, so the list stays empty.
    EXPECT_TRUE(host::testing::ReadMessages(messages_.Get()).empty());
    // Once run, the check answers at once until the next solve.
    EXPECT_EQ(impl_->CheckRouteIndexEligibility(roads_->Dataset(), messages_.Get()), S_OK);

    // A second solver is needed, since the first has already run its check and would answer S_OK
    // without looking again. The query holds its own reference, so the object outlives the
    // temporary pointer that created it.
    const ComPtr<ITQRouteSolverImpl> logging =
        QueryAs<ITQRouteSolverImpl>(NewRouteSolver<ITQRouteSolver2>().Get());
    const platform::registry::ScopedValue log(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane\\RouteIndex",
                                              u"LogIndexUsage", 1);
    // The message list is still empty at this point, so the single record expected below comes
    // from this call.
    EXPECT_EQ(logging->CheckRouteIndexEligibility(roads_->Dataset(), messages_.Get()), kNoIndex);
    EXPECT_EQ(host::testing::ReadMessages(messages_.Get()),
              (std::vector<host::testing::MessageRecord>{
                  {50, 0x45002, u"This network does not have any route index files."}}));
}

// A network whose Minutes follow the traffic on its edges.
std::unique_ptr<host::testing::ContextFixture> PublishTrafficRoads() {
    // Both attributes sit on the same network, but only Minutes is given a profile. Miles
    // therefore serves as the cost that does not vary with time.
    host::NetworkBuilder b("Traffic");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes, true);
    b.AddCostAttribute("Miles", host::Units::Miles, false);
    host::TimeProfile profile;
    profile.elementType = host::ElementType::Edge;
    profile.elements = {1};
    // 24 slices of 60 minutes cover a whole day, each with the factor 1.5. One profiled edge is
    // enough for the attribute to count as using traffic.
    profile.sliceMinutes = 60;
    profile.factors.assign(24, 1.5);
    b.AddProfile(minutes, profile);
    return PublishNetwork(b, u"Traffic");
}

TEST_F(RouteIndexEligibilityTest, TimeDependentCostsKeepTheIndexFromTimedSolves) {
    const std::unique_ptr<host::testing::ContextFixture> traffic = PublishTrafficRoads();
    ASSERT_TRUE(traffic);
    const platform::registry::ScopedValue log(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane\\RouteIndex",
                                              u"LogIndexUsage", 1);

    struct Case {
        const char* name;
        const char16_t* impedance;
        bool timeWindows;
        bool startTime;
        const char16_t* note;
    };

    // The first two cases must be refused because of the time setting, before any index is looked
    // for. The last shows that time windows and a start time do no harm when the chosen impedance
    // has no profile.
    const Case cases[] = {
        {"time windows", u"Minutes", true, false,
         u"Time windows are not supported when the time attribute on your travel mode uses traffic."},
        {"start time", u"Minutes", false, true,
         u"A start or end time is not supported when the time attribute on your travel mode uses traffic."},
        // Without a time of day the index check itself runs; this network has no index files.
        {"no time of day", u"Minutes", false, false, u"This network does not have any route index files."},
        {"costs without traffic", u"Miles", true, true, u"This network does not have any route index files."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new solver, because a solver that has run the check answers S_OK until
        // its next solve. The new message list likewise keeps the notes of earlier cases out of
        // the comparison.
        const ComPtr<ITQRouteSolver2> solver = NewRouteSolver<ITQRouteSolver2>();
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver.Get())
                      ->put_ImpedanceAttributeName(HxCore::BString(c.impedance)),
                  S_OK);
        ASSERT_EQ(solver->put_UseTimeWindows(c.timeWindows ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        ASSERT_EQ(solver->put_UseStartTime(c.startTime ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        const ComPtr<IGPMessages> messages = host::testing::NewMessageList();
        EXPECT_EQ(QueryAs<ITQRouteSolverImpl>(solver.Get())
                      ->CheckRouteIndexEligibility(traffic->Dataset(), messages.Get()),
                  0x45002);
        // The return code is the same in all four cases, so only the note shows which rule
        // decided.
        EXPECT_EQ(host::testing::ReadMessages(messages.Get()),
                  (std::vector<host::testing::MessageRecord>{{50, 0x45002, c.note}}));
    }
}

TEST_F(RouteIndexEligibilityTest, AnIndexFolderWithoutIndexFilesServesNoSolve) {
    // The memory workspace's path is a bare name: the folder is that name with ".rix", beside the process.
    std::u16string path;
    EXPECT_EQ(GetRouteIndexFolderPath(nullptr, &path), E_INVALIDARG);
    ASSERT_EQ(GetRouteIndexFolderPath(roads_->Dataset(), &path), S_OK);
    EXPECT_EQ(path, u"Roads.rix");
    const host::testing::TempFolder folder;
    // The current directory belongs to the whole process, so it is remembered here and put back at
    // the end.
    const std::filesystem::path previous = std::filesystem::current_path();
    // The index folder path is relative, so the process has to stand in the temporary folder for
    // Roads.rix to be found there.
    std::filesystem::current_path(folder.Path());
    std::filesystem::create_directory(folder.Path() / "Roads.rix");
    const platform::registry::ScopedValue log(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane\\RouteIndex",
                                              u"LogIndexUsage", 1);
    // The folder is there and the network built, but it holds no index files: the note of the failed
    // opening, no candidate.
    EXPECT_EQ(impl_->CheckRouteIndexEligibility(roads_->Dataset(), messages_.Get()), 0x45002);
    EXPECT_EQ(host::testing::ReadMessages(messages_.Get()),
              (std::vector<host::testing::MessageRecord>{
                  {50, 0x45002, platform::text::FromUtf8(RouteIndexRegistry::kFailureMessage)}}));
    // The directory is restored while the temporary folder object still exists, so the process is
    // not left standing in it. The checks above are EXPECT rather than ASSERT, so a failure does
    // not skip this line.
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace meridane::testing
