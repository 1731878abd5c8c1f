// Whole solves through ITQSolver::Solve on rows of the real host: the routes checked empty, pre-assigned
// stops loaded, the orders inserted and improved, the solve's outcome (S_OK, partial, 0x800450DA, 0x800450DB,
// 1369, E_ABORT), its closing notes and the features this build refuses.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/messages/CancelTracker.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"

#include "solver/SolverSettingsLookup.h"
#include "tests/support/ThreadError.h"
#include "tests/support/vrp/VRPCostTables.h"
#include "tests/support/vrp/VRPSolutionChecker.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::registry::ScopedValue;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// Drives complete solves over rows in the host's tables and checks outcome, messages and written
// fields. Solve goes through the public interface and records the partial flag and the error text;
// Run calls the engine's stages directly, so that the route and order objects can be examined
// afterwards. Tests place depots and orders on a line of nodes ten minutes apart and swap the
// matrix where they need an unreachable pair or network costs. The cancel tests steer a counter
// shared by the process and must reset it after each solve.
constexpr double kDay = 44927.0;  // 2023-01-01
// These values exceed the range of a signed 32-bit integer, hence the explicit casts to HRESULT.
constexpr HRESULT kEmptyRouteViolations = static_cast<HRESULT>(0x800450DA);
constexpr HRESULT kPreAssignedViolations = static_cast<HRESULT>(0x800450DB);
constexpr HRESULT kNoOrdersRouted = static_cast<HRESULT>(0x800450E6);

// Each UTF-16 unit is cut down to one char, so this suits plain ASCII only, such as the field
// names and the texts shown on failure.
std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// Nodes 0 .. 7 on edges 1 .. 8 of the line, ten minutes apart.
constexpr size_t kNodes = 8;

// Solve and Run both leave their error text in error_, so a test reads it before starting another
// solve.
class VRPSolveTest : public VRPClassLoadersTest {
protected:
    void SetUp() override {
        VRPClassLoadersTest::SetUp();
        ASSERT_EQ(Settings()->put_DefaultDate(kDay), S_OK);
        std::vector<std::vector<double>> minutes(kNodes, std::vector<double>(kNodes, 0.0));
        for (size_t o = 0; o < kNodes; ++o) {
            for (size_t d = 0; d < kNodes; ++d) {
                // The indices are unsigned, so the smaller is subtracted from the larger: nodes 1
                // and 4 are 30 minutes apart in either direction.
                minutes[o][d] = 10.0 * (o > d ? o - d : d - o);
            }
        }
        UseMatrix(minutes);
    }

    // May be called again after SetUp to replace the line's costs, as the tests with an
    // unreachable pair do. matrix_ keeps the current matrix for Run and for the cost table of the
    // cancel tests.
    void UseMatrix(const std::vector<std::vector<double>>& minutes) {
        matrix_ = MakeMatrix(context_.Get(), {u"Minutes"}, {minutes});
        ASSERT_EQ(Settings()->putref_ExternalODCostMatrix(matrix_.Get()), S_OK);
        ASSERT_EQ(Settings()->put_InternalODCostMatrixType(TQVRPSolver::kMatrixNone), S_OK);
        ASSERT_EQ(Settings()->put_OutputLines(zantTQOutputLineStraight), S_OK);
    }

    // Reverses each of the three settings made by UseMatrix. The output lines change too, so a
    // test that wants other lines must put them after this call.
    void UseInternalMatrix() {
        ASSERT_EQ(Settings()->putref_ExternalODCostMatrix(nullptr), S_OK);
        ASSERT_EQ(Settings()->put_InternalODCostMatrixType(TQVRPSolver::kMatrixFull), S_OK);
        ASSERT_EQ(Settings()->put_OutputLines(zantTQOutputLineTrueShapeWithMeasure), S_OK);
    }

    // The pointer owns no reference and is good only while solverObject_ holds the solver.
    ITQVRPSolver* Settings() { return QueryAs<ITQVRPSolver>(solverObject_.Get()).Get(); }

    // Adds no failure by itself, because many tests expect an error code; they compare the result
    // and then error_.
    HRESULT Solve(ITrackCancel* cancel = nullptr) {
        partial_ = VARIANT_FALSE;
        const HRESULT hr = QueryAs<ITQSolver>(solverObject_.Get())
                               ->Solve(context_.Get(), messages_.Get(), cancel, &partial_);
        // The thread error is taken for each result other than S_OK and cleared text is kept
        // otherwise, so error_ describes the latest solve only.
        error_ = hr == S_OK ? u"" : TakeThreadError().description;
        return hr;
    }

    // The engine run alone, on the fixture's folder, which outlives it for the routes to be read.
    HRESULT Run() {
        // Each stage runs only if the one before it succeeded, and hr keeps the first failure. The
        // order matters: rows are loaded, then the calculators get the matrix, then the folder is
        // completed, and only then is it solved.
        HRESULT hr = Process();
        if (SUCCEEDED(hr) && SUCCEEDED(hr = solver_->InitializeRouteCalculators(matrix_.Get())) &&
            SUCCEEDED(hr = solver_->FinishVRPFolderSetup(folder_))) {
            hr = solver_->SolveVRP(folder_, nullptr);
        }
        error_ = hr == S_OK ? u"" : TakeThreadError().description;
        return hr;
    }

