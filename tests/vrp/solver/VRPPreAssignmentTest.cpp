// The pre-assignment check run by the input driver on rows of the real host: orders, breaks and renewals
// of one route claiming one position, and the sorted list of orders the engine run loads.

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hxcore/variant.h"

#include "tests/support/FailureSweep.h"
#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::testing::TakeThreadError;

// Loads rows that claim positions on one route, then checks the messages, the result and the
// solver's sorted order list. The helpers write rows into the host's classes, the load turns them
// into solver records, and the tests read both sides back. ClearRows() has to come before a test's
// own rows, because it also inserts the depots and the routes R and S that those rows name. The
// last test repeats the load under failing allocations.
class VRPPreAssignmentTest : public VRPClassLoadersTest {
protected:
    void SetUp() override {
        VRPClassLoadersTest::SetUp();
        UseExternalMatrix(3);
    }

    // Brings the folder back to a fixed start, so one test can run many cases. Messages are
    // dropped too, since the cases compare the full list and a leftover text would fail the next
    // one.
    void ClearRows() {
        for (const char16_t* name : {u"Depots", u"Routes", u"Orders", u"Breaks", u"RouteRenewals"}) {
            ASSERT_EQ(Class(name)->Truncate(), S_OK);
        }
        (void)messages_->RemoveAll();
        NewFolder();
        LocatedDepot(u"North", 1);
        LocatedDepot(u"South", 2);
        // R goes in before S and so gets the lower ObjectID, which the sorted-list test relies on.
        for (const char16_t* name : {u"R", u"S"}) {
            Insert(u"Routes", {{u"Name", Variant(name)}, {u"StartDepotName", Variant(u"North")}});
        }
    }

    // An order at a position of a route; a sequence of 0 leaves it to the solver (Override).
    LONG Order(std::u16string_view name, std::u16string_view route, int32_t sequence) {
        if (sequence == 0) {
            return LocatedOrder(name, 3);
        }
        return LocatedOrder(name, 3,
                            {{u"AssignmentRule", Variant(int32_t{1})},
                             {u"RouteName", Variant(route)},
                             {u"Sequence", Variant(sequence)}});
    }

    // The positions are one text separated by blanks: "6 4" claims positions 6 and 4, and they
    // need not ascend.
    void Renewal(std::u16string_view depot, const char16_t* sequences) {
        Insert(u"RouteRenewals", {{u"RouteName", Variant(u"R")},
                                  {u"DepotName", Variant(depot)},
                                  {u"Sequences", Variant(sequences)}});
    }

    // A maximum-travel-time break of route R, with a Sequence on the first only.
    void Break(int32_t precedence, int32_t sequence) {
        const LONG oid = Insert(u"Breaks", {{u"RouteName", Variant(u"R")},
                                            {u"Precedence", Variant(precedence)},
                                            {u"MaxTravelTimeBetweenBreaks", Variant(60.0)}});
        // A break without a position keeps its Sequence unset rather than holding a 0.
        if (sequence > 0) {
            Update(u"Breaks", oid, {{u"Sequence", Variant(sequence)}});
        }
    }
};

