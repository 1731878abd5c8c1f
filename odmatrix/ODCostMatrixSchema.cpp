// The OD cost matrix solver's context classes: Origins and Destinations (input points), ODLines (output
// lines, one "Total_" field per cost attribute) and the three barrier classes.

#include "host/interfaces/host_guids.h"

#include "odmatrix/TQODCostMatrixSolver.h"
#include "solver/SchemaTables.h"

namespace meridane {

namespace {

using host::FieldType;
using host::ShapeType;

constexpr uint32_t kIn = FieldUsage::kInput;
constexpr uint32_t kOut = FieldUsage::kOutput;
// The ODLines name: an output the user may edit.
constexpr uint32_t kEditableOut = FieldUsage::kInput | FieldUsage::kOutput;
constexpr int32_t kLocationNameLength = 500;
constexpr int32_t kLineNameLength = 1024;
// The first input class of a solver must hold a row; output classes need none.
constexpr int32_t kInputMinimumCount = 1;
constexpr uint32_t kInputShapeUsage = 1;
constexpr uint32_t kOutputShapeUsage = 2;

constexpr FieldDefinition kLocationName =
    FieldRow(u"Name", FieldType::kString, TableValue::Null(), kIn, nullptr, 1, kLocationNameLength);
constexpr FieldDefinition kTargetDestinationCount =
    FieldRow(u"TargetDestinationCount", FieldType::kInteger, TableValue::Null(), kIn);
constexpr FieldDefinition kCutoffTemplate = {
    u"Cutoff_", FieldType::kDouble, TableValue::Null(), kIn, true, false, nullptr, 0, 0};

constexpr FieldDefinition kLineName =
    FieldRow(u"Name", FieldType::kString, TableValue::Null(), kEditableOut, nullptr, 1, kLineNameLength);
constexpr FieldDefinition kOriginId = FieldRow(u"OriginID", FieldType::kInteger, TableValue::Null(), kOut);
constexpr FieldDefinition kDestinationId =
    FieldRow(u"DestinationID", FieldType::kInteger, TableValue::Null(), kOut);
constexpr FieldDefinition kDestinationRank =
    FieldRow(u"DestinationRank", FieldType::kInteger, TableValue::Null(), kOut);
constexpr FieldDefinition kTotalTemplate = FieldRow(u"Total_", FieldType::kDouble, TableValue::Null(), kOut);

const FieldDefinition* const kOriginFields[] = {
    &kLocationName,     &kTargetDestinationCount, &schema::kSourceId,     &schema::kSourceOid,
    &schema::kPosAlong, &schema::kSideOfEdge,     &schema::kCurbApproach, &schema::kStatus,
    &schema::kSnapX,    &schema::kSnapY,          &schema::kSnapZ,        &schema::kDistanceToNetworkInMeters,
};
const FieldDefinition* const kOriginTemplates[] = {&kCutoffTemplate};
const FieldDefinition* const kDestinationFields[] = {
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
const FieldDefinition* const kLineFields[] = {&kLineName, &kOriginId, &kDestinationId, &kDestinationRank};
const FieldDefinition* const kLineTemplates[] = {&kTotalTemplate};

const ClassDefinitionRecord kClasses[] = {
    {u"Origins", &CLSID_PointLocationFeature, true, false, kInputMinimumCount, 0, ShapeType::kPoint, false,
     kInputShapeUsage, kOriginFields, kOriginTemplates, 0},
    {u"Destinations",
     &CLSID_PointLocationFeature,
     true,
     false,
     kInputMinimumCount,
     0,
     ShapeType::kPoint,
     false,
     kInputShapeUsage,
     kDestinationFields,
     {},
     0},
    {u"ODLines", &CLSID_Feature, false, true, 0, 0, ShapeType::kPolyline, false, kOutputShapeUsage,
     kLineFields, kLineTemplates, 0},
    schema::kBarrierClasses[0],
    schema::kBarrierClasses[1],
    schema::kBarrierClasses[2],
};

}  // namespace

const SchemaDescriptor& TQODCostMatrixSolver::Schema() noexcept {
    static const SchemaDescriptor descriptor{kClasses, schema::kSharedCodedValueDomains,
                                             schema::kSharedRangeDomains, kMinimumSchemaVersion};
    return descriptor;
}

}  // namespace meridane
