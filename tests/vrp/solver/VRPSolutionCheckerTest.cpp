// The output checker on a hand-built solution written into a VRP context's classes: one route from depot
// Main over orders A and B, a renewal at Yard with a break there, orders C (served in its second window
// after a wait) and D (paired with C), back to Main, with two capacity dimensions, an arrive-depart delay,
// a specialty, a soft-window lateness and an unpaid break; order E is excluded and unrouted. The checker
// accepts it and rejects each corrupted copy, naming the fault.

#include "tests/support/vrp/VRPSolutionChecker.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/model/NetworkBuilder.h"

#include "tests/support/CreateObject.h"
#include "tests/support/vrp/VRPCostTables.h"
#include "tests/vrp/solver/VRPMatrixTesting.h"
#include "tests/vrp/solver/VRPSolverTesting.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;

// The day of the solve; times are minutes after its midnight.
constexpr double kDay = 46000.0;

// A Variant date counts days with the time of day as a fraction, and a day has 1440 minutes:
// At(480) is 46000 + 1/3, which is 08:00 on the day of the solve.
Variant At(double minutes) {
    return Variant::Date(kDay + minutes / 1440.0);
}

Variant Text(std::u16string_view text) {
    return Variant(text);
}

// The parameter type picks the Variant constructor, so a whole number such as Num(5) is still
// stored as a double. Int below does the same for integer fields such as Sequence and Status.
Variant Num(double value) {
    return Variant(value);
}

Variant Int(int32_t value) {
    return Variant(value);
}

// Detach gives up the pointer's reference without releasing it, so the reference the caller passed
// in now belongs to the Variant. Setting vt and punkVal by hand adds no reference of its own.
Variant Shape(ComPtr<IUnknown> geometry) {
    Variant value;
    value.vt = VT_UNKNOWN;
    value.punkVal = geometry.Detach();
    return value;
}

// The checks here are EXPECT and not ASSERT because gtest's ASSERT macros return from the function
// without a value, which does not compile in a function that returns one.
Variant PointAt(double x, double y) {
    ComPtr<IPoint> point;
    EXPECT_EQ(host::testing::CreateObject(CLSID_Point, &point), S_OK);
    EXPECT_EQ(point->PutCoords(x, y), S_OK);
    return Shape(platform::testing::QueryAs<IUnknown>(point.Get()));
}

// The rectangle from x0 to x1 across the line of places, as a polygon.
Variant Band(double x0, double x1) {
    ComPtr<IPointCollection> points;
    EXPECT_EQ(host::testing::CreateObject(CLSID_Polygon, &points), S_OK);
    // Five x, y, z triples: up at x0, across at y = 1, down at x1, and the first corner again to
    // close the ring. The places lie at y = 0, so whether one is inside depends on its x alone.
    const double xyz[] = {x0, -1, 0, x0, 1, 0, x1, 1, 0, x1, -1, 0, x0, -1, 0};
    EXPECT_EQ(points->SetPointsZ(5, xyz), S_OK);
    return Shape(platform::testing::QueryAs<IUnknown>(points.Get()));
}

// One visit of the hand solution: the row it is written to and its schedule in minutes.
struct HandVisit {
    // WriteSolution fills this struct by position, so a new or moved field shifts the values in
    // each row of its table.
    std::u16string_view className;  // Orders, Breaks or DepotVisits
    LONG oid = -1;                  // the Orders or Breaks row; -1 for a new DepotVisits row
    std::u16string_view depotName;  // DepotVisits only
    int32_t visitType = 0;          // DepotVisits only
    // Includes the route's ArriveDepartDelay: the 5 units from Main to A are written as 6.
    double travel = 0.0;
    double distance = 0.0;
    // A time of day in minutes, unlike travel, wait, service and violation, which are durations.
    double arrive = 0.0;
    double wait = 0.0;
    double service = 0.0;
    // Lateness against the visit's window. A value above 0 also turns an order's Status to 6 in
    // WriteSolution.
    double violation = 0.0;
    // One number for each capacity dimension, separated by a space, as in the route's Capacities.
    // Used for DepotVisits rows, as is unloaded.
    std::u16string_view loaded;
    std::u16string_view unloaded;
};

// Holds the input rows, the cost table and the hand solution that the accepted and rejected cases
// share. SetUp writes the input, Check applies a case's changes around WriteSolution and runs the
// checker. The row helpers and ObjectIDs are public because the cases' lambdas stand outside the
// class and reach them through a reference to it.
class VRPSolutionCheckerTest : public VRPContextTest {
public:
    // The changes of the cases below reach the rows through these.
    LONG AddRow(std::u16string_view className,
                std::initializer_list<std::pair<std::u16string_view, Variant>> values) const {
        // The returned ObjectID is what Set and DeleteRow take later, so a case that changes its
        // row again keeps it in extra_.
        return Insert(className, values);
    }

