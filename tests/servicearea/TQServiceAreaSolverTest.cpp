// The service area solver's class and settings: its identity and interfaces, the defaults, the setters'
// checks with the errors they raise, the synchronisation of the time of day, and the break texts.

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hxcore/string.h"

#include "com/clsids.h"
#include "resources/messages.h"
#include "tests/servicearea/ServiceAreaSolverFixture.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

// These are failure codes of facility 4, FACILITY_ITF, whose meaning is set by the interface that
// returns them. The cast is spelled out because a hex literal with the top bit set is unsigned,
// while HRESULT is signed.
constexpr HRESULT kUnsupportedLineShape = static_cast<HRESULT>(0x8004506E);
constexpr HRESULT kBefore1970 = static_cast<HRESULT>(0x8004510F);
constexpr HRESULT kAfter9999 = static_cast<HRESULT>(0x80045110);
// NaN compares false with every number, so a plain "not above zero" range check written as value
// <= 0 would let it through; the setters need a test that catches it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

using SolverTest = ServiceAreaSolverTest;

// The defaults are read first, before any setter has run in this test, so the whole settings
// struct can be compared at once.
TEST_F(SolverTest, IdentityInterfacesAndDefaults) {
    EXPECT_EQ(ReadServiceAreaSettings(solver_.Get()), ServiceAreaDefaults());
    HxCore::BString name;
    ASSERT_EQ(QueryAs<ITQSolver>(solver_.Get())->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Service Area Solver");
    HxCore::BString display;
    ASSERT_EQ(QueryAs<ITQSolver>(solver_.Get())->get_DisplayName(&display), S_OK);
    EXPECT_EQ(display.View(), u"Service Area");
    CLSID clsid{};
    ASSERT_EQ(QueryAs<IPersistStream>(solver_.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TQServiceAreaSolver);
    // S_FALSE is a success code that here means "nothing to save", so the exact value is compared;
    // a SUCCEEDED check could not tell it from S_OK.
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), S_FALSE);
    // The quotation marks are part of the expected source text. The interface pointer from QueryAs
    // is a temporary that lives until the whole comparison has ended, so the object behind From
    // stays referenced.
    EXPECT_EQ(TQServiceAreaSolver::From(QueryAs<ITQSolver>(solver_.Get()).Get())->GetErrorSource(),
              std::u16string_view(u"\"zantMeridane.TQServiceAreaSolver\""));

    // Each pair of interfaces is one table; the base's interfaces answer too.
    const auto same = [&](REFIID a, REFIID b) {
        void* first = nullptr;
        void* second = nullptr;
        EXPECT_EQ(solver_->QueryInterface(a, &first), S_OK);
        EXPECT_EQ(solver_->QueryInterface(b, &second), S_OK);
        EXPECT_EQ(first, second);
        // A successful QueryInterface adds a reference, so each raw pointer is released once. The
        // cast from void* holds because a COM interface pointer is also a valid IUnknown pointer.
        static_cast<IUnknown*>(first)->Release();
        static_cast<IUnknown*>(second)->Release();
    };
    same(IID_ITQServiceAreaSolver, IID_ITQServiceAreaSolver2);
    same(IID_ITQTimeAwareSolverSettings, IID_ITQTimeAwareSolverSettings2);
    EXPECT_TRUE(QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver_.Get()));
    EXPECT_TRUE(QueryAs<ITQSolverImpl>(solver_.Get()));
    EXPECT_TRUE(QueryAs<IJSONObjectSerialize>(solver_.Get()));
    ComPtr<ITQTimeAwareSolverSettings3> none;
    EXPECT_EQ(solver_->QueryInterface(IID_PPV_ARGS(none.GetAddressOf())), E_NOINTERFACE);

    // No network yet.
    const auto impl = QueryAs<ITQServiceAreaSolverImpl>(solver_.Get());
    // Starts as VARIANT_TRUE so that a call which returned S_OK without writing the result would
    // fail the next check.
    VARIANT_BOOL has = VARIANT_TRUE;
    ASSERT_EQ(impl->HasNetworkDataset(&has), S_OK);
    EXPECT_EQ(has, VARIANT_FALSE);
    EXPECT_EQ(impl->HasNetworkDataset(nullptr), E_POINTER);

    // Null out-pointers raise 1473 against the interface asked.
    (void)TakeThreadError();
    // The error left on the thread by earlier calls is discarded just above, so the description
    // and guid read next belong to this call.
    EXPECT_EQ(solver_->get_TrimPolygonDistance(nullptr), E_POINTER);
    const auto error = TakeThreadError();
    EXPECT_EQ(error.description, u"Invalid pointer.");
    EXPECT_EQ(error.guid, IID_ITQServiceAreaSolver2);
    EXPECT_EQ(QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get())->get_TimeOfDay(nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().guid, IID_ITQTimeAwareSolverSettings2);
}

