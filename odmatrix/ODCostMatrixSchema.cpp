// The OD cost matrix solver's context classes: Origins and Destinations (input points), ODLines (output
// lines, one "Total_" field per cost attribute) and the three barrier classes.

#include "host/interfaces/host_guids.h"

#include "odmatrix/TQODCostMatrixSolver.h"
#include "solver/SchemaTables.h"

namespace meridane {

namespace {

using host::FieldType;
using host::ShapeType;

using schema::kIn;
using schema::kOut;
// The first input class of a solver must hold a row; output classes need none.
constexpr int32_t kInputMinimumCount = 1;

// Null by default, so an origin that sets no count of its own can be told from one that asks for
// 0.
constexpr FieldDefinition kTargetDestinationCount =
    FieldRow(u"TargetDestinationCount", FieldType::kInteger, TableValue::Null(), kIn);

// The two ID fields tie a line to its origin and its destination. They start null because 0 could
// be read as a real ID.
constexpr FieldDefinition kOriginId = FieldRow(u"OriginID", FieldType::kInteger, TableValue::Null(), kOut);
constexpr FieldDefinition kDestinationId =
    FieldRow(u"DestinationID", FieldType::kInteger, TableValue::Null(), kOut);
constexpr FieldDefinition kDestinationRank =
    FieldRow(u"DestinationRank", FieldType::kInteger, TableValue::Null(), kOut);

// The same fields as Destinations plus TargetDestinationCount, which only makes sense on the side
// a search starts from.
const FieldDefinition* const kOriginFields[] = {
    &schema::kLocationName, &kTargetDestinationCount, &schema::kSourceId,
    &schema::kSourceOid,    &schema::kPosAlong,       &schema::kSideOfEdge,
    &schema::kCurbApproach, &schema::kStatus,         &schema::kSnapX,
    &schema::kSnapY,        &schema::kSnapZ,          &schema::kDistanceToNetworkInMeters,
};
// Only origins carry cutoffs; the Destinations record passes an empty template list.
const FieldDefinition* const kOriginTemplates[] = {&schema::kCutoffTemplate};
const FieldDefinition* const kDestinationFields[] = {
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
const FieldDefinition* const kLineFields[] = {&schema::kRouteName, &kOriginId, &kDestinationId,
                                              &kDestinationRank};
const FieldDefinition* const kLineTemplates[] = {&schema::kTotalTemplate};

// Both input classes take the minimum of one row, since a matrix needs at least one origin and one
// destination, while ODLines may be empty. The records are filled by position, so the two
// neighbouring flags and the two numbers after them are easy to swap unnoticed.
const ClassDefinitionRecord kClasses[] = {
    {u"Origins", &CLSID_PointLocationFeature, true, false, kInputMinimumCount, 0, ShapeType::kPoint, false,
     schema::kInputShapeUsage, kOriginFields, kOriginTemplates, 0},
    {u"Destinations",
     &CLSID_PointLocationFeature,
     true,
     false,
     kInputMinimumCount,
     0,
     ShapeType::kPoint,
     false,
     schema::kInputShapeUsage,
     kDestinationFields,
     {},
     0},
    {u"ODLines", &CLSID_Feature, false, true, 0, 0, ShapeType::kPolyline, false, schema::kOutputShapeUsage,
     kLineFields, kLineTemplates, 0},
    schema::kBarrierClasses[0],
    schema::kBarrierClasses[1],
    schema::kBarrierClasses[2],
};

}  // namespace

// Unlike the location-allocation schema, this one adds no domains of its own, so the shared table
// is passed whole and follows any change made to it. The static descriptor is built once, on the
// first call.
const SchemaDescriptor& TQODCostMatrixSolver::Schema() noexcept {
    static const SchemaDescriptor descriptor{kClasses, schema::kSharedCodedValueDomains,
                                             schema::kSharedRangeDomains, kMinimumSchemaVersion};
    return descriptor;
}

}  // namespace meridane
