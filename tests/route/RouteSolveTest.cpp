// The route solve body on a generated grid, with a stand-in for the route solve that records the routes
// it is given: the grouping of the stops into routes with their renumbering and messages, the time-window
// checks, the refusals of the driver in their order, the partial-solution flag, the route-index notes, and
// the order in which the context's result and the cancellation object's progressor are detached and attached.

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/solver_contract.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"
#include "platform/text/case.h"
#include "platform/text/utf.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "route/TQRouteSolver.h"
#include "solver/LocationUtilities.h"
#include "solver/RouteIndexUsage.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/solver_messages.h"
#include "tests/host/solve/SolveFakes.h"
#include "tests/route/RouteSolverTesting.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/QueryAs.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// What the stand-in route solve saw.
struct SeenRoute {
    std::u16string name;
    // The Index of each search location, which the tests compare with the object ids that Place
    // returned.
    std::vector<LONG> stops;
    std::vector<StopTimeWindow> windows;
    bool dated = false;
};

// One stop row to insert: its junction, RouteName (null when empty) and Sequence (null when 0).
struct StopRow {
    int32_t junction;  // -1: far off the network, so unlocated
    std::u16string_view routeName;
    // As 0 stands for null, Place cannot write a Sequence of 0 itself.
    int32_t sequence = 0;
};

// Each test places stops, changes settings and calls Solve, which runs the solver's own SolveBody
// up to the point where the routes would be solved. There StandIn takes over, records the routes
// and the state of the context, and returns the outcome the test has chosen. The test then looks
// at the record, the partial flag, the messages and the stop rows.
class RouteSolveTest : public AttributeParameterTest {
protected:
    RouteSolveTest()
        : configuration_(CLSID_TQSolverConfiguration, CreateLibraryObject<TQSolverConfiguration>) {}

