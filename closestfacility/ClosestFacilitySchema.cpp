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

constexpr uint32_t kIn = FieldUsage::kInput;
constexpr uint32_t kOut = FieldUsage::kOutput;
constexpr uint32_t kInOut = FieldUsage::kInput | FieldUsage::kOutput;
constexpr int32_t kLocationNameLength = 500;
constexpr int32_t kRouteNameLength = 1024;
// The schema version that brought the routes' start and end times.
constexpr int32_t kRouteTimesVersion = 8;

constexpr FieldDefinition kLocationName =
    FieldRow(u"Name", FieldType::kString, TableValue::Null(), kIn, nullptr, 1, kLocationNameLength);
constexpr FieldDefinition kTargetFacilityCount =
    FieldRow(u"TargetFacilityCount", FieldType::kInteger, TableValue::Null(), kIn);
constexpr FieldDefinition kAddedCostTemplate =
    FieldRow(u"Attr_", FieldType::kDouble, TableValue::Double(0.0), kIn);
// The cutoff template carries the table marker.
constexpr FieldDefinition kCutoffTemplate = {
    u"Cutoff_", FieldType::kDouble, TableValue::Null(), kIn, true, false, nullptr, 0, 0};

constexpr FieldDefinition kFacilityId =
    FieldRow(u"FacilityID", FieldType::kInteger, TableValue::Null(), kOut);
constexpr FieldDefinition kFacilityRank =
    FieldRow(u"FacilityRank", FieldType::kInteger, TableValue::Null(), kOut);
constexpr FieldDefinition kRouteName =
    FieldRow(u"Name", FieldType::kString, TableValue::Null(), kInOut, nullptr, 1, kRouteNameLength);
constexpr FieldDefinition kIncidentCurbApproach = FieldRow(
    u"IncidentCurbApproach", FieldType::kInteger, TableValue::Null(), kOut, schema::kCurbApproachDomain);
constexpr FieldDefinition kFacilityCurbApproach = FieldRow(
    u"FacilityCurbApproach", FieldType::kInteger, TableValue::Null(), kOut, schema::kCurbApproachDomain);
constexpr FieldDefinition kIncidentId =
    FieldRow(u"IncidentID", FieldType::kInteger, TableValue::Null(), kOut);
constexpr FieldDefinition kStartTime =
    FieldRow(u"StartTime", FieldType::kDate, TableValue::Null(), kOut, nullptr, kRouteTimesVersion);
constexpr FieldDefinition kEndTime =
    FieldRow(u"EndTime", FieldType::kDate, TableValue::Null(), kOut, nullptr, kRouteTimesVersion);
constexpr FieldDefinition kStartTimeUtc =
    FieldRow(u"StartTimeUTC", FieldType::kDate, TableValue::Null(), kOut, nullptr, kRouteTimesVersion);
constexpr FieldDefinition kEndTimeUtc =
    FieldRow(u"EndTimeUTC", FieldType::kDate, TableValue::Null(), kOut, nullptr, kRouteTimesVersion);
constexpr FieldDefinition kTotalTemplate = FieldRow(u"Total_", FieldType::kDouble, TableValue::Null(), kOut);

const FieldDefinition* const kFacilityFields[] = {
    &kLocationName,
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
const FieldDefinition* const kIncidentFields[] = {
    &kLocationName,     &kTargetFacilityCount, &schema::kSourceId,     &schema::kSourceOid,
    &schema::kPosAlong, &schema::kSideOfEdge,  &schema::kCurbApproach, &schema::kStatus,
    &schema::kSnapX,    &schema::kSnapY,       &schema::kSnapZ,        &schema::kDistanceToNetworkInMeters,
};
const FieldDefinition* const kLocationTemplates[] = {&kAddedCostTemplate, &kCutoffTemplate};
const FieldDefinition* const kRouteFields[] = {
    &kFacilityId, &kFacilityRank, &kRouteName, &kIncidentCurbApproach, &kFacilityCurbApproach,
    &kIncidentId, &kStartTime,    &kEndTime,   &kStartTimeUtc,         &kEndTimeUtc,
};
const FieldDefinition* const kRouteTemplates[] = {&kTotalTemplate};

constexpr uint32_t kInputShapeUsage = 1;
constexpr uint32_t kOutputShapeUsage = 2;

const ClassDefinitionRecord kClasses[] = {
    {u"Facilities", &CLSID_PointLocationFeature, true, false, 0, -1, ShapeType::kPoint, false,
     kInputShapeUsage, kFacilityFields, kLocationTemplates, 0},
    {u"Incidents", &CLSID_PointLocationFeature, true, false, 0, -1, ShapeType::kPoint, false,
     kInputShapeUsage, kIncidentFields, kLocationTemplates, 0},
    {u"CFRoutes", &CLSID_Feature, false, true, 0, -1, ShapeType::kPolyline, true, kOutputShapeUsage,
     kRouteFields, kRouteTemplates, 0},
    schema::kBarrierClasses[0],
    schema::kBarrierClasses[1],
    schema::kBarrierClasses[2],
};

}  // namespace

const SchemaDescriptor& TQClosestFacilitySolver::Schema() noexcept {
    static const SchemaDescriptor descriptor{kClasses, schema::kSharedCodedValueDomains,
                                             schema::kSharedRangeDomains, kMinimumSchemaVersion};
    return descriptor;
}

}  // namespace meridane
