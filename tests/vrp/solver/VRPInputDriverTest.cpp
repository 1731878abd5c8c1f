// The input driver of a VRP solve: the mandatory classes, the one failure after all classes were read,
// the fixed order of the cross-class checks on dates and time zones, and what reached the engine.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"

#include "tests/support/CreateObject.h"
#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPMatrixTesting.h"
#include "tests/vrp/solver/VRPSolverTesting.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/solver/ODImpedanceCalc.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// Runs the solver's input step on small hand-made tables and checks the returned code, the
// thread's error text and the complete message list together. The fixture binds the classes,
// prepares the internal contexts and then empties the messages, an order each test relies on. Some
// tests go through the whole driver with Process, which shares one engine folder between calls.
// The others fill an InputFlags value by hand and call a single check, so a combination can be
// tried without building rows that produce it.
constexpr HRESULT kInvalidInput = static_cast<HRESULT>(0x800450D2);
constexpr HRESULT kInsufficientInput = static_cast<HRESULT>(0x800450D3);
const std::u16string kInvalidText = u"Invalid input in the TQ classes.";
const std::u16string kInsufficientText = u"Insufficient valid input in the TQ classes.";

class VRPInputDriverTest : public VRPContextTest {
protected:
    // Binding comes first because the driver reads through the bound tables and indexes. Messages
    // are emptied last, since the tests compare the whole list and would otherwise see what
    // preparation left in it.
    void SetUp() override {
        VRPContextTest::SetUp();
        ASSERT_EQ(solver_->BindVRPClasses(context_.Get()), S_OK);
        ASSERT_EQ(solver_->PrepareInternalContexts(context_.Get()), S_OK);
        (void)messages_->RemoveAll();
    }

    // Calls the driver with calculators that live only for this call, while folder_ is kept for
    // the length of the test. Pass a pointer to learn whether orders were left out; otherwise that
    // answer is dropped.
    HRESULT Process(bool* ordersLeftOut = nullptr) {
        bool ignored = true;
        TQVRPSolver::RouteCalculators calculators;
        return solver_->ProcessTQClasses(&folder_, ordersLeftOut ? ordersLeftOut : &ignored, &calculators);
    }

    // A depot (on edge 1 when located), an excluded route and an excluded order.
    void OneRowEach(bool located) {
        ComPtr<IPoint> point;
        ASSERT_EQ(host::testing::CreateObject(CLSID_Point, &point), S_OK);
        ASSERT_EQ(point->PutCoords(1.0, 2.0), S_OK);
        HxCore::Variant shape;
        shape.vt = VT_UNKNOWN;
        // Detach hands the point's reference over to the variant. Using Get here would leave two
        // owners for a single reference.
        shape.punkVal = point.Detach();
        if (located) {
            // Source 1, feature 1 at position 0.5 is the location of the only node in the matrix
            // made by UseExternalMatrix, so the depot can be matched to it.
            Insert(u"Depots", {{u"Name", HxCore::Variant(u"D")},
                               {u"Shape", shape},
                               {u"SourceID", HxCore::Variant(int32_t{1})},
                               {u"SourceOID", HxCore::Variant(int32_t{1})},
                               {u"PosAlong", HxCore::Variant(0.5)},
                               {u"SideOfEdge", HxCore::Variant(int32_t{1})}});
        } else {
            // A shape without network location fields, which the driver reports as an unlocated
            // depot.
            Insert(u"Depots", {{u"Name", HxCore::Variant(u"D")}, {u"Shape", shape}});
        }
        // Rule 0 keeps the route and the order below out of the solve, yet their classes are not
        // empty. The driver therefore passes its check for empty classes and fails later, when the
        // engine has neither routes nor orders.
        Insert(u"Routes",
               {{u"Name", HxCore::Variant(u"R")}, {u"AssignmentRule", HxCore::Variant(int32_t{0})}});
        Insert(u"Orders",
               {{u"Name", HxCore::Variant(u"O")}, {u"AssignmentRule", HxCore::Variant(int32_t{0})}});
    }

    // A matrix of one node, edge 1, set as the external matrix.
    void UseExternalMatrix() {
        // One cost attribute with a 1 by 1 table: the cost from the single node to itself is 0.
        matrix_ = MakeMatrix(context_.Get(), {u"Minutes"}, {{{0.0}}});
        ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->putref_ExternalODCostMatrix(matrix_.Get()),
                  S_OK);
    }

    // Tests that call UseExternalMatrix clear the solver's reference with a null putref before
    // they end.
    ComPtr<ITQODCostMatrix> matrix_;

    // Not renewed between calls, so a test that runs Process twice uses the same folder both
    // times.
    VRP::Folder folder_{VRP::Folder::kPlanar, 1, 0, nullptr};
};

