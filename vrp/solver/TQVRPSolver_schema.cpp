// The VRP solver's classes: Orders, Depots, Routes, DepotVisits, Breaks, RouteZones, RouteSeedPoints,
// RouteRenewals, Specialties, OrderPairs and the three barrier classes, and the domains of their fields.

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"

#include "resources/messages.h"
#include "solver/SchemaTables.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

using host::FieldType;
using host::ShapeType;

using schema::kIn;
using schema::kInOut;
using schema::kOut;

// Usages passed to the platform with their extra bits: 32 on the route names the rows are grouped by, 16 on
// the breaks' precedence.
constexpr uint32_t kGroupedRouteNameInOut = 35;
// The three grouped usages differ only in their two lowest bits: 33 is 32 + 1, 34 is 32 + 2 and 35
// is 32 + 3. The in-out value therefore carries the bits of both the input and the output one, and
// a new variant has to keep the 32.
constexpr uint32_t kGroupedRouteNameOut = 34;
constexpr uint32_t kGroupedRouteNameIn = 33;
// 17 is 16 + 1, so the precedence is a plain input with the extra bit added.
constexpr uint32_t kPrecedenceUsage = 17;

// The schema versions that brought the names, the barrier and curb-approach additions, the inbound and
// outbound times, the UTC times and the anchors.
constexpr int32_t kNamesVersion = 3;
// Shared by the curb approaches of Orders, the arrive-depart delay of Routes, and the precedence
// and two work limits of Breaks.
constexpr int32_t kVersion4 = 4;
constexpr int32_t kInboundOutboundVersion = 6;
constexpr int32_t kAnchorVersion = 7;
constexpr int32_t kUtcTimesVersion = 8;
// Contexts below this version get no classes.
constexpr int32_t kMinimumSchemaVersion = 3;

// Columns that hold a depot or order name use this length wherever they appear, so a reference in
// Routes, RouteRenewals or OrderPairs has the same room as the Name it refers to. Route names and
// specialty lists use the longer length below.
constexpr int32_t kNameLength = schema::kLocationNameLength;
constexpr int32_t kLongNameLength = schema::kRouteNameLength;
// Quantity, capacity and sequence lists take the platform's own text length.
constexpr int32_t kListLength = 0;

// Each domain name is a constant because it is used twice: once in the rows that point to the
// domain and once in the tables at the end that define it. Using the same constant on both sides
// keeps the two texts equal.
constexpr const char16_t* kOrderAssignmentRuleDomain = u"OrderAssignmentRuleDomain";
constexpr const char16_t* kRouteAssignmentRuleDomain = u"RouteAssignmentRuleDomain";
constexpr const char16_t* kRouteSeedPointTypeDomain = u"RouteSeedPointTypeDomain";
constexpr const char16_t* kDepotVisitTypeDomain = u"DepotVisitTypeDomain";
constexpr const char16_t* kViolatedConstraintsDomain = u"ViolatedConstraintsDomain";
constexpr const char16_t* kPositiveIntegerDomain = u"PositiveIntegerDomain";

// Defaults for the rows below. Names that identify a row, and the references in RouteZones,
// RouteSeedPoints, Breaks, RouteRenewals and OrderPairs, start as kEmpty. References that may be
// left unset, such as a route's depots or an order's route, start as kNull.
constexpr TableValue kNull = TableValue::Null();
constexpr TableValue kEmpty = TableValue::EmptyText();

// Unlike the three helpers below, the version defaults to kNamesVersion and not to 0, so a text
// row that should carry no version has to pass 0 itself, as the quantity lists do. Length comes
// before version here but after it in FieldRow; both are int32_t, so swapped arguments would still
// compile.
constexpr FieldDefinition Text(const char16_t* name,
                               TableValue value,
                               uint32_t usage,
                               int32_t length,
                               int32_t version = kNamesVersion) noexcept {
    return FieldRow(name, FieldType::kString, value, usage, nullptr, version, length);
}

// The default value is fixed at null and there is no domain. A number that needs a starting value,
// such as CostPerUnitTime, calls FieldRow directly instead.
constexpr FieldDefinition Number(const char16_t* name, uint32_t usage, int32_t version = 0) noexcept {
    return FieldRow(name, FieldType::kDouble, kNull, usage, nullptr, version);
}

