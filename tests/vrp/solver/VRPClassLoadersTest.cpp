// The class loaders of depots, specialties and routes run by the input driver on rows of the real host:
// each row's messages with its label, its Status, the records kept and what reached the engine, read back
// through the engine's own objects.

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"

#include "odmatrix/TQODCostMatrixSolver.h"
#include "tests/support/CreateObject.h"
#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"
#include "tests/vrp/solver/VRPMatrixTesting.h"
#include "tests/vrp/solver/VRPSolverTesting.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/solver/ODImpedanceCalc.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// Rows get ObjectIDs in the order of insertion, 1 to 8, which is where the numbers in the messages
// come from. A message names its row by Name, except for a blank or repeated name, where the
// ObjectID stands in because the name would not single out the row.
TEST_F(VRPClassLoadersTest, DepotRowsGetTheirMessagesStatusAndEngineDepot) {
    UseExternalMatrix(3);
    // The matrix holds edges 1 to 3.
    const LONG main = LocatedDepot(u"Main", 1);
    // Names are compared without regard to case, so "MAIN" repeats "Main" and is refused with
    // Status 4. It leaves no location record either: edge 2 is later listed for the spaced depot
    // alone.
    const LONG clash = LocatedDepot(u"MAIN", 2);
    // Three blanks count as no name at all, so the row gets the missing-name message and not a
    // complaint about its characters.
    const LONG blank = Insert(u"Depots", {{u"Name", Variant(u"   ")}});
    // A leading blank makes a different name: " main" does not clash with "Main" and becomes an
    // engine depot of its own.
    const LONG spaced = LocatedDepot(u" main", 2);
    // The host's domain refuses the depot CurbApproach values 3 and -1, which the loader refuses too.
    const LONG right = LocatedDepot(u"U", 3, {{u"CurbApproach", Variant(int32_t{0})}});
    // A shape alone does not locate a row. Without the source fields it is reported as unlocated
    // and gets Status 1, while a row located outside the matrix gets 4.
    const LONG unlocated = Insert(u"Depots", {{u"Name", Variant(u"Lost")}, {u"Shape", Point(1.0, 1.0)}});
    const LONG missing = LocatedDepot(u"Far", 9);
    // Located on edge 3 but without a shape: the row is refused with a message, yet its Status
    // stays unwritten and its location record is kept.
    const LONG noShape = Insert(u"Depots", {{u"Name", Variant(u"Bare")},
                                            {u"SourceID", Variant(int32_t{1})},
                                            {u"SourceOID", Variant(int32_t{3})},
                                            {u"PosAlong", Variant(0.5)},
                                            {u"SideOfEdge", Variant(int32_t{1})}});
    // One refused row is enough for the whole load to return invalid input, although three depots
    // were accepted and stay in the folder.
    EXPECT_EQ(Process(), kInvalidInput);
    EXPECT_EQ(RowMessages(u"Depots"),
              (std::vector<std::u16string>{
                  u"Depots (ObjectID = 2) has the same Name value as (ObjectID = 1).",
                  u"Depots (ObjectID = 3) does not have a Name value.",
                  u"Depots (Name = \"Lost\") is unlocated.",
                  u"Depots (Name = \"Far\") location is not in the ExternalODCostMatrix input object.",
                  u"Depots (Name = \"Bare\") has an empty geometry.",
              }));

    struct Expect {
        LONG oid;
        Variant status;  // VT_EMPTY or VT_NULL: never written
        bool engine;
    };

    // Status and engine presence are independent here. The last row has neither a written Status
    // nor an engine depot, so a missing Status must not be read as acceptance.
    const Expect expected[] = {
        {main, Variant(), true},
        {clash, Variant(int32_t{4}), false},
        {blank, Variant(int32_t{4}), false},
        {spaced, Variant(), true},
        {right, Variant(), true},
        {unlocated, Variant(int32_t{1}), false},
        {missing, Variant(int32_t{4}), false},
        {noShape, Variant(), false},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.oid);
        const Variant status = Value(u"Depots", e.oid, u"Status");
        // A Variant() in the table stands for "not written". What the field then holds depends on
        // its reset value, so the other branch excludes just the two codes the loader writes in
        // this test, 1 and 4.
        if (e.status.vt == VT_I4) {
            EXPECT_EQ(status.vt, VT_I4);
            EXPECT_EQ(status.lVal, e.status.lVal);
        } else {
            // Never written: the binding's reset value.
            EXPECT_TRUE(status.vt != VT_I4 || (status.lVal != 1 && status.lVal != 4)) << status.lVal;
        }
        const VRP::Depot* depot = folder_.depots().find(e.oid);
        EXPECT_EQ(depot != nullptr, e.engine);
    }
    // Node ids are the matrix's indexes; coordinates are projected metres times the unit factor of 1.
    const VRP::Depot* d = folder_.depots().find(main);
    // Fatal, because the next lines read through the pointer.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->node, 0);
    EXPECT_DOUBLE_EQ(d->x, 100.0 * solver_->UnitFactor());
    EXPECT_DOUBLE_EQ(d->y, 20.0 * solver_->UnitFactor());
    EXPECT_EQ(folder_.depots().find(spaced)->node, 1);
    EXPECT_EQ(folder_.depots().find(right)->node, 2);
    // Every located depot has its location record, also the one outside the matrix and the one without
    // a shape; records are ordered by source and edge.
    std::vector<std::pair<int32_t, int32_t>> located;
    // Records are keyed by location, and the loop follows that order rather than ObjectIDs: edges
    // 1, 2, 3, 3 and 9 give main, spaced, right, noShape and missing. The two depots on edge 3
    // both keep a record, right before noShape.
    for (const auto& [key, record] : solver_->LocationRecords()) {
        located.emplace_back(record.depotObjectId, record.orderObjectId);
        EXPECT_TRUE(record.curbAgreesWithSide);
        EXPECT_EQ(record.posAlong, 0.5);
    }
    // A depot's record carries -1 as its order id. The clashing, blank and unlocated rows are
    // absent from the list.
    EXPECT_EQ(located, (std::vector<std::pair<int32_t, int32_t>>{
                           {main, -1}, {spaced, -1}, {right, -1}, {noShape, -1}, {missing, -1}}));
    // Depot records exist for the accepted rows main, spaced and right, whereas the location
    // records above also cover two refused ones.
    EXPECT_EQ(solver_->DepotRecords().size(), 3u);
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->putref_ExternalODCostMatrix(nullptr), S_OK);
}

// A date value holds the day in its whole part and the time of day in its fraction. So 44927.25 is
// a dated start, while 0.5 and 0.75 have no day part and are times of day without a date.
TEST_F(VRPClassLoadersTest, DatedAndUndatedDepotsAreEachValidButNotTogether) {
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(44927.0), S_OK);
    Insert(u"Depots", {{u"Name", Variant(u"Early")}, {u"TimeWindowStart1", Variant::Date(44927.25)}});
    Insert(u"Depots", {{u"Name", Variant(u"Late")}, {u"TimeWindowStart1", Variant::Date(0.5)}});
    Insert(u"Depots", {{u"Name", Variant(u"Later")}, {u"TimeWindowStart1", Variant::Date(0.75)}});
    EXPECT_EQ(Process(), kInvalidInput);
    const std::vector<std::u16string> texts = RowMessages(u"Depots");
    // Guards the call to back(), which is undefined on an empty vector.
    ASSERT_FALSE(texts.empty());
    // The mixture is found over the class as a whole, so its message comes after those of single
    // rows and is read from the end. It pairs the dated row with the first undated one, Late, and
    // does not repeat itself for Later.
    EXPECT_EQ(
        texts.back(),
        u"Depots (Name = \"Early\") has a time window with dates but (Name = \"Late\") has a time window "
        u"without dates.");
}