    // Starts and ends at "D", so a test using this places a depot of that name. The extra fields
    // are written by a second step, which also lets them replace the three set here.
    LONG Route(std::u16string_view name,
               std::initializer_list<std::pair<std::u16string_view, Variant>> more = {}) {
        const LONG oid = Insert(
            u"Routes",
            {{u"Name", Variant(name)}, {u"StartDepotName", Variant(u"D")}, {u"EndDepotName", Variant(u"D")}});
        Update(u"Routes", oid, more);
        return oid;
    }

    // The names of the orders on the route of that ObjectID, in sequence.
    std::vector<LONG> RoutedOrders(LONG routeOid) const {
        // Collects the ids the orders carry, which the tests compare with the ObjectIDs returned
        // on insertion. An ObjectID without a route record makes at() throw.
        std::vector<LONG> orders;
        const VRP::Route_segment& sequence = *solver_->RouteRecords().at(routeOid).route->sequence();
        // The first and last stops are the depots and are skipped: of the five stops D, B, C, A, D
        // only positions 1 to 3 are read, and an empty route gives nothing.
        for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
            const VRP::Stop* stop = sequence.stop_at(p);
            // Renewals and breaks are passed over here. The cast below is valid only because the
            // kind was tested first.
            if (stop->kind() == VRP::kOrderStop) {
                orders.push_back(static_cast<const VRP::Order_stop*>(stop)->order().id());
            }
        }
        return orders;
    }

    // The whole text has to match, so a message that merely contains the words is not counted.
    size_t CountMessages(std::u16string_view text) const {
        size_t count = 0;
        for (const std::u16string& t : MessageTexts()) {
            count += t == text ? 1 : 0;
        }
        return count;
    }

    // Joins the messages, one to a line, for the output of a failed check.
    std::string Texts() const {
        std::string texts;
        for (const std::u16string& text : MessageTexts()) {
            texts += Narrow(text) + "\n";
        }
        return texts;
    }

    // Written by Solve alone; after Run it still holds whatever it held before.
    VARIANT_BOOL partial_ = VARIANT_FALSE;
    std::u16string error_;
};

// The orders lie 30, 10 and 20 minutes from the depot, in the order of their rows. The row order
// A, B, C is not among the accepted results, so merely appending the orders as they were read
// fails.
TEST_F(VRPSolveTest, TheRunRoutesOrdersAlongTheLine) {
    LocatedDepot(u"D", 1);
    const LONG route = Route(u"R");
    const LONG a = LocatedOrder(u"A", 4);
    const LONG b = LocatedOrder(u"B", 2);
    const LONG c = LocatedOrder(u"C", 3);

    ASSERT_EQ(Run(), S_OK) << Narrow(error_) << Texts();
    // Out along the line and back: nearest first, either way round.
    const std::vector<LONG> routed = RoutedOrders(route);
    EXPECT_TRUE(routed == (std::vector<LONG>{b, c, a}) || routed == (std::vector<LONG>{a, c, b}));
    // Nothing is left marked, locked or active.
    for (const LONG oid : {a, b, c}) {
        const VRP::Order& order = *solver_->OrderRecords().at(oid).order;
        EXPECT_EQ(order.marked, 0);
        EXPECT_EQ(order.locked, 0);
    }
    // The route, like its orders, must come out of the run with its working flag cleared.
    EXPECT_EQ(solver_->RouteRecords().at(route).route->active, 0);
}

// The counterpart of the next test: with each order routed, neither the partial flag nor the
// closing note may appear.
TEST_F(VRPSolveTest, EveryOrderIsRoutedOnTheExternalMatrix) {
    LocatedDepot(u"D", 1);
    Route(u"R");
    LocatedOrder(u"A", 4);
    LocatedOrder(u"B", 2);
    LocatedOrder(u"C", 3);

    ASSERT_EQ(Solve(), S_OK) << Narrow(error_) << Texts();
    EXPECT_EQ(partial_, VARIANT_FALSE);
    // An external matrix leaves the context without a result.
    ComPtr<ITQResult> result;
    ASSERT_EQ(context_->get_Result(result.GetAddressOf()), S_OK);
    EXPECT_FALSE(result);
    EXPECT_EQ(CountMessages(u"Some orders could not be routed due to violated constraints."), 0u);
}

// The route takes 2 units and the orders ask for 1, 5 and 6. Big and Bigger each exceed the
// capacity alone, so no sequence can hold them, and the two left out must still share a single
// note.
TEST_F(VRPSolveTest, UnroutedOrdersMakeAPartialSolutionWithOneNote) {
    LocatedDepot(u"D", 1);
    Route(u"R", {{u"Capacities", Variant(u"2")}});
    LocatedOrder(u"Small", 2, {{u"DeliveryQuantities", Variant(u"1")}});
    LocatedOrder(u"Big", 3, {{u"DeliveryQuantities", Variant(u"5")}});
    LocatedOrder(u"Bigger", 4, {{u"DeliveryQuantities", Variant(u"6")}});

    ASSERT_EQ(Solve(), S_OK) << Narrow(error_) << Texts();
    EXPECT_EQ(partial_, VARIANT_TRUE);
    size_t notes = 0;
    for (const host::testing::MessageRecord& m : Messages()) {
        if (m.text == u"Some orders could not be routed due to violated constraints.") {
            ++notes;
            // The code and type are checked inside the loop, so a repeated note would be examined
            // as well as counted.
            EXPECT_EQ(m.code, 0x45001);
            EXPECT_EQ(m.type, 50);
        }
    }
    EXPECT_EQ(notes, 1u) << Texts();
}

