// Closest facility solves on a generated grid against the Boost.Graph Dijkstra oracle: the k cheapest
// facilities per incident travelling to and from them, ties by facility order, cutoffs that keep an equal
// cost, chunked solves equal to unchunked ones, and the solve's refusals and notes.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/model/GridGenerator.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "closestfacility/TQClosestFacilitySolver.h"
#include "solver/RouteIndexUsage.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/TQSolverConfiguration.h"
#include "tests/closestfacility/ClosestFacilitySolveFixture.h"
#include "tests/host/solve/SolveFakes.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/SharedData.h"
#include "tests/support/SolveSweep.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

using TQClosestFacilitySolveTest = ClosestFacilitySolveFixture;

const std::vector<int32_t> kTen = {1, 5, 9, 14, 20, 23, 30, 36, 42, 49};
const std::vector<int32_t> kThree = {3, 25, 47};

TEST_F(TQClosestFacilitySolveTest, RoutesEqualTheOracleToAndFromTheFacilities) {
    struct Case {
        const char* what;
        LONG direction;
        LONG count;
    };

    const Case cases[] = {
        {"to, the nearest", zantTQTravelDirectionToFacility, 1},
        {"to, three", zantTQTravelDirectionToFacility, 3},
        {"from, two", zantTQTravelDirectionFromFacility, 2},
        {"from, more than there are", zantTQTravelDirectionFromFacility, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SetUp());
        const std::vector<LONG> incidents = Place(u"Incidents", kThree);
        const std::vector<LONG> facilities = Place(u"Facilities", kTen);
        ASSERT_EQ(Settings()->put_TravelDirection(c.direction), S_OK);
        ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(c.count), S_OK);
        VARIANT_BOOL partial = VARIANT_TRUE;
        ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        EXPECT_EQ(partial, VARIANT_FALSE);
        const bool to = c.direction == zantTQTravelDirectionToFacility;
        const std::vector<Route> routes = Routes();
        ExpectSameRoutes(routes,
                         Expected(kThree, incidents, kTen, facilities, to, static_cast<size_t>(c.count)));
        ASSERT_FALSE(routes.empty());
        // The incident's name comes first when the routes start at the incidents.
        const std::u16string incident = u"I" + platform::text::FromUtf8(std::to_string(kThree[0]));
        EXPECT_EQ(routes[0].name.starts_with(incident + u" - F"), to)
            << platform::text::ToUtf8(routes[0].name);
        EXPECT_EQ(routes[0].name.starts_with(u"F") && routes[0].name.ends_with(u" - " + incident), !to)
            << platform::text::ToUtf8(routes[0].name);
    }
}

// The real road networks of the shared data, when they are there: to and from the facilities.
TEST_F(TQClosestFacilitySolveTest, RoutesEqualTheOracleOnRoadNetworks) {
    int32_t networks = 0;
    for (const char* name : {"monaco", "porto"}) {
        SCOPED_TRACE(name);
        const std::string base = (testsupport::SharedDataFolder() / "roads" / name).string();
        if (!std::filesystem::exists(base + ".gr")) {
            continue;
        }
        ++networks;
        for (const LONG direction : {zantTQTravelDirectionToFacility, zantTQTravelDirectionFromFacility}) {
            ASSERT_NO_FATAL_FAILURE(ClosestFacilitySolverTest::SetUp());
            ASSERT_EQ(
                host::testing::ContextFixture::CreateOnDimacs(base + ".gr", base + ".co", u"Roads", &grid_),
                S_OK);
            impedance_ = u"Weight";
            ASSERT_NO_FATAL_FAILURE(BuildContext());
            const int32_t junctions = grid_->Model()->JunctionCount();
            std::vector<int32_t> incidentNodes;
            std::vector<int32_t> facilityNodes;
            for (int32_t i = 0; i < 6; ++i) {
                incidentNodes.push_back(1 + (i * 7919) % junctions);
            }
            for (int32_t f = 0; f < 12; ++f) {
                facilityNodes.push_back(1 + (f * 104729 + 13) % junctions);
            }
            const std::vector<LONG> incidents = Place(u"Incidents", incidentNodes);
            const std::vector<LONG> facilities = Place(u"Facilities", facilityNodes);
            ASSERT_EQ(Settings()->put_TravelDirection(direction), S_OK);
            ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(3), S_OK);
            ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
            ExpectSameRoutes(Routes(), Expected(incidentNodes, incidents, facilityNodes, facilities,
                                                direction == zantTQTravelDirectionToFacility, 3));
        }
    }
    if (networks == 0) {
        GTEST_SKIP() << testsupport::MissingSharedData(testsupport::SharedDataFolder() / "roads");
    }
}

