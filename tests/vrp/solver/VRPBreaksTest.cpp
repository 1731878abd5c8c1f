// The Breaks loader run by the input driver on rows of the real host: each row's own checks, the one
// kind of break a class may hold, the checks between the breaks of one route, and the engine breaks read
// back through the engine's own objects.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hxcore/variant.h"

#include "tests/support/FailureSweep.h"
#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Route.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

using Fields = std::vector<std::pair<std::u16string_view, Variant>>;

// A refusal by the engine comes back under this one code; the engine's own status appears only in
// the error text.
constexpr HRESULT kEngineError = static_cast<HRESULT>(0x800450D5);

// Widens each char by itself, which is right only for ASCII. Here it receives the digits of a
// number.
std::u16string Ascii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Times of day as the host stores them.
Variant Clock(int hours, int minutes) {
    // A time of day is a fraction of a day: 10:30 is 630 minutes of 1440, or 0.4375. Staying below
    // 1 is what makes the value count as a time without a date.
    return Variant::Date((hours * 60.0 + minutes) / 1440.0);
}

class VRPBreaksTest : public VRPClassLoadersTest {
protected:
    // A route starting at the unlocated depot D: it has an engine route.
    LONG Route(std::u16string_view name) {
        // The depot is inserted with the first route and shared by later ones. A second row named
        // D for every route would add duplicate depots to the test.
        if (depot_ < 0) {
            depot_ = Insert(u"Depots", {{u"Name", Variant(u"D")}});
        }
        // The returned ObjectID is the key under which the solver keeps the route's record.
        return Insert(u"Routes", {{u"Name", Variant(name)}, {u"StartDepotName", Variant(u"D")}});
    }

    // A break of a route by precedence; the fields default to a 30-minute time-window break.
    LONG Break(std::u16string_view route, int32_t precedence, const Fields& more) {
        // The base row has a service time but nothing that gives the break a kind. The caller's
        // fields are then written over it, so they can also replace a default, as the case with a
        // zero ServiceTime does.
        const LONG oid = Insert(u"Breaks", {{u"RouteName", Variant(route)},
                                            {u"Precedence", Variant(precedence)},
                                            {u"ServiceTime", Variant(30.0)}});
        for (const auto& [field, value] : more) {
            Update(u"Breaks", oid, {{field, value}});
        }
        return oid;
    }

    static Fields Window(int fromHour, int fromMinute, int toHour, int toMinute) {
        return {{u"TimeWindowStart", Clock(fromHour, fromMinute)},
                {u"TimeWindowEnd", Clock(toHour, toMinute)}};
    }

    static Fields Work(double minutes) { return {{u"MaxCumulWorkTime", Variant(minutes)}}; }

    static Fields Travel(double minutes) { return {{u"MaxTravelTimeBetweenBreaks", Variant(minutes)}}; }

    // Takes the fields by value and adds the sequence to the copy, so the builders above can be
    // combined with it freely.
    static Fields With(Fields fields, int32_t sequence) {
        fields.emplace_back(u"Sequence", Variant(sequence));
        return fields;
    }

    // All messages that name the Breaks class, wherever it stands in the text.
    std::vector<std::u16string> BreakMessages() const {
        // The tests fill only the classes they need, so the load may also report on other classes.
        // Those messages are dropped, and the order of the remaining ones is kept because the
        // tests compare it.
        std::vector<std::u16string> texts;
        for (const std::u16string& text : MessageTexts()) {
            if (text.find(u"Breaks") != std::u16string::npos) {
                texts.push_back(text);
            }
        }
        return texts;
    }

    // Null has two causes: the solver has no record of the route, or it has one without an engine
    // route, as for an excluded route.
    const VRP::Route* EngineRoute(LONG oid) const {
        const auto found = solver_->RouteRecords().find(oid);
        return found == solver_->RouteRecords().end() ? nullptr : found->second.route;
    }

    // Lets one test run many cases on one fixture. Emptying the classes also restarts their
    // ObjectIDs, on which the expected texts with ObjectID = 1 and 4 rely. A failed ASSERT in here
    // leaves only this function, not the calling test.
    void ClearRows() {
        for (const char16_t* name : {u"Depots", u"Routes", u"Orders", u"Breaks"}) {
            ASSERT_EQ(Class(name)->Truncate(), S_OK);
        }
        // The depot row is gone. With the old ObjectID kept here, Route would insert no depot, and
        // the next routes would name one that does not exist.
        depot_ = -1;
        (void)messages_->RemoveAll();
        NewFolder();
    }