// The single order asks for 5 units of a capacity of 2. Leaving out some orders gives a partial
// success; leaving out the only one is an error.
TEST_F(VRPSolveTest, NoRoutedOrderFailsTheSolve) {
    LocatedDepot(u"D", 1);
    const LONG route = Route(u"R", {{u"Capacities", Variant(u"2")}});
    const LONG big = LocatedOrder(u"Big", 3, {{u"DeliveryQuantities", Variant(u"5")}});

    EXPECT_EQ(Solve(), kNoOrdersRouted);
    EXPECT_EQ(error_, u"No orders routed.");
    // The orders' status is written and the reason the order is left out; no route is written.
    const Variant status = Value(u"Orders", big, u"Status");
    ASSERT_EQ(status.vt, VT_I4);
    EXPECT_EQ(status.lVal, 5);
    const Variant violated = Value(u"Orders", big, u"ViolatedConstraints");
    ASSERT_EQ(violated.vt, VT_I4);
    // The same value that a pre-assigned order over the route's capacity receives further below.
    EXPECT_EQ(violated.lVal, 0x2);
    EXPECT_EQ(Value(u"Orders", big, u"RouteName").vt, VT_NULL);
    // The count stays null rather than zero, which tells a route that was never written from one
    // written as empty.
    EXPECT_EQ(Value(u"Routes", route, u"OrderCount").vt, VT_NULL);
    // Starts at -1 so that a count that was never filled in cannot pass for zero visits.
    LONG visits = -1;
    ASSERT_EQ(Class(u"DepotVisits")->RowCount(nullptr, &visits), S_OK);
    EXPECT_EQ(visits, 0);
}

struct EmptyStateCase {
    const char* name;
    // Null selects the case with the unreachable depot; otherwise this names the Routes field that
    // receives the limit.
    const char16_t* field;
    double limit;
    std::u16string message;
    int32_t violated;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it the parameter
// would be shown as raw bytes.
void PrintTo(const EmptyStateCase& c, std::ostream* out) {
    *out << c.name;
}

class VRPEmptyStateTest : public VRPSolveTest, public ::testing::WithParamInterface<EmptyStateCase> {};

// The route is already infeasible with no stops between its depots, so the solve has to end before
// the order matters. On the default line the empty trip from node 0 to node 4 takes 40 minutes,
// against a limit of 5.
TEST_P(VRPEmptyStateTest, ARouteInfeasibleWhenEmptyStopsTheSolve) {
    const EmptyStateCase& c = GetParam();
    if (!c.field) {
        std::vector<std::vector<double>> minutes(kNodes, std::vector<double>(kNodes, 10.0));
        // Node 0 is the start depot on edge 1 and node 4 the end depot on edge 5. The negative
        // cost makes only this direction unreachable; the other entries stay at 10.
        minutes[0][4] = -1.0;
        UseMatrix(minutes);
    }
    LocatedDepot(u"D", 1);
    LocatedDepot(u"E", 5);
    // Inserted directly because the Route helper would make D the end depot as well.
    const LONG route = Insert(
        u"Routes",
        {{u"Name", Variant(u"R")}, {u"StartDepotName", Variant(u"D")}, {u"EndDepotName", Variant(u"E")}});
    if (c.field) {
        Update(u"Routes", route, {{c.field, Variant(c.limit)}});
    }
    LocatedOrder(u"A", 2);

    EXPECT_EQ(Solve(), kEmptyRouteViolations) << Narrow(error_);
    EXPECT_EQ(error_, u"Constraint violations detected on Routes in their empty state.");
    EXPECT_EQ(CountMessages(c.message), 1u) << Texts();
    const Variant violated = Value(u"Routes", route, u"ViolatedConstraints");
    ASSERT_EQ(violated.vt, VT_I4);
    // The exact value is compared, so a second violation reported along with the expected one
    // fails the case.
    EXPECT_EQ(violated.lVal, c.violated);
}

// The last argument turns the case name into part of the test's name, so names must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Limits,
    VRPEmptyStateTest,
    ::testing::Values(
        EmptyStateCase{"MaxTotalTime", u"MaxTotalTime", 5.0,
                       u"Routes (Name = \"R\") has a MaxTotalTime violation in its empty state.", 0x4},
        EmptyStateCase{"MaxTotalTravelTime", u"MaxTotalTravelTime", 5.0,
                       u"Routes (Name = \"R\") has a MaxTotalTravelTime violation in its empty state.", 0x8},
        EmptyStateCase{"UnreachableEndDepot", nullptr, 0.0,
                       u"Routes (Name = \"R\") has an end depot that is unreachable from the start depot.",
                       0x400}),
    [](const ::testing::TestParamInfo<EmptyStateCase>& info) { return std::string(info.param.name); });

