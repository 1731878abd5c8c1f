// The engine's time windows set by the input driver once every class is loaded, read back through the
// engine's orders, depots, routes and breaks, against engine times computed here from the base date
// (eleven days before the solve's earliest day), and the route calculators bound to a matrix.

#include <cfloat>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "platform/hxcore/variant.h"

#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/solver/ODImpedanceCalc.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// Also the solve's default date, so every bare time of day used below lands on this day.
constexpr double kDay = 44927.0;  // 2023-01-01
constexpr double kMinutesPerDay = 1440.0;

// Widens byte by byte, which is right only for ASCII text such as the digits std::to_string
// produces.
std::u16string Ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Gives a fraction of a day with no date part, so the solver places it on the default date: 9:30
// is 570 / 1440, about 0.396.
Variant Clock(int hours, int minutes) {
    return Variant::Date((hours * 60.0 + minutes) / kMinutesPerDay);
}

// Engine minutes of a time of day on kDay: the base date lies eleven days before it.
double EngineMinutes(int hours, int minutes) {
    // 8:00 gives 15840 + 480 = 16320. The results are whole numbers, so the tests can compare them
    // exactly.
    return 11 * kMinutesPerDay + hours * 60.0 + minutes;
}

// Fixture whose solve has kDay as default date and an external matrix. Tests insert rows, run
// Process, then look up the engine objects by the ObjectIDs the inserts returned.
class VRPEngineWindowsTest : public VRPClassLoadersTest {
protected:
    void SetUp() override {
        VRPClassLoadersTest::SetUp();
        // Has to precede Process: bare times take their day from this date, and the earliest day
        // in turn fixes the engine base date.
        ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(kDay), S_OK);
        UseExternalMatrix(3);
    }

    // Inserts route R starting at depot D, so a test also needs a depot of that name. The ObjectID
    // returned is the key into RouteRecords.
    LONG Route(std::initializer_list<std::pair<std::u16string_view, Variant>> more = {}) {
        const LONG oid = Insert(u"Routes", {{u"Name", Variant(u"R")},
                                            {u"StartDepotName", Variant(u"D")},
                                            {u"EarliestStartTime", Clock(7, 0)},
                                            {u"LatestStartTime", Clock(9, 30)}});
        // Written after the defaults, so an entry here replaces a start time set above, as the
        // test with dated values does for both.
        Update(u"Routes", oid, more);
        return oid;
    }

    // Meant for use after Process. An ObjectID without a record makes at() throw, which fails the
    // test.
    VRP::Order* EngineOrder(LONG oid) const { return solver_->OrderRecords().at(oid).order; }

    // Rounds down to a multiple of 2^-exponent. With exponent 2, 10.3 scales to 41.2, floors to 41
    // and comes back as 10.25; scaling by a power of two adds no rounding of its own.
    static double Floor(double minutes, int32_t exponent) {
        return std::ldexp(std::floor(std::ldexp(minutes, exponent)), -exponent);
    }
};