    LONG depot_ = -1;
};

TEST_F(VRPBreaksTest, BreakRowsGetTheirMessages) {
    struct Case {
        const char* name;
        Variant precedence;
        Fields fields;
        std::vector<std::u16string_view> messages;  // each after "Breaks (<label>) "
    };

    // Shared because it appears both alone and as a second message, after a maximum that was
    // refused.
    const std::u16string_view noKind =
        u"does not have a time window, MaxTravelTimeBetweenBreaks value, or a MaxCumulWorkTime value "
        u"specified.";
    // The texts must stand in the order in which the loader raises them. The value 44927.4 is a
    // date with a time, while Clock gives a time only. A work time of 366 days is 527040 minutes,
    // above the 525960 minutes of a year of 365.25 days. A row with two kinds gets one message
    // about the clash and not the one about having no kind.
    const Case cases[] = {
        {"Window", Variant(int32_t{1}), Window(10, 0, 10, 30), {}},
        // The host's fields refuse nulls, a Precedence or Sequence below 1 and a NaN ServiceTime.
        {"PrecedenceSix",
         Variant(int32_t{6}),
         Window(10, 0, 10, 30),
         {u"has a Precedence value greater than 5."}},
        {"ServiceZero",
         Variant(int32_t{1}),
         {{u"ServiceTime", Variant(0.0)},
          {u"TimeWindowStart", Clock(10, 0)},
          {u"TimeWindowEnd", Clock(11, 0)}},
         {u"has a zero or negative ServiceTime value."}},
        {"StartOnly",
         Variant(int32_t{1}),
         {{u"TimeWindowStart", Clock(10, 0)}},
         {u"has a TimeWindowStart value but does not have a TimeWindowEnd value.  Half-open time windows are "
          u"invalid for Breaks."}},
        {"EndOnly",
         Variant(int32_t{1}),
         {{u"TimeWindowEnd", Clock(10, 0)}},
         {u"has a TimeWindowEnd value but does not have a TimeWindowStart value.  Half-open time windows are "
          u"invalid for Breaks."}},
        {"DatedStartUndatedEnd",
         Variant(int32_t{1}),
         {{u"TimeWindowStart", Variant::Date(44927.4)}, {u"TimeWindowEnd", Clock(11, 0)}},
         {u"has a TimeWindowStart value with a date but a TimeWindowEnd value without a date."}},
        {"NoKind", Variant(int32_t{1}), {}, {noKind}},
        // A refused maximum leaves the row of no kind.
        {"TravelZero",
         Variant(int32_t{1}),
         Travel(0.0),
         {u"has a zero or negative MaxTravelTimeBetweenBreaks value.", noKind}},
        {"WorkOverOneYear",
         Variant(int32_t{1}),
         Work(366 * 1440.0),
         {u"has a MaxCumulWorkTime value longer than one year.", noKind}},
        {"WindowAndTravel",
         Variant(int32_t{1}),
         {{u"TimeWindowStart", Clock(10, 0)},
          {u"TimeWindowEnd", Clock(11, 0)},
          {u"MaxTravelTimeBetweenBreaks", Variant(60.0)}},
         {u"has both a time window and a MaxTravelTimeBetweenBreaks value specified."}},
        {"TravelAndWork",
         Variant(int32_t{1}),
         {{u"MaxTravelTimeBetweenBreaks", Variant(60.0)}, {u"MaxCumulWorkTime", Variant(60.0)}},
         {u"has both a MaxTravelTimeBetweenBreaks value and a MaxCumulWorkTime value specified."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRows();
        Route(u"R");
        // The route is called R and the break names it r. No message about an unknown route is
        // expected, so names match without regard to case, and the label repeats the spelling of
        // the break row.
        const LONG oid = Break(u"r", 1, c.fields);
        // The row is inserted with a precedence of 1 and changed afterwards, so the helper stays
        // the same for a value the loader refuses, such as 6.
        Update(u"Breaks", oid, {{u"Precedence", c.precedence}});
        (void)Process();
        (void)TakeThreadError();
        // The member lVal is meaningful only when the variant holds a VT_I4, so the type is tested
        // before it is read.
        const int32_t precedence = c.precedence.vt == VT_I4 ? c.precedence.lVal : 0;
        const std::u16string label =
            u"Breaks (RouteName = \"r\", Precedence = " + Ascii(std::to_string(precedence)) + u") ";
        std::vector<std::u16string> expected;
        for (const std::u16string_view message : c.messages) {
            expected.push_back(label + std::u16string(message));
        }
        EXPECT_EQ(BreakMessages(), expected);
    }

    // Rows named by ObjectID: without a route, and the second of one route and precedence.
    ClearRows();
    Route(u"R");
    // Inserted directly because the Break helper always sets a RouteName, which must be missing
    // here.
    Insert(u"Breaks", {{u"Precedence", Variant(int32_t{1})}, {u"MaxCumulWorkTime", Variant(60.0)}});
    Break(u"Nowhere", 1, Work(60.0));
    Break(u"R", 2, Work(60.0));
    Break(u"R", 2, Work(90.0));
    (void)Process();
    (void)TakeThreadError();
    // The rows have ObjectIDs 1 to 4 in the order of insertion. Row 1 has no route to be named by,
    // and rows 3 and 4 share route and precedence, so that label would fit both; these messages
    // use ObjectIDs. Row 2 can still be named by its own values.
    EXPECT_EQ(BreakMessages(),
              (std::vector<std::u16string>{
                  u"Breaks (ObjectID = 1) does not have a RouteName value.",
                  u"Breaks (RouteName = \"Nowhere\", Precedence = 1) has a RouteName value for an "
                  u"unknown route.",
                  u"Breaks (ObjectID = 4) has the same RouteName and Precedence values as "
                  u"(ObjectID = 3).",
              }));
}

// The two breaks belong to different routes, A and B, and still clash. The kind is therefore fixed
// for the whole class, although the messages speak of a route.
TEST_F(VRPBreaksTest, AClassHoldsOneKindOfBreak) {
    struct Case {
        const char* name;
        Fields first;
        Fields second;
        std::u16string_view message;
    };

    // The message names the earlier row first. The last case has two time windows, which are the
    // same kind of break, but one carries dates and the other does not, and these may not be mixed
    // either.
    const Case cases[] = {
        {"WindowAndTravel", Window(10, 0, 11, 0), Travel(60.0),
         u"Breaks (RouteName = \"A\", Precedence = 1) has a time window but (RouteName = \"B\", Precedence = "
         u"1) "
         u"has a MaxTravelTimeBetweenBreaks value.  A route cannot have both time window breaks and "
         u"maximum-travel-time breaks."},
        {"WindowAndWork", Window(10, 0, 11, 0), Work(60.0),
         u"Breaks (RouteName = \"A\", Precedence = 1) has a time window but (RouteName = \"B\", Precedence = "
         u"1) "
         u"has a MaxCumulWorkTime value.  A route cannot have both time window breaks and maximum-work-time "
         u"breaks."},
        {"TravelAndWork", Travel(60.0), Work(60.0),
         u"Breaks (RouteName = \"A\", Precedence = 1) has a MaxTravelTimeBetweenBreaks value but (RouteName "
         u"= "
         u"\"B\", Precedence = 1) has a MaxCumulWorkTime value.  A route cannot have both "
         u"maximum-travel-time "
         u"breaks and maximum-work-time breaks."},
        {"DatedAndUndated",
         {{u"TimeWindowStart", Variant::Date(44927.4)}, {u"TimeWindowEnd", Variant::Date(44927.5)}},
         Window(10, 0, 11, 0),
         u"Breaks (RouteName = \"A\", Precedence = 1) has a time window with dates but (RouteName = \"B\", "
         u"Precedence = 1) has a time window without dates."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRows();
        const LONG a = Route(u"A");
        Route(u"B");
        Break(u"A", 1, c.first);
        Break(u"B", 1, c.second);
        EXPECT_EQ(Process(), kInvalidInput);
        (void)TakeThreadError();
        // Exactly one message is expected, so the clash is reported once and not again for the
        // second row.
        EXPECT_EQ(BreakMessages(), std::vector<std::u16string>{std::u16string(c.message)});
        // A class found invalid in its first pass gets no engine breaks.
        ASSERT_NE(EngineRoute(a), nullptr);
        EXPECT_EQ(EngineRoute(a)->break_count(), 0);
    }
}

// These checks compare neighboring breaks. They report errors but do not remove the breaks, so
// both still reach the engine. Sequence values follow two rules: time-window breaks of a route
// must all have one or all have none, while for the other kinds the first breaks may have one and
// later ones not, but never the reverse.
TEST_F(VRPBreaksTest, TheBreaksOfARouteFollowTheirPrecedence) {
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, Fields>> breaks;
        std::vector<std::u16string_view> messages;
        int32_t engineBreaks;
    };

    // The helper's service time of 30 minutes decides several cases. A window ending at 10:30 plus
    // 30 gives 11:00, past the next start at 10:45; one ending at 10:15 gives 10:45, before 10:50.
    // A work time of 240 plus 30 gives 270, which is too much before 260 but fits before 480.
    // Windows that only touch, at 10:30, already count as overlapping.
    const Case cases[] = {
        {"AGapInPrecedence",
         {{1, Window(10, 0, 10, 30)}, {3, Window(12, 0, 12, 30)}},
         {u"Breaks does not have a row with RouteName = R and Precedence = 2."},
         2},
        {"TouchingWindows",
         {{1, Window(10, 0, 10, 30)}, {2, Window(10, 30, 11, 0)}},
         {u"Breaks (RouteName = \"R\", Precedence = 1) and (RouteName = \"R\", Precedence = 2) have "
          u"overlapping "
          u"time windows."},
         2},
        {"ServiceReachesTheNextWindow",
         {{1, Window(10, 0, 10, 30)}, {2, Window(10, 45, 11, 0)}},
         {u"The time window plus ServiceTime value of Breaks (RouteName = \"R\", Precedence = 1) overlaps "
          u"the "
          u"time window of (RouteName = \"R\", Precedence = 2)."},
         2},
        {"ServiceEndsBeforeTheNextWindow", {{1, Window(10, 0, 10, 15)}, {2, Window(10, 50, 11, 0)}}, {}, 2},
        {"ALaterWindowFirst",
         {{1, Window(12, 0, 12, 30)}, {2, Window(10, 0, 10, 30)}},
         {u"Breaks (RouteName = \"R\", Precedence = 1) precedes (RouteName = \"R\", Precedence = 2) but has "
          u"a "
          u"later time window."},
         2},
        {"WorkTimes240Then480", {{1, Work(240.0)}, {2, Work(480.0)}}, {}, 2},
        {"WorkTimes240Then260",
         {{1, Work(240.0)}, {2, Work(260.0)}},
         {u"The MaxCumulWorkTime value plus ServiceTime value of Breaks (RouteName = \"R\", Precedence = 1) "
          u"is "
          u"larger than or equal to the MaxCumulWorkTime value of (RouteName = \"R\", Precedence = 2)."},
         2},
        {"WorkTimes480Then240",
         {{1, Work(480.0)}, {2, Work(240.0)}},
         {u"Breaks (RouteName = \"R\", Precedence = 1) precedes (RouteName = \"R\", Precedence = 2) but has "
          u"a "
          u"larger or equal MaxCumulWorkTime value."},
         2},
        {"DescendingSequences",
         {{1, With(Travel(60.0), 3)}, {2, With(Travel(60.0), 2)}},
         {u"Breaks (RouteName = \"R\", Precedence = 1) precedes (RouteName = \"R\", Precedence = 2) but has "
          u"a "
          u"larger or equal Sequence value."},
         2},
        {"WindowSequenceOnTheFirstOnly",
         {{1, With(Window(10, 0, 10, 15), 1)}, {2, Window(12, 0, 12, 30)}},
         {u"Breaks (RouteName = \"R\", Precedence = 1) has a Sequence value but (RouteName = \"R\", "
          u"Precedence = "
          u"2) does not have a Sequence value.  All time-window breaks for a route have Sequence values or "
          u"all "
          u"do not have Sequence values."},
         2},
        {"TravelSequenceOnTheFirstOnly", {{1, With(Travel(60.0), 1)}, {2, Travel(60.0)}}, {}, 2},
        {"TravelSequenceOnTheSecondOnly",
         {{1, Travel(60.0)}, {2, With(Travel(60.0), 2)}},
         {u"Breaks (RouteName = \"R\", Precedence = 2) has a Sequence value but (RouteName = \"R\", "
          u"Precedence = "
          u"1) does not have a Sequence value.  If a maximum-travel-time or a maximum-work-time break for a "
          u"route has a Sequence value, then all preceding breaks must also have Sequence values."},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRows();
        const LONG route = Route(u"R");
        for (const auto& [precedence, fields] : c.breaks) {
            Break(u"R", precedence, fields);
        }
        const HRESULT hr = Process();
        (void)TakeThreadError();
        // Every case gives this result, even those that expect no message about breaks, so the
        // code cannot tell good breaks from bad ones here. The messages below do that.
        EXPECT_EQ(hr, kInvalidInput);
        std::vector<std::u16string> expected(c.messages.begin(), c.messages.end());
        EXPECT_EQ(BreakMessages(), expected);
        ASSERT_NE(EngineRoute(route), nullptr);
        EXPECT_EQ(EngineRoute(route)->break_count(), c.engineBreaks);
        // Slot 1 belongs to precedence 2, and a negative ObjectID marks it as empty. Only the case
        // with precedences 1 and 3 leaves it so: the gap is kept and the later break does not move
        // up. The std::string makes the comparison one of text, as two char pointers would compare
        // addresses.
        EXPECT_EQ(solver_->RouteRecords().at(route).breakObjectIds[1] < 0,
                  c.name == std::string("AGapInPrecedence"));
    }
}

TEST_F(VRPBreaksTest, EngineBreaksCarryTheirTimesInEngineUnits) {
    // Hours in the fields against an impedance in minutes: one field unit is 60 engine units.
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_TimeFieldUnits(22), S_OK);
    VARIANT_BOOL valid = VARIANT_FALSE;
    // Runs after the unit was changed and before any row is loaded, so the settings that the load
    // works with are those in hours.
    ASSERT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), S_OK);
    const LONG route = Route(u"R");
    // An AssignmentRule of 0 excludes the route, which lets the test see what happens to a break
    // whose route never reaches the engine.
    const LONG excluded = Insert(u"Routes", {{u"Name", Variant(u"X")},
                                             {u"StartDepotName", Variant(u"D")},
                                             {u"AssignmentRule", Variant(int32_t{0})}});
    // Sevenths have no exact binary form, so the converted values, about 8.57 and 17.14 minutes,
    // fall between two grid points and show the direction of the rounding. Round numbers would
    // hide it.
    const LONG first = Break(
        u"R", 1, {{u"ServiceTime", Variant(1.0 / 7)}, {u"MaxTravelTimeBetweenBreaks", Variant(2.0 / 7)}});
    const LONG second = Break(u"R", 2,
                              {{u"ServiceTime", Variant(0.5)},
                               {u"MaxTravelTimeBetweenBreaks", Variant(4.0)},
                               {u"IsPaid", Variant(int32_t{0})}});
    Break(u"X", 1, Travel(1.0));
    (void)Process();
    (void)TakeThreadError();
    EXPECT_EQ(BreakMessages(), std::vector<std::u16string>{});
    const VRP::Route* r = EngineRoute(route);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->break_count(), 2);
    // The grid step is a power of two: an exponent of 10, for example, would give 1/1024. Dividing
    // and multiplying by such a step adds no rounding error of its own, so the expected values
    // below can be compared exactly.
    const double grid = std::ldexp(1.0, -solver_->GridExponent());
    const VRP::Break* b1 = r->break_at(0);
    const VRP::Break* b2 = r->break_at(1);
    // The engine break carries the ObjectID of its row, which is how an engine result can be
    // traced back to the table.
    EXPECT_EQ(b1->id(), static_cast<uint32_t>(first));
    EXPECT_EQ(b2->id(), static_cast<uint32_t>(second));
    EXPECT_EQ(b1->kind(), VRP::Break::kMaxTravelTimeBetweenBreaks);
    // Service rounded up to the grid, the maximum down; only the last break bounds the way to the end depot.
    EXPECT_EQ(b1->duration, std::ceil(60.0 / 7 / grid) * grid);
    EXPECT_EQ(b1->max_value, std::floor(120.0 / 7 / grid) * grid);
    // FLT_MAX stands for no limit.
    EXPECT_EQ(b1->max_time_to_end_depot, FLT_MAX);
    EXPECT_EQ(b1->paid, 1);
    // Half an hour and four hours become 30 and 240 minutes, which already lie on the grid, so the
    // rounding leaves them unchanged.
    EXPECT_EQ(b2->duration, 30.0);
    EXPECT_EQ(b2->max_value, 240.0);
    EXPECT_EQ(b2->max_time_to_end_depot, 240.0);
    EXPECT_EQ(b2->paid, 0);
    // The excluded route keeps its break in its record only.
    EXPECT_EQ(EngineRoute(excluded), nullptr);
    // The record exists although the engine route does not. Slot 0 is for precedence 1 and holds
    // the ObjectID of the break row.
    EXPECT_GE(solver_->RouteRecords().at(excluded).breakObjectIds[0], 0);

    // Maximum-work-time breaks carry their work times the same way.
    ClearRows();
    // The solver still reads hours, since clearing the rows does not touch its settings. The
    // breaks also pass the check between neighbors: 240 plus 30 minutes is below 480.
    const LONG worker = Route(u"W");
    Break(u"W", 1, {{u"ServiceTime", Variant(0.5)}, {u"MaxCumulWorkTime", Variant(4.0)}});
    Break(u"W", 2, {{u"ServiceTime", Variant(0.5)}, {u"MaxCumulWorkTime", Variant(8.0)}});
    (void)Process();
    (void)TakeThreadError();
    EXPECT_EQ(BreakMessages(), std::vector<std::u16string>{});
    const VRP::Route* w = EngineRoute(worker);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->break_count(), 2);
    EXPECT_EQ(w->break_at(0)->kind(), VRP::Break::kMaxCumulWorkTime);
    EXPECT_EQ(w->break_at(0)->max_value, 240.0);
    EXPECT_EQ(w->break_at(1)->max_value, 480.0);
    EXPECT_EQ(w->break_at(1)->max_time_to_end_depot, 480.0);

    // A maximum below the grid rounds down to 0: the engine refuses it and the solve ends.
    ClearRows();
    Route(u"R");
    // The value is positive, so it passes the row's own check, unlike the zero that gets a message
    // in the first test. It becomes 0 only in the conversion, too late for a row message, and so
    // comes back as an engine error.
    Break(u"R", 1, Travel(1e-12));
    EXPECT_EQ(Process(), kEngineError);
    const std::u16string why = TakeThreadError().description;
    // Searches for parts of the text because it also contains a source line number, which changes
    // whenever the solver's code is edited.
    EXPECT_NE(why.find(u"ProcessBreaks: pBreak->SetMaxTimeBetweenBreaks"), std::u16string::npos);
    EXPECT_NE(why.find(u"error status 9"), std::u16string::npos);
}

