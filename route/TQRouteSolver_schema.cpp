// The route solver's classes: Stops (input, with its schedule and curb-approach outputs), Routes (output
// polylines with measures), the three barrier classes, and the domains of their fields.

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"

#include "resources/messages.h"
#include "route/TQRouteSolver.h"
#include "solver/SchemaTables.h"

namespace meridane {

namespace {

using host::FieldType;
using host::ShapeType;

using schema::kIn;
using schema::kOut;
// Passed to the platform unchanged with the input usage of these rows.
constexpr uint32_t kRouteNameUsage = 33;
constexpr uint32_t kSequenceUsage = 19;

// The schema versions that brought the stops' route names and the UTC times with the location type.
constexpr int32_t kRouteNamesVersion = 2;
// Five of the field rows below and the location type domain carry this number. The LocationType
// field refers to its domain by name, so the field and the domain have to stay on the same
// version.
constexpr int32_t kUtcTimesVersion = 8;
// Stops takes at least two rows.
constexpr int32_t kMinimumStopCount = 2;

// The field row and the range domain further down are tied together by this string alone. Using
// the constant in both places keeps the two spellings from drifting apart.
constexpr const char16_t* kSequenceDomain = u"Sequence";
constexpr const char16_t* kLocationTypeDomain = u"TQLocationType";

// An output template for the attributes the framework's attribute test admits.
constexpr FieldDefinition AdmittedTemplate(const char16_t* prefix) noexcept {
    // The six wait and violation templates of Stops and Routes come from here and differ in
    // nothing but their prefix, so a change to these settings reaches both classes.
    return {prefix, FieldType::kDouble, TableValue::Null(), kOut, true, true, nullptr, 0, 0};
}

// With null as the default, an output that no solve has written can be told from one that was
// written as zero.
constexpr TableValue kNull = TableValue::Null();

// ---- Stops

constexpr FieldDefinition kRouteName = FieldRow(u"RouteName",
                                                FieldType::kString,
                                                kNull,
                                                kRouteNameUsage,
                                                nullptr,
                                                kRouteNamesVersion,
                                                schema::kRouteNameLength);
// The best-sequence solve writes this field with positions that start at 1, which is also the
// lower end of the Sequence domain below. Null as the default lets a stop be added before it has a
// place in a route.
constexpr FieldDefinition kSequence =
    FieldRow(u"Sequence", FieldType::kInteger, kNull, kSequenceUsage, kSequenceDomain);
constexpr FieldDefinition kTimeWindowStart = FieldRow(u"TimeWindowStart", FieldType::kDate, kNull, kIn);
constexpr FieldDefinition kTimeWindowEnd = FieldRow(u"TimeWindowEnd", FieldType::kDate, kNull, kIn);
// Arrival and departure are separate outputs because a vehicle may leave a stop in another way
// than it came. They share one domain, so their codes can be compared directly.
constexpr FieldDefinition kArriveCurbApproach =
    FieldRow(u"ArriveCurbApproach", FieldType::kInteger, kNull, kOut, schema::kCurbApproachDomain);
constexpr FieldDefinition kDepartCurbApproach =
    FieldRow(u"DepartCurbApproach", FieldType::kInteger, kNull, kOut, schema::kCurbApproachDomain);
constexpr FieldDefinition kArriveTime = FieldRow(u"ArriveTime", FieldType::kDate, kNull, kOut);
constexpr FieldDefinition kDepartTime = FieldRow(u"DepartTime", FieldType::kDate, kNull, kOut);
constexpr FieldDefinition kArriveTimeUtc =
    FieldRow(u"ArriveTimeUTC", FieldType::kDate, kNull, kOut, nullptr, kUtcTimesVersion);
constexpr FieldDefinition kDepartTimeUtc =
    FieldRow(u"DepartTimeUTC", FieldType::kDate, kNull, kOut, nullptr, kUtcTimesVersion);
// Unlike the null defaults around it, the default here is 0, the code that kLocationTypeEntries
// gives to the stop. A row that leaves the field alone therefore counts as an ordinary stop and
// not as a waypoint or a break.
constexpr FieldDefinition kLocationType = FieldRow(
    u"LocationType", FieldType::kInteger, TableValue::Integer(0), kIn, kLocationTypeDomain, kUtcTimesVersion);

// This row does not go through AdmittedTemplate, so a change to the settings that the wait and
// violation templates share there does not reach it.
constexpr FieldDefinition kStopCumulTemplate = FieldRow(u"Cumul_", FieldType::kDouble, kNull, kOut);
constexpr FieldDefinition kWaitTemplate = AdmittedTemplate(u"Wait_");
constexpr FieldDefinition kCumulWaitTemplate = AdmittedTemplate(u"CumulWait_");
constexpr FieldDefinition kViolationTemplate = AdmittedTemplate(u"Violation_");
constexpr FieldDefinition kCumulViolationTemplate = AdmittedTemplate(u"CumulViolation_");

// The table holds addresses, so the rows it lists must have static storage, as the constants of
// this namespace do. A temporary row would leave a dangling pointer here.
const FieldDefinition* const kStopFields[] = {
    &schema::kLocationName,
    &kRouteName,
    &kSequence,
    &kTimeWindowStart,
    &kTimeWindowEnd,
    &kArriveCurbApproach,
    &kDepartCurbApproach,
    &kArriveTime,
    &kDepartTime,
    &kArriveTimeUtc,
    &kDepartTimeUtc,
    &kLocationType,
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
const FieldDefinition* const kStopTemplates[] = {
    &schema::kAddedCostTemplate, &kStopCumulTemplate, &kWaitTemplate,
    &kCumulWaitTemplate,         &kViolationTemplate, &kCumulViolationTemplate,
};

// ---- Routes

constexpr FieldDefinition kFirstStopId = FieldRow(u"FirstStopID", FieldType::kInteger, kNull, kOut);
constexpr FieldDefinition kLastStopId = FieldRow(u"LastStopID", FieldType::kInteger, kNull, kOut);
constexpr FieldDefinition kStopCount = FieldRow(u"StopCount", FieldType::kInteger, kNull, kOut);
constexpr FieldDefinition kStartTime = FieldRow(u"StartTime", FieldType::kDate, kNull, kOut);
constexpr FieldDefinition kEndTime = FieldRow(u"EndTime", FieldType::kDate, kNull, kOut);
constexpr FieldDefinition kStartTimeUtc =
    FieldRow(u"StartTimeUTC", FieldType::kDate, kNull, kOut, nullptr, kUtcTimesVersion);
constexpr FieldDefinition kEndTimeUtc =
    FieldRow(u"EndTimeUTC", FieldType::kDate, kNull, kOut, nullptr, kUtcTimesVersion);

constexpr FieldDefinition kTotalWaitTemplate = AdmittedTemplate(u"TotalWait_");
constexpr FieldDefinition kTotalViolationTemplate = AdmittedTemplate(u"TotalViolation_");

// The route name here is the shared schema::kRouteName. Without the qualifier the name would mean
// the constant of the Stops section above, which carries an input usage and a schema version of
// its own.
const FieldDefinition* const kRouteFields[] = {
    &schema::kRouteName, &kFirstStopId, &kLastStopId,   &kStopCount,
    &kStartTime,         &kEndTime,     &kStartTimeUtc, &kEndTimeUtc,
};
const FieldDefinition* const kRouteTemplates[] = {&kTotalWaitTemplate, &kTotalViolationTemplate,
                                                  &schema::kTotalTemplate};

// The records are filled by position, so a value moved by one place can still compile and change
// its meaning. Stops is the input class with a minimum of two rows; Routes has a minimum of zero
// because the solve creates its rows. The barrier records are copied from the shared table by
// index.
const ClassDefinitionRecord kClasses[] = {
    {u"Stops", &CLSID_PointLocationFeature, true, true, kMinimumStopCount, 0, ShapeType::kPoint, false,
     schema::kInputShapeUsage, kStopFields, kStopTemplates, 0},
    {u"Routes", &CLSID_Feature, false, true, 0, 0, ShapeType::kPolyline, true, schema::kOutputShapeUsage,
     kRouteFields, kRouteTemplates, 0},
    schema::kBarrierClasses[0],
    schema::kBarrierClasses[1],
    schema::kBarrierClasses[2],
};

// ---- Domains: the shared ones, then the location type.

const CodedValueEntry kLocationTypeEntries[] = {
    {kMsgLocationTypeStop, 0, 0},
    {kMsgLocationTypeWaypoint, 1, 0},
    {kMsgLocationTypeBreak, 2, 0},
};

// The seven shared domains are copied one by one by index. A domain added to the shared table does
// not appear in this solver until it gets an entry here.
const CodedValueDomainDefinition kCodedValueDomains[] = {
    schema::kSharedCodedValueDomains[0], schema::kSharedCodedValueDomains[1],
    schema::kSharedCodedValueDomains[2], schema::kSharedCodedValueDomains[3],
    schema::kSharedCodedValueDomains[4], schema::kSharedCodedValueDomains[5],
    schema::kSharedCodedValueDomains[6], {kLocationTypeDomain, kLocationTypeEntries, 0, kUtcTimesVersion},
};

// The upper bound 2147483647 is the largest 32-bit signed integer, so in effect the domain asks
// for a positive number: 0 and negative values lie outside it.
const RangeDomainDefinition kRangeDomains[] = {
    schema::kSharedRangeDomains[0],
    schema::kSharedRangeDomains[1],
    {kSequenceDomain, FieldType::kInteger, TableValue::Integer(1), TableValue::Integer(2147483647), 0},
};

// Contexts below this schema version cannot be built.
constexpr int32_t kMinimumSchemaVersion = 1;

}  // namespace

const SchemaDescriptor& TQRouteSolver::Schema() noexcept {
    // The descriptor is built on the first call, and the language makes that initialization happen
    // once even when several threads arrive together. The reference stays valid until static
    // objects are destroyed, so callers need no copy.
    static const SchemaDescriptor descriptor{kClasses, kCodedValueDomains, kRangeDomains,
                                             kMinimumSchemaVersion};
    return descriptor;
}

}  // namespace meridane
