// Route solves in the given stop order, driven as a host drives them through ITQSolver::Solve: totals and
// Cumul_ against the sums of the Boost.Graph oracle's leg costs on grids and road networks, with stops on
// junctions and partway along edges and one-way streets; the schedule against time windows (Wait_,
// Violation_, Status 6) with local and UTC times across two zones; time-dependent legs against the
// time-dependent oracle; legs without a path; the traversal rows of each route; curb sides; RouteCutoff;
// cancellation.

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/solver_contract.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "resources/messages.h"
#include "route/TQRouteOutput.h"
#include "route/TQRouteSolver.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "solver/interfaces/time_aware_solver.h"
#include "tests/route/RouteSolveFixture.h"
#include "tests/route/RouteSolverTesting.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/OutputWriterFixture.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SolveSweep.h"
#include "tests/support/ThreadError.h"
#include "tests/support/TimeDependentDijkstra.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

using RoutePathSolveTest = RouteSolveFixture;

// One route through stops on junctions and partway along edges; on the grids and on Monaco the oracle's legs
// use one-way streets (restricted grid edges, single arcs of the road graph) where the routes must.
TEST_F(RoutePathSolveTest, TotalsAndCumulativeValuesAreTheSumsOfTheOraclesLegs) {
    struct Case {
        const char* what;
        std::function<void()> open;
        std::vector<Stop> stops;
    };

    const host::GridOptions twoWay{.asymmetry = 0.3};
    const host::GridOptions oneWay{.asymmetry = 0.3, .oneWayFraction = 0.25};
    const Case cases[] = {
        {"grid",
         [&] { OpenGrid({.rows = 7, .cols = 7, .spacing = 100.0, .seed = 5}, twoWay); },
         {J(1), E(10, 0.5, u"", 2.5), J(25), E(40, 0.25), J(49, u"", 1.0)}},
        {"grid with one-way streets",
         [&] { OpenGrid({.rows = 7, .cols = 7, .spacing = 100.0, .seed = 3}, oneWay); },
         {J(7), E(3, 0.75), J(43, u"", 0.5), E(55, 0.4), J(1)}},
        {"Monaco",
         [&] {
             std::unique_ptr<host::testing::ContextFixture> monaco;
             ASSERT_EQ(host::testing::ContextFixture::CreateOnDimacs(
                           kData / "roads/monaco.gr", kData / "roads/monaco.co", u"Route", &monaco),
                       S_OK);
             Open(std::move(monaco), u"Weight");
         },
         {J(1), E(300, 0.5, u"", 40.0), J(721), E(1200, 0.3), J(2164), J(100), E(2500, 0.6), J(1000)}},
    };
    for (const Case& c : cases) {
        for (const bool traversal : {true, false}) {
            SCOPED_TRACE(::testing::Message()
                         << c.what << (traversal ? ", traversal rows" : ", no traversal rows"));
            ASSERT_NO_FATAL_FAILURE(c.open());
            Place(c.stops);
            if (!traversal) {
                ASSERT_EQ(settings_->put_CreateTraversalResult(VARIANT_FALSE), S_OK);
                ASSERT_EQ(settings_->put_OutputLines(zantTQOutputLineNone), S_OK);
            }
            VARIANT_BOOL partial = VARIANT_TRUE;
            ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
            EXPECT_EQ(partial, VARIANT_FALSE);
            const std::vector<double> expected = OracleCumulative(c.stops);
            ExpectNearRelative(Column(u"Stops", u"Cumul_" + impedance_), expected);
            ExpectNearRelative(Column(u"Routes", u"Total_" + impedance_), {expected.back()});
            EXPECT_EQ(Column(u"Routes", u"StopCount"), std::vector<double>{double(c.stops.size())});
            EXPECT_EQ(Column(u"Routes", u"FirstStopID"), std::vector<double>{1.0});
            EXPECT_EQ(Column(u"Routes", u"LastStopID"), std::vector<double>{double(c.stops.size())});
            // The unnamed route takes the names of its end stops.
            EXPECT_EQ(RouteName(1), u"S1 - S" + platform::text::FromUtf8(std::to_string(c.stops.size())));
            ComPtr<ITraversalResult> rows;
            ASSERT_EQ(context_->get_TraversalResult(rows.GetAddressOf()), S_OK);
            EXPECT_EQ(rows != nullptr, traversal);
        }
    }
}