    void SetUp() override {
        AttributeParameterTest::SetUp();
        ASSERT_EQ(configuration_.Result(), S_OK);
        // The fixed seed gives the same grid on each run. Five rows by five columns make 25
        // junctions, numbered from 1, so the small junction ids in the tests all exist.
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 5, .cols = 5, .spacing = 100.0, .seed = 5}, {}, u"Grid", &grid_),
                  S_OK);
        settings_ = NewRouteSolver<ITQRouteSolver2>();
        ASSERT_TRUE(settings_);
        solver_ = RouteSolverOf(settings_.Get());
        ASSERT_EQ(QueryAs<ITQSolverImpl>(settings_.Get())
                      ->BuildContext(grid_->Dataset(), HxCore::BString(u"Route"),
                                     TQSolver::kCurrentSchemaVersion, VARIANT_TRUE, context_.GetAddressOf()),
                  S_OK);
        messages_ = host::testing::NewMessageList();
        // Installed once per test; from here on a solve that gets through its checks and grouping
        // ends up in StandIn.
        solver_->SetRouteSolve([this](TQRouteSolver&, const RouteSolveArguments& arguments,
                                      VARIANT_BOOL* unsolved) { return StandIn(arguments, unsolved); });
    }

    // Counts its calls over the whole test but keeps the routes of the latest call alone. A solve
    // that fails earlier leaves seen_ as it was, so tests of such failures look at calls_,
    // resetting it first where an earlier solve has counted.
    HRESULT StandIn(const RouteSolveArguments& arguments, VARIANT_BOOL* unsolved) {
        ++calls_;
        seen_.clear();
        for (const RouteStops& route : *arguments.routes) {
            SeenRoute copy{route.name, {}, {}, route.dated != 0};
            for (const solver::SearchLocation& stop : route.stops) {
                copy.stops.push_back(stop.Index);
            }
            for (const StopTimeWindow& window : route.timeWindows) {
                copy.windows.push_back(window);
            }
            seen_.push_back(copy);
        }
        // The result and the progressor are looked at during the call, since the driver changes
        // both around it and their state afterwards would not tell.
        ComPtr<ITQResult> result;
        EXPECT_EQ(context_->get_Result(result.GetAddressOf()), S_OK);
        resultAttachedDuringSolve_ = result != nullptr;
        progressorDuringSolve_ = arguments.progressor != nullptr;
        if (cancel_) {
            ComPtr<IStepProgressor> attached;
            EXPECT_EQ(cancel_->get_Progressor(attached.GetAddressOf()), S_OK);
            trackerHadProgressorDuringSolve_ = attached != nullptr;
        }
        // Marks the place of the route solve among the messages, which lets a test tell the notes
        // written before it from those written after.
        EXPECT_EQ(AddSolverMessage(messages_.Get(), 0, HxCore::BString(u"route solve"), 50), S_OK);
        *unsolved = unsolvedRoute_;
        return standInResult_;
    }

    // Asks the current context each time, so a test that builds another context reads and writes
    // the Stops class of the new one.
    ComPtr<ITable> Stops() const {
        ComPtr<IClassContainer> classes;
        EXPECT_EQ(context_->get_Classes(classes.GetAddressOf()), S_OK);
        ComPtr<IUnknown> table;
        EXPECT_EQ(classes->get_ClassByName(HxCore::BString(u"Stops"), table.GetAddressOf()), S_OK);
        return QueryAs<ITable>(table.Get());
    }

    LONG Field(std::u16string_view name) const {
        LONG index = -1;
        EXPECT_EQ(Stops()->FindField(HxCore::BString(name), &index), S_OK);
        return index;
    }

    // Inserts and locates the rows; their object ids.
    std::vector<LONG> Place(const std::vector<StopRow>& rows) {
        std::vector<std::u16string> names;
        std::vector<host::testing::NamedPoint> points;
        for (size_t i = 0; i < rows.size(); ++i) {
            // The number is a single character counted up from '1', which holds for up to nine
            // rows.
            names.push_back(u"S" + std::u16string(1, static_cast<char16_t>(u'1' + i)));
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].junction < 0) {
                // The grid spans 400 units each way, four gaps of 100, so a point ten million
                // units out finds nothing to be located on.
                points.push_back({names[i], 1.0e7, 1.0e7});
            } else {
                const auto& junction = grid_->Model()->JunctionAt(rows[i].junction);
                points.push_back({names[i], junction.x, junction.y});
            }
        }
        const ComPtr<ITable> table = Stops();
        std::vector<LONG> oids;
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        // Asks for no per-row outcome, because rows with junction -1 are meant to stay unlocated.
        EXPECT_EQ(grid_->LocateRows(table.Get(), nullptr), S_OK);
        // Both fields are written for every row, null included, so that nothing the insertion may
        // have put there decides the grouping or the order.
        for (size_t i = 0; i < rows.size(); ++i) {
            HxCore::Variant name =
                rows[i].routeName.empty() ? HxCore::Variant::Null() : HxCore::Variant(rows[i].routeName);
            HxCore::Variant sequence =
                rows[i].sequence == 0 ? HxCore::Variant::Null() : HxCore::Variant(rows[i].sequence);
            SetValue(oids[i], u"RouteName", name);
            SetValue(oids[i], u"Sequence", sequence);
        }
        return oids;
    }

    // Stores the row at once, and the next solve reads it from the table. The store goes through
    // IRow.Store, so it must stay outside a stretch in which stores are counted.
    void SetValue(LONG oid, std::u16string_view field, const VARIANT& value) {
        ComPtr<IRow> row;
        ASSERT_EQ(Stops()->GetRow(oid, row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->put_Value(Field(field), value), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }

    HxCore::Variant Value(LONG oid, std::u16string_view field) const {
        ComPtr<IRow> row;
        EXPECT_EQ(Stops()->GetRow(oid, row.GetAddressOf()), S_OK);
        HxCore::Variant value;
        EXPECT_EQ(row->get_Value(Field(field), &value), S_OK);
        return value;
    }

    // Through the start-time parts, which take values the StartTime setter refuses (as a document may hold).
    HRESULT SetStartTime(double start) {
        const double day = std::floor(start);
        // A start from 0 up to but not including 8 is passed as a generic day, any other as a date
        // with -1 for the day. So 3.25 becomes (3, 3, 0.25), 45000.25 becomes (-1, 45000, 0.25),
        // and -0.5 becomes (-1, -1, 0.5), since floor rounds down.
        const bool generic = start >= 0.0 && start < 8.0;
        return QueryAs<ITQRouteSolverImpl>(settings_.Get())
            ->PutStartTimeParts(generic ? static_cast<LONG>(day) : -1, day, start - day);
    }

    // Enters at SolveBody on the solver object instead of going through ITQSolver. The
    // cancellation object is null unless the test has made one. The old messages are removed
    // first, so message checks concern this solve alone.
    HRESULT Solve(VARIANT_BOOL* partial = nullptr) {
        VARIANT_BOOL ignored = VARIANT_FALSE;
        (void)messages_->RemoveAll();
        return solver_->SolveBody(context_.Get(), messages_.Get(), cancel_.Get(),
                                  partial ? partial : &ignored);
    }

    std::vector<std::u16string> MessageTexts() const {
        std::vector<std::u16string> texts;
        for (const host::testing::MessageRecord& message : host::testing::ReadMessages(messages_.Get())) {
            texts.push_back(message.text);
        }
        return texts;
    }

    // Compares the whole text, so a message with another route, stop or table name in it does not
    // count.
    bool HasMessage(std::u16string_view text) const {
        for (const std::u16string& message : MessageTexts()) {
            if (message == text) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<host::testing::ContextFixture> grid_;
    ComPtr<ITQRouteSolver2> settings_;
    // Not a counted reference: it points to the solver that settings_ keeps alive.
    TQRouteSolver* solver_ = nullptr;
    ComPtr<ISolveContext> context_;
    ComPtr<IGPMessages> messages_;
    ComPtr<ITrackCancel> cancel_;
    std::vector<SeenRoute> seen_;
    int calls_ = 0;
    // This result and the flag below are what StandIn reports back; a test sets them before Solve
    // to play a failed or an incomplete route solve.
    HRESULT standInResult_ = S_OK;
    VARIANT_BOOL unsolvedRoute_ = VARIANT_FALSE;
    bool resultAttachedDuringSolve_ = false;
    bool progressorDuringSolve_ = false;
    // Starts as true, unlike the two above, so a test expecting false passes only if StandIn
    // really looked at a cancellation object.
    bool trackerHadProgressorDuringSolve_ = true;

private:
    platform::com::testing::ScopedClassRegistration configuration_;
};

TEST_F(RouteSolveTest, StopsAreGroupedInRouteOrderAndRenumberedWithoutNeedlessStores) {
    // Route A (also written "a") with Sequence 7, 3 and null; route B already numbered 1, 2.
    const std::vector<LONG> oids =
        Place({{1, u"A", 7}, {2, u"B", 2}, {3, u"a", 3}, {4, u"A", 0}, {5, u"B", 1}});
    // Starts as true, so the false expected below shows that the solve wrote the flag.
    VARIANT_BOOL partial = VARIANT_TRUE;
    ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    EXPECT_EQ(partial, VARIANT_FALSE);
    ASSERT_EQ(seen_.size(), 2U);
    // The route's stops spell its name both "A" and "a", so the test does not fix which spelling
    // the route takes.
    EXPECT_TRUE(platform::text::EqualsNoCase(seen_[0].name, u"A"));
    // Route A is ordered by Sequence 3, 7, null, with null last, which puts the third row first.
    EXPECT_EQ(seen_[0].stops, (std::vector<LONG>{oids[2], oids[0], oids[3]}));
    EXPECT_EQ(seen_[1].name, u"B");
    EXPECT_EQ(seen_[1].stops, (std::vector<LONG>{oids[4], oids[1]}));
    // By row: the 7 becomes 2, route B's 2 stays, the 3 becomes 1, the null becomes 3, and route
    // B's 1 stays.
    const LONG expected[] = {2, 2, 1, 3, 1};
    for (size_t i = 0; i < oids.size(); ++i) {
        EXPECT_EQ(Value(oids[i], u"Sequence").ToLong(), expected[i]) << "stop " << i;
    }
    EXPECT_FALSE(HasMessage(LoadMessageText(kMsgStopsWithoutRouteName)));
}

TEST_F(RouteSolveTest, OnlyRowsWhoseSequenceDiffersFromTheirNumberAreStored) {
    // Route A holds 3, 7 and null; route B is numbered 1, 2 already.
    const std::vector<LONG> oids =
        Place({{1, u"A", 3}, {2, u"A", 7}, {3, u"A", 0}, {4, u"B", 1}, {5, u"B", 2}});
    // The hooks live for one call of this lambda, so the count covers the stores of that solve and
    // leaves out those of Place and SetValue.
    const auto storesOfSolve = [this] {
        const host::testing::ScopedHooks hooks;
        EXPECT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        return host::testing::CallCount("IRow.Store");
    };
    // Route A's 3, 7 and null become 1, 2 and 3, which takes three stores; route B's rows already
    // hold their numbers.
    EXPECT_EQ(storesOfSolve(), 3U);
    const LONG expected[] = {1, 2, 3, 1, 2};
    for (size_t i = 0; i < oids.size(); ++i) {
        EXPECT_EQ(Value(oids[i], u"Sequence").ToLong(), expected[i]) << "stop " << i;
    }
    // Numbered now, no row is stored again; one row moved to the end of its route stores only itself.
    EXPECT_EQ(storesOfSolve(), 0U);
    SetValue(oids[3], u"Sequence", HxCore::Variant(9));
    // Both rows of route B change: 9 now sorts behind 2, so the moved row goes from 9 to 2 and the
    // other moves up from 2 to 1.
    EXPECT_EQ(storesOfSolve(), 2U);
    EXPECT_EQ(Value(oids[4], u"Sequence").ToLong(), 1);
    EXPECT_EQ(Value(oids[3], u"Sequence").ToLong(), 2);
}

TEST_F(RouteSolveTest, UnnamedStopsJoinNoRouteBesideNamedOnesAndFormTheOnlyRouteOtherwise) {
    std::vector<LONG> oids = Place({{1, u"", 0}, {2, u"X", 0}, {3, u"X", 0}});
    ASSERT_EQ(Solve(), S_OK);
    ASSERT_EQ(seen_.size(), 1U);
    EXPECT_EQ(seen_[0].name, u"X");
    // The unnamed first row is located, yet it is neither added to route X nor made a route of its
    // own; the message reports it.
    EXPECT_EQ(seen_[0].stops, (std::vector<LONG>{oids[1], oids[2]}));
    EXPECT_TRUE(HasMessage(LoadMessageText(kMsgStopsWithoutRouteName)));

    // With the last names gone, the same three rows form one route with an empty name, and there
    // is nothing left to report.
    SetValue(oids[1], u"RouteName", HxCore::Variant::Null());
    SetValue(oids[2], u"RouteName", HxCore::Variant::Null());
    ASSERT_EQ(Solve(), S_OK);
    ASSERT_EQ(seen_.size(), 1U);
    EXPECT_EQ(seen_[0].name, u"");
    EXPECT_EQ(seen_[0].stops.size(), 3U);
    EXPECT_FALSE(HasMessage(LoadMessageText(kMsgStopsWithoutRouteName)));
}

TEST_F(RouteSolveTest, ARouteWithOneValidStopIsDroppedAndUnlocatedStopsLoseTheirSequence) {
    const std::vector<LONG> oids = Place({{1, u"A", 1}, {-1, u"A", 2}, {3, u"B", 0}, {4, u"B", 0}});
    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    // Route A keeps one located stop and is dropped. Route B is still solved, so the call succeeds
    // and the loss shows in the partial flag and the message.
    EXPECT_EQ(partial, VARIANT_TRUE);
    ASSERT_EQ(seen_.size(), 1U);
    EXPECT_EQ(seen_[0].name, u"B");
    EXPECT_TRUE(HasMessage(u"Need at least 2 valid stops for route \"A\"."));
    // The row came in with Sequence 2. Being unlocated it takes no place in a route, and its old
    // number is cleared.
    EXPECT_EQ(Value(oids[1], u"Sequence").vt, VT_NULL);

    // Not ignored, the unlocated stop fails the solve before any route is solved.
    ASSERT_EQ(settings_.Get()
                  ? QueryAs<ITQSolverDefinition>(settings_.Get())->put_IgnoreInvalidLocations(VARIANT_FALSE)
                  : E_FAIL,
              S_OK);
    // The first solve has already counted one call, so the counter is reset before checking that
    // none is added.
    calls_ = 0;
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x8004502C));
    EXPECT_EQ(TakeThreadError().description, u"Invalid locations detected.");
    EXPECT_EQ(calls_, 0);
}

TEST_F(RouteSolveTest, TheOnlyRouteWithOneValidStopIsDroppedWithTheUnnamedMessage) {
    Place({{1, u"", 0}, {-1, u"", 0}});
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045034));
    (void)TakeThreadError();
    // The prefix catches the wording with a route name as well, so the count and the exact text
    // together show one message, in the form without a name.
    int reported = 0;
    for (const host::testing::MessageRecord& message : host::testing::ReadMessages(messages_.Get())) {
        if (message.text.starts_with(u"Need at least 2 valid stops")) {
            ++reported;
            EXPECT_EQ(message.text, u"Need at least 2 valid stops.");
            EXPECT_EQ(static_cast<uint32_t>(message.code), 0x8004501Du);
        }
    }
    EXPECT_EQ(reported, 1);
    EXPECT_EQ(calls_, 0);
}

