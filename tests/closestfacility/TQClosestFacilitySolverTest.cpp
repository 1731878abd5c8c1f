// The closest facility solver's class and settings: its identity and interfaces, the defaults, the setters'
// checks with the errors they raise, the default cutoff converted under the user locale, the date-time
// synchronisation of the time of day, and the storage switches its binding gives the routes class.

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/locale/locale.h"

#include "com/clsids.h"
#include "com/interfaces.h"
#include "resources/messages.h"
#include "solver/date_time.h"
#include "tests/closestfacility/ClosestFacilitySolverFixture.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

// Raised when a cutoff cannot be turned into a number. A number that is out of range gives
// E_INVALIDARG instead.
constexpr HRESULT kConversionFailed = static_cast<HRESULT>(0x8004502E);
constexpr HRESULT kBefore1970 = static_cast<HRESULT>(0x8004510F);
constexpr HRESULT kAfter9999 = static_cast<HRESULT>(0x80045110);
constexpr const char16_t* kSolversSource = u"Zant Meridane Solvers";
// The quotation marks belong to the source text. Only the time-of-day range errors carry this
// source; the other refusals name the common solvers' source.
constexpr const char16_t* kOwnSource = u"\"zantMeridane.TQClosestFacilitySolver\"";

// Sets only what differs from the initial values of the structure; the other fields keep those.
// The tests compare whole structures with this, so a changed default of the solver has to be
// changed here too.
ClosestFacilitySettings Defaults() {
    ClosestFacilitySettings s;
    s.targetCount = 1;
    s.cutoffType = VT_NULL;
    s.travelDirection = zantTQTravelDirectionToFacility;
    s.createTraversal = VARIANT_TRUE;
    s.outputLines = zantTQOutputLineTrueShapeWithMeasure;
    // A third of a day is 08:00, and the whole part 0 means that no date or weekday is given.
    s.timeOfDay = 1.0 / 3.0;
    return s;
}

using SolverTest = ClosestFacilitySolverTest;

