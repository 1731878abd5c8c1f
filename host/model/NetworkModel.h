#pragma once

// The plain network model behind a network dataset: spatial reference, sources with their features,
// attributes with units, parameters, evaluators and time profiles, junctions, edges, turns, time-zone rules
// and travel modes. NetworkBuilder makes it (directly, or for the grid generator and the text and DIMACS
// readers); once built it never changes and is shared read-only (std::shared_ptr<const NetworkModel>), so any
// thread may read it.
//
// Conventions every reader relies on:
// - Element ids (EIDs) are dense from 1 per element type, in builder order; Junction(eid) and friends take
//   1 <= eid <= count. Source ids are positive; every network has one system-junctions source.
// - Attributes are kept in declaration order; their ids are the index plus AttributeIdBase() (1 unless the
//   builder numbered them from 0). Every method below takes the attribute index, not the id.
// - Values are doubles: costs and descriptors as given (a negative cost means "not traversable"),
// restrictions
//   0 or 1, hierarchy levels and time-zone indexes whole numbers.
// - An edge is digitised from its from-junction to its to-junction; direction Along follows that, Against
// runs
//   back. It covers [FromPosition, ToPosition] of its source feature (fractions of the feature's length).

#include <cassert>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/geometry/model.h"

namespace host {

enum class ElementType : int32_t {
    Junction = 1,
    Edge = 2,
    Turn = 3,
};

enum class SourceType : int32_t {
    JunctionFeatures = 1,
    EdgeFeatures = 2,
    TurnFeatures = 3,
    SystemJunctions = 4,
};

enum class AttributeUsage : int32_t {
    Cost = 0,
    Descriptor = 1,
    Restriction = 2,
    Hierarchy = 3,
};

// Unit codes of attributes: lengths share the linear unit codes of spatial references, times follow from 20.
enum class Units : int32_t {
    Unknown = 0,
    Inches = 1,
    Points = 2,
    Feet = 3,
    Yards = 4,
    Miles = 5,
    NauticalMiles = 6,
    Millimeters = 7,
    Centimeters = 8,
    Meters = 9,
    Kilometers = 10,
    DecimalDegrees = 11,
    Decimeters = 12,
    Seconds = 20,
    Minutes = 21,
    Hours = 22,
    Days = 23,
};

bool IsValidUnits(int32_t code) noexcept;

enum class AttributeDataType : int32_t {
    Double = 0,
    Boolean = 1,
    Integer = 2,
};

enum class Direction : int32_t {
    None = 0,
    Along = 1,
    Against = 2,
};

inline constexpr Direction Opposite(Direction direction) noexcept {
    return direction == Direction::Along     ? Direction::Against
           : direction == Direction::Against ? Direction::Along
                                             : Direction::None;
}

enum class SpatialReferenceKind : int32_t {
    Unknown = 0,
    Projected = 1,
    Geographic = 2,
};

struct SpatialReferenceSpec {
    SpatialReferenceKind kind = SpatialReferenceKind::Projected;
    // The linear unit code for projected references (9 metres by default), 11 for geographic ones.
    int32_t unit = static_cast<int32_t>(Units::Meters);
    // Coordinates closer than this are the same point (map units).
    double resolution = 0.001;
};

// The network kinds: 2 is the plain network; 1 and 3 switch on the optional element features.
inline constexpr uint32_t kKindChains = 1;
inline constexpr uint32_t kKindPlain = 2;
inline constexpr uint32_t kKindCompanions = 3;

// The cost written for a direction that cannot be travelled.
inline constexpr double kNotTraversable = -1.0;

// Time-zone index of an element without a zone; conversions with it are the identity.
inline constexpr int32_t kNoTimeZone = 0;

// Parameter usages: 1 marks the restriction usage factor (< 0 prohibits, >= 0 scales).
inline constexpr int32_t kParameterUsageGeneral = 0;
inline constexpr int32_t kParameterUsageRestriction = 1;

inline constexpr char kRestrictionUsageParameter[] = "RestrictionUsage";
inline constexpr double kDefaultRestrictionUsage = -1.0;

// monostate: no value.
using ParameterValue = std::variant<std::monostate, double, bool, std::string>;

struct AttributeParameter {
    std::string name;
    int32_t usage = kParameterUsageGeneral;
    ParameterValue value;
    ParameterValue defaultValue;
};

enum class EvaluatorKind : int32_t {
    // The element's stored value.
    Field = 0,
    // The same value for every element it covers.
    Constant = 1,
    // Restrictions only: TRUE when the element's value of a descriptor exceeds a parameter of this attribute.
    Threshold = 2,
};

// Which evaluator values the elements of one element type, source and direction. sourceId 0 covers every
// source of the element type, direction None both directions (junctions and turns have no direction). For
// an element the most specific assignment wins: its source and direction, its source, every source and its
// direction, every source. Without one, edges read their field, and junctions and turns read their field when
// the builder stored values of that type, else the constant 0 (FALSE for restrictions).
struct EvaluatorAssignment {
    ElementType elementType = ElementType::Edge;
    int32_t sourceId = 0;
    Direction direction = Direction::None;
    EvaluatorKind kind = EvaluatorKind::Field;
    double constant = 0.0;
    // Threshold: the descriptor's attribute index and the name of this attribute's parameter.
    int32_t thresholdAttribute = -1;
    std::string thresholdParameter;