// Two orders are assigned to a route that may hold one. The public call must report this as its
// own error code, not as a partial success.
TEST_F(VRPSolveTest, PreAssignedViolationsStillEndInASolveWithOutput) {
    LocatedDepot(u"D", 1);
    Route(u"Full", {{u"MaxOrderCount", Variant(int32_t{1})}});
    for (const int32_t sequence : {1, 2}) {
        // Sequence 1 gives A on edge 2, sequence 2 gives B on edge 3.
        LocatedOrder(sequence == 1 ? u"A" : u"B", sequence + 1,
                     {{u"RouteName", Variant(u"Full")},
                      {u"Sequence", Variant(sequence)},
                      {u"AssignmentRule", Variant(int32_t{1})}});
    }
    EXPECT_EQ(Solve(), kPreAssignedViolations) << Texts();
    EXPECT_EQ(error_,
              u"Constraint violations detected while loading pre-assigned Orders, Breaks and RouteRenewals.");
}

// Full is given two orders with room for one, while Other is given one it can hold. The violation
// must stay with Full, yet still stop the run before unassigned orders are inserted.
TEST_F(VRPSolveTest, PreAssignedStopsBeyondMaxOrderCountLeaveTheRouteEmpty) {
    LocatedDepot(u"D", 1);
    const LONG full = Route(u"Full", {{u"MaxOrderCount", Variant(int32_t{1})}});
    const LONG other = Route(u"Other");
    const LONG a = LocatedOrder(u"A", 2,
                                {{u"RouteName", Variant(u"Full")},
                                 {u"Sequence", Variant(int32_t{1})},
                                 {u"AssignmentRule", Variant(int32_t{1})}});
    LocatedOrder(u"B", 3,
                 {{u"RouteName", Variant(u"Full")},
                  {u"Sequence", Variant(int32_t{2})},
                  {u"AssignmentRule", Variant(int32_t{1})}});
    const LONG c = LocatedOrder(u"C", 4,
                                {{u"RouteName", Variant(u"Other")},
                                 {u"Sequence", Variant(int32_t{1})},
                                 {u"AssignmentRule", Variant(int32_t{1})}});
    const LONG free = LocatedOrder(u"Free", 5);

    EXPECT_EQ(Run(), kPreAssignedViolations) << Texts();
    EXPECT_EQ(error_,
              u"Constraint violations detected while loading pre-assigned Orders, Breaks and RouteRenewals.");
    EXPECT_EQ(
        CountMessages(u"Routes (Name = \"Full\") has a pre-assignment that exceeds its MaxOrderCount value."),
        1u)
        << Texts();
    const Variant violated = Value(u"Routes", full, u"ViolatedConstraints");
    ASSERT_EQ(violated.vt, VT_I4);
    EXPECT_EQ(violated.lVal, 1);
    // The row and the solver's own record must agree on the violation.
    EXPECT_EQ(solver_->RouteRecords().at(full).violatedConstraints, 1);
    // The other route stays loaded; nothing is inserted after the failed loading.
    EXPECT_TRUE(RoutedOrders(full).empty());
    EXPECT_EQ(RoutedOrders(other), std::vector<LONG>{c});
    // Free could have gone on Other, so its being unrouted shows that insertion never began.
    EXPECT_FALSE(solver_->OrderRecords().at(free).order->is_routed());
    // A alone would have fitted the limit of one; the whole pre-assignment is taken off, not just
    // the order that exceeds it.
    EXPECT_FALSE(solver_->OrderRecords().at(a).order->is_routed());
}

// Far is 50 minutes out and Near 10, but their sequence numbers put Far first. Free has no route
// of its own and may be inserted anywhere as long as that order is kept.
TEST_F(VRPSolveTest, PreAssignedOrdersKeepTheirSequenceAndTheRestAreInserted) {
    LocatedDepot(u"D", 1);
    const LONG route = Route(u"R");
    // Against the line's order: preserved as given.
    const LONG far = LocatedOrder(u"Far", 6,
                                  {{u"RouteName", Variant(u"R")},
                                   {u"Sequence", Variant(int32_t{1})},
                                   {u"AssignmentRule", Variant(int32_t{1})}});
    const LONG near = LocatedOrder(u"Near", 2,
                                   {{u"RouteName", Variant(u"R")},
                                    {u"Sequence", Variant(int32_t{2})},
                                    {u"AssignmentRule", Variant(int32_t{1})}});
    const LONG free = LocatedOrder(u"Free", 4);

    ASSERT_EQ(Run(), S_OK) << Narrow(error_) << Texts();
    const std::vector<LONG> routed = RoutedOrders(route);
    ASSERT_EQ(routed.size(), 3u);
    // Gives the position in the route, or the size of the list when the order is not on it.
    const auto at = [&](LONG oid) {
        return std::find(routed.begin(), routed.end(), oid) - routed.begin();
    };
    EXPECT_LT(at(far), at(near));
    // The list has three entries, so 3 is the end position and means not found; any other value
    // shows that Free was routed.
    EXPECT_NE(at(free), 3);
}