TEST_F(RouteSolveTest, InvalidTimeWindowsLeaveTheirStopOutWithStatusFour) {
    // Three stops, so that the route still has two and is solved when the first one is left out.
    const std::vector<LONG> oids = Place({{1, u"", 0}, {2, u"", 0}, {3, u"", 0}});
    HxCore::String table;
    ASSERT_EQ(GetClassTableName(QueryAs<IObjectClass>(Stops().Get()).Get(), &table), S_OK);
    ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
    ASSERT_EQ(settings_->put_UseStartTime(VARIANT_TRUE), S_OK);
    // A dated start at 06:00. It gives the time-of-day windows below their date: 0.5 is kept as
    // 45000.5, noon of the same day.
    ASSERT_EQ(SetStartTime(45000.25), S_OK);
    auto* time = QueryAs<ITQTimeAwareSolverSettings3>(settings_.Get()).Get();
    ASSERT_EQ(time->put_TimeOfDayIsUTC(VARIANT_TRUE), S_OK);
    ASSERT_EQ(time->put_InputDateTimeFieldsAreUTC(VARIANT_TRUE), S_OK);
    const HxCore::Variant none = HxCore::Variant::Null();

    // Each case gives the first stop's window, whether it is read as UTC, and either the message
    // expected or the window kept. A value such as 0.5 is a time of day without a date. Both -1.0
    // and 100.0 count as dates, and lie before 1970: day 100 falls in April 1900.
    const struct {
        HxCore::Variant start;
        HxCore::Variant end;
        VARIANT_BOOL inputIsUTC;
        uint16_t error;  // 0: the window is kept
        double keptStart;
        double keptEnd = StopTimeWindow::kNoEnd;
    } kCases[] = {
        {HxCore::Variant(0.5), none, VARIANT_TRUE, 0, 45000.5},
        {HxCore::Variant(0.5), none, VARIANT_FALSE, kMsgLocalTimeWindowStartWithoutDate, 0.0},
        {none, HxCore::Variant(0.5), VARIANT_FALSE, kMsgLocalTimeWindowEndWithoutDate, 0.0},
        {HxCore::Variant(45000.5), HxCore::Variant(0.75), VARIANT_TRUE, kMsgTimeWindowEndWithoutDate, 0.0},
        {HxCore::Variant(0.5), HxCore::Variant(45000.75), VARIANT_TRUE, kMsgTimeWindowStartWithoutDate, 0.0},
        {HxCore::Variant(45000.75), HxCore::Variant(45000.5), VARIANT_TRUE, kMsgTimeWindowStartAfterEnd, 0.0},
        // A window that opens and closes at one moment is valid, dated or not.
        {HxCore::Variant(45000.5), HxCore::Variant(45000.5), VARIANT_TRUE, 0, 45000.5, 45000.5},
        {HxCore::Variant(0.75), HxCore::Variant(0.75), VARIANT_TRUE, 0, 45000.75, 45000.75},
        {HxCore::Variant(-1.0), none, VARIANT_TRUE, kMsgTimeWindowStartBefore1970, 0.0},
        {HxCore::Variant(100.0), none, VARIANT_TRUE, kMsgTimeWindowStartBefore1970, 0.0},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "error " << c.error);
        ASSERT_EQ(time->put_InputDateTimeFieldsAreUTC(c.inputIsUTC), S_OK);
        // Both ends are written in each case, null included, so no case inherits a bound from the
        // one before.
        SetValue(oids[0], u"TimeWindowStart", c.start);
        SetValue(oids[0], u"TimeWindowEnd", c.end);
        VARIANT_BOOL partial = VARIANT_FALSE;
        ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        ASSERT_EQ(seen_.size(), 1U);
        if (c.error == 0) {
            EXPECT_EQ(partial, VARIANT_FALSE);
            // There is one window per stop, also for the two stops whose window fields were never
            // set.
            ASSERT_EQ(seen_[0].windows.size(), 3U);
            EXPECT_DOUBLE_EQ(seen_[0].windows[0].start, c.keptStart);
            EXPECT_DOUBLE_EQ(seen_[0].windows[0].end, c.keptEnd);
            continue;
        }
        // An invalid window costs its stop and not the route: the other two are solved, the flag
        // reports the loss, and the message names the stop and its table.
        EXPECT_EQ(partial, VARIANT_TRUE);
        EXPECT_EQ(seen_[0].stops, (std::vector<LONG>{oids[1], oids[2]}));
        EXPECT_EQ(Value(oids[0], u"Status").ToLong(), 4);
        HxCore::String expected;
        ASSERT_TRUE(
            expected.FormatMessage(LoadMessageText(c.error), std::u16string_view(u"S1"), table.View()));
        EXPECT_TRUE(HasMessage(expected.View())) << platform::text::ToUtf8(expected.View());
    }
}