// A route or order lists its specialties in one string split at blanks, as in "Crane Boat". A
// specialty name with a blank inside or in front could not be found from such a list, so it is
// refused.
TEST_F(VRPClassLoadersTest, SpecialtiesWithWhiteSpaceOrRepeatedNamesAreRefused) {
    Insert(u"Specialties", {{u"Name", Variant(u"Crane")}});
    Insert(u"Specialties", {{u"Name", Variant(u"CRANE")}});
    Insert(u"Specialties", {{u"Name", Variant(u"Fork lift")}});
    Insert(u"Specialties", {{u"Name", Variant(u" Lift")}});
    // The missing-name check takes precedence over the white-space check: a name of blanks alone
    // is reported as missing and gets one message, not two.
    Insert(u"Specialties", {{u"Name", Variant(u"  ")}});
    const LONG hazmat = Insert(u"Specialties", {{u"Name", Variant(u"Hazmat")}});
    EXPECT_EQ(Process(), kInvalidInput);
    EXPECT_EQ(RowMessages(u"Specialties"),
              (std::vector<std::u16string>{
                  u"Specialties (ObjectID = 2) has the same Name value as (ObjectID = 1).",
                  u"Specialties (Name = \"Fork lift\") has a Name value that contains white space.",
                  u"Specialties (Name = \" Lift\") has a Name value that contains white space.",
                  u"Specialties (ObjectID = 5) does not have a Name value.",
              }));
    // Crane and Hazmat remain. The first holder of a repeated name stays valid and only the later
    // row is dropped.
    EXPECT_EQ(folder_.specialties().count(), 2);
    ASSERT_NE(folder_.specialties().find(hazmat), nullptr);
    EXPECT_EQ(folder_.specialties().find(2), nullptr);
    // Starts at -1, which is no row's ObjectID, so the comparison below fails if the lookup does
    // not write it.
    int32_t id = -1;
    // The name index also ignores case: "HAZMAT" finds the row stored as "Hazmat" and gives its
    // ObjectID.
    EXPECT_TRUE(solver_->SpecialtyNames().find(u"HAZMAT", &id));
    EXPECT_EQ(id, hazmat);
}

// The route's messages for one row beside a valid depot; the row's label is Name = "R".
struct RouteCase {
    const char* name;
    // Written over a valid base route after it is inserted. A Variant() clears the field, which is
    // how a case takes away the base route's depot.
    std::vector<std::pair<std::u16string, Variant>> values;
    std::vector<std::u16string> messages;  // after the label
    // Whether an engine route is built. An excluded row has no messages and still no route, so
    // this cannot be derived from the messages.
    bool engine;
};

// Every case starts from one route that is valid as inserted and changes only the fields under
// test, so an unexpected message can be traced to those fields. Depot and specialty names match
// without regard to case: the base route finds "Crane" through "crane", and OnlyEndDepot finds "D"
// through "d".
TEST_F(VRPClassLoadersTest, RouteRowsGetTheirMessages) {
    // Minutes in one hour, as the time fields count minutes here. 366 days come to 366 * 24 * 60 =
    // 527040 minutes, more than a year of 365.25 days, which is 525960.
    const double hours = 60.0;
    // Limits are inclusive: 1000 orders pass and 1001 do not, and a total time equal to the travel
    // time passes while 480 against 481 fails. A zero still counts as a value, so a distance cost
    // of 0 is refused where there is no distance attribute. An unknown start depot hides nothing
    // behind it: its service time adds no second message. Capacities are split at blanks, so "5 6"
    // is two values for one dimension but "5,6" is one value that is not a number.
    const std::vector<RouteCase> cases = {
        {"Valid", {}, {}, true},
        {"ExcludedIsNotChecked",
         {{u"AssignmentRule", Variant(int32_t{0})}, {u"Capacities", Variant(u"x")}},
         {},
         false},
        {"OnlyEndDepot", {{u"StartDepotName", Variant()}, {u"EndDepotName", Variant(u"d")}}, {}, true},
        {"NoDepot",
         {{u"StartDepotName", Variant()}, {u"EndDepotName", Variant(u" ")}},
         {u"does not have a StartDepotName value nor an EndDepotName value."},
         false},
        {"ServiceWithoutDepot",
         {{u"StartDepotName", Variant()},
          {u"EndDepotName", Variant(u"D")},
          {u"StartDepotServiceTime", Variant(5.0)}},
         {u"does not have a StartDepotName value but has a StartDepotServiceTime value."},
         false},
        {"UnknownDepotWithService",
         {{u"StartDepotName", Variant(u"X")}, {u"StartDepotServiceTime", Variant(5.0)}},
         {u"has a StartDepotName value for an unknown depot."},
         false},
        {"ZeroTimeCost",
         {{u"CostPerUnitTime", Variant(0.0)}},
         {u"has a zero or negative CostPerUnitTime value."},
         false},
        {"OvertimeEqualTime",
         {{u"CostPerUnitTime", Variant(2.0)}, {u"CostPerUnitOvertime", Variant(2.0)}},
         {},
         true},
        {"OvertimeBelowTime",
         {{u"CostPerUnitTime", Variant(2.0)}, {u"CostPerUnitOvertime", Variant(1.5)}},
         {u"has a CostPerUnitOvertime value smaller than its CostPerUnitTime value."},
         false},
        {"DistanceCostWithoutAttribute",
         {{u"CostPerUnitDistance", Variant(0.0)}},
         {u"has a non-null CostPerUnitDistance value even though there is no distance attribute."},
         false},
        {"MaxDistanceWithoutAttribute",
         {{u"MaxTotalDistance", Variant(0.0)}},
         {u"has a non-null MaxTotalDistance value even though there is no distance attribute."},
         false},
        {"MaxOrderCount1000", {{u"MaxOrderCount", Variant(int32_t{1000})}}, {}, true},
        {"MaxOrderCount1001",
         {{u"MaxOrderCount", Variant(int32_t{1001})}},
         {u"has a MaxOrderCount value greater than one thousand."},
         false},
        {"TotalTimeEqualsTravelTime",
         {{u"MaxTotalTime", Variant(480.0)}, {u"MaxTotalTravelTime", Variant(480.0)}},
         {},
         true},
        {"TotalTimeBelowTravelTime",
         {{u"MaxTotalTime", Variant(480.0)}, {u"MaxTotalTravelTime", Variant(481.0)}},
         {u"has a MaxTotalTime value smaller than its MaxTotalTravelTime value."},
         false},
        {"DelayOverOneYear",
         {{u"ArriveDepartDelay", Variant(366.0 * 24 * hours)}},
         {u"has an ArriveDepartDelay value longer than one year."},
         false},
        {"FixedCostOverBillion",
         {{u"FixedCost", Variant(1e9 + 1)}},
         {u"has a FixedCost value greater than one billion."},
         false},
        {"TwoCapacities",
         {{u"Capacities", Variant(u"5 6")}},
         {u"has a Capacities string containing too many values."},
         false},
        {"CommaCapacities",
         {{u"Capacities", Variant(u"5,6")}},
         {u"has a Capacities string containing non-numeric values."},
         false},
        {"NegativeCapacity",
         {{u"Capacities", Variant(u"-1")}},
         {u"has a Capacities string containing negative values."},
         false},
        {"UndatedEarliestDatedLatest",
         {{u"EarliestStartTime", Variant::Date(8.0 / 24)}, {u"LatestStartTime", Variant::Date(44927.5)}},
         {u"has an EarliestStartTime value without date but a LatestStartTime value with date."},
         false},
        {"EarliestAfterLatest",
         {{u"EarliestStartTime", Variant::Date(10.0 / 24)}, {u"LatestStartTime", Variant::Date(8.0 / 24)}},
         {u"has an EarliestStartTime value later than its LatestStartTime value."},
         false},
        {"UnknownSpecialty",
         {{u"SpecialtyNames", Variant(u"Crane Boat")}},
         {u"has a SpecialtyNames string containing unknown specialties."},
         false},
        {"OvertimeStartOverOneYear",
         {{u"OvertimeStartTime", Variant(366.0 * 24 * hours)}},
         {u"has an OvertimeStartTime value longer than one year."},
         false},
    };
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(44927.0), S_OK);
    // The result of Process is dropped and messages are read for Routes alone. The depot row has a
    // shape but no network location, so what is said about it does not enter the comparison. A
    // route needs its depot's name to be known, not its location.
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char16_t* name : {u"Depots", u"Routes", u"Specialties"}) {
            ASSERT_EQ(Class(name)->Truncate(), S_OK);
        }
        // A new folder per case drops the engine objects of the case before, so the route count at
        // the end is exactly 0 or 1.
        NewFolder();
        Insert(u"Depots", {{u"Name", Variant(u"D")}, {u"Shape", Point(1.0, 2.0)}});
        Insert(u"Specialties", {{u"Name", Variant(u"Crane")}});
        const LONG oid = Insert(u"Routes", {{u"Name", Variant(u"R")},
                                            {u"StartDepotName", Variant(u"D")},
                                            {u"EndDepotName", Variant(u"D")},
                                            {u"SpecialtyNames", Variant(u"crane")}});
        // Fields are written one by one in the order of the case, on a row that already exists.
        // The row is checked later by Process, so a state that is invalid between two updates does
        // no harm.
        for (const auto& [field, value] : c.values) {
            Update(u"Routes", oid, {{field, value}});
        }
        (void)messages_->RemoveAll();
        (void)Process();
        (void)TakeThreadError();
        std::vector<std::u16string> expected;
        for (const std::u16string& m : c.messages) {
            expected.push_back(u"Routes (Name = \"R\") " + m);
        }
        EXPECT_EQ(RowMessages(u"Routes"), expected);
        // Refused and excluded rows keep a record as well; what they lack is the engine route
        // inside it. The assertion is fatal so that at() is not called for a missing key.
        ASSERT_EQ(solver_->RouteRecords().count(oid), 1u);
        EXPECT_EQ(solver_->RouteRecords().at(oid).route != nullptr, c.engine);
        EXPECT_EQ(folder_.routes().count(), c.engine ? 1 : 0);
    }
}