// The numbers 1, 2 and 3 belong to an order, a renewal and an order, and 4 to a break. They come
// from three different classes and must be merged into one sequence on loading.
TEST_F(VRPSolveTest, SequencedRenewalsAndBreaksLoadBetweenThePreAssignedOrders) {
    LocatedDepot(u"D", 1);
    LocatedDepot(u"S", 5);
    const LONG route = Route(u"R", {{u"Capacities", Variant(u"10")}});
    for (const int32_t sequence : {1, 3}) {
        // Sequence 1 gives A on edge 2, sequence 3 gives B on edge 3, which leaves 2 free for the
        // renewal.
        LocatedOrder(sequence == 1 ? u"A" : u"B", sequence == 1 ? 2 : 3,
                     {{u"RouteName", Variant(u"R")},
                      {u"Sequence", Variant(sequence)},
                      {u"AssignmentRule", Variant(int32_t{1})}});
    }
    Insert(u"RouteRenewals",
           {{u"RouteName", Variant(u"R")}, {u"DepotName", Variant(u"S")}, {u"Sequences", Variant(u"2")}});
    // Past every order's Sequence: loaded after them, as the route's last stop before the depot.
    Insert(u"Breaks", {{u"RouteName", Variant(u"R")},
                       {u"Precedence", Variant(int32_t{1})},
                       {u"ServiceTime", Variant(5.0)},
                       {u"MaxTravelTimeBetweenBreaks", Variant(600.0)},
                       {u"Sequence", Variant(int32_t{4})}});

    ASSERT_EQ(Run(), S_OK) << Narrow(error_) << Texts();
    const VRP::Route_segment& sequence = *solver_->RouteRecords().at(route).route->sequence();
    std::vector<int32_t> kinds;
    // Reads each stop including both depots, unlike RoutedOrders. The kinds are turned into
    // integers so that a mismatch prints as numbers.
    for (int32_t p = 0; p < sequence.count(); ++p) {
        kinds.push_back(static_cast<int32_t>(sequence.stop_at(p)->kind()));
    }
    EXPECT_EQ(kinds, (std::vector<int32_t>{VRP::kDepotStop, VRP::kOrderStop, VRP::kRenewalStop,
                                           VRP::kOrderStop, VRP::kBreakStop, VRP::kDepotStop}));
}

struct PreAssignedOrderCase {
    const char* name;
    // Chooses between two set-ups: true opens a gap in the matrix, false overloads the route.
    bool unreachable;
    std::u16string message;
    int32_t violated;
};

// Lets GoogleTest print the case by its name.
void PrintTo(const PreAssignedOrderCase& c, std::ostream* out) {
    *out << c.name;
}

class VRPPreAssignedOrderTest : public VRPSolveTest,
                                public ::testing::WithParamInterface<PreAssignedOrderCase> {};

// The order's own checks mark the order and its route; the route is left empty.
TEST_P(VRPPreAssignedOrderTest, APreAssignedOrderThatCannotGoOnItsRouteMarksBoth) {
    const PreAssignedOrderCase& c = GetParam();
    if (c.unreachable) {
        std::vector<std::vector<double>> minutes(kNodes, std::vector<double>(kNodes, 10.0));
        // From node 0, the depot on edge 1, to node 2, the order on edge 3. Other pairs stay
        // reachable, so the message can name just this leg.
        minutes[0][2] = -1.0;
        UseMatrix(minutes);
    }
    LocatedDepot(u"D", 1);
    const LONG route = Route(u"R", {{u"Capacities", Variant(u"2")}});
    // The quantity is 1 in the unreachable case, which fits the capacity of 2, and 5 in the other.
    // Each case thus breaks one rule and the violation value can be compared exactly.
    const LONG order = LocatedOrder(u"A", 3,
                                    {{u"RouteName", Variant(u"R")},
                                     {u"Sequence", Variant(int32_t{1})},
                                     {u"AssignmentRule", Variant(int32_t{1})},
                                     {u"DeliveryQuantities", Variant(c.unreachable ? u"1" : u"5")}});

    EXPECT_EQ(Run(), kPreAssignedViolations) << Narrow(error_);
    EXPECT_EQ(CountMessages(c.message), 1u) << Texts();
    // Both rows must carry the same value, so the order shows why it was refused as well as the
    // route.
    for (const auto& [className, oid] : {std::pair{u"Orders", order}, std::pair{u"Routes", route}}) {
        const Variant violated = Value(className, oid, u"ViolatedConstraints");
        ASSERT_EQ(violated.vt, VT_I4) << Narrow(className);
        EXPECT_EQ(violated.lVal, c.violated) << Narrow(className);
    }
    EXPECT_TRUE(RoutedOrders(route).empty());
}

// Both cases go through the same body; the expected value 0x400 is also the one given to an
// unreachable end depot.
INSTANTIATE_TEST_SUITE_P(
    Checks,
    VRPPreAssignedOrderTest,
    ::testing::Values(
        PreAssignedOrderCase{"Capacity", false,
                             u"Routes (Name = \"R\") has a pre-assigned Orders (Name = \"A\") whose "
                             u"DeliveryQuantities value or PickupQuantities value exceeds its "
                             u"Capacities value.",
                             0x2},
        PreAssignedOrderCase{"Unreachable", true,
                             u"Routes (Name = \"R\") has a pre-assignment where Orders (Name = \"A\") "
                             u"is unreachable from the preceding stop.",
                             0x400}),
    [](const ::testing::TestParamInfo<PreAssignedOrderCase>& info) { return std::string(info.param.name); });

class VRPInsertionOnlyTest : public VRPSolveTest, public ::testing::WithParamInterface<int32_t> {};