TEST_F(TQClosestFacilitySolveTest, EqualCostsRankByFacilityOrderAndACostEqualToTheCutoffIsKept) {
    // Three facilities on one junction cost the same from every incident.
    const std::vector<LONG> incidents = Place(u"Incidents", kThree);
    const std::vector<LONG> facilities = Place(u"Facilities", {20, 20, 20, 49});
    // Counts that cut through the tie keep the first facilities of it.
    for (const LONG count : {1, 2, 3}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(count), S_OK);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        ExpectSameRoutes(Routes(), Expected(kThree, incidents, {20, 20, 20, 49}, facilities, true,
                                            static_cast<size_t>(count)));
    }

    // The cutoff at the exact cost of one route keeps that route and drops dearer ones.
    const std::vector<Route> all = Expected(kThree, incidents, {20, 20, 20, 49}, facilities, true, 4);
    const double cutoff = all[3].total;  // the first incident's fourth facility
    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(4), S_OK);
    ASSERT_EQ(Settings()->put_DefaultCutoff(HxCore::Variant(cutoff)), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    ExpectSameRoutes(Routes(), Expected(kThree, incidents, {20, 20, 20, 49}, facilities, true, 4, cutoff));
}

// Two incidents on one edge of the hand network (e3, 200 m of 2 minutes) with a facility ahead of them on
// it whose added cost is 100 minutes: its total is the piece plus the 100, so the nearest facility is the
// one at junction 2, 1.5 and 2 minutes back along the street.
TEST_F(TQClosestFacilitySolveTest, AFacilityOnTheIncidentsEdgeKeepsItsAddedCost) {
    ASSERT_NO_FATAL_FAILURE(SetUpOn(host::testing::BuildHandNetwork(), u"Minutes"));
    const std::vector<LONG> incidents = PlacePoints(u"Incidents", {{u"I250", 250, -10}, {u"I300", 300, -10}});
    const std::vector<LONG> facilities = PlacePoints(u"Facilities", {{u"Ahead", 350, -10}, {u"J2", 100, 0}});
    const ComPtr<ITable> table = Class(u"Facilities");
    LONG added = -1;
    ASSERT_EQ(table->FindField(HxCore::BString(u"Attr_Minutes"), &added), S_OK);
    ComPtr<IRow> row;
    ASSERT_EQ(table->GetRow(facilities[0], row.GetAddressOf()), S_OK);
    ASSERT_EQ(row->put_Value(added, HxCore::Variant(100.0)), S_OK);
    ASSERT_EQ(row->Store(), S_OK);

    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(1), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    ExpectSameRoutes(
        Routes(), {{incidents[0], facilities[1], 1, 1.5, u""}, {incidents[1], facilities[1], 1, 2.0, u""}});
    // With both, the one ahead comes second at its piece plus its added cost.
    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(2), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    ExpectSameRoutes(Routes(), {{incidents[0], facilities[1], 1, 1.5, u""},
                                {incidents[0], facilities[0], 2, 101.0, u""},
                                {incidents[1], facilities[1], 1, 2.0, u""},
                                {incidents[1], facilities[0], 2, 100.5, u""}});
}