// Null default, as for Number. The two route start times have real defaults and so bypass this
// helper.
constexpr FieldDefinition Date(const char16_t* name, uint32_t usage, int32_t version = 0) noexcept {
    return FieldRow(name, FieldType::kDate, kNull, usage, nullptr, version);
}

// The domain comes before the version, so a versioned integer without a domain must pass nullptr
// explicitly; a bare version number in that place would not compile, except for a literal 0.
constexpr FieldDefinition Integer(const char16_t* name,
                                  TableValue value,
                                  uint32_t usage,
                                  const char16_t* domain = nullptr,
                                  int32_t version = 0) noexcept {
    return FieldRow(name, FieldType::kInteger, value, usage, domain, version);
}

// ---- Rows several classes share.

constexpr FieldDefinition kInputName = Text(u"Name", kEmpty, kIn, kNameLength);
// The field lists hold pointers to these rows, so one object serves several classes and an edit
// here changes them all. This one appears in Orders, Depots, Routes and Specialties; a class that
// needs a different length, default or usage gets a row of its own.
constexpr FieldDefinition kDescription = Text(u"Description", kNull, kIn, kNameLength);
constexpr FieldDefinition kServiceTimeIn = Number(u"ServiceTime", kIn);
// Orders and Depots share these two numbered windows. Breaks have a single window and use the
// unnumbered rows further down.
constexpr FieldDefinition kTimeWindowStart1 = Date(u"TimeWindowStart1", kIn);
constexpr FieldDefinition kTimeWindowEnd1 = Date(u"TimeWindowEnd1", kIn);
constexpr FieldDefinition kTimeWindowStart2 = Date(u"TimeWindowStart2", kIn);
constexpr FieldDefinition kTimeWindowEnd2 = Date(u"TimeWindowEnd2", kIn);
// On an order and on a route this is the same row, so both sides of the specialty match have equal
// length and default.
constexpr FieldDefinition kSpecialtyNames = Text(u"SpecialtyNames", kNull, kIn, kLongNameLength);
// Used by Orders and Routes. The value is a sum of bits from kViolatedConstraintsEntries, not a
// single code: 34 is 32 + 2, a hard time window and a capacity violated together.
constexpr FieldDefinition kViolatedConstraints =
    Integer(u"ViolatedConstraints", kNull, kOut, kViolatedConstraintsDomain);
// The FromPrev and Cumul rows, with the arrival and departure times, are written for Orders,
// DepotVisits and Breaks alike, so the stops of a route can be read as one sequence across the
// three classes.
constexpr FieldDefinition kFromPrevTravelTime = Number(u"FromPrevTravelTime", kOut);
constexpr FieldDefinition kFromPrevDistance = Number(u"FromPrevDistance", kOut);
constexpr FieldDefinition kCumulTravelTime = Number(u"CumulTravelTime", kOut);
constexpr FieldDefinition kCumulDistance = Number(u"CumulDistance", kOut);
constexpr FieldDefinition kCumulTime = Number(u"CumulTime", kOut);
constexpr FieldDefinition kArriveTime = Date(u"ArriveTime", kOut);
constexpr FieldDefinition kDepartTime = Date(u"DepartTime", kOut);
// The UTC columns are separate rows with a later version and do not replace the plain times. Both
// pairs stand side by side in the lists.
constexpr FieldDefinition kArriveTimeUtc = Date(u"ArriveTimeUTC", kOut, kUtcTimesVersion);
constexpr FieldDefinition kDepartTimeUtc = Date(u"DepartTimeUTC", kOut, kUtcTimesVersion);
constexpr FieldDefinition kWaitTime = Number(u"WaitTime", kOut);
constexpr FieldDefinition kViolationTime = Number(u"ViolationTime", kOut);
constexpr FieldDefinition kCumulWaitTime = Number(u"CumulWaitTime", kOut);
constexpr FieldDefinition kCumulViolationTime = Number(u"CumulViolationTime", kOut);
// RouteName exists in several forms that differ in usage or default. This one, without the
// grouping bit, serves RouteZones and RouteSeedPoints; the grouped input form below serves Breaks
// and RouteRenewals, while Orders and DepotVisits have their own.
constexpr FieldDefinition kInputRouteName = Text(u"RouteName", kEmpty, kIn, kLongNameLength);
constexpr FieldDefinition kGroupedInputRouteName =
    Text(u"RouteName", kEmpty, kGroupedRouteNameIn, kLongNameLength);