// Runs once with the setting at 0 and once at 1. The tracker's progressor must end in the same
// state in both, although one run skips a phase.
TEST_P(VRPInsertionOnlyTest, InsertionOnlySkipsTheImprovementAndTheProgressorStillEnds) {
    {
        const int32_t insertionOnly = GetParam();
        // Named so that the value lasts for the block; it has to be in place before the solve
        // starts.
        const ScopedValue value(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"InsertionOnly", insertionOnly);
        LocatedDepot(u"D", 1);
        Route(u"R");
        for (LONG edge = 2; edge <= 7; ++edge) {
            // The letter is counted from the edge: edge 2 gives "C" and edge 7 gives "H".
            LocatedOrder(std::u16string(1, char16_t(u'A' + edge)), edge);
        }
        ComPtr<ITrackCancel> cancel;
        ComPtr<IStepProgressor> progressor;
        ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
        ASSERT_EQ(cancel->get_Progressor(progressor.GetAddressOf()), S_OK);
        ASSERT_TRUE(progressor);

        ASSERT_EQ(Solve(cancel.Get()), S_OK) << Narrow(error_);
        // Compares two truths: with the setting at 1 the time must be exactly zero, and at 0 it
        // must not be zero.
        EXPECT_EQ(solver_->ImprovementSeconds() == 0.0, insertionOnly == 1);
        LONG position = -1;
        LONG maximum = -1;
        ASSERT_EQ(progressor->get_Position(&position), S_OK);
        ASSERT_EQ(progressor->get_MaxRange(&maximum), S_OK);
        // Three steps are expected for either setting, so skipping the improvement must not leave
        // the progressor short of its maximum.
        EXPECT_EQ(maximum, 3);
        EXPECT_EQ(position, 3);
        std::vector<std::u16string> shown;
        LONG count = 0;
        ASSERT_EQ(progressor->get_MessageCount(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            BSTR text = nullptr;
            ASSERT_EQ(progressor->GetMessageAt(i, &text), S_OK);
            // The text is copied before it is freed, because the caller owns the string that
            // GetMessageAt returns.
            shown.emplace_back(platform::com::BstrView(text));
            SysFreeString(text);
        }
        // The improvement message is expected even when that phase is skipped.
        EXPECT_EQ(shown, (std::vector<std::u16string>{u"Loading initial solution.", u"Inserting orders.",
                                                      u"Improving solution."}));
        // The progressor goes back to the tracker, hidden.
        ComPtr<IStepProgressor> back;
        ASSERT_EQ(cancel->get_Progressor(back.GetAddressOf()), S_OK);
        // The same object has to come back, not a replacement.
        EXPECT_EQ(back.Get(), progressor.Get());
        VARIANT_BOOL visible = VARIANT_TRUE;
        ASSERT_EQ(progressor->get_IsVisible(&visible), S_OK);
        EXPECT_EQ(visible, VARIANT_FALSE);
    }
}

INSTANTIATE_TEST_SUITE_P(Setting, VRPInsertionOnlyTest, ::testing::Values(0, 1));

// The rows must look as if no solve had taken place, and the improvement must not have been
// reached.
TEST_F(VRPSolveTest, ACancelDuringInsertionEndsTheSolveWithoutOutput) {
    LocatedDepot(u"D", 1);
    const LONG route = Route(u"R");
    std::vector<LONG> orders;
    for (LONG edge = 2; edge <= 8; ++edge) {
        orders.push_back(LocatedOrder(std::u16string(1, char16_t(u'A' + edge)), edge));
    }
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    // A count of 0 stops at the first poll. The counter is static, so it applies to trackers in
    // general and not only to the one created here.
    host::CancelTracker::StopAfter(0);

    // EXPECT and not ASSERT, so that the reset on the next line is reached even if the code is
    // wrong; a counter left at 0 would cancel later solves.
    EXPECT_EQ(Solve(cancel.Get()), E_ABORT);
    host::CancelTracker::StopAfter(-1);
    EXPECT_EQ(error_, u"Solve operation cancelled by user.");
    EXPECT_EQ(solver_->ImprovementSeconds(), 0.0);
    // Null, not zero: a zero would mean that the route had been checked and written.
    EXPECT_EQ(Value(u"Routes", route, u"ViolatedConstraints").vt, VT_NULL);
    for (const LONG oid : orders) {
        EXPECT_EQ(Value(u"Orders", oid, u"RouteName").vt, VT_NULL);
    }
}

// Adds a text snapshot of the output, so that two states of the tables can be compared as strings.
class VRPCancelTest : public VRPSolveTest {
protected:
    // What a solve writes into the rows: output fields of the orders and routes, and the depot visits.
    std::string OutputFields() const {
        // Builds one line per row with "field=value" entries, then the state of each route's
        // shape, then the number of depot visits. Differences beyond the six decimals of to_string
        // go unseen.
        std::string text;
        for (const auto& [className, fields] :
             {std::pair{u"Orders", std::vector<std::u16string_view>{u"RouteName", u"Sequence", u"Status",
                                                                    u"FromPrevTravelTime", u"ArriveTime"}},
              std::pair{u"Routes",
                        std::vector<std::u16string_view>{u"OrderCount", u"TotalCost", u"StartTime"}}}) {
            LONG count = 0;
            EXPECT_EQ(Class(className)->RowCount(nullptr, &count), S_OK);
            // Walks the ObjectIDs from 1 to the row count, which requires that no row was deleted
            // before the snapshot.
            for (LONG oid = 1; oid <= count; ++oid) {
                for (const std::u16string_view field : fields) {
                    const Variant value = Value(className, oid, field);
                    text += Narrow(field) + "=";
                    // Null and empty read alike. Types not named here are taken as doubles, which
                    // also fits dates, since a variant date is stored as a double.
                    text += value.vt == VT_NULL || value.vt == VT_EMPTY ? "null"
                            : value.vt == VT_BSTR ? Narrow(platform::com::BstrView(value.bstrVal))
                            : value.vt == VT_I4   ? std::to_string(value.lVal)
                            : value.vt == VT_I2   ? std::to_string(value.iVal)
                                                  : std::to_string(value.dblVal);
                    text += " ";
                }
                text += "\n";
            }
        }
        LONG routes = 0;
        EXPECT_EQ(Class(u"Routes")->RowCount(nullptr, &routes), S_OK);
        for (LONG oid = 1; oid <= routes; ++oid) {
            ComPtr<IRow> row;
            ComPtr<IGeometry> shape;
            VARIANT_BOOL empty = VARIANT_TRUE;
            EXPECT_EQ(Class(u"Routes")->GetRow(oid, row.GetAddressOf()), S_OK);
            EXPECT_EQ(QueryAs<IFeature>(row.Get())->get_ShapeCopy(shape.GetAddressOf()), S_OK);
            text += "Shape=";
            // A missing shape, a failed query and an empty geometry all read as "null"; only a
            // geometry with content reads as "set".
            text +=
                shape && SUCCEEDED(shape->get_IsEmpty(&empty)) && empty == VARIANT_FALSE ? "set\n" : "null\n";
        }
        LONG visits = 0;
        EXPECT_EQ(Class(u"DepotVisits")->RowCount(nullptr, &visits), S_OK);
        return text + "DepotVisits " + std::to_string(visits);
    }
};

// How the routes' costs come and how their lines are drawn: with the internal matrix, lines other than
// none come from a last solve of the internal route, which a cancel may also end.
struct CancelCase {
    const char* name;
    // Decides both the source of the costs and how the expected cost table is built for the
    // checker.
    bool internalMatrix;
    ULONG outputLines;
};

class VRPCancelAtEveryPollTest : public VRPCancelTest, public ::testing::WithParamInterface<CancelCase> {};

// A cancel at any poll of the solve, from the loading through the insertion and the improvement, ends it
// with E_ABORT and the rows as they were; the solve after the last cancel passes the output checker and a
// solve after it writes the same.
TEST_P(VRPCancelAtEveryPollTest, ACancelAtAnyPollWritesNothing) {
    const CancelCase& c = GetParam();
    // Has to come before the output lines are put, because UseInternalMatrix sets them as well.
    if (c.internalMatrix) {
        UseInternalMatrix();
    }
    ASSERT_EQ(Settings()->put_OutputLines(c.outputLines), S_OK);
    LocatedDepot(u"D", 1);
    // Each route holds 4 units and the seven orders ask for 1 each, so both routes are needed: one
    // route alone would leave three orders out.
    Route(u"R", {{u"Capacities", Variant(u"4")}});
    Route(u"S", {{u"Capacities", Variant(u"4")}});
    for (LONG edge = 2; edge <= 8; ++edge) {
        LocatedOrder(std::u16string(1, char16_t(u'A' + edge)), edge,
                     {{u"DeliveryQuantities", Variant(u"1")}});
    }
    const std::string before = OutputFields();
    // The input is read before the first solve, since solving writes its results into the same
    // tables.
    const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());
    // Starts as a cancelled result so that the loop is entered.
    HRESULT hr = E_ABORT;
    LONG polls = 0;
    // Allows 0 polls, then 1, then 2, and so on, until a solve finishes before its limit is
    // reached. Any other error also ends the loop and is reported by the check after it.
    for (; hr == E_ABORT; ++polls) {
        ComPtr<ITrackCancel> cancel;
        ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
        host::CancelTracker::StopAfter(polls);
        hr = Solve(cancel.Get());
        // Reset before anything is asserted, because a failed ASSERT leaves the test with the
        // counter still set.
        host::CancelTracker::StopAfter(-1);
        if (hr == E_ABORT) {
            EXPECT_EQ(error_, u"Solve operation cancelled by user.") << polls;
            // Compared after each cancelled solve, so a leftover is reported with the number of
            // polls that caused it.
            ASSERT_EQ(OutputFields(), before) << "cancelled after " << polls << " polls";
        }
    }
    ASSERT_EQ(hr, S_OK) << Narrow(error_);
    // The count is raised once more after the solve that finishes: finishing on the first try
    // gives 1, so more than 1 proves that at least one solve was cancelled.
    ASSERT_GT(polls, 1);
    const std::string solved = OutputFields();
    // Without this the comparisons with the earlier snapshot would hold even if a solve never
    // wrote anything.
    EXPECT_NE(solved, before);
    vrptest::VRPCheckUnits units;
    units.defaultDate = kDay;
    std::vector<vrptest::PlaceLocation> places;
    if (c.internalMatrix) {
        // The depot halfway along edge 1, the orders halfway along edges 2 to 8.
        places.push_back({{vrptest::VRPPlace::Kind::Depot, 1}, {false, 1, 0.5}});
        // The orders were inserted from edge 2 upwards, so ObjectID 1 lies on edge 2 and ObjectID
        // 7 on edge 8.
        for (int32_t oid = 1; oid <= 7; ++oid) {
            places.push_back({{vrptest::VRPPlace::Kind::Order, oid}, {false, oid + 1, 0.5}});
        }
    }
    // The checker's costs come from the network model or from the given matrix, whichever the
    // solve used; the other source would not match the written times.
    const vrptest::VRPCostTable costs =
        c.internalMatrix ? vrptest::NetworkCostTable(*fleet_->Model(), "Minutes", "", places)
                         : vrptest::ExternalMatrixCostTable(matrix_.Get(), input, u"Minutes", u"");
    // Faults are gathered into one text, so a failure shows the complete list instead of the first
    // entry.
    std::string faults;
    for (const std::string& fault : vrptest::CheckVRPSolution(input, context_.Get(), costs, units)) {
        faults += fault + "\n";
    }
    EXPECT_EQ(faults, "");
    // A shape has to be present exactly when the case asks for lines, with either source of costs.
    EXPECT_EQ(solved.find("Shape=set") != std::string::npos, c.outputLines != zantTQOutputLineNone) << solved;
    // Runs without a tracker on rows that already hold the output of the solve before it.
    ASSERT_EQ(Solve(), S_OK) << Narrow(error_);
    EXPECT_EQ(OutputFields(), solved);
}