TEST_F(SolverTest, IdentityInterfacesAndDefaults) {
    EXPECT_EQ(ReadClosestFacilitySettings(solver_.Get()), Defaults());
    HxCore::BString name;
    ASSERT_EQ(QueryAs<ITQSolver>(solver_.Get())->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Closest Facility Solver");
    HxCore::BString display;
    ASSERT_EQ(QueryAs<ITQSolver>(solver_.Get())->get_DisplayName(&display), S_OK);
    EXPECT_EQ(display.View(), u"Closest Facility");
    CLSID clsid{};
    ASSERT_EQ(QueryAs<IPersistStream>(solver_.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TQClosestFacilitySolver);
    // Setting the defaults during creation must not count as a change, so a new solver is clean.
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), S_FALSE);

    // Both time interfaces are one table.
    ComPtr<ITQTimeAwareSolverSettings> first;
    ComPtr<ITQTimeAwareSolverSettings2> second;
    ASSERT_EQ(solver_->QueryInterface(IID_PPV_ARGS(first.GetAddressOf())), S_OK);
    ASSERT_EQ(solver_->QueryInterface(IID_PPV_ARGS(second.GetAddressOf())), S_OK);
    EXPECT_EQ(static_cast<void*>(first.Get()), static_cast<void*>(second.Get()));

    // Null out-pointers raise 1473.
    EXPECT_EQ(solver_->get_DefaultTargetFacilityCount(nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    // The call goes through the time interface, but the error names the solver's main interface.
    // The error of the call before has already been taken, so the one read here belongs to this
    // call.
    EXPECT_EQ(second->get_TimeOfDay(nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().guid, IID_ITQClosestFacilitySolver);
}

// Runs all refusals on one solver. Each must return its code, raise the matching error and leave
// every setting at its default, so a value that slipped through would also disturb the cases after
// it.
TEST_F(SolverTest, SettersRefuseOutOfRangeValuesAndKeepTheSetting) {
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
    const auto synchronize = QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver_.Get());

    struct Case {
        const char* what;
        // The lambdas capture the solver and both interfaces by reference and run only in the loop
        // below, while these locals still exist.
        std::function<HRESULT()> put;
        HRESULT hr;
        std::u16string description;
        const char16_t* source;
        IID iid;
    };

    // The times probe the edges of the two accepted ranges. Day 8.0 is the first value past the
    // generic weekdays, 25568.9 lies just before day 25569 (1 January 1970), and 2958466.0 is the
    // first moment after 31 December 9999. The gap between 8 and 25569 counts as too early.
    const Case kCases[] = {
        {"negative target count", [&] { return solver_->put_DefaultTargetFacilityCount(-1); }, E_INVALIDARG,
         u"Invalid argument.", kSolversSource, IID_ITQSolver},
        {"negative cutoff", [&] { return solver_->put_DefaultCutoff(HxCore::Variant(-0.5)); }, E_INVALIDARG,
         u"Invalid argument.", kSolversSource, IID_ITQSolver},
        {"cutoff text", [&] { return solver_->put_DefaultCutoff(HxCore::Variant(u"far")); },
         kConversionFailed, u"Unable to convert solver input to type required by the solver.", kSolversSource,
         IID_ITQSolver},
        {"time usage 3", [&] { return time->put_TimeOfDayUsage(3); }, E_INVALIDARG, u"Invalid argument.",
         kSolversSource, IID_ITQClosestFacilitySolver},
        {"time usage 0xFFFFFFFF", [&] { return time->put_TimeOfDayUsage(0xFFFFFFFFu); }, E_INVALIDARG,
         u"Invalid argument.", kSolversSource, IID_ITQClosestFacilitySolver},
        {"synchronize 6", [&] { return synchronize->put_DateTimeSynchronizeUsage(6); }, E_INVALIDARG,
         u"Invalid argument.", kSolversSource, IID_ITQClosestFacilitySolver},
        {"time before 0", [&] { return time->put_TimeOfDay(-0.25); }, kBefore1970,
         u"TimeOfDay value is before Jan. 1, 1970.", kOwnSource, IID_ITQClosestFacilitySolver},
        {"time 8.0", [&] { return time->put_TimeOfDay(8.0); }, kBefore1970,
         u"TimeOfDay value is before Jan. 1, 1970.", kOwnSource, IID_ITQClosestFacilitySolver},
        {"time 25568.9", [&] { return time->put_TimeOfDay(25568.9); }, kBefore1970,
         u"TimeOfDay value is before Jan. 1, 1970.", kOwnSource, IID_ITQClosestFacilitySolver},
        {"time not a number", [&] { return time->put_TimeOfDay(std::numeric_limits<double>::quiet_NaN()); },
         kBefore1970, u"TimeOfDay value is before Jan. 1, 1970.", kOwnSource, IID_ITQClosestFacilitySolver},
        {"time 2958466.0", [&] { return time->put_TimeOfDay(2958466.0); }, kAfter9999,
         u"TimeOfDay value is after Dec. 31, 9999.", kOwnSource, IID_ITQClosestFacilitySolver},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.put(), c.hr);
        // Taken once and kept, because three parts of the same error are compared.
        const platform::testing::ThreadError error = TakeThreadError();
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(error.source, c.source);
        EXPECT_EQ(error.guid, c.iid);
        EXPECT_EQ(ReadClosestFacilitySettings(solver_.Get()), Defaults());
    }
    // A refused value must not mark the settings as changed either, even after all the cases.
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), S_FALSE);
}