// Consecutive stops at one place make a leg of no length: the route is solved with its cost from the other
// legs.
TEST_F(RoutePathSolveTest, StopsAtOnePlaceMakeALegOfNoLength) {
    const struct {
        const char* what;
        std::vector<Stop> stops;
    } cases[] = {
        {"two stops on one junction", {J(20), J(20)}},
        {"a repeated junction inside a route", {J(1), J(20), J(20), J(36)}},
        {"two stops at one point of an edge", {E(10, 0.5), E(10, 0.5)}},
    };

    for (const auto& c : cases) {
        for (const bool traversal : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.what << (traversal ? ", traversal rows" : ""));
            ASSERT_NO_FATAL_FAILURE(
                OpenGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 5}, {.asymmetry = 0.3}));
            Place(c.stops);
            if (!traversal) {
                ASSERT_EQ(settings_->put_CreateTraversalResult(VARIANT_FALSE), S_OK);
                ASSERT_EQ(settings_->put_OutputLines(zantTQOutputLineNone), S_OK);
            }
            VARIANT_BOOL partial = VARIANT_TRUE;
            ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
            EXPECT_EQ(partial, VARIANT_FALSE);
            const std::vector<double> expected = OracleCumulative(c.stops);
            ExpectNearRelative(Column(u"Stops", u"Cumul_" + impedance_), expected);
            ExpectNearRelative(Column(u"Routes", u"Total_" + impedance_), {expected.back()});
        }
    }
}

// Every traversal row carries the RouteID of its route, and each route's rows add up to its total.
TEST_F(RoutePathSolveTest, TraversalRowsCarryTheirRoutesIdAndAddUpToItsTotal) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 9},
                                     {.asymmetry = 0.2, .turnCostFraction = 0.5}));
    Place({J(1, u"A", 1.0), E(12, 0.5, u"A"), J(36, u"A"), J(6, u"B", 2.0), J(31, u"B")});
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const std::vector<double> totals = Column(u"Routes", u"Total_Minutes");
    ASSERT_EQ(totals.size(), 2U);
    EXPECT_EQ(RouteName(1), u"A");
    EXPECT_EQ(RouteName(2), u"B");
    ComPtr<ITraversalResult> traversal;
    ASSERT_EQ(context_->get_TraversalResult(traversal.GetAddressOf()), S_OK);
    ASSERT_TRUE(traversal);
    std::map<double, double> sums;
    std::map<double, int> edgeRows;
    for (LONG type = 1; type <= 3; ++type) {
        ComPtr<IFeatureClass> rows;
        ASSERT_EQ(traversal->get_ElementClass(type, rows.GetAddressOf()), S_OK);
        for (const std::vector<double>& row : ReadRows(rows.Get(), {u"RouteID", u"Attr_Minutes"})) {
            ASSERT_TRUE(row[0] == 1.0 || row[0] == 2.0) << "type " << type << " RouteID " << row[0];
            sums[row[0]] += row[1];
            edgeRows[row[0]] += type == 2 ? 1 : 0;
        }
    }
    EXPECT_GT(edgeRows[1.0], 0);
    EXPECT_GT(edgeRows[2.0], 0);
    EXPECT_NEAR(sums[1.0], totals[0], 1e-9 * totals[0]);
    EXPECT_NEAR(sums[2.0], totals[1], 1e-9 * totals[1]);
}

// On the line, a stop reached 10 minutes before its window opens waits for it; one reached 5 minutes after
// its window closed is late by 5 and gets Status 6.
TEST_F(RoutePathSolveTest, TimeWindowsGiveWaitsViolationsAndStatusSix) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    const std::vector<LONG> oids = Place({J(1), J(2, u"", 5.0), J(3)});
    const double start = kWednesday + 8.0 / 24.0;
    ASSERT_NO_FATAL_FAILURE(UseStartTime(start, VARIANT_TRUE));
    ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
    SetStop(oids[1], u"TimeWindowStart", HxCore::Variant::Date(start + 20 * kMinute));
    SetStop(oids[2], u"TimeWindowEnd", HxCore::Variant::Date(start + 30 * kMinute));
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

    ExpectNearRelative(Column(u"Stops", u"Wait_Minutes"), {0.0, 10.0, 0.0});
    ExpectNearRelative(Column(u"Stops", u"Violation_Minutes"), {0.0, 0.0, 5.0});
    ExpectNearRelative(Column(u"Stops", u"CumulWait_Minutes"), {0.0, 10.0, 10.0});
    ExpectNearRelative(Column(u"Stops", u"CumulViolation_Minutes"), {0.0, 0.0, 5.0});
    EXPECT_EQ(Column(u"Stops", u"Status"), (std::vector<double>{0.0, 0.0, 6.0}));
    // Arrive 08:10, wait to 08:20, serve 5 minutes, arrive 08:35.
    ExpectSameTimes(Column(u"Stops", u"ArriveTimeUTC"), {start, start + 10 * kMinute, start + 35 * kMinute});
    ExpectSameTimes(Column(u"Stops", u"DepartTimeUTC"), {start, start + 25 * kMinute, start + 35 * kMinute});
    ExpectSameTimes(Column(u"Stops", u"ArriveTime"), Column(u"Stops", u"ArriveTimeUTC"));
    ExpectNearRelative(Column(u"Stops", u"Cumul_Minutes"), {0.0, 25.0, 35.0});
    ExpectNearRelative(Column(u"Routes", u"Total_Minutes"), {35.0});
    ExpectNearRelative(Column(u"Routes", u"TotalWait_Minutes"), {10.0});
    ExpectNearRelative(Column(u"Routes", u"TotalViolation_Minutes"), {5.0});
    ExpectSameTimes(Column(u"Routes", u"StartTimeUTC"), {start});
    ExpectSameTimes(Column(u"Routes", u"EndTimeUTC"), {start + 35 * kMinute});
}