TEST_F(VRPInputDriverTest, EmptyMandatoryClassesAreNamedInTheirOrderAndNothingElseIsRead) {
    // The three flags say which mandatory classes get a row. The messages list names those left
    // empty, in the order Depots, Routes, Orders.
    struct Case {
        const char* name;
        bool depots;
        bool routes;
        bool orders;
        std::vector<std::u16string> messages;
    };

    const Case kCases[] = {
        {"DepotsAndOrders", false, true, false, {u"Depots class is empty.", u"Orders class is empty."}},
        {"All",
         false,
         false,
         false,
         {u"Depots class is empty.", u"Routes class is empty.", u"Orders class is empty."}},
        {"Routes", true, false, true, {u"Routes class is empty."}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Barriers is emptied as well because each case adds a row to it, and rows would otherwise
        // pile up from case to case.
        for (const char16_t* name : {u"Depots", u"Routes", u"Orders", u"Barriers"}) {
            ASSERT_EQ(Class(name)->Truncate(), S_OK);
        }
        if (c.depots) {
            // A name alone is enough here, as the driver must stop at the empty classes before it
            // looks at what a row holds.
            Insert(u"Depots", {{u"Name", HxCore::Variant(u"D")}});
        }
        if (c.routes) {
            Insert(u"Routes", {{u"Name", HxCore::Variant(u"R")}});
        }
        if (c.orders) {
            Insert(u"Orders", {{u"Name", HxCore::Variant(u"O")}});
        }
        // An unlocated barrier would be reported if anything else were read.
        Insert(u"Barriers", {});
        (void)messages_->RemoveAll();
        EXPECT_EQ(Process(), kInsufficientInput);
        EXPECT_EQ(TakeThreadError().description, kInsufficientText);
        // Comparing the whole list checks the order of the messages and also that the barrier
        // added no message of its own.
        EXPECT_EQ(MessageTexts(), c.messages);
        for (const host::testing::MessageRecord& m : Messages()) {
            // This is E_FAIL, carried by the message itself; the driver's return value is the
            // different code checked above.
            EXPECT_EQ(m.code, static_cast<LONG>(0x80004005));
            EXPECT_EQ(m.type, 50);
        }
    }
}

TEST_F(VRPInputDriverTest, AMessageThatCannotBeAddedEndsTheDriver) {
    Insert(u"Routes", {{u"Name", HxCore::Variant(u"R")}});
    host::testing::ScopedHooks hooks;
    // With only Routes filled, the driver has two messages to add: Depots, then Orders. The second
    // one fails, so the first stays in the list and the host's own code is returned instead of the
    // insufficient input code.
    host::testing::FailAt("IGPMessages.Add", 2, E_ACCESSDENIED);
    EXPECT_EQ(Process(), E_ACCESSDENIED);
    EXPECT_EQ(MessageTexts(), std::vector<std::u16string>{u"Depots class is empty."});
}

TEST_F(VRPInputDriverTest, AnEngineWithoutRoutesOrOrdersFails) {
    UseExternalMatrix();
    OneRowEach(true);
    // Starts as true so that the false expected below must have been written by the driver. An
    // order excluded by its rule doesn't count as left out.
    bool ordersLeftOut = true;
    EXPECT_EQ(Process(&ordersLeftOut), kInsufficientInput);
    EXPECT_EQ(TakeThreadError().description, kInsufficientText);
    EXPECT_EQ(MessageTexts(), (std::vector<std::u16string>{u"No valid Routes.", u"No valid Orders."}));
    EXPECT_FALSE(ordersLeftOut);
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->putref_ExternalODCostMatrix(nullptr), S_OK);
}