TEST_F(VRPBreaksTest, AnEngineBreakThatCannotBeMadeEndsTheSolve) {
    // Every allocation of the load failing in turn: a run either ends with an error or gives the route all
    // its breaks, never fewer with the same answer.
    HRESULT clean = S_OK;
    LONG route = -1;
    testsupport::SweepAllocations(
        [&] {
            // The rows are built anew for every round, so a load that was broken off in one round
            // cannot influence the next.
            ClearRows();
            route = Route(u"R");
            Break(u"R", 1, Travel(60.0));
            Break(u"R", 2, Travel(60.0));
            FillMandatoryClasses();
        },
        [&] { clean = solver_->ProcessTQClasses(&folder_, &ordersLeftOut_, &calculators_); },
        [&](bool triggered) {
            (void)TakeThreadError();
            // Without a failed allocation the round was an ordinary load, and there is nothing to
            // check about failures.
            if (!triggered) {
                return;
            }
            const auto& records = solver_->RouteRecords();
            // A load that ended early may have no record of the route, so it is searched for; at()
            // would throw.
            const auto found = records.find(route);
            // The check applies to a load that ended with the invalid-input answer and has an
            // engine route. A load that returned another error has already told its caller not to
            // use the result. A route with a single break under this answer would be a loss that
            // nobody was told about.
            if (clean == kInvalidInput && found != records.end() && found->second.route) {
                EXPECT_EQ(found->second.route->break_count(), 2);
            }
        });
}

}  // namespace
}  // namespace meridane::testing