// Two zones an hour apart on a grid: the start is local at the first stop (UTC-5 in January), every
// ArriveTime is local at its own stop and ArriveTimeUTC is the solve's clock.
TEST_F(RoutePathSolveTest, LocalAndUtcTimesFollowEachStopsZone) {
    ASSERT_NO_FATAL_FAILURE(
        OpenGrid({.rows = 8, .cols = 8, .spacing = 400.0, .seed = 2}, {.timeZoneBands = 2}));
    const std::vector<Stop> stops = {J(1), J(8, u"", 3.0), J(60), J(4)};
    Place(stops);
    ASSERT_NO_FATAL_FAILURE(UseStartTime(kWednesday + 8.0 / 24.0, VARIANT_FALSE));
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

    const std::vector<double> cumulative = OracleCumulative(stops);
    const double startUtc = kWednesday + 13.0 / 24.0;
    std::vector<double> arrivals = {startUtc};
    for (size_t i = 1; i < stops.size(); ++i) {
        arrivals.push_back(startUtc + (cumulative[i] - stops[i].added) * kMinute);
    }
    ExpectSameTimes(Column(u"Stops", u"ArriveTimeUTC"), arrivals);
    // Columns 0 to 3 are in zone 1 (UTC-5), 4 to 7 in zone 2 (UTC-4).
    const std::vector<double> offsets = {-5.0, -4.0, -5.0, -5.0};
    std::vector<double> local;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        local.push_back(arrivals[i] + offsets[i] / 24.0);
    }
    ExpectSameTimes(Column(u"Stops", u"ArriveTime"), local);
    ExpectSameTimes(Column(u"Stops", u"DepartTime"),
                    {local[0], local[1] + 3.0 * kMinute, local[2], local[3]});
    ExpectSameTimes(Column(u"Routes", u"StartTime"), {kWednesday + 8.0 / 24.0});
    ExpectSameTimes(Column(u"Routes", u"StartTimeUTC"), {startUtc});
}

// With a weekday rush hour on the Minutes, each leg is searched from its departure: the arrival at the stop
// before plus its service time. The long service at the second stop moves the next leg out of the rush.
TEST_F(RoutePathSolveTest, TimeDependentLegsAreSearchedFromTheirDepartures) {
    ASSERT_NO_FATAL_FAILURE(
        OpenGrid({.rows = 8, .cols = 8, .spacing = 400.0, .seed = 2}, {.rushHour = true}));
    const std::vector<Stop> stops = {J(1, u"", 4.0), J(36, u"", 45.0), J(64), J(8)};
    Place(stops);
    const double start = kWednesday + (8.0 + 35.0 / 60.0) / 24.0;
    ASSERT_NO_FATAL_FAILURE(UseStartTime(start, VARIANT_TRUE));
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

    host::oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    const host::oracle::TimeDependentDijkstra oracle(Model(), options);
    // A departure that also counted the service before it, as a check that the case tells them apart.
    std::vector<double> arrivals = {start};
    std::vector<double> doubled = {start};
    double total = stops[0].added;
    for (size_t i = 1; i < stops.size(); ++i) {
        const double departure = arrivals.back() + stops[i - 1].added * kMinute;
        const double cost = oracle.CostsFrom(stops[i - 1].eid, departure)[size_t(stops[i].eid - 1)];
        arrivals.push_back(departure + cost * kMinute);
        const double late = departure + stops[i - 1].added * kMinute;
        doubled.push_back(departure +
                          oracle.CostsFrom(stops[i - 1].eid, late)[size_t(stops[i].eid - 1)] * kMinute);
        total += cost + stops[i].added;
    }
    ASSERT_GT(std::abs(doubled[2] - arrivals[2]), 1e-3 * kMinute);
    ExpectSameTimes(Column(u"Stops", u"ArriveTimeUTC"), arrivals);
    // The writer reads the costs along the path at the same times.
    ExpectNearRelative(Column(u"Routes", u"Total_Minutes"), {total});
}

