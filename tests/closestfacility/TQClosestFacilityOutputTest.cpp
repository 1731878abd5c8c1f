// The CFRoutes writer through closest facility solves on the hand network and on grids: traversal rows and
// their cumulative values in both directions of writing, the attribute totals, curb sides, start and end
// times across time zones, chunked output through the scratch classes (ranked across facility chunks, sorted
// by field names that hold commas, kept on a failed read, gone after success, failure and cancellation), and
// an incident without a facility.

#include "closestfacility/TQClosestFacilityOutput.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"
#include "host/model/NetworkBuilder.h"
#include "host/solve/TraversalResult.h"
#include "platform/os/registry.h"

#include "tests/closestfacility/ClosestFacilitySolveFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ThreadError.h"
#include "tests/support/TimeDependentDijkstra.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;
using Rows = std::vector<std::vector<HxCore::Variant>>;

double Number(const HxCore::Variant& v) {
    return v.vt == VT_R8 || v.vt == VT_DATE ? v.dblVal
                                            : (v.vt == VT_I4 ? v.lVal : (v.vt == VT_I2 ? v.iVal : NAN));
}

class ClosestFacilityOutputTest : public ClosestFacilitySolveFixture {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(SetUpOn(host::testing::BuildHandNetwork(), u"Minutes")); }

    void Accumulate(std::initializer_list<const char16_t*> names) {
        ComPtr<IStringArray> list;
        ASSERT_EQ(host::testing::CreateObject(CLSID_StringArray, &list), S_OK);
        for (const char16_t* name : names) {
            ASSERT_EQ(list->Add(HxCore::BString(name)), S_OK);
        }
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_AccumulateAttributeNames(list.Get()),
                  S_OK);
    }

    // CFRoutes rows keyed by (IncidentID, FacilityID).
    std::map<std::pair<LONG, LONG>, std::vector<HxCore::Variant>> RoutesByPair(
        const std::vector<std::u16string>& fields) const {
        std::vector<std::u16string> all = {u"IncidentID", u"FacilityID"};
        all.insert(all.end(), fields.begin(), fields.end());
        std::map<std::pair<LONG, LONG>, std::vector<HxCore::Variant>> byPair;
        for (auto& row : ReadRows(Class(u"CFRoutes").Get(), all)) {
            byPair[{row[1].lVal, row[2].lVal}] = row;
        }
        return byPair;
    }
};