TEST_F(VRPPreAssignmentTest, PositionsOfOneRouteDoNotClash) {
    struct OrderRow {
        const char16_t* name;
        const char16_t* route;
        int32_t sequence;
    };

    struct Case {
        const char* name;
        std::vector<OrderRow> orders;
        int32_t breakSequence;  // of route R's first break; 0: no break
        std::vector<std::pair<const char16_t*, const char16_t*>> renewals;
        std::vector<std::u16string> messages;
    };

    // A clash is told on one row that names the other. An order is compared with the one just
    // before it, so A, B and C at position 3 give B against A and C against B, two messages rather
    // than three. A renewal is reported against the break, order or earlier renewal it meets:
    // South's "6 4" shares the 4 with North. Gaps such as 2 and 5 are accepted.
    const Case cases[] = {
        {"GapsPass", {{u"A", u"R", 2}, {u"B", u"R", 5}}, 0, {}, {}},
        {"OtherRoutesNeverClash", {{u"A", u"R", 3}, {u"B", u"S", 3}}, 0, {{u"North", u"1 2"}}, {}},
        {"TwoOrdersAtOnePosition",
         {{u"First", u"R", 3}, {u"Second", u"R", 3}},
         0,
         {},
         {u"Orders (Name = \"Second\") has the same Sequence value as (Name = \"First\")."}},
        {"ThreeOrdersAtOnePosition",
         {{u"A", u"R", 3}, {u"B", u"R", 3}, {u"C", u"R", 3}},
         0,
         {},
         {u"Orders (Name = \"B\") has the same Sequence value as (Name = \"A\").",
          u"Orders (Name = \"C\") has the same Sequence value as (Name = \"B\")."}},
        // Orders the solver places take no position and are not the order before another.
        {"OverrideOrdersAreNotChecked", {{u"A", u"R", 3}, {u"Free", u"", 0}, {u"B", u"R", 4}}, 0, {}, {}},
        {"AnOrderAtABreak",
         {{u"A", u"R", 2}},
         2,
         {},
         {u"Orders (Name = \"A\") has the same Sequence value as Breaks (RouteName = \"R\", Precedence = "
          u"1)."}},
        {"ARenewalAtABreak",
         {},
         2,
         {{u"South", u"2"}},
         {u"RouteRenewals (RouteName = \"R\", DepotName = \"South\") has a Sequences string containing the "
          u"Sequence value of Breaks (RouteName = \"R\", Precedence = 1)."}},
        {"TwoRenewalsAtOnePosition",
         {},
         0,
         {{u"North", u"4"}, {u"South", u"6 4"}},
         {u"RouteRenewals (RouteName = \"R\", DepotName = \"South\") has a Sequences string containing "
          u"values "
          u"found in (RouteName = \"R\", DepotName = \"North\")."}},
        {"AnOrderAtARenewal",
         {{u"A", u"R", 3}},
         0,
         {{u"South", u"1 3"}},
         {u"RouteRenewals (RouteName = \"R\", DepotName = \"South\") has a Sequences string containing the "
          u"Sequence value of Orders (Name = \"A\")."}},
        // Another clash first: orders against renewals are not compared.
        {"AnOrderAtARenewalBesideAnotherClash",
         {{u"A", u"R", 3}, {u"B", u"R", 5}, {u"C", u"R", 5}},
         0,
         {{u"South", u"3"}},
         {u"Orders (Name = \"C\") has the same Sequence value as (Name = \"B\")."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRows();
        for (const OrderRow& o : c.orders) {
            Order(o.name, o.route, o.sequence);
        }
        if (c.breakSequence > 0) {
            Break(1, c.breakSequence);
            // This break has no Sequence, and the expected texts name Precedence 1 alone, so it
            // must not raise a clash of its own.
            Break(2, 0);
        }
        for (const auto& [depot, sequences] : c.renewals) {
            Renewal(depot, sequences);
        }
        // Cases about breaks and renewals alone still get an order to load; without a Sequence it
        // cannot join the clash under test.
        if (c.orders.empty()) {
            Order(u"Filler", u"", 0);
        }
        const HRESULT hr = Process();
        // Taking the thread's error after a failure keeps it from lingering into the next case;
        // its text is printed if the result check fails.
        const std::u16string why = FAILED(hr) ? TakeThreadError().description : u"";
        EXPECT_EQ(MessageTexts(), c.messages);
        EXPECT_EQ(hr, c.messages.empty() ? S_OK : kInvalidInput) << std::string(why.begin(), why.end());
    }
}

TEST_F(VRPPreAssignmentTest, TheOrderListIsSortedByRouteSequenceAndObjectID) {
    ClearRows();
    // Routes R (1) and S (2); orders in a shuffled order of rows.
    const LONG s2 = Order(u"S2", u"S", 2);
    const LONG free1 = Order(u"Free1", u"", 0);
    const LONG r5 = Order(u"R5", u"R", 5);
    const LONG s1 = Order(u"S1", u"S", 1);
    const LONG free2 = Order(u"Free2", u"", 0);
    const LONG r2 = Order(u"R2", u"R", 2);
    ASSERT_EQ(Process(), S_OK);

    // The expected order, sorted here by the same keys from the records.
    std::vector<std::tuple<int32_t, int32_t, int32_t>> keys;
    for (const auto& [oid, record] : solver_->OrderRecords()) {
        if (record.order) {
            keys.emplace_back(record.routeObjectId, record.sequence, oid);
        }
    }
    // Tuples compare field by field, so the ObjectID decides between orders of equal route and
    // sequence, here Free1 and Free2.
    std::sort(keys.begin(), keys.end());
    std::vector<int32_t> expected;
    for (const auto& key : keys) {
        expected.push_back(std::get<2>(key));
    }
    std::vector<int32_t> listed;
    for (const VRPOrderRecord* record : solver_->PreAssignedOrders()) {
        listed.push_back(record->objectId);
    }
    EXPECT_EQ(listed, expected);
    // The literal list catches a wrong route or sequence in the records, which would shift both
    // sides of the comparison above alike. The two free orders lead, then R at 2 and 5, then S at
    // 1 and 2, which puts the first pre-assigned order at index 2.
    EXPECT_EQ(listed, (std::vector<int32_t>{free1, free2, r2, r5, s1, s2}));
    EXPECT_EQ(solver_->FirstPreAssignedIndex(), 2u);
    EXPECT_FALSE(solver_->HasNoUTurnOrders());

    // Nothing pre-assigned: the first index is the list's length.
    ClearRows();
    Order(u"Free", u"", 0);
    ASSERT_EQ(Process(), S_OK);
    EXPECT_EQ(solver_->PreAssignedOrders().count(), 1);
    EXPECT_EQ(solver_->FirstPreAssignedIndex(), 1u);
}

// A failed allocation may end the load with an error, but it must not give a success with a
// shorter list.
TEST_F(VRPPreAssignmentTest, AnOrderTheListCannotTakeEndsTheCheck) {
    // Every allocation of the load failing in turn: a run that succeeds lists every engine order.
    const auto setup = [&] {
        ClearRows();
        for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E", u"F", u"G", u"H", u"I", u"J"}) {
            // Positions run from 1 for A to 10 for J, so no two rows clash and a failed run cannot
            // be blamed on them.
            Order(name, u"R", static_cast<int32_t>(name[0] - u'A' + 1));
        }
    };
    HRESULT result = S_OK;
    const auto load = [&] {
        result = solver_->ProcessTQClasses(&folder_, &ordersLeftOut_, &calculators_);
    };
    setup();
    load();
    ASSERT_EQ(result, S_OK);
    testsupport::SweepAllocations(setup, load, [&](bool triggered) {
        (void)TakeThreadError();
        // Failed runs are accepted as they are; the list is compared where the load reported
        // success although a failure was triggered.
        if (triggered && result == S_OK) {
            int32_t engineOrders = 0;
            for (const auto& [oid, record] : solver_->OrderRecords()) {
                engineOrders += record.order ? 1 : 0;
            }
            EXPECT_EQ(solver_->PreAssignedOrders().count(), engineOrders);
        }
    });
}

}  // namespace
}  // namespace meridane::testing