// Undated windows on a route without a start time are read for its first day; a route that runs into the
// next day is noted, by name when it has one.
TEST_F(RoutePathSolveTest, ARouteIntoTheNextDayIsNotedAsMultiDay) {
    struct Case {
        const char* what;
        std::u16string_view route;
        uint16_t note;
    };

    const Case cases[] = {{"unnamed", u"", kMsgMultiDayRoute}, {"named", u"Night", kMsgMultiDayRouteOf}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
        const std::vector<LONG> oids = Place({J(1, c.route), J(2, c.route, 30.0), J(3, c.route)});
        ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
        SetStop(oids[1], u"TimeWindowStart", HxCore::Variant::Date(23.75 / 24.0));
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        HxCore::String text;
        ASSERT_TRUE(c.route.empty() ? text.Assign(LoadMessageText(c.note))
                                    : text.Format(LoadMessageText(c.note), c.route));
        EXPECT_TRUE(HasMessage(text.View(), 0)) << platform::text::ToUtf8(text.View());
        // The route waits at the second stop until 23:45 of its first day and leaves it after midnight.
        const std::vector<double> departures = Column(u"Stops", u"DepartTime");
        ASSERT_EQ(departures.size(), 3U);
        EXPECT_EQ(std::floor(departures[2]) - std::floor(departures[0]), 1.0);

        // Within one day there is no note.
        SetStop(oids[1], u"TimeWindowStart", HxCore::Variant::Date(12.0 / 24.0));
        ASSERT_EQ(Solve(), S_OK);
        EXPECT_FALSE(HasMessage(text.View(), 0));
    }
}

// A leg without a path drops its route: Status 5 on the stop not reached, message 1076 naming the route and
// both stops (210 without a route name), no Routes row, and the partial flag. No route at all fails the
// solve.
TEST_F(RoutePathSolveTest, ALegWithoutAPathDropsItsRoute) {
    constexpr LONG kNoRouteCode = static_cast<LONG>(0x8004500A);
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    Place({J(1, u"R"), J(2, u"R"), J(4, u"R"), J(2, u"Z"), J(3, u"Z")});
    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    EXPECT_EQ(partial, VARIANT_TRUE);
    EXPECT_EQ(Column(u"Stops", u"Status"), (std::vector<double>{0, 0, 5, 0, 0}));
    ASSERT_EQ(Column(u"Routes", u"StopCount"), std::vector<double>{2.0});
    EXPECT_EQ(RouteName(1), u"Z");
    EXPECT_TRUE(HasMessage(u"No route for \"R\" from location \"S2\" to location \"S3\".", kNoRouteCode));

    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    Place({J(1), J(4)});
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045035));
    EXPECT_EQ(TakeThreadError().description, u"No solution found.");
    EXPECT_TRUE(HasMessage(u"No route from location \"S1\" to location \"S2\".", kNoRouteCode));
    EXPECT_EQ(Column(u"Stops", u"Status"), (std::vector<double>{0, 5}));
}

// A solve starts from reset outputs: the stops of a route the second solve drops (its stops now in two
// routes of one stop each) keep no Cumul_ value of the first.
TEST_F(RoutePathSolveTest, AStopOfARouteTheNextSolveDropsKeepsNothingFromTheLast) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    const std::vector<LONG> oids = Place({J(1, u"A"), J(2, u"A"), J(2, u"B"), J(3, u"B")});
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const std::vector<double> first = Column(u"Stops", u"Cumul_Minutes");
    ASSERT_EQ(first.size(), 4u);
    ExpectNearRelative(first, {0.0, 10.0, 0.0, 10.0});

    SetStop(oids[3], u"RouteName", HxCore::Variant(u"C"));
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const std::vector<double> second = Column(u"Stops", u"Cumul_Minutes");
    ASSERT_EQ(second.size(), 4u);
    ExpectNearRelative({second[0], second[1]}, OracleCumulative({J(1), J(2)}));
    EXPECT_TRUE(std::isnan(second[2])) << second[2];
    EXPECT_TRUE(std::isnan(second[3])) << second[3];
    ASSERT_EQ(Column(u"Routes", u"StopCount"), std::vector<double>{2.0});
}