    static EvaluatorAssignment Field(ElementType type, int32_t source, Direction direction);

    static EvaluatorAssignment Constant(ElementType type, int32_t source, Direction direction, double value);

    static EvaluatorAssignment Threshold(
        ElementType type, int32_t source, Direction direction, int32_t descriptor, std::string parameter);
};

// The value of a transition that no stored turn covers. ByAngle bins the deviation from straight on at the
// junction (degrees, counter-clockwise positive, in (-180, 180]): straight [-45, 45], left (45, 135],
// right [-135, -45), reverse beyond 135 either way.
struct DefaultTurnRule {
    enum class Kind : int32_t {
        Constant = 0,
        ByAngle = 1,
    };

    Kind kind = Kind::Constant;
    double constant = 0.0;
    double straight = 0.0;
    double left = 0.0;
    double right = 0.0;
    double reverse = 0.0;

    double ValueForDeviation(double degrees) const noexcept;
};

inline constexpr int32_t kMinutesPerWeek = 7 * 24 * 60;

// A weekly profile of one attribute over the elements of one element type (all of them, or the listed EIDs).
// Slice k covers minutes [k * sliceMinutes, (k + 1) * sliceMinutes) of the local week, which begins on
// Sunday at 00:00; the factors repeat when there are fewer than the week holds, so 96 quarter-hour factors
// make a daily profile. Costs are multiplied by the slice's factor; a restriction is TRUE in a slice whose
// factor is not 0.
struct TimeProfile {
    ElementType elementType = ElementType::Edge;
    std::vector<int32_t> elements;
    int32_t sliceMinutes = 15;
    std::vector<double> factors;

    // The factor at a local OLE date. Usage 1: t starts the traversal and the slice holding t applies; usage
    // 2: t ends it and the slice holding t - 1e-9 days applies, so an arrival on a slice boundary belongs to
    // the earlier slice.
    double FactorAt(double localDate, int32_t usage) const noexcept;

    bool Covers(ElementType type, int32_t eid) const noexcept;
};

// A daylight-saving rule: it starts in startMonth (1-12) on the startWeek-th (1-4, 5 = last) startWeekday
// (0 Sunday .. 6 Saturday) at startMinute local standard time, ends likewise, and shifts clocks by
// shiftMinutes.
struct DaylightRule {
    int32_t startMonth = 3;
    int32_t startWeek = 2;
    int32_t startWeekday = 0;
    int32_t startMinute = 120;
    int32_t endMonth = 11;
    int32_t endWeek = 1;
    int32_t endWeekday = 0;
    int32_t endMinute = 120;
    int32_t shiftMinutes = 60;
};

// Zone indexes are dense from 1 in declaration order.
struct TimeZoneRule {
    // UTC offset of standard time in minutes (local = UTC + offset).
    int32_t offsetMinutes = 0;
    std::optional<DaylightRule> daylight;
};

struct NetworkAttribute {
    int32_t id = 0;
    std::string name;
    AttributeUsage usage = AttributeUsage::Cost;
    Units units = Units::Unknown;
    AttributeDataType dataType = AttributeDataType::Double;
    bool useByDefault = false;
    std::vector<AttributeParameter> parameters;
    std::vector<EvaluatorAssignment> evaluators;
    // Absent: implicit turns are worth 0 (FALSE).
    std::optional<DefaultTurnRule> defaultTurn;
    std::vector<TimeProfile> profiles;
    // Hierarchy attributes: the number of levels L and the largest value of each level 1 .. L - 1.
    int32_t hierarchyLevelCount = 0;
    std::vector<int32_t> hierarchyMaxValues;

    // Stored values by element index (EID - 1); a column is empty when nothing of that element type was
    // stored, and then reads as 0.
    std::vector<double> junctionValues;
    std::vector<double> alongValues;
    std::vector<double> againstValues;
    std::vector<double> turnValues;