    // A failed ASSERT ends this helper but not the test that called it; the failure is still
    // recorded against the test.
    void DeleteRow(std::u16string_view className, LONG oid) const {
        ComPtr<IRow> row;
        ASSERT_EQ(Class(className)->GetRow(oid, row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->Delete(), S_OK);
    }

    // Puts the given values on one fetched row and stores them together at the end. Fields that
    // are not listed keep their values, which is why the cases can change one figure of the
    // finished solution and leave the rest consistent.
    void Set(std::u16string_view className,
             LONG oid,
             std::initializer_list<std::pair<std::u16string_view, Variant>> values) const {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        ASSERT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
        for (const auto& [field, value] : values) {
            ASSERT_EQ(row->put_Value(Field(table.Get(), field), value), S_OK);
        }
        // The values are put on the fetched row object first; Store writes them to the table,
        // where the checker's reading finds them.
        ASSERT_EQ(row->Store(), S_OK);
    }

    // ObjectIDs of the rows that SetUp inserts, -1 until then.
    LONG main_ = -1, yard_ = -1, truck_ = -1, a_ = -1, b_ = -1, c_ = -1, d_ = -1, e_ = -1;
    // renewalVisit_ is set by WriteSolution, so an input change must not use it. extra_ carries a
    // row added by a case's input change over to its output change.
    LONG break_ = -1, renewal_ = -1, renewalVisit_ = -1, extra_ = -1;

protected:
    // Writes input alone; the output fields stay unset until WriteSolution. The order of inserts
    // matters to the cases that name rows by number: Truck is Routes row 1 and Spare row 2, and
    // the break, the renewal and the pair are each row 1 of their class.
    void SetUp() override {
        VRPContextTest::SetUp();
        main_ = Insert(u"Depots", {{u"Name", Text(u"Main")}});
        yard_ = Insert(u"Depots", {{u"Name", Text(u"Yard")}});
        Insert(u"Specialties", {{u"Name", Text(u"LIFT")}});
        // The limits leave room for the hand solution: it loads 10 of 10 and 3 of 4 and takes 137
        // of 600 minutes. Tightening one of them in a case therefore breaks that one rule.
        // Overtime begins after 60 minutes, so both time costs are above zero.
        truck_ = Insert(u"Routes", {{u"Name", Text(u"Truck")},
                                    {u"StartDepotName", Text(u"Main")},
                                    {u"EndDepotName", Text(u"Main")},
                                    {u"StartDepotServiceTime", Num(5)},
                                    {u"EndDepotServiceTime", Num(5)},
                                    {u"ArriveDepartDelay", Num(1)},
                                    {u"Capacities", Text(u"10 4")},
                                    {u"FixedCost", Num(100)},
                                    {u"CostPerUnitDistance", Num(0.001)},
                                    {u"OvertimeStartTime", Num(60)},
                                    {u"CostPerUnitOvertime", Num(1.5)},
                                    {u"MaxTotalTime", Num(600)},
                                    {u"SpecialtyNames", Text(u"LIFT")}});
        // Spare serves nothing in the hand solution. It gives the cases a second valid route name
        // to point an order or a break at.
        Insert(u"Routes", {{u"Name", Text(u"Spare")}, {u"StartDepotName", Text(u"Main")}});
        // MaxViolationTime1 of 0 makes the window hard. A is reached at 491, inside 490 to 510.
        a_ = Insert(u"Orders", {{u"Name", Text(u"A")},
                                {u"ServiceTime", Num(10)},
                                {u"TimeWindowStart1", At(490)},
                                {u"TimeWindowEnd1", At(510)},
                                {u"MaxViolationTime1", Num(0)},
                                {u"DeliveryQuantities", Text(u"6 1")},
                                {u"SpecialtyNames", Text(u"LIFT")}});
        // No MaxViolationTime1 is given, so this window may be missed: B is reached at 507, 7
        // minutes after it closes. AssignmentRule 2 with RouteName Truck makes Truck its preserved
        // route.
        b_ = Insert(u"Orders", {{u"Name", Text(u"B")},
                                {u"ServiceTime", Num(10)},
                                {u"TimeWindowStart1", At(480)},
                                {u"TimeWindowEnd1", At(500)},
                                {u"DeliveryQuantities", Text(u"4 2")},
                                {u"AssignmentRule", Int(2)},
                                {u"RouteName", Text(u"Truck")}});
        // C is reached at 559, after its first window closed at 500, and waits until the second
        // opens at 570. Its pickup of "2 0" equals D's delivery, so the paired goods travel from C
        // to D and are not loaded at a depot.
        c_ = Insert(u"Orders", {{u"Name", Text(u"C")},
                                {u"ServiceTime", Num(10)},
                                {u"TimeWindowStart1", At(480)},
                                {u"TimeWindowEnd1", At(500)},
                                {u"TimeWindowStart2", At(570)},
                                {u"TimeWindowEnd2", At(660)},
                                {u"DeliveryQuantities", Text(u"8 3")},
                                {u"PickupQuantities", Text(u"2 0")}});
        // No time window, so D's service starts on arrival. Its delivery comes from C; its pickup
        // "5 1" stays on board until the final depot visit.
        d_ = Insert(u"Orders", {{u"Name", Text(u"D")},
                                {u"ServiceTime", Num(5)},
                                {u"DeliveryQuantities", Text(u"2 0")},
                                {u"PickupQuantities", Text(u"5 1")}});
        // AssignmentRule 0 excludes E, so a solution that leaves it unrouted is consistent.
        e_ =
            Insert(u"Orders", {{u"Name", Text(u"E")}, {u"ServiceTime", Num(5)}, {u"AssignmentRule", Int(0)}});
        // The orders' points on the line of places below.
        for (const auto& [oid, x] : {std::pair{a_, 5.0}, {b_, 10.0}, {c_, 15.0}, {d_, 20.0}, {e_, 30.0}}) {
            // These x values repeat the ones in Costs(). The checker gets its legs from Costs()
            // and the positions for zones and seed points from Shape, so a place moved in one must
            // be moved in the other.
            Set(u"Orders", oid, {{u"Shape", PointAt(x, 0)}});
        }
        // The window 540 to 600 holds the break's start at 540. IsPaid 0 takes its 15 minutes out
        // of the paid time, which leaves 137 - 15 = 122.
        break_ = Insert(u"Breaks", {{u"RouteName", Text(u"Truck")},
                                    {u"ServiceTime", Num(15)},
                                    {u"TimeWindowStart", At(540)},
                                    {u"TimeWindowEnd", At(600)},
                                    {u"IsPaid", Int(0)}});
        // The renewal at Yard splits the deliveries into two loads: A and B need 10 in the first
        // dimension and C another 8, more than the capacity of 10 together.
        renewal_ = Insert(
            u"RouteRenewals",
            {{u"RouteName", Text(u"Truck")}, {u"DepotName", Text(u"Yard")}, {u"ServiceTime", Num(20)}});
        // Truck leaves C at 580 and reaches D at 586, a transit of 6 that is well inside the limit
        // of 100.
        Insert(u"OrderPairs", {{u"FirstOrderName", Text(u"C")},
                               {u"SecondOrderName", Text(u"D")},
                               {u"MaxTransitTime", Num(100)}});
    }

    // The places on a line: Main 0, A 5, B 10, Yard 12, C 15, D 20; a minute per unit, 1000 m per unit.
    vrptest::VRPCostTable Costs() const {
        using Kind = vrptest::VRPPlace::Kind;
        // Entry i here, x[i] below, and row and column i of both matrices mean the same place, so
        // all of them must keep one order.
        const std::vector<vrptest::VRPPlace> places = {
            {Kind::Depot, main_}, {Kind::Order, a_}, {Kind::Order, b_}, {Kind::Depot, yard_},
            {Kind::Order, c_},    {Kind::Order, d_}, {Kind::Order, e_}};
        const std::vector<double> x = {0, 5, 10, 12, 15, 20, 30};
        std::vector<std::vector<double>> times(x.size(), std::vector<double>(x.size()));
        std::vector<std::vector<double>> distances = times;
        for (size_t i = 0; i < x.size(); ++i) {
            for (size_t j = 0; j < x.size(); ++j) {
                // Plain distance on the line, without the route's delay: Main to A is 5 here and 6
                // in the written solution. The checker has to add the delay of 1 itself.
                times[i][j] = std::fabs(x[i] - x[j]);
                distances[i][j] = 1000.0 * times[i][j];
            }
        }
        return vrptest::MatrixCostTable(places, times, distances);
    }

    static vrptest::VRPCheckUnits Units() {
        vrptest::VRPCheckUnits units;
        // Equals the day At() uses. Input times without a date, such as the EarliestStartTime of
        // 8.5 / 24 in a case below, need this day to be compared with the route's dated times.
        units.defaultDate = kDay;
        return units;
    }

    // Writes the solution the solver would: every visit's figures, the totals and costs of Truck, the
    // renewal's Sequences and the unrouted order E.
    void WriteSolution() {
        // Legs cost their length plus the delay of 1; the break sits at Yard and takes no share of the leg.
        const std::vector<HandVisit> visits = {
            {u"DepotVisits", -1, u"Main", 1, 0, 0, 480, 0, 5, 0, u"10 3", u"0 0"},
            {u"Orders", a_, {}, 0, 6, 5000, 491, 0, 10, 0, {}, {}},
            {u"Orders", b_, {}, 0, 6, 5000, 507, 0, 10, 7, {}, {}},
            {u"DepotVisits", -1, u"Yard", 3, 3, 2000, 520, 0, 20, 0, u"8 3", u"0 0"},
            {u"Breaks", break_, {}, 0, 0, 0, 540, 0, 15, 0, {}, {}},
            {u"Orders", c_, {}, 0, 4, 3000, 559, 11, 10, 0, {}, {}},
            {u"Orders", d_, {}, 0, 6, 5000, 586, 0, 5, 0, {}, {}},
            {u"DepotVisits", -1, u"Main", 2, 21, 20000, 612, 0, 5, 0, u"0 0", u"5 1"},
        };
        // Running totals over the visits; each visit's Cumul fields get their value after that
        // visit has been added.
        double travel = 0, distance = 0, time = 0, wait = 0, violation = 0;
        int32_t sequence = 0;
        for (const HandVisit& v : visits) {
            travel += v.travel;
            distance += v.distance;
            // CumulTime runs to the end of the visit's service. After A it is 5 + 6 + 10 = 21,
            // which is 501 - 480, and after the last visit it is 137, the route's TotalTime.
            time += v.service + v.wait + v.travel;
            wait += v.wait;
            violation += v.violation;
            // Counted before it is written, so the start depot gets 1. Breaks and depot visits
            // take numbers too, which makes A number 2 and D number 7.
            ++sequence;
            LONG oid = v.oid;
            // Orders and breaks are input rows that get their output fields added. Depot visits
            // exist only in the output, so their rows are made here and numbered in visit order:
            // start 1, Yard 2, end 3.
            if (oid < 0) {
                oid = Insert(u"DepotVisits", {{u"DepotName", Text(v.depotName)},
                                              {u"VisitType", Int(v.visitType)},
                                              {u"ServiceTime", Num(v.service)},
                                              {u"TotalLoadedQuantities", Text(v.loaded)},
                                              {u"TotalUnloadedQuantities", Text(v.unloaded)}});
                if (v.visitType == 3) {
                    // VisitType 3 marks the renewal visit in the table above; the cases that
                    // corrupt or delete it need its ObjectID.
                    renewalVisit_ = oid;
                }
            } else {
                // Set apart from the fields common to all visits below, because the new
                // DepotVisits rows are written without a ViolationTime.
                Set(v.className, oid, {{u"ViolationTime", Num(v.violation)}});
            }
            if (v.className == u"Orders") {
                // Status 6 goes with a lateness, here B's 7, and 0 with an order served in time.
                // Breaks get no Status.
                Set(v.className, oid, {{u"Status", Int(v.violation > 0 ? 6 : 0)}});
            }
            const Variant arrive = At(v.arrive);
            // Waiting comes before service, so C departs at 559 + 11 + 10 = 580 and D is reached
            // at 580 + 6 = 586. Each row of the table must follow the one before it in this way.
            const Variant depart = At(v.arrive + v.wait + v.service);
            // Local and UTC times get the same value. A case that moves one arrival must change
            // both fields to keep them equal.
            Set(v.className, oid,
                {{u"RouteName", Text(u"Truck")},
                 {u"Sequence", Int(sequence)},
                 {u"FromPrevTravelTime", Num(v.travel)},
                 {u"FromPrevDistance", Num(v.distance)},
                 {u"CumulTravelTime", Num(travel)},
                 {u"CumulDistance", Num(distance)},
                 {u"CumulTime", Num(time)},
                 {u"ArriveTime", arrive},
                 {u"DepartTime", depart},
                 {u"ArriveTimeUTC", arrive},
                 {u"DepartTimeUTC", depart},
                 {u"WaitTime", Num(v.wait)},
                 {u"CumulWaitTime", Num(wait)},
                 {u"CumulViolationTime", Num(violation)}});
        }
        // The renewal lists the Sequence of the visit where the route renews; Yard is the fourth
        // visit. A visit added before it in the table would change this number.
        Set(u"RouteRenewals", renewal_, {{u"Sequences", Text(u"4")}});
        // Status 5 stands for an order that was not reached; its route and Sequence must then be
        // empty.
        Set(u"Orders", e_,
            {{u"Status", Int(5)}, {u"RouteName", Variant::Null()}, {u"Sequence", Variant::Null()}});
        // Paid time 137 - 15 unpaid = 122: 60 regular, 62 overtime at 1.5; 40 km at 0.001 per metre; the
        // cost adds B's 7 of lateness at the routes' mean time rate 1.
        Set(u"Routes", truck_,
            {{u"OrderCount", Int(4)},
             {u"TotalCost", Num(300)},
             {u"RegularTimeCost", Num(60)},
             {u"OvertimeCost", Num(93)},
             {u"DistanceCost", Num(40)},
             {u"TotalTime", Num(137)},
             {u"TotalOrderServiceTime", Num(35)},
             {u"TotalBreakServiceTime", Num(15)},
             {u"TotalTravelTime", Num(46)},
             {u"TotalDistance", Num(40000)},
             {u"StartTime", At(480)},
             {u"EndTime", At(617)},
             {u"StartTimeUTC", At(480)},
             {u"EndTimeUTC", At(617)},
             {u"TotalWaitTime", Num(11)},
             {u"TotalViolationTime", Num(7)},
             {u"RenewalCount", Int(1)},
             {u"TotalRenewalServiceTime", Num(20)}});
    }

    // The checker's faults after the input change, the hand solution and the output change.
    std::vector<std::string> Check(const std::function<void(VRPSolutionCheckerTest&)>& changeInput,
                                   const std::function<void(VRPSolutionCheckerTest&)>& changeOutput) {
        // The input change must come before the snapshot below, and the output change after
        // WriteSolution, which would otherwise overwrite it. Either may be empty.
        if (changeInput) {
            changeInput(*this);
        }
        // Read before WriteSolution, because the solution goes into the same Orders, Breaks and
        // Routes rows. A snapshot taken later would show the solver's RouteName in place of the
        // input's, and a moved order could no longer be told from one that stayed.
        const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());
        WriteSolution();
        if (changeOutput) {
            changeOutput(*this);
        }
        // The input comes from the snapshot and the output from the context as it stands now.
        return vrptest::CheckVRPSolution(input, context_.Get(), Costs(), Units());
    }
};