// RouteCutoff bounds every leg: a cutoff below the 20-minute leg leaves it without a path.
TEST_F(RoutePathSolveTest, RouteCutoffBoundsEveryLeg) {
    struct Case {
        const char16_t* cutoff;
        bool solved;
    };

    for (const Case& c : {Case{u"25", true}, Case{u"15", false}}) {
        SCOPED_TRACE(platform::text::ToUtf8(c.cutoff));
        const platform::registry::ScopedValue cutoff(HKEY_CURRENT_USER, kMultiAStarSettingsKey,
                                                     u"RouteCutoff", c.cutoff);
        ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
        Place({J(1), J(3), J(2)});
        if (c.solved) {
            ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
            ExpectNearRelative(Column(u"Routes", u"Total_Minutes"), {30.0});
        } else {
            EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045035));
            EXPECT_EQ(Column(u"Stops", u"Status"), (std::vector<double>{0, 5, 0}));
        }
    }
}

// Two stops on the first edge of the line, on opposite sides of it, met travelling along it: the stop on
// the right of the vehicle gets curb approach 1, the other 2, as their SideOfEdge says.
TEST_F(RoutePathSolveTest, CurbApproachesFollowTheSideOfEdgeAndTheDirection) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    Place({J(1), E(1, 0.3, u"", 0.0, 20.0), E(1, 0.7, u"", 0.0, -20.0), J(3)});
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const std::vector<double> sides = Column(u"Stops", u"SideOfEdge");
    const std::vector<double> arrive = Column(u"Stops", u"ArriveCurbApproach");
    const std::vector<double> depart = Column(u"Stops", u"DepartCurbApproach");
    ASSERT_EQ(sides.size(), 4U);
    EXPECT_NE(sides[1], sides[2]);
    for (size_t i : {size_t(1), size_t(2)}) {
        const double expected = sides[i] == 1.0 ? 1.0 : 2.0;
        EXPECT_EQ(arrive[i], expected) << i;
        EXPECT_EQ(depart[i], expected) << i;
    }
    ExpectNearRelative(Column(u"Routes", u"Total_Minutes"), {20.0});
}

// A scaled-cost barrier doubles the middle half of the line's first edge: the legs cost what the scaled
// portions add up to, and the traversal rows split the edge at the barrier's bounds and add up to the total.
TEST_F(RoutePathSolveTest, ScaledCostBarriersSplitTheEdgesTheyCover) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    Place({J(1), E(1, 0.5), J(3)});
    const ComPtr<ITable> barriers = Class(u"PolylineBarriers");
    ComPtr<IRow> row;
    ASSERT_EQ(barriers->CreateRow(row.GetAddressOf()), S_OK);
    LONG type = -1;
    LONG factor = -1;
    ASSERT_EQ(barriers->FindField(HxCore::BString(u"BarrierType"), &type), S_OK);
    ASSERT_EQ(barriers->FindField(HxCore::BString(u"Attr_Minutes"), &factor), S_OK);
    ASSERT_EQ(row->put_Value(type, HxCore::Variant(int32_t{1})), S_OK);
    ASSERT_EQ(row->put_Value(factor, HxCore::Variant(2.0)), S_OK);
    ComPtr<ILocationRanges> ranges;
    ASSERT_EQ(host::testing::CreateObject(CLSID_LocationRanges, &ranges), S_OK);
    ASSERT_EQ(ranges->AddEdgeRange(1, host::EdgeDirection::kAlong, 0.25, 0.75), S_OK);
    ASSERT_EQ(ranges->AddEdgeRange(1, host::EdgeDirection::kAgainst, 0.25, 0.75), S_OK);
    ASSERT_EQ(QueryAs<ILocationRangesRow>(row.Get())->putref_Ranges(ranges.Get()), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

    // 2.5 plain and 2.5 doubled to the stop; 2.5 doubled, 2.5 plain and the second edge's 10 after it.
    ExpectNearRelative(Column(u"Stops", u"Cumul_Minutes"), {0.0, 7.5, 25.0});
    ComPtr<ITraversalResult> traversal;
    ASSERT_EQ(context_->get_TraversalResult(traversal.GetAddressOf()), S_OK);
    ComPtr<IFeatureClass> edges;
    ASSERT_EQ(traversal->get_ElementClass(2, edges.GetAddressOf()), S_OK);
    const std::vector<std::vector<double>> rows =
        ReadRows(edges.Get(), {u"EID", u"Attr_Minutes", u"Cumul_Minutes"});
    double sum = 0.0;
    int firstEdgeRows = 0;
    for (const std::vector<double>& edgeRow : rows) {
        sum += edgeRow[1];
        firstEdgeRows += edgeRow[0] == 1.0 ? 1 : 0;
    }
    EXPECT_NEAR(sum, 25.0, 1e-9);
    EXPECT_EQ(firstEdgeRows, 4);
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(rows.back()[2], 25.0, 1e-9);
}