TEST_F(VRPInputDriverTest, BarriersAreCheckedOnlyOnTheInternalMatrixPath) {
    OneRowEach(false);
    // The row has no name or location, so its message identifies it by ObjectID.
    const LONG barrier = Insert(u"Barriers", {});
    EXPECT_EQ(Process(), kInvalidInput);
    EXPECT_EQ(TakeThreadError().description, kInvalidText);
    // Two messages but one failure: the unlocated depot doesn't stop the driver from going on to
    // the barriers.
    EXPECT_EQ(MessageTexts(), (std::vector<std::u16string>{u"Depots (Name = \"D\") is unlocated.",
                                                           u"Barriers (ObjectID = 1) is unlocated."}));
    EXPECT_EQ(Value(u"Barriers", barrier, u"Status").lVal, 1);

    // With an external matrix the barrier is not looked at: the driver goes on to the engine's content.
    (void)messages_->RemoveAll();
    // Barriers is deliberately not in this list. Its unlocated row is still there, so the absence
    // of a barrier message below shows that the class was skipped.
    for (const char16_t* name : {u"Depots", u"Routes", u"Orders"}) {
        ASSERT_EQ(Class(name)->Truncate(), S_OK);
    }
    OneRowEach(true);
    UseExternalMatrix();
    EXPECT_EQ(Process(), kInsufficientInput);
    EXPECT_EQ(MessageTexts(), (std::vector<std::u16string>{u"No valid Routes.", u"No valid Orders."}));
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->putref_ExternalODCostMatrix(nullptr), S_OK);
}

TEST_F(VRPInputDriverTest, AnyInvalidFlagFailsOnceAfterLoading) {
    using Flags = TQVRPSolver::InputFlags;
    // Each entry raises one flag except the last, which raises two: route zones and seed points
    // are each allowed to have rows, but not both at once.
    const std::function<void(Flags&)> kSetters[] = {
        [](Flags& f) { f.depotsInvalid = true; },
        [](Flags& f) { f.specialtiesInvalid = true; },
        [](Flags& f) { f.routesInvalid = true; },
        [](Flags& f) { f.routeZonesInvalid = true; },
        [](Flags& f) { f.seedPointsInvalid = true; },
        [](Flags& f) { f.ordersInvalid = true; },
        [](Flags& f) { f.barrierRowsInvalid = true; },
        [](Flags& f) { f.barrierLocationsInvalid = true; },
        [](Flags& f) { f.locatedDepotsInvalid = true; },
        [](Flags& f) { f.locatedOrdersInvalid = true; },
        [](Flags& f) { f.missingDepot = true; },
        [](Flags& f) { f.breaksInvalid = true; },
        [](Flags& f) { f.renewalsInvalid = true; },
        [](Flags& f) { f.orderPairsInvalid = true; },
        [](Flags& f) { f.routeZonesNonEmpty = f.seedPointsNonEmpty = true; },
    };
    for (size_t i = 0; i < std::size(kSetters); ++i) {
        // The entries have no names, so the trace gives their index; 14 is the pair of route zones
        // and seed points.
        SCOPED_TRACE(i);
        // A new value on each turn keeps flags from earlier entries from causing the failure.
        Flags flags;
        kSetters[i](flags);
        EXPECT_EQ(solver_->CheckInputFlags(flags), kInvalidInput);
        EXPECT_EQ(TakeThreadError().description, kInvalidText);
    }
    Flags valid;
    // Route zones without seed points are valid input, and orders that were left out are not an
    // error by themselves.
    valid.routeZonesNonEmpty = true;
    valid.ordersLeftOut = true;
    EXPECT_EQ(solver_->CheckInputFlags(valid), S_OK);
}

