// The test solver's classes: Stops, Routes and the three barrier classes over the shared domains.

#include "host/interfaces/host_guids.h"

#include "solver/SchemaTables.h"
#include "solver/class_definitions.h"
#include "tests/solver/TestSolver.h"

namespace meridane::testing {

namespace {

using host::FieldType;
using host::ShapeType;

using schema::kIn;
using schema::kOut;

// Stops and Routes both have a field called Name, but this one is an input and kRouteName an
// output, so they need separate definitions.
constexpr FieldDefinition kStopName = {
    u"Name", FieldType::kString, TableValue::Null(), kIn, false, false, nullptr, 0, 0};
// Carries the integer 0 where the two name fields carry null.
constexpr FieldDefinition kSequence = {
    u"Sequence", FieldType::kInteger, TableValue::Integer(0), kIn, false, false, nullptr, 0, 0};
constexpr FieldDefinition kRouteName = {
    u"Name", FieldType::kString, TableValue::Null(), kOut, false, false, nullptr, 0, 0};
// An output template of the names the network has only (schema::kTotalTemplate takes every cost attribute
// name).
constexpr FieldDefinition kCumulTemplate = {
    u"Cumul_", FieldType::kDouble, TableValue::Null(), kOut, false, true, nullptr, 0, 0};

// The tables hold addresses, not copies, so the shared schema definitions are used in place and a
// change to one of them reaches this class too. Name and Sequence are the two fields defined here.
const FieldDefinition* const kStopFields[] = {
    &kStopName,           &schema::kSourceId,     &schema::kSourceOid, &schema::kPosAlong,
    &schema::kSideOfEdge, &schema::kCurbApproach, &schema::kStatus,    &kSequence,
    &schema::kSnapX,      &schema::kSnapY,        &schema::kSnapZ,     &schema::kDistanceToNetworkInMeters,
};
const FieldDefinition* const kStopTemplates[] = {&schema::kAttributeCostTemplate};
const FieldDefinition* const kRouteFields[] = {&kRouteName};
const FieldDefinition* const kRouteTemplates[] = {&schema::kTotalTemplate, &kCumulTemplate};

// Stops is the input class with point shapes, Routes the output class with polylines. The barrier
// records are taken from the shared schema by index, so a change in its order changes the order
// here.
const ClassDefinitionRecord kClasses[] = {
    {u"Stops", &CLSID_PointLocationFeature, true, false, 0, -1, ShapeType::kPoint, false, 1, kStopFields,
     kStopTemplates, 0},
    {u"Routes", &CLSID_Feature, false, true, 0, -1, ShapeType::kPolyline, true, 2, kRouteFields,
     kRouteTemplates, 0},
    schema::kBarrierClasses[0],
    schema::kBarrierClasses[1],
    schema::kBarrierClasses[2],
};

}  // namespace

const SchemaDescriptor& TestSolver::Schema() noexcept {
    // Built at the first call and kept until the program ends, so callers may hold on to the
    // returned reference.
    static const SchemaDescriptor descriptor{kClasses, schema::kSharedCodedValueDomains,
                                             schema::kSharedRangeDomains, kMinimumSchemaVersion};
    return descriptor;
}

}  // namespace meridane::testing