TEST_F(TQClosestFacilitySolveTest, ChunkedSolvesEqualUnchunkedOnes) {
    const std::vector<LONG> incidents = Place(u"Incidents", kTen);
    const std::vector<LONG> facilities = Place(u"Facilities", {2, 11, 17, 25, 33, 40, 46});
    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(3), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    const std::vector<Route> whole = Routes();
    ASSERT_EQ(whole.size(), 30u);
    // Without a hierarchy the incidents are chunked; 3 leaves an uneven last chunk.
    for (const int32_t size : {3, 1}) {
        SCOPED_TRACE(size);
        const platform::registry::ScopedValue force(HKEY_CURRENT_USER, kChunkKey, u"ForceChunking", 1);
        const platform::registry::ScopedValue chunk(HKEY_CURRENT_USER, kChunkKey, u"IncidentChunkSize", size);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        ExpectSameRoutes(Routes(), whole);
    }
}

// Every allocation of a whole solve fails once in turn: the solve fails with
// E_OUTOFMEMORY or gives the routes of a clean solve, and the next solve gives them again.
TEST_F(TQClosestFacilitySolveTest, EveryAllocationOfASolveCanFail) {
    Place(u"Incidents", {3, 25});
    Place(u"Facilities", {1, 14, 47});
    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(2), S_OK);
    const auto solve = [&] {
        return Solve();
    };
    const auto outputs = [&] {
        std::ostringstream text;
        text.precision(17);
        for (const Route& route : Routes()) {
            text << route.incidentId << ' ' << route.facilityId << ' ' << route.rank << ' ' << route.total
                 << ' ' << platform::text::ToUtf8(route.name) << '\n';
        }
        return text.str();
    };
    const testsupport::SolveSweepResult sweep = testsupport::SweepSolveAllocations(solve, outputs);
    EXPECT_GT(sweep.failed, 0u);
}

TEST_F(TQClosestFacilitySolveTest, TargetCountZeroGivesNoRowAndNoSolutionIsAnError) {
    const std::vector<LONG> incidents = Place(u"Incidents", kThree);
    Place(u"Facilities", kTen);
    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(0), S_OK);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045035));
    EXPECT_EQ(TakeThreadError().description, u"No solution found.");
    EXPECT_TRUE(Routes().empty());
    // One note per incident without a route.
    size_t notes = 0;
    for (const auto& message : host::testing::ReadMessages(messages_.Get())) {
        notes += message.text.find(u"No \"Facilities\" found for") != std::u16string::npos ? 1 : 0;
    }
    EXPECT_EQ(notes, incidents.size());
}

TEST_F(TQClosestFacilitySolveTest, AMissingFieldOrNoValidLocationRefusesTheSolve) {
    Place(u"Incidents", kThree);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x8004501D));
    EXPECT_EQ(TakeThreadError().description,
              u"Insufficient number of valid locations in \"Facilities\" or \"Incidents\".");

    // Without its target count field the incidents class gives a warning, then the context is refused.
    const ComPtr<ITable> incidents = Class(u"Incidents");
    LONG index = -1;
    ASSERT_EQ(incidents->FindField(HxCore::BString(u"TargetFacilityCount"), &index), S_OK);
    ComPtr<IFields> fields;
    ASSERT_EQ(incidents->get_Fields(fields.GetAddressOf()), S_OK);
    ComPtr<IField> field;
    ASSERT_EQ(fields->get_Field(index, field.GetAddressOf()), S_OK);
    ASSERT_EQ(incidents->DeleteField(field.Get()), S_OK);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045023));
    EXPECT_EQ(TakeThreadError().description, u"Invalid context.");
    const auto messages = host::testing::ReadMessages(messages_.Get());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, u"Field TargetFacilityCount missing in Incidents.");
    EXPECT_EQ(static_cast<uint32_t>(messages.back().code), 0x8004500Du);
}

