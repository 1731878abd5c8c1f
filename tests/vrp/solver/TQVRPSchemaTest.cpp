// The VRP solver's classes as a context built at a schema version holds them: every class with its kind,
// every field with its type, default, usage, domain and length, and every domain entry, against tables
// written down here from the class definitions; lower versions drop exactly the entries above them.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/schema.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "solver/SchemaFactory.h"
#include "tests/vrp/solver/VRPSolverTesting.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;

// The type numbers Built reads back through get_Type. ObjectID and Shape have types of their own,
// 6 and 7, which ExpectedFields writes as plain numbers because no row uses them.
constexpr LONG kInt = 1;
constexpr LONG kDbl = 3;
constexpr LONG kStr = 4;
constexpr LONG kDate = 5;
constexpr LONG kBlob = 8;

// One field row: the default as text ("null", "''" for the empty text, else the number), the usage bits
// of the table, the domain ("" for none), the minimum version and, for texts, the length (0: the
// platform's own).
struct Row {
    const char16_t* field;
    LONG type;
    // Must be spelled exactly as DefaultText prints the built value, since the two are compared as
    // strings: "60" and not "60.0", "0.333333" for a third.
    const char* defaultValue;
    // Bit 1 marks input. Write the bits without the 8 for a field that lacks bit 1, because
    // ExpectedFields adds it: 2 is compared as 10 and 34 as 42, while 1, 3 and 35 stay as they
    // are.
    LONG usage;
    const char16_t* domain;
    // The bound is inclusive: a row with 8 is expected at versions 8 and 202 and dropped at 7.
    // Zero puts the row in every version its class is in.
    int32_t version;
    // A zero on a text row switches the length comparison off for that field. Rows of other types
    // keep zero, because Built reports zero for them.
    LONG length;
};

// One class with its rows. Both the order of the classes and the order of the rows inside them
// count, since names are compared as a sequence and fields by index.
struct ClassRows {
    const char16_t* name;
    // A nonzero value makes ExpectedFields place a Shape field second, right after ObjectID and
    // before the rows.
    LONG shapeType;  // 0: no Shape
    // The bits without the 12 that ExpectedFields adds: 1 is compared as 13, 2 as 14 and 3 as 15.
    LONG shapeUsage;
    bool input;
    bool output;
    // Compared with get_MinCount of the class definition. The maximum has no column because the
    // test expects zero for every class.
    LONG minimumRows;
    // Gates the whole class before its rows are looked at. Locations of PolylineBarriers has
    // version 0, yet it is first expected at 4, when its class appears.
    int32_t version;
    std::vector<Row> rows;
};

// Shared by Orders, Depots and Barriers, where these rows sit between the class's own first rows
// and CurbApproach. An edit here changes what is expected of all three.
const std::vector<Row> kLocationRows = {
    {u"SourceID", kInt, "-1", 1, u"SourceID", 0, 0},
    {u"SourceOID", kInt, "-1", 1, u"SourceOID", 0, 0},
    {u"PosAlong", kDbl, "0", 1, u"PosAlong", 0, 0},
    {u"SideOfEdge", kInt, "2", 1, u"TQSideOfEdge", 0, 0},
};
// Closes Orders and Depots; Barriers goes without these rows. Usage 2 has no input bit, so the
// fields are expected with 10.
const std::vector<Row> kSnapRows = {
    {u"SnapX", kDbl, "0", 2, u"", 0, 0},
    {u"SnapY", kDbl, "0", 2, u"", 0, 0},
    {u"SnapZ", kDbl, "0", 2, u"", 0, 0},
    {u"DistanceToNetworkInMeters", kDbl, "0", 2, u"", 0, 0},
};

// Appends the parts in argument order without sorting or dropping duplicates, so the caller's
// order becomes the expected field order. Depots joins 6 + 4 + 2 + 4 rows into 16, and ObjectID
// and Shape bring the expected list to 18 fields.
std::vector<Row> Join(std::initializer_list<std::vector<Row>> parts) {
    std::vector<Row> joined;
    for (const std::vector<Row>& part : parts) {
        joined.insert(joined.end(), part.begin(), part.end());
    }
    return joined;
}