TEST_F(SolverTest, SettersRefuseWhatTheyCannotStoreAndKeepTheSetting) {
    // Both pointers are further interfaces of the same solver, so what is put through them shows
    // up when the settings are read through solver_.
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
    const auto synchronize = QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver_.Get());

    struct Case {
        const char* what;
        // Held as a function so that the setter runs inside the loop, under its own trace and
        // directly before its error is taken.
        std::function<HRESULT()> put;
        HRESULT hr;
        std::u16string description;
    };

    const std::u16string invalid = u"Invalid argument.";
    const std::u16string lineShape =
        u"The Service Area solver only supports no line shape, true line shape or true line shape with "
        u"measure";
    // Most rows sit just outside the accepted range. A straight line shape is a named constant yet
    // gets the same error as the unknown value 4. For the time of day, 8.0 and -0.1 count as dates
    // too early, and 2958466 is the day after Dec. 31, 9999, which is day 2958465.
    const Case kCases[] = {
        {"travel direction 2", [&] { return solver_->put_TravelDirection(2); }, E_INVALIDARG, invalid},
        {"travel direction -1", [&] { return solver_->put_TravelDirection(-1); }, E_INVALIDARG, invalid},
        {"polygons 3", [&] { return solver_->put_OutputPolygons(3); }, E_INVALIDARG, invalid},
        {"straight lines", [&] { return solver_->put_OutputLines(zantTQOutputLineStraight); },
         kUnsupportedLineShape, lineShape},
        {"lines 4", [&] { return solver_->put_OutputLines(4); }, kUnsupportedLineShape, lineShape},
        {"trim distance 0", [&] { return solver_->put_TrimPolygonDistance(0.0); }, E_INVALIDARG, invalid},
        {"trim distance -1", [&] { return solver_->put_TrimPolygonDistance(-1.0); }, E_INVALIDARG, invalid},
        {"trim distance NaN", [&] { return solver_->put_TrimPolygonDistance(kNaN); }, E_INVALIDARG, invalid},
        {"trim distance infinite", [&] { return solver_->put_TrimPolygonDistance(kInfinity); }, E_INVALIDARG,
         invalid},
        {"no breaks array", [&] { return solver_->put_DefaultBreaks(nullptr); }, E_INVALIDARG, invalid},
        {"a NaN break",
         [&] {
             // The temporary array lives until the return expression is finished, so it is still
             // valid throughout the put.
             return solver_->put_DefaultBreaks(Doubles({5.0, kNaN}).Get());
         },
         E_INVALIDARG, invalid},
        {"no names array", [&] { return solver_->put_ExcludeSourcesFromPolygons(nullptr); }, E_INVALIDARG,
         invalid},
        {"time of day 8.0", [&] { return time->put_TimeOfDay(8.0); }, kBefore1970,
         u"TimeOfDay value is before Jan. 1, 1970."},
        {"time of day -0.1", [&] { return time->put_TimeOfDay(-0.1); }, kBefore1970,
         u"TimeOfDay value is before Jan. 1, 1970."},
        {"time of day 2958466", [&] { return time->put_TimeOfDay(2958466.0); }, kAfter9999,
         u"TimeOfDay value is after Dec. 31, 9999."},
        {"time usage 3", [&] { return time->put_TimeOfDayUsage(3); }, E_INVALIDARG, invalid},
        {"synchronisation 6", [&] { return synchronize->put_DateTimeSynchronizeUsage(6); }, E_INVALIDARG,
         invalid},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The call must come before TakeThreadError, which reads the error this call raised.
        EXPECT_EQ(c.put(), c.hr);
        EXPECT_EQ(TakeThreadError().description, c.description);
    }
    // Nothing changed but the breaks, which a refused array empties.
    ServiceAreaSettings expected = ServiceAreaDefaults();
    // One comparison after the loop covers all refused puts together, so a value that slipped in
    // shows here and not under the trace of its row.
    EXPECT_EQ(ReadServiceAreaSettings(solver_.Get()), expected);
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), S_FALSE);

    // What they take.
    ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineTrueShapeWithMeasure), S_OK);
    ASSERT_EQ(solver_->put_TrimPolygonDistance(1e-9), S_OK);
    // Values from 0 to below 8 are not dates: the whole part is a weekday, with Monday as 2, and
    // the fraction is the time, so 7.5 is Saturday noon. The next put overwrites it with 25569,
    // which is Jan. 1, 1970, the first date accepted.
    ASSERT_EQ(time->put_TimeOfDay(7.5), S_OK);
    ASSERT_EQ(time->put_TimeOfDay(25569.0), S_OK);
    // Booleans and the trim units are stored as given.
    ASSERT_EQ(solver_->put_OverlapLines(1), S_OK);
    ASSERT_EQ(solver_->put_TrimPolygonDistanceUnits(77), S_OK);
    // Negative breaks are kept in the caller's order.
    ASSERT_EQ(solver_->put_DefaultBreaks(Doubles({10.0, -5.0}).Get()), S_OK);
    expected.outputLines = zantTQOutputLineTrueShapeWithMeasure;
    expected.trimDistance = 1e-9;
    expected.timeOfDay = 25569.0;
    // VARIANT_TRUE is -1, so reading back 1 shows that the setter does not normalise the boolean.
    expected.overlapLines = 1;
    expected.trimUnits = 77;
    // Sorting would give -5, 10; the setter leaves ordering alone, unlike ParseBreakList.
    expected.defaultBreaks = {10.0, -5.0};
    EXPECT_EQ(ReadServiceAreaSettings(solver_.Get()), expected);
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->IsDirty(), S_OK);

    // An empty array empties the breaks.
    ASSERT_EQ(solver_->put_DefaultBreaks(Doubles({}).Get()), S_OK);
    // An empty array is a valid way to clear the breaks, whereas a null one is refused with
    // E_INVALIDARG.
    EXPECT_TRUE(ReadServiceAreaSettings(solver_.Get()).defaultBreaks.empty());
}