TEST_F(TQClosestFacilitySolveTest, TheSideWhereTheTimeOfDayAppliesMustLieInOneTimeZone) {
    struct Case {
        LONG direction;
        ULONG usage;
        const char16_t* text;
    };

    const Case cases[] = {
        {zantTQTravelDirectionToFacility, zantTQTimeOfDayUseAsStartTime,
         u"incidents in different time zones when using the TimeOfDay as a start time from the incidents."},
        {zantTQTravelDirectionFromFacility, zantTQTimeOfDayUseAsEndTime,
         u"incidents in different time zones when using the TimeOfDay as an end time at the incidents."},
        {zantTQTravelDirectionFromFacility, zantTQTimeOfDayUseAsStartTime,
         u"facilities in different time zones when using the TimeOfDay as a start time from the facilities."},
        {zantTQTravelDirectionToFacility, zantTQTimeOfDayUseAsEndTime,
         u"facilities in different time zones when using the TimeOfDay as an end time at the facilities."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.text));
        ASSERT_NO_FATAL_FAILURE(SetUpGrid(2));
        // Both sides span the two zones (the first and the last column).
        Place(u"Incidents", {1, 7});
        Place(u"Facilities", {43, 49});
        ASSERT_EQ(Settings()->put_TravelDirection(c.direction), S_OK);
        const auto time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
        ASSERT_EQ(time->put_TimeOfDayUsage(c.usage), S_OK);
        EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045117));
        const std::u16string text = TakeThreadError().description;
        EXPECT_TRUE(text.starts_with(u"Location \"")) << platform::text::ToUtf8(text);
        EXPECT_TRUE(text.ends_with(c.text)) << platform::text::ToUtf8(text);
        // Times in UTC need no common zone.
        ASSERT_EQ(time->put_TimeOfDayIsUTC(VARIANT_TRUE), S_OK);
        EXPECT_NE(Solve(), static_cast<HRESULT>(0x80045117));
    }
}