// Durations are multiplied by 60 and costs per time unit divided by 60, so that cost times
// duration stays the same in engine units. Fixed costs and capacities have no time in them and
// pass unchanged.
TEST_F(VRPClassLoadersTest, AnIncludedRouteCarriesItsCostsAndLimitsInEngineUnits) {
    // Hours in the fields against an impedance in minutes: one field unit is 60 engine units.
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_TimeFieldUnits(22), S_OK);  // hours
    VARIANT_BOOL valid = VARIANT_FALSE;
    // Runs after the new unit is put and before the rows are loaded. No other test in the file
    // changes the time unit, and no other makes this call.
    ASSERT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), S_OK);
    Insert(u"Depots", {{u"Name", Variant(u"D")}});
    Insert(u"Specialties", {{u"Name", Variant(u"Crane")}});
    // The first row of an empty class has ObjectID 1. The value is used at the end to find the
    // engine's specialty.
    const LONG crane = 1;
    // Sets a name and a start depot and nothing more, so what is read from it below is the
    // loader's default for a missing field.
    const LONG plain = Insert(u"Routes", {{u"Name", Variant(u"Plain")}, {u"StartDepotName", Variant(u"D")}});
    // Sits on the inclusive limits for FixedCost and MaxOrderCount, and uses 1/7 hour because 60/7
    // minutes has no finite binary form and must be rounded to the grid.
    const LONG full = Insert(u"Routes", {{u"Name", Variant(u"Full")},
                                         {u"StartDepotName", Variant(u"D")},
                                         {u"EndDepotName", Variant(u"d")},
                                         {u"StartDepotServiceTime", Variant(1.0)},
                                         {u"ArriveDepartDelay", Variant(1.0 / 7)},
                                         {u"FixedCost", Variant(1e9)},
                                         {u"CostPerUnitTime", Variant(30.0)},
                                         {u"CostPerUnitOvertime", Variant(45.0)},
                                         {u"OvertimeStartTime", Variant(1.0 / 7)},
                                         {u"MaxTotalTime", Variant(8.0)},
                                         {u"MaxTotalTravelTime", Variant(7.5)},
                                         {u"MaxOrderCount", Variant(int32_t{1000})},
                                         {u"Capacities", Variant(u"12.5")},
                                         {u"SpecialtyNames", Variant(u"CRANE")}});
    (void)Process();
    (void)TakeThreadError();
    ASSERT_EQ(calculators_.size(), 2u);
    const VRP::Route* p = solver_->RouteRecords().at(plain).route;
    const VRP::Route* r = solver_->RouteRecords().at(full).route;
    ASSERT_NE(p, nullptr);
    ASSERT_NE(r, nullptr);
    // Defaults: a cost of one per engine unit and open limits.
    EXPECT_EQ(p->FixedCost, 0.0);
    // The default of 1 per hour is 1/60 per engine minute.
    EXPECT_EQ(p->CostPerUnitTime, 1.0 / 60.0);
    // Without an overtime cost the normal cost applies, so overtime is neither free nor dearer
    // than regular time.
    EXPECT_EQ(p->CostPerUnitOvertime, p->CostPerUnitTime);
    EXPECT_EQ(p->CostPerUnitDistance, 0.0);
    // FLT_MAX stands for "no limit", so the engine can compare against these fields without
    // testing for a missing value. The same holds for the three maxima that follow.
    EXPECT_EQ(p->OvertimeStartTime, FLT_MAX);
    EXPECT_EQ(p->MaxTotalTime, FLT_MAX);
    EXPECT_EQ(p->MaxTotalTravelTime, FLT_MAX);
    EXPECT_EQ(p->MaxTotalDistance, FLT_MAX);
    EXPECT_EQ(p->trip_limit, INT_MAX);
    EXPECT_EQ(p->trip_time_limit, FLT_MAX);
    EXPECT_EQ(p->second_limit, FLT_MAX);
    // Unlike the times and distances, a missing order count does not mean unlimited: it becomes
    // 30.
    EXPECT_EQ(p->MaxOrderCount, 30);
    EXPECT_EQ(p->capacity[0], 0.0);

    const VRPRouteRecord& record = solver_->RouteRecords().at(full);
    // Both ends resolve to depot 1, since "d" matches the depot named "D".
    EXPECT_EQ(record.startDepotObjectId, 1);
    EXPECT_EQ(record.endDepotObjectId, 1);
    // The grid step is a power of two, 2 to the minus GridExponent. With an exponent of 10, for
    // example, the step is 1/1024 and 60/7 * 1024 is 8777.14, so rounding up gives 8778/1024 and
    // rounding down 8777/1024.
    const double grid = std::ldexp(1.0, -solver_->GridExponent());
    EXPECT_EQ(record.startDepotServiceTime, 60.0);
    // 60/7 engine minutes up to the grid for the delay, down for the overtime start.
    EXPECT_EQ(record.arriveDepartDelay, std::ceil(60.0 / 7 / grid) * grid);
    // A limit is rounded down and a duration up, so rounding never lets a route do more than its
    // fields allow.
    EXPECT_EQ(r->OvertimeStartTime, std::floor(60.0 / 7 / grid) * grid);
    EXPECT_EQ(r->FixedCost, 1e9);
    // 30 per hour is 0.5 per engine minute, and 45 per hour is 0.75. Both quotients are exact in
    // binary, so they can be compared without a tolerance.
    EXPECT_EQ(r->CostPerUnitTime, 30.0 / 60.0);
    EXPECT_EQ(r->CostPerUnitOvertime, 45.0 / 60.0);
    // 8 hours are 480 minutes and 7.5 hours are 450. Both are whole, so no rounding shows in them.
    EXPECT_EQ(r->MaxTotalTime, 480.0);
    EXPECT_EQ(r->MaxTotalTravelTime, 450.0);
    EXPECT_EQ(r->MaxOrderCount, 1000);
    EXPECT_EQ(r->position_capacity(), 2007);
    EXPECT_EQ(r->capacity[0], 12.5);
    ASSERT_EQ(r->specialties.first().size(), 1u);
    // The set holds pointers to the folder's own specialties, so identity is compared here, not
    // the name.
    EXPECT_EQ(*r->specialties.first().begin(), folder_.specialties().find(crane));
}