// Written from the route's end (travelling from the facility, searched from the incidents), the rows count
// from the route's start once reversed; a later route without turn rows leaves the earlier route's turn row
// as it is. Written from the start, they count up in row order.
TEST_F(ClosestFacilityOutputTest, TraversalRowsCountFromTheRouteStartInBothDirectionsOfWriting) {
    struct Case {
        const char* what;
        LONG direction;
        // Per incident (at J9, then at J6): the edge rows' Cumul_Minutes in travel order.
        std::vector<std::vector<double>> minutes;
        std::vector<double> turnCumulative;
        bool forwardOrder;
    };

    const Case cases[] = {
        // F(J5) -> e4 -> J6 -> turn 0.5 -> e11 -> J9, and F -> e4 -> J6.
        {"from the facility", zantTQTravelDirectionFromFacility, {{1.0, 2.5}, {1.0}}, {1.5}, false},
        // J9 -> e11 -> J6 -> e4 -> F: no stored turn on the way back.
        {"to the facility", zantTQTravelDirectionToFacility, {{1.0, 2.0}, {1.0}}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        const std::vector<LONG> incidents = PlacePoints(u"Incidents", {{u"I9", 100, 200}, {u"I6", 100, 100}});
        const std::vector<LONG> facilities = PlacePoints(u"Facilities", {{u"F5", 0, 100}});
        ASSERT_EQ(Settings()->put_TravelDirection(c.direction), S_OK);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

        const Rows routes = ReadRows(Class(u"CFRoutes").Get(), {u"IncidentID", u"Total_Minutes"});
        ASSERT_EQ(routes.size(), 2u);
        std::map<LONG, LONG> routeOfIncident;
        for (size_t r = 0; r < routes.size(); ++r) {
            routeOfIncident[routes[r][1].lVal] = routes[r][0].lVal;
            EXPECT_DOUBLE_EQ(Number(routes[r][2]), c.minutes[r].back());
        }
        const Rows edges = ReadRows(TraversalClass(2).Get(), {u"RouteID", u"Attr_Minutes", u"Cumul_Minutes"});
        for (size_t i = 0; i < incidents.size(); ++i) {
            SCOPED_TRACE(i);
            std::vector<double> minutes;
            for (const auto& row : edges) {
                if (row[1].lVal == routeOfIncident[incidents[i]]) {
                    minutes.push_back(Number(row[3]));
                }
            }
            // Rows written from the route's end come in reverse travel order.
            if (!c.forwardOrder) {
                std::reverse(minutes.begin(), minutes.end());
            }
            EXPECT_EQ(minutes, c.minutes[i]);
        }
        const Rows turns = ReadRows(TraversalClass(3).Get(), {u"RouteID", u"Attr_Minutes", u"Cumul_Minutes"});
        ASSERT_EQ(turns.size(), c.turnCumulative.size());
        for (size_t t = 0; t < turns.size(); ++t) {
            EXPECT_EQ(turns[t][1].lVal, routeOfIncident[incidents[0]]);
            EXPECT_DOUBLE_EQ(Number(turns[t][2]), 0.5);
            EXPECT_DOUBLE_EQ(Number(turns[t][3]), c.turnCumulative[t]);
        }
        // Every junction row belongs to a route of the solve.
        for (const auto& row : ReadRows(TraversalClass(1).Get(), {u"RouteID"})) {
            EXPECT_TRUE(row[1].lVal == routes[0][0].lVal || row[1].lVal == routes[1][0].lVal);
        }
        (void)facilities;
    }
}

// An end on the left of an edge reached against its digitised direction is on the vehicle's right (1); on
// the right of it, the left (2). Two ends on one junction have no path element, and no side.
TEST_F(ClosestFacilityOutputTest, CurbSidesFollowTheSideOfTheEdgeAndTheDirectionOfTravel) {
    const std::vector<LONG> incidents = PlacePoints(u"Incidents", {{u"IE", 300, -10}, {u"IJ", 400, 100}});
    const std::vector<LONG> facilities =
        PlacePoints(u"Facilities", {{u"FL", 50, 10}, {u"FR", 50, -10}, {u"FJ", 400, 100}});
    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(3), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const auto routes = RoutesByPair({u"IncidentCurbApproach", u"FacilityCurbApproach"});
    const auto curb = [&](LONG incident, LONG facility, int side) {
        const auto found = routes.find({incident, facility});
        return found == routes.end() ? -1.0 : Number(found->second[3 + side]);
    };
    // IE lies right of e3 (digitised east) and leaves it westwards: on the vehicle's left.
    EXPECT_EQ(curb(incidents[0], facilities[0], 0), 2.0);
    EXPECT_EQ(curb(incidents[0], facilities[0], 1), 1.0);
    EXPECT_EQ(curb(incidents[0], facilities[1], 1), 2.0);
    // Eastwards IE is on the vehicle's right.
    EXPECT_EQ(curb(incidents[0], facilities[2], 0), 1.0);
    const auto same = routes.find({incidents[1], facilities[2]});
    ASSERT_NE(same, routes.end());
    EXPECT_EQ(same->second[3].vt, VT_NULL);
    EXPECT_EQ(same->second[4].vt, VT_NULL);
}

// Each row gets its own shape: the dissolved path of its edges (its key is the row's ObjectID) or a straight
// line between its two ends. A route of no length (incident on its facility) keeps an empty shape and shifts
// no other row's; it is no failure to make a geometry.
TEST_F(ClosestFacilityOutputTest, RouteShapesBelongToTheirOwnRows) {
    struct Case {
        const char* what;
        LONG lines;
        LONG direction;
        // Per incident (J9, J5, J6): the shape's length, -1 for none.
        std::vector<double> lengths;
    };

    const Case cases[] = {
        {"true shapes", zantTQOutputLineTrueShape, zantTQTravelDirectionToFacility, {200, -1, 100}},
        {"true shapes from the facility",
         zantTQOutputLineTrueShapeWithMeasure,
         zantTQTravelDirectionFromFacility,
         {200, -1, 100}},
        {"straight lines",
         zantTQOutputLineStraight,
         zantTQTravelDirectionToFacility,
         {std::hypot(100, 100), 0, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        const std::vector<LONG> incidents =
            PlacePoints(u"Incidents", {{u"I9", 100, 200}, {u"I5", 0, 100}, {u"I6", 100, 100}});
        PlacePoints(u"Facilities", {{u"F5", 0, 100}});
        ASSERT_EQ(Settings()->put_OutputLines(c.lines), S_OK);
        ASSERT_EQ(Settings()->put_TravelDirection(c.direction), S_OK);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const Rows routes = ReadRows(Class(u"CFRoutes").Get(), {u"IncidentID", u"Shape"});
        ASSERT_EQ(routes.size(), 3u);
        for (size_t r = 0; r < routes.size(); ++r) {
            SCOPED_TRACE(r);
            EXPECT_EQ(routes[r][1].lVal, incidents[r]);
            double length = -1.0;
            if (routes[r][2].vt == VT_UNKNOWN && routes[r][2].punkVal) {
                const ComPtr<IPolyline> line = QueryAs<IPolyline>(routes[r][2].punkVal);
                VARIANT_BOOL empty = VARIANT_TRUE;
                ASSERT_EQ(line->get_IsEmpty(&empty), S_OK);
                if (empty == VARIANT_FALSE) {
                    ASSERT_EQ(line->get_Length(&length), S_OK);
                } else {
                    length = 0.0;
                }
            }
            if (c.lengths[r] < 0) {
                EXPECT_LE(length, 0.0);
            } else {
                EXPECT_NEAR(length, c.lengths[r], 1e-9);
            }
        }
        for (const auto& message : host::testing::ReadMessages(messages_.Get())) {
            EXPECT_EQ(message.text.find(u"could not generate the geometry"), std::u16string::npos);
        }
    }
}

// An incident whose cutoff keeps every facility out gets message 1060; the solve succeeds as a partial one.
TEST_F(ClosestFacilityOutputTest, AnIncidentWithoutAFacilityMakesThePartialSolution) {
    const std::vector<LONG> incidents = PlacePoints(u"Incidents", {{u"Near", 100, 100}, {u"Cut", 400, 0}});
    PlacePoints(u"Facilities", {{u"F5", 0, 100}});
    const ComPtr<ITable> table = Class(u"Incidents");
    ComPtr<IRow> row;
    ASSERT_EQ(table->GetRow(incidents[1], row.GetAddressOf()), S_OK);
    LONG cutoff = -1;
    ASSERT_EQ(table->FindField(HxCore::BString(u"Cutoff_Minutes"), &cutoff), S_OK);
    ASSERT_EQ(row->put_Value(cutoff, HxCore::Variant(0.5)), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    EXPECT_EQ(partial, VARIANT_TRUE);
    const Rows routes = ReadRows(Class(u"CFRoutes").Get(), {u"IncidentID"});
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0][1].lVal, incidents[0]);
    const auto messages = host::testing::ReadMessages(messages_.Get());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, u"No \"Facilities\" found for \"Cut\" in \"Incidents\".");
    EXPECT_EQ(static_cast<uint32_t>(messages.back().code), 0x80045043u);
}

// An incident off the network refuses the solve when invalid locations are not ignored; ignored (the
// default), it is left out and the solution is partial.
TEST_F(ClosestFacilityOutputTest, AnUnlocatedIncidentRefusesTheSolveUnlessIgnored) {
    const std::vector<LONG> incidents = PlacePoints(u"Incidents", {{u"On", 100, 100}, {u"Off", 1e7, 1e7}});
    PlacePoints(u"Facilities", {{u"F5", 0, 100}});
    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    EXPECT_EQ(partial, VARIANT_TRUE);
    const Rows routes = ReadRows(Class(u"CFRoutes").Get(), {u"IncidentID"});
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0][1].lVal, incidents[0]);
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_IgnoreInvalidLocations(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x8004502C));
    EXPECT_EQ(TakeThreadError().description, u"Invalid locations detected.");
}