// The OLE date of a civil date.
double OleDate(std::chrono::year_month_day day) {
    using namespace std::chrono;
    // Day 0 is Dec. 30, 1899, so Jan. 1, 1970 gives 25569 and March 4, 2024 gives 45355. The
    // result is a whole number; callers add the time as a fraction, such as 0.5 for noon.
    return static_cast<double>((sys_days(day) - sys_days(year{1899} / December / 30)).count());
}

TEST_F(SolverTest, SynchronisationMovesTheTimeOfDayAndSwitchesItsUsage) {
    using namespace std::chrono;
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
    const auto synchronize = QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver_.Get());
    const double monday = OleDate(year{2024} / March / 4);
    // Guards the table below, whose weekday row expects 2.5 only if this date is a Monday.
    ASSERT_EQ(weekday(sys_days(year{2024} / March / 4)), Monday);

    struct Case {
        const char* what;
        double timeOfDay;
        ULONG usageBefore;
        ULONG synchronizeTo;
        double timeAfter;
        ULONG usageAfter;
    };

    // Today and now drop the days and keep the fraction, so 44000.75 becomes 0.75. Day of week
    // turns 45355.5 into 2.5 but leaves 3.25, already a weekday. None changes only the usage. The
    // others switch an unused time to a start time and leave a start or end time as it was.
    const Case kCases[] = {
        {"today keeps the time of a date", 44000.75, zantTQTimeOfDayNotUsed, zantTQDateTimeSynchronizeToToday,
         0.75, zantTQTimeOfDayUseAsStartTime},
        {"now likewise, an end time stays one", 44000.25, zantTQTimeOfDayUseAsEndTime,
         zantTQDateTimeSynchronizeToNow, 0.25, zantTQTimeOfDayUseAsEndTime},
        {"a weekday stays", 3.25, zantTQTimeOfDayUseAsStartTime, zantTQDateTimeSynchronizeToDayOfWeek, 3.25,
         zantTQTimeOfDayUseAsStartTime},
        {"a Monday becomes weekday 2", monday + 0.5, zantTQTimeOfDayUseAsStartTime,
         zantTQDateTimeSynchronizeToDayOfWeek, 2.5, zantTQTimeOfDayUseAsStartTime},
        {"none turns the time off", 44000.75, zantTQTimeOfDayUseAsStartTime, zantTQDateTimeSynchronizeToNone,
         44000.75, zantTQTimeOfDayNotUsed},
        {"the map's date keeps it", 44000.75, zantTQTimeOfDayNotUsed,
         zantTQDateTimeSynchronizeToMapDateAndTimeOfDay, 44000.75, zantTQTimeOfDayUseAsStartTime},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The rows share one solver, so time and usage are set first and the synchronisation last,
        // as it may rewrite both. The Monday row puts the synchronisation value the row before
        // already stored, and the time must still come out as 2.5.
        ASSERT_EQ(time->put_TimeOfDay(c.timeOfDay), S_OK);
        ASSERT_EQ(time->put_TimeOfDayUsage(c.usageBefore), S_OK);
        ASSERT_EQ(synchronize->put_DateTimeSynchronizeUsage(c.synchronizeTo), S_OK);
        const ServiceAreaSettings s = ReadServiceAreaSettings(solver_.Get());
        EXPECT_DOUBLE_EQ(s.timeOfDay, c.timeAfter);
        EXPECT_EQ(s.timeOfDayUsage, c.usageAfter);
        EXPECT_EQ(s.synchronize, c.synchronizeTo);
    }
}

