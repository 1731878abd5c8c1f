/*
 * Defines the constant rows that the solvers' schemas have in common and converts a table constant
 * into the VARIANT form the platform takes. The data builds up in layers: named field rows, then
 * arrays of pointers to them, then the barrier classes; the code entries feed the domain table in
 * the same way. Fields and domains are joined by the domain name alone, so both sides take it from
 * the same header constant. The spans at the end open the file-local tables to other code.
 */
#include "solver/SchemaTables.h"

#include <iterator>

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"

#include "resources/messages.h"

namespace meridane {

VARIANT TableValue::ToVariant() const noexcept {
    VARIANT value;
    // VariantInit sets VT_EMPTY, which is what a kind not handled by the switch would give.
    VariantInit(&value);
    switch (kind) {
        case Kind::kNull:
            value.vt = VT_NULL;
            break;
        case Kind::kSmallInteger:
            value.vt = VT_I2;
            value.iVal = static_cast<SHORT>(number);
            break;
        case Kind::kInteger:
            value.vt = VT_I4;
            // Exact, since a double holds each 32-bit integer without rounding:
            // Integer(2147483647) comes back as 2147483647.
            value.lVal = static_cast<LONG>(number);
            break;
        case Kind::kDouble:
            value.vt = VT_R8;
            value.dblVal = number;
            break;
        case Kind::kEmptyText:
            value.vt = VT_BSTR;
            value.bstrVal = SysAllocStringLen(u"", 0);
            break;
    }
    return value;
}

namespace schema {

namespace {

using host::FieldType;
using host::ShapeType;

// Passed to the platform unchanged with the usage of the barrier-type rows.
constexpr uint32_t kBarrierTypeUsage = 33;
// 1 | 8 = 9: an input field marked as not editable.
constexpr uint32_t kStatusUsage = FieldUsage::kInput | FieldUsage::kNotEditable;

}  // namespace

const FieldDefinition kSourceId =
    FieldRow(u"SourceID", FieldType::kInteger, TableValue::Integer(-1), kIn, kSourceIdDomain);
// The default -1 is also the lower bound of the SourceOID range domain; raising that bound would
// put the default outside it.
const FieldDefinition kSourceOid =
    FieldRow(u"SourceOID", FieldType::kInteger, TableValue::Integer(-1), kIn, kSourceOidDomain);
const FieldDefinition kPosAlong =
    FieldRow(u"PosAlong", FieldType::kDouble, TableValue::Double(0.0), kIn, kPosAlongDomain);
// 2 is the left-side code of kSideOfEdgeEntries; 0 is no code of that domain.
const FieldDefinition kSideOfEdge =
    FieldRow(u"SideOfEdge", FieldType::kInteger, TableValue::Integer(2), kIn, kSideOfEdgeDomain);
const FieldDefinition kSnapX = FieldRow(u"SnapX", FieldType::kDouble, TableValue::Double(0.0), kOut, nullptr);
const FieldDefinition kSnapY = FieldRow(u"SnapY", FieldType::kDouble, TableValue::Double(0.0), kOut, nullptr);
const FieldDefinition kSnapZ = FieldRow(u"SnapZ", FieldType::kDouble, TableValue::Double(0.0), kOut, nullptr);
const FieldDefinition kDistanceToNetworkInMeters =
    FieldRow(u"DistanceToNetworkInMeters", FieldType::kDouble, TableValue::Double(0.0), kOut, nullptr);
const FieldDefinition kCurbApproach =
    FieldRow(u"CurbApproach", FieldType::kInteger, TableValue::Integer(0), kIn, kCurbApproachDomain);
// Shares its field name with kCurbApproach and differs in the domain alone, so a class lists one
// of the two.
const FieldDefinition kCurbApproachNoUTurn =
    FieldRow(u"CurbApproach", FieldType::kInteger, TableValue::Integer(0), kIn, kCurbApproachNoUTurnDomain);
const FieldDefinition kStatus =
    FieldRow(u"Status", FieldType::kInteger, TableValue::Integer(0), kStatusUsage, kLocationStatusDomain);
const FieldDefinition kLocationRangesBarrierType = FieldRow(u"BarrierType",
                                                            FieldType::kInteger,
                                                            TableValue::Integer(0),
                                                            kBarrierTypeUsage,
                                                            kLocationRangesBarrierTypeDomain);
// 1.0 is neutral for a factor, as 0.0 is for the added cost of the next row.
const FieldDefinition kAttributeScaleTemplate =
    FieldRow(u"Attr_", FieldType::kDouble, TableValue::Double(1.0), kIn, nullptr, 4);
const FieldDefinition kAttributeCostTemplate =
    FieldRow(u"Attr_", FieldType::kDouble, TableValue::Double(0.0), kIn, nullptr, 4);

const FieldDefinition kBarrierName =
    FieldRow(u"Name", FieldType::kString, TableValue::Null(), kIn, nullptr, 4, kLocationNameLength);
const FieldDefinition kFullEdge =
    FieldRow(u"FullEdge", FieldType::kInteger, TableValue::Integer(0), kIn, kBooleanDomain, 4);
// Same field name as kLocationRangesBarrierType, but its codes are 0 and 2 where that one has 0
// and 1.
const FieldDefinition kLocationBarrierType = FieldRow(u"BarrierType",
                                                      FieldType::kInteger,
                                                      TableValue::Integer(0),
                                                      kBarrierTypeUsage,
                                                      kLocationBarrierTypeDomain,
                                                      4);
const FieldDefinition kLocations = FieldRow(u"Locations", FieldType::kBlob, TableValue::Null(), kIn, nullptr);

const FieldDefinition kLocationName =
    FieldRow(u"Name", FieldType::kString, TableValue::Null(), kIn, nullptr, 1, kLocationNameLength);
const FieldDefinition kRouteName =
    FieldRow(u"Name", FieldType::kString, TableValue::Null(), kInOut, nullptr, 1, kRouteNameLength);
// Equal to kAttributeCostTemplate but for its minimum version, 0 in place of 4.
const FieldDefinition kAddedCostTemplate =
    FieldRow(u"Attr_", FieldType::kDouble, TableValue::Double(0.0), kIn);
// Written out in full because FieldRow sets templateMarker to false; here it is true and
// networkAttributesOnly stays false.
const FieldDefinition kCutoffTemplate = {
    u"Cutoff_", FieldType::kDouble, TableValue::Null(), kIn, true, false, nullptr, 0, 0};
const FieldDefinition kTotalTemplate = FieldRow(u"Total_", FieldType::kDouble, TableValue::Null(), kOut);

namespace {

// Name, FullEdge and BarrierType start at version 4, so a request for version 3 takes six of these
// nine fields.
const FieldDefinition* const kPointBarrierFields[] = {
    &kBarrierName, &kSourceId, &kSourceOid,           &kPosAlong, &kSideOfEdge, &kCurbApproachNoUTurn,
    &kStatus,      &kFullEdge, &kLocationBarrierType,
};
const FieldDefinition* const kPointBarrierTemplates[] = {&kAttributeCostTemplate};
const FieldDefinition* const kLineAndPolygonBarrierFields[] = {&kBarrierName, &kLocations,
                                                               &kLocationRangesBarrierType};
const FieldDefinition* const kLineAndPolygonBarrierTemplates[] = {&kAttributeScaleTemplate};

// The last column is the minimum version: a request for version 3 takes Barriers alone, one for
// version 4 takes the three classes. The line and polygon classes share their fields and
// templates, so a change to those arrays alters both.
const ClassDefinitionRecord kBarrierClassTable[] = {
    {u"Barriers", &CLSID_PointLocationFeature, true, false, 0, 0, ShapeType::kPoint, false, kInputShapeUsage,
     kPointBarrierFields, kPointBarrierTemplates, 0},
    {u"PolylineBarriers", &CLSID_LineAndPolygonLocationFeature, true, false, 0, 0, ShapeType::kPolyline,
     false, kInputShapeUsage, kLineAndPolygonBarrierFields, kLineAndPolygonBarrierTemplates, 4},
    {u"PolygonBarriers", &CLSID_LineAndPolygonLocationFeature, true, false, 0, 0, ShapeType::kPolygon, false,
     kInputShapeUsage, kLineAndPolygonBarrierFields, kLineAndPolygonBarrierTemplates, 4},
};

const CodedValueEntry kSideOfEdgeEntries[] = {{kMsgRightSide, 1, 0}, {kMsgLeftSide, 2, 0}};
// The no-U-turn code starts at version 4; below that this domain offers the same three codes as
// kCurbApproachNoUTurnEntries.
const CodedValueEntry kCurbApproachEntries[] = {
    {kMsgEitherSideOfVehicle, 0, 0},
    {kMsgRightSideOfVehicle, 1, 0},
    {kMsgLeftSideOfVehicle, 2, 0},
    {kMsgNoUTurn, 3, 4},
};
const CodedValueEntry kCurbApproachNoUTurnEntries[] = {
    {kMsgEitherSideOfVehicle, 0, 0},
    {kMsgRightSideOfVehicle, 1, 0},
    {kMsgLeftSideOfVehicle, 2, 0},
};
const CodedValueEntry kLocationStatusEntries[] = {
    {kMsgStatusOk, 0, 0},
    {kMsgStatusNotLocated, 1, 0},
    {kMsgStatusElementNotLocated, 2, 0},
    {kMsgStatusElementNotTraversable, 3, 0},
    {kMsgStatusInvalidFieldValues, 4, 0},
    {kMsgStatusNotReached, 5, 0},
    {kMsgStatusTimeWindowViolation, 6, 0},
    {kMsgStatusNotLocatedOnClosest, 7, 0},
};
const CodedValueEntry kBooleanEntries[] = {{kMsgFalse, 0, 0}, {kMsgTrue, 1, 0}};
// The codes are what a BarrierType field stores, so the gap at 1 has to stay.
const CodedValueEntry kLocationBarrierTypeEntries[] = {{kMsgRestriction, 0, 0}, {kMsgAddedCost, 2, 0}};
const CodedValueEntry kLocationRangesBarrierTypeEntries[] = {{kMsgRestriction, 0, 0}, {kMsgScaledCost, 1, 0}};

// A domain has to start no later than the fields that name it: TQBoolean starts at 3, and
// FullEdge, which names it here, at 4.
const CodedValueDomainDefinition kSharedCodedValueDomainTable[] = {
    {kSideOfEdgeDomain, kSideOfEdgeEntries, 0, 0},
    {kCurbApproachDomain, kCurbApproachEntries, 0, 0},
    {kCurbApproachNoUTurnDomain, kCurbApproachNoUTurnEntries, 0, 0},
    {kLocationStatusDomain, kLocationStatusEntries, 0, 0},
    {kBooleanDomain, kBooleanEntries, 0, 3},
    {kLocationBarrierTypeDomain, kLocationBarrierTypeEntries, 0, 4},
    {kLocationRangesBarrierTypeDomain, kLocationRangesBarrierTypeEntries, 0, 4},
};

const RangeDomainDefinition kSharedRangeDomainTable[] = {
    {kSourceOidDomain, FieldType::kInteger, TableValue::Integer(-1), TableValue::Integer(2147483647), 0},
    {kPosAlongDomain, FieldType::kDouble, TableValue::Double(0.0), TableValue::Double(1.0), 0},
};

}  // namespace

// Each span takes its length from its array, so a new row needs no count changed, and the arrays'
// static storage keeps the spans valid for the whole run.
const std::span<const ClassDefinitionRecord> kBarrierClasses = kBarrierClassTable;
const std::span<const CodedValueDomainDefinition> kSharedCodedValueDomains = kSharedCodedValueDomainTable;
const std::span<const RangeDomainDefinition> kSharedRangeDomains = kSharedRangeDomainTable;

}  // namespace schema

}  // namespace meridane