// One fault a line, so that a failing test prints a readable list and a rejected case can search
// all faults at once. No faults give an empty string.
std::string Joined(const std::vector<std::string>& faults) {
    std::string text;
    for (const std::string& fault : faults) {
        text += fault + "\n";
    }
    return text;
}

using Change = std::function<void(VRPSolutionCheckerTest&)>;

// gtest prints the cases by their names.
struct AcceptedCase {
    const char* name;
    // nullptr for either change leaves that side of the hand solution as it is.
    Change input;
    Change output;
};

const AcceptedCase kAccepted[] = {
    {"a time-window break", nullptr, nullptr},
    // 15 units of travel before the break and 31 after it.
    {"a travel-time break",
     [](VRPSolutionCheckerTest& t) {
         // Clearing both window ends leaves the travel limit as the break's only rule. The limit
         // of 31 equals the longer stretch: 6 + 6 + 3 = 15 before the break, 4 + 6 + 21 = 31 after
         // it. A limit that is just reached must pass.
         t.Set(u"Breaks", t.break_,
               {{u"TimeWindowStart", Variant::Null()},
                {u"TimeWindowEnd", Variant::Null()},
                {u"MaxTravelTimeBetweenBreaks", Num(31)}});
     },
     nullptr},
    // The break starts 60 minutes after the route.
    {"a work-time break",
     [](VRPSolutionCheckerTest& t) {
         // 540 - 480 = 60 equals the limit, so reaching it exactly is accepted.
         t.Set(u"Breaks", t.break_,
               {{u"TimeWindowStart", Variant::Null()},
                {u"TimeWindowEnd", Variant::Null()},
                {u"MaxCumulWorkTime", Num(60)}});
     },
     nullptr},
    {"a hard zone around its orders",
     [](VRPSolutionCheckerTest& t) {
         // From 4 to 21 the band holds the four served orders at 5 to 20. E at 30 lies outside,
         // which does not matter while it is unrouted.
         t.AddRow(u"RouteZones", {{u"RouteName", Text(u"Truck")}, {u"Shape", Band(4, 21)}});
     },
     nullptr},
    {"goods that reach the depot as the route leaves",
     [](VRPSolutionCheckerTest& t) {
         // Both times touch the route's own: A's goods arrive at 485, when Truck leaves the first
         // depot, and D's goods leave at 612, when Truck reaches the last one. Equality must not
         // count as too late.
         t.Set(u"Orders", t.a_, {{u"InboundArriveTime", At(485)}});
         t.Set(u"Orders", t.d_, {{u"OutboundDepartTime", At(612)}});
     },
     nullptr},
    // Spare's pre-assigned stops could not be loaded: its break keeps its Sequence and its order its
    // RouteName.
    {"a route marked unusable with its rows as loaded",
     [](VRPSolutionCheckerTest& t) {
         // Added in the input change, so the snapshot and the output both hold this row;
         // WriteSolution does not touch it.
         t.AddRow(u"Breaks", {{u"RouteName", Text(u"Spare")},
                              {u"TimeWindowStart", At(600)},
                              {u"TimeWindowEnd", At(700)},
                              {u"Sequence", Int(2)}});
         t.extra_ = t.AddRow(u"Orders", {{u"Name", Text(u"F")},
                                         {u"RouteName", Text(u"Spare")},
                                         {u"Sequence", Int(1)},
                                         {u"AssignmentRule", Int(1)}});
     },
     [](VRPSolutionCheckerTest& t) {
         // Row 2 is Spare. The mark is what sets its leftover rows apart from those of a route
         // that runs.
         t.Set(u"Routes", 2, {{u"ViolatedConstraints", Int(2)}});
         t.Set(u"Orders", t.extra_, {{u"Status", Int(5)}});
     }},
    {"a dynamic seed point at the centre of its orders",
     [](VRPSolutionCheckerTest& t) {
         // SeedPointType 1 makes the seed point dynamic: its place is expected to follow from the
         // route's orders and is written with the output.
         t.extra_ =
             t.AddRow(u"RouteSeedPoints", {{u"RouteName", Text(u"Truck")}, {u"SeedPointType", Int(1)}});
     },
     [](VRPSolutionCheckerTest& t) {
         // The mean of the served orders' x values: (5 + 10 + 15 + 20) / 4 = 12.5. E at 30 is left
         // out.
         t.Set(u"RouteSeedPoints", t.extra_, {{u"Shape", PointAt(12.5, 0)}});
     }},
};