TEST_F(VRPEngineWindowsTest, WindowsReachTheEngineInEngineTime) {
    const LONG depot =
        LocatedDepot(u"D", 1, {{u"TimeWindowStart1", Clock(6, 0)}, {u"TimeWindowEnd1", Clock(20, 0)}});
    const LONG route = Route();
    // Two windows and no MaxViolationTime1: the first becomes hard.
    const LONG twoHard = LocatedOrder(u"TwoHard", 2,
                                      {{u"TimeWindowStart1", Clock(8, 0)},
                                       {u"TimeWindowEnd1", Clock(9, 0)},
                                       {u"TimeWindowStart2", Clock(12, 0)},
                                       {u"TimeWindowEnd2", Clock(13, 0)}});
    // A violation of 10.3 minutes moves the hard end, rounded down to the time grid.
    const LONG soft = LocatedOrder(u"Soft", 3,
                                   {{u"TimeWindowStart1", Clock(8, 0)},
                                    {u"TimeWindowEnd1", Clock(9, 0)},
                                    {u"MaxViolationTime1", Variant(10.3)},
                                    {u"TimeWindowStart2", Clock(12, 0)},
                                    {u"TimeWindowEnd2", Clock(13, 0)}});
    // Leaves the window's start empty to show what an open start becomes, and sends the inbound
    // and outbound times through the same conversion.
    const LONG endOnly = LocatedOrder(u"EndOnly", 2,
                                      {{u"TimeWindowEnd1", Clock(10, 0)},
                                       {u"InboundArriveTime", Clock(5, 0)},
                                       {u"OutboundDepartTime", Clock(18, 0)}});
    ASSERT_EQ(Process(), S_OK);
    // Every value here is a bare time of day, so the earliest day is the default date itself.
    EXPECT_EQ(solver_->EngineBaseDate(), kDay - 11.0);

    const TimeWindowPair& hard = EngineOrder(twoHard)->windows;
    EXPECT_EQ(hard.count, 2u);
    EXPECT_EQ(hard.start1, EngineMinutes(8, 0));
    EXPECT_EQ(hard.end1, EngineMinutes(9, 0));
    // With no violation allowed, the latest permitted time equals the window's end.
    EXPECT_EQ(hard.latest1, EngineMinutes(9, 0));
    EXPECT_EQ(hard.start2, EngineMinutes(12, 0));
    EXPECT_EQ(hard.end2, EngineMinutes(13, 0));
    // The second window's end stays soft: no violation limit applies to it, and FLT_MAX stands for
    // unlimited.
    EXPECT_EQ(hard.latest2, FLT_MAX);

    const TimeWindowPair& violated = EngineOrder(soft)->windows;
    EXPECT_EQ(violated.latest1, EngineMinutes(9, 0) + Floor(10.3, solver_->GridExponent()));
    // 10.3 has no exact binary fraction, so rounding down must land strictly below it; rounding to
    // nearest or up could let the engine exceed the permitted violation.
    EXPECT_LT(violated.latest1, EngineMinutes(9, 0) + 10.3);

    const VRP::Order* open = EngineOrder(endOnly);
    EXPECT_EQ(open->windows.count, 1u);
    // An open start is engine time zero, the base date itself, rather than midnight of the order's
    // day.
    EXPECT_EQ(open->windows.start1, 0.0);
    EXPECT_EQ(open->windows.end1, EngineMinutes(10, 0));
    EXPECT_EQ(open->inbound_arrive_time, EngineMinutes(5, 0));
    EXPECT_EQ(open->outbound_depart_time, EngineMinutes(18, 0));

    // Depot windows allow no violation.
    const VRP::Depot* d = solver_->DepotRecords().at(depot).depot;
    // Stops the test here, before the pointer is dereferenced.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windows.count, 1u);
    EXPECT_EQ(d->windows.start1, EngineMinutes(6, 0));
    EXPECT_EQ(d->windows.latest1, EngineMinutes(20, 0));

    const VRP::Route* r = solver_->RouteRecords().at(route).route;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->earliest_start, EngineMinutes(7, 0));
    EXPECT_EQ(r->latest_start, EngineMinutes(9, 30));
}

TEST_F(VRPEngineWindowsTest, DatedValuesCountFromTheirOwnEarliestDay) {
    // The earliest value of the solve lies on 2023-03-05: the engine counts from 2023-02-22.
    const double day = 44990.0;
    LocatedDepot(u"D", 1);
    // These are 09:00 on the day and noon of the next. The default date is 63 days earlier but
    // does not pull the base date back, because no row holds a bare time of day.
    Route(
        {{u"EarliestStartTime", Variant::Date(day + 0.375)}, {u"LatestStartTime", Variant::Date(day + 1.5)}});
    const LONG order = LocatedOrder(u"O", 2,
                                    {{u"TimeWindowStart1", Variant::Date(day + 1 + 8.0 / 24)},
                                     {u"TimeWindowEnd1", Variant::Date(day + 1 + 9.0 / 24)}});
    ASSERT_EQ(Process(), S_OK);
    EXPECT_EQ(solver_->EngineBaseDate(), day - 11.0);
    // Eleven days to the earliest day plus one more to the order's day: 17280 + 480 = 17760. A
    // third of a day is inexact in binary, and the exact match relies on dates being rounded to
    // whole seconds.
    EXPECT_EQ(EngineOrder(order)->windows.start1, 12 * kMinutesPerDay + 8 * 60.0);
}

