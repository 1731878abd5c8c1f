// The RouteSeedPoints and RouteRenewals loaders run by the input driver on rows of the real host: their
// messages, the seed zones and renewal entries that reach the engine routes, and the renewal positions
// kept for the pre-assignment check.

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hxcore/variant.h"

#include "tests/support/FailureSweep.h"
#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/SeedZone.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::testing::TakeThreadError;

// Fills small route, seed point and renewal tables, loads them, and compares three results: the
// message texts, the engine routes and the solver's own records. A test calls ClearRows() first,
// adds routes with Route() and the rows under test with Insert(), then runs the load.
// EngineRoute() and SeedZone() go from a route's object id through RouteRecords() to the engine
// objects, while MessagesNaming() narrows the messages to the class under test. One solver serves
// successive loads within a test, so ids taken before a ClearRows() must not be used after it.
class VRPRouteExtrasTest : public VRPClassLoadersTest {
protected:
    void SetUp() override {
        VRPClassLoadersTest::SetUp();
        UseExternalMatrix(3);
    }

    // Object ids start again at 1 after the truncation, and the tests depend on it: the fourth
    // seed row of a second load is expected as ObjectID = 4. Both depots go back in at once
    // because Route() names North and the renewal rows name North and South. A failed ASSERT
    // leaves this helper but not the test that called it.
    void ClearRows() {
        for (const char16_t* name : {u"Depots", u"Routes", u"Orders", u"RouteSeedPoints", u"RouteRenewals"}) {
            ASSERT_EQ(Class(name)->Truncate(), S_OK);
        }
        (void)messages_->RemoveAll();
        NewFolder();
        LocatedDepot(u"North", 1);
        LocatedDepot(u"South", 2);
    }

    // The returned object id is the key under which RouteRecords() holds the route after a load.
    // The start depot is North, so ClearRows() has to run first.
    LONG Route(std::u16string_view name) {
        return Insert(u"Routes", {{u"Name", Variant(name)}, {u"StartDepotName", Variant(u"North")}});
    }

    // Null stands for two outcomes: the load made no record for this id, or the record holds no
    // engine route.
    const VRP::Route* EngineRoute(LONG oid) const {
        const auto found = solver_->RouteRecords().find(oid);
        return found == solver_->RouteRecords().end() ? nullptr : found->second.route;
    }

    // Null means no engine route, no zone on its sequence, or a zone of another type, since
    // dynamic_cast gives null for each. Tests that expect a zone therefore assert on the pointer
    // before reading it.
    const VRP::Seed_zone* SeedZone(LONG route) const {
        const VRP::Route* r = EngineRoute(route);
        return r ? dynamic_cast<const VRP::Seed_zone*>(r->sequence()->zone()) : nullptr;
    }

    // The messages that hold any of the words.
    std::vector<std::u16string> MessagesNaming(std::initializer_list<std::u16string_view> words) const {
        std::vector<std::u16string> texts;
        for (const std::u16string& text : MessageTexts()) {
            for (const std::u16string_view word : words) {
                // The search is case-sensitive, so "seed point" does not match "RouteSeedPoints".
                // Leaving the word loop at the first hit keeps a text that holds two of the words
                // from being listed twice, and the texts stay in the order they were reported.
                if (text.find(word) != std::u16string::npos) {
                    texts.push_back(text);
                    break;
                }
            }
        }
        return texts;
    }
};