class VRPSolutionCheckerAccepts : public VRPSolutionCheckerTest,
                                  public ::testing::WithParamInterface<AcceptedCase> {};

// Asks for an empty list, so one false alarm anywhere fails the case; the trace names which case
// it was.
TEST_P(VRPSolutionCheckerAccepts, TheConsistentSolution) {
    SCOPED_TRACE(GetParam().name);
    const std::vector<std::string> faults = Check(GetParam().input, GetParam().output);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
}

INSTANTIATE_TEST_SUITE_P(BreakKinds, VRPSolutionCheckerAccepts, ::testing::ValuesIn(kAccepted));

struct RejectedCase {
    const char* name;
    Change input;
    Change output;
    // A part of the expected fault's text, not the whole list: one corruption may bring further
    // faults with it.
    const char* fault;
};

// gtest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the case
// types.
void PrintTo(const AcceptedCase& c, std::ostream* out) {
    *out << c.name;
}

void PrintTo(const RejectedCase& c, std::ostream* out) {
    *out << c.name;
}

const RejectedCase kRejected[] = {
    {"an order served twice",
     [](VRPSolutionCheckerTest& t) {
         // The name differs from the served order "A" in case alone, so the fault depends on names
         // being compared without regard to case.
         t.extra_ = t.AddRow(u"Orders", {{u"Name", Text(u"a")}});
     },
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Orders", t.extra_, {{u"RouteName", Text(u"Truck")}, {u"Sequence", Int(9)}});
     },
     "Orders \"a\": served twice"},
    {"a missed hard window",
     [](VRPSolutionCheckerTest& t) {
         // A is served from 491, and 491 - 485 = 6.
         t.Set(u"Orders", t.a_, {{u"TimeWindowEnd1", At(485)}});
     },
     nullptr, "Orders \"A\": misses its hard time window by 6"},
    {"the first of two windows missed",
     [](VRPSolutionCheckerTest& t) {
         // C still starts at 570, now before the second window opens at 600. Its lateness is then
         // counted from the end of the first: 570 - 500 = 70.
         t.Set(u"Orders", t.c_, {{u"TimeWindowStart2", At(600)}});
     },
     nullptr, "Orders \"C\": misses its hard time window by 70"},
    {"a wait past the window's start",
     [](VRPSolutionCheckerTest& t) {
         // The window now opens at 560, one minute after the arrival at 559, but the written wait
         // runs to 570. Waiting is justified only up to an opening.
         t.Set(u"Orders", t.c_, {{u"TimeWindowStart2", At(560)}});
     },
     nullptr, "Orders \"C\": waits 11 time units without a window opening after it"},
    {"a lateness not written", nullptr,
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Orders", t.b_, {{u"ViolationTime", Num(0)}});
     },
     "Orders \"B\": ViolationTime is 0, the lateness is 7"},
    {"a late order with Status 0", nullptr,
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Orders", t.b_, {{u"Status", Int(0)}});
     },
     "Orders \"B\": Status is 0, expected 6"},
    {"an overload of the first dimension",
     [](VRPSolutionCheckerTest& t) {
         // The first depot visit loads 6 for A and 4 for B, which is 10.
         t.Set(u"Routes", t.truck_, {{u"Capacities", Text(u"9 4")}});
     },
     nullptr, "load 10 exceeds capacity 9 of dimension 1 leaving DepotVisits"},
    {"an overload of the second dimension after a pickup",
     [](VRPSolutionCheckerTest& t) {
         // All deliveries are off the truck by then: C took the last 3 of dimension 2 at its stop.
         // The pickup of 5 at D is the whole load.
         t.Set(u"Orders", t.d_, {{u"PickupQuantities", Text(u"5 5")}});
     },
     nullptr, "load 5 exceeds capacity 4 of dimension 2 after Orders \"D\""},
    {"a wrong loaded quantity", nullptr,
     [](VRPSolutionCheckerTest& t) {
         // Yard loads C's "8 3". A first figure of 10 would also count D's delivery of 2, which
         // comes from C and not from a depot.
         t.Set(u"DepotVisits", t.renewalVisit_, {{u"TotalLoadedQuantities", Text(u"10 3")}});
     },
     "TotalLoadedQuantities is \"10 3\""},
    {"a renewal missing", nullptr,
     [](VRPSolutionCheckerTest& t) { t.DeleteRow(u"DepotVisits", t.renewalVisit_); },
     "RouteRenewals ObjectID 1: Sequences \"4\" but the route renews at depot \"Yard\" at visits \"\""},
    {"a pair split", nullptr,
     [](VRPSolutionCheckerTest& t) {
         // Status 5 is set too, so that D is a proper unrouted order and the split pair is what
         // remains wrong.
         t.Set(u"Orders", t.d_,
               {{u"RouteName", Variant::Null()}, {u"Sequence", Variant::Null()}, {u"Status", Int(5)}});
     },
     "OrderPairs \"C\" - \"D\": the pair is split"},
    {"a pair in the wrong order",
     [](VRPSolutionCheckerTest& t) {
         // The solution still serves C and then D; swapping the names in the input turns that into
         // the wrong order.
         t.Set(u"OrderPairs", 1, {{u"FirstOrderName", Text(u"D")}, {u"SecondOrderName", Text(u"C")}});
     },
     nullptr, "the second order is served before the first"},
    {"a transit time exceeded",
     [](VRPSolutionCheckerTest& t) {
         // Transit is counted from leaving C at 580 to reaching D at 586.
         t.Set(u"OrderPairs", 1, {{u"MaxTransitTime", Num(5)}});
     },
     nullptr, "transit time 6 exceeds MaxTransitTime 5"},
    {"a wrong total cost", nullptr,
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Routes", t.truck_, {{u"TotalCost", Num(299)}});
     },
     "Routes \"Truck\": TotalCost is 299, expected 300"},
    {"overtime counted as regular time", nullptr,
     [](VRPSolutionCheckerTest& t) {
         // The paid 122 minutes are all charged as regular time here. With overtime from 60 on, 62
         // of them belong to overtime at 1.5, which is 93.
         t.Set(u"Routes", t.truck_, {{u"RegularTimeCost", Num(122)}, {u"OvertimeCost", Num(0)}});
     },
     "OvertimeCost is 0, expected 93"},
    {"a wrong total distance", nullptr,
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Routes", t.truck_, {{u"TotalDistance", Num(39000)}});
     },
     "TotalDistance is 39000, expected 40000"},
    {"a leg without the route's delay",
     [](VRPSolutionCheckerTest& t) {
         // The leg from Main to A should now take 5 + 2 = 7, while the solution was written with a
         // delay of 1.
         t.Set(u"Routes", t.truck_, {{u"ArriveDepartDelay", Num(2)}});
     },
     nullptr, "Orders \"A\": travel time from the previous stop is 6, the leg costs 7"},
    {"an arrival that does not follow the departure", nullptr,
     [](VRPSolutionCheckerTest& t) {
         // C departs at 580 and the leg takes 6, so D must be reached at 586. Both time fields
         // move together, which keeps them equal to each other.
         t.Set(u"Orders", t.d_, {{u"ArriveTime", At(587)}, {u"ArriveTimeUTC", At(587)}});
     },
     "Orders \"D\": ArriveTimeUTC is"},
    {"a sequence gap", nullptr,
     [](VRPSolutionCheckerTest& t) {
         // Moves D from 7 to 9, which leaves 7 unused between C at 6 and the last stops.
         t.Set(u"Orders", t.d_, {{u"Sequence", Int(9)}});
     },
     "the sequences must run 1, 2, ... without gaps"},
    {"a break outside its window",
     [](VRPSolutionCheckerTest& t) {
         // The break starts at 540, 10 minutes before the new opening. MaxViolationTime 0 makes
         // its window hard.
         t.Set(u"Breaks", t.break_, {{u"TimeWindowStart", At(550)}, {u"MaxViolationTime", Num(0)}});
     },
     nullptr, "Breaks ObjectID 1: service starts 10 time units before its window opens"},
    {"a window break not taken", nullptr,
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Breaks", t.break_, {{u"Sequence", Variant::Null()}});
     },
     "Breaks ObjectID 1: route \"Truck\" runs without taking this break"},
    {"too much travel before a break",
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Breaks", t.break_,
               {{u"TimeWindowStart", Variant::Null()},
                {u"TimeWindowEnd", Variant::Null()},
                {u"MaxTravelTimeBetweenBreaks", Num(14)}});
     },
     nullptr, "comes after 15 time units of travel, more than its MaxTravelTimeBetweenBreaks 14"},
    {"too much travel after the last break",
     [](VRPSolutionCheckerTest& t) {
         // The 15 before the break keep to the limit of 30, so the fault can come only from the 31
         // driven after it to the end of the route.
         t.Set(u"Breaks", t.break_,
               {{u"TimeWindowStart", Variant::Null()},
                {u"TimeWindowEnd", Variant::Null()},
                {u"MaxTravelTimeBetweenBreaks", Num(30)}});
     },
     nullptr, "drives 31 time units after its last break"},
    {"too much work before a break",
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Breaks", t.break_,
               {{u"TimeWindowStart", Variant::Null()},
                {u"TimeWindowEnd", Variant::Null()},
                {u"MaxCumulWorkTime", Num(50)}});
     },
     nullptr, "starts after 60 time units of work, more than its MaxCumulWorkTime 50"},
    {"an unmatched specialty",
     [](VRPSolutionCheckerTest& t) {
         // Specialty names are separated by spaces. Truck has LIFT, so only COLD is named as
         // unmet.
         t.Set(u"Orders", t.a_, {{u"SpecialtyNames", Text(u"LIFT COLD")}});
     },
     nullptr, "Orders \"A\": needs specialty COLD"},
    {"an excluded order routed",
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Orders", t.a_, {{u"AssignmentRule", Int(0)}});
     },
     nullptr, "Orders \"A\": routed although its AssignmentRule excludes it"},
    {"an order moved off its preserved route",
     [](VRPSolutionCheckerTest& t) {
         // The snapshot keeps Spare as B's route, and WriteSolution then puts B on Truck.
         t.Set(u"Orders", t.b_, {{u"RouteName", Text(u"Spare")}});
     },
     nullptr, "Orders \"B\": moved from its preserved route"},
    {"an order anchored first served later",
     [](VRPSolutionCheckerTest& t) {
         // Rule 4 anchors an order first on its route, but A is served at 2 and B at 3.
         t.Set(u"Orders", t.b_, {{u"AssignmentRule", Int(4)}});
     },
     nullptr, "Orders \"B\": anchored first but follows Orders \"A\""},
    {"an unrouted order without Status 5",
     [](VRPSolutionCheckerTest& t) {
         // SetUp excludes E with rule 0. Rule 3 lets it be routed, so the case covers an order
         // that could have been served and was not.
         t.Set(u"Orders", t.e_, {{u"AssignmentRule", Int(3)}});
     },
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Orders", t.e_, {{u"Status", Int(0)}});
     },
     "Orders \"E\": unrouted but its Status is not 5"},
    {"an excluded route used",
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Routes", t.truck_, {{u"AssignmentRule", Int(0)}});
     },
     nullptr, "Routes \"Truck\": is used although its AssignmentRule excludes it"},
    {"MaxOrderCount exceeded",
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Routes", t.truck_, {{u"MaxOrderCount", Int(3)}});
     },
     nullptr, "Routes \"Truck\": serves 4 exceeds MaxOrderCount 3"},
    {"MaxTotalTime exceeded",
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Routes", t.truck_, {{u"MaxTotalTime", Num(120)}});
     },
     nullptr, "Routes \"Truck\": takes 137 exceeds MaxTotalTime 120"},
    {"MaxTotalTravelTime exceeded",
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Routes", t.truck_, {{u"MaxTotalTravelTime", Num(45)}});
     },
     nullptr, "Routes \"Truck\": travels 46 exceeds MaxTotalTravelTime 45"},
    {"MaxTotalDistance exceeded",
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Routes", t.truck_, {{u"MaxTotalDistance", Num(30000)}});
     },
     nullptr, "Routes \"Truck\": drives 40000 exceeds MaxTotalDistance 30000"},
    {"a start before EarliestStartTime",
     [](VRPSolutionCheckerTest& t) {
         // A time of day without a date: 8.5 / 24 of a day is 08:30, while Truck starts at 480,
         // which is 08:00.
         t.Set(u"Routes", t.truck_, {{u"EarliestStartTime", Num(8.5 / 24)}});
     },
     nullptr, "Routes \"Truck\": starts before its EarliestStartTime"},
    {"an order outside the route's hard zone",
     [](VRPSolutionCheckerTest& t) {
         // Starts at 6, just beyond A at 5; the other served orders stay inside.
         t.AddRow(u"RouteZones", {{u"RouteName", Text(u"Truck")}, {u"Shape", Band(6, 21)}});
     },
     nullptr, "Orders \"A\": lies outside the hard zone of Routes \"Truck\""},
    {"an order loaded before its goods arrive",
     [](VRPSolutionCheckerTest& t) {
         // Truck leaves the first depot at 485, five minutes before A's goods arrive there.
         t.Set(u"Orders", t.a_, {{u"InboundArriveTime", At(490)}});
     },
     nullptr, "Orders \"A\": loaded at DepotVisits ObjectID 1, which departs before its InboundArriveTime"},
    {"a pickup unloaded after its goods leave",
     [](VRPSolutionCheckerTest& t) {
         // Truck brings D's pickup back at 612, twelve minutes after the goods were to leave.
         t.Set(u"Orders", t.d_, {{u"OutboundDepartTime", At(600)}});
     },
     nullptr,
     "Orders \"D\": unloaded at DepotVisits ObjectID 3, which is reached after its OutboundDepartTime"},
    {"a dynamic seed point off the centre",
     [](VRPSolutionCheckerTest& t) {
         t.extra_ =
             t.AddRow(u"RouteSeedPoints", {{u"RouteName", Text(u"Truck")}, {u"SeedPointType", Int(1)}});
     },
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"RouteSeedPoints", t.extra_, {{u"Shape", PointAt(10, 0)}});
     },
     "the dynamic seed point of Routes \"Truck\" is not at the centre (12.5, 0) of its orders"},
    {"a served order with Status 5", nullptr,
     [](VRPSolutionCheckerTest& t) {
         // Contradicts the rest of the row, which still has B's route and Sequence.
         t.Set(u"Orders", t.b_, {{u"Status", Int(5)}});
     },
     "Orders \"B\": has Status 5 (not reached) but names route \"Truck\", which runs"},
    {"a depot visit on no route", nullptr,
     [](VRPSolutionCheckerTest& t) {
         // The hand solution makes three DepotVisits rows, so this one has ObjectID 4.
         t.AddRow(u"DepotVisits",
                  {{u"DepotName", Text(u"Main")}, {u"RouteName", Text(u"Ghost")}, {u"Sequence", Int(1)}});
     },
     "DepotVisits ObjectID 4: RouteName \"Ghost\" is no route of the output"},
    {"a renewal sequence that is no number", nullptr,
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"RouteRenewals", t.renewal_, {{u"Sequences", Text(u"4 x")}});
     },
     "RouteRenewals ObjectID 1: Sequences holds \"x\", which is no visit sequence"},
    {"a No U-turn order served without a side",
     [](VRPSolutionCheckerTest& t) {
         // CurbApproach 3 forbids a U-turn but names no side. The output must name the side
         // actually used, so writing 3 back is a fault.
         t.Set(u"Orders", t.b_, {{u"CurbApproach", Int(3)}});
     },
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Orders", t.b_, {{u"ArriveCurbApproach", Int(3)}, {u"DepartCurbApproach", Int(3)}});
     },
     "Orders \"B\": served from side 3 with CurbApproach 3"},
    {"an order left on the other side", nullptr,
     [](VRPSolutionCheckerTest& t) {
         t.Set(u"Orders", t.b_, {{u"ArriveCurbApproach", Int(1)}, {u"DepartCurbApproach", Int(2)}});
     },
     "Orders \"B\": ArriveCurbApproach and DepartCurbApproach are not one side"},
    {"a depot visited outside its window",
     [](VRPSolutionCheckerTest& t) {
         // The start at 480 is inside the window; the return at 612 falls after its end at 600.
         t.Set(u"Depots", t.main_, {{u"TimeWindowStart1", At(420)}, {u"TimeWindowEnd1", At(600)}});
     },
     nullptr, "is visited outside its time windows"},
};