// ---- Orders

constexpr FieldDefinition kMaxViolationTime1 = Number(u"MaxViolationTime1", kIn);
constexpr FieldDefinition kMaxViolationTime2 = Number(u"MaxViolationTime2", kIn);
// These two times arrived in the same version as the inbound-outbound bit, 32768, in the violated
// constraints. Keep the three versions in step.
constexpr FieldDefinition kInboundArriveTime = Date(u"InboundArriveTime", kIn, kInboundOutboundVersion);
constexpr FieldDefinition kOutboundDepartTime = Date(u"OutboundDepartTime", kIn, kInboundOutboundVersion);
// The quantities are text because one column holds a list. The trailing 0 is the version, given to
// override the kNamesVersion default of Text.
constexpr FieldDefinition kDeliveryQuantities = Text(u"DeliveryQuantities", kNull, kIn, kListLength, 0);
constexpr FieldDefinition kPickupQuantities = Text(u"PickupQuantities", kNull, kIn, kListLength, 0);
constexpr FieldDefinition kRevenue = Number(u"Revenue", kIn);
// The default, 3, is the override rule in kOrderAssignmentRuleEntries. Codes 4 and 5, the anchor
// rules, carry a later version, so the default has to stay among the codes without one.
constexpr FieldDefinition kOrderAssignmentRule =
    Integer(u"AssignmentRule", TableValue::Integer(3), kIn, kOrderAssignmentRuleDomain);
// Null and not empty by default, because an order may start without a route. The usage is in-out:
// an assignment can be given as input, and the solve writes the result to the same column.
constexpr FieldDefinition kOrderRouteName =
    Text(u"RouteName", kNull, kGroupedRouteNameInOut, kLongNameLength);
// Shared with Breaks, where the sequence is also both read and written. The domain starts at 1, so
// 0 is not a valid position and an unplaced row stays null.
constexpr FieldDefinition kInOutSequence = Integer(u"Sequence", kNull, kInOut, kPositiveIntegerDomain);
constexpr FieldDefinition kArriveCurbApproach =
    Integer(u"ArriveCurbApproach", kNull, kOut, schema::kCurbApproachDomain, kVersion4);
constexpr FieldDefinition kDepartCurbApproach =
    Integer(u"DepartCurbApproach", kNull, kOut, schema::kCurbApproachDomain, kVersion4);

const FieldDefinition* const kOrderFields[] = {
    &kInputName,
    &kDescription,
    &kServiceTimeIn,
    &kTimeWindowStart1,
    &kTimeWindowEnd1,
    &kTimeWindowStart2,
    &kTimeWindowEnd2,
    &kMaxViolationTime1,
    &kMaxViolationTime2,
    &kInboundArriveTime,
    &kOutboundDepartTime,
    &kDeliveryQuantities,
    &kPickupQuantities,
    &kRevenue,
    &kSpecialtyNames,
    &kOrderAssignmentRule,
    &kOrderRouteName,
    &kInOutSequence,
    &kViolatedConstraints,
    &kFromPrevTravelTime,
    &kFromPrevDistance,
    &kCumulTravelTime,
    &kCumulDistance,
    &kCumulTime,
    &kArriveCurbApproach,
    &kDepartCurbApproach,
    &kArriveTime,
    &kDepartTime,
    &kArriveTimeUtc,
    &kDepartTimeUtc,
    &kWaitTime,
    &kViolationTime,
    &kCumulWaitTime,
    &kCumulViolationTime,
    &schema::kSourceId,
    &schema::kSourceOid,
    &schema::kPosAlong,
    &schema::kSideOfEdge,
    &schema::kCurbApproach,
    &schema::kStatus,
    &schema::kSnapX,
    &schema::kSnapY,
    &schema::kSnapZ,
    &schema::kDistanceToNetworkInMeters,
};
// Ties the list to its expected length: 34 rows of its own and the 10 shared location rows. Adding
// or dropping a row breaks the build until the number is changed too. It counts entries only, so a
// row listed twice in place of another would still pass.
static_assert(std::size(kOrderFields) == 44);

// ---- Depots