    // Index of the parameter with this name (ignoring case), or -1.
    int32_t FindParameter(std::string_view parameterName) const;
};

struct NetworkSource {
    int32_t id = 0;
    std::string name;
    ElementType elementType = ElementType::Edge;
    SourceType sourceType = SourceType::EdgeFeatures;
    bool locatable = true;
    // Feature OIDs run from 1 to featureCount.
    int32_t featureCount = 0;
    // The elements of feature k are featureElements[featureOffsets[k - 1] .. featureOffsets[k]), edges in
    // order of position along the feature.
    std::vector<int32_t> featureOffsets;
    std::vector<int32_t> featureElements;
};

struct Junction {
    double x = 0.0;
    double y = 0.0;
    // NaN when the junction has no elevation.
    double z = platform::geom::kNaN;
    int32_t sourceId = 0;
    int32_t featureOid = 0;
};

// A monotone map from the fraction along the digitised edge to the source position; it starts at
// (0, FromPosition) and ends at (1, ToPosition).
struct PositionMapPoint {
    double fraction = 0.0;
    double position = 0.0;
};

struct Edge {
    int32_t fromJunction = 0;
    int32_t toJunction = 0;
    int32_t sourceId = 0;
    int32_t featureOid = 0;
    double fromPosition = 0.0;
    double toPosition = 1.0;
    // A polyline from the from-junction to the to-junction.
    platform::geom::Geometry geometry;
    bool skip = false;
    // Kind 3: no shape in traversal results, a companion element over [companionFrom, companionTo], and a
    // non-linear position map (empty: linear).
    bool shapeless = false;
    int32_t companion = 0;
    double companionFrom = 0.0;
    double companionTo = 0.0;
    std::vector<PositionMapPoint> positionMap;
};

struct DirectedEdge {
    int32_t eid = 0;
    Direction direction = Direction::Along;

    friend bool operator==(const DirectedEdge&, const DirectedEdge&) = default;
};

// A directed edge as seen from one of its junctions, with the junction at its other end: what listing the
// ways on from a junction reads, kept together so that a search does not fetch whole edge records.
struct JunctionLink {
    DirectedEdge edge;
    int32_t farJunction = 0;
};

// Two or more directed edges, each starting where the one before ends.
struct Turn {
    int32_t sourceId = 0;
    int32_t featureOid = 0;
    std::vector<DirectedEdge> edges;
};

class NetworkModel {
public:
    const std::string& Name() const noexcept { return name_; }

    uint32_t Kind() const noexcept { return kind_; }

    const SpatialReferenceSpec& SpatialReference() const noexcept { return spatialReference_; }

    // Whether any junction has an elevation.
    bool HasZ() const noexcept { return hasZ_; }

    // The envelope of all junctions and edge geometries; empty for an empty network.
    const platform::geom::Envelope& Extent() const noexcept { return extent_; }

    int32_t AttributeIdBase() const noexcept { return attributeIdBase_; }

    // Different for every Build() in the process, never 0.
    uint32_t BuildHash() const noexcept { return buildHash_; }

    // Seconds since 1970 when the model was built (32-bit, as the build time stamp is recorded).
    uint32_t BuildTime() const noexcept { return buildTime_; }

    // Sources.

    std::span<const NetworkSource> Sources() const noexcept { return sources_; }

    const NetworkSource* FindSource(int32_t sourceId) const noexcept;

    // Exact name; null when absent.
    const NetworkSource* FindSourceByName(std::string_view sourceName) const noexcept;

    const NetworkSource& SystemJunctionSource() const noexcept;

    // The elements of one feature (edges in position order); empty for an unknown source or OID.
    std::span<const int32_t> FeatureElements(int32_t sourceId, int32_t oid) const noexcept;

    // Attributes.

    std::span<const NetworkAttribute> Attributes() const noexcept { return attributes_; }

    int32_t AttributeCount() const noexcept { return static_cast<int32_t>(attributes_.size()); }

    const NetworkAttribute& Attribute(int32_t index) const noexcept {
        assert(index >= 0 && index < AttributeCount());
        return attributes_[static_cast<size_t>(index)];
    }

    // Index of the attribute with this name, ignoring case; -1 when absent.
    int32_t FindAttribute(std::string_view attributeName) const;

    // The first hierarchy attribute and the time-zone attribute; -1 when there is none.
    int32_t HierarchyAttribute() const noexcept;

    int32_t TimeZoneAttribute() const noexcept { return timeZoneAttribute_; }

    std::span<const TimeZoneRule> TimeZones() const noexcept { return timeZones_; }