// Process fails for every row with a message, but not every such row gets a Status. Conflicts
// between AssignmentRule, RouteName and Sequence leave it unwritten, unsuitable values and
// locations outside the matrix give 4, and an unlocated row gives 1.
TEST_F(VRPClassLoadersTest, OrderRowsGetTheirMessagesAndStatus) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::u16string, Variant>> values;
        std::vector<std::u16string> messages;  // after the label
        LONG status;                           // 0: not written
        // Tells the two kinds of silent rows apart: a row without messages is either accepted or
        // excluded, and the excluded one gets no engine order.
        bool engine;
    };

    const double minutes = 1.0;
    // 365.25 * 24 * 60 = 525960 minutes. A service time of exactly that passes and one minute more
    // is refused.
    const double oneYear = 365.25 * 24 * 60 * minutes;
    // One row can give two messages: rule 1 with a sequence but no route is reported for the rule
    // and again for the sequence. An unknown route given with a sequence yields one. Under the
    // default rule route and sequence are not checked, so "nowhere" passes there. An excluded
    // order skips the check of its quantities, but not the one of its route: naming the included
    // R1 is still an error.
    const std::vector<Case> cases = {
        {"Override", {}, {}, 0, true},
        {"OverrideIgnoresRouteAndSequence",
         {{u"RouteName", Variant(u"nowhere")}, {u"Sequence", Variant(int32_t{3})}},
         {},
         0,
         true},
        {"PreserveWithoutRoute",
         {{u"AssignmentRule", Variant(int32_t{1})}, {u"Sequence", Variant(int32_t{1})}},
         {u"has an AssignmentRule value of PreserveRoute or PreserveRouteAndRelativeSequence but does not "
          u"have a "
          u"RouteName value.",
          u"has a Sequence value but does not have a RouteName value."},
         0,
         false},
        {"PreserveWithoutSequence",
         {{u"AssignmentRule", Variant(int32_t{2})}, {u"RouteName", Variant(u"r1")}},
         {u"has a RouteName value but does not have a Sequence value."},
         0,
         false},
        {"Preserved",
         {{u"AssignmentRule", Variant(int32_t{2})},
          {u"RouteName", Variant(u"R1")},
          {u"Sequence", Variant(int32_t{1})}},
         {},
         0,
         true},
        {"ExcludedOnIncludedRoute",
         {{u"AssignmentRule", Variant(int32_t{0})}, {u"RouteName", Variant(u"R1")}},
         {u"has an AssignmentRule value of ExcludeFromSolve but has a RouteName value for a non-excluded "
          u"route.",
          u"has a RouteName value but does not have a Sequence value."},
         0,
         false},
        {"IncludedOnExcludedRoute",
         {{u"AssignmentRule", Variant(int32_t{1})},
          {u"RouteName", Variant(u"RX")},
          {u"Sequence", Variant(int32_t{1})}},
         {u"does not have an AssignmentRule value of ExcludeFromSolve but has a RouteName value for an "
          u"excluded "
          u"route."},
         0,
         false},
        {"UnknownRouteWithSequence",
         {{u"AssignmentRule", Variant(int32_t{1})},
          {u"RouteName", Variant(u"R9")},
          {u"Sequence", Variant(int32_t{2})}},
         {u"has a RouteName value for an unknown route."},
         0,
         false},
        {"ExcludedIsNotChecked",
         {{u"AssignmentRule", Variant(int32_t{0})}, {u"DeliveryQuantities", Variant(u"x")}},
         {},
         0,
         false},
        {"ServiceTimeOfOneYear", {{u"ServiceTime", Variant(oneYear)}}, {}, 0, true},
        {"ServiceTimeOverOneYear",
         {{u"ServiceTime", Variant(oneYear + 1)}},
         {u"has a ServiceTime value longer than one year."},
         4,
         false},
        {"RevenueOfOneBillion", {{u"Revenue", Variant(1e9)}}, {}, 0, true},
        {"RevenueOverOneBillion",
         {{u"Revenue", Variant(1e9 + 1)}},
         {u"has a Revenue value greater than one billion."},
         4,
         false},
        {"NoUTurnOnTheExternalMatrix",
         {{u"CurbApproach", Variant(int32_t{3})}},
         {u"has a CurbApproach value of NoUTurn.  This is not supported when using an external OD cost "
          u"matrix."},
         4,
         false},
        {"TwoDeliveriesForOneDimension",
         {{u"DeliveryQuantities", Variant(u"5 6")}},
         {u"has a DeliveryQuantities string containing too many values."},
         4,
         false},
        {"NonNumericPickup",
         {{u"PickupQuantities", Variant(u"5,6")}},
         {u"has a PickupQuantities string containing non-numeric values."},
         4,
         false},
        {"UnknownSpecialty",
         {{u"SpecialtyNames", Variant(u"Crane Boat")}},
         {u"has a SpecialtyNames string containing unknown specialties."},
         4,
         false},
        {"InboundUndatedOutboundDated",
         {{u"InboundArriveTime", Variant::Date(8.0 / 24)}, {u"OutboundDepartTime", Variant::Date(44927.5)}},
         {u"has an InboundArriveTime value without date but an OutboundDepartTime value with date."},
         4,
         false},
        {"InboundAfterOutbound",
         {{u"InboundArriveTime", Variant::Date(10.0 / 24)}, {u"OutboundDepartTime", Variant::Date(9.0 / 24)}},
         {u"has an InboundArriveTime value that is later than its OutboundDepartTime value."},
         4,
         false},
        {"NotInTheMatrix",
         {{u"SourceOID", Variant(int32_t{7})}},
         {u"location is not in the ExternalODCostMatrix input object."},
         4,
         false},
        {"Unlocated", {{u"SourceOID", Variant(int32_t{0})}}, {u"is unlocated."}, 1, false},
    };
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(44927.0), S_OK);
    // Covers edges 1 and 2, one for the order and one for the depot. The NotInTheMatrix case moves
    // the order to 7, which is outside, and Unlocated sets 0, which counts as having no location.
    UseExternalMatrix(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char16_t* name : {u"Depots", u"Routes", u"Orders", u"Specialties"}) {
            ASSERT_EQ(Class(name)->Truncate(), S_OK);
        }
        NewFolder();
        LocatedDepot(u"D", 2);
        Insert(u"Specialties", {{u"Name", Variant(u"Crane")}});
        // R1 is an included route and RX an excluded one, so that cases can pair either kind of
        // order with either kind of route. RX needs no depot because the values of an excluded
        // route are not checked.
        Insert(u"Routes", {{u"Name", Variant(u"R1")}, {u"StartDepotName", Variant(u"D")}});
        Insert(u"Routes", {{u"Name", Variant(u"RX")}, {u"AssignmentRule", Variant(int32_t{0})}});
        const LONG oid = LocatedOrder(u"O", 1, {{u"SpecialtyNames", Variant(u"crane")}});
        // Overwrites fields of the finished row, including the location that LocatedOrder set,
        // which is how the two location cases work.
        for (const auto& [field, value] : c.values) {
            Update(u"Orders", oid, {{field, value}});
        }
        (void)messages_->RemoveAll();
        const HRESULT hr = Process();
        (void)TakeThreadError();
        std::vector<std::u16string> expected;
        for (const std::u16string& m : c.messages) {
            expected.push_back(u"Orders (Name = \"O\") " + m);
        }
        EXPECT_EQ(RowMessages(u"Orders"), expected);
        // An excluded order without messages matches neither branch, so the result of a load
        // without any included order is left open.
        if (!c.messages.empty()) {
            EXPECT_EQ(hr, kInvalidInput);
        } else if (c.engine) {
            EXPECT_EQ(hr, S_OK);
        }
        const Variant status = Value(u"Orders", oid, u"Status");
        if (c.status != 0) {
            // A Status that is not an integer is read as -1, which equals no expected code, so the
            // check fails and does not compare an unset union member.
            EXPECT_EQ(status.vt == VT_I4 ? status.lVal : -1, c.status);
        } else {
            EXPECT_TRUE(status.vt != VT_I4 || (status.lVal != 1 && status.lVal != 4)) << status.lVal;
        }
        // As with routes, a refused or excluded order keeps its record and lacks only the engine
        // order. A repeated name is the exception: such a row gets no record.
        ASSERT_EQ(solver_->OrderRecords().count(oid), 1u);
        EXPECT_EQ(solver_->OrderRecords().at(oid).order != nullptr, c.engine);
        EXPECT_EQ(folder_.orders().find(oid) != nullptr, c.engine);
    }
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->putref_ExternalODCostMatrix(nullptr), S_OK);
}