// The traversal classes take the writer's attribute fields and "RouteID"; without a traversal result or
// route shapes there are none.
// A stop halfway along the first edge of the line, asked to be met on the right (1) or on the left (2) side
// of the vehicle: met travelling along the edge when that puts it on the asked side, else after a U-turn at
// J2, and left the same way; its curb approaches are the side asked for.
TEST_F(RoutePathSolveTest, CurbApproachesOfTheStopsDecideTheDirectionTheyAreMetIn) {
    for (const int32_t curb : {1, 2}) {
        SCOPED_TRACE(curb);
        ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
        const std::vector<LONG> oids = Place({J(1), E(1, 0.5, u"", 0.0, 20.0), J(3)});
        SetStop(oids[1], u"CurbApproach", HxCore::Variant(curb));
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const double side = Column(u"Stops", u"SideOfEdge")[1];
        const bool along = (curb == 1) == (side == 1.0);
        // Along: 5 to the stop, 15 on to J3. Against: 10 to J2 and 5 back; 5 to J1 and 20 to J3.
        ExpectNearRelative(Column(u"Stops", u"Cumul_Minutes"),
                           {0.0, along ? 5.0 : 15.0, along ? 20.0 : 40.0});
        EXPECT_EQ(Column(u"Stops", u"ArriveCurbApproach")[1], curb);
        EXPECT_EQ(Column(u"Stops", u"DepartCurbApproach")[1], curb);
    }
}

TEST_F(RoutePathSolveTest, TheTraversalClassesCarryTheRouteId) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    const auto impl = QueryAs<ITQSolverImpl>(settings_.Get());
    ComPtr<IUnknown> classes[3];
    ASSERT_EQ(impl->GetTraversalResultClasses(context_.Get(), classes[0].GetAddressOf(),
                                              classes[1].GetAddressOf(), classes[2].GetAddressOf()),
              S_OK);
    for (const ComPtr<IUnknown>& traversal : classes) {
        ASSERT_TRUE(traversal);
        const std::vector<std::u16string> names = FieldNames(QueryAs<IFields>(traversal.Get()).Get());
        ASSERT_GE(names.size(), 3u);
        EXPECT_EQ(std::vector<std::u16string>(names.end() - 3, names.end()),
                  (std::vector<std::u16string>{u"RouteID", u"Attr_Minutes", u"Cumul_Minutes"}));
    }
    ComPtr<IUnknown> out;
    EXPECT_EQ(
        impl->GetTraversalResultClasses(nullptr, out.GetAddressOf(), out.GetAddressOf(), out.GetAddressOf()),
        E_INVALIDARG);
    EXPECT_EQ(
        impl->GetTraversalResultClasses(context_.Get(), nullptr, out.GetAddressOf(), out.GetAddressOf()),
        E_POINTER);

    Place({J(1), J(3)});
    ASSERT_EQ(settings_->put_CreateTraversalResult(VARIANT_FALSE), S_OK);
    ASSERT_EQ(settings_->put_OutputLines(zantTQOutputLineNone), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    for (ComPtr<IUnknown>& traversal : classes) {
        traversal.Reset();
    }
    ASSERT_EQ(impl->GetTraversalResultClasses(context_.Get(), classes[0].GetAddressOf(),
                                              classes[1].GetAddressOf(), classes[2].GetAddressOf()),
              S_OK);
    EXPECT_FALSE(classes[0] || classes[1] || classes[2]);
}