// A straight line from an incident without a point stays empty, and message 1128 names the incidents.
TEST_F(ClosestFacilityOutputTest, AStraightLineFromAnIncidentWithoutAPointIsReported) {
    const std::vector<LONG> incidents = PlacePoints(u"Incidents", {{u"I6", 100, 100}});
    PlacePoints(u"Facilities", {{u"F5", 0, 100}});
    ComPtr<IRow> row;
    ASSERT_EQ(Class(u"Incidents")->GetRow(incidents[0], row.GetAddressOf()), S_OK);
    ASSERT_EQ(QueryAs<IFeature>(row.Get())->putref_Shape(nullptr), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    ASSERT_EQ(Settings()->put_OutputLines(zantTQOutputLineStraight), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const auto messages = host::testing::ReadMessages(messages_.Get());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text,
              u"One or more \"CFRoutes\" has an empty geometry due to an empty geometry in \"Incidents\".");
    EXPECT_EQ(messages.back().code, 0);
}

// A facility chunk size below the facility count with the hierarchy on: every incident's facilities are
// ranked over all chunks and cut to its count, as in one piece. The scratch classes go at the end.
TEST_F(ClosestFacilityOutputTest, FacilityChunksRankEachIncidentsFacilitiesAcrossTheChunks) {
    ClosestFacilitySolverTest::SetUp();
    host::GridOptions options;
    options.asymmetry = 0.3;
    options.hierarchyLevels = 2;
    options.hierarchySpacing = 3;
    ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid({.rows = 7, .cols = 7, .spacing = 100.0, .seed = 5},
                                                          options, u"Grid", &grid_),
              S_OK);
    impedance_ = u"Minutes";
    ASSERT_NO_FATAL_FAILURE(BuildContext());
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_UseHierarchy(VARIANT_TRUE), S_OK);
    Place(u"Incidents", {1, 25, 49, 7});
    Place(u"Facilities", {2, 11, 17, 25, 33, 40, 46, 43});
    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(3), S_OK);
    ASSERT_EQ(Settings()->put_CreateTraversalResult(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const std::vector<Route> whole = Routes();
    ASSERT_EQ(whole.size(), 12u);
    for (const int32_t size : {3, 1}) {
        SCOPED_TRACE(size);
        const platform::registry::ScopedValue chunk(HKEY_CURRENT_USER, kChunkKey, u"FacilityChunkSize", size);
        host::testing::ScopedHooks hooks;
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        ExpectSameRoutes(Routes(), whole);
        EXPECT_EQ(host::testing::CallCount("IDataset.Delete"), 2u);
        // Without a traversal result asked for, none stays.
        EXPECT_FALSE(TraversalClass(2));
    }
}

// The rows of chunks are sorted by the impedance's total, whose field name holds a comma; an accumulated
// attribute gets its total too.
TEST_F(ClosestFacilityOutputTest, ChunkedRowsSortByATotalWhoseNameHoldsAComma) {
    host::NetworkBuilder b("Commas");
    const int32_t cost = b.AddCostAttribute("Drive, Minutes", host::Units::Minutes);
    const int32_t fuel = b.AddCostAttribute("Fuel", host::Units::Unknown);
    for (int32_t j = 0; j < 5; ++j) {
        b.AddJunction(100.0 * j, 0.0);
    }
    for (int32_t e = 1; e < 5; ++e) {
        host::EdgeSpec edge;
        edge.fromJunction = e;
        edge.toJunction = e + 1;
        edge.values = {{cost, 1.0 * e, 1.0 * e}, {fuel, 10.0 * e, 10.0 * e}};
        b.AddEdge(std::move(edge));
    }
    const host::NetworkResult built = b.Build();
    ASSERT_NO_FATAL_FAILURE(SetUpOn(built, u"Drive, Minutes"));
    Accumulate({u"Fuel"});
    ASSERT_NO_FATAL_FAILURE(BuildContext());
    const std::vector<LONG> incidents = PlacePoints(u"Incidents", {{u"A", 0, 0}, {u"B", 400, 0}});
    const std::vector<LONG> facilities = PlacePoints(u"Facilities", {{u"F3", 200, 0}, {u"F2", 100, 0}});
    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(2), S_OK);
    const platform::registry::ScopedValue force(HKEY_CURRENT_USER, kChunkKey, u"ForceChunking", 1);
    const platform::registry::ScopedValue chunk(HKEY_CURRENT_USER, kChunkKey, u"IncidentChunkSize", 1);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const Rows routes = ReadRows(Class(u"CFRoutes").Get(), {u"IncidentID", u"FacilityID", u"FacilityRank",
                                                            u"Total_Drive, Minutes", u"Total_Fuel"});
    ASSERT_EQ(routes.size(), 4u);
    // A: F2 (1) before F3 (3); B: F3 (7) before F2 (9).
    const std::vector<std::vector<double>> expected = {{1.0 * incidents[0], 1.0 * facilities[1], 1, 1},
                                                       {1.0 * incidents[0], 1.0 * facilities[0], 2, 3},
                                                       {1.0 * incidents[1], 1.0 * facilities[0], 1, 7},
                                                       {1.0 * incidents[1], 1.0 * facilities[1], 2, 9}};
    for (size_t r = 0; r < routes.size(); ++r) {
        for (size_t c = 0; c < 4; ++c) {
            EXPECT_DOUBLE_EQ(Number(routes[r][c + 1]), expected[r][c]) << r << ", " << c;
        }
        EXPECT_DOUBLE_EQ(Number(routes[r][5]), 10.0 * expected[r][3]);
    }
}