// The first order is excluded and still reserves its name: "aB" is refused as a repetition of
// "Ab". Exclusion frees a row from checks of its values, not from the uniqueness of names.
TEST_F(VRPClassLoadersTest, RepeatedOrderNamesAndMixedDatesAreReportedOnce) {
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(44927.0), S_OK);
    UseExternalMatrix(1);
    Insert(u"Orders", {{u"Name", Variant(u"Ab")}, {u"AssignmentRule", Variant(int32_t{0})}});
    const LONG clash = Insert(u"Orders", {{u"Name", Variant(u"aB")}});
    LocatedOrder(u"Dated", 1, {{u"TimeWindowStart1", Variant::Date(44927.25)}});
    LocatedOrder(u"Undated", 1, {{u"TimeWindowStart1", Variant::Date(0.25)}});
    EXPECT_EQ(Process(), kInvalidInput);
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->putref_ExternalODCostMatrix(nullptr), S_OK);
    const std::vector<std::u16string> texts = RowMessages(u"Orders");
    // Two messages at least are needed for the first and the last to be different ones. Those
    // between them are not compared.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), u"Orders (ObjectID = 2) has the same Name value as (ObjectID = 1).");
    EXPECT_EQ(
        texts.back(),
        u"Orders (Name = \"Dated\") has a time window with dates but (Name = \"Undated\") has a time window "
        u"without dates.");
    EXPECT_EQ(Value(u"Orders", clash, u"Status").lVal, 4);
    // The row is dropped before a record is made, so later steps that go through the order records
    // do not meet it.
    EXPECT_EQ(solver_->OrderRecords().count(clash), 0u);
}

// With two capacity dimensions, a quantity string may give fewer values than there are dimensions
// but not more. The missing ones become zero.
TEST_F(VRPClassLoadersTest, AnIncludedOrderCarriesItsValuesInEngineUnits) {
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_CapacityCount(2), S_OK);
    // The folder is made anew after the capacity count is changed, because the engine's quantity
    // vectors take their length from the folder. Both calls must use the same number.
    NewFolder(2);
    UseExternalMatrix(3);
    LocatedDepot(u"D", 3);
    Insert(u"Routes", {{u"Name", Variant(u"R")}, {u"StartDepotName", Variant(u"D")}});
    const LONG crane = Insert(u"Specialties", {{u"Name", Variant(u"Crane")}});
    const LONG boat = Insert(u"Specialties", {{u"Name", Variant(u"Boat")}});
    // Rule 4 marks the order as first and rule 5 as last, which the engine keeps as an anchor. The
    // extra blanks in " 1.5  2 " are skipped and make no empty values.
    const LONG first = LocatedOrder(u"First", 1,
                                    {{u"AssignmentRule", Variant(int32_t{4})},
                                     {u"ServiceTime", Variant(1.0 / 3)},
                                     {u"DeliveryQuantities", Variant(u"5")},
                                     {u"PickupQuantities", Variant(u" 1.5  2 ")},
                                     {u"Revenue", Variant(250.0)},
                                     {u"SpecialtyNames", Variant(u"boat CRANE")}});
    const LONG last = LocatedOrder(u"Last", 2, {{u"AssignmentRule", Variant(int32_t{5})}});
    EXPECT_EQ(Process(), S_OK);
    // Reads the messages of all classes together, so a complaint about the depot, the route or a
    // specialty would fail here too.
    EXPECT_EQ(MessageTexts(), std::vector<std::u16string>{});
    const VRP::Order* a = folder_.orders().find(first);
    const VRP::Order* b = folder_.orders().find(last);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->anchor, VRP::Order::kAnchorFirst);
    EXPECT_EQ(b->anchor, VRP::Order::kAnchorLast);
    // Node ids start at 0 while edges start at 1: edge 1 is node 0 and edge 2 is node 1.
    EXPECT_EQ(a->node, 0);
    EXPECT_EQ(b->node, 1);
    EXPECT_DOUBLE_EQ(a->x, 10.0 * solver_->UnitFactor());
    EXPECT_DOUBLE_EQ(a->y, 5.0 * solver_->UnitFactor());
    const double grid = std::ldexp(1.0, -solver_->GridExponent());
    // Rounded up like other durations. With a step of 1/1024, 1/3 would be 341.33 steps and become
    // 342/1024.
    EXPECT_EQ(a->service_time, std::ceil(1.0 / 3 / grid) * grid);
    EXPECT_EQ(a->delivery[0], 5.0);
    EXPECT_EQ(a->delivery[1], 0.0);
    EXPECT_EQ(a->pickup[0], 1.5);
    EXPECT_EQ(a->pickup[1], 2.0);
    EXPECT_EQ(a->revenue, 250.0);
    // A set is compared, so listing "boat CRANE" against the order of insertion makes no
    // difference, and neither does case.
    EXPECT_EQ(a->specialties.first(),
              (VRP::Specialty_set::Set{folder_.specialties().find(crane), folder_.specialties().find(boat)}));
    EXPECT_TRUE(b->specialties.first().empty());
    EXPECT_EQ(b->service_time, 0.0);
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->putref_ExternalODCostMatrix(nullptr), S_OK);
}