    // Travel modes as JSON object texts, in declaration order.
    std::span<const std::string> TravelModes() const noexcept { return travelModes_; }

    // Elements.

    int32_t JunctionCount() const noexcept { return static_cast<int32_t>(junctions_.size()); }

    int32_t EdgeCount() const noexcept { return static_cast<int32_t>(edges_.size()); }

    int32_t TurnCount() const noexcept { return static_cast<int32_t>(turns_.size()); }

    // The largest EID of the type; 0 for any other type value.
    int32_t ElementCount(ElementType type) const noexcept {
        switch (type) {
            case ElementType::Junction:
                return JunctionCount();
            case ElementType::Edge:
                return EdgeCount();
            case ElementType::Turn:
                return TurnCount();
        }
        return 0;
    }

    const Junction& JunctionAt(int32_t eid) const noexcept;

    const Edge& EdgeAt(int32_t eid) const noexcept;

    const Turn& TurnAt(int32_t eid) const noexcept;

    // The edges touching a junction, ascending, a self-loop once.
    std::span<const int32_t> IncidentEdges(int32_t junction) const noexcept;

    // The directed edges that start at a junction (far junction: their end) and those that end there (far
    // junction: their start), by EID ascending, direction 1 before 2; a self-loop gives both directions.
    std::span<const JunctionLink> LinksLeaving(int32_t junction) const noexcept {
        return leaving_.Of(junction);
    }

    std::span<const JunctionLink> LinksEntering(int32_t junction) const noexcept {
        return entering_.Of(junction);
    }

    // The values a search reads on every link, kept beside the links in the same order: the stored values
    // of the cost, restriction and hierarchy attributes that value every edge by its field. LinkValueSlot
    // is an attribute's place in a link's values (-1 when it is not kept); LinkValues the values of a link
    // of LinksLeaving (entering false) or LinksEntering (entering true), read at their slots.
    int32_t LinkValueSlot(int32_t attribute) const noexcept {
        return attribute >= 0 && static_cast<size_t>(attribute) < linkValueSlots_.size()
                   ? linkValueSlots_[static_cast<size_t>(attribute)]
                   : -1;
    }

    const double* LinkValues(const JunctionLink& link, bool entering) const noexcept {
        const LinkTable& table = entering ? entering_ : leaving_;
        return table.values.data() + static_cast<size_t>(&link - table.links.data()) * linkValueCount_;
    }

    // Stored turns by their last and by their first directed edge, turn EIDs ascending.
    std::span<const int32_t> TurnsEndingWith(DirectedEdge edge) const noexcept;

    std::span<const int32_t> TurnsStartingWith(DirectedEdge edge) const noexcept;

    // How a directed edge takes part in stored turns of three or more edges: 2 when it is the first edge of
    // one, else 1 when it is an inner edge of one, else 0.
    int32_t TurnParticipation(DirectedEdge edge) const noexcept;

    // The direction of a directed edge's geometry at its start or its end, counter-clockwise from east in
    // [0, 360); the straight line between the junctions stands in for a missing polyline, and an edge
    // without extent points east.
    double TravelAngle(DirectedEdge edge, bool atStart) const noexcept;

    // The value of the implicit turn from one directed edge onto the next through the attribute's default
    // turn rule (by the deviation of the travel angles); 0 without a rule.
    double ImplicitTurnValue(int32_t attribute, DirectedEdge from, DirectedEdge to) const noexcept;

    // Where a directed edge starts and ends.
    int32_t StartJunction(DirectedEdge edge) const noexcept;

    int32_t EndJunction(DirectedEdge edge) const noexcept;

    // Values. direction is ignored for junctions and turns.

    // The element's stored value (0 when its column is empty).
    double StoredValue(int32_t attribute, ElementType type, int32_t eid, Direction direction) const noexcept;

    // The value through the element's evaluator, without time.
    double Value(int32_t attribute, ElementType type, int32_t eid, Direction direction) const noexcept;

    // The value at a local time through the attribute's profiles (the first covering profile applies; a
    // negative cost stays as it is).
    double ValueAtTime(int32_t attribute,
                       ElementType type,
                       int32_t eid,
                       Direction direction,
                       double localDate,
                       int32_t usage) const noexcept;

    // The evaluator that values the elements of a type, source and direction (the defaults as Field or
    // Constant assignments).
    EvaluatorAssignment ResolveEvaluator(int32_t attribute,
                                         ElementType type,
                                         int32_t sourceId,
                                         Direction direction) const;

