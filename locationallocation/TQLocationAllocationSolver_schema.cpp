// The location-allocation solver's classes: Facilities and DemandPoints (input points whose result fields
// the solve writes), LALines (the allocation lines) and the shared barrier classes, over the shared domains
// and the facility-type and impedance-transformation domains.

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"

#include "locationallocation/TQLocationAllocationSolver.h"
#include "resources/messages.h"
#include "solver/SchemaTables.h"

namespace meridane {

namespace {

using host::FieldType;
using host::ShapeType;

using schema::kIn;
using schema::kOut;

// The schema version that brought the facilities' capacities.
constexpr int32_t kCapacityVersion = 5;
// Passed to the platform unchanged on the demand points' group names.
constexpr uint32_t kGroupNameUsage = 33;

// Each domain name is used twice, in the field that refers to the domain and in the domain table
// at the end, so one constant keeps the two spellings equal.
constexpr const char16_t* kFacilityTypeDomain = u"FacilityTypeDomain";
constexpr const char16_t* kImpedanceTransformationDomain = u"ImpedanceTransformationDomain";

constexpr TableValue kNull = TableValue::Null();

// Covers double fields, which carry no domain here. The last argument is the schema version that
// brought the field. Only Capacity passes one; the others keep 0.
constexpr FieldDefinition Number(const char16_t* name,
                                 TableValue value,
                                 uint32_t usage,
                                 int32_t version = 0) noexcept {
    return FieldRow(name, FieldType::kDouble, value, usage, nullptr, version);
}

// The fourth argument here is the domain, not a version as in Number. Integer leaves FieldRow's
// version at its default.
constexpr FieldDefinition Integer(const char16_t* name,
                                  TableValue value,
                                  uint32_t usage,
                                  const char16_t* domain = nullptr) noexcept {
    return FieldRow(name, FieldType::kInteger, value, usage, domain);
}

// A template of one field per network attribute.
constexpr FieldDefinition Template(const char16_t* name, uint32_t usage, bool perAttribute) noexcept {
    // The braces fill FieldDefinition by position, so a change to the order of its members must be
    // matched here. A template is a double that starts null and has no domain.
    return {name, FieldType::kDouble, kNull, usage, perAttribute, false, nullptr, 0, 0};
}

// The three name fields carry the same version that Schema() hands over as the solver's minimum,
// so raising that constant moves both.
constexpr int32_t kMinimumNameVersion = TQLocationAllocationSolver::kMinimumSchemaVersion;

// Shared by Facilities and DemandPoints, so a change to its length or version reaches both
// classes.
constexpr FieldDefinition kInputName = FieldRow(
    u"Name", FieldType::kString, kNull, kIn, nullptr, kMinimumNameVersion, schema::kLocationNameLength);
// Also called "Name", but written by the solve and sized like a route name instead of a location
// name.
constexpr FieldDefinition kLineName = FieldRow(
    u"Name", FieldType::kString, kNull, kOut, nullptr, kMinimumNameVersion, schema::kRouteNameLength);
constexpr FieldDefinition kGroupName = FieldRow(u"GroupName",
                                                FieldType::kString,
                                                kNull,
                                                kGroupNameUsage,
                                                nullptr,
                                                kMinimumNameVersion,
                                                schema::kLocationNameLength);

// ---- Facilities

constexpr FieldDefinition kFacilityType =
    Integer(u"FacilityType", TableValue::Integer(0), kIn, kFacilityTypeDomain);
// Shared by Facilities and DemandPoints. The default of 1.0 makes points without a weight of their
// own count equally, where 0.0 would take them out of any weighted sum.
constexpr FieldDefinition kInputWeight = Number(u"Weight", TableValue::Double(1.0), kIn);
constexpr FieldDefinition kCapacity = Number(u"Capacity", kNull, kIn, kCapacityVersion);
// The two demand results of a facility start at 0, so one that receives no demand reads as zero
// and not as unknown. The results on the demand points start null instead.
constexpr FieldDefinition kDemandCount = Integer(u"DemandCount", TableValue::Integer(0), kOut);
constexpr FieldDefinition kDemandWeight = Number(u"DemandWeight", TableValue::Double(0.0), kOut);
constexpr FieldDefinition kTotal = Template(u"Total_", kOut, true);
constexpr FieldDefinition kTotalWeighted = Template(u"TotalWeighted_", kOut, true);
// Has the same prefix as kTotal but the opposite perAttribute flag, so the two can't be merged:
// Facilities uses kTotal and LALines uses this one.
constexpr FieldDefinition kLineTotal = Template(u"Total_", kOut, false);

const FieldDefinition* const kFacilityFields[] = {
    &kInputName,        &kFacilityType,       &kInputWeight,          &kCapacity,
    &kDemandCount,      &kDemandWeight,       &schema::kSourceId,     &schema::kSourceOid,
    &schema::kPosAlong, &schema::kSideOfEdge, &schema::kCurbApproach, &schema::kStatus,
    &schema::kSnapX,    &schema::kSnapY,      &schema::kSnapZ,        &schema::kDistanceToNetworkInMeters,
};
const FieldDefinition* const kFacilityTemplates[] = {&kTotal, &kTotalWeighted};

// ---- DemandPoints

constexpr FieldDefinition kFacilityId = Integer(u"FacilityID", kNull, kOut);
// Null until the solve writes it, like FacilityID, which keeps an unallocated point distinct from
// one allocated with weight 0.
constexpr FieldDefinition kAllocatedWeight = Number(u"AllocatedWeight", kNull, kOut);
constexpr FieldDefinition kImpedanceTransformation =
    Integer(u"ImpedanceTransformation", kNull, kIn, kImpedanceTransformationDomain);
constexpr FieldDefinition kImpedanceParameter = Number(u"ImpedanceParameter", kNull, kIn);

// The rows point at definitions with static storage, several of which also serve Facilities or
// LALines. Editing a shared definition therefore changes each class that lists it.
const FieldDefinition* const kDemandPointFields[] = {
    &kInputName,
    &kInputWeight,
    &kFacilityId,
    &kAllocatedWeight,
    &kGroupName,
    &kImpedanceTransformation,
    &kImpedanceParameter,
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
const FieldDefinition* const kDemandPointTemplates[] = {&schema::kCutoffTemplate};

// ---- LALines

constexpr FieldDefinition kDemandId = Integer(u"DemandID", kNull, kOut);
// Kept apart from kInputWeight despite the equal name: on a line the weight is a result and starts
// null, with no default of 1.0.
constexpr FieldDefinition kLineWeight = Number(u"Weight", kNull, kOut);

const FieldDefinition* const kLineFields[] = {&kLineName, &kFacilityId, &kDemandId, &kLineWeight};
// Mixes the two kinds of template: "TotalWeighted_" is the per-attribute one that Facilities uses
// too, while "Total_" is the line's own variant.
const FieldDefinition* const kLineTemplates[] = {&kTotalWeighted, &kLineTotal};

// The fifth value is the minimum row count: 1 for each of the two input classes, 0 for the lines,
// which exist only after a solve. The barrier records are copied one by one because an array can't
// be spliced into an initializer, so a record added to the shared table needs its own line here.
const ClassDefinitionRecord kClasses[] = {
    {u"Facilities", &CLSID_PointLocationFeature, true, true, 1, 0, ShapeType::kPoint, false,
     schema::kInputShapeUsage, kFacilityFields, kFacilityTemplates, 0},
    {u"DemandPoints", &CLSID_PointLocationFeature, true, true, 1, 0, ShapeType::kPoint, false,
     schema::kInputShapeUsage, kDemandPointFields, kDemandPointTemplates, 0},
    {u"LALines", &CLSID_Feature, false, true, 0, 0, ShapeType::kPolyline, false, schema::kOutputShapeUsage,
     kLineFields, kLineTemplates, 0},
    schema::kBarrierClasses[0],
    schema::kBarrierClasses[1],
    schema::kBarrierClasses[2],
};

// ---- Domains: the shared ones, then the solver's own.

const CodedValueEntry kFacilityTypeEntries[] = {
    {kMsgFacilityTypeCandidate, 0, 0},
    {kMsgFacilityTypeRequired, 1, 0},
    {kMsgFacilityTypeCompetitor, 2, 0},
    {kMsgFacilityTypeChosen, 3, 0},
};
// The middle number is the code a row stores, so 1 in ImpedanceTransformation means power.
// Renumbering would change the meaning of rows already saved. The field itself defaults to null,
// which is none of these codes.
const CodedValueEntry kImpedanceTransformationEntries[] = {
    {kMsgTransformationLinear, 0, 0},
    {kMsgTransformationPower, 1, 0},
    {kMsgTransformationExponential, 2, 0},
};

// The descriptor takes one table, so the shared domains are repeated by index ahead of the
// solver's own two. A field naming a domain that is absent here would refer to nothing in this
// schema.
const CodedValueDomainDefinition kCodedValueDomains[] = {
    schema::kSharedCodedValueDomains[0],
    schema::kSharedCodedValueDomains[1],
    schema::kSharedCodedValueDomains[2],
    schema::kSharedCodedValueDomains[3],
    schema::kSharedCodedValueDomains[4],
    schema::kSharedCodedValueDomains[5],
    schema::kSharedCodedValueDomains[6],
    {kFacilityTypeDomain, kFacilityTypeEntries, 0, 0},
    {kImpedanceTransformationDomain, kImpedanceTransformationEntries, 0, 0},
};

}  // namespace

// The descriptor is built on the first call and lives until the program ends, so callers may keep
// the reference. The tables it is built from have static storage as well.
const SchemaDescriptor& TQLocationAllocationSolver::Schema() noexcept {
    static const SchemaDescriptor descriptor{kClasses, kCodedValueDomains, schema::kSharedRangeDomains,
                                             kMinimumSchemaVersion};
    return descriptor;
}

}  // namespace meridane