const FieldDefinition* const kDepotFields[] = {
    &kInputName,
    &kDescription,
    &kTimeWindowStart1,
    &kTimeWindowEnd1,
    &kTimeWindowStart2,
    &kTimeWindowEnd2,
    &schema::kSourceId,
    &schema::kSourceOid,
    &schema::kPosAlong,
    &schema::kSideOfEdge,
    &schema::kCurbApproachNoUTurn,
    &schema::kStatus,
    &schema::kSnapX,
    &schema::kSnapY,
    &schema::kSnapZ,
    &schema::kDistanceToNetworkInMeters,
};
// Six rows of its own and ten location rows. The location block matches that of Orders except for
// the curb approach, where depots take the row without a U-turn.
static_assert(std::size(kDepotFields) == 16);

// ---- Routes

constexpr FieldDefinition kRouteName = Text(u"Name", kEmpty, kIn, kLongNameLength);
// The start and end depots are separate columns, so a route may end at another depot than it
// started from, and either may be null.
constexpr FieldDefinition kStartDepotName = Text(u"StartDepotName", kNull, kIn, kNameLength);
constexpr FieldDefinition kEndDepotName = Text(u"EndDepotName", kNull, kIn, kNameLength);
constexpr FieldDefinition kStartDepotServiceTime = Number(u"StartDepotServiceTime", kIn);
constexpr FieldDefinition kEndDepotServiceTime = Number(u"EndDepotServiceTime", kIn);
// 08:00 and 10:00 of the default date.
constexpr FieldDefinition kEarliestStartTime =
    FieldRow(u"EarliestStartTime", FieldType::kDate, TableValue::Double(0.3333333333333333), kIn);
// Date defaults are fractions of a day: 10 / 24 gives 0.4166..., and 8 / 24 gives the 0.3333...
// above. Together they leave a two-hour span for the start, and a change to one must keep the
// earliest before the latest.
constexpr FieldDefinition kLatestStartTime =
    FieldRow(u"LatestStartTime", FieldType::kDate, TableValue::Double(0.4166666666666667), kIn);
constexpr FieldDefinition kArriveDepartDelay = Number(u"ArriveDepartDelay", kIn, kVersion4);
constexpr FieldDefinition kCapacities = Text(u"Capacities", kNull, kIn, kListLength, 0);
constexpr FieldDefinition kFixedCost = Number(u"FixedCost", kIn);
// The one cost with a default. Distance, overtime and fixed costs start null, so a route left at
// its defaults is priced by time.
constexpr FieldDefinition kCostPerUnitTime =
    FieldRow(u"CostPerUnitTime", FieldType::kDouble, TableValue::Double(1.0), kIn);
constexpr FieldDefinition kCostPerUnitDistance = Number(u"CostPerUnitDistance", kIn);
constexpr FieldDefinition kOvertimeStartTime = Number(u"OvertimeStartTime", kIn);
constexpr FieldDefinition kCostPerUnitOvertime = Number(u"CostPerUnitOvertime", kIn);
// The domain rejects 0, so a route cannot be closed by setting its limit to zero; the assignment
// rule with code 0 excludes it instead.
constexpr FieldDefinition kMaxOrderCount =
    Integer(u"MaxOrderCount", TableValue::Integer(30), kIn, kPositiveIntegerDomain);
constexpr FieldDefinition kMaxTotalTime = Number(u"MaxTotalTime", kIn);
constexpr FieldDefinition kMaxTotalTravelTime = Number(u"MaxTotalTravelTime", kIn);
constexpr FieldDefinition kMaxTotalDistance = Number(u"MaxTotalDistance", kIn);
// The default, 1, is the include rule, so a new route takes part in the solve unless its rule is
// changed to 0.
constexpr FieldDefinition kRouteAssignmentRule =
    Integer(u"AssignmentRule", TableValue::Integer(1), kIn, kRouteAssignmentRuleDomain);