// Builds the table on the first call and hands out the same object afterwards. The first call
// comes from a test body, by which time the shared row vectors at namespace scope have been
// initialized. Keep new classes in the order the context lists them.
const std::vector<ClassRows>& Classes() {
    // Dates are written as fractions of a day: for Routes, 0.333333 is 8/24 or eight o'clock, and
    // 0.416667 is 10/24 or ten o'clock. At version 3 the two classes marked 4 fall away, leaving
    // 11 of the 13.
    static const std::vector<ClassRows> classes = {
        {u"Orders", 1, 1, true, true, 1, 0,
         Join({{
                   {u"Name", kStr, "''", 1, u"", 3, 500},
                   {u"Description", kStr, "null", 1, u"", 3, 500},
                   {u"ServiceTime", kDbl, "null", 1, u"", 0, 0},
                   {u"TimeWindowStart1", kDate, "null", 1, u"", 0, 0},
                   {u"TimeWindowEnd1", kDate, "null", 1, u"", 0, 0},
                   {u"TimeWindowStart2", kDate, "null", 1, u"", 0, 0},
                   {u"TimeWindowEnd2", kDate, "null", 1, u"", 0, 0},
                   {u"MaxViolationTime1", kDbl, "null", 1, u"", 0, 0},
                   {u"MaxViolationTime2", kDbl, "null", 1, u"", 0, 0},
                   {u"InboundArriveTime", kDate, "null", 1, u"", 6, 0},
                   {u"OutboundDepartTime", kDate, "null", 1, u"", 6, 0},
                   {u"DeliveryQuantities", kStr, "null", 1, u"", 0, 0},
                   {u"PickupQuantities", kStr, "null", 1, u"", 0, 0},
                   {u"Revenue", kDbl, "null", 1, u"", 0, 0},
                   {u"SpecialtyNames", kStr, "null", 1, u"", 3, 1024},
                   {u"AssignmentRule", kInt, "3", 1, u"OrderAssignmentRuleDomain", 0, 0},
                   {u"RouteName", kStr, "null", 35, u"", 3, 1024},
                   {u"Sequence", kInt, "null", 3, u"PositiveIntegerDomain", 0, 0},
                   {u"ViolatedConstraints", kInt, "null", 2, u"ViolatedConstraintsDomain", 0, 0},
                   {u"FromPrevTravelTime", kDbl, "null", 2, u"", 0, 0},
                   {u"FromPrevDistance", kDbl, "null", 2, u"", 0, 0},
                   {u"CumulTravelTime", kDbl, "null", 2, u"", 0, 0},
                   {u"CumulDistance", kDbl, "null", 2, u"", 0, 0},
                   {u"CumulTime", kDbl, "null", 2, u"", 0, 0},
                   {u"ArriveCurbApproach", kInt, "null", 2, u"TQCurbApproach", 4, 0},
                   {u"DepartCurbApproach", kInt, "null", 2, u"TQCurbApproach", 4, 0},
                   {u"ArriveTime", kDate, "null", 2, u"", 0, 0},
                   {u"DepartTime", kDate, "null", 2, u"", 0, 0},
                   {u"ArriveTimeUTC", kDate, "null", 2, u"", 8, 0},
                   {u"DepartTimeUTC", kDate, "null", 2, u"", 8, 0},
                   {u"WaitTime", kDbl, "null", 2, u"", 0, 0},
                   {u"ViolationTime", kDbl, "null", 2, u"", 0, 0},
                   {u"CumulWaitTime", kDbl, "null", 2, u"", 0, 0},
                   {u"CumulViolationTime", kDbl, "null", 2, u"", 0, 0},
               },
               kLocationRows,
               {
                   {u"CurbApproach", kInt, "0", 1, u"TQCurbApproach", 0, 0},
                   {u"Status", kInt, "0", 9, u"TQLocationStatus", 0, 0},
               },
               kSnapRows})},
        {u"Depots", 1, 1, true, false, 1, 0,
         Join({{
                   {u"Name", kStr, "''", 1, u"", 3, 500},
                   {u"Description", kStr, "null", 1, u"", 3, 500},
                   {u"TimeWindowStart1", kDate, "null", 1, u"", 0, 0},
                   {u"TimeWindowEnd1", kDate, "null", 1, u"", 0, 0},
                   {u"TimeWindowStart2", kDate, "null", 1, u"", 0, 0},
                   {u"TimeWindowEnd2", kDate, "null", 1, u"", 0, 0},
               },
               kLocationRows,
               {
                   {u"CurbApproach", kInt, "0", 1, u"TQCurbApproachNoUTurn", 0, 0},
                   {u"Status", kInt, "0", 9, u"TQLocationStatus", 0, 0},
               },
               kSnapRows})},
        {u"Routes",
         3,
         2,
         true,
         true,
         1,
         0,
         {
             {u"Name", kStr, "''", 1, u"", 3, 1024},
             {u"Description", kStr, "null", 1, u"", 3, 500},
             {u"StartDepotName", kStr, "null", 1, u"", 3, 500},
             {u"EndDepotName", kStr, "null", 1, u"", 3, 500},
             {u"StartDepotServiceTime", kDbl, "null", 1, u"", 0, 0},
             {u"EndDepotServiceTime", kDbl, "null", 1, u"", 0, 0},
             {u"EarliestStartTime", kDate, "0.333333", 1, u"", 0, 0},
             {u"LatestStartTime", kDate, "0.416667", 1, u"", 0, 0},
             {u"ArriveDepartDelay", kDbl, "null", 1, u"", 4, 0},
             {u"Capacities", kStr, "null", 1, u"", 0, 0},
             {u"FixedCost", kDbl, "null", 1, u"", 0, 0},
             {u"CostPerUnitTime", kDbl, "1", 1, u"", 0, 0},
             {u"CostPerUnitDistance", kDbl, "null", 1, u"", 0, 0},
             {u"OvertimeStartTime", kDbl, "null", 1, u"", 0, 0},
             {u"CostPerUnitOvertime", kDbl, "null", 1, u"", 0, 0},
             {u"MaxOrderCount", kInt, "30", 1, u"PositiveIntegerDomain", 0, 0},
             {u"MaxTotalTime", kDbl, "null", 1, u"", 0, 0},
             {u"MaxTotalTravelTime", kDbl, "null", 1, u"", 0, 0},
             {u"MaxTotalDistance", kDbl, "null", 1, u"", 0, 0},
             {u"SpecialtyNames", kStr, "null", 1, u"", 3, 1024},
             {u"AssignmentRule", kInt, "1", 1, u"RouteAssignmentRuleDomain", 0, 0},
             {u"ViolatedConstraints", kInt, "null", 2, u"ViolatedConstraintsDomain", 0, 0},
             {u"OrderCount", kInt, "null", 2, u"", 0, 0},
             {u"TotalCost", kDbl, "null", 2, u"", 0, 0},
             {u"RegularTimeCost", kDbl, "null", 2, u"", 0, 0},
             {u"OvertimeCost", kDbl, "null", 2, u"", 0, 0},
             {u"DistanceCost", kDbl, "null", 2, u"", 0, 0},
             {u"TotalTime", kDbl, "null", 2, u"", 0, 0},
             {u"TotalOrderServiceTime", kDbl, "null", 2, u"", 0, 0},
             {u"TotalBreakServiceTime", kDbl, "null", 2, u"", 0, 0},
             {u"TotalTravelTime", kDbl, "null", 2, u"", 0, 0},
             {u"TotalDistance", kDbl, "null", 2, u"", 0, 0},
             {u"StartTime", kDate, "null", 2, u"", 0, 0},
             {u"EndTime", kDate, "null", 2, u"", 0, 0},
             {u"StartTimeUTC", kDate, "null", 2, u"", 8, 0},
             {u"EndTimeUTC", kDate, "null", 2, u"", 8, 0},
             {u"TotalWaitTime", kDbl, "null", 2, u"", 0, 0},
             {u"TotalViolationTime", kDbl, "null", 2, u"", 0, 0},
             {u"RenewalCount", kInt, "null", 2, u"", 0, 0},
             {u"TotalRenewalServiceTime", kDbl, "null", 2, u"", 0, 0},
         }},
        {u"DepotVisits",
         1,
         2,
         false,
         true,
         0,
         0,
         {
             {u"DepotName", kStr, "null", 2, u"", 3, 500},
             {u"VisitType", kInt, "null", 2, u"DepotVisitTypeDomain", 0, 0},
             {u"RouteName", kStr, "null", 34, u"", 3, 1024},
             {u"Sequence", kInt, "null", 2, u"PositiveIntegerDomain", 0, 0},
             {u"ServiceTime", kDbl, "null", 2, u"", 0, 0},
             {u"FromPrevTravelTime", kDbl, "null", 2, u"", 0, 0},
             {u"FromPrevDistance", kDbl, "null", 2, u"", 0, 0},
             {u"CumulTravelTime", kDbl, "null", 2, u"", 0, 0},
             {u"CumulDistance", kDbl, "null", 2, u"", 0, 0},
             {u"CumulTime", kDbl, "null", 2, u"", 0, 0},
             {u"ArriveTime", kDate, "null", 2, u"", 0, 0},
             {u"DepartTime", kDate, "null", 2, u"", 0, 0},
             {u"ArriveTimeUTC", kDate, "null", 2, u"", 8, 0},
             {u"DepartTimeUTC", kDate, "null", 2, u"", 8, 0},
             {u"WaitTime", kDbl, "null", 2, u"", 0, 0},
             {u"CumulWaitTime", kDbl, "null", 2, u"", 0, 0},
             {u"CumulViolationTime", kDbl, "null", 2, u"", 0, 0},
             {u"TotalLoadedQuantities", kStr, "null", 2, u"", 0, 0},
             {u"TotalUnloadedQuantities", kStr, "null", 2, u"", 0, 0},
         }},
        {u"Breaks",
         0,
         0,
         true,
         true,
         0,
         0,
         {
             {u"RouteName", kStr, "''", 33, u"", 3, 1024},
             {u"Precedence", kInt, "1", 17, u"PositiveIntegerDomain", 4, 0},
             {u"ServiceTime", kDbl, "60", 1, u"", 0, 0},
             {u"TimeWindowStart", kDate, "null", 1, u"", 0, 0},
             {u"TimeWindowEnd", kDate, "null", 1, u"", 0, 0},
             {u"MaxViolationTime", kDbl, "null", 1, u"", 0, 0},
             {u"MaxTravelTimeBetweenBreaks", kDbl, "null", 1, u"", 4, 0},
             {u"MaxCumulWorkTime", kDbl, "null", 1, u"", 4, 0},
             {u"IsPaid", kInt, "1", 1, u"TQBoolean", 0, 0},
             {u"Sequence", kInt, "null", 3, u"PositiveIntegerDomain", 0, 0},
             {u"RelativePosition", kDbl, "null", 2, u"", 0, 0},
             {u"FromPrevTravelTime", kDbl, "null", 2, u"", 0, 0},
             {u"FromPrevDistance", kDbl, "null", 2, u"", 0, 0},
             {u"CumulTravelTime", kDbl, "null", 2, u"", 0, 0},
             {u"CumulDistance", kDbl, "null", 2, u"", 0, 0},
             {u"CumulTime", kDbl, "null", 2, u"", 0, 0},
             {u"ArriveTime", kDate, "null", 2, u"", 0, 0},
             {u"DepartTime", kDate, "null", 2, u"", 0, 0},
             {u"ArriveTimeUTC", kDate, "null", 2, u"", 8, 0},
             {u"DepartTimeUTC", kDate, "null", 2, u"", 8, 0},
             {u"WaitTime", kDbl, "null", 2, u"", 0, 0},
             {u"ViolationTime", kDbl, "null", 2, u"", 0, 0},
             {u"CumulWaitTime", kDbl, "null", 2, u"", 0, 0},
             {u"CumulViolationTime", kDbl, "null", 2, u"", 0, 0},
         }},
        {u"RouteZones",
         4,
         1,
         true,
         false,
         0,
         0,
         {
             {u"RouteName", kStr, "''", 1, u"", 3, 1024},
             {u"IsHardZone", kInt, "1", 1, u"TQBoolean", 0, 0},
         }},
        {u"RouteSeedPoints",
         1,
         3,
         true,
         false,
         0,
         0,
         {
             {u"RouteName", kStr, "''", 1, u"", 3, 1024},
             {u"SeedPointType", kInt, "0", 1, u"RouteSeedPointTypeDomain", 0, 0},
         }},
        {u"RouteRenewals",
         0,
         0,
         true,
         true,
         0,
         0,
         {
             {u"RouteName", kStr, "''", 33, u"", 3, 1024},
             {u"DepotName", kStr, "''", 1, u"", 3, 500},
             {u"ServiceTime", kDbl, "null", 1, u"", 0, 0},
             {u"Sequences", kStr, "null", 3, u"", 0, 0},
         }},
        {u"Specialties",
         0,
         0,
         true,
         false,
         0,
         0,
         {
             {u"Name", kStr, "''", 1, u"", 0, 0},
             {u"Description", kStr, "null", 1, u"", 3, 500},
         }},
        {u"OrderPairs",
         0,
         0,
         true,
         false,
         0,
         0,
         {
             {u"FirstOrderName", kStr, "''", 1, u"", 3, 500},
             {u"SecondOrderName", kStr, "''", 1, u"", 3, 500},
             {u"MaxTransitTime", kDbl, "null", 1, u"", 0, 0},
         }},
        {u"Barriers", 1, 1, true, false, 0, 0,
         Join({{{u"Name", kStr, "null", 1, u"", 4, 500}},
               kLocationRows,
               {
                   {u"CurbApproach", kInt, "0", 1, u"TQCurbApproachNoUTurn", 0, 0},
                   {u"Status", kInt, "0", 9, u"TQLocationStatus", 0, 0},
                   {u"FullEdge", kInt, "0", 1, u"TQBoolean", 4, 0},
                   {u"BarrierType", kInt, "0", 33, u"TQLocationBarrierType", 4, 0},
                   // One per network cost attribute of the roads: Minutes and Miles.
                   {u"Attr_Minutes", kDbl, "0", 1, u"", 4, 0},
                   {u"Attr_Miles", kDbl, "0", 1, u"", 4, 0},
               }})},
        {u"PolylineBarriers",
         3,
         1,
         true,
         false,
         0,
         4,
         {
             {u"Name", kStr, "null", 1, u"", 4, 500},
             {u"Locations", kBlob, "null", 1, u"", 0, 0},
             {u"BarrierType", kInt, "0", 33, u"TQLocationRangesBarrierType", 0, 0},
             {u"Attr_Minutes", kDbl, "1", 1, u"", 4, 0},
             {u"Attr_Miles", kDbl, "1", 1, u"", 4, 0},
         }},
        {u"PolygonBarriers",
         4,
         1,
         true,
         false,
         0,
         4,
         {
             {u"Name", kStr, "null", 1, u"", 4, 500},
             {u"Locations", kBlob, "null", 1, u"", 0, 0},
             {u"BarrierType", kInt, "0", 33, u"TQLocationRangesBarrierType", 0, 0},
             {u"Attr_Minutes", kDbl, "1", 1, u"", 4, 0},
             {u"Attr_Miles", kDbl, "1", 1, u"", 4, 0},
         }},
    };
    return classes;
}