TEST_F(RouteSolveTest, DatedAndUndatedWindowsOrADatedWindowOnAGenericDayDropTheRoute) {
    const std::vector<LONG> oids = Place({{1, u"R", 0}, {2, u"R", 0}, {3, u"Q", 0}, {4, u"Q", 0}});
    ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
    ASSERT_EQ(settings_->put_UseStartTime(VARIANT_TRUE), S_OK);
    ASSERT_EQ(SetStartTime(45000.25), S_OK);
    // One window of route R has a date and the other just a time of day, a mixture for which the
    // route is dropped. Route Q has no windows and is solved as undated.
    SetValue(oids[0], u"TimeWindowStart", HxCore::Variant(45000.5));
    SetValue(oids[1], u"TimeWindowStart", HxCore::Variant(0.5));
    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(Solve(&partial), S_OK);
    EXPECT_EQ(partial, VARIANT_TRUE);
    ASSERT_EQ(seen_.size(), 1U);
    EXPECT_EQ(seen_[0].name, u"Q");
    EXPECT_FALSE(seen_[0].dated);

    // Route R alone, dated, on a generic Monday.
    SetValue(oids[1], u"TimeWindowStart", HxCore::Variant(45000.6));
    // Gives route R a start of its own, ahead of the solver's 45000.25. Its two windows both have
    // dates by now, so the generic day is the one thing left to refuse.
    ASSERT_EQ(QueryAs<ITQRouteSolverImpl>(settings_.Get())->AddRouteStartTime(HxCore::BString(u"R"), 2.5),
              S_OK);
    ASSERT_EQ(Solve(&partial), S_OK);
    ASSERT_EQ(seen_.size(), 1U);
    EXPECT_EQ(seen_[0].name, u"Q");
    bool reported = false;
    for (const std::u16string& text : MessageTexts()) {
        // Matches the beginning of the message alone, so the rest of its wording is free to
        // change.
        reported = reported || text.find(u"Route \"R\" does not have a start date") == 0;
    }
    EXPECT_TRUE(reported);

    // Without its own start, route R falls back on the solver's dated one and is solved. It comes
    // second although its stops were placed first: the routes are in name order.
    ASSERT_EQ(QueryAs<ITQRouteSolverImpl>(settings_.Get())->ClearRouteStartTimes(), S_OK);
    ASSERT_EQ(Solve(&partial), S_OK);
    ASSERT_EQ(seen_.size(), 2U);
    EXPECT_EQ(seen_[1].name, u"R");
    EXPECT_TRUE(seen_[1].dated);
}