class VRPSolutionCheckerRejects : public VRPSolutionCheckerTest,
                                  public ::testing::WithParamInterface<RejectedCase> {};

// Passes when the expected text occurs anywhere among the faults. A failure prints the full list,
// which shows what the checker said instead.
TEST_P(VRPSolutionCheckerRejects, TheCorruptedCopyNamingTheFault) {
    const RejectedCase& c = GetParam();
    SCOPED_TRACE(c.name);
    const std::string text = Joined(Check(c.input, c.output));
    EXPECT_NE(text.find(c.fault), std::string::npos) << "expected \"" << c.fault << "\" among:\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Faults, VRPSolutionCheckerRejects, ::testing::ValuesIn(kRejected));

// The host refuses such values, but tables handed to the checker directly may hold any number: a Sequence
// outside the integers is named, not converted.
TEST_F(VRPSolutionCheckerTest, NamesASequenceOutsideTheIntegers) {
    const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());
    WriteSolution();
    // A second reading after WriteSolution gives an output copy in memory that can be changed
    // without going through the host's rows.
    vrptest::VRPTables output = vrptest::ReadVRPTables(context_.Get());
    // Too large for a 32-bit integer, negative, and not a number at all. Each pass overwrites the
    // value of the pass before in the same copy.
    for (const double sequence : {1e12, -3.0, std::nan("")}) {
        for (vrptest::VRPRow& row : output.classes["Orders"]) {
            if (row.oid == d_) {
                // The tables read into memory key their fields by upper-case name.
                row.fields["SEQUENCE"].number = sequence;
            }
        }
        const std::string text = Joined(vrptest::CheckVRPSolution(input, output, Costs(), Units()));
        // NaN compares false with everything, so it passes both conditions and reaches the last
        // branch, "nan".
        EXPECT_NE(text.find("Orders \"D\": Sequence " +
                            std::string(sequence == 1e12 ? "1e+12"
                                        : sequence < 0   ? "-3"
                                                         : "nan") +
                            " is not a positive integer"),
                  std::string::npos)
            << text;
    }
}