TEST_F(SolverTest, SettersAcceptTheirRangeAndMarkTheSettingsChanged) {
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
    // These are the inner edges of the same two ranges: 0 up to but not including 8 for times and
    // generic weekdays, and 25569 up to but not including 2958466 for dates.
    for (const DATE value : {0.0, 7.99, 25569.0, 2958465.99999}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(time->put_TimeOfDay(value), S_OK);
        // Starts at a value that is not among those tested, so a getter that wrote nothing would
        // be noticed.
        DATE read = -1.0;
        EXPECT_EQ(time->get_TimeOfDay(&read), S_OK);
        EXPECT_EQ(read, value);
    }
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), S_OK);
    // The enumerations without a check take any value; saving refuses what cannot be read back.
    ASSERT_EQ(solver_->put_OutputLines(17), S_OK);
    ASSERT_EQ(solver_->put_TravelDirection(-4), S_OK);
    ClosestFacilitySettings expected = ReadClosestFacilitySettings(solver_.Get());
    EXPECT_EQ(expected.outputLines, 17);
    EXPECT_EQ(expected.travelDirection, -4);
    // Zero is the smallest accepted count; -1 is already refused.
    ASSERT_EQ(solver_->put_DefaultTargetFacilityCount(0), S_OK);
    ASSERT_EQ(time->put_TimeOfDayUsage(zantTQTimeOfDayUseAsStartTime), S_OK);
    EXPECT_TRUE(static_cast<TQClosestFacilitySolver*>(solver_.Get())->UsesTimeOfDay());
}

// Text is converted with the decimal sign of the user locale, so "2,5" gives 2.5 under 1031 but
// "2.5" is refused there. The text "-1" converts and then fails the range check, hence
// E_INVALIDARG and not the conversion error.
TEST_F(SolverTest, DefaultCutoffIsStoredAsADoubleOrAsNoCutoff) {
    struct Case {
        const char* what;
        HxCore::Variant value;
        LCID locale;
        HRESULT hr;
        VARTYPE stored;
        double cutoff;
    };

    HxCore::Variant empty;
    HxCore::Variant null;
    null.vt = VT_NULL;
    const Case kCases[] = {
        {"empty stays empty", empty, LOCALE_USER_DEFAULT, S_OK, VT_EMPTY, 0.0},
        {"null", null, LOCALE_USER_DEFAULT, S_OK, VT_NULL, 0.0},
        {"integer", HxCore::Variant(int32_t{30}), LOCALE_USER_DEFAULT, S_OK, VT_R8, 30.0},
        {"zero", HxCore::Variant(0.0), LOCALE_USER_DEFAULT, S_OK, VT_R8, 0.0},
        {"point text in en-US", HxCore::Variant(u"2.5"), 1033, S_OK, VT_R8, 2.5},
        {"comma text in de-DE", HxCore::Variant(u"2,5"), 1031, S_OK, VT_R8, 2.5},
        {"point text in de-DE", HxCore::Variant(u"2.5"), 1031, kConversionFailed, VT_R8, 10.0},
        {"negative text", HxCore::Variant(u"-1"), 1033, E_INVALIDARG, VT_R8, 10.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A known cutoff of 10 comes first, so the refused cases can show that the old value stays
        // and the accepted ones that it is replaced.
        ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(10.0)), S_OK);
        // Cases that do not depend on the locale are pinned to 1033 as well, so the result does
        // not vary with the machine's settings. The locale holds until the end of this pass.
        const platform::locale::ScopedUserLocale locale(c.locale == LOCALE_USER_DEFAULT ? 1033 : c.locale);
        EXPECT_EQ(solver_->put_DefaultCutoff(c.value), c.hr);
        (void)TakeThreadError();
        HxCore::Variant read;
        ASSERT_EQ(solver_->get_DefaultCutoff(&read), S_OK);
        EXPECT_EQ(read.vt, c.stored);
        // An empty or null variant has no double to compare, so the type alone is checked.
        if (c.stored == VT_R8) {
            EXPECT_EQ(read.dblVal, c.cutoff);
        }
    }
}