// The external matrix is tried with straight lines only; the internal one with none, straight and
// true shape.
INSTANTIATE_TEST_SUITE_P(
    Lines,
    VRPCancelAtEveryPollTest,
    ::testing::Values(CancelCase{"ExternalMatrixStraight", false, zantTQOutputLineStraight},
                      CancelCase{"InternalMatrixNone", true, zantTQOutputLineNone},
                      CancelCase{"InternalMatrixStraight", true, zantTQOutputLineStraight},
                      CancelCase{"InternalMatrixTrueShape", true, zantTQOutputLineTrueShapeWithMeasure}),
    [](const ::testing::TestParamInfo<CancelCase>& info) { return std::string(info.param.name); });

// Feeds the two inner message lists by hand and calls the merging step alone, without a solve.
TEST_F(VRPSolveTest, RouteIndexNotesComeOnceUnderOneHeading) {
    // As the inner solvers' eligibility checks leave them: the route solver repeats the OD solver's first
    // note in other letter case and adds one of its own.
    UseInternalMatrix();
    // Has to come first: the two inner message lists are asserted to exist only after this call.
    ASSERT_EQ(solver_->PrepareInternalContexts(context_.Get()), S_OK);
    ASSERT_TRUE(solver_->InternalODMessages());
    ASSERT_TRUE(solver_->InternalRouteMessages());
    for (const char16_t* text : {u"Index is out of date.", u"Index covers hierarchy only."}) {
        ASSERT_EQ(solver_->InternalODMessages()->AddText(HxCore::BString(text)), S_OK);
    }
    for (const char16_t* text : {u"INDEX IS OUT OF DATE.", u"Index lacks the restriction."}) {
        ASSERT_EQ(solver_->InternalRouteMessages()->AddText(HxCore::BString(text)), S_OK);
    }
    (void)messages_->RemoveAll();

    // Two notes from each list make four, of which one repeats another in capitals. Three remain
    // under the heading, with the spelling that came first and the OD solver's notes before the
    // route solver's.
    ASSERT_EQ(solver_->AddRouteIndexMessages(), S_OK);
    EXPECT_EQ(MessageTexts(), (std::vector<std::u16string>{
                                  u"Route index messages for VRP solver: ", u"Index is out of date.",
                                  u"Index covers hierarchy only.", u"Index lacks the restriction."}));
    EXPECT_EQ(Messages().front().code, 0x45002);
}