TEST_F(VRPInputDriverTest, DatesAndTimeZonesAreCheckedInOrderWithOnlyTheFirstFailureReported) {
    using Flags = TQVRPSolver::InputFlags;

    // One combination of settings, flags and classified days. The expected message is compared in
    // full, and an empty one means that the check must return S_OK and add nothing.
    struct Case {
        const char* name;
        std::function<void(Flags&)> set;
        // A small value such as 5.0 stands for a weekday without a date, while 44927.0 is the date
        // 2023-01-01. Dated time windows fail with the first and pass with the second.
        double defaultDate;
        bool utc;
        // Days classified, the first setting both ends of the span.
        std::vector<double> days;
        std::u16string message;  // empty: passes
    };

    const std::u16string mixture =
        u"Depots, Routes, Orders and Breaks contain a mixture of time windows with dates and time windows "
        u"without dates.";
    const std::u16string weekday =
        u"Depots, Routes, Orders and Breaks contain time windows with dates but the DefaultDate value does "
        u"not "
        u"have a date.";
    const std::u16string yearApart =
        u"Orders (Name = \"Late\") has a TimeWindowEnd1 value that is more than one year after the "
        u"TimeWindowStart1 value of Orders (Name = \"Early\").  The VRP solver does not support solving "
        u"across a "
        u"time span that exceeds one year.";
    const std::u16string virtualStart =
        u"Depots and Orders have depots and orders that are in different time zones and Routes has routes "
        u"with "
        u"virtual start depots.  The time zone for the start time of each of those routes is ambiguous since "
        u"it "
        u"depends on the first assigned order.";
    const std::u16string breakZones =
        u"Depots and Orders have depots and orders that are in different time zones and Breaks has breaks "
        u"with "
        u"time windows.  The time zone for each time-window break is ambiguous since it depends on the "
        u"location "
        u"of the break.";
    // Breaks several rules at once: dated depots with undated breaks, and a virtual start depot
    // without a single time zone (-1). Its case adds days 366 apart. Only the mixture message is
    // expected, which shows that this check comes before the ones on the span and the virtual
    // start.
    const auto everything = [](Flags& f) {
        f.depotsDated = 3;
        f.breaksUndated = 2;
        f.virtualStartDepot = true;
        f.singleTimeZone = -1;
    };
    // OverOneYear spans 45293.25 - 44927.5 = 365.75 days, just past the limit of 365. It also sets
    // the flags of VirtualStartDepot, so getting only the year message shows that the span is
    // checked first. Those same flags pass when input times are UTC, or when one zone (2) covers
    // everything.
    const Case kCases[] = {
        {"DatedDepotUndatedBreak", everything, 44927.0, false, {44927.0, 45293.0}, mixture},
        {"DatedOnAWeekday", [](Flags& f) { f.ordersDated = 1; }, 5.0, false, {}, weekday},
        {"DatedOnADate", [](Flags& f) { f.ordersDated = 1; }, 44927.0, false, {}, u""},
        {"UndatedOnAWeekday", [](Flags& f) { f.ordersUndated = 1; }, 5.0, false, {}, u""},
        // 2023-01-01 to 2024-01-01 is 365 days; one day more is too many.
        {"ExactlyOneYear", [](Flags&) {}, 44927.0, false, {44927.0, 45292.0}, u""},
        {"OverOneYear",
         [](Flags& f) { f.virtualStartDepot = true, f.singleTimeZone = -1; },
         44927.0,
         false,
         {44927.5, 45293.25},
         yearApart},
        {"VirtualStartDepot",
         [](Flags& f) { f.virtualStartDepot = true, f.singleTimeZone = -1; },
         44927.0,
         false,
         {},
         virtualStart},
        {"VirtualStartDepotUtc",
         [](Flags& f) { f.virtualStartDepot = true, f.singleTimeZone = -1; },
         44927.0,
         true,
         {},
         u""},
        {"VirtualStartDepotOneZone",
         [](Flags& f) { f.virtualStartDepot = true, f.singleTimeZone = 2; },
         44927.0,
         false,
         {},
         u""},
        {"BreakWindows",
         [](Flags& f) { f.breaksDated = 4, f.singleTimeZone = -1; },
         44927.0,
         false,
         {},
         breakZones},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both settings stay on the solver from case to case, so each case has to write them.
        // Otherwise the UTC setting of VirtualStartDepotUtc would still apply to the cases after
        // it.
        ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(c.defaultDate), S_OK);
        ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings3>(solverObject_.Get())
                      ->put_InputDateTimeFieldsAreUTC(c.utc ? VARIANT_TRUE : VARIANT_FALSE),
                  S_OK);
        // Begins a new span for each case. The first case leaves one of 366 days, which would make
        // DatedOnADate fail although it classifies no days.
        solver_->BeginDateState();
        bool timeOnly = false;
        // The first day is recorded as the window start of order Early and the next as the window
        // end of order Late. These labels are what the year message quotes.
        for (size_t d = 0; d < c.days.size(); ++d) {
            (void)solver_->ClassifyInputDate(u"Orders", d == 0 ? u"Name = \"Early\"" : u"Name = \"Late\"",
                                             d == 0 ? u"TimeWindowStart1" : u"TimeWindowEnd1", &timeOnly,
                                             c.days[d]);
        }
        // The flags come only from the case's setter. Classifying the days above does not fill
        // them, so ExactlyOneYear reaches the check with default flags.
        Flags flags;
        c.set(flags);
        (void)messages_->RemoveAll();
        const HRESULT hr = solver_->CheckDatesAndTimeZones(flags);
        if (c.message.empty()) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(MessageTexts(), std::vector<std::u16string>{});
        } else {
            EXPECT_EQ(hr, kInvalidInput);
            EXPECT_EQ(TakeThreadError().description, kInvalidText);
            // Exactly one message must be present, so a later check that also ran and reported
            // would fail the test.
            EXPECT_EQ(MessageTexts(), std::vector<std::u16string>{c.message});
        }
    }
}

}  // namespace
}  // namespace meridane::testing