// No domain here, unlike MaxOrderCount: a route can finish with no orders, and 0 lies outside
// PositiveIntegerDomain. RenewalCount below is left without one for the same reason.
constexpr FieldDefinition kOrderCount = Integer(u"OrderCount", kNull, kOut);
constexpr FieldDefinition kTotalCost = Number(u"TotalCost", kOut);
constexpr FieldDefinition kRegularTimeCost = Number(u"RegularTimeCost", kOut);
constexpr FieldDefinition kOvertimeCost = Number(u"OvertimeCost", kOut);
constexpr FieldDefinition kDistanceCost = Number(u"DistanceCost", kOut);
constexpr FieldDefinition kTotalTime = Number(u"TotalTime", kOut);
constexpr FieldDefinition kTotalOrderServiceTime = Number(u"TotalOrderServiceTime", kOut);
constexpr FieldDefinition kTotalBreakServiceTime = Number(u"TotalBreakServiceTime", kOut);
constexpr FieldDefinition kTotalTravelTime = Number(u"TotalTravelTime", kOut);
constexpr FieldDefinition kTotalDistance = Number(u"TotalDistance", kOut);
constexpr FieldDefinition kStartTime = Date(u"StartTime", kOut);
constexpr FieldDefinition kEndTime = Date(u"EndTime", kOut);
constexpr FieldDefinition kStartTimeUtc = Date(u"StartTimeUTC", kOut, kUtcTimesVersion);
constexpr FieldDefinition kEndTimeUtc = Date(u"EndTimeUTC", kOut, kUtcTimesVersion);
constexpr FieldDefinition kTotalWaitTime = Number(u"TotalWaitTime", kOut);
constexpr FieldDefinition kTotalViolationTime = Number(u"TotalViolationTime", kOut);
constexpr FieldDefinition kRenewalCount = Integer(u"RenewalCount", kNull, kOut);
constexpr FieldDefinition kTotalRenewalServiceTime = Number(u"TotalRenewalServiceTime", kOut);

const FieldDefinition* const kRouteFields[] = {
    &kRouteName,
    &kDescription,
    &kStartDepotName,
    &kEndDepotName,
    &kStartDepotServiceTime,
    &kEndDepotServiceTime,
    &kEarliestStartTime,
    &kLatestStartTime,
    &kArriveDepartDelay,
    &kCapacities,
    &kFixedCost,
    &kCostPerUnitTime,
    &kCostPerUnitDistance,
    &kOvertimeStartTime,
    &kCostPerUnitOvertime,
    &kMaxOrderCount,
    &kMaxTotalTime,
    &kMaxTotalTravelTime,
    &kMaxTotalDistance,
    &kSpecialtyNames,
    &kRouteAssignmentRule,
    &kViolatedConstraints,
    &kOrderCount,
    &kTotalCost,
    &kRegularTimeCost,
    &kOvertimeCost,
    &kDistanceCost,
    &kTotalTime,
    &kTotalOrderServiceTime,
    &kTotalBreakServiceTime,
    &kTotalTravelTime,
    &kTotalDistance,
    &kStartTime,
    &kEndTime,
    &kStartTimeUtc,
    &kEndTimeUtc,
    &kTotalWaitTime,
    &kTotalViolationTime,
    &kRenewalCount,
    &kTotalRenewalServiceTime,
};
static_assert(std::size(kRouteFields) == 40);

// ---- DepotVisits

constexpr FieldDefinition kVisitDepotName = Text(u"DepotName", kNull, kOut, kNameLength);
// Null by default because the codes in kDepotVisitTypeEntries start at 1; a 0 would match no
// entry.
constexpr FieldDefinition kVisitType = Integer(u"VisitType", kNull, kOut, kDepotVisitTypeDomain);
// Rows of this class are produced by the solve, so the route name is output with the grouping bit
// and starts null, unlike the empty default on the input classes.
constexpr FieldDefinition kVisitRouteName = Text(u"RouteName", kNull, kGroupedRouteNameOut, kLongNameLength);
// Same column name and domain as kInOutSequence but output only, since nothing is read from a
// depot visit. Using the in-out row in this list would turn the column into an input.
constexpr FieldDefinition kOutSequence = Integer(u"Sequence", kNull, kOut, kPositiveIntegerDomain);
constexpr FieldDefinition kServiceTimeOut = Number(u"ServiceTime", kOut);
constexpr FieldDefinition kTotalLoadedQuantities =
    Text(u"TotalLoadedQuantities", kNull, kOut, kListLength, 0);
constexpr FieldDefinition kTotalUnloadedQuantities =
    Text(u"TotalUnloadedQuantities", kNull, kOut, kListLength, 0);