TEST_F(VRPRouteExtrasTest, SeedPointsAreAllOrNothingAndOfOneType) {
    ClearRows();
    const LONG staticRoute = Route(u"Static");
    const LONG second = Route(u"Second");
    const LONG bare = Route(u"Bare");
    // The row says "static" and the route is "Static": the zone found on staticRoute below shows
    // that route names match without regard to case.
    Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"static")},
                                {u"SeedPointType", Variant(int32_t{0})},
                                {u"Shape", Point(300.0, 400.0)}});
    Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"Second")},
                                {u"SeedPointType", Variant(int32_t{0})},
                                {u"Shape", Point(1.0, 2.0)}});
    // A second row for a route: named, the first kept, the route counted once.
    Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"Second")},
                                {u"SeedPointType", Variant(int32_t{0})},
                                {u"Shape", Point(5.0, 6.0)}});
    // The load reports invalid input, yet the zones of the good rows are still on their routes
    // afterwards, which is what the checks below read.
    EXPECT_EQ(Process(), kInvalidInput);
    (void)TakeThreadError();
    // Two words are needed because the complaint about a route without a seed point is labelled
    // with Routes, not RouteSeedPoints. It appears for Bare alone, as the other two routes have a
    // row.
    EXPECT_EQ(MessagesNaming({u"RouteSeedPoints", u"seed point"}),
              (std::vector<std::u16string>{
                  u"RouteSeedPoints (ObjectID = 3) has the same RouteName value as (ObjectID = 2).",
                  u"Routes (Name = \"Bare\") does not have a seed point defined.",
              }));
    // Engine coordinates: the native ones times the unit factor.
    const double f = solver_->UnitFactor();
    ASSERT_NE(SeedZone(staticRoute), nullptr);
    EXPECT_EQ(SeedZone(staticRoute)->kind(), VRP::Seed_zone::kStatic);
    // Exact comparison works because the expected value is the same single multiplication of the
    // row's coordinate by the factor; another order of arithmetic could differ in the last bit.
    EXPECT_EQ(SeedZone(staticRoute)->seed_x(), 300.0 * f);
    EXPECT_EQ(SeedZone(staticRoute)->seed_y(), 400.0 * f);
    ASSERT_NE(SeedZone(second), nullptr);
    // A value of 5.0 * f here would mean that the third row had replaced the second one.
    EXPECT_EQ(SeedZone(second)->seed_x(), 1.0 * f);
    EXPECT_EQ(SeedZone(bare), nullptr);
    EXPECT_EQ(solver_->RouteRecords().at(second).seedPointObjectId, 2);

    // Dynamic seed points follow their orders: a geometry is ignored and none is needed. Static ones need
    // one, and the class holds one type.
    ClearRows();
    // Three routes cover the combinations of type and geometry: Dynamic is type 1 with a point,
    // Plain is type 1 without one, and Mixed is type 0 without one. Only Mixed draws a message
    // about its geometry.
    const LONG dynamicRoute = Route(u"Dynamic");
    Route(u"Plain");
    Route(u"Mixed");
    Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"Dynamic")},
                                {u"SeedPointType", Variant(int32_t{1})},
                                {u"Shape", Point(7.0, 8.0)}});
    Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"Plain")}, {u"SeedPointType", Variant(int32_t{1})}});
    Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"Mixed")}, {u"SeedPointType", Variant(int32_t{0})}});
    // With no RouteName to show, the message for this row falls back to the object id, 4, as its
    // label.
    Insert(u"RouteSeedPoints", {{u"SeedPointType", Variant(int32_t{1})}});
    EXPECT_EQ(Process(), kInvalidInput);
    (void)TakeThreadError();
    // The message about both types comes last although the third row already brings in the second
    // type, so it is expected after the messages of the single rows.
    EXPECT_EQ(
        MessagesNaming({u"RouteSeedPoints"}),
        (std::vector<std::u16string>{
            u"RouteSeedPoints (RouteName = \"Mixed\") has a static SeedPointType value but does not have a "
            u"geometry.",
            u"RouteSeedPoints (ObjectID = 4) does not have a RouteName value.",
            u"RouteSeedPoints contains both static and dynamic seed points.",
        }));
    ASSERT_NE(SeedZone(dynamicRoute), nullptr);
    EXPECT_TRUE(SeedZone(dynamicRoute)->is_dynamic_seed());
    // Zeros rather than 7.0 * f and 8.0 * f show that the row's point did not reach the engine.
    EXPECT_EQ(SeedZone(dynamicRoute)->seed_x(), 0.0);
    EXPECT_EQ(SeedZone(dynamicRoute)->seed_y(), 0.0);

    // No rows at all: nothing said, no zones.
    ClearRows();
    // This route has no seed point, just like Bare above, but here no route has one, so the
    // message about a missing seed point must not appear.
    const LONG alone = Route(u"Alone");
    (void)Process();
    (void)TakeThreadError();
    EXPECT_EQ(MessagesNaming({u"RouteSeedPoints", u"seed point"}), std::vector<std::u16string>{});
    EXPECT_EQ(SeedZone(alone), nullptr);
}