TEST_F(RouteSolveTest, UndatedWindowsWithAStartTimeAreNotedForTheKeptRoute) {
    HxCore::String table;
    ASSERT_EQ(GetClassTableName(QueryAs<IObjectClass>(Stops().Get()).Get(), &table), S_OK);
    const std::u16string className(table.View());
    const std::u16string tail =
        u"\" do not have dates.  These time windows are interpreted to have the route "
        u"start date.";

    // The note has two wordings, one for the unnamed route and one that names the route; both end
    // in the same tail.
    const struct {
        std::u16string_view route;
        std::u16string text;
    } kCases[] = {
        {u"", u"The time windows of all valid locations in \"" + className + tail},
        {u"R", u"For route \"R\", the time windows of all valid locations in \"" + className + tail},
    };

    ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
    ASSERT_EQ(settings_->put_UseStartTime(VARIANT_TRUE), S_OK);
    ASSERT_EQ(SetStartTime(45000.25), S_OK);
    const std::vector<LONG> oids = Place({{1, u"", 0}, {2, u"", 0}});
    // One undated window is enough for the note; the second stop has none.
    SetValue(oids[0], u"TimeWindowStart", HxCore::Variant(0.5));
    for (const auto& c : kCases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.route));
        const HxCore::Variant name = c.route.empty() ? HxCore::Variant::Null() : HxCore::Variant(c.route);
        for (const LONG oid : oids) {
            SetValue(oid, u"RouteName", name);
        }
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        ASSERT_EQ(seen_.size(), 1U);
        const auto messages = host::testing::ReadMessages(messages_.Get());
        ASSERT_FALSE(messages.empty());
        // The note must be the first message, ahead of the one StandIn adds, and its code is 0,
        // unlike the failure codes the other tests check.
        EXPECT_EQ(messages[0].text, c.text);
        EXPECT_EQ(messages[0].code, 0);
    }
    // A dated window in the route, or no start time, brings no note.
    SetValue(oids[1], u"TimeWindowStart", HxCore::Variant(45000.6));
    SetValue(oids[0], u"TimeWindowStart", HxCore::Variant(45000.5));
    ASSERT_EQ(Solve(), S_OK);
    // Comparing the whole list shows that StandIn's message is the only one left.
    EXPECT_EQ(MessageTexts(), (std::vector<std::u16string>{u"route solve"}));
    // Makes both windows undated again, so that in the next solve the missing start time alone
    // accounts for the absent note.
    SetValue(oids[0], u"TimeWindowStart", HxCore::Variant(0.5));
    SetValue(oids[1], u"TimeWindowStart", HxCore::Variant(0.6));
    ASSERT_EQ(settings_->put_UseStartTime(VARIANT_FALSE), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(MessageTexts(), (std::vector<std::u16string>{u"route solve"}));
}

TEST_F(RouteSolveTest, TimeWindowsWithADistanceImpedanceMakeTheContextInvalid) {
    const std::unique_ptr<host::testing::ContextFixture> roads = PublishRoads();
    ASSERT_TRUE(roads);
    ASSERT_EQ(
        QueryAs<ITQSolverDefinition>(settings_.Get())->put_ImpedanceAttributeName(HxCore::BString(u"Miles")),
        S_OK);
    // Replaces the context from SetUp, releasing it first. Stops() reads from this one on, and its
    // Stops class is empty.
    ASSERT_EQ(QueryAs<ITQSolverImpl>(settings_.Get())
                  ->BuildContext(roads->Dataset(), HxCore::BString(u"Route"), TQSolver::kCurrentSchemaVersion,
                                 VARIANT_TRUE, context_.ReleaseAndGetAddressOf()),
              S_OK);
    // Without time windows the class is usable, and the empty Stops class leaves no route.
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045034));
    (void)TakeThreadError();
    ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
    // The class is as empty as before, yet the error is now another one: the context is checked
    // before the stops are grouped, so the lack of routes is never reached.
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045023));
    EXPECT_EQ(TakeThreadError().description, u"Invalid context.");
    EXPECT_TRUE(HasMessage(u"Time windows can only be used with a time-based impedance attribute."));
    EXPECT_EQ(calls_, 0);
}