// The internal OD inputs the driver opens on the inner context the solver prepared.
class VRPInternalLocationsTest : public VRPClassLoadersTest {
protected:
    // The base set-up has to run first, since it makes the solver whose tables are fetched here.
    // If either table is missing, the fatal assertion ends the set-up and the test body does not
    // run.
    void SetUp() override {
        VRPClassLoadersTest::SetUp();
        origins_ = solver_->InternalOrigins();
        destinations_ = solver_->InternalDestinations();
        ASSERT_TRUE(origins_ && destinations_);
    }

    // The (Name, CurbApproach) of every row of an OD class, in order.
    static std::vector<std::pair<std::u16string, LONG>> Rows(ITable* table) {
        std::vector<std::pair<std::u16string, LONG>> rows;
        ComPtr<ICursor> cursor;
        EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        // An index of -1 means the field was not found. The checks in this function are non-fatal
        // because GoogleTest's fatal ones cannot be used in a function that returns a value.
        LONG name = -1;
        LONG curb = -1;
        EXPECT_EQ(table->FindField(HxCore::BString(u"Name"), &name), S_OK);
        EXPECT_EQ(table->FindField(HxCore::BString(u"CurbApproach"), &curb), S_OK);
        // Ends on any result other than S_OK and also on a null row. ReleaseAndGetAddressOf lets
        // go of the previous row before the next one is written, so no reference leaks.
        for (ComPtr<IRow> row; cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row;) {
            Variant n;
            Variant c;
            EXPECT_EQ(row->get_Value(name, &n), S_OK);
            EXPECT_EQ(row->get_Value(curb, &c), S_OK);
            // The text is copied into the string before its variant goes out of scope. A null name
            // reads as an empty string and a null approach as -1, so such a row shows up as a
            // difference in the comparison.
            rows.emplace_back(n.vt == VT_BSTR ? std::u16string(platform::com::BstrView(n.bstrVal)) : u"",
                              c.vt == VT_I4 ? c.lVal : -1);
        }
        return rows;
    }

    // Taken before the load and read after it, so a test sees the rows that the loaders added to
    // these same tables.
    ComPtr<ITable> origins_;
    ComPtr<ITable> destinations_;
};

// Without an external matrix, located rows are written to the origins and the destinations. An
// approach of 3 becomes three rows with 3, 2 and 1 under the same name; the other approaches
// tested here become one row.
TEST_F(VRPInternalLocationsTest, LocatedRowsEnterTheInternalODInputsOncePerApproach) {
    const LONG depot = LocatedDepot(u"D", 1);
    Insert(u"Routes", {{u"Name", Variant(u"R")}, {u"StartDepotName", Variant(u"D")}});
    const LONG plain = LocatedOrder(u"Plain", 1, {{u"CurbApproach", Variant(int32_t{1})}});
    const LONG noUTurn = LocatedOrder(u"Turn", 1, {{u"CurbApproach", Variant(int32_t{3})}});
    EXPECT_EQ(Process(), S_OK);
    EXPECT_EQ(MessageTexts(), std::vector<std::u16string>{});
    // Row 1 is the depot, row 2 the plain order and rows 3 to 5 the order with approach 3. The
    // maps below therefore give 3 as that order's origin, and 4 and 5 appear in neither map.
    const std::vector<std::pair<std::u16string, LONG>> expected = {
        {u"D", 0}, {u"Plain", 1}, {u"Turn", 3}, {u"Turn", 2}, {u"Turn", 1}};
    EXPECT_EQ(Rows(origins_.Get()), expected);
    EXPECT_EQ(Rows(destinations_.Get()), expected);
    // The first origin of each row names it.
    EXPECT_EQ(solver_->OriginDepots(), (std::map<int32_t, int32_t>{{1, depot}}));
    EXPECT_EQ(solver_->OriginOrders(), (std::map<int32_t, int32_t>{{2, plain}, {3, noUTurn}}));
    // Location records belong to the external matrix, so the internal path leaves them empty.
    EXPECT_TRUE(solver_->LocationRecords().empty());
    EXPECT_NE(folder_.orders().find(noUTurn), nullptr);
}

TEST_F(VRPInternalLocationsTest, AFailedInsertEndsTheLoadWithTheInternalODFailure) {
    LocatedDepot(u"D", 1);
    Insert(u"Routes", {{u"Name", Variant(u"R")}, {u"StartDepotName", Variant(u"D")}});
    // The approach of 3 is what makes a fifth insert happen. With a single approach, two located
    // rows would need four inserts and the failure would not be reached.
    LocatedOrder(u"Turn", 3, {{u"CurbApproach", Variant(int32_t{3})}});
    // Placed after the test's own rows, so the count of inserts starts with those of the load.
    host::testing::ScopedHooks hooks;
    // The depot's origin and destination, the order's first origin and destination; its second origin fails.
    host::testing::FailAt("ICursor.InsertRow", 5, E_ACCESSDENIED);
    // The caller gets the solver's own code and text, not the E_ACCESSDENIED the host returned.
    // The cast is needed because the literal does not fit a signed 32-bit HRESULT.
    EXPECT_EQ(Process(), static_cast<HRESULT>(0x800450D4));
    EXPECT_EQ(TakeThreadError().description,
              u"Failure while working with internal OD cost matrix problem instance.");
}

// The option changes what an unlocated order does to the load, not how the row is treated: in both
// runs it gets the same message, Status 1 and no engine order.
TEST_F(VRPInternalLocationsTest, AnUnlocatedOverrideOrderIsLeftOutOnlyWhenAsked) {
    for (const bool ignore : {true, false}) {
        SCOPED_TRACE(ignore);
        for (const char16_t* name : {u"Depots", u"Routes", u"Orders"}) {
            ASSERT_EQ(Class(name)->Truncate(), S_OK);
        }
        NewFolder();
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solverObject_.Get())
                      ->put_IgnoreInvalidLocations(ignore ? VARIANT_TRUE : VARIANT_FALSE),
                  S_OK);
        LocatedDepot(u"D", 1);
        Insert(u"Routes", {{u"Name", Variant(u"R")}, {u"StartDepotName", Variant(u"D")}});
        LocatedOrder(u"Kept", 1);
        // Names a route and a sequence so that their clearing can be seen. When the order is left
        // out, both become null, so the row no longer claims a place on a route.
        const LONG lost = Insert(u"Orders", {{u"Name", Variant(u"Lost")},
                                             {u"Shape", Point(1.0, 1.0)},
                                             {u"RouteName", Variant(u"R")},
                                             {u"Sequence", Variant(int32_t{2})}});
        (void)messages_->RemoveAll();
        // Preset to the opposite of the expected value, so the check holds only if the load sets
        // the flag in both runs.
        ordersLeftOut_ = !ignore;
        const HRESULT hr = Process();
        EXPECT_EQ(RowMessages(u"Orders"),
                  std::vector<std::u16string>{u"Orders (Name = \"Lost\") is unlocated."});
        EXPECT_EQ(Value(u"Orders", lost, u"Status").lVal, 1);
        EXPECT_EQ(folder_.orders().find(lost), nullptr);
        if (ignore) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_TRUE(ordersLeftOut_);
            EXPECT_EQ(Value(u"Orders", lost, u"RouteName").vt, VT_NULL);
            EXPECT_EQ(Value(u"Orders", lost, u"Sequence").vt, VT_NULL);
        } else {
            EXPECT_EQ(hr, kInvalidInput);
            EXPECT_EQ(TakeThreadError().description, u"Invalid input in the TQ classes.");
            EXPECT_FALSE(ordersLeftOut_);
        }
    }
}