TEST_F(SolverTest, DateTimeSynchronizeMovesTheTimeOfDayAndSwitchesItsUsage) {
    // The expected values are worked out from the solver's own reference day, so the test does not
    // depend on the date on which it runs.
    const double reference = static_cast<TQClosestFacilitySolver*>(solver_.Get())->ReferenceDate();
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
    const auto synchronize = QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver_.Get());

    struct Case {
        const char* what;
        ULONG usage;
        DATE timeOfDay;
        ULONG timeOfDayUsage;
        DATE expectedTime;
        ULONG expectedUsage;
    };

    // 45000.5 is Wednesday 15 March 2023, 12:00 (generic weekday 4).
    const Case kCases[] = {
        {"day of week keeps a generic weekday", 5, 3.5, zantTQTimeOfDayNotUsed, 3.5,
         zantTQTimeOfDayUseAsStartTime},
        {"day of week turns a date into its weekday", 5, 45000.5, zantTQTimeOfDayNotUsed, 4.5,
         zantTQTimeOfDayUseAsStartTime},
        {"day of week of today", 5, 0.25, zantTQTimeOfDayUseAsEndTime,
         SynchronizeDateTime(5, 0.25, reference), zantTQTimeOfDayUseAsEndTime},
        {"today keeps the time on day 0", 2, 45000.5, zantTQTimeOfDayUseAsStartTime, 0.5,
         zantTQTimeOfDayUseAsStartTime},
        {"now", 3, 3.75, zantTQTimeOfDayUseAsEndTime, 0.75, zantTQTimeOfDayUseAsEndTime},
        {"custom date resolves a weekday", 1, 3.5, zantTQTimeOfDayNotUsed,
         ResolveGenericWeekday(reference, 3.5), zantTQTimeOfDayUseAsStartTime},
        {"custom date keeps a date", 1, 45000.5, zantTQTimeOfDayUseAsEndTime, 45000.5,
         zantTQTimeOfDayUseAsEndTime},
        {"map date touches nothing", 4, 3.5, zantTQTimeOfDayNotUsed, 3.5, zantTQTimeOfDayUseAsStartTime},
        {"none switches the time off", 0, 45000.5, zantTQTimeOfDayUseAsEndTime, 45000.5,
         zantTQTimeOfDayNotUsed},
    };
    // A synchronisation other than 0 switches an unused time to a start time but leaves an end
    // time alone, while 0 switches the time off and keeps its value. Today and now drop the day
    // and keep the fraction: 45000.5 becomes 0.5 and 3.75 becomes 0.75.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(time->put_TimeOfDay(c.timeOfDay), S_OK);
        ASSERT_EQ(time->put_TimeOfDayUsage(c.timeOfDayUsage), S_OK);
        // Has to come last: this setter moves the time and switches the usage that the two calls
        // above have stored, and those are what the case describes.
        ASSERT_EQ(synchronize->put_DateTimeSynchronizeUsage(c.usage), S_OK);
        const ClosestFacilitySettings s = ReadClosestFacilitySettings(solver_.Get());
        EXPECT_DOUBLE_EQ(s.timeOfDay, c.expectedTime);
        EXPECT_EQ(s.timeOfDayUsage, c.expectedUsage);
        EXPECT_EQ(s.synchronize, c.usage);
    }
    // The reference day's weekday, checked against the calendar: day 0 of the OLE calendar is a Saturday.
    const double weekday = std::fmod(std::floor(reference) + 6.0, 7.0) + 1.0;
    // The formula counts Sunday as 1. Day 0 gives (0 + 6) mod 7 + 1 = 7, a Saturday, and day 45000
    // gives 45006 mod 7 + 1 = 4, the Wednesday of the table.
    EXPECT_DOUBLE_EQ(SynchronizeDateTime(5, 0.25, reference), weekday + 0.25);
}

TEST_F(SolverTest, ResetPutsEverySettingBack) {
    CustomiseClosestFacilitySolver(solver_.Get());
    // Guards the test itself: if the customised solver equalled the defaults, the comparison after
    // the reset would pass without any reset.
    ASSERT_NE(ReadClosestFacilitySettings(solver_.Get()), Defaults());
    static_cast<TQClosestFacilitySolver*>(solver_.Get())->ResetSettings();
    EXPECT_EQ(ReadClosestFacilitySettings(solver_.Get()), Defaults());
}

}  // namespace
}  // namespace meridane::testing