// The external matrix's costs are found by each row's network location, so two orders at one matrix
// location share a node: the leg between them costs the matrix's own value and pays no route delay.
TEST_F(VRPSolutionCheckerTest, ExternalMatrixCostsFollowTheRowsLocations) {
    // Gives a row the network location of one matrix node, counted from 0. SourceOID alone tells
    // the nodes apart, as the other fields are the same for all rows; two rows located at one node
    // are therefore equal in every location field.
    const auto locate = [&](std::u16string_view className, LONG oid, LONG node) {
        Set(className, oid,
            {{u"SourceID", Int(1)},
             {u"SourceOID", Int(node + 1)},
             {u"PosAlong", Num(0.5)},
             {u"SideOfEdge", Int(1)},
             {u"CurbApproach", Int(0)}});
    };
    locate(u"Depots", main_, 0);
    locate(u"Orders", a_, 1);
    locate(u"Orders", b_, 1);
    locate(u"Orders", c_, 2);
    const ComPtr<ITQODCostMatrix> matrix =
        MakeMatrix(context_.Get(), {u"Minutes", u"Meters"},
                   {{{0, 4, 7}, {3, 0.5, 2}, {6, 1, 0}}, {{0, 400, 700}, {300, 50, 200}, {600, 100, 0}}});
    ASSERT_TRUE(matrix);
    // Must follow the locate calls, because the cost table finds each place's node from the
    // locations in these tables.
    const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());
    // The attribute names differ in case from those of the matrix on purpose; the lookup must
    // ignore case.
    const vrptest::VRPCostTable costs =
        vrptest::ExternalMatrixCostTable(matrix.Get(), input, u"minutes", u"METERS");
    using Kind = vrptest::VRPPlace::Kind;

    struct LegCase {
        vrptest::VRPPlace from, to;
        double time, distance;
        bool sameNode;
    };

    // The third leg joins A and B at node 1 and is the one case with sameNode set, the mark by
    // which the checker leaves out the route's delay.
    const LegCase legs[] = {
        {{Kind::Depot, main_}, {Kind::Order, a_}, 4, 400, false},
        {{Kind::Order, b_}, {Kind::Depot, main_}, 3, 300, false},
        {{Kind::Order, a_}, {Kind::Order, b_}, 0.5, 50, true},
        {{Kind::Order, c_}, {Kind::Order, b_}, 1, 100, false},
    };
    for (const LegCase& leg : legs) {
        const std::optional<vrptest::VRPLeg> cost = costs(leg.from, leg.to);
        // Stops before an empty result would be dereferenced in the next lines.
        ASSERT_TRUE(cost);
        EXPECT_EQ(cost->time, leg.time);
        EXPECT_EQ(cost->distance, leg.distance);
        EXPECT_EQ(cost->sameNode, leg.sameNode);
    }
    // Order D is not located, and Yard is no matrix location: no legs.
    EXPECT_FALSE(costs({Kind::Order, a_}, {Kind::Order, d_}));
    EXPECT_FALSE(costs({Kind::Depot, yard_}, {Kind::Order, a_}));
    // A cost attribute the matrix does not have fails when the table is built, not later as a
    // missing leg.
    EXPECT_THROW(vrptest::ExternalMatrixCostTable(matrix.Get(), input, u"Hours", u""), std::runtime_error);
}