// Nine pair rows, of which the first is valid, are checked against orders that each break at most
// a few rules. Messages follow the order of the pair rows, and a row can give more than one.
TEST_F(VRPClassLoadersTest, OrderPairsAreCheckedAndLinked) {
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_CapacityCount(2), S_OK);
    NewFolder(2);
    UseExternalMatrix(1);
    LocatedDepot(u"D", 1);
    Insert(u"Routes", {{u"Name", Variant(u"R1")}, {u"StartDepotName", Variant(u"D")}});
    Insert(u"Routes", {{u"Name", Variant(u"R2")}, {u"StartDepotName", Variant(u"D")}});
    // Puts all orders on edge 1, the single edge of the matrix, so that no order is refused for
    // its location and the messages come from the pairs.
    const auto order = [&](std::u16string_view name,
                           std::initializer_list<std::pair<std::u16string_view, Variant>> more) {
        return LocatedOrder(name, 1, more);
    };
    const LONG p1 = order(u"P1", {{u"PickupQuantities", Variant(u"5 0")}});
    const LONG d1 = order(u"D1", {{u"DeliveryQuantities", Variant(u"5 0")}});
    order(u"P2", {{u"PickupQuantities", Variant(u"5")}});
    // Differs from P2's quantity by one millionth, which is enough: quantities are compared
    // without a tolerance.
    order(u"D2", {{u"DeliveryQuantities", Variant(u"5.000001")}});
    order(u"Both", {{u"DeliveryQuantities", Variant(u"1")}, {u"PickupQuantities", Variant(u"1")}});
    order(u"Timed", {{u"InboundArriveTime", Variant::Date(0.25)}});
    order(u"Anchored", {{u"AssignmentRule", Variant(int32_t{4})}});
    // Rule 1 with a route and a sequence makes an order valid by itself. Conflicts can then arise
    // only between the two orders of a pair.
    const auto preassigned = [&](std::u16string_view name, const char16_t* route, int32_t sequence) {
        return order(name, {{u"AssignmentRule", Variant(int32_t{1})},
                            {u"RouteName", Variant(route)},
                            {u"Sequence", Variant(sequence)}});
    };
    preassigned(u"A3", u"R1", 3);
    preassigned(u"B3", u"R1", 3);
    preassigned(u"C1", u"R2", 1);
    const LONG free1 = order(u"F1", {});
    const LONG free2 = order(u"F2", {});
    order(u"F3", {});
    order(u"F4", {});

    // The names' spelling varies on purpose of the lookup, which ignores case: "d1" finds D1, and
    // "p1" in the second row finds P1, which the first row has already paired.
    const struct {
        const char16_t* first;
        const char16_t* second;
        Variant transit;
    } pairs[] = {
        {u"P1", u"d1", Variant(90.0)}, {u"p1", u"F3", Variant()},          {u"P2", u"D2", Variant()},
        {u"Both", u"F4", Variant()},   {u"Timed", u"Anchored", Variant()}, {u"A3", u"B3", Variant()},
        {u"C1", u"Nobody", Variant()}, {u"F1", u"F2", Variant(0.0)},
    };

    for (const auto& p : pairs) {
        Insert(u"OrderPairs", {{u"FirstOrderName", Variant(p.first)},
                               {u"SecondOrderName", Variant(p.second)},
                               {u"MaxTransitTime", p.transit}});
    }
    // Repeats C1 without a second order. C1 counts as paired although its earlier pair with
    // "Nobody" was refused, so a refused pair still uses up its first order.
    Insert(u"OrderPairs", {{u"FirstOrderName", Variant(u"C1")}});
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(44927.0), S_OK);
    EXPECT_EQ(Process(), kInvalidInput);
    // The label quotes the names as typed in the pair row, "p1" and not the order's own "P1". A
    // row lacking one of the names is labelled by its ObjectID, as the last row shows.
    const auto row = [](const char16_t* first, const char16_t* second, const char16_t* message) {
        return u"OrderPairs (FirstOrderName = \"" + std::u16string(first) + u"\", SecondOrderName = \"" +
               std::u16string(second) + u"\") " + message;
    };
    const char16_t* const differ =
        u"has orders where the PickupQuantities value is not equal to the DeliveryQuantities value.";
    // Both picks up 1 and F4 delivers 0, yet no quantity difference is reported for them: the
    // nonzero delivery of the first order is reported in its place. Timed and Anchored fail
    // independently, so that row gets one message about each order.
    EXPECT_EQ(
        RowMessages(u"OrderPairs"),
        (std::vector<std::u16string>{
            row(u"p1", u"F3", u"has a FirstOrderName value for an order that is already paired."),
            // The unpaired second order delivers nothing of what the first picks up.
            row(u"p1", u"F3", differ),
            // 5 against 5.000001 compares exactly.
            row(u"P2", u"D2", differ),
            row(u"Both", u"F4",
                u"has a FirstOrderName value for an order with a nonzero DeliveryQuantities value."),
            row(u"Timed", u"Anchored",
                u"has a FirstOrderName value for an order with an InboundArriveTime or an "
                u"OutboundDepartTime value."),
            row(u"Timed", u"Anchored", u"has a second order with an anchor first/last AssignmentRule."),
            // Equal sequences on one route violate the order.
            row(u"A3", u"B3", u"has pre-assigned orders that violate order precedence."),
            row(u"C1", u"Nobody", u"has a SecondOrderName value for an unknown order."),
            row(u"F1", u"F2", u"has a zero or negative MaxTransitTime value."),
            u"OrderPairs (ObjectID = 9) has a FirstOrderName value for an order that is already paired.",
            u"OrderPairs (ObjectID = 9) does not have a SecondOrderName value.",
        }));
    const VRP::Order* first = folder_.orders().find(p1);
    const VRP::Order* second = folder_.orders().find(d1);
    ASSERT_TRUE(first && second);
    // The pair is linked in both directions, so either order leads to the other. P1 and D1 stay
    // linked even though a later row names P1 again and is refused.
    EXPECT_EQ(second->related_before, first);
    EXPECT_EQ(first->related_after, second);
    const double grid = std::ldexp(1.0, -solver_->GridExponent());
    // The transit limit is rounded down to the grid like other maxima and stored on both orders,
    // so either one can be checked without following the link.
    EXPECT_EQ(first->max_transit_time, std::floor(90.0 / grid) * grid);
    EXPECT_EQ(second->max_transit_time, first->max_transit_time);
    // A transit time of 0 is refused, and the refused pair leaves no link on either order.
    EXPECT_EQ(folder_.orders().find(free1)->related_after, nullptr);
    EXPECT_EQ(folder_.orders().find(free2)->related_before, nullptr);
    // Holds the ObjectID of the pair row, which is the first one, and not that of the partner
    // order.
    EXPECT_EQ(solver_->OrderRecords().at(p1).orderPairObjectId, 1);
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->putref_ExternalODCostMatrix(nullptr), S_OK);
}