// The route times on a grid of two time zones (UTC-5 in the west, UTC-4 in the east) in January: a start
// time at the incidents in the west, and an end time at the facilities in the east, where the rows are
// written from the route's end.
TEST_F(ClosestFacilityOutputTest, RouteTimesRunFromTheTimeOfDayInTheZonesOfTheirEnds) {
    constexpr double kHour = 1.0 / 24.0;
    // 2026-01-15 08:00.
    constexpr double kTime = 46037.0 + 8.0 * kHour;

    struct Case {
        const char* what;
        ULONG usage;
    };

    for (const Case& c :
         {Case{"start time", zantTQTimeOfDayUseAsStartTime}, Case{"end time", zantTQTimeOfDayUseAsEndTime}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SetUpGrid(2));
        Place(u"Incidents", {1, 15});
        Place(u"Facilities", {7, 42});
        const auto time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
        ASSERT_EQ(time->put_TimeOfDay(kTime), S_OK);
        ASSERT_EQ(time->put_TimeOfDayUsage(c.usage), S_OK);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const Rows routes = ReadRows(Class(u"CFRoutes").Get(), {u"Total_Minutes", u"StartTime", u"EndTime",
                                                                u"StartTimeUTC", u"EndTimeUTC"});
        ASSERT_EQ(routes.size(), 2u);
        for (const auto& row : routes) {
            const double duration = Number(row[1]) / 1440.0;
            ASSERT_GT(duration, 0.0);
            const bool start = c.usage == zantTQTimeOfDayUseAsStartTime;
            // The time of day is local at the side where it applies: the incidents (-5) or the facilities
            // (-4).
            const double utcStart = start ? kTime + 5 * kHour : kTime + 4 * kHour - duration;
            EXPECT_NEAR(Number(row[4]), utcStart, 1e-9);
            EXPECT_NEAR(Number(row[5]), utcStart + duration, 1e-9);
            EXPECT_NEAR(Number(row[2]), utcStart - 5 * kHour, 1e-9);
            EXPECT_NEAR(Number(row[3]), utcStart + duration - 4 * kHour, 1e-9);
            for (size_t f = 2; f <= 5; ++f) {
                EXPECT_EQ(row[f].vt, VT_DATE);
            }
        }
        // Written from the end, the last edge row of each route in travel order (its first in row order)
        // carries the route's total.
        const Rows edges = ReadRows(TraversalClass(2).Get(), {u"RouteID", u"Cumul_Minutes"});
        for (const auto& route : routes) {
            double highest = 0.0;
            for (const auto& edge : edges) {
                if (edge[1].lVal == route[0].lVal) {
                    highest = std::max(highest, Number(edge[2]));
                }
            }
            EXPECT_NEAR(highest, Number(route[1]), 1e-9);
        }
    }
}