// The outdated property must be accepted with a note and must not fail the solve.
TEST_F(VRPSolveTest, TheDeprecatedRouteContextSettingIsNoted) {
    UseInternalMatrix();
    ASSERT_EQ(Settings()->put_GenerateInternalRouteContext(VARIANT_TRUE), S_OK);
    ASSERT_EQ(Settings()->put_OutputLines(0), S_OK);
    LocatedDepot(u"D", 1);
    Route(u"R");
    LocatedOrder(u"A", 3);

    ASSERT_EQ(Solve(), S_OK) << Narrow(error_) << Texts();
    size_t notes = 0;
    for (const host::testing::MessageRecord& m : Messages()) {
        // Only the opening sentence is matched, so the text that may follow it is left open.
        if (m.text.starts_with(u"The solver property GenerateInternalRouteContext has been deprecated.")) {
            ++notes;
            EXPECT_EQ(m.code, 0);
        }
    }
    EXPECT_EQ(notes, 1u) << Texts();
    // The internal matrix leaves a valid result on the context.
    ComPtr<ITQResult> result;
    ASSERT_EQ(context_->get_Result(result.GetAddressOf()), S_OK);
    // With an external matrix this pointer is null, as an earlier test checks; here the internal
    // matrix must supply an object.
    ASSERT_TRUE(result);
    // Starts as false so that a call that leaves it untouched does not count as valid.
    VARIANT_BOOL valid = VARIANT_FALSE;
    ASSERT_EQ(result->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);
}

}  // namespace
}  // namespace meridane::testing
