#pragma once

// The constant schema tables in which every solver describes its solve context: its input and output
// classes, their fields and the domains of those fields, and the shared definitions that every solver's
// tables contain (network-location fields, the three barrier classes, the location domains).
//
// Every class, field row, domain and domain entry carries a minimum schema version; a request for version v
// takes exactly the items whose minimum is at most v. The tables are constant data: nothing changes at run
// time.

#include <cstdint>
#include <span>

#include "host/interfaces/data.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"

namespace meridane {

// The schema version of the solvers' own context creation, schema update and rebinding.
inline constexpr int32_t kCurrentSchemaVersion = 202;

// Whether an item of that minimum version takes part in a request for version.
constexpr bool IsSelected(int32_t minimumVersion, int32_t version) noexcept {
    return version >= minimumVersion;
}

// Usage flags of a field row (bits 16 and 32 are passed on to the platform unchanged).
struct FieldUsage {
    static constexpr uint32_t kInput = 1;
    static constexpr uint32_t kOutput = 2;
    static constexpr uint32_t kHidden = 4;
    static constexpr uint32_t kNotEditable = 8;
};

// A constant value of a table: a default value or a range bound. Null means no value (and makes a field
// nullable); the empty text is the default of a text field that must hold one.
struct TableValue {
    enum class Kind : uint8_t {
        kNull,
        kSmallInteger,
        kInteger,
        kDouble,
        kEmptyText
    };

    Kind kind = Kind::kNull;
    double number = 0.0;

    static constexpr TableValue Null() noexcept { return {}; }

    static constexpr TableValue SmallInteger(int16_t value) noexcept {
        return {Kind::kSmallInteger, double(value)};
    }

    static constexpr TableValue Integer(int32_t value) noexcept { return {Kind::kInteger, double(value)}; }

    static constexpr TableValue Double(double value) noexcept { return {Kind::kDouble, value}; }

    static constexpr TableValue EmptyText() noexcept { return {Kind::kEmptyText, 0.0}; }

    bool IsNull() const noexcept { return kind == Kind::kNull; }