// What a built field holds, in the table's terms.
struct BuiltField {
    std::u16string name;
    // The -1 here and in usage and length matches no expected field, so a getter that fails
    // without writing its result also shows up as a mismatch in the comparison.
    LONG type = -1;
    std::string defaultValue;
    LONG usage = -1;
    std::u16string domain;
    LONG length = -1;

    // Compares member by member, which lets the test check a whole field with one EXPECT_EQ. A
    // member added to the struct joins the comparison by itself and must then be filled by both
    // Built and ExpectedFields.
    bool operator==(const BuiltField&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and uses it to print both sides
// of a failed comparison. Names are narrowed one char16_t at a time, which keeps them readable
// because the table's names are plain ASCII.
std::ostream& operator<<(std::ostream& out, const BuiltField& f) {
    return out << std::string(f.name.begin(), f.name.end()) << " type " << f.type << " default "
               << f.defaultValue << " usage " << f.usage << " domain "
               << std::string(f.domain.begin(), f.domain.end()) << " length " << f.length;
}

// Turns a default into the text form of the table. Null and empty variants read the same, and so
// do 16-bit and 32-bit integers, so the variant's storage kind is not part of the comparison; the
// field's type is compared separately.
std::string DefaultText(const VARIANT& value) {
    switch (value.vt) {
        case VT_NULL:
        case VT_EMPTY:
            return "null";
        case VT_BSTR:
            // No row expects "text", so a default that is a non-empty string fails the comparison
            // whatever it holds.
            return platform::com::BstrView(value.bstrVal).empty() ? "''" : "text";
        case VT_I2:
            return std::to_string(value.iVal);
        case VT_I4:
            return std::to_string(value.lVal);
        case VT_R8:
        // A date variant stores a double in the same union, so dblVal reads both kinds.
        case VT_DATE: {
            char text[32];
            // %g keeps six significant digits and drops trailing zeros: 1.0/3 gives "0.333333" and
            // 60.0 gives "60". Its longest output is far below 32 characters.
            std::snprintf(text, sizeof(text), "%g", value.dblVal);
            return text;
        }
        default:
            // Matches no row, so an unexpected kind of variant fails and its number appears in the
            // failure message.
            return "vt " + std::to_string(value.vt);
    }
}

// The fields a context built at version should hold for the class: ObjectID, Shape, then the rows.
std::vector<BuiltField> ExpectedFields(const ClassRows& c, LONG version) {
    // The 9 is input plus the 8 that also marks fields as not editable. The default and length
    // given here do not decide the result, since the test copies them over the built field before
    // comparing.
    std::vector<BuiltField> fields = {{u"ObjectID", 6, "-1", 9, u"", 4}};
    if (c.shapeType != 0) {
        // Must stay between ObjectID and the rows, because the built fields are compared by index.
        // Orders with 1 gives 13, Routes with 2 gives 14 and RouteSeedPoints with 3 gives 15.
        fields.push_back({u"Shape", 7, "null", c.shapeUsage | 12, u"", 0});
    }
    for (const Row& row : c.rows) {
        // At version 7, for example, ArriveTimeUTC with 8 is left out while InboundArriveTime with
        // 6 stays, and the later rows move up to close the gap.
        if (row.version > version) {
            continue;
        }
        // Fields that are no input are not editable.
        const LONG usage = (row.usage & 1) ? row.usage : (row.usage | 8);
        fields.push_back({row.field, row.type, row.defaultValue, usage, row.domain, row.length});
    }
    return fields;
}

// Gives each test a fresh solver and a published road dataset. Built turns a context into plain
// BuiltField lists, so the version test can compare values without holding on to COM objects.
class TQVRPSchemaTest : public VRPSolverTest {
protected:
    void SetUp() override {
        VRPSolverTest::SetUp();
        solver_ = NewVRPSolver<ITQSolverImpl>();
        roads_ = PublishRoads();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, which is why Built
        // and the tests use both members without checking them again.
        ASSERT_TRUE(solver_ && roads_);
    }

    // The classes of a context built at version, with their definitions' fields.
    std::vector<std::pair<std::u16string, std::vector<BuiltField>>> Built(LONG version) {
        std::vector<std::pair<std::u16string, std::vector<BuiltField>>> built;
        ComPtr<ISolveContext> context;
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // vector. Failures are therefore recorded with EXPECT, and the null context is handled by
        // hand below.
        EXPECT_EQ(solver_->BuildContext(roads_->Dataset(), HxCore::BString(u"VRP"), version, VARIANT_TRUE,
                                        context.GetAddressOf()),
                  S_OK);
        // Without a context there is nothing to read. The empty list then fails the caller's
        // comparison of class names, which ends the test there.
        if (!context) {
            return built;
        }
        ComPtr<IClassContainer> classes;
        // The container gives names and tables, while the definitions come from this store, which
        // is asked with the table object as key. Both are needed to read one class.
        ComPtr<IPerClassStore> store;
        EXPECT_EQ(context->get_Classes(classes.GetAddressOf()), S_OK);
        EXPECT_EQ(context->get_ClassStore(store.GetAddressOf()), S_OK);
        LONG count = 0;
        EXPECT_EQ(classes->get_Count(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            // Declared inside the loop so that the out-parameters start empty for every class and
            // nothing is carried over from the one before.
            HxCore::BString name;
            ComPtr<IUnknown> table;
            ComPtr<IClassDefinition> definition;
            EXPECT_EQ(classes->get_Name(i, &name), S_OK);
            EXPECT_EQ(classes->get_Class(i, table.GetAddressOf()), S_OK);
            EXPECT_EQ(store->get_ClassDefinition(table.Get(), definition.GetAddressOf()), S_OK);
            ComPtr<IFields> fields;
            EXPECT_EQ(definition->get_Fields(fields.GetAddressOf()), S_OK);
            LONG fieldCount = 0;
            EXPECT_EQ(fields->get_FieldCount(&fieldCount), S_OK);
            std::vector<BuiltField> list;
            for (LONG f = 0; f < fieldCount; ++f) {
                ComPtr<IField> field;
                EXPECT_EQ(fields->get_Field(f, field.GetAddressOf()), S_OK);
                BuiltField b;
                HxCore::BString fieldName;
                EXPECT_EQ(field->get_Name(&fieldName), S_OK);
                // Copies the characters into a string of its own, because the BString they are
                // viewed in ends with this loop pass while the list lives on.
                b.name = fieldName.View();
                EXPECT_EQ(field->get_Type(&b.type), S_OK);
                HxCore::Variant value;
                EXPECT_EQ(field->get_DefaultValue(&value), S_OK);
                b.defaultValue = DefaultText(value);
                // Usage belongs to the class definition and not to the field object, so it is
                // looked up by the field's name.
                EXPECT_EQ(definition->get_FieldUsage(fieldName, &b.usage), S_OK);
                ComPtr<IDomain> domain;
                EXPECT_EQ(field->get_Domain(domain.GetAddressOf()), S_OK);
                // A field may come back without a domain. Its name then stays empty, which is how
                // the table writes "none".
                if (domain) {
                    HxCore::BString domainName;
                    EXPECT_EQ(domain->get_Name(&domainName), S_OK);
                    b.domain = domainName.View();
                }
                LONG length = 0;
                EXPECT_EQ(field->get_Length(&length), S_OK);
                // Only the lengths the table gives are compared.
                b.length = b.type == kStr || b.name == u"ObjectID" ? length : 0;
                list.push_back(std::move(b));
            }
            // Added after the field loop, in container order, which the test compares with the
            // order of Classes().
            built.emplace_back(name.View(), std::move(list));
        }
        return built;
    }

    ComPtr<ITQSolverImpl> solver_;
    // Supplies the dataset BuildContext is given. The Attr_ rows of the barrier classes depend on
    // its cost attributes, so a change to those in the fixture needs matching rows here.
    std::unique_ptr<host::testing::ContextFixture> roads_;
};

TEST_F(TQVRPSchemaTest, EachVersionHoldsExactlyTheClassesAndFieldsUpToIt) {
    // 202 lies above every version in the tables and so expects them in full. Among the field
    // rows, 7 expects the same as 6, and 5 the same as 4; these steps check that nothing extra
    // turns up in between.
    for (const LONG version : {202, 8, 7, 6, 5, 4, 3}) {
        SCOPED_TRACE(version);
        const auto built = Built(version);
        std::vector<std::u16string> expectedNames;
        for (const ClassRows& c : Classes()) {
            if (c.version <= version) {
                expectedNames.emplace_back(c.name);
            }
        }
        std::vector<std::u16string> builtNames;
        for (const auto& [name, fields] : built) {
            builtNames.push_back(name);
        }
        // Comparing whole vectors catches missing, additional, repeated and reordered classes at
        // once. It is fatal because the loop below relies on finding each expected class.
        ASSERT_EQ(builtNames, expectedNames);
        for (const ClassRows& c : Classes()) {
            if (c.version > version) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
            // Compares the text of the names: the built side is a u16string, so the pointer from
            // the table is read as a string and not compared as an address.
            const auto found = std::find_if(built.begin(), built.end(),
                                            [&](const auto& entry) { return entry.first == c.name; });
            ASSERT_NE(found, built.end());
            const std::vector<BuiltField> expected = ExpectedFields(c, version);
            // Must pass before the loop, which indexes both lists together. A field too many or
            // too few would otherwise shift every later pair or run past the end.
            ASSERT_EQ(found->second.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                // ObjectID is the framework's own field: its name, type and usage are compared.
                BuiltField builtField = found->second[i];
                if (i == 0) {
                    // Taking the expected length and default makes these two members equal, so the
                    // comparison below rests on ObjectID's name, type, usage and domain.
                    builtField.length = expected[i].length;
                    builtField.defaultValue = expected[i].defaultValue;
                }
                // A field without a domain of the schema gets the host's own, named after it.
                if (expected[i].domain.empty() && builtField.domain == builtField.name) {
                    // Applies when the row names no domain and the built one is called like its
                    // field. Any other unexpected domain still fails, and SourceOID, whose row
                    // does name a domain, is compared as it stands.
                    builtField.domain.clear();
                }
                // Covers texts such as DeliveryQuantities, whose length the platform chooses. The
                // built length is dropped to the zero of the row so that it cannot cause a
                // mismatch.
                if (expected[i].type == kStr && expected[i].length == 0) {
                    builtField.length = 0;
                }
                // Not fatal, so one run reports every differing field of the version; the two
                // traces name the version and the class.
                EXPECT_EQ(builtField, expected[i]);
            }
        }
    }
}

// Reads the definitions straight from the solver without a version, so the classes marked 4 are
// expected too and no row of Classes() is skipped.
TEST_F(TQVRPSchemaTest, TheClassesAreOfTheirKindWithTheirRowCounts) {
    ComPtr<INamedSet> definitions;
    ASSERT_EQ(QueryAs<ITQSolver>(solver_.Get())->CreateContext(definitions.GetAddressOf()), S_OK);
    for (const ClassRows& c : Classes()) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        ComPtr<IUnknown> item;
        // Looks classes up by name, so their order plays no part here. It is fatal because the
        // definition is used right after.
        ASSERT_EQ(definitions->get_ItemByName(HxCore::BString(c.name), item.GetAddressOf()), S_OK);
        ComPtr<IClassDefinition> definition = QueryAs<IClassDefinition>(item.Get());
        VARIANT_BOOL input = VARIANT_FALSE;
        VARIANT_BOOL output = VARIANT_FALSE;
        // Starts at -1 because zero is a valid expected count; a result left unwritten would
        // otherwise pass.
        LONG minimum = -1;
        LONG maximum = -1;
        EXPECT_EQ(definition->get_IsInput(&input), S_OK);
        EXPECT_EQ(definition->get_IsOutput(&output), S_OK);
        EXPECT_EQ(definition->get_MinCount(&minimum), S_OK);
        EXPECT_EQ(definition->get_MaxCount(&maximum), S_OK);
        // VARIANT_TRUE is -1, so the flag is compared with VARIANT_FALSE to get a bool before it
        // meets the table's value.
        EXPECT_EQ(input != VARIANT_FALSE, c.input);
        EXPECT_EQ(output != VARIANT_FALSE, c.output);
        EXPECT_EQ(minimum, c.minimumRows);
        EXPECT_EQ(maximum, 0);
    }
}

TEST_F(TQVRPSchemaTest, DomainsHoldTheirEntriesOfTheVersion) {
    struct Domain {
        const char16_t* name;
        // Codes with their minimum versions.
        std::vector<std::pair<LONG, int32_t>> codes;
    };

    // Listed in the order the schema collects them, because the names are compared as a sequence.
    // The two curb approach domains differ in code 3, which TQCurbApproach gains at version 4.
    // ViolatedConstraintsDomain lists single bits: 15 from the start, 32768 from version 6 and
    // 65536 from version 7.
    const std::vector<Domain> kDomains = {
        {u"TQSideOfEdge", {{1, 0}, {2, 0}}},
        {u"TQCurbApproach", {{0, 0}, {1, 0}, {2, 0}, {3, 4}}},
        {u"TQCurbApproachNoUTurn", {{0, 0}, {1, 0}, {2, 0}}},
        {u"TQLocationStatus", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}},
        {u"TQBoolean", {{0, 0}, {1, 0}}},
        {u"TQLocationBarrierType", {{0, 0}, {2, 0}}},
        {u"TQLocationRangesBarrierType", {{0, 0}, {1, 0}}},
        {u"OrderAssignmentRuleDomain", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 7}, {5, 7}}},
        {u"RouteAssignmentRuleDomain", {{0, 0}, {1, 0}}},
        {u"RouteSeedPointTypeDomain", {{0, 0}, {1, 0}}},
        {u"DepotVisitTypeDomain", {{1, 0}, {2, 0}, {3, 0}}},
        {u"ViolatedConstraintsDomain",
         {{1, 0},
          {2, 0},
          {4, 0},
          {8, 0},
          {16, 0},
          {32, 0},
          {64, 0},
          {128, 0},
          {256, 0},
          {512, 0},
          {1024, 0},
          {2048, 0},
          {4096, 0},
          {8192, 0},
          {16384, 0},
          {32768, 6},
          {65536, 7}}},
    };
    // The two shared domains of version 3 and 4 (TQBoolean, the barrier types) come with their versions.
    const auto domainVersion = [](std::u16string_view name) {
        // Gives the version of the domain as a whole, while the versions in kDomains gate single
        // codes. Both barrier domains list their codes with 0 and are still absent at version 3.
        return name == u"TQBoolean"                                                         ? 3
               : name == u"TQLocationBarrierType" || name == u"TQLocationRangesBarrierType" ? 4
                                                                                            : 0;
    };
    // Each step removes something: 6 lacks the codes of version 7, 4 also lacks bit 32768, and 3
    // also lacks the barrier domains and curb approach 3.
    for (const LONG version : {202, 6, 4, 3}) {
        SCOPED_TRACE(version);
        DomainList domains;
        ASSERT_EQ(CollectSchemaDomains(TQVRPSolver::Schema(), version, nullptr, &domains), S_OK);
        std::vector<std::u16string> names;
        for (int32_t i = 0; i < domains.count(); ++i) {
            HxCore::BString name;
            EXPECT_EQ((*domains.at(i))->get_Name(&name), S_OK);
            names.emplace_back(name.View());
        }
        std::vector<std::u16string> expectedNames;
        for (const Domain& d : kDomains) {
            if (domainVersion(d.name) <= version) {
                expectedNames.emplace_back(d.name);
            }
        }
        // These three follow the coded domains in every tested version and are checked by name
        // alone, as they have no codes in kDomains. That makes 15 names from version 4 on and 13
        // at version 3. SourceID is not among them, although the location rows name a domain of
        // that name.
        for (const char16_t* range : {u"SourceOID", u"PosAlong", u"PositiveIntegerDomain"}) {
            expectedNames.emplace_back(range);
        }
        // Fatal, so the lookups by name below run on a list already known to hold the expected
        // domains.
        ASSERT_EQ(names, expectedNames);
        for (const Domain& d : kDomains) {
            if (domainVersion(d.name) > version) {
                continue;
            }
            ComPtr<IDomain> domain;
            ASSERT_EQ(FindDomainByName(domains, d.name, domain.GetAddressOf()), S_OK);
            ComPtr<ICodedValueDomain> coded = QueryAs<ICodedValueDomain>(domain.Get());
            LONG count = 0;
            ASSERT_EQ(coded->get_CodeCount(&count), S_OK);
            // The string_view makes this a comparison of text; two bare char16_t pointers would be
            // compared by address.
            if (d.name == std::u16string_view(u"ViolatedConstraintsDomain")) {
                // A bit mask: every combination of the version's bits is a code, 3 naming its two bits.
                const auto bits = std::count_if(d.codes.begin(), d.codes.end(),
                                                [&](const auto& code) { return code.second <= version; });
                // The count includes code 0 with no bit set. Version 202 has 17 bits and 131072
                // codes, version 6 has 16 bits and 65536, and versions 4 and 3 have 15 bits and
                // 32768.
                EXPECT_EQ(count, LONG{1} << bits);
                HxCore::BString name;
                ASSERT_EQ(coded->get_Name(3, &name), S_OK);
                // 3 is 1 | 2, so its name must contain the texts of both bits. Searching for each
                // part leaves their order and separator open.
                EXPECT_NE(name.View().find(u"MaxOrderCount exceeded"), std::u16string_view::npos);
                EXPECT_NE(name.View().find(u"Capacities exceeded"), std::u16string_view::npos);
                // The combinations are not listed in kDomains, so the code by code comparison
                // below would not fit this domain.
                continue;
            }
            std::vector<LONG> codes;
            for (LONG i = 0; i < count; ++i) {
                HxCore::Variant value;
                EXPECT_EQ(coded->get_Value(i, &value), S_OK);
                codes.push_back(value.lVal);
            }
            std::vector<LONG> expected;
            // OrderAssignmentRuleDomain, for example, expects 0 to 3 at version 6 and 0 to 5 at
            // version 202, since 4 and 5 carry version 7.
            for (const auto& [code, entryVersion] : d.codes) {
                if (entryVersion <= version) {
                    expected.push_back(code);
                }
            }
            // Order counts as well as content. The domain's name goes into the message because the
            // trace gives just the version, and the check is not fatal so that the remaining
            // domains are still compared.
            EXPECT_EQ(codes, expected)
                << std::string(d.name, d.name + std::char_traits<char16_t>::length(d.name));
        }
    }
}

}  // namespace
}  // namespace meridane::testing