TEST_F(VRPRouteExtrasTest, RenewalSequencesAreCheckedInOrder) {
    struct Case {
        const char* name;
        const char16_t* sequences;
        std::u16string_view message;  // after the row's label; empty: valid
        std::vector<int32_t> positions;
    };

    // Accepted positions keep the order of the string, so "3 1 2" is not sorted. One bad item
    // rejects the whole string: "5 -1" leaves no position at all, not even the 5. In "4x 6" the
    // leading digits count and the letter is dropped, giving 4 and 6.
    const Case cases[] = {
        {"ThreePositions", u"3 1 2", u"", {3, 1, 2}},
        {"ExtraBlanks", u"  4   5 ", u"", {4, 5}},
        {"TrailingLetters", u"4x 6", u"", {4, 6}},
        {"Duplicate", u"2 2", u"has a Sequences string containing duplicate values.", {}},
        {"Zero", u"0", u"has a Sequences string containing zero or negative values.", {}},
        {"Negative", u"5 -1", u"has a Sequences string containing zero or negative values.", {}},
        // The first bad item ends the examination: the 0 after the letter is not looked at.
        {"LetterFirst", u"a 0", u"has a Sequences string containing non-numeric values.", {}},
        // A position beyond the 32-bit range is no number, not the value it would wrap to (1).
        {"BeyondThirtyTwoBits", u"4294967297", u"has a Sequences string containing non-numeric values.", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRows();
        const LONG route = Route(u"R");
        const LONG renewal = Insert(u"RouteRenewals", {{u"RouteName", Variant(u"R")},
                                                       {u"DepotName", Variant(u"South")},
                                                       {u"Sequences", Variant(c.sequences)}});
        (void)Process();
        (void)TakeThreadError();
        // The row has both names, so its label shows them instead of an object id.
        const std::u16string label = u"RouteRenewals (RouteName = \"R\", DepotName = \"South\") ";
        EXPECT_EQ(MessagesNaming({u"RouteRenewals"}),
                  c.message.empty() ? std::vector<std::u16string>{}
                                    : std::vector<std::u16string>{label + std::u16string(c.message)});
        std::vector<int32_t> positions;
        // There is one entry per position, each carrying the ids of its row and route. Collecting
        // the positions and comparing the whole list catches missing, extra and reordered entries
        // alike, and requires an empty list for a rejected row.
        for (const VRPRenewalSequence& entry : solver_->RenewalSequences()) {
            EXPECT_EQ(entry.renewalObjectId, renewal);
            EXPECT_EQ(entry.routeObjectId, route);
            positions.push_back(entry.sequence);
        }
        EXPECT_EQ(positions, c.positions);
        // This counts rows, not positions: "3 1 2" gives three sequence entries but a single
        // renewal id.
        EXPECT_EQ(solver_->RenewalObjectIds().size(), c.message.empty() ? 1u : 0u);
        // A row with a bad Sequences string gets no engine renewal either.
        ASSERT_NE(EngineRoute(route), nullptr);
        EXPECT_EQ(EngineRoute(route)->renewal_count(), c.message.empty() ? 1 : 0);
    }
}

TEST_F(VRPRouteExtrasTest, RenewalRowsGetTheirMessagesAndEngineEntries) {
    ClearRows();
    const LONG route = Route(u"R");
    const LONG north = Insert(
        u"RouteRenewals",
        {{u"RouteName", Variant(u"R")}, {u"DepotName", Variant(u"North")}, {u"ServiceTime", Variant(0.0)}});
    // The lower-case names must still find route R and depot South. Being the first row for that
    // pair, it is the one that row 8 is later reported against.
    const LONG south = Insert(
        u"RouteRenewals",
        {{u"RouteName", Variant(u"r")}, {u"DepotName", Variant(u"south")}, {u"ServiceTime", Variant(12.5)}});
    Insert(u"RouteRenewals", {{u"RouteName", Variant(u"R")}, {u"DepotName", Variant(u"NORTH")}});
    Insert(u"RouteRenewals", {{u"RouteName", Variant(u"R")}, {u"DepotName", Variant(u"West")}});
    Insert(u"RouteRenewals", {{u"RouteName", Variant(u"Q")}, {u"DepotName", Variant(u"North")}});
    Insert(u"RouteRenewals", {{u"DepotName", Variant(u"North")}});
    Insert(u"RouteRenewals", {{u"RouteName", Variant(u"R")}});
    // 366 days are 527040 minutes, more than the 525600 of a 365-day year. The row also repeats
    // the pair of row 2, and both problems are expected: being a duplicate does not end the checks
    // of a row.
    Insert(u"RouteRenewals", {{u"RouteName", Variant(u"R")},
                              {u"DepotName", Variant(u"South")},
                              {u"ServiceTime", Variant(366 * 1440.0)}});
    EXPECT_EQ(Process(), kInvalidInput);
    (void)TakeThreadError();
    EXPECT_EQ(
        MessagesNaming({u"RouteRenewals"}),
        (std::vector<std::u16string>{
            u"RouteRenewals (ObjectID = 3) has the same RouteName and DepotName values as (ObjectID = 1).",
            u"RouteRenewals (RouteName = \"R\", DepotName = \"West\") has a DepotName value for an unknown "
            u"depot.",
            u"RouteRenewals (RouteName = \"Q\", DepotName = \"North\") has a RouteName value for an unknown "
            u"route.",
            u"RouteRenewals (ObjectID = 6) does not have a RouteName value.",
            u"RouteRenewals (ObjectID = 7) does not have a DepotName value.",
            u"RouteRenewals (ObjectID = 8) has the same RouteName and DepotName values as (ObjectID = 2).",
            u"RouteRenewals (RouteName = \"R\", DepotName = \"South\") has a ServiceTime value longer than "
            u"one year.",
        }));
    const VRP::Route* r = EngineRoute(route);
    ASSERT_NE(r, nullptr);
    // Of eight rows two remain, in row order. This has to be an ASSERT, as the lines below index
    // both entries.
    ASSERT_EQ(r->renewal_count(), 2);
    EXPECT_EQ(r->renewal_at(0)->renewal_id, north);
    EXPECT_EQ(r->renewal_at(0)->service_time, 0.0);
    EXPECT_EQ(r->renewal_at(1)->renewal_id, south);
    // Minutes in the fields and the impedance: 12.5 is on the grid.
    EXPECT_EQ(r->renewal_at(1)->service_time, 12.5);
    ASSERT_NE(r->renewal_at(1)->stop, nullptr);
    EXPECT_EQ(r->renewal_at(1)->stop->service_time, 12.5);
}

TEST_F(VRPRouteExtrasTest, ARenewalTheEngineCannotMakeEndsTheLoad) {
    // Every allocation of the load failing in turn: a run either ends with an error or gives the route
    // both its renewals, never fewer with the same answer.
    HRESULT result = S_OK;
    LONG route = -1;
    // Filling the tables is kept apart from the load so that the sweep can restore the same start
    // before a run. The route id is captured by reference because each set-up inserts the route
    // anew.
    const auto setup = [&] {
        ClearRows();
        route = Route(u"R");
        Insert(u"RouteRenewals", {{u"RouteName", Variant(u"R")}, {u"DepotName", Variant(u"North")}});
        Insert(u"RouteRenewals", {{u"RouteName", Variant(u"R")}, {u"DepotName", Variant(u"South")}});
        FillMandatoryClasses();
    };
    const auto load = [&] {
        // The result goes to an outer variable, where the check after the run can read it.
        result = solver_->ProcessTQClasses(&folder_, &ordersLeftOut_, &calculators_);
    };
    setup();
    load();
    (void)TakeThreadError();
    // The answer of an undisturbed load is the yardstick, whatever its code is, so the sweep does
    // not assume S_OK.
    const HRESULT clean = result;
    testsupport::SweepAllocations(setup, load, [&](bool triggered) {
        (void)TakeThreadError();
        const VRP::Route* r = EngineRoute(route);
        // The count is demanded only when an allocation did fail and the load still gave its usual
        // answer. A different result already reports the failure, and without an engine route
        // there is nothing to count.
        if (triggered && result == clean && r) {
            EXPECT_EQ(r->renewal_count(), 2);
        }
    });
}

}  // namespace
}  // namespace meridane::testing