const FieldDefinition* const kDepotVisitFields[] = {
    &kVisitDepotName,
    &kVisitType,
    &kVisitRouteName,
    &kOutSequence,
    &kServiceTimeOut,
    &kFromPrevTravelTime,
    &kFromPrevDistance,
    &kCumulTravelTime,
    &kCumulDistance,
    &kCumulTime,
    &kArriveTime,
    &kDepartTime,
    &kArriveTimeUtc,
    &kDepartTimeUtc,
    &kWaitTime,
    &kCumulWaitTime,
    &kCumulViolationTime,
    &kTotalLoadedQuantities,
    &kTotalUnloadedQuantities,
};
// The list has CumulViolationTime but no ViolationTime of its own, so a visit passes on the
// running total without reporting a share.
static_assert(std::size(kDepotVisitFields) == 19);

// ---- Breaks

constexpr FieldDefinition kPrecedence =
    Integer(u"Precedence", TableValue::Integer(1), kPrecedenceUsage, kPositiveIntegerDomain, kVersion4);
// Built with FieldRow because Number always gives null. Breaks are the class whose service time
// starts with a value; Orders and RouteRenewals share the null one.
constexpr FieldDefinition kBreakServiceTime =
    FieldRow(u"ServiceTime", FieldType::kDouble, TableValue::Double(60.0), kIn);
constexpr FieldDefinition kTimeWindowStart = Date(u"TimeWindowStart", kIn);
constexpr FieldDefinition kTimeWindowEnd = Date(u"TimeWindowEnd", kIn);
constexpr FieldDefinition kMaxViolationTime = Number(u"MaxViolationTime", kIn);
// This limit and MaxCumulWorkTime are alternatives to the time window for placing a break, and
// each has its own bit among the violated constraints, 8192 and 16384.
constexpr FieldDefinition kMaxTravelTimeBetweenBreaks = Number(u"MaxTravelTimeBetweenBreaks", kIn, kVersion4);
constexpr FieldDefinition kMaxCumulWorkTime = Number(u"MaxCumulWorkTime", kIn, kVersion4);
constexpr FieldDefinition kIsPaid = Integer(u"IsPaid", TableValue::Integer(1), kIn, schema::kBooleanDomain);
constexpr FieldDefinition kRelativePosition = Number(u"RelativePosition", kOut);

const FieldDefinition* const kBreakFields[] = {
    &kGroupedInputRouteName,
    &kPrecedence,
    &kBreakServiceTime,
    &kTimeWindowStart,
    &kTimeWindowEnd,
    &kMaxViolationTime,
    &kMaxTravelTimeBetweenBreaks,
    &kMaxCumulWorkTime,
    &kIsPaid,
    &kInOutSequence,
    &kRelativePosition,
    &kFromPrevTravelTime,
    &kFromPrevDistance,
    &kCumulTravelTime,
    &kCumulDistance,
    &kCumulTime,
    &kArriveTime,
    &kDepartTime,
    &kArriveTimeUtc,
    &kDepartTimeUtc,
    &kWaitTime,
    &kViolationTime,
    &kCumulWaitTime,
    &kCumulViolationTime,
};
// Breaks have no location rows, as the class has no shape; the count covers the input settings and
// the output times alone.
static_assert(std::size(kBreakFields) == 24);

// ---- RouteZones, RouteSeedPoints, RouteRenewals, Specialties and OrderPairs

constexpr FieldDefinition kIsHardZone =
    Integer(u"IsHardZone", TableValue::Integer(1), kIn, schema::kBooleanDomain);
// The short lists from here on have no length check, so a dropped row would not stop the build. A
// zone is hard by default, which ties it to bit 128 of the violated constraints.
const FieldDefinition* const kRouteZoneFields[] = {&kInputRouteName, &kIsHardZone};

// The default, 0, is the static type, so a seed point keeps its given place unless it is marked
// dynamic.
constexpr FieldDefinition kSeedPointType =
    Integer(u"SeedPointType", TableValue::Integer(0), kIn, kRouteSeedPointTypeDomain);
const FieldDefinition* const kRouteSeedPointFields[] = {&kInputRouteName, &kSeedPointType};

constexpr FieldDefinition kRenewalDepotName = Text(u"DepotName", kEmpty, kIn, kNameLength);
// In-out text without a version: the positions of the renewals on the route are given and returned
// as a list in one column.
constexpr FieldDefinition kSequences = Text(u"Sequences", kNull, kInOut, kListLength, 0);
const FieldDefinition* const kRouteRenewalFields[] = {&kGroupedInputRouteName, &kRenewalDepotName,
                                                      &kServiceTimeIn, &kSequences};