    // VT_NULL, VT_I2, VT_I4, VT_R8 or VT_BSTR (the caller clears it; a BSTR that cannot be allocated is
    // null, which reads as empty too).
    VARIANT ToVariant() const noexcept;
};

// One field row. A template row's name is a prefix: it stands for one field per attribute name.
struct FieldDefinition {
    const char16_t* name;
    LONG type;  // host::FieldType
    TableValue defaultValue;
    uint32_t usage;  // FieldUsage
    // Set by some solver tables on template rows; the schema code does not read it.
    bool templateMarker;
    // On a template row: fields only for the attribute names the network dataset has.
    bool networkAttributesOnly;
    const char16_t* domainName;  // or null
    int32_t minimumVersion;
    // The text length of a string field; 0 is the default of 128.
    int32_t length;
};

// A row that is no template, of the given length (0: the default).
constexpr FieldDefinition FieldRow(const char16_t* name,
                                   LONG type,
                                   TableValue defaultValue,
                                   uint32_t usage,
                                   const char16_t* domain = nullptr,
                                   int32_t minimumVersion = 0,
                                   int32_t length = 0) noexcept {
    return {name, type, defaultValue, usage, false, false, domain, minimumVersion, length};
}

struct ClassDefinitionRecord {
    const char16_t* name;
    // The platform class of the rows: the plain row class without geometry, else one of the feature classes.
    const CLSID* classId;
    bool isInput;
    bool isOutput;
    int32_t minimumCount;
    int32_t maximumCount;
    LONG geometryType;  // host::ShapeType
    // On a polyline class: the shape field is measure-aware.
    bool routeMeasure;
    uint32_t shapeUsage;
    std::span<const FieldDefinition* const> fields;
    // Template rows (usage 1 or 2 only), expanded per attribute name by the schema update.
    std::span<const FieldDefinition* const> templates;
    int32_t minimumVersion;
};

struct CodedValueEntry {
    // The code's display name is this message of the localised resource module.
    uint32_t messageId;
    int32_t code;
    int32_t minimumVersion;
};

struct CodedValueDomainDefinition {
    const char16_t* name;
    std::span<const CodedValueEntry> entries;
    // Non-zero: a bit-mask domain whose entries are its bits in order.
    uint32_t bitMask;
    int32_t minimumVersion;
};

struct RangeDomainDefinition {
    const char16_t* name;
    LONG fieldType;
    TableValue minimum;
    TableValue maximum;
    int32_t minimumVersion;
};

// One solver's schema. A request below its minimum version fails.
struct SchemaDescriptor {
    std::span<const ClassDefinitionRecord> classes;
    std::span<const CodedValueDomainDefinition> codedValueDomains;
    std::span<const RangeDomainDefinition> rangeDomains;
    int32_t minimumVersion;
};

// ---- The shared definitions every solver's tables contain.

namespace schema {

// The usage flags of most rows: input, output, and an output the user may edit.
inline constexpr uint32_t kIn = FieldUsage::kInput;
inline constexpr uint32_t kOut = FieldUsage::kOutput;
inline constexpr uint32_t kInOut = FieldUsage::kInput | FieldUsage::kOutput;
// The shape usage of the input classes and of the output classes.
inline constexpr uint32_t kInputShapeUsage = 1;
inline constexpr uint32_t kOutputShapeUsage = 2;
// The text lengths of a location's name and of an output route's or line's name.
inline constexpr int32_t kLocationNameLength = 500;
inline constexpr int32_t kRouteNameLength = 1024;

// Domain names.
inline constexpr const char16_t* kSourceIdDomain = u"SourceID";
inline constexpr const char16_t* kSourceOidDomain = u"SourceOID";
inline constexpr const char16_t* kPosAlongDomain = u"PosAlong";
inline constexpr const char16_t* kSideOfEdgeDomain = u"TQSideOfEdge";
inline constexpr const char16_t* kCurbApproachDomain = u"TQCurbApproach";
inline constexpr const char16_t* kCurbApproachNoUTurnDomain = u"TQCurbApproachNoUTurn";
inline constexpr const char16_t* kLocationStatusDomain = u"TQLocationStatus";
inline constexpr const char16_t* kBooleanDomain = u"TQBoolean";
inline constexpr const char16_t* kLocationBarrierTypeDomain = u"TQLocationBarrierType";
inline constexpr const char16_t* kLocationRangesBarrierTypeDomain = u"TQLocationRangesBarrierType";

// Network-location field rows of the input classes and the barrier classes.
extern const FieldDefinition kSourceId;
extern const FieldDefinition kSourceOid;
extern const FieldDefinition kPosAlong;
extern const FieldDefinition kSideOfEdge;
extern const FieldDefinition kSnapX;
extern const FieldDefinition kSnapY;
extern const FieldDefinition kSnapZ;
extern const FieldDefinition kDistanceToNetworkInMeters;
extern const FieldDefinition kCurbApproach;
extern const FieldDefinition kCurbApproachNoUTurn;
extern const FieldDefinition kStatus;
extern const FieldDefinition kLocationRangesBarrierType;
// "Attr_" templates: a scale factor (line and polygon barriers) and an added cost (point barriers).
extern const FieldDefinition kAttributeScaleTemplate;
extern const FieldDefinition kAttributeCostTemplate;

// Rows of the solvers' own classes: the Name of an input location (from version 1) and of an output route
// or line (editable, from version 1), the "Attr_" added cost of an input location, the "Cutoff_" template
// (with the table marker) and the "Total_" output template.
extern const FieldDefinition kLocationName;
extern const FieldDefinition kRouteName;
extern const FieldDefinition kAddedCostTemplate;
extern const FieldDefinition kCutoffTemplate;
extern const FieldDefinition kTotalTemplate;

// Rows of the barrier classes only.
extern const FieldDefinition kBarrierName;
extern const FieldDefinition kFullEdge;
extern const FieldDefinition kLocationBarrierType;
extern const FieldDefinition kLocations;

// Barriers, PolylineBarriers and PolygonBarriers.
extern const std::span<const ClassDefinitionRecord> kBarrierClasses;
// The seven coded-value domains that begin every solver's list, and the two range domains.
extern const std::span<const CodedValueDomainDefinition> kSharedCodedValueDomains;
extern const std::span<const RangeDomainDefinition> kSharedRangeDomains;

}  // namespace schema

}  // namespace meridane