TEST_F(RouteSolveTest, NoRouteLeftFailsNamingTheStopsTable) {
    Place({{-1, u"", 0}, {-1, u"", 0}});
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045034));
    const std::u16string text = TakeThreadError().description;
    EXPECT_NE(text.find(u"does not contain valid input for any route."), std::u16string::npos)
        << platform::text::ToUtf8(text);
    // The text opens with the quoted name of the table.
    EXPECT_EQ(text.front(), u'"');
    EXPECT_EQ(calls_, 0);
}

TEST_F(RouteSolveTest, TheStartTimeIsCheckedOnlyWhenUsedAndInTheStatedOrder) {
    Place({{1, u"", 0}, {2, u"", 0}});

    // The first case would be refused if it were used. Day 10 is outside the generic days and so
    // counts as a date, in January 1900. The cases -0.5 and 3.0e6 pair a local start with UTC
    // windows just as the refused 3.25 does, but report their range. With both in UTC, 3.25 is
    // accepted.
    const struct {
        double start;
        VARIANT_BOOL use;
        VARIANT_BOOL timeOfDayIsUTC;
        VARIANT_BOOL inputIsUTC;
        HRESULT expected;
        std::u16string_view text;
    } kCases[] = {
        {-5.0, VARIANT_FALSE, VARIANT_FALSE, VARIANT_TRUE, S_OK, u""},
        {-0.5, VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE, static_cast<HRESULT>(0x8004503F),
         u"Route start time is before Jan. 1, 1970."},
        {10.0, VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, static_cast<HRESULT>(0x8004503F),
         u"Route start time is before Jan. 1, 1970."},
        {3.0e6, VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE, static_cast<HRESULT>(0x80045053),
         u"Route start time is after Dec. 31, 9999."},
        {3.25, VARIANT_TRUE, VARIANT_FALSE, VARIANT_TRUE, static_cast<HRESULT>(0x80045122),
         u"Invalid combination of local route start time and UTC stop time windows."},
        {3.25, VARIANT_TRUE, VARIANT_TRUE, VARIANT_TRUE, S_OK, u""},
        {45000.25, VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, S_OK, u""},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.start);
        ASSERT_EQ(SetStartTime(c.start), S_OK);
        ASSERT_EQ(settings_->put_UseStartTime(c.use), S_OK);
        auto* time = QueryAs<ITQTimeAwareSolverSettings3>(settings_.Get()).Get();
        ASSERT_EQ(time->put_TimeOfDayIsUTC(c.timeOfDayIsUTC), S_OK);
        ASSERT_EQ(time->put_InputDateTimeFieldsAreUTC(c.inputIsUTC), S_OK);
        EXPECT_EQ(Solve(), c.expected);
        // The text is empty in the cases that succeed, so this also checks that such a solve
        // leaves no error behind.
        EXPECT_EQ(TakeThreadError().description, c.text);
    }
}