// A specialty's name uses the platform's text length, not kNameLength, so it cannot share
// kInputName.
constexpr FieldDefinition kSpecialtyName = Text(u"Name", kEmpty, kIn, kListLength, 0);
const FieldDefinition* const kSpecialtyFields[] = {&kSpecialtyName, &kDescription};

// Both columns refer to Orders by name, and they have the length and default of kInputName there.
// The pair has no key besides these two names.
constexpr FieldDefinition kFirstOrderName = Text(u"FirstOrderName", kEmpty, kIn, kNameLength);
constexpr FieldDefinition kSecondOrderName = Text(u"SecondOrderName", kEmpty, kIn, kNameLength);
constexpr FieldDefinition kMaxTransitTime = Number(u"MaxTransitTime", kIn);
const FieldDefinition* const kOrderPairFields[] = {&kFirstOrderName, &kSecondOrderName, &kMaxTransitTime};

// Orders, Depots and Routes need at least one row each.
constexpr int32_t kRequiredRows = 1;
// The shape usage of the seed points, an input the solve also writes.
constexpr uint32_t kSeedPointShapeUsage = 3;

// The records are positional, so neighbouring flags and numbers are easy to swap unnoticed. The
// first two flags follow the direction of the rows: Depots are input alone, DepotVisits output
// alone, Orders and Routes both. Classes without a shape pair CLSID_Row with ShapeType::kNull and
// shape usage 0. The shared barrier classes are picked by index, so another one added to the
// shared table has to be listed here as well.
const ClassDefinitionRecord kClasses[] = {
    {u"Orders",
     &CLSID_PointLocationFeature,
     true,
     true,
     kRequiredRows,
     0,
     ShapeType::kPoint,
     false,
     schema::kInputShapeUsage,
     kOrderFields,
     {},
     0},
    {u"Depots",
     &CLSID_PointLocationFeature,
     true,
     false,
     kRequiredRows,
     0,
     ShapeType::kPoint,
     false,
     schema::kInputShapeUsage,
     kDepotFields,
     {},
     0},
    {u"Routes",
     &CLSID_Feature,
     true,
     true,
     kRequiredRows,
     0,
     ShapeType::kPolyline,
     true,
     schema::kOutputShapeUsage,
     kRouteFields,
     {},
     0},
    {u"DepotVisits",
     &CLSID_Feature,
     false,
     true,
     0,
     0,
     ShapeType::kPoint,
     false,
     schema::kOutputShapeUsage,
     kDepotVisitFields,
     {},
     0},
    {u"Breaks", &CLSID_Row, true, true, 0, 0, ShapeType::kNull, false, 0, kBreakFields, {}, 0},
    {u"RouteZones",
     &CLSID_Feature,
     true,
     false,
     0,
     0,
     ShapeType::kPolygon,
     false,
     schema::kInputShapeUsage,
     kRouteZoneFields,
     {},
     0},
    {u"RouteSeedPoints",
     &CLSID_Feature,
     true,
     false,
     0,
     0,
     ShapeType::kPoint,
     false,
     kSeedPointShapeUsage,
     kRouteSeedPointFields,
     {},
     0},
    {u"RouteRenewals", &CLSID_Row, true, true, 0, 0, ShapeType::kNull, false, 0, kRouteRenewalFields, {}, 0},
    {u"Specialties", &CLSID_Row, true, false, 0, 0, ShapeType::kNull, false, 0, kSpecialtyFields, {}, 0},
    {u"OrderPairs", &CLSID_Row, true, false, 0, 0, ShapeType::kNull, false, 0, kOrderPairFields, {}, 0},
    schema::kBarrierClasses[0],
    schema::kBarrierClasses[1],
    schema::kBarrierClasses[2],
};

// ---- Domains: the shared ones, then the VRP's own.

const CodedValueEntry kOrderAssignmentRuleEntries[] = {
    {kMsgOrderRuleExclude, 0, 0},
    {kMsgOrderRulePreserveRouteAndSequence, 1, 0},
    {kMsgOrderRulePreserveRoute, 2, 0},
    {kMsgOrderRuleOverride, 3, 0},
    {kMsgOrderRuleAnchorFirst, 4, kAnchorVersion},
    {kMsgOrderRuleAnchorLast, 5, kAnchorVersion},
};
// Code 1 must keep meaning include, since kRouteAssignmentRule uses it as the default.
const CodedValueEntry kRouteAssignmentRuleEntries[] = {{kMsgRouteRuleExclude, 0, 0},
                                                       {kMsgRouteRuleInclude, 1, 0}};
