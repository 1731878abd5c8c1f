// The service area solver's classes: Facilities (input points with a delay and a break list per
// attribute), SAPolygons and SALines (the outputs, lines with their cumulative values per attribute) and the
// shared barrier classes, over the shared domains.

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"

#include "servicearea/TQServiceAreaSolver.h"
#include "solver/SchemaTables.h"

namespace meridane {

namespace {

using host::FieldType;
using host::ShapeType;

using schema::kIn;
using schema::kOut;
// The schema version that brought the lines' source features and positions.
constexpr int32_t kLineSourceVersion = 2;

// A facility's own breaks: a text of numbers, only for the network's attributes.
constexpr FieldDefinition kBreaksTemplate = {
    u"Breaks_", FieldType::kString, TableValue::Null(), kIn, false, true, nullptr, 0, 0};

// Starts as null and is listed for both SAPolygons and SALines, so a change here alters both
// output classes.
constexpr FieldDefinition kFacilityId =
    FieldRow(u"FacilityID", FieldType::kInteger, TableValue::Null(), kOut);
// The two break fields belong to the polygons alone; lines carry their costs in the cumulative
// fields instead.
constexpr FieldDefinition kFromBreak = FieldRow(u"FromBreak", FieldType::kDouble, TableValue::Null(), kOut);
constexpr FieldDefinition kToBreak = FieldRow(u"ToBreak", FieldType::kDouble, TableValue::Null(), kOut);
// This field and the next three carry kLineSourceVersion and default to zero, while the other
// output fields defined here default to null.
constexpr FieldDefinition kLineSourceId =
    FieldRow(u"SourceID", FieldType::kInteger, TableValue::Integer(0), kOut, nullptr, kLineSourceVersion);
constexpr FieldDefinition kLineSourceOid =
    FieldRow(u"SourceOID", FieldType::kInteger, TableValue::Integer(0), kOut, nullptr, kLineSourceVersion);
constexpr FieldDefinition kFromPosition =
    FieldRow(u"FromPosition", FieldType::kDouble, TableValue::Double(0.0), kOut, nullptr, kLineSourceVersion);
constexpr FieldDefinition kToPosition =
    FieldRow(u"ToPosition", FieldType::kDouble, TableValue::Double(0.0), kOut, nullptr, kLineSourceVersion);
// The name is a prefix that an attribute's name completes, in the way BindFacilitiesClass builds
// its "Attr_" names: an attribute called Minutes gives FromCumul_Minutes.
constexpr FieldDefinition kFromCumulTemplate =
    FieldRow(u"FromCumul_", FieldType::kDouble, TableValue::Null(), kOut);
constexpr FieldDefinition kToCumulTemplate =
    FieldRow(u"ToCumul_", FieldType::kDouble, TableValue::Null(), kOut);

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
// Templates are kept apart from the fixed fields because they are repeated per network attribute,
// so the number of columns depends on the network.
const FieldDefinition* const kFacilityTemplates[] = {&schema::kAddedCostTemplate, &kBreaksTemplate};
const FieldDefinition* const kPolygonFields[] = {&kFacilityId, &schema::kRouteName, &kFromBreak, &kToBreak};
const FieldDefinition* const kLineFields[] = {&kFacilityId, &kLineSourceId, &kLineSourceOid, &kFromPosition,
                                              &kToPosition};
const FieldDefinition* const kLineTemplates[] = {&kFromCumulTemplate, &kToCumulTemplate};

// The class names must stay equal to the constants used for lookups: TQServiceAreaSolver::Bind
// refuses a context without SALines or SAPolygons, and TQServiceAreaOutput needs Facilities. The
// barrier entries are taken one by one from the shared table, so a class added there does not
// appear here by itself.
const ClassDefinitionRecord kClasses[] = {
    {u"Facilities", &CLSID_PointLocationFeature, true, false, 0, -1, ShapeType::kPoint, false,
     schema::kInputShapeUsage, kFacilityFields, kFacilityTemplates, 0},
    {u"SAPolygons",
     &CLSID_Feature,
     false,
     true,
     0,
     -1,
     ShapeType::kPolygon,
     false,
     schema::kOutputShapeUsage,
     kPolygonFields,
     {},
     0},
    {u"SALines", &CLSID_Feature, false, true, 0, -1, ShapeType::kPolyline, true, schema::kOutputShapeUsage,
     kLineFields, kLineTemplates, 0},
    schema::kBarrierClasses[0],
    schema::kBarrierClasses[1],
    schema::kBarrierClasses[2],
};

}  // namespace

// Bind and both ways of building a context pass this one descriptor, so contexts are created and
// checked against the same classes.
const SchemaDescriptor& TQServiceAreaSolver::Schema() noexcept {
    // Built on the first call and kept for the life of the program, which makes returning a
    // reference valid.
    static const SchemaDescriptor descriptor{kClasses, schema::kSharedCodedValueDomains,
                                             schema::kSharedRangeDomains, kMinimumSchemaVersion};
    return descriptor;
}

}  // namespace meridane