// The context's result is detached while the inputs are checked and back for the search; the cancel
// tracker's progressor steps through the chunks as the core's own and comes back hidden. A solve that fails
// in its checks leaves the result detached.
TEST_F(TQClosestFacilitySolveTest, TheResultAndTheProgressorAreDetachedForTheirStretchesOfTheSolve) {
    Place(u"Incidents", kThree);
    Place(u"Facilities", kTen);
    const ComPtr<host::testing::FakeResult> result = host::testing::FakeResult::Make();
    ASSERT_EQ(QueryAs<ISolveContextEdit>(context_.Get())->putref_Result(result.Get()), S_OK);
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    ComPtr<IStepProgressor> progressor;
    ASSERT_EQ(host::testing::CreateObject(CLSID_StepProgressor, &progressor), S_OK);
    ASSERT_EQ(cancel->putref_Progressor(progressor.Get()), S_OK);
    ASSERT_EQ(Solve(nullptr, cancel.Get()), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

    ComPtr<ITQResult> current;
    ASSERT_EQ(context_->get_Result(current.GetAddressOf()), S_OK);
    EXPECT_EQ(current.Get(), static_cast<ITQResult*>(result.Get()));
    ComPtr<IStepProgressor> after;
    ASSERT_EQ(cancel->get_Progressor(after.GetAddressOf()), S_OK);
    EXPECT_EQ(after.Get(), progressor.Get());
    VARIANT_BOOL visible = VARIANT_TRUE;
    ASSERT_EQ(progressor->get_IsVisible(&visible), S_OK);
    EXPECT_EQ(visible, VARIANT_FALSE);
    // One facility chunk: a step per incident and one for the chunk's true shapes.
    LONG range = 0;
    ASSERT_EQ(progressor->get_MaxRange(&range), S_OK);
    EXPECT_EQ(range, 4);
    HxCore::BString message;
    ASSERT_EQ(progressor->get_Message(&message), S_OK);
    EXPECT_EQ(message.View(), u"Writing \"CFRoutes\"");

    // No facility: refused in the checks.
    ASSERT_EQ(Class(u"Facilities")->Truncate(), S_OK);
    EXPECT_EQ(Solve(nullptr, cancel.Get()), static_cast<HRESULT>(0x8004501D));
    ASSERT_EQ(context_->get_Result(current.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(current, nullptr);
    (void)TakeThreadError();
}

// With LogIndexUsage the route-index notes follow the solve's messages: the check's own, then that no index
// was used; a time of day used as an end time cannot take an index at all.
TEST_F(TQClosestFacilitySolveTest, TheLoggedIndexNotesFollowTheMessagesOfTheSolve) {
    Place(u"Incidents", kThree);
    Place(u"Facilities", kTen);
    const platform::registry::ScopedValue log(HKEY_CURRENT_USER, kRouteIndexSettingsKey, u"LogIndexUsage", 1);
    const auto texts = [&] {
        std::vector<std::u16string> all;
        for (const auto& message : host::testing::ReadMessages(messages_.Get())) {
            all.push_back(message.text);
        }
        return all;
    };
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(texts(),
              (std::vector<std::u16string>{kNoRouteIndexFilesNote, u"The route index was not used."}));
    ASSERT_EQ(
        QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get())->put_TimeOfDayUsage(zantTQTimeOfDayUseAsEndTime),
        S_OK);
    messages_ = host::testing::NewMessageList();
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(
        texts(),
        (std::vector<std::u16string>{
            u"A start or end time is not supported when the time attribute on your travel mode uses traffic.",
            u"The route index was not used."}));
}

// Performance metrics post the diagnostics record; WriteStats writes the stats log's lines.
TEST_F(TQClosestFacilitySolveTest, TheDiagnosticsRecordAndTheStatsLog) {
    Place(u"Incidents", kThree);
    Place(u"Facilities", kTen);
    ComPtr<IPropertySet> overrides;
    ASSERT_EQ(host::testing::CreateObject(CLSID_PropertySet, &overrides), S_OK);
    ASSERT_EQ(
        overrides->SetProperty(HxCore::BString(u"ReturnPerformanceMetrics"), HxCore::Variant(int32_t{1})),
        S_OK);
    ASSERT_EQ(QueryAs<ITQSolverOverrides>(solver_.Get())->put_SolverOverrides(overrides.Get()), S_OK);
    ASSERT_EQ(QueryAs<ITQSolverImpl>(solver_.Get())->put_Caller(HxCore::BString(u"Tests")), S_OK);
    const host::testing::TempFolder folder;
    const std::u16string logFolder = platform::text::FromUtf8(folder.Path().string() + "/");
    const platform::registry::ScopedValue stats(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane", u"WriteStats",
                                                1);
    const platform::registry::ScopedValue where(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane", u"LogFolder",
                                                logFolder);
    ASSERT_EQ(Solve(), S_OK);
    const auto messages = host::testing::ReadMessages(messages_.Get());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().code, 30210);
    EXPECT_EQ(
        messages.back().text.find(u"{\"Component\": \"TQClosestFacilitySolver\", \"Caller\": \"Tests\""), 0U)
        << platform::text::ToUtf8(messages.back().text);
    std::ifstream log(folder.File("stats.txt"));
    std::vector<std::string> starts;
    for (std::string line; std::getline(log, line);) {
        starts.push_back(line.substr(0, line.find_last_of(' ')));
        if (starts.back() == "Number of forward star queries") {
            EXPECT_GT(std::stoi(line.substr(line.find_last_of(' ') + 1)), 0);
        }
    }
    EXPECT_EQ(starts, (std::vector<std::string>{"Locate AlgoFlags Time", "Number of forward star queries",
                                                "Algo Time", "Write Results Time", "Write Shape Time",
                                                "Total Time"}));
}

}  // namespace
}  // namespace meridane::testing