// Code 0 is the default of kSeedPointType.
const CodedValueEntry kRouteSeedPointTypeEntries[] = {{kMsgSeedPointStatic, 0, 0},
                                                      {kMsgSeedPointDynamic, 1, 0}};
const CodedValueEntry kDepotVisitTypeEntries[] = {
    {kMsgDepotVisitStart, 1, 0},
    {kMsgDepotVisitEnd, 2, 0},
    {kMsgDepotVisitRenewal, 3, 0},
};
// One bit each.
const CodedValueEntry kViolatedConstraintsEntries[] = {
    {kMsgViolationMaxOrderCount, 1, 0},
    {kMsgViolationCapacities, 2, 0},
    {kMsgViolationMaxTotalTime, 4, 0},
    {kMsgViolationMaxTotalTravelTime, 8, 0},
    {kMsgViolationMaxTotalDistance, 16, 0},
    {kMsgViolationHardTimeWindow, 32, 0},
    {kMsgViolationUnmatchedSpecialty, 64, 0},
    {kMsgViolationHardRouteZone, 128, 0},
    {kMsgViolationOrderPairTransitTime, 256, 0},
    {kMsgViolationOrderPair, 512, 0},
    {kMsgViolationUnreachable, 1024, 0},
    {kMsgViolationBreaks, 2048, 0},
    {kMsgViolationRenewals, 4096, 0},
    {kMsgViolationTravelTimeBetweenBreaks, 8192, 0},
    {kMsgViolationBreakCumulWorkTime, 16384, 0},
    {kMsgViolationInboundOutbound, 32768, kInboundOutboundVersion},
    {kMsgViolationAnchor, 65536, kAnchorVersion},
};

// Set on the violated constraints alone, whose codes combine; the other VRP domains hold one code
// at a time and pass 0. With 17 bits, from 1 to 65536, the largest sum is 131071, well within a
// 32-bit integer, and a new bit must be the next power of two.
constexpr uint32_t kBitMask = 1;

// Entries are copied from the shared table by index, so a domain added there does not appear here
// by itself. A domain named by a row in the lists above has to be found in this table or in
// kRangeDomains.
const CodedValueDomainDefinition kCodedValueDomains[] = {
    schema::kSharedCodedValueDomains[0],
    schema::kSharedCodedValueDomains[1],
    schema::kSharedCodedValueDomains[2],
    schema::kSharedCodedValueDomains[3],
    schema::kSharedCodedValueDomains[4],
    schema::kSharedCodedValueDomains[5],
    schema::kSharedCodedValueDomains[6],
    {kOrderAssignmentRuleDomain, kOrderAssignmentRuleEntries, 0, 0},
    {kRouteAssignmentRuleDomain, kRouteAssignmentRuleEntries, 0, 0},
    {kRouteSeedPointTypeDomain, kRouteSeedPointTypeEntries, 0, 0},
    {kDepotVisitTypeDomain, kDepotVisitTypeEntries, 0, 0},
    {kViolatedConstraintsDomain, kViolatedConstraintsEntries, kBitMask, 0},
};

// The upper end is the largest 32-bit integer, so the positive domain in effect sets just the
// lower bound of 1 for sequences, precedence and the order limit.
const RangeDomainDefinition kRangeDomains[] = {
    schema::kSharedRangeDomains[0],
    schema::kSharedRangeDomains[1],
    {kPositiveIntegerDomain, FieldType::kInteger, TableValue::Integer(1), TableValue::Integer(2147483647), 0},
};

}  // namespace

// The descriptor is built on the first call, from the tables above, and later calls return the
// same object, so callers may hold the reference. C++ makes that first initialization run once
// even when threads race for it.
const SchemaDescriptor& TQVRPSolver::Schema() noexcept {
    static const SchemaDescriptor descriptor{kClasses, kCodedValueDomains, kRangeDomains,
                                             kMinimumSchemaVersion};
    return descriptor;
}

}  // namespace meridane