TEST_F(VRPEngineWindowsTest, EachTimeWindowBreakGetsItsWindow) {
    LocatedDepot(u"D", 1);
    const LONG route = Route();
    LocatedOrder(u"O", 2);
    const int hours[] = {10, 12, 14};
    for (int i = 0; i < 3; ++i) {
        Insert(u"Breaks", {{u"RouteName", Variant(u"R")},
                           {u"Precedence", Variant(int32_t{i + 1})},
                           {u"ServiceTime", Variant(15.0)},
                           {u"TimeWindowStart", Clock(hours[i], 0)},
                           {u"TimeWindowEnd", Clock(hours[i], 30)},
                           {u"MaxViolationTime", Variant(5.0)}});
    }
    ASSERT_EQ(Process(), S_OK);
    const VRP::Route* r = solver_->RouteRecords().at(route).route;
    ASSERT_NE(r, nullptr);
    // Checked before indexing, so break_at is not called past the end.
    ASSERT_EQ(r->break_count(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const TimeWindowPair& w = r->break_at(i)->window;
        EXPECT_EQ(w.count, 1u);
        EXPECT_EQ(w.start1, EngineMinutes(hours[i], 0));
        EXPECT_EQ(w.end1, EngineMinutes(hours[i], 30));
        // The window ends at half past and 5 minutes of violation are allowed, giving 10:35, 12:35
        // and 14:35.
        EXPECT_EQ(w.latest1, EngineMinutes(hours[i], 35));
    }
}

TEST_F(VRPEngineWindowsTest, LocalTimesNeedTheRowsTimeZone) {
    // With local input times and a network of time zones every time is converted; a row whose zone is not
    // known (its location gave none) fails the conversion, named by class and ObjectID.
    LocatedDepot(u"D", 1);
    Route();
    const LONG order = LocatedOrder(u"O", 2);
    // Runs before the switch to local input, so the load succeeds and the base date is set; only
    // the direct call below meets the unknown zone.
    ASSERT_EQ(Process(), S_OK);
    ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings3>(solverObject_.Get())
                  ->put_InputDateTimeFieldsAreUTC(VARIANT_FALSE),
              S_OK);
    const Variant none;
    TimeWindowPair pair;
    // Zone -1 is the unknown zone. The start time alone is enough to need a conversion, and so to
    // fail.
    EXPECT_EQ(
        solver_->PopulateTimeWindow(-1, Clock(8, 0), none, none, none, none, none, u"Orders", order, &pair),
        static_cast<HRESULT>(0x8004510A));
    EXPECT_EQ(TakeThreadError().description,
              u"Unable to perform time zone conversion for Orders (ObjectID = " +
                  Ascii(std::to_string(order)) + u").");
}

TEST_F(VRPEngineWindowsTest, LocalTimesAreConvertedFromTheRowsZone) {
    LocatedDepot(u"D", 1);
    Route();
    LocatedOrder(u"O", 2);
    ASSERT_EQ(Process(), S_OK);
    // The same window in UTC and in New York (five hours behind UTC in January), then read as UTC.
    const Variant start = Clock(8, 0);
    const Variant end = Clock(9, 0);
    const Variant none;
    // Reads the UTC setting at the time of each call, so the setting must be switched between
    // calls. A fresh pair each time keeps one zone's result out of the next.
    const auto window = [&](LONG zone) {
        TimeWindowPair pair;
        EXPECT_EQ(solver_->PopulateTimeWindow(zone, start, end, none, none, none, none, u"Orders", 1, &pair),
                  S_OK);
        return pair;
    };
    const ComPtr<ITQTimeAwareSolverSettings3> settings =
        QueryAs<ITQTimeAwareSolverSettings3>(solverObject_.Get());
    ASSERT_EQ(settings->put_InputDateTimeFieldsAreUTC(VARIANT_FALSE), S_OK);
    const TimeWindowPair utc = window(kUtcZone);
    const TimeWindowPair newYork = window(kNewYorkZone);
    ASSERT_EQ(settings->put_InputDateTimeFieldsAreUTC(VARIANT_TRUE), S_OK);
    // Same zone as the call before, but with UTC input the zone plays no part and 8:00 stays 8:00.
    const TimeWindowPair asUtc = window(kNewYorkZone);
    EXPECT_EQ(utc.start1, EngineMinutes(8, 0));
    // 8:00 in New York is 13:00 UTC: 15840 + 780 = 16620.
    EXPECT_EQ(newYork.start1, EngineMinutes(13, 0));
    EXPECT_EQ(newYork.end1, EngineMinutes(14, 0));
    EXPECT_EQ(asUtc.start1, EngineMinutes(8, 0));
}

TEST_F(VRPEngineWindowsTest, RouteCalculatorsAreBoundToTheMatrix) {
    LocatedDepot(u"D", 1);
    const LONG route = Route({{u"ArriveDepartDelay", Variant(2.0)}});
    LocatedOrder(u"O", 2);
    ASSERT_EQ(Process(), S_OK);
    const VRP::Route* r = solver_->RouteRecords().at(route).route;
    ASSERT_NE(r, nullptr);
    // The cast is unchecked and relies on the solver giving its routes this calculator type.
    auto* calculator = static_cast<TQVRPSolver::ODImpedanceCalc*>(r->impedance());
    double time = -1.0;
    double distance = -1.0;
    // Not bound yet: no answer.
    EXPECT_FALSE(calculator->query(0, 1, time, distance));
    // Binds the calculators to the matrix; the same query that was refused above succeeds after
    // it.
    ASSERT_EQ(solver_->InitializeRouteCalculators(matrix_.Get()), S_OK);
    EXPECT_GE(calculator->ImpedanceIndex(), 0);
    // The route's delay of 2 must clear this flag, or the delay would be left out of the time.
    EXPECT_FALSE(calculator->no_per_stop_delay());
    // The zero matrix plus the route's delay between two different nodes.
    EXPECT_TRUE(calculator->query(0, 1, time, distance));
    EXPECT_EQ(time, 2.0);
}

}  // namespace
}  // namespace meridane::testing