// A start time that cannot be converted at the first stop, or that the network refuses to prepare for, ends
// the solve with its own error.
TEST_F(RoutePathSolveTest, AStartTimeThatFailsEndsTheSolve) {
    struct Case {
        const char* what;
        const char* operation;
        HRESULT expected;
        std::u16string description;  // empty: not checked
    };

    const Case cases[] = {
        {"the conversion to UTC fails", "INetworkQuery.LocalToUTC", static_cast<HRESULT>(0x8004510A),
         u"Unable to perform time zone conversion for Stops (ObjectID = 1)."},
        {"the network refuses the start time", "INetworkQuery.PrepareTime", static_cast<HRESULT>(0x8004511F),
         u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(
            OpenGrid({.rows = 4, .cols = 4, .spacing = 400.0, .seed = 2}, {.timeZoneBands = 2}));
        Place({J(1), J(16)});
        ASSERT_NO_FATAL_FAILURE(UseStartTime(kWednesday + 8.0 / 24.0, VARIANT_FALSE));
        host::testing::ScopedHooks hooks;
        host::testing::FailAt(c.operation, 1, E_FAIL);
        EXPECT_EQ(Solve(), c.expected);
        const auto error = TakeThreadError();
        if (!c.description.empty()) {
            EXPECT_EQ(error.description, c.description);
        }
        EXPECT_TRUE(Column(u"Routes", u"StopCount").empty());
    }
}

// Every allocation of copying a long leg into the writer fails once in turn: the copy fails with
// E_OUTOFMEMORY instead of leaving a gap in the route.
TEST_F(RoutePathSolveTest, AFailedCopyOfALegFailsInsteadOfLeavingAGap) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    Place({J(1), J(3)});
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    TQRouteOutput writer;
    ASSERT_EQ(writer.Bind(context_.Get(), nullptr, false, false, false, 0), S_OK)
        << platform::text::ToUtf8(TakeThreadError().description);
    std::vector<PathRecord> path(3000);
    for (size_t i = 0; i < path.size(); ++i) {
        path[i] = {1, 2, 0, i + 1 < path.size() ? &path[i + 1] : nullptr, 1, 0.0, 1.0};
    }
    solver::SearchLocation from;
    from.ElementType = solver::SearchLocation::kJunction;
    from.ElementEID = 1;
    from.Index = 1;
    solver::SearchLocation to = from;
    to.Index = 2;
    HRESULT hr = S_OK;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] { (void)writer.DiscardRoute(); }, [&] { hr = writer.AppendLeg(from, to, path.data()); },
        [&](bool triggered) {
            EXPECT_EQ(hr, triggered ? E_OUTOFMEMORY : S_OK);
            if (!triggered) {
                EXPECT_EQ(writer.RouteStops().size(), 2U);
            }
        });
    EXPECT_GT(failures, 0u);
}

// Every allocation of a whole solve of two routes fails once in turn: the solve fails with E_OUTOFMEMORY
// or gives the outputs of a clean solve, and the next solve gives them again.
TEST_F(RoutePathSolveTest, EveryAllocationOfASolveCanFail) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    Place({J(1, u"A"), E(1, 0.5, u"A"), J(3, u"A"), J(4, u"B"), J(5, u"B")});
    const auto outputs = [&] {
        return testsupport::RowsText(ReadRows(Class(u"Routes").Get(), {u"StopCount", u"Total_Minutes"})) +
               testsupport::RowsText(
                   ReadRows(Class(u"Stops").Get(), {u"Sequence", u"Status", u"Cumul_Minutes"}));
    };
    const testsupport::SolveSweepResult sweep =
        testsupport::SweepSolveAllocations([&] { return Solve(); }, outputs);
    EXPECT_GT(sweep.failed, 0u);
}