    // A copy of the model whose attribute's parameters take these values (one per parameter, in order);
    // everything else, the build hash included, is the same. Throws std::bad_alloc.
    std::shared_ptr<const NetworkModel> WithParameterValues(int32_t attribute,
                                                            std::span<const ParameterValue> values) const;

private:
    friend class NetworkBuilder;

    // Only a successful Build() makes a model, so every model holds its system-junctions source.
    NetworkModel() = default;

    const EvaluatorAssignment* FindEvaluator(const NetworkAttribute& attribute,
                                             ElementType type,
                                             int32_t sourceId,
                                             Direction direction) const noexcept;

    int32_t SourceOf(ElementType type, int32_t eid) const noexcept;

    // The links leaving or entering the junctions: those of junction j are links[offsets[j - 1] ..
    // offsets[j]), each with linkValueCount_ values at the same place in values.
    struct LinkTable {
        std::vector<int32_t> offsets;
        std::vector<JunctionLink> links;
        std::vector<double> values;

        std::span<const JunctionLink> Of(int32_t junction) const noexcept {
            const auto begin = static_cast<size_t>(offsets[static_cast<size_t>(junction - 1)]);
            const auto end = static_cast<size_t>(offsets[static_cast<size_t>(junction)]);
            return std::span<const JunctionLink>(links).subspan(begin, end - begin);
        }
    };

    // Called by Build() once the elements, incident edges and attributes stand: the junction links and
    // which attributes evaluate elements of a type other than by their field.
    void IndexForTraversal();

    std::string name_;
    uint32_t kind_ = kKindPlain;
    SpatialReferenceSpec spatialReference_;
    bool hasZ_ = false;
    platform::geom::Envelope extent_;
    int32_t attributeIdBase_ = 1;
    uint32_t buildHash_ = 0;
    uint32_t buildTime_ = 0;
    std::vector<NetworkSource> sources_;
    int32_t systemJunctionSource_ = 0;
    std::vector<NetworkAttribute> attributes_;
    int32_t timeZoneAttribute_ = -1;
    std::vector<TimeZoneRule> timeZones_;
    std::vector<std::string> travelModes_;
    std::vector<Junction> junctions_;
    std::vector<Edge> edges_;
    std::vector<Turn> turns_;
    // Incident edges of junction j: incidentEdges_[incidentOffsets_[j - 1] .. incidentOffsets_[j]).
    std::vector<int32_t> incidentOffsets_;
    std::vector<int32_t> incidentEdges_;
    LinkTable leaving_;
    LinkTable entering_;
    // By attribute: its slot in the link values, or -1.
    std::vector<int32_t> linkValueSlots_;
    size_t linkValueCount_ = 0;
    // By attribute: bit (1 << element type) set when some element of that type is valued by an evaluator
    // other than its field, so that Value may read the field of every other one without resolving it.
    std::vector<uint8_t> evaluatedTypes_;
    // Indexed by directed edge slot (eid - 1) * 2 + (direction - 1).
    std::vector<int32_t> turnsByLastOffsets_;
    std::vector<int32_t> turnsByLast_;
    std::vector<int32_t> turnsByFirstOffsets_;
    std::vector<int32_t> turnsByFirst_;
    std::vector<int8_t> turnParticipation_;
};

// What a Build() error concerns, so that a reader can point at the record that declared it.
enum class ErrorSubject : int32_t {
    None = 0,
    Network,
    Source,
    Attribute,
    Evaluator,
    DefaultTurn,
    TimeZone,
    Junction,
    Edge,
    Turn,
    Profile,
    TravelMode,
};

// Any failure of building or reading a network. The message names the element ("edge 5: ..."), or starts
// with the line and column (1-based, bytes) of the text ("line 7, column 12: ..."); line is 0 when no text
// position applies.
struct NetworkError {
    std::string message;
    int32_t line = 0;
    int32_t column = 0;
    // Set by Build(): the subject and its id (EID, source id, zone index) or index (attribute, travel mode);
    // evaluators, default turns and profiles give their attribute's index, and subjectIndex the evaluator's
    // or profile's place among that attribute's.
    ErrorSubject subject = ErrorSubject::None;
    int32_t subjectId = 0;
    int32_t subjectIndex = 0;
};

// A network, or the error that prevented it (never a half-built network).
struct NetworkResult {
    std::shared_ptr<const NetworkModel> network;
    NetworkError error;

    bool ok() const noexcept { return network != nullptr; }
};

// "junction", "edge", "turn".
const char* ElementTypeName(ElementType type) noexcept;

// Attribute, parameter and travel-mode names compare ignoring case (simple one-to-one folding).
bool NamesEqualNoCase(std::string_view a, std::string_view b);

}  // namespace host
