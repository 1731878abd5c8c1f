// The closest facility solver's classes: Facilities and Incidents (input points with their added costs and
// cutoffs per attribute), CFRoutes (the output polylines with a total per attribute) and the shared barrier
// classes, over the shared domains.

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"

#include "closestfacility/TQClosestFacilitySolver.h"
#include "solver/SchemaTables.h"

namespace meridane {

namespace {

using host::FieldType;
using host::ShapeType;

using schema::kIn;
using schema::kOut;
// The schema version that brought the routes' start and end times.
constexpr int32_t kRouteTimesVersion = 8;

// Listed for the incidents alone: facilities have no target count of their own.
constexpr FieldDefinition kTargetFacilityCount =
    FieldRow(u"TargetFacilityCount", FieldType::kInteger, TableValue::Null(), kIn);

constexpr FieldDefinition kFacilityId =
    FieldRow(u"FacilityID", FieldType::kInteger, TableValue::Null(), kOut);
constexpr FieldDefinition kFacilityRank =
    FieldRow(u"FacilityRank", FieldType::kInteger, TableValue::Null(), kOut);
constexpr FieldDefinition kIncidentCurbApproach = FieldRow(
    u"IncidentCurbApproach", FieldType::kInteger, TableValue::Null(), kOut, schema::kCurbApproachDomain);
constexpr FieldDefinition kFacilityCurbApproach = FieldRow(
    u"FacilityCurbApproach", FieldType::kInteger, TableValue::Null(), kOut, schema::kCurbApproachDomain);
constexpr FieldDefinition kIncidentId =
    FieldRow(u"IncidentID", FieldType::kInteger, TableValue::Null(), kOut);
// The null pointer fills the domain's place, where the curb approach rows pass theirs, so that the
// version can follow it. The other three time fields do the same.
constexpr FieldDefinition kStartTime =
    FieldRow(u"StartTime", FieldType::kDate, TableValue::Null(), kOut, nullptr, kRouteTimesVersion);
constexpr FieldDefinition kEndTime =
    FieldRow(u"EndTime", FieldType::kDate, TableValue::Null(), kOut, nullptr, kRouteTimesVersion);
constexpr FieldDefinition kStartTimeUtc =
    FieldRow(u"StartTimeUTC", FieldType::kDate, TableValue::Null(), kOut, nullptr, kRouteTimesVersion);
constexpr FieldDefinition kEndTimeUtc =
    FieldRow(u"EndTimeUTC", FieldType::kDate, TableValue::Null(), kOut, nullptr, kRouteTimesVersion);

// The lists hold pointers to the field rows, so one shared row can serve several classes. The rows
// must therefore have static storage.
const FieldDefinition* const kFacilityFields[] = {
    &schema::kLocationName,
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
// The eleven facility fields plus TargetFacilityCount. A shared location field added to one list
// usually belongs in the other too.
const FieldDefinition* const kIncidentFields[] = {
    &schema::kLocationName, &kTargetFacilityCount, &schema::kSourceId,
    &schema::kSourceOid,    &schema::kPosAlong,    &schema::kSideOfEdge,
    &schema::kCurbApproach, &schema::kStatus,      &schema::kSnapX,
    &schema::kSnapY,        &schema::kSnapZ,       &schema::kDistanceToNetworkInMeters,
};
const FieldDefinition* const kLocationTemplates[] = {&schema::kAddedCostTemplate, &schema::kCutoffTemplate};
// TQClosestFacilityOutput finds these fields by name, so a name changed here must change in its
// kRouteFieldNames as well; a field it cannot find is skipped when the route is written.
const FieldDefinition* const kRouteFields[] = {
    &kFacilityId, &kFacilityRank, &schema::kRouteName, &kIncidentCurbApproach, &kFacilityCurbApproach,
    &kIncidentId, &kStartTime,    &kEndTime,           &kStartTimeUtc,         &kEndTimeUtc,
};
const FieldDefinition* const kRouteTemplates[] = {&schema::kTotalTemplate};

// TQClosestFacilityOutput also looks up the first three classes by these names. Its Bind fails
// without CFRoutes, while a missing Facilities or Incidents class shows only later, when a route
// needs a row from it. The barrier classes are taken one by one, so another shared barrier class
// would need its own line here.
const ClassDefinitionRecord kClasses[] = {
    {u"Facilities", &CLSID_PointLocationFeature, true, false, 0, -1, ShapeType::kPoint, false,
     schema::kInputShapeUsage, kFacilityFields, kLocationTemplates, 0},
    {u"Incidents", &CLSID_PointLocationFeature, true, false, 0, -1, ShapeType::kPoint, false,
     schema::kInputShapeUsage, kIncidentFields, kLocationTemplates, 0},
    {u"CFRoutes", &CLSID_Feature, false, true, 0, -1, ShapeType::kPolyline, true, schema::kOutputShapeUsage,
     kRouteFields, kRouteTemplates, 0},
    schema::kBarrierClasses[0],
    schema::kBarrierClasses[1],
    schema::kBarrierClasses[2],
};

}  // namespace

const SchemaDescriptor& TQClosestFacilitySolver::Schema() noexcept {
    // Built once, on the first call, even when several threads arrive together; later calls return
    // a reference to the same object.
    static const SchemaDescriptor descriptor{kClasses, schema::kSharedCodedValueDomains,
                                             schema::kSharedRangeDomains, kMinimumSchemaVersion};
    return descriptor;
}

}  // namespace meridane