// Network costs come from the Boost.Graph oracle: on a line of junctions 1-2-3-4 whose edges take 2, 3 and 4
// minutes and 100 m each way (the last one way), to a junction, to the middle of an edge and back.
TEST(VRPNetworkCostTable, GivesShortestPathCostsBetweenLocations) {
    host::NetworkBuilder b("Line");
    const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    const int32_t meters = b.AddCostAttribute("Meters", host::Units::Meters, false);
    for (int32_t j = 0; j < 4; ++j) {
        // Junctions and edges are numbered from 1 in the order they are added, so this loop makes
        // junctions 1 to 4 at x = 0 to 300.
        b.AddJunction(100.0 * j, 0.0);
    }
    for (int32_t e = 1; e <= 3; ++e) {
        host::EdgeSpec edge;
        edge.fromJunction = e;
        edge.toJunction = e + 1;
        edge.sourceId = streets;
        // Edge e takes e + 1 minutes: 2, 3 and 4. The second value of each pair is the cost
        // against the edge's direction, and -1 closes that direction on edge 3.
        edge.values = {{minutes, e + 1.0, e == 3 ? -1.0 : e + 1.0}, {meters, 100.0, e == 3 ? -1.0 : 100.0}};
        b.AddEdge(std::move(edge));
    }
    const host::NetworkResult network = b.Build();
    ASSERT_TRUE(network.ok());
    using Kind = vrptest::VRPPlace::Kind;
    // These numbers are row ids of the places and are unrelated to the network's element ids; the
    // map passed to NetworkCostTable joins the two.
    const vrptest::VRPPlace depot{Kind::Depot, 1}, junction4{Kind::Order, 1}, middle{Kind::Order, 2};
    host::oracle::NetworkPoint atJunction1, atJunction4, onEdge2;
    atJunction1.eid = 1;
    atJunction4.eid = 4;
    // The point lies on an edge, so eid 2 means edge 2 here and not junction 2. Position 0.5 is
    // halfway along it.
    onEdge2.junction = false;
    onEdge2.eid = 2;
    onEdge2.position = 0.5;
    const vrptest::VRPCostTable costs =
        vrptest::NetworkCostTable(*network.network, "Minutes", "Meters",
                                  {{depot, atJunction1}, {junction4, atJunction4}, {middle, onEdge2}});

    struct LegCase {
        vrptest::VRPPlace from, to;
        double time, distance;
    };

    // Half of edge 2 costs 1.5 minutes and 50 m. The middle is thus 2 + 1.5 = 3.5 minutes and 150
    // m from the depot, and 1.5 + 4 = 5.5 minutes from junction 4; the full line takes 2 + 3 + 4 =
    // 9.
    const LegCase legs[] = {
        {depot, junction4, 9, 300},
        {depot, middle, 3.5, 150},
        {middle, depot, 3.5, 150},
        {middle, junction4, 5.5, 150},
    };
    for (const LegCase& leg : legs) {
        const std::optional<vrptest::VRPLeg> cost = costs(leg.from, leg.to);
        ASSERT_TRUE(cost);
        EXPECT_DOUBLE_EQ(cost->time, leg.time);
        EXPECT_DOUBLE_EQ(cost->distance, leg.distance);
    }
    // The last edge is one way: nothing leads back from junction 4.
    EXPECT_FALSE(costs(junction4, depot));
}

}  // namespace
}  // namespace meridane::testing