// The writer's schedule of three stops (service 0, 5, 0; legs of 10): from a given start, or without one
// the latest start that keeps the windows, taken back from their ends, else from their starts.
TEST_F(RoutePathSolveTest, TheScheduleStartsAtTheLatestTimeTheWindowsAllow) {
    struct Case {
        const char* what;
        double start;
        double ends[3];
        double arrivals[3];
        double waits[3];
        double violations[3];
    };

    constexpr double kOpen = StopTimeWindow::kNoEnd;
    const Case cases[] = {
        {"window ends", 0.0, {kOpen, 120.0, 150.0}, {110.0, 120.0, 135.0}, {0, 0, 0}, {0, 0, 0}},
        {"no window ends", 0.0, {kOpen, kOpen, kOpen}, {90.0, 100.0, 115.0}, {0, 0, 0}, {0, 0, 0}},
        {"an early start", 50.0, {kOpen, 120.0, 150.0}, {50.0, 60.0, 115.0}, {0, 40.0, 0}, {0, 0, 0}},
        {"a late start", 200.0, {kOpen, 120.0, 150.0}, {200.0, 210.0, 225.0}, {0, 0, 0}, {0, 90.0, 75.0}},
    };
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    Place({J(1), J(2), J(3)});
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TQRouteOutput writer;
        ASSERT_EQ(writer.Bind(context_.Get(), nullptr, false, false, true, 0), S_OK);
        PathRecord record = {1, 2, 0, nullptr, 1, 0.0, 1.0};
        solver::SearchLocation stops[3];
        for (int i = 0; i < 3; ++i) {
            stops[i].ElementType = solver::SearchLocation::kJunction;
            stops[i].ElementEID = i + 1;
            stops[i].Index = i + 1;
            stops[i].StartCost = i == 1 ? 5.0 : 0.0;
        }
        ASSERT_EQ(writer.AppendLeg(stops[0], stops[1], &record), S_OK);
        ASSERT_EQ(writer.AppendLeg(stops[1], stops[2], &record), S_OK);
        StopSchedule schedule[3];
        const double starts[3] = {0.0, 100.0, 0.0};
        for (int i = 0; i < 3; ++i) {
            schedule[i].windowStart = starts[i];
            schedule[i].windowEnd = c.ends[i];
            schedule[i].legCost = i == 0 ? 0.0 : 10.0;
        }
        ASSERT_EQ(writer.ScheduleRoute(schedule, c.start), S_OK);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(schedule[i].arrival, c.arrivals[i]) << "stop " << i + 1;
            EXPECT_DOUBLE_EQ(schedule[i].wait, c.waits[i]) << "stop " << i + 1;
            EXPECT_DOUBLE_EQ(schedule[i].violation, c.violations[i]) << "stop " << i + 1;
            EXPECT_DOUBLE_EQ(schedule[i].serviceStart, c.arrivals[i] + c.waits[i]) << "stop " << i + 1;
        }
    }
    // With the start time in use the schedule needs its start.
    TQRouteOutput timed;
    ASSERT_EQ(timed.Bind(context_.Get(), nullptr, false, true, true, 0), S_OK);
    solver::SearchLocation stop;
    PathRecord record = {1, 2, 0, nullptr, 1, 0.0, 1.0};
    ASSERT_EQ(timed.AppendLeg(stop, stop, &record), S_OK);
    StopSchedule two[2];
    EXPECT_EQ(timed.ScheduleRoute(two, 0.0), E_UNEXPECTED);
}

// The progressor steps once per route and names each: "Computing "Routes" for "A"", and for the unnamed
// route "Computing "Routes"".
TEST_F(RoutePathSolveTest, TheProgressorNamesEachRoute) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named);
        ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
        if (named) {
            Place({J(1, u"A"), J(2, u"A"), J(2, u"B"), J(3, u"B")});
        } else {
            Place({J(1), J(3)});
        }
        ComPtr<ITrackCancel> cancel;
        ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
        ComPtr<IStepProgressor> progressor;
        ASSERT_EQ(cancel->get_Progressor(progressor.GetAddressOf()), S_OK);
        ASSERT_TRUE(progressor);
        ASSERT_EQ(Solve(nullptr, cancel.Get()), S_OK)
            << platform::text::ToUtf8(TakeThreadError().description);
        LONG steps = 0;
        LONG count = 0;
        ASSERT_EQ(progressor->get_StepCount(&steps), S_OK);
        ASSERT_EQ(progressor->get_MessageCount(&count), S_OK);
        // A step per route, and one for the true shapes.
        EXPECT_EQ(steps, named ? 3 : 2);
        std::vector<std::u16string> texts;
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString text;
            ASSERT_EQ(progressor->GetMessageAt(i, &text), S_OK);
            texts.emplace_back(text.View());
        }
        const std::vector<std::u16string> expected =
            named ? std::vector<std::u16string>{u"Computing \"Routes\" for \"A\"",
                                                u"Computing \"Routes\" for \"B\"", u"Writing \"Routes\""}
                  : std::vector<std::u16string>{u"Computing \"Routes\"", u"Writing \"Routes\""};
        EXPECT_EQ(texts, expected);
    }
}

TEST_F(RoutePathSolveTest, ACancelledSearchFailsTheSolve) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    Place({J(1), J(3)});
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    ASSERT_EQ(cancel->Cancel(), S_OK);
    EXPECT_EQ(Solve(nullptr, cancel.Get()), E_ABORT);
    EXPECT_EQ(TakeThreadError().description, u"Solve operation cancelled by user.");
    EXPECT_TRUE(Column(u"Routes", u"StopCount").empty());
}

}  // namespace
}  // namespace meridane::testing