TEST_F(RouteSolveTest, WithTheBestSequencePreservedEndsMustBeValidStops) {
    // Route A's first stop and route B's last stop have invalid time windows; route C is whole.
    const std::vector<LONG> oids = Place({{7, u"A", 1},
                                          {1, u"A", 2},
                                          {2, u"A", 3},
                                          {3, u"B", 1},
                                          {4, u"B", 2},
                                          {8, u"B", 3},
                                          {5, u"C", 0},
                                          {6, u"C", 0}});
    ASSERT_EQ(settings_->put_UseTimeWindows(VARIANT_TRUE), S_OK);
    // These are S1, the first stop of route A, and S6, the last of route B. Each window starts at
    // 45000.75 and ends at 45000.5, which makes its stop invalid while the other two stops of the
    // route stay valid.
    for (const LONG oid : {oids[0], oids[5]}) {
        SetValue(oid, u"TimeWindowStart", HxCore::Variant(45000.75));
        SetValue(oid, u"TimeWindowEnd", HxCore::Variant(45000.5));
    }
    HxCore::String table;
    ASSERT_EQ(GetClassTableName(QueryAs<IObjectClass>(Stops().Get()).Get(), &table), S_OK);
    ASSERT_EQ(settings_->put_FindBestSequence(VARIANT_TRUE), S_OK);
    // Succeeds because route C is untouched. The test has not set the two preserve options so far
    // and relies on both being on by default.
    EXPECT_EQ(Solve(), S_OK);
    HxCore::String first;
    HxCore::String last;
    ASSERT_TRUE(first.FormatMessage(LoadMessageText(kMsgCannotPreserveFirstStopOfRoute),
                                    std::u16string_view(u"A"), std::u16string_view(u"S1"), table.View()));
    ASSERT_TRUE(last.FormatMessage(LoadMessageText(kMsgCannotPreserveLastStopOfRoute),
                                   std::u16string_view(u"B"), std::u16string_view(u"S6"), table.View()));
    EXPECT_TRUE(HasMessage(first.View())) << platform::text::ToUtf8(first.View());
    EXPECT_TRUE(HasMessage(last.View())) << platform::text::ToUtf8(last.View());

    // Not preserved, the ends are not checked.
    ASSERT_EQ(settings_->put_PreserveFirstStop(VARIANT_FALSE), S_OK);
    ASSERT_EQ(settings_->put_PreserveLastStop(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Solve(), S_OK);
    EXPECT_FALSE(HasMessage(first.View()));
    EXPECT_FALSE(HasMessage(last.View()));
}

TEST_F(RouteSolveTest, WithTheBestSequenceAnUnpreservedFirstStopMustShareTheZoneOfTheOthers) {
    host::GridOptions options;
    options.timeZoneBands = 2;
    // Replaces the grid from SetUp with one of the same layout in two time zones. The context has
    // to be rebuilt on it before Place, which takes coordinates from grid_ and rows from the
    // context.
    ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid({.rows = 5, .cols = 5, .spacing = 100.0, .seed = 5},
                                                          options, u"Zoned", &grid_),
              S_OK);
    ASSERT_EQ(QueryAs<ITQSolverImpl>(settings_.Get())
                  ->BuildContext(grid_->Dataset(), HxCore::BString(u"Route"), TQSolver::kCurrentSchemaVersion,
                                 VARIANT_TRUE, context_.ReleaseAndGetAddressOf()),
              S_OK);
    HxCore::String table;
    ASSERT_EQ(GetClassTableName(QueryAs<IObjectClass>(Stops().Get()).Get(), &table), S_OK);
    // Opposite corners of the grid lie in different bands.
    const std::vector<LONG> oids = Place({{1, u"", 0}, {grid_->Model()->JunctionCount(), u"", 0}});
    ASSERT_EQ(settings_->put_FindBestSequence(VARIANT_TRUE), S_OK);
    ASSERT_EQ(settings_->put_UseStartTime(VARIANT_TRUE), S_OK);
    ASSERT_EQ(SetStartTime(45000.25), S_OK);
    auto* time = QueryAs<ITQTimeAwareSolverSettings3>(settings_.Get()).Get();
    ASSERT_EQ(time->put_TimeOfDayIsUTC(VARIANT_FALSE), S_OK);

    HxCore::String unnamed;
    HxCore::String named;
    // Both messages name the first stop, its table and the stop it is compared with; the second
    // form puts the route name in front.
    ASSERT_TRUE(unnamed.FormatMessage(LoadMessageText(kMsgStopInOtherTimeZone), std::u16string_view(u"S1"),
                                      table.View(), std::u16string_view(u"S2")));
    ASSERT_TRUE(named.FormatMessage(LoadMessageText(kMsgStopInOtherTimeZoneOfRoute),
                                    std::u16string_view(u"R"), std::u16string_view(u"S1"), table.View(),
                                    std::u16string_view(u"S2")));

    // The check applies while the first stop is free to change and the start is local time. The
    // third case preserves the first stop, the fourth gives the start in UTC, and either is enough
    // for the solve to go through.
    const struct {
        std::u16string_view route;
        VARIANT_BOOL preserveFirst;
        VARIANT_BOOL timeOfDayIsUTC;
        const HxCore::String* message;  // null: none of the two
    } kCases[] = {
        {u"", VARIANT_FALSE, VARIANT_FALSE, &unnamed},
        {u"R", VARIANT_FALSE, VARIANT_FALSE, &named},
        {u"R", VARIANT_TRUE, VARIANT_FALSE, nullptr},
        {u"R", VARIANT_FALSE, VARIANT_TRUE, nullptr},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message()
                     << platform::text::ToUtf8(c.route) << " " << c.preserveFirst << " " << c.timeOfDayIsUTC);
        const HxCore::Variant name = c.route.empty() ? HxCore::Variant::Null() : HxCore::Variant(c.route);
        for (const LONG oid : oids) {
            SetValue(oid, u"RouteName", name);
        }
        ASSERT_EQ(settings_->put_PreserveFirstStop(c.preserveFirst), S_OK);
        ASSERT_EQ(time->put_TimeOfDayIsUTC(c.timeOfDayIsUTC), S_OK);
        calls_ = 0;
        // A stop in another zone drops the only route.
        EXPECT_EQ(Solve() == S_OK, c.message == nullptr);
        (void)TakeThreadError();
        const auto messages = host::testing::ReadMessages(messages_.Get());
        bool unnamedSeen = false;
        bool namedSeen = false;
        for (const host::testing::MessageRecord& message : messages) {
            const bool isUnnamed = message.text == unnamed.View();
            const bool isNamed = message.text == named.View();
            unnamedSeen = unnamedSeen || isUnnamed;
            namedSeen = namedSeen || isNamed;
            if (isUnnamed || isNamed) {
                EXPECT_EQ(static_cast<uint32_t>(message.code), 0x800450F2u);
            }
        }
        // The two forms are tracked apart, so a named message for the unnamed route, or the
        // reverse, fails the test.
        EXPECT_EQ(unnamedSeen, c.message == &unnamed) << platform::text::ToUtf8(unnamed.View());
        EXPECT_EQ(namedSeen, c.message == &named) << platform::text::ToUtf8(named.View());
        EXPECT_EQ(calls_, c.message ? 0 : 1);
    }
}

TEST_F(RouteSolveTest, ThePartialFlagFollowsTheRouteSolve) {
    Place({{1, u"", 0}, {2, u"", 0}});
    VARIANT_BOOL partial = VARIANT_FALSE;
    unsolvedRoute_ = VARIANT_TRUE;
    ASSERT_EQ(Solve(&partial), S_OK);
    EXPECT_EQ(partial, VARIANT_TRUE);
    unsolvedRoute_ = VARIANT_FALSE;
    // The flag goes in as true from the solve before, so the false that comes back was written by
    // this one.
    ASSERT_EQ(Solve(&partial), S_OK);
    EXPECT_EQ(partial, VARIANT_FALSE);
    // A failed route solve leaves the flag as it was and is returned.
    standInResult_ = static_cast<HRESULT>(0x80045035);
    // StandIn reports no unsolved route here, so a flag that is still true can have come from the
    // caller alone.
    partial = VARIANT_TRUE;
    EXPECT_EQ(Solve(&partial), static_cast<HRESULT>(0x80045035));
    EXPECT_EQ(partial, VARIANT_TRUE);
}