std::vector<double> BreaksOf(LONG units) {
    // Copied into a vector so that the results can be compared with the table as a whole.
    HeapArray<double> breaks;
    DefaultBreaksForUnits(units, &breaks);
    return std::vector<double>(breaks.begin(), breaks.end());
}

TEST(ServiceAreaBreaksTest, DefaultBreaksFollowTheImpedanceUnits) {
    struct Case {
        LONG units;
        std::vector<double> breaks;
    };

    // Units 1 to 5 express 1, 2 and 5 miles, units 7 to 12 express 1, 2 and 5 kilometres, and
    // units 20 to 23 express 5, 10 and 15 minutes: 300 seconds, 5 minutes or 0.083333 hours. Units
    // without an entry, such as 0, 13 and -4, get a plain 1, 2, 5.
    const Case kCases[] = {
        {1, {63360, 126720, 316800}},
        {3, {5280, 10560, 26400}},
        {4, {1760, 3520, 8800}},
        {5, {1, 2, 5}},
        {7, {1e6, 2e6, 5e6}},
        {8, {1e5, 2e5, 5e5}},
        {9, {1000, 2000, 5000}},
        {10, {1, 2, 5}},
        {11, {0.01, 0.02, 0.05}},
        {12, {10000, 20000, 50000}},
        {20, {300, 600, 900}},
        {21, {5, 10, 15}},
        {22, {0.083333, 0.166666, 0.25}},
        {23, {0.003472222, 0.006944444, 0.0104167}},
        {0, {1, 2, 5}},
        {13, {1, 2, 5}},
        {-4, {1, 2, 5}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.units);
        // The comparison is exact, so the rounded constants matter: 0.083333 must be stored as
        // written, and a computed 5.0 / 60 would fail.
        EXPECT_EQ(BreaksOf(c.units), c.breaks);
    }
    // Replaces what the array held.
    HeapArray<double> breaks;
    ASSERT_TRUE(breaks.append(99.0));
    DefaultBreaksForUnits(21, &breaks);
    EXPECT_EQ(std::vector<double>(breaks.begin(), breaks.end()), (std::vector<double>{5, 10, 15}));
    // An imperial unit gives miles, a metric one kilometres: 1 mile is 5280 feet, 1 km 1000 m.
    EXPECT_EQ(BreaksOf(3)[0] / 5280.0, BreaksOf(9)[0] / 1000.0);
}

TEST(ServiceAreaBreaksTest, BreakListsParseSortAndRefuseWhatCannotBeOrdered) {
    struct Case {
        const char16_t* text;
        HRESULT hr;
        // Compared only for rows that expect S_OK, as is the largest value; the failing rows just
        // fill the two fields.
        std::vector<double> values;
        double largest;
    };

    // Numbers are split by spaces, or by commas inside brackets, so 5,10 without brackets fails.
    // Good lists come back sorted with duplicates removed: 15 5 10 5 gives 5, 10, 15. A negative
    // break passes beside a positive one, but -5 0 fails, its largest being 0. 1e400 is beyond the
    // range of a double and fails like inf.
    const Case kCases[] = {
        {u"[5,10,15]", S_OK, {5, 10, 15}, 15},
        {u"  15 5 10 5  ", S_OK, {5, 10, 15}, 15},
        {u"[ 3 , 1 ]", S_OK, {1, 3}, 3},
        {u"-5 10", S_OK, {-5, 10}, 10},
        {u"2.5", S_OK, {2.5}, 2.5},
        {u"5 ten", E_FAIL, {}, 0},
        {u"-5 0", E_FAIL, {}, 0},
        {u"[]", E_FAIL, {}, 0},
        {u"", E_FAIL, {}, 0},
        {u"   ", E_FAIL, {}, 0},
        {u"5,10", E_FAIL, {}, 0},
        {u"5 nan", E_FAIL, {}, 0},
        {u"inf", E_FAIL, {}, 0},
        {u"1e400", E_FAIL, {}, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.text));
        // The seed 42 serves both outcomes: success must replace it, and failure must leave it in
        // place.
        std::vector<double> values{42.0};
        double largest = -1.0;
        EXPECT_EQ(ParseBreakList(c.text, &values, &largest, &IID_ITQServiceAreaSolver2), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(values, c.values);
            EXPECT_EQ(largest, c.largest);
        } else {
            EXPECT_EQ(TakeThreadError().description, u"General function failure.");
            EXPECT_EQ(values, std::vector<double>{42.0});
        }
    }
    double largest = 0.0;
    // The text itself is valid, so the refusal comes from the null output vector, reported as
    // E_INVALIDARG and not as E_POINTER.
    EXPECT_EQ(ParseBreakList(u"5", nullptr, &largest, &IID_ITQServiceAreaSolver2), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
}

}  // namespace
}  // namespace meridane::testing