// The time of day cannot be taken to UTC at the first location of the search side: 1472 names it.
TEST_F(ClosestFacilityOutputTest, AStartTimeThatCannotBeConvertedRefusesTheSolve) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid(2));
    Place(u"Incidents", {1, 15});
    Place(u"Facilities", {7});
    ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get())
                  ->put_TimeOfDayUsage(zantTQTimeOfDayUseAsStartTime),
              S_OK);
    host::testing::ScopedHooks hooks;
    host::testing::FailAt("INetworkQuery.LocalToUTC", 1, E_FAIL);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x8004510A));
    EXPECT_EQ(TakeThreadError().description,
              u"Unable to perform time zone conversion for Incidents (ObjectID = 1).");
}

// Added costs of the facilities and the incident count in the ranking and in the totals: two facilities on
// one junction are kept apart by theirs.
TEST_F(ClosestFacilityOutputTest, AddedCostsCountInTheRanksAndTheTotals) {
    ASSERT_NO_FATAL_FAILURE(SetUpGrid(0));
    const std::vector<LONG> incidents = Place(u"Incidents", {1});
    const std::vector<LONG> facilities = Place(u"Facilities", {20, 20, 49});
    const auto setAdded = [&](std::u16string_view className, LONG oid, double added) {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        ASSERT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
        LONG field = -1;
        ASSERT_EQ(table->FindField(HxCore::BString(u"Attr_Minutes"), &field), S_OK);
        ASSERT_EQ(row->put_Value(field, HxCore::Variant(added)), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    };
    setAdded(u"Incidents", incidents[0], 0.25);
    setAdded(u"Facilities", facilities[0], 5.0);
    setAdded(u"Facilities", facilities[1], 1.0);
    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(3), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

    host::oracle::OracleOptions options;
    options.costAttribute = "Minutes";
    const std::vector<double> costs = host::oracle::NodeGraph(*grid_->Model(), options).DistancesFrom(1);
    std::vector<std::pair<double, LONG>> expected = {
        {costs[19] + 5.0, facilities[0]}, {costs[19] + 1.0, facilities[1]}, {costs[48], facilities[2]}};
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const Rows routes =
        ReadRows(Class(u"CFRoutes").Get(), {u"FacilityID", u"FacilityRank", u"Total_Minutes"});
    ASSERT_EQ(routes.size(), 3u);
    for (size_t r = 0; r < routes.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(routes[r][1].lVal, expected[r].second);
        EXPECT_EQ(routes[r][2].lVal, static_cast<LONG>(r + 1));
        EXPECT_NEAR(Number(routes[r][3]), expected[r].first + 0.25, 1e-9);
    }
}

// A traversal result for more than 100 incident-facility pairs may go to scratch storage; 100 stay in memory.
TEST_F(ClosestFacilityOutputTest, TheTraversalResultOfMoreThanAHundredPairsMayUseScratchStorage) {
    for (const auto& [facilities, scratch] : {std::pair{10, false}, std::pair{11, true}}) {
        SCOPED_TRACE(facilities);
        ASSERT_NO_FATAL_FAILURE(SetUpGrid(0));
        Place(u"Incidents", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
        std::vector<int32_t> junctions;
        for (int32_t f = 0; f < facilities; ++f) {
            junctions.push_back(20 + f);
        }
        Place(u"Facilities", junctions);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        ComPtr<ITraversalResult> result;
        ASSERT_EQ(context_->get_TraversalResult(result.GetAddressOf()), S_OK);
        ASSERT_TRUE(result);
        EXPECT_EQ(static_cast<host::TraversalResult*>(result.Get())->UseScratch(), scratch);
    }
}

// In the morning rush hour each route's total, read back from its traversal at the times its elements are
// met, is the time-dependent oracle's cost from the incident to its nearest facility.
TEST_F(ClosestFacilityOutputTest, StartTimesInTheRushHourGiveTheTimeDependentCosts) {
    ClosestFacilitySolverTest::SetUp();
    host::GridOptions options;
    options.rushHour = true;
    ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid({.rows = 7, .cols = 7, .spacing = 100.0, .seed = 7},
                                                          options, u"Grid", &grid_),
              S_OK);
    impedance_ = u"Minutes";
    ASSERT_NO_FATAL_FAILURE(BuildContext());
    const std::vector<int32_t> incidentNodes = {1, 25, 43};
    const std::vector<int32_t> facilityNodes = {7, 49, 22};
    const std::vector<LONG> incidents = Place(u"Incidents", incidentNodes);
    const std::vector<LONG> facilities = Place(u"Facilities", facilityNodes);
    // Thursday 2026-01-15, 07:50: the routes run into the slow hour.
    const double departure = 46037.0 + (7.0 * 60 + 50) / 1440.0;
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
    ASSERT_EQ(time->put_TimeOfDay(departure), S_OK);
    ASSERT_EQ(time->put_TimeOfDayUsage(zantTQTimeOfDayUseAsStartTime), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

    host::oracle::OracleOptions oracleOptions;
    oracleOptions.costAttribute = "Minutes";
    const host::oracle::TimeDependentDijkstra oracle(*grid_->Model(), oracleOptions);
    const Rows routes = ReadRows(Class(u"CFRoutes").Get(), {u"IncidentID", u"FacilityID", u"Total_Minutes"});
    ASSERT_EQ(routes.size(), incidents.size());
    const auto nearest = [&](size_t i, double at) {
        const std::vector<double> costs = oracle.CostsFrom(incidentNodes[i], at);
        double best = DBL_MAX;
        for (const int32_t f : facilityNodes) {
            best = std::min(best, costs[static_cast<size_t>(f - 1)]);
        }
        return best;
    };
    bool slower = false;
    for (size_t i = 0; i < incidents.size(); ++i) {
        SCOPED_TRACE(i);
        const double best = nearest(i, departure);
        EXPECT_EQ(routes[i][1].lVal, incidents[i]);
        EXPECT_NEAR(Number(routes[i][3]), best, 1e-7 * std::max(1.0, best));
        // The same route at night is quicker: the time of day counts.
        slower = slower || best > nearest(i, departure - 5.0 / 24.0) + 1e-6;
    }
    EXPECT_TRUE(slower);
}

// A cancelled chunked solve fails with its message and leaves no scratch class.
TEST_F(ClosestFacilityOutputTest, ACancelledChunkedSolveLeavesNoScratchClass) {
    PlacePoints(u"Incidents", {{u"A", 0, 0}, {u"B", 400, 0}, {u"C", 200, 200}});
    PlacePoints(u"Facilities", {{u"F5", 0, 100}});
    const platform::registry::ScopedValue force(HKEY_CURRENT_USER, kChunkKey, u"ForceChunking", 1);
    const platform::registry::ScopedValue chunk(HKEY_CURRENT_USER, kChunkKey, u"IncidentChunkSize", 1);
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    host::testing::ScopedHooks hooks;
    host::CancelTracker::StopAfter(0);
    EXPECT_EQ(Solve(nullptr, cancel.Get()), E_ABORT);
    EXPECT_EQ(TakeThreadError().description, u"Solve operation cancelled by user.");
    EXPECT_EQ(host::testing::CallCount("IDataset.Delete"), 2u);
}

// A chunked solve with shapes whose host calls fail one at a time (the first, the second and the last call
// of each operation the writer depends on): every failure is the solve's, and every scratch class made is
// deleted again.
TEST_F(ClosestFacilityOutputTest, EveryFailingHostCallFailsTheSolveAndLeavesNoScratchClass) {
    PlacePoints(u"Incidents", {{u"I9", 100, 200}, {u"I6", 100, 100}, {u"I3", 200, 0}});
    PlacePoints(u"Facilities", {{u"F5", 0, 100}, {u"F8", 400, 100}});
    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(2), S_OK);
    const platform::registry::ScopedValue force(HKEY_CURRENT_USER, kChunkKey, u"ForceChunking", 1);
    const platform::registry::ScopedValue chunk(HKEY_CURRENT_USER, kChunkKey, u"IncidentChunkSize", 2);
    const char* const operations[] = {
        "ITable.CreateRow",      "IRow.Store",
        "ICursor.InsertRow",     "ICursor.Flush",
        "ICursor.NextRow",       "ITable.Truncate",
        "ITableSort.Sort",       "IFeatureWorkspace.CreateFeatureClass",
        "IFeature.putref_Shape",
    };
    for (const char* operation : operations) {
        uint64_t calls = 0;
        {
            host::testing::ScopedHooks hooks;
            ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
            calls = host::testing::CallCount(operation);
        }
        ASSERT_GT(calls, 0u) << operation;
        for (const uint64_t k : {uint64_t{1}, std::min<uint64_t>(2, calls), calls}) {
            SCOPED_TRACE(std::string(operation) + " #" + std::to_string(k));
            host::testing::ScopedHooks hooks;
            host::testing::FailAt(operation, k, E_FAIL);
            EXPECT_TRUE(FAILED(Solve()));
            (void)TakeThreadError();
            // Two scratch classes per scratch workspace, unless making one of them failed.
            const uint64_t made =
                2 * host::testing::CallCount("IScratchWorkspaceFactory.CreateScratchWorkspace");
            if (std::string_view(operation) == "IFeatureWorkspace.CreateFeatureClass") {
                EXPECT_LE(host::testing::CallCount("IDataset.Delete"), made);
            } else {
                EXPECT_EQ(host::testing::CallCount("IDataset.Delete"), made);
            }
        }
    }
}

// The writer alone, chunked: a failing read while a chunk is flushed is returned and the chunk keeps its
// rows; the destructor deletes both scratch classes.
TEST_F(ClosestFacilityOutputTest, AFailedReadWhileFlushingKeepsTheChunksRows) {
    const std::vector<LONG> incidents = PlacePoints(u"Incidents", {{u"A", 0, 0}, {u"B", 100, 0}});
    const std::vector<LONG> facilities = PlacePoints(u"Facilities", {{u"FA", 0, 0}, {u"FB", 100, 0}});
    ComPtr<IForwardStar> forwardStar;
    ASSERT_EQ(grid_->CreateForwardStar(forwardStar.GetAddressOf()), S_OK);
    solver::SearchLocation a;
    a.Index = incidents[0];
    a.ElementType = solver::SearchLocation::kJunction;
    a.ElementEID = 1;
    solver::SearchLocation fa = a;
    fa.Index = facilities[0];
    solver::SearchLocation b = a;
    b.Index = incidents[1];
    b.ElementEID = 2;
    solver::SearchLocation fb = b;
    fb.Index = facilities[1];
    host::testing::ScopedHooks hooks;
    {
        TQClosestFacilityOutput writer;
        ASSERT_EQ(writer.Bind(nullptr, context_.Get(), forwardStar.Get(), true, false, true, true), S_OK);
        ASSERT_EQ(writer.WriteRoute(a, fa, 1, nullptr, true, true), S_OK);
        ASSERT_EQ(writer.WriteRoute(b, fb, 1, nullptr, true, true), S_OK);
        EXPECT_EQ(writer.WrittenObjectIds(), (std::vector<LONG>{1, 2}));
        host::testing::FailAt("ICursor.NextRow", 2, E_FAIL);
        EXPECT_EQ(writer.FlushChunk(), E_FAIL);
        ComPtr<ITable> scratch;
        ASSERT_EQ(writer.GetOutputClass(scratch.GetAddressOf()), S_OK);
        LONG count = 0;
        ASSERT_EQ(scratch->RowCount(nullptr, &count), S_OK);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(host::testing::CallCount("ITable.Truncate"), 0u);
        EXPECT_EQ(host::testing::CallCount("IDataset.Delete"), 0u);
    }
    EXPECT_EQ(host::testing::CallCount("IDataset.Delete"), 2u);
    (void)TakeThreadError();
}

}  // namespace
}  // namespace meridane::testing