TEST_F(RouteSolveTest, TheResultAndTheProgressorAreDetachedForTheirStretchesOfTheSolve) {
    Place({{1, u"", 0}, {2, u"", 0}});
    const ComPtr<host::testing::FakeResult> result = host::testing::FakeResult::Make();
    // Gives the context an earlier result, so that taking it off and putting it back can be
    // observed.
    ASSERT_EQ(QueryAs<ISolveContextEdit>(context_.Get())->putref_Result(result.Get()), S_OK);
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel_), S_OK);
    ComPtr<IStepProgressor> progressor;
    ASSERT_EQ(host::testing::CreateObject(CLSID_StepProgressor, &progressor), S_OK);
    ASSERT_EQ(progressor->Show(), S_OK);
    ASSERT_EQ(cancel_->putref_Progressor(progressor.Get()), S_OK);

    ASSERT_EQ(Solve(), S_OK);
    // During the route solve the result is back on the context. The progressor has been taken off
    // the cancellation object and reaches the route solve as an argument instead.
    EXPECT_TRUE(resultAttachedDuringSolve_);
    EXPECT_TRUE(progressorDuringSolve_);
    EXPECT_FALSE(trackerHadProgressorDuringSolve_);
    ComPtr<IStepProgressor> after;
    ASSERT_EQ(cancel_->get_Progressor(after.GetAddressOf()), S_OK);
    // The same progressor is back on the cancellation object after the solve, but hidden, though
    // it was shown before.
    EXPECT_EQ(after.Get(), progressor.Get());
    VARIANT_BOOL visible = VARIANT_TRUE;
    ASSERT_EQ(progressor->get_IsVisible(&visible), S_OK);
    EXPECT_EQ(visible, VARIANT_FALSE);

    // A failure before the route solve leaves the result detached and the progressor where it was.
    ASSERT_EQ(settings_->put_UseStartTime(VARIANT_TRUE), S_OK);
    ASSERT_EQ(SetStartTime(-1.0), S_OK);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x8004503F));
    ComPtr<ITQResult> current;
    ASSERT_EQ(context_->get_Result(current.GetAddressOf()), S_OK);
    // The start time is refused while the result is off the context, and the failing solve does
    // not put it back. The progressor is still on the cancellation object, as before the call.
    EXPECT_EQ(current, nullptr);
    ASSERT_EQ(cancel_->get_Progressor(after.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(after.Get(), progressor.Get());
}

TEST_F(RouteSolveTest, TheLoggedIndexNoteFollowsTheMessagesOfTheSolve) {
    Place({{1, u"", 0}, {2, u"", 0}});
    ASSERT_EQ(Solve(), S_OK);
    EXPECT_EQ(MessageTexts(), (std::vector<std::u16string>{u"route solve"}));
    // Turns the logging on for the rest of the test. The solve above ran without it and showed
    // StandIn's message alone.
    const platform::registry::ScopedValue log(HKEY_CURRENT_USER, kRouteIndexSettingsKey, u"LogIndexUsage", 1);
    ASSERT_EQ(Solve(), S_OK);
    // The eligibility check's own note comes first.
    EXPECT_EQ(MessageTexts(), (std::vector<std::u16string>{u"route solve", kNoRouteIndexFilesNote,
                                                           u"The route index was not used."}));
    // A solve that fails before the route solve shows no note.
    ASSERT_EQ(settings_->put_FindBestSequence(VARIANT_FALSE), S_OK);
    ASSERT_EQ(settings_->put_UseStartTime(VARIANT_TRUE), S_OK);
    ASSERT_EQ(SetStartTime(-1.0), S_OK);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x8004503F));
    // Logging is still on, so it is the early failure that keeps the notes away. The list is empty
    // because StandIn was not reached either.
    EXPECT_TRUE(MessageTexts().empty());
}

TEST_F(RouteSolveTest, TheStatsLogNamesTheTimesOfTheSearchItRan) {
    struct Case {
        const char* name;
        VARIANT_BOOL findBestSequence;
        HRESULT hr;
        std::vector<std::string> searchLines;
    };

    // A best-sequence solve's log names the two parts of its search.
    const Case cases[] = {
        {"fixed order", VARIANT_FALSE, S_OK, {"Algo Time"}},
        {"best sequence", VARIANT_TRUE, S_OK, {"ODMatrix computation time", "Finding best sequence Time"}},
    };
    Place({{1, u"", 0}, {2, u"", 0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the log read below holds the lines of one solve.
        const host::testing::TempFolder folder;
        const platform::registry::ScopedValue stats(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane",
                                                    u"WriteStats", 1);
        const platform::registry::ScopedValue where(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane",
                                                    u"LogFolder",
                                                    platform::text::FromUtf8(folder.Path().string() + "/"));
        ASSERT_EQ(settings_->put_FindBestSequence(c.findBestSequence), S_OK);
        EXPECT_EQ(Solve(), c.hr);
        (void)TakeThreadError();
        std::ifstream log(folder.File("stats.txt"));
        std::vector<std::string> labels;
        for (std::string line; std::getline(log, line);) {
            // Drops what follows the last space, which is the measured value and differs between
            // runs: "Total Time 0.12" gives "Total Time". A line without a space is kept whole.
            labels.push_back(line.substr(0, line.find_last_of(' ')));
        }
        // The search lines stand between the query count and the write times. The whole list is
        // compared, so a missing, extra or misplaced line fails the case.
        std::vector<std::string> expected = {"Locate AlgoFlags Time", "Number of forward star queries"};
        expected.insert(expected.end(), c.searchLines.begin(), c.searchLines.end());
        expected.insert(expected.end(), {"Write Results Time", "Write Shape Time", "Total Time"});
        EXPECT_EQ(labels, expected);
    }
}

}  // namespace
}  // namespace meridane::testing