// Of the Status values 0, 2 and 1, the check picks out the row with 2. It reads the Status already
// stored in the rows and does not go through Process.
TEST_F(VRPClassLoadersTest, BarriersWithoutANetworkElementAreNamed) {
    Insert(u"Barriers", {{u"Status", Variant(int32_t{0})}});
    const LONG missing = Insert(u"Barriers", {{u"Status", Variant(int32_t{2})}});
    Insert(u"Barriers", {{u"Status", Variant(int32_t{1})}});
    bool notLocated = false;
    ASSERT_EQ(solver_->CheckBarrierLocations(&notLocated), S_OK);
    EXPECT_TRUE(notLocated);
    EXPECT_EQ(MessageTexts(),
              std::vector<std::u16string>{u"Barriers (ObjectID = 2) location does not have a "
                                          u"corresponding network element.  The network dataset "
                                          u"needs to be rebuilt."});
    // The check reports the row and leaves its Status as it was.
    EXPECT_EQ(Value(u"Barriers", missing, u"Status").lVal, 2);
    ASSERT_EQ(Class(u"Barriers")->Truncate(), S_OK);
    // The flag still holds true from the first call, so this shows that the check also writes
    // false when it finds nothing.
    ASSERT_EQ(solver_->CheckBarrierLocations(&notLocated), S_OK);
    EXPECT_FALSE(notLocated);
}

// These checks compare rows across classes after each class has passed by itself, so a failing
// case gives exactly one message in total.
TEST_F(VRPClassLoadersTest, TheDriversDateChecksRunOnTheLoadedRows) {
    struct Case {
        const char* name;
        double defaultDate;
        Variant depotStart;
        Variant orderStart;
        Variant orderEnd;
        std::u16string message;  // empty: passes
    };

    // The span is measured from the earliest start, 44927.25. An end of 45292.5 is 365.25 days
    // later, exactly one year as the solver counts it, and passes. An end of 45293.5 is 366.25
    // days later and fails. A default date of 3.0 does not count as a date, so dated windows
    // cannot be used with it.
    const Case cases[] = {
        {"DatedDepotUndatedOrder", 44927.0, Variant::Date(44927.25), Variant::Date(0.5), Variant(),
         u"Depots, Routes, Orders and Breaks contain a mixture of time windows with dates and time windows "
         u"without dates."},
        {"DatedOnAWeekday", 3.0, Variant(), Variant::Date(44927.25), Variant(),
         u"Depots, Routes, Orders and Breaks contain time windows with dates but the DefaultDate value does "
         u"not "
         u"have a date."},
        {"ThreeHundredSixtySixDays", 44927.0, Variant(), Variant::Date(44927.25), Variant::Date(45293.5),
         // The route is read before the order, so its start time is the earliest value of the span.
         u"Orders (Name = \"O\") has a TimeWindowEnd1 value that is more than one year after the "
         u"EarliestStartTime value of Routes (Name = \"R\").  The VRP solver does not support solving across "
         u"a "
         u"time span that exceeds one year."},
        {"ThreeHundredSixtyFiveDays", 44927.0, Variant(), Variant::Date(44927.25), Variant::Date(45292.5),
         u""},
    };
    UseExternalMatrix(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char16_t* name : {u"Depots", u"Routes", u"Orders"}) {
            ASSERT_EQ(Class(name)->Truncate(), S_OK);
        }
        NewFolder();
        ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(c.defaultDate), S_OK);
        // A case without a depot start passes an empty Variant, which leaves the depot without a
        // window and out of the comparison of dates.
        LocatedDepot(u"D", 2, {{u"TimeWindowStart1", c.depotStart}});
        // The route starts when the order's window opens.
        Insert(u"Routes", {{u"Name", Variant(u"R")},
                           {u"StartDepotName", Variant(u"D")},
                           {u"EarliestStartTime", c.orderStart},
                           {u"LatestStartTime", c.orderStart}});
        LocatedOrder(u"O", 1, {{u"TimeWindowStart1", c.orderStart}, {u"TimeWindowEnd1", c.orderEnd}});
        (void)messages_->RemoveAll();
        const HRESULT hr = Process();
        if (c.message.empty()) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(MessageTexts(), std::vector<std::u16string>{});
        } else {
            EXPECT_EQ(hr, kInvalidInput);
            EXPECT_EQ(TakeThreadError().description, u"Invalid input in the TQ classes.");
            // Compares the complete list, so a message from a single class's own checks would fail
            // the case as well.
            EXPECT_EQ(MessageTexts(), std::vector<std::u16string>{c.message});
        }
    }
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->putref_ExternalODCostMatrix(nullptr), S_OK);
}

TEST_F(VRPClassLoadersTest, RoutesWithDatedAndUndatedStartTimesAreNamed) {
    ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(44927.0), S_OK);
    Insert(u"Depots", {{u"Name", Variant(u"D")}});
    Insert(u"Routes", {{u"Name", Variant(u"Clock")}, {u"StartDepotName", Variant(u"D")}});
    Insert(u"Routes", {{u"Name", Variant(u"Calendar")},
                       {u"StartDepotName", Variant(u"D")},
                       {u"EarliestStartTime", Variant::Date(44927.25)},
                       {u"LatestStartTime", Variant::Date(44927.5)}});
    // Clock sets no start time and still counts as undated. The message leads with the dated route
    // although it was inserted second: the order of the two names follows dates, not rows.
    EXPECT_EQ(Process(), kInvalidInput);
    EXPECT_EQ(
        RowMessages(u"Routes"),
        std::vector<std::u16string>{u"Routes (Name = \"Calendar\") has a time window with dates but (Name = "
                                    u"\"Clock\") has a time window without dates."});
    // Each route is valid alone.
    EXPECT_EQ(folder_.routes().count(), 2);
}

// Checks the two comparisons that the pair rules depend on: whether an order has any quantity, and
// whether pickup and delivery are equal.
TEST(VRPQtyVector, ZeroAndDifferenceCompareExactlyWithNaNAsNonZero) {
    VRP::Folder folder(VRP::Folder::kPlanar, 2, 0, nullptr);
    // Each vector draws on the folder's pool and zero vector, so the folder is declared first and
    // outlives them. copy_from gets a bare pointer and no length; the two values match the 2
    // dimensions given to the folder.
    const auto vector = [&](double a, double b) {
        auto v = std::make_unique<VRP::Qty_vector>();
        EXPECT_TRUE(v->make(folder.quantity_pool(), folder.zero_vector()));
        const double values[2] = {a, b};
        v->copy_from(values);
        return v;
    };
    // Negative zero equals zero in floating point, so it does not count as a quantity.
    EXPECT_FALSE(vector(0.0, -0.0)->is_nonzero());
    EXPECT_TRUE(vector(0.0, std::nan(""))->is_nonzero());
    EXPECT_FALSE(vector(5.0, 0.0)->differs(*vector(5.0, 0.0)));
    EXPECT_TRUE(vector(5.0, 0.0)->differs(*vector(5.000001, 0.0)));
    // NaN is unequal to everything, itself included, so two vectors with NaN in the same place
    // differ. A quantity that is not a number thus cannot pass as a match.
    EXPECT_TRUE(vector(std::nan(""), 0.0)->differs(*vector(std::nan(""), 0.0)));
    // With zero dimensions there is nothing to compare, so a vector is neither nonzero nor
    // different, and a problem without capacities raises no quantity message.
    VRP::Folder none(VRP::Folder::kPlanar, 0, 0, nullptr);
    VRP::Qty_vector empty;
    ASSERT_TRUE(empty.make(none.quantity_pool(), none.zero_vector()));
    EXPECT_FALSE(empty.is_nonzero());
    EXPECT_FALSE(empty.differs(empty));
}

}  // namespace
}  // namespace meridane::testing
