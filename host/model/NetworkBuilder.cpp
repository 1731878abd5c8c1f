/*
 * Collects the sources, attributes, elements, time zones and travel modes of a network in plain
 * lists and turns them into one checked and indexed NetworkModel. The adding methods store what
 * they are given; those that notice a problem at once keep it through Defer() for the build to
 * return. Build() runs a fixed chain of checks that leave the lists alone and write what they
 * settle into a shared BuildState, from which Publish() fills the model. Element ids are positions
 * in the lists counted from 1, while attribute indexes count from 0. The lists are emptied only
 * after a model is complete, so a build that fails in a check can be corrected and run again.
 */
#include "host/model/NetworkBuilder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <map>
#include <new>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/model/text_file.h"
#include "platform/geometry/ops.h"
#include "platform/json/json.h"
#include "platform/os/clock.h"
#include "platform/text/numparse.h"

namespace host {
namespace {

namespace geom = platform::geom;
using platform::text::ValueToText;

// Names for the sources that DefaultSource() adds when no declared source has the wanted type.
// They are compared exactly, so a declared "edges" does not collide with "Edges".
constexpr char kDefaultEdgeSource[] = "Edges";
constexpr char kDefaultTurnSource[] = "Turns";
constexpr char kDefaultSystemSource[] = "SystemJunctions";

// A daylight shift or zone offset beyond these is a typing error, not a zone.
constexpr int32_t kMaxOffsetMinutes = 18 * 60;
// Applied to both signs: shifts of 60 and -60 pass, 181 does not, and CheckTimeZones() refuses 0
// as well.
constexpr int32_t kMaxShiftMinutes = 180;

// Serials of Build() in this process; mixed into the build hash so that every build differs.
std::atomic<uint32_t> buildSerial{0};

// Failed() recognises an error by its non-empty message, so a caller must never pass an empty one.
// The index tells which evaluator or profile of an attribute is meant, where id names only the
// attribute.
NetworkResult Fail(ErrorSubject subject, int32_t id, std::string message, int32_t index = 0) {
    NetworkResult result;
    result.error.message = std::move(message);
    result.error.subject = subject;
    result.error.subjectId = id;
    result.error.subjectIndex = index;
    return result;
}

std::string ElementLabel(ElementType type, int32_t eid) {
    return std::string(ElementTypeName(type)) + " " + std::to_string(eid);
}

// AddSource() calls this before the type has been checked, so a value outside the enum must give
// some answer: it falls through to Edge, and ResolveSources() refuses the type later.
ElementType ElementTypeOfSource(SourceType type) noexcept {
    switch (type) {
        case SourceType::JunctionFeatures:
        case SourceType::SystemJunctions:
            return ElementType::Junction;
        case SourceType::EdgeFeatures:
            return ElementType::Edge;
        case SourceType::TurnFeatures:
            return ElementType::Turn;
    }
    return ElementType::Edge;
}

// An enum variable can hold any integer cast into it, so the test is made on the number and not by
// comparing with the enumerators.
bool IsValidSourceType(SourceType type) noexcept {
    const auto code = static_cast<int32_t>(type);
    return code >= 1 && code <= 4;
}

bool IsValidElementType(ElementType type) noexcept {
    const auto code = static_cast<int32_t>(type);
    return code >= 1 && code <= 3;
}

// The finite test is needed because the floor of infinity equals infinity and would pass as whole.
// The sign is left to the callers: -2.0 is whole, 3.5 is not.
bool IsWhole(double value) noexcept {
    return std::isfinite(value) && std::floor(value) == value;
}

// FNV-1a over the bytes of a value.
template <typename T>
void HashValue(uint32_t& hash, const T& value) noexcept {
    // Needs a trivially copyable T. The result depends on the size and the byte order of T, and
    // 0.0 and -0.0 hash differently because their bytes do.
    const auto bytes = std::bit_cast<std::array<unsigned char, sizeof(T)>>(value);
    for (const unsigned char byte : bytes) {
        // The exclusive-or comes before the multiplication; swapping the two would give plain
        // FNV-1 and other hashes.
        hash ^= byte;
        // Wraps by design.
        hash *= 16777619u;
    }
}

// Copies z even when it is NaN, which is how a junction without z is kept.
geom::Vertex VertexOf(const JunctionSpec& junction) noexcept {
    geom::Vertex v;
    v.x = junction.x;
    v.y = junction.y;
    v.z = junction.z;
    return v;
}

// Measures in the plane only, so a difference in z never matters. The bound is inclusive: with a
// tolerance of 5, a vertex that is off by 3 in x and 4 in y still counts as near.
bool Near(const geom::Vertex& v, const JunctionSpec& junction, double tolerance) noexcept {
    return std::hypot(v.x - junction.x, v.y - junction.y) <= tolerance;
}

// The check of one value against its attribute; empty when the value is fine.
std::string CheckValue(const NetworkAttribute& attribute, bool isTimeZone, int32_t zoneCount, double value) {
    // Comes first because every comparison with NaN is false: a NaN length would slip past the
    // test for negative values below.
    if (!std::isfinite(value)) {
        return "value of " + QuotedToken(attribute.name) + " is not a finite number";
    }
    // Tested before the usage, since AddTimeZones() makes this attribute a descriptor and the
    // descriptor rule would let 1.5 through. With two zones the values 0, 1 and 2 pass, and 3 is
    // refused.
    if (isTimeZone) {
        if (!IsWhole(value) || value < 0 || value > zoneCount) {
            return "time-zone index " + ValueToText(value) + " of " + QuotedToken(attribute.name) +
                   " is not a zone (0 .. " + std::to_string(zoneCount) + ")";
        }
        return {};
    }
    switch (attribute.usage) {
        // A cost may be any finite number, negative ones included; AddStreet() relies on this when
        // it passes negative costs on unscaled.
        case AttributeUsage::Cost:
            return {};
        case AttributeUsage::Descriptor:
            if (value < 0.0) {
                return "negative length " + ValueToText(value) + " of " + QuotedToken(attribute.name);
            }
            return {};
        case AttributeUsage::Restriction:
            if (value != 0.0 && value != 1.0) {
                return "restriction " + QuotedToken(attribute.name) + " is " + ValueToText(value) +
                       ", not 0 or 1";
            }
            return {};
        case AttributeUsage::Hierarchy:
            // The upper bound keeps the level convertible to a 32-bit integer.
            if (!IsWhole(value) || value < 0.0 || value > INT32_MAX) {
                return "hierarchy level " + ValueToText(value) + " of " + QuotedToken(attribute.name) +
                       " is not a whole number >= 0";
            }
            return {};
    }
    return {};
}

// The pointer leads into the vector, so it must not be kept across a push_back such as the one in
// DefaultSource(). Null when no source has the id.
NetworkSource* FindSourceIn(std::vector<NetworkSource>& sources, int32_t id) noexcept {
    for (NetworkSource& s : sources) {
        if (s.id == id) {
            return &s;
        }
    }
    return nullptr;
}

// Resolves a source id 0 to the first source of the type, adding one named defaultName when there is none.
// Returns the id, or 0 when the default name is taken by a source of another type.
int32_t DefaultSource(std::vector<NetworkSource>& sources, SourceType type, const char* defaultName) {
    // The first source in declaration order wins, so declaring another source of the same type
    // later does not change where elements with source id 0 go.
    for (const NetworkSource& s : sources) {
        if (s.sourceType == type) {
            return s.id;
        }
    }
    // The new id is one past the largest in use, and gaps are not filled: sources 1 and 4 give 5,
    // no sources give 1.
    int32_t next = 1;
    for (const NetworkSource& s : sources) {
        // Reached only when no source has the wanted type, so a source with this name must be of
        // another type. Adding a second one would break the rule that source names are unique.
        if (s.name == defaultName) {
            return 0;
        }
        next = std::max(next, s.id + 1);
    }
    NetworkSource source;
    source.id = next;
    source.name = defaultName;
    source.sourceType = type;
    source.elementType = ElementTypeOfSource(type);
    sources.push_back(std::move(source));
    return next;
}

// Replaces the value of the same attribute, or appends one.
template <typename Value>
void SetValue(std::vector<Value>& values, const Value& value) {
    // Keeps one value per attribute for what is set through here. A list handed over whole in a
    // spec is not searched for repeats; there the last value of an attribute wins when the columns
    // are filled.
    for (Value& v : values) {
        if (v.attribute == value.attribute) {
            v = value;
            return;
        }
    }
    values.push_back(value);
}

// Assigns feature OIDs over the elements of each source in EID order: 0 takes the next OID.
class FeatureCounter {
public:
    // Must be called in EID order, as the result depends on the calls before it. On a new source
    // the given ids 0, 0, 5, 0 become 1, 2, 5, 6.
    int32_t Next(int32_t sourceId, int32_t given) {
        int32_t& top = top_[sourceId];
        if (given == 0) {
            // Past the largest id the source already has a gap, which Build() reports.
            return top == std::numeric_limits<int32_t>::max() ? top : ++top;
        }
        // A smaller id given later does not lower the counter: after 5 and then 2, the next 0
        // still takes 6.
        top = std::max(top, given);
        return given;
    }

    // The largest id handed out or accepted so far, which IndexFeatures() takes as the feature
    // count. A source without elements gives 0.
    int32_t Top(int32_t sourceId) const {
        const auto it = top_.find(sourceId);
        return it == top_.end() ? 0 : it->second;
    }

private:
    // Keyed by source id. An entry starts at 0 on first use, so the first automatic OID of a
    // source is 1.
    std::map<int32_t, int32_t> top_;
};

// A feature holds one element, or several on an edge source; otherwise the error that names it.
NetworkResult CheckFeatureCount(const NetworkSource& source, int32_t oid, int32_t count) {
    // Feature tables are indexed by OID, so an id below the largest that no element uses is an
    // error and not an empty feature.
    if (count == 0) {
        return Fail(ErrorSubject::Source, source.id,
                    "source " + QuotedToken(source.name) + ": feature " + std::to_string(oid) +
                        " holds no element (feature ids run from 1 without gaps)");
    }
    // Several edges may share a feature because each covers its own range of positions on it;
    // OrderFeatureEdges() checks that these ranges do not overlap.
    if (count > 1 && source.elementType != ElementType::Edge) {
        return Fail(ErrorSubject::Source, source.id,
                    "source " + QuotedToken(source.name) + ": feature " + std::to_string(oid) + " holds " +
                        std::to_string(count) + " " + ElementTypeName(source.elementType) + "s");
    }
    return {};
}

// The error of a source whose largest feature id exceeds its element count, which therefore leaves a gap: the
// one the count check gives (the first id, ascending, that holds no element or too many), found by sorting
// the source's ids rather than by a table as large as the largest of them.
NetworkResult FeatureGapError(const NetworkSource& source, std::vector<int32_t> oids) {
    std::sort(oids.begin(), oids.end());
    int32_t expected = 1;
    // Needs no end condition, because an expected id past the last one counts 0 elements and
    // returns an error. On an edge source the ids 1, 2, 2, 7 pass at 1 and at 2 and fail at 3. On
    // a turn source the same ids fail at 2, which holds two turns.
    for (auto it = oids.begin();; ++expected) {
        // The run of ids equal to the expected one is its element count. If the next id is larger,
        // the run is empty and the iterator stays where it is for the following round.
        const auto last = it != oids.end() && *it == expected ? std::upper_bound(it, oids.end(), *it) : it;
        if (NetworkResult r = CheckFeatureCount(source, expected, static_cast<int32_t>(last - it));
            !r.error.message.empty()) {
            return r;
        }
        it = last;
    }
}

// A travel mode's JSON under the platform's JSON limits, so that no text from a file makes a tree too deep
// for the recursive dump: a text past them is discarded, with *pastLimits set, before anything deep is built.
nlohmann::ordered_json ParseTravelModeJson(std::string_view text, bool* pastLimits) {
    using Json = nlohmann::ordered_json;
    *pastLimits = text.size() > platform::json::kMaxTextBytes;
    // The length is tested before parsing, so an oversized text costs no parsing at all.
    if (*pastLimits) {
        return Json(Json::value_t::discarded);
    }
    // The callback's depth is that of the container opening (0 for the top level); a container it refuses is
    // not built, nor anything inside it.
    const auto limitDepth = [pastLimits](int depth, Json::parse_event_t event, Json&) {
        // With the top level at depth 0, the accepted depths are 0 .. kMaxDepth - 1, which allows
        // kMaxDepth nested containers.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= platform::json::kMaxDepth) {
            *pastLimits = true;
            // Refusing a container only leaves it out; the parser goes on behind it. The flag is
            // what tells the caller that something was dropped.
            return false;
        }
        return true;
    };
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value
    // that the caller tests for.
    Json json = Json::parse(text, limitDepth, false);
    // Without this a text nested too deep would come back as a valid object that silently lacks
    // its deep parts.
    if (*pastLimits) {
        return Json(Json::value_t::discarded);
    }
    return json;
}

// A check's result is empty when the check passes.
[[nodiscard]] bool Failed(const NetworkResult& check) noexcept {
    return !check.error.message.empty();
}

// Lets the one CheckValues() template report an error on the right kind of element.
ErrorSubject SubjectOf(ElementType type) noexcept {
    switch (type) {
        case ElementType::Junction:
            return ErrorSubject::Junction;
        case ElementType::Edge:
            return ErrorSubject::Edge;
        case ElementType::Turn:
            return ErrorSubject::Turn;
    }
    return ErrorSubject::Edge;
}

std::string AttributeLabel(const NetworkAttribute& attribute) {
    return "attribute " + QuotedToken(attribute.name);
}

// The index is the attribute's position in the list counted from 0, not its id, which also has
// attributeIdBase_ added.
NetworkResult FailAttribute(const NetworkAttribute& attribute, int32_t index, const std::string& message) {
    return Fail(ErrorSubject::Attribute, index, AttributeLabel(attribute) + ": " + message);
}

// Only a hierarchy has levels: L of them with L - 1 positive, increasing maximum values.
[[nodiscard]] NetworkResult CheckHierarchyLevels(const NetworkAttribute& a, int32_t index) {
    // Stray level data on another usage is refused rather than ignored, so a mistaken usage shows
    // up here.
    if (a.usage != AttributeUsage::Hierarchy) {
        if (a.hierarchyLevelCount != 0 || !a.hierarchyMaxValues.empty()) {
            return FailAttribute(a, index, "only a hierarchy attribute has levels");
        }
        return {};
    }
    // The count is tested first: for a count of 0 the subtraction gives -1, which would become a
    // huge size_t. Three levels need two maximum values, and a single level needs none.
    if (a.hierarchyLevelCount < 1 ||
        a.hierarchyMaxValues.size() != static_cast<size_t>(a.hierarchyLevelCount - 1)) {
        return FailAttribute(a, index,
                             std::to_string(a.hierarchyLevelCount) + " levels need " +
                                 std::to_string(std::max(a.hierarchyLevelCount - 1, 0)) +
                                 " maximum values, not " + std::to_string(a.hierarchyMaxValues.size()));
    }
    for (size_t i = 0; i < a.hierarchyMaxValues.size(); ++i) {
        // Each value must exceed the one before it: 1, 3 passes, while 3, 3 and 0, 2 are refused.
        if (a.hierarchyMaxValues[i] < 1 ||
            (i > 0 && a.hierarchyMaxValues[i] <= a.hierarchyMaxValues[i - 1])) {
            return FailAttribute(a, index, "the maximum values of the levels must be positive and increase");
        }
    }
    return {};
}

// Checks the parameters and gives a restriction without a restriction-usage parameter the default one.
[[nodiscard]] NetworkResult CheckParameters(NetworkAttribute& a, int32_t index) {
    const auto fail = [&](std::string message) {
        return FailAttribute(a, index, message);
    };
    int32_t usageParameters = 0;
    // The reference p points into the parameter list, so nothing may be appended until this loop
    // is over; the default parameter is added after it.
    for (size_t i = 0; i < a.parameters.size(); ++i) {
        const AttributeParameter& p = a.parameters[i];
        if (p.name.empty()) {
            return fail("a parameter has no name");
        }
        // Compares only with the parameters before this one, so the error falls on the later of
        // two equal names. Names that differ only in case count as equal, as they do for
        // attributes.
        for (size_t j = 0; j < i; ++j) {
            if (NamesEqualNoCase(a.parameters[j].name, p.name)) {
                return fail("parameter " + QuotedToken(p.name) + " is declared twice");
            }
        }
        // Applies to numbers only; a value of another type is passed over here and refused further
        // down if the parameter is a restriction usage.
        if (const double* v = std::get_if<double>(&p.value); v != nullptr && !std::isfinite(*v)) {
            return fail("parameter " + QuotedToken(p.name) + " is not a finite number");
        }
        if (p.usage == kParameterUsageRestriction) {
            if (a.usage != AttributeUsage::Restriction) {
                return fail("parameter " + QuotedToken(p.name) +
                            ": only a restriction has a restriction usage");
            }
            if (!std::holds_alternative<double>(p.value)) {
                return fail("parameter " + QuotedToken(p.name) + ": a restriction usage is a number");
            }
            ++usageParameters;
        } else if (p.usage != kParameterUsageGeneral) {
            return fail("parameter " + QuotedToken(p.name) + ": usage " + std::to_string(p.usage) +
                        " is not 0 or 1");
        }
    }
    if (usageParameters > 1) {
        return fail("more than one restriction-usage parameter");
    }
    // After this step every restriction has exactly one restriction-usage parameter, whether the
    // caller gave one or not.
    if (a.usage == AttributeUsage::Restriction && usageParameters == 0) {
        // A general parameter that already has the reserved name must be refused, as adding the
        // default would make two parameters with one name.
        if (a.FindParameter(kRestrictionUsageParameter) >= 0) {
            return fail(std::string("parameter ") + QuotedToken(kRestrictionUsageParameter) +
                        " must be the restriction usage");
        }
        AttributeParameter p;
        p.name = kRestrictionUsageParameter;
        p.usage = kParameterUsageRestriction;
        p.value = kDefaultRestrictionUsage;
        p.defaultValue = kDefaultRestrictionUsage;
        // Appended at the end, so the positions of the declared parameters stay as they were.
        a.parameters.push_back(std::move(p));
    }
    return {};
}

[[nodiscard]] NetworkResult CheckDefaultTurn(const NetworkAttribute& a, int32_t index, int32_t zoneCount) {
    // The rule is optional, and an attribute without one passes whatever its usage is.
    if (!a.defaultTurn) {
        return {};
    }
    const DefaultTurnRule& rule = *a.defaultTurn;
    if (a.usage != AttributeUsage::Cost && a.usage != AttributeUsage::Restriction) {
        return Fail(ErrorSubject::DefaultTurn, index,
                    AttributeLabel(a) + ": only costs and restrictions have default turn values");
    }
    // The five values obey the same rule as stored ones: a restriction with a left value of 0.5 is
    // refused, a cost of -1 passes. The time-zone flag can be false because only costs and
    // restrictions get this far, and AddTimeZones() makes a descriptor.
    for (const double v : {rule.constant, rule.straight, rule.left, rule.right, rule.reverse}) {
        const std::string problem = CheckValue(a, false, zoneCount, v);
        if (!problem.empty()) {
            return Fail(ErrorSubject::DefaultTurn, index, AttributeLabel(a) + ": default turn: " + problem);
        }
    }
    return {};
}

// "evaluator of edges of source 2 direction 1": the elements an evaluator values.
std::string EvaluatorPlace(const EvaluatorAssignment& e) {
    // The parts that are left at 0 or None are omitted, so an evaluator for all edges reads just
    // "evaluator of edges". The element type must have been checked before, since its name is
    // printed.
    return std::string("evaluator of ") + ElementTypeName(e.elementType) + "s" +
           (e.sourceId != 0 ? " of source " + std::to_string(e.sourceId) : "") +
           (e.direction != Direction::None ? " direction " + std::to_string(static_cast<int32_t>(e.direction))
                                           : "");
}

// The fault of an edge's own geometry, or empty: a polyline of one part with two or more finite vertices
// that runs from its from-junction to its to-junction.
[[nodiscard]] std::string EdgeGeometryProblem(const EdgeSpec& edge,
                                              const JunctionSpec& from,
                                              const JunctionSpec& to,
                                              double tolerance) {
    // No geometry is fine: CopyEdges() then draws the straight segment between the two junctions.
    if (geom::IsEmpty(edge.geometry)) {
        return {};
    }
    const geom::Geometry& g = edge.geometry;
    // The number of parts is tested before parts[0] is read, and two vertices are required so that
    // the ends looked at below are separate vertices.
    if (g.kind != geom::Kind::Polyline || g.parts.size() != 1 || g.parts[0].size() < 2) {
        return "the geometry is not a polyline of one part with two or more vertices";
    }
    for (const geom::Vertex& v : g.parts[0]) {
        if (!std::isfinite(v.x) || !std::isfinite(v.y)) {
            return "the geometry has a vertex without finite coordinates";
        }
    }
    // The direction counts: a polyline drawn from the to-junction to the from-junction fails
    // unless the two lie within the tolerance of each other.
    if (!Near(g.parts[0].front(), from, tolerance) || !Near(g.parts[0].back(), to, tolerance)) {
        return "the geometry does not run from junction " + std::to_string(edge.fromJunction) +
               " to junction " + std::to_string(edge.toJunction);
    }
    return {};
}

// The fault of an edge's companion range or position map, or empty.
[[nodiscard]] std::string CompanionProblem(const EdgeSpec& edge, int32_t eid, int32_t edgeCount) {
    if (edge.companion != 0) {
        // Zero means no companion. For edge 4 of 10, the companions 4, 11 and -1 are refused. A
        // companion need not name this edge in return.
        if (edge.companion < 1 || edge.companion > edgeCount || edge.companion == eid) {
            return "companion " + std::to_string(edge.companion) + " is not another edge";
        }
        // Written as a negated condition so that a NaN bound is refused as well. Equal bounds are
        // allowed.
        if (!(edge.companionFrom >= 0.0 && edge.companionFrom <= edge.companionTo &&
              edge.companionTo <= 1.0)) {
            return "the companion range is not within 0 .. 1";
        }
    }
    if (!edge.positionMap.empty()) {
        const auto& map = edge.positionMap;
        // The ends are compared exactly, so the map must repeat the edge's own positions without
        // rounding. For an edge from 0.2 to 0.8, the pairs (0, 0.2), (0.5, 0.6), (1, 0.8) pass.
        bool valid = map.size() >= 2 && map.front().fraction == 0.0 && map.back().fraction == 1.0 &&
                     map.front().position == edge.fromPosition && map.back().position == edge.toPosition;
        for (size_t i = 1; valid && i < map.size(); ++i) {
            // Both columns must rise strictly, so neither a fraction nor a position can occur
            // twice in a map.
            valid = map[i].fraction > map[i - 1].fraction && map[i].position > map[i - 1].position;
        }
        if (!valid) {
            return "the position map does not rise from (0, from-position) to (1, to-position)";
        }
    }
    return {};
}

// The resolved source and feature OID of each element of one type, by EID - 1.
struct ElementFeatures {
    // Two parallel lists that always have the same length; element eid is entry eid - 1 of both.
    std::vector<int32_t> sourceIds;
    std::vector<int32_t> oids;

    // Called once at the start of each element check, which then fills the entries one by one.
    // Until then both hold 0, which is neither a valid source id nor a valid OID.
    void Resize(size_t count) {
        sourceIds.assign(count, 0);
        oids.assign(count, 0);
    }
};

}  // namespace

// The working data of one build: each check reads what earlier ones stored and adds its own
// results, and Publish() moves the lot into the model. Keeping it apart from the builder is what
// leaves the caller's lists unchanged when a check fails.
struct NetworkBuilder::BuildState {
    // The declared sources, then the defaults the elements need.
    std::vector<NetworkSource> sources;
    // The edge and turn defaults stay 0 when no element asks for them. The system-junctions source
    // is settled in every build.
    int32_t defaultEdgeSource = 0;
    int32_t defaultTurnSource = 0;
    int32_t systemSource = 0;
    // The declared attributes with their ids, data types and default parameters; Publish fills their
    // value columns.
    std::vector<NetworkAttribute> attributes;
    // One counter serves junctions, edges and turns, because it is keyed by source and a source
    // holds elements of a single type.
    FeatureCounter features;
    ElementFeatures junctions;
    ElementFeatures edges;
    ElementFeatures turns;
    // As the model keeps them: each mode's JSON written again.
    std::vector<std::string> travelModes;

    // Calls visit(sourceId, oid, eid) for the junctions, the edges and the turns, each in EID order.
    template <typename Visit>
    void ForEachElement(Visit visit) const {
        // The fixed order lets PlaceFeatureElements() fill a feature with ascending EIDs without
        // sorting.
        for (const ElementFeatures* type : {&junctions, &edges, &turns}) {
            for (size_t i = 0; i < type->oids.size(); ++i) {
                visit(type->sourceIds[i], type->oids[i], static_cast<int32_t>(i) + 1);
            }
        }
    }

    // The feature OIDs the elements of a source hold, one per element.
    std::vector<int32_t> FeatureIds(int32_t sourceId) const {
        // Walks through the elements of all sources, so it is meant for the one source whose gap
        // is about to be reported.
        std::vector<int32_t> oids;
        ForEachElement([&](int32_t elementSource, int32_t oid, int32_t) {
            if (elementSource == sourceId) {
                oids.push_back(oid);
            }
        });
        return oids;
    }

    // Fills each source's feature elements once its offsets stand: in EID order within a feature.
    void PlaceFeatureElements() {
        // For each source, a movable copy of its offsets: entry oid - 1 is the next free slot of
        // that feature. The offsets themselves must stay as they are for the model.
        std::map<int32_t, std::vector<int32_t>> fill;
        ForEachElement([&](int32_t sourceId, int32_t oid, int32_t eid) {
            NetworkSource* s = FindSourceIn(sources, sourceId);
            std::vector<int32_t>& cursor = fill[sourceId];
            // Empty means that the source is met for the first time. A real offset table has at
            // least one entry, so a filled cursor is never taken for a new one.
            if (cursor.empty()) {
                cursor.assign(s->featureOffsets.begin(), s->featureOffsets.end());
            }
            // With offsets 0, 2, 3 the first two elements of feature 1 go to slots 0 and 1, and
            // the one of feature 2 goes to slot 2. The increment moves only this feature's cursor.
            s->featureElements[static_cast<size_t>(cursor[static_cast<size_t>(oid - 1)]++)] = eid;
        });
    }
};

NetworkBuilder::NetworkBuilder(std::string name) : name_(std::move(name)) {}

// Builds two lookup tables, turns by last edge and turns by first edge, and marks the role each
// directed edge plays in longer turns. Every turn must have at least two valid edges, which
// CheckTurns() has made sure of.
void NetworkBuilder::IndexTurns(NetworkModel& model) {
    const size_t slots = model.edges_.size() * 2;
    // Two slots per edge, one for each direction: edge 3 uses slot 4 along and slot 5 against.
    const auto slot = [](DirectedEdge edge) {
        return static_cast<size_t>(edge.eid - 1) * 2 + (edge.direction == Direction::Against ? 1 : 0);
    };
    // A counting sort: count the turns of each slot, add the counts up to start offsets, then
    // place the turns. The turns of slot k are items[offsets[k]] up to, but not including,
    // items[offsets[k + 1]].
    const auto fill = [&](std::vector<int32_t>& offsets, std::vector<int32_t>& items, auto pick) {
        offsets.assign(slots + 1, 0);
        for (const Turn& turn : model.turns_) {
            // Counted one place further on, so that after the summing offsets[k] is the start of
            // slot k and not its end. Counts of 2, 0, 1 give the offsets 0, 2, 2, 3.
            ++offsets[slot(pick(turn)) + 1];
        }
        for (size_t k = 1; k <= slots; ++k) {
            offsets[k] += offsets[k - 1];
        }
        items.assign(model.turns_.size(), 0);
        // The last offset is the total and no slot starts there, so it gets no cursor.
        std::vector<int32_t> cursor(offsets.begin(), offsets.end() - 1);
        // Turns in EID order, so every bucket is ascending.
        for (size_t t = 0; t < model.turns_.size(); ++t) {
            items[static_cast<size_t>(cursor[slot(pick(model.turns_[t]))]++)] = static_cast<int32_t>(t) + 1;
        }
    };
    fill(model.turnsByLastOffsets_, model.turnsByLast_, [](const Turn& t) { return t.edges.back(); });
    fill(model.turnsByFirstOffsets_, model.turnsByFirst_, [](const Turn& t) { return t.edges.front(); });

    // 0 stands for no part in a turn of three or more edges, 1 for an inner edge only, 2 for a
    // first edge. The turn over edges 1, 2, 3 marks edge 1 with 2 and edge 2 with 1, and leaves
    // edge 3 alone.
    model.turnParticipation_.assign(slots, 0);
    for (const Turn& turn : model.turns_) {
        if (turn.edges.size() < 3) {
            continue;
        }
        for (size_t k = 1; k + 1 < turn.edges.size(); ++k) {
            int8_t& p = model.turnParticipation_[slot(turn.edges[k])];
            // An edge can be the first of one turn and inside another when overlaps are allowed;
            // the maximum keeps a 2 that an earlier turn has set.
            p = std::max<int8_t>(p, 1);
        }
        model.turnParticipation_[slot(turn.edges.front())] = 2;
    }
}

// Keeps only the first problem, since later ones may merely follow from it. The adding methods
// have no way to return an error, so BuildChecked() hands this one out before it runs any check.
void NetworkBuilder::Defer(ErrorSubject subject, int32_t subjectId, std::string message) {
    if (deferred_.message.empty()) {
        deferred_.message = std::move(message);
        deferred_.subject = subject;
        deferred_.subjectId = subjectId;
    }
}

int32_t NetworkBuilder::AddSource(std::string sourceName, SourceType type, bool locatable, int32_t id) {
    // Id 0 asks for a free one, which is one past the largest so far: sources 3 and 7 give 8. An
    // id given by the caller is stored unchecked, and ResolveSources() finds duplicates and ids
    // below 1.
    if (id == 0) {
        id = 1;
        for (const NetworkSource& s : sources_) {
            id = std::max(id, s.id + 1);
        }
    }
    NetworkSource source;
    source.id = id;
    source.name = std::move(sourceName);
    source.sourceType = type;
    source.elementType = ElementTypeOfSource(type);
    source.locatable = locatable;
    sources_.push_back(std::move(source));
    return id;
}

// Returns the position in the list, which values, parameters, evaluators and profiles refer to.
// The attribute's id is assigned later, in CheckAttribute().
int32_t NetworkBuilder::AddAttribute(NetworkAttribute attribute) {
    attributes_.push_back(std::move(attribute));
    return static_cast<int32_t>(attributes_.size()) - 1;
}

int32_t NetworkBuilder::AddCostAttribute(std::string attributeName, Units units, bool useByDefault) {
    NetworkAttribute a;
    a.name = std::move(attributeName);
    a.usage = AttributeUsage::Cost;
    a.units = units;
    a.useByDefault = useByDefault;
    return AddAttribute(std::move(a));
}

int32_t NetworkBuilder::AddDescriptor(std::string attributeName, Units units) {
    NetworkAttribute a;
    a.name = std::move(attributeName);
    a.usage = AttributeUsage::Descriptor;
    a.units = units;
    return AddAttribute(std::move(a));
}

// Brings its own restriction-usage parameter, so CheckParameters() adds no default to it.
int32_t NetworkBuilder::AddRestriction(std::string attributeName, double usage, bool useByDefault) {
    NetworkAttribute a;
    a.name = std::move(attributeName);
    a.usage = AttributeUsage::Restriction;
    a.useByDefault = useByDefault;
    AttributeParameter p;
    p.name = kRestrictionUsageParameter;
    p.usage = kParameterUsageRestriction;
    p.value = usage;
    p.defaultValue = usage;
    a.parameters.push_back(std::move(p));
    return AddAttribute(std::move(a));
}

// Levels and maximum values are stored as given; CheckHierarchyLevels() compares them at build
// time.
int32_t NetworkBuilder::AddHierarchy(std::string attributeName,
                                     int32_t levels,
                                     std::vector<int32_t> maxValues) {
    NetworkAttribute a;
    a.name = std::move(attributeName);
    a.usage = AttributeUsage::Hierarchy;
    a.hierarchyLevelCount = levels;
    a.hierarchyMaxValues = std::move(maxValues);
    return AddAttribute(std::move(a));
}

int32_t NetworkBuilder::AddTimeZones(std::string attributeName, std::vector<TimeZoneRule> rules) {
    NetworkAttribute a;
    a.name = std::move(attributeName);
    a.usage = AttributeUsage::Descriptor;
    // Added even when the network already has a time-zone attribute, so that the returned index is
    // one that later calls can use. The build fails in that case through the deferred error, and
    // the rules passed here are not taken over.
    const int32_t index = AddAttribute(std::move(a));
    if (timeZoneAttribute_ >= 0) {
        Defer(ErrorSubject::Attribute, index,
              "attribute " + QuotedToken(attributes_.back().name) +
                  ": the network already has the time-zone attribute " +
                  QuotedToken(attributes_[static_cast<size_t>(timeZoneAttribute_)].name));
        return index;
    }
    timeZoneAttribute_ = index;
    // Appended behind any zones that AddTimeZone() added before, so the numbers already handed out
    // for those stay valid.
    timeZones_.insert(timeZones_.end(), rules.begin(), rules.end());
    return index;
}

// Returns the zone's number counted from 1, the number that values of the time-zone attribute use.
// The attribute may be added later, but a zone without one makes the build fail.
int32_t NetworkBuilder::AddTimeZone(const TimeZoneRule& rule) {
    timeZones_.push_back(rule);
    return static_cast<int32_t>(timeZones_.size());
}

void NetworkBuilder::AddParameter(int32_t attribute, AttributeParameter parameter) {
    // The index is tested here and not in the build, because the parameter is stored inside the
    // attribute and would have nowhere to go. Nothing is stored on a bad index, and Build()
    // reports the first such call.
    if (attribute < 0 || attribute >= AttributeCount()) {
        Defer(ErrorSubject::Attribute, attribute,
              "parameter " + QuotedToken(parameter.name) + ": attribute index " + std::to_string(attribute) +
                  " does not exist");
        return;
    }
    attributes_[static_cast<size_t>(attribute)].parameters.push_back(std::move(parameter));
}

void NetworkBuilder::SetEvaluator(int32_t attribute, EvaluatorAssignment evaluator) {
    if (attribute < 0 || attribute >= AttributeCount()) {
        Defer(ErrorSubject::Attribute, attribute,
              "evaluator: attribute index " + std::to_string(attribute) + " does not exist");
        return;
    }
    // The order of these calls gives the position by which an error names the evaluator.
    attributes_[static_cast<size_t>(attribute)].evaluators.push_back(std::move(evaluator));
}

void NetworkBuilder::SetDefaultTurn(int32_t attribute, DefaultTurnRule rule) {
    if (attribute < 0 || attribute >= AttributeCount()) {
        Defer(ErrorSubject::Attribute, attribute,
              "default turn: attribute index " + std::to_string(attribute) + " does not exist");
        return;
    }
    // Replaces a rule set before; an attribute has at most one.
    attributes_[static_cast<size_t>(attribute)].defaultTurn = rule;
}

void NetworkBuilder::AddProfile(int32_t attribute, TimeProfile profile) {
    if (attribute < 0 || attribute >= AttributeCount()) {
        Defer(ErrorSubject::Attribute, attribute,
              "profile: attribute index " + std::to_string(attribute) + " does not exist");
        return;
    }
    // The elements of a profile are looked up only by CheckProfiles() at build time, so a profile
    // may be added before the elements it names.
    attributes_[static_cast<size_t>(attribute)].profiles.push_back(std::move(profile));
}

// The text is stored as it is. Whether it is JSON and has a name of its own is found out in
// CheckTravelModes().
void NetworkBuilder::AddTravelMode(std::string json) {
    travelModes_.push_back(std::move(json));
}

int32_t NetworkBuilder::AddJunction(double x, double y, double z) {
    JunctionSpec request;
    request.x = x;
    request.y = y;
    request.z = z;
    return AddJunction(std::move(request));
}

int32_t NetworkBuilder::AddJunction(JunctionSpec request) {
    junctions_.push_back(std::move(request));
    // The count after the append is the id of the new junction, so the first one is 1.
    return JunctionCount();
}

int32_t NetworkBuilder::AddEdge(int32_t fromJunction,
                                int32_t toJunction,
                                std::vector<EdgeValue> values,
                                platform::geom::Geometry geometry) {
    EdgeSpec request;
    request.fromJunction = fromJunction;
    request.toJunction = toJunction;
    request.values = std::move(values);
    request.geometry = std::move(geometry);
    return AddEdge(std::move(request));
}

// Every edge gets an entry in streetFirstEdge_, 0 for one that is no later piece of a street. The
// two lists must grow together, as CheckEdges() reads both at the same position.
int32_t NetworkBuilder::AddEdge(EdgeSpec request) {
    edges_.push_back(std::move(request));
    streetFirstEdge_.push_back(0);
    return EdgeCount();
}

// Cuts one polyline at its junctions into a chain of edges and shares out the values among them.
// Returns the new edge ids, or an empty list when the input is unusable; the reason then comes
// from Build().
std::vector<int32_t> NetworkBuilder::AddStreet(const platform::geom::Geometry& polyline,
                                               const std::vector<StreetJunction>& junctions,
                                               const std::vector<EdgeValue>& values,
                                               int32_t sourceId) {
    std::vector<int32_t> eids;
    const int32_t firstEdge = EdgeCount() + 1;
    // The ends must be exactly 0 and 1, so the pieces cover the whole polyline. Junctions at 0,
    // 0.4, 1 give two edges; 0, 0.4, 0.4, 1 is refused.
    bool ordered =
        junctions.size() >= 2 && junctions.front().position == 0.0 && junctions.back().position == 1.0;
    for (size_t i = 1; ordered && i < junctions.size(); ++i) {
        ordered = junctions[i].position > junctions[i - 1].position;
    }
    if (!ordered || polyline.kind != geom::Kind::Polyline || geom::Length(polyline) <= 0.0) {
        Defer(ErrorSubject::Edge, firstEdge,
              "edge " + std::to_string(firstEdge) +
                  ": a street needs a polyline with length and junctions from position 0 to 1 in increasing "
                  "order");
        return eids;
    }
    // Every edge of the street goes into one new feature, whose OID the first edge takes at Build().
    for (size_t i = 0; i + 1 < junctions.size(); ++i) {
        EdgeSpec request;
        request.fromJunction = junctions[i].junction;
        request.toJunction = junctions[i + 1].junction;
        request.sourceId = sourceId;
        request.fromPosition = junctions[i].position;
        request.toPosition = junctions[i + 1].position;
        if (geom::SubCurve(polyline, request.fromPosition, request.toPosition, true, &request.geometry) !=
            S_OK) {
            // The pieces made before this one stay in the builder and in the returned list, but
            // the deferred error makes Build() fail, so no model with half a street comes out.
            Defer(ErrorSubject::Edge, EdgeCount() + 1,
                  "edge " + std::to_string(EdgeCount() + 1) + ": the street's polyline cannot be split");
            return eids;
        }
        // The part of the street this edge covers. A cost of 10 for the whole street gives 3 on
        // the piece from 0.2 to 0.5, whose share is 0.3, and the shares of all pieces add up to 1.
        const double share = request.toPosition - request.fromPosition;
        for (const EdgeValue& v : values) {
            EdgeValue piece = v;
            // Only amounts that grow with the length are divided. A restriction, a hierarchy level
            // or a time-zone number holds for each piece as a whole. An unknown attribute index is
            // passed on unchanged for CheckValues() to report.
            const bool proportional =
                v.attribute >= 0 && v.attribute < AttributeCount() &&
                (attributes_[static_cast<size_t>(v.attribute)].usage == AttributeUsage::Cost ||
                 attributes_[static_cast<size_t>(v.attribute)].usage == AttributeUsage::Descriptor) &&
                v.attribute != timeZoneAttribute_;
            if (proportional) {
                // A negative value is copied to each piece as it stands: -1 remains -1 and is not
                // scaled to -0.3.
                piece.along = v.along < 0.0 ? v.along : v.along * share;
                piece.against = v.against < 0.0 ? v.against : v.against * share;
            }
            request.values.push_back(piece);
        }
        const int32_t eid = AddEdge(std::move(request));
        // Changes the entry that AddEdge() has just appended, so it must follow that call. It must
        // also come before the id is added to eids, or the first piece would point to itself
        // instead of holding 0.
        streetFirstEdge_.back() = eids.empty() ? 0 : eids.front();
        eids.push_back(eid);
    }
    return eids;
}

int32_t NetworkBuilder::AddTurn(std::vector<DirectedEdge> edges, std::vector<ElementValue> values) {
    TurnSpec request;
    request.edges = std::move(edges);
    request.values = std::move(values);
    return AddTurn(std::move(request));
}

int32_t NetworkBuilder::AddTurn(TurnSpec request) {
    turns_.push_back(std::move(request));
    return TurnCount();
}

// The element must exist already, unlike the attribute index and the value, which CheckValues()
// tests at build time.
void NetworkBuilder::SetJunctionValue(int32_t junction, int32_t attribute, double value) {
    if (junction < 1 || junction > JunctionCount()) {
        Defer(ErrorSubject::Junction, junction, "junction " + std::to_string(junction) + " does not exist");
        return;
    }
    SetValue(junctions_[static_cast<size_t>(junction - 1)].values, ElementValue{attribute, value});
}

// Sets both directions together; a second call for the same attribute replaces both values.
void NetworkBuilder::SetEdgeValue(int32_t edge, int32_t attribute, double along, double against) {
    if (edge < 1 || edge > EdgeCount()) {
        Defer(ErrorSubject::Edge, edge, "edge " + std::to_string(edge) + " does not exist");
        return;
    }
    SetValue(edges_[static_cast<size_t>(edge - 1)].values, EdgeValue{attribute, along, against});
}

void NetworkBuilder::SetTurnValue(int32_t turn, int32_t attribute, double value) {
    if (turn < 1 || turn > TurnCount()) {
        Defer(ErrorSubject::Turn, turn, "turn " + std::to_string(turn) + " does not exist");
        return;
    }
    SetValue(turns_[static_cast<size_t>(turn - 1)].values, ElementValue{attribute, value});
}

// Only running out of memory is turned into an error result; another exception goes through to the
// caller. The builder's lists are emptied last of all, so they still hold everything when memory
// runs out.
NetworkResult NetworkBuilder::Build() {
    try {
        return BuildChecked();
    } catch (const std::bad_alloc&) {
        return Fail(ErrorSubject::None, 0, "out of memory while building the network");
    }
}

NetworkResult NetworkBuilder::BuildChecked() {
    // A deferred problem means that some call was dropped, so checking the rest would judge a
    // network the caller did not describe.
    if (!deferred_.message.empty()) {
        NetworkResult result;
        result.error = deferred_;
        return result;
    }
    // In this order: a step reads what the steps before it settled, and the first error found is the one
    // reported.
    BuildState state;
    // Sources come before attributes because evaluators name sources, and attributes before
    // elements because values are checked against them. IndexFeatures() comes last because it
    // needs the OIDs of all three element types.
    for (const auto step :
         {&NetworkBuilder::CheckSettings, &NetworkBuilder::ResolveSources, &NetworkBuilder::CheckAttributes,
          &NetworkBuilder::CheckTimeZones, &NetworkBuilder::CheckJunctions, &NetworkBuilder::CheckEdges,
          &NetworkBuilder::CheckTurns, &NetworkBuilder::CheckTravelModes, &NetworkBuilder::IndexFeatures}) {
        if (NetworkResult r = (this->*step)(state); Failed(r)) {
            return r;
        }
    }
    // Publish() checks nothing itself and indexes by the ids it finds, so it may run only after
    // every step has passed.
    return Publish(state);
}

NetworkResult NetworkBuilder::CheckSettings(BuildState&) const {
    if (kind_ < kKindChains || kind_ > kKindCompanions) {
        return Fail(ErrorSubject::Network, 0, "network kind " + std::to_string(kind_) + " is not 1, 2 or 3");
    }
    const SpatialReferenceSpec& sr = spatialReference_;
    const bool srKindValid = sr.kind == SpatialReferenceKind::Unknown ||
                             sr.kind == SpatialReferenceKind::Projected ||
                             sr.kind == SpatialReferenceKind::Geographic;
    // A geographic reference must use decimal degrees; the other kinds take any unit code from 0
    // to 12.
    const bool srUnitValid = sr.kind == SpatialReferenceKind::Geographic
                                 ? sr.unit == static_cast<int32_t>(Units::DecimalDegrees)
                                 : sr.unit >= 0 && sr.unit <= 12;
    // The resolution must be positive and finite because CheckEdges() uses it as the distance by
    // which an edge's ends may miss their junctions.
    if (!srKindValid || !srUnitValid || !std::isfinite(sr.resolution) || sr.resolution <= 0.0) {
        return Fail(ErrorSubject::Network, 0,
                    "spatial reference: kind " + std::to_string(static_cast<int32_t>(sr.kind)) + ", unit " +
                        std::to_string(sr.unit) + " and resolution " + ValueToText(sr.resolution) +
                        " do not make a reference");
    }
    if (attributeIdBase_ != 0 && attributeIdBase_ != 1) {
        return Fail(ErrorSubject::Network, 0,
                    "attribute ids start at 0 or 1, not " + std::to_string(attributeIdBase_));
    }
    return {};
}

NetworkResult NetworkBuilder::ResolveSources(BuildState& state) const {
    std::vector<NetworkSource>& sources = state.sources;
    // Sources are copied over one at a time, so each is compared only with those accepted before
    // it and the error falls on the later of two that clash.
    for (const NetworkSource& s : sources_) {
        if (!IsValidSourceType(s.sourceType)) {
            return Fail(ErrorSubject::Source, s.id,
                        "source " + QuotedToken(s.name) + ": source type " +
                            std::to_string(static_cast<int32_t>(s.sourceType)) + " is not 1 .. 4");
        }
        if (s.id < 1) {
            return Fail(
                ErrorSubject::Source, s.id,
                "source " + QuotedToken(s.name) + ": id " + std::to_string(s.id) + " is not positive");
        }
        if (s.name.empty()) {
            return Fail(ErrorSubject::Source, s.id, "source " + std::to_string(s.id) + " has no name");
        }
        for (const NetworkSource& other : sources) {
            if (other.id == s.id) {
                return Fail(ErrorSubject::Source, s.id,
                            "source " + QuotedToken(s.name) + ": id " + std::to_string(s.id) +
                                " is taken by " + QuotedToken(other.name));
            }
            if (other.name == s.name) {
                return Fail(ErrorSubject::Source, s.id,
                            "source " + QuotedToken(s.name) + " is declared twice");
            }
            // Only one is allowed, as the model keeps a single system-junctions source id.
            if (other.sourceType == SourceType::SystemJunctions &&
                s.sourceType == SourceType::SystemJunctions) {
                return Fail(ErrorSubject::Source, s.id,
                            "source " + QuotedToken(s.name) +
                                ": the network already has the system-junctions source " +
                                QuotedToken(other.name));
            }
        }
        sources.push_back(s);
    }
    const auto resolveDefault = [&sources](SourceType type, const char* name, int32_t* id) {
        *id = DefaultSource(sources, type, name);
        return *id != 0;
    };
    // The default is looked up only when some edge has source id 0, so a network that names all
    // its sources gets no extra one. With nothing declared and both edges and turns present,
    // "Edges" becomes source 1, "Turns" 2 and "SystemJunctions" 3.
    if (std::any_of(edges_.begin(), edges_.end(), [](const EdgeSpec& e) { return e.sourceId == 0; }) &&
        !resolveDefault(SourceType::EdgeFeatures, kDefaultEdgeSource, &state.defaultEdgeSource)) {
        return Fail(ErrorSubject::Source, 0,
                    std::string("source ") + QuotedToken(kDefaultEdgeSource) + " is not an edge source");
    }
    if (std::any_of(turns_.begin(), turns_.end(), [](const TurnSpec& t) { return t.sourceId == 0; }) &&
        !resolveDefault(SourceType::TurnFeatures, kDefaultTurnSource, &state.defaultTurnSource)) {
        return Fail(ErrorSubject::Source, 0,
                    std::string("source ") + QuotedToken(kDefaultTurnSource) + " is not a turn source");
    }
    // Settled even if no junction uses it, because the model always records its id.
    if (!resolveDefault(SourceType::SystemJunctions, kDefaultSystemSource, &state.systemSource)) {
        return Fail(ErrorSubject::Source, 0,
                    std::string("source ") + QuotedToken(kDefaultSystemSource) +
                        " is not the system-junctions source");
    }
    return {};
}

NetworkResult NetworkBuilder::CheckAttributes(BuildState& state) const {
    // The checks add ids, data types, default parameters and spelling corrections, all on this
    // copy, so the declared attributes stay as the caller gave them.
    state.attributes = attributes_;
    for (int32_t ai = 0; ai < AttributeCount(); ++ai) {
        if (NetworkResult r = CheckAttribute(state, ai); Failed(r)) {
            return r;
        }
    }
    return {};
}

NetworkResult NetworkBuilder::CheckAttribute(BuildState& state, int32_t ai) const {
    NetworkAttribute& a = state.attributes[static_cast<size_t>(ai)];
    const auto fail = [&](std::string message) {
        return FailAttribute(a, ai, message);
    };
    if (a.name.empty()) {
        return Fail(ErrorSubject::Attribute, ai, "attribute " + std::to_string(ai) + " has no name");
    }
    // Looks only at earlier attributes, so every pair is compared once and the later one is
    // reported.
    for (int32_t bi = 0; bi < ai; ++bi) {
        if (NamesEqualNoCase(state.attributes[static_cast<size_t>(bi)].name, a.name)) {
            return fail("the name is taken by attribute " +
                        QuotedToken(state.attributes[static_cast<size_t>(bi)].name));
        }
    }
    // The usage must be known to be valid before anything below chooses a rule by it.
    const auto usageCode = static_cast<int32_t>(a.usage);
    if (usageCode < 0 || usageCode > 3) {
        return fail("usage " + std::to_string(usageCode) + " is not 0 .. 3");
    }
    if (!IsValidUnits(static_cast<int32_t>(a.units))) {
        return fail("units " + std::to_string(static_cast<int32_t>(a.units)) + " is not a unit code");
    }
    // Comes before the usage tests because the time-zone attribute is a descriptor and would
    // otherwise be typed Double, although its values are whole zone numbers.
    if (ai == timeZoneAttribute_) {
        a.dataType = AttributeDataType::Integer;
    } else if (a.usage == AttributeUsage::Restriction) {
        a.dataType = AttributeDataType::Boolean;
    } else if (a.usage == AttributeUsage::Hierarchy) {
        a.dataType = AttributeDataType::Integer;
    } else {
        a.dataType = AttributeDataType::Double;
    }
    // With a base of 1 the attribute at index 0 gets id 1. Values and evaluators go on using the
    // index.
    a.id = ai + attributeIdBase_;
    if (NetworkResult r = CheckHierarchyLevels(a, ai); Failed(r)) {
        return r;
    }
    // Must run before the evaluators are checked: a threshold evaluator looks its parameter up in
    // this list, which may have grown by the default one.
    if (NetworkResult r = CheckParameters(a, ai); Failed(r)) {
        return r;
    }
    if (NetworkResult r = CheckEvaluators(state, ai); Failed(r)) {
        return r;
    }
    if (NetworkResult r = CheckDefaultTurn(a, ai, static_cast<int32_t>(timeZones_.size())); Failed(r)) {
        return r;
    }
    return CheckProfiles(a, ai);
}

NetworkResult NetworkBuilder::CheckEvaluators(BuildState& state, int32_t ai) const {
    NetworkAttribute& a = state.attributes[static_cast<size_t>(ai)];
    for (size_t i = 0; i < a.evaluators.size(); ++i) {
        // Not const, because CheckEvaluatorKind() may rewrite the parameter name it holds.
        EvaluatorAssignment& e = a.evaluators[i];
        const auto fail = [&](std::string message) {
            return Fail(ErrorSubject::Evaluator, ai, AttributeLabel(a) + ": " + message,
                        static_cast<int32_t>(i));
        };
        // Tested before EvaluatorPlace() is called, which prints the name of the type.
        if (!IsValidElementType(e.elementType)) {
            return fail("an evaluator has element type " +
                        std::to_string(static_cast<int32_t>(e.elementType)));
        }
        const std::string where = EvaluatorPlace(e);
        // Source 0 stands for every source of the element type. A given source must hold that type
        // of element, so an edge evaluator on a turn source is refused.
        if (e.sourceId != 0) {
            const NetworkSource* s = FindSourceIn(state.sources, e.sourceId);
            if (s == nullptr || s->elementType != e.elementType) {
                return fail(where + ": source " + std::to_string(e.sourceId) + " holds no " +
                            ElementTypeName(e.elementType) + "s");
            }
        }
        const auto directionCode = static_cast<int32_t>(e.direction);
        // Only edges have directions, so an evaluator for junctions or turns must leave it at
        // None.
        if (directionCode < 0 || directionCode > 2 ||
            (e.elementType != ElementType::Edge && e.direction != Direction::None)) {
            return fail(where + ": direction " + std::to_string(directionCode) + " does not apply");
        }
        // Two evaluators clash only when type, source and direction are all equal. One for all
        // edges and one for the edges of source 2 can stand side by side.
        for (size_t j = 0; j < i; ++j) {
            const EvaluatorAssignment& other = a.evaluators[j];
            if (other.elementType == e.elementType && other.sourceId == e.sourceId &&
                other.direction == e.direction) {
                return fail(where + " is set twice");
            }
        }
        if (const std::string problem = CheckEvaluatorKind(a, ai, e); !problem.empty()) {
            return fail(where + ": " + problem);
        }
    }
    return {};
}

std::string NetworkBuilder::CheckEvaluatorKind(const NetworkAttribute& a,
                                               int32_t ai,
                                               EvaluatorAssignment& e) const {
    switch (e.kind) {
        case EvaluatorKind::Field:
            return {};
        // A constant follows the same rule as a stored value, so a restriction with a constant of
        // 0.5 is refused.
        case EvaluatorKind::Constant:
            return CheckValue(a, ai == timeZoneAttribute_, static_cast<int32_t>(timeZones_.size()),
                              e.constant);
        case EvaluatorKind::Threshold: {
            if (a.usage != AttributeUsage::Restriction) {
                return "only a restriction has a threshold evaluator";
            }
            // The range is tested before the index is used. The descriptor may stand later in the
            // list than the restriction; reading its usage from the declared attributes is enough,
            // as no check changes a usage.
            if (e.thresholdAttribute < 0 || e.thresholdAttribute >= AttributeCount() ||
                attributes_[static_cast<size_t>(e.thresholdAttribute)].usage != AttributeUsage::Descriptor) {
                return "the threshold is not read from a descriptor";
            }
            const int32_t p = a.FindParameter(e.thresholdParameter);
            // A threshold is a number, so a parameter that is absent or holds another type is
            // refused.
            if (p < 0 || !std::holds_alternative<double>(a.parameters[static_cast<size_t>(p)].value)) {
                return "parameter " + QuotedToken(e.thresholdParameter) + " is not a number of " +
                       QuotedToken(a.name);
            }
            // The parameter's name as declared, whatever case the evaluator gave it.
            e.thresholdParameter = a.parameters[static_cast<size_t>(p)].name;
            return {};
        }
    }
    return "evaluator kind " + std::to_string(static_cast<int32_t>(e.kind)) + " is not 0 .. 2";
}

NetworkResult NetworkBuilder::CheckProfiles(const NetworkAttribute& a, int32_t ai) const {
    for (size_t k = 0; k < a.profiles.size(); ++k) {
        const TimeProfile& profile = a.profiles[k];
        const auto fail = [&](std::string message) {
            return Fail(ErrorSubject::Profile, ai, AttributeLabel(a) + ": profile: " + message,
                        static_cast<int32_t>(k));
        };
        if (a.usage != AttributeUsage::Cost && a.usage != AttributeUsage::Restriction) {
            return fail("only costs and restrictions depend on time");
        }
        if (!IsValidElementType(profile.elementType)) {
            return fail("element type " + std::to_string(static_cast<int32_t>(profile.elementType)));
        }
        // The test for a positive length comes first, as the remainder by 0 is undefined. In a
        // week of 10080 minutes, slices of 15 minutes pass and give 672 slices; 50 minutes do not
        // divide it.
        if (profile.sliceMinutes <= 0 || kMinutesPerWeek % profile.sliceMinutes != 0) {
            return fail("slices of " + std::to_string(profile.sliceMinutes) +
                        " minutes do not divide the week");
        }
        // Fewer factors than slices are accepted: 96 factors of 15 minutes pass, 673 do not.
        if (profile.factors.empty() ||
            profile.factors.size() > static_cast<size_t>(kMinutesPerWeek / profile.sliceMinutes)) {
            return fail(std::to_string(profile.factors.size()) + " factors do not fit a week of " +
                        std::to_string(kMinutesPerWeek / profile.sliceMinutes) + " slices");
        }
        for (const double f : profile.factors) {
            if (!std::isfinite(f) || f < 0.0) {
                return fail("factor " + ValueToText(f) + " is not a finite number >= 0");
            }
        }
        // The type has been checked above, so whatever is neither junction nor edge is a turn
        // here.
        const int32_t count = profile.elementType == ElementType::Junction ? JunctionCount()
                              : profile.elementType == ElementType::Edge   ? EdgeCount()
                                                                           : TurnCount();
        // An empty element list passes, since there is nothing in it to look up.
        for (const int32_t eid : profile.elements) {
            if (eid < 1 || eid > count) {
                return fail(ElementLabel(profile.elementType, eid) + " does not exist");
            }
        }
    }
    return {};
}

NetworkResult NetworkBuilder::CheckTimeZones(BuildState&) const {
    const auto zoneCount = static_cast<int32_t>(timeZones_.size());
    // Zones are reached only through the numbers stored in the time-zone attribute, so without
    // that attribute they could not be used.
    if (zoneCount > 0 && timeZoneAttribute_ < 0) {
        return Fail(ErrorSubject::TimeZone, 1, "time zone 1: the network has no time-zone attribute");
    }
    // Errors count the zones from 1, the way AddTimeZone() numbers them.
    for (int32_t zi = 0; zi < zoneCount; ++zi) {
        const TimeZoneRule& zone = timeZones_[static_cast<size_t>(zi)];
        const std::string label = "time zone " + std::to_string(zi + 1) + ": ";
        if (zone.offsetMinutes < -kMaxOffsetMinutes || zone.offsetMinutes > kMaxOffsetMinutes) {
            return Fail(ErrorSubject::TimeZone, zi + 1,
                        label + "offset " + std::to_string(zone.offsetMinutes) + " minutes is out of range");
        }
        if (zone.daylight) {
            const DaylightRule& d = *zone.daylight;
            // Months run 1 .. 12, weeks 1 .. 5, weekdays 0 .. 6 and minutes of the day 0 .. 1439.
            // The shift may go either way but must not be 0.
            const bool valid = d.startMonth >= 1 && d.startMonth <= 12 && d.endMonth >= 1 &&
                               d.endMonth <= 12 && d.startWeek >= 1 && d.startWeek <= 5 && d.endWeek >= 1 &&
                               d.endWeek <= 5 && d.startWeekday >= 0 && d.startWeekday <= 6 &&
                               d.endWeekday >= 0 && d.endWeekday <= 6 && d.startMinute >= 0 &&
                               d.startMinute < 1440 && d.endMinute >= 0 && d.endMinute < 1440 &&
                               d.shiftMinutes != 0 && d.shiftMinutes >= -kMaxShiftMinutes &&
                               d.shiftMinutes <= kMaxShiftMinutes;
            if (!valid) {
                return Fail(ErrorSubject::TimeZone, zi + 1,
                            label + "the daylight-saving rule is out of range");
            }
        }
    }
    return {};
}

// One body for the values of all element types. The first value at fault ends it, and the error
// names the element rather than the attribute.
template <typename Value>
NetworkResult NetworkBuilder::CheckValues(const BuildState& state,
                                          ElementType type,
                                          int32_t eid,
                                          const std::vector<Value>& values) const {
    const ErrorSubject subject = SubjectOf(type);
    const auto zoneCount = static_cast<int32_t>(timeZones_.size());
    for (const Value& v : values) {
        // Tested before the index is used. The list in the state is as long as the declared one,
        // because the checks add parameters but no attributes.
        if (v.attribute < 0 || v.attribute >= AttributeCount()) {
            return Fail(subject, eid,
                        ElementLabel(type, eid) + ": attribute index " + std::to_string(v.attribute) +
                            " does not exist");
        }
        const NetworkAttribute& a = state.attributes[static_cast<size_t>(v.attribute)];
        const bool isTimeZone = v.attribute == timeZoneAttribute_;
        // Chosen at compile time because an edge value has two numbers, along and against, and the
        // other kind has one; the branch not taken would not compile for the type.
        if constexpr (std::is_same_v<Value, EdgeValue>) {
            for (const double value : {v.along, v.against}) {
                const std::string problem = CheckValue(a, isTimeZone, zoneCount, value);
                if (!problem.empty()) {
                    return Fail(subject, eid, ElementLabel(type, eid) + ": " + problem);
                }
            }
        } else {
            const std::string problem = CheckValue(a, isTimeZone, zoneCount, v.value);
            if (!problem.empty()) {
                return Fail(subject, eid, ElementLabel(type, eid) + ": " + problem);
            }
        }
    }
    return {};
}

NetworkResult NetworkBuilder::CheckJunctions(BuildState& state) const {
    state.junctions.Resize(junctions_.size());
    for (int32_t j = 1; j <= JunctionCount(); ++j) {
        const JunctionSpec& request = junctions_[static_cast<size_t>(j - 1)];
        const std::string label = ElementLabel(ElementType::Junction, j) + ": ";
        // x and y must be finite, but z may be NaN, which means that the junction has none; only
        // an infinite z is refused.
        if (!std::isfinite(request.x) || !std::isfinite(request.y) || std::isinf(request.z)) {
            return Fail(ErrorSubject::Junction, j, label + "the coordinates are not finite numbers");
        }
        const int32_t sourceId = request.sourceId == 0 ? state.systemSource : request.sourceId;
        const NetworkSource* source = FindSourceIn(state.sources, sourceId);
        if (source == nullptr || source->elementType != ElementType::Junction) {
            return Fail(ErrorSubject::Junction, j,
                        label + "source " + std::to_string(sourceId) + " is not a junction source");
        }
        // For other sources 0 means an automatic id and a positive number is kept; here the
        // position alone decides, so any given number is an error.
        if (source->sourceType == SourceType::SystemJunctions && request.featureOid != 0) {
            return Fail(ErrorSubject::Junction, j,
                        label + "system junctions take their feature ids in order");
        }
        if (request.featureOid < 0) {
            return Fail(ErrorSubject::Junction, j,
                        label + "feature " + std::to_string(request.featureOid) + " is not positive");
        }
        state.junctions.sourceIds[static_cast<size_t>(j - 1)] = sourceId;
        // Runs for the junctions in id order, which makes the automatic OIDs the same each time
        // the same network is built.
        state.junctions.oids[static_cast<size_t>(j - 1)] = state.features.Next(sourceId, request.featureOid);
        if (NetworkResult r = CheckValues(state, ElementType::Junction, j, request.values); Failed(r)) {
            return r;
        }
    }
    return {};
}

NetworkResult NetworkBuilder::CheckEdges(BuildState& state) const {
    const double tolerance = spatialReference_.resolution;
    state.edges.Resize(edges_.size());
    for (int32_t e = 1; e <= EdgeCount(); ++e) {
        const EdgeSpec& request = edges_[static_cast<size_t>(e - 1)];
        const auto fail = [&](std::string message) {
            return Fail(ErrorSubject::Edge, e, ElementLabel(ElementType::Edge, e) + ": " + message);
        };
        // Both ends are checked before anything else, because the geometry check below indexes the
        // junction list with them.
        for (const auto& [end, junction] :
             {std::pair{"from", request.fromJunction}, std::pair{"to", request.toJunction}}) {
            if (junction < 1 || junction > JunctionCount()) {
                return fail(std::string(end) + "-junction " + std::to_string(junction) + " does not exist");
            }
        }
        const int32_t sourceId = request.sourceId == 0 ? state.defaultEdgeSource : request.sourceId;
        const NetworkSource* source = FindSourceIn(state.sources, sourceId);
        if (source == nullptr || source->elementType != ElementType::Edge) {
            return fail("source " + std::to_string(sourceId) + " is not an edge source");
        }
        state.edges.sourceIds[static_cast<size_t>(e - 1)] = sourceId;
        if (request.featureOid < 0) {
            return fail("feature " + std::to_string(request.featureOid) + " is not positive");
        }
        std::vector<int32_t>& oids = state.edges.oids;
        // The first piece always has a smaller id than the later ones, so its OID is already
        // settled here. An automatic id must not be drawn for each piece, or the street would
        // break up into several features.
        if (const int32_t first = streetFirstEdge_[static_cast<size_t>(e - 1)]; first != 0) {
            // A later piece of a street shares the feature of the street's first edge.
            oids[static_cast<size_t>(e - 1)] = oids[static_cast<size_t>(first - 1)];
        } else {
            oids[static_cast<size_t>(e - 1)] = state.features.Next(sourceId, request.featureOid);
        }
        // The negated form also refuses NaN. An edge from 0.4 to 0.4 covers nothing and is
        // refused.
        if (!(request.fromPosition >= 0.0 && request.fromPosition < request.toPosition &&
              request.toPosition <= 1.0)) {
            return fail("positions " + ValueToText(request.fromPosition) + " .. " +
                        ValueToText(request.toPosition) + " are not an increasing range of 0 .. 1");
        }
        if (const std::string problem =
                EdgeGeometryProblem(request, junctions_[static_cast<size_t>(request.fromJunction - 1)],
                                    junctions_[static_cast<size_t>(request.toJunction - 1)], tolerance);
            !problem.empty()) {
            return fail(problem);
        }
        // These three belong to network kind 3; a network of kind 1 or 2 that uses one of them is
        // refused rather than stored without it.
        const bool kindThree = request.shapeless || request.companion != 0 || !request.positionMap.empty();
        if (kindThree && kind_ != kKindCompanions) {
            return fail("companions, shapeless edges and position maps need network kind 3");
        }
        if (const std::string problem = CompanionProblem(request, e, EdgeCount()); !problem.empty()) {
            return fail(problem);
        }
        if (NetworkResult r = CheckValues(state, ElementType::Edge, e, request.values); Failed(r)) {
            return r;
        }
    }
    return {};
}

NetworkResult NetworkBuilder::CheckTurns(BuildState& state) const {
    state.turns.Resize(turns_.size());
    for (int32_t t = 1; t <= TurnCount(); ++t) {
        const TurnSpec& request = turns_[static_cast<size_t>(t - 1)];
        const auto fail = [&](std::string message) {
            return Fail(ErrorSubject::Turn, t, ElementLabel(ElementType::Turn, t) + ": " + message);
        };
        // IndexTurns() takes the first and the last edge of every turn, so an empty list must
        // never get past here.
        if (request.edges.size() < 2) {
            return fail("a turn needs two or more edges");
        }
        for (size_t i = 0; i < request.edges.size(); ++i) {
            const DirectedEdge& d = request.edges[i];
            // Must hold before the edge list is indexed below. The previous edge passed the same
            // test one round earlier.
            if (d.eid < 1 || d.eid > EdgeCount()) {
                return fail("edge " + std::to_string(d.eid) + " does not exist");
            }
            if (d.direction != Direction::Along && d.direction != Direction::Against) {
                return fail("edge " + std::to_string(d.eid) + " has direction " +
                            std::to_string(static_cast<int32_t>(d.direction)));
            }
            if (i > 0) {
                const DirectedEdge& p = request.edges[i - 1];
                const EdgeSpec& pe = edges_[static_cast<size_t>(p.eid - 1)];
                const EdgeSpec& de = edges_[static_cast<size_t>(d.eid - 1)];
                // Travelling against an edge swaps its ends: edge 5 from junction 1 to junction 2
                // ends at 1 when taken against. The next edge has to start at that same junction.
                const int32_t end = p.direction == Direction::Along ? pe.toJunction : pe.fromJunction;
                const int32_t start = d.direction == Direction::Along ? de.fromJunction : de.toJunction;
                if (end != start) {
                    return fail("edge " + std::to_string(d.eid) + " does not start where edge " +
                                std::to_string(p.eid) + " ends");
                }
            }
        }
        const int32_t sourceId = request.sourceId == 0 ? state.defaultTurnSource : request.sourceId;
        const NetworkSource* source = FindSourceIn(state.sources, sourceId);
        if (source == nullptr || source->elementType != ElementType::Turn) {
            return fail("source " + std::to_string(sourceId) + " is not a turn source");
        }
        if (request.featureOid < 0) {
            return fail("feature " + std::to_string(request.featureOid) + " is not positive");
        }
        state.turns.sourceIds[static_cast<size_t>(t - 1)] = sourceId;
        state.turns.oids[static_cast<size_t>(t - 1)] = state.features.Next(sourceId, request.featureOid);
        if (NetworkResult r = CheckValues(state, ElementType::Turn, t, request.values); Failed(r)) {
            return r;
        }
    }
    // Looks across all turns, so it runs only after each has been checked on its own.
    return allowTurnOverlaps_ ? NetworkResult{} : CheckTurnOverlaps();
}

NetworkResult NetworkBuilder::CheckTurnOverlaps() const {
    // Packs edge and direction into one sortable number. The direction code is below 4, so the
    // keys of edge 7, which start at 28, never reach those of edge 8 at 32. The 64-bit type keeps
    // the product from overflowing.
    const auto key = [](const DirectedEdge& d) {
        return int64_t{d.eid} * 4 + static_cast<int32_t>(d.direction);
    };
    // The inner edges of every turn of three or more edges.
    std::vector<int64_t> inner;
    for (const TurnSpec& turn : turns_) {
        // Leaves out the first and the last edge. Writing k + 1 < size avoids subtracting from an
        // unsigned size, and a turn of two edges adds nothing.
        for (size_t k = 1; k + 1 < turn.edges.size(); ++k) {
            inner.push_back(key(turn.edges[k]));
        }
    }
    // Sorted once so that each first edge can be found by binary search instead of comparing every
    // pair of turns.
    std::sort(inner.begin(), inner.end());
    for (int32_t t = 1; t <= TurnCount(); ++t) {
        const TurnSpec& request = turns_[static_cast<size_t>(t - 1)];
        // A turn of two edges has no inner edge, so its first edge is free to lie inside a longer
        // turn.
        if (request.edges.size() < 3) {
            continue;
        }
        const DirectedEdge& first = request.edges.front();
        // The direction is part of the key: an edge that is inner when taken along may still start
        // a turn when taken against.
        if (std::binary_search(inner.begin(), inner.end(), key(first))) {
            return Fail(ErrorSubject::Turn, t,
                        ElementLabel(ElementType::Turn, t) + ": edge " + std::to_string(first.eid) +
                            " direction " + std::to_string(static_cast<int32_t>(first.direction)) +
                            " is its first edge and an inner edge of another turn");
        }
    }
    return {};
}

NetworkResult NetworkBuilder::CheckTravelModes(BuildState& state) const {
    std::vector<std::string> travelModeNames;
    for (size_t i = 0; i < travelModes_.size(); ++i) {
        const auto fail = [&](std::string message) {
            return Fail(ErrorSubject::TravelMode, static_cast<int32_t>(i),
                        "travel mode " + std::to_string(i + 1) + ": " + message);
        };
        bool tooDeep = false;
        const nlohmann::ordered_json json = ParseTravelModeJson(travelModes_[i], &tooDeep);
        // Asked first because the value is discarded in this case too, and the caller would
        // otherwise read only that the text is not a JSON object.
        if (tooDeep) {
            return fail("the JSON is larger than " + std::to_string(platform::json::kMaxTextBytes) +
                        " bytes or nested deeper than " + std::to_string(platform::json::kMaxDepth) +
                        " levels");
        }
        if (json.is_discarded() || !json.is_object()) {
            return fail("the text is not a JSON object");
        }
        const auto name = json.find("name");
        // The type is tested before the string is taken by reference, which a value of another
        // type would not allow.
        if (name == json.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
            return fail("the object has no \"name\"");
        }
        const std::string& modeName = name->get_ref<const std::string&>();
        for (const std::string& other : travelModeNames) {
            if (NamesEqualNoCase(other, modeName)) {
                return fail("the name " + QuotedToken(modeName) + " is taken");
            }
        }
        // Stores a copy, as the JSON tree that owns the name ends with this round of the loop.
        travelModeNames.push_back(modeName);
        // Written from the parsed tree, so spacing from the input is gone while the order of the
        // keys is kept.
        state.travelModes.push_back(json.dump());
    }
    return {};
}

// Builds for each source a table from feature OID to its elements: counts per feature, checks the
// counts, sums them to offsets and places the elements. Relies on the element checks having given
// every element a known source and a positive OID.
NetworkResult NetworkBuilder::IndexFeatures(BuildState& state) const {
    // Feature ids come from outside: a source's table is sized by its largest id only when that is no more
    // than its element count; a larger id leaves a gap, reported below in source order.
    std::map<int32_t, int32_t> sourceElements;
    state.ForEachElement([&](int32_t sourceId, int32_t, int32_t) { ++sourceElements[sourceId]; });
    for (NetworkSource& source : state.sources) {
        source.featureCount = state.features.Top(source.id);
        // Ids 1, 2, 9 on three elements make a largest id of 9, more than 3, so the table stays
        // empty. This emptiness is the mark that the loops below test for a gap.
        if (source.featureCount <= sourceElements[source.id]) {
            source.featureOffsets.assign(static_cast<size_t>(source.featureCount) + 1, 0);
        }
    }
    state.ForEachElement([&](int32_t sourceId, int32_t oid, int32_t) {
        std::vector<int32_t>& offsets = FindSourceIn(state.sources, sourceId)->featureOffsets;
        if (!offsets.empty()) {
            // Counted at the OID itself, so entry 0 stays 0 and becomes the start of feature 1
            // after the summing.
            ++offsets[static_cast<size_t>(oid)];
        }
    });
    for (NetworkSource& source : state.sources) {
        auto& offsets = source.featureOffsets;
        if (offsets.empty()) {
            return FeatureGapError(source, state.FeatureIds(source.id));
        }
        // The count need not exceed the element total for a gap to exist: ids 2 and 2 on two
        // elements get a table, and feature 1 is found empty here.
        for (int32_t oid = 1; oid <= source.featureCount; ++oid) {
            if (NetworkResult r = CheckFeatureCount(source, oid, offsets[static_cast<size_t>(oid)]);
                Failed(r)) {
                return r;
            }
        }
        // Inclusive prefix sums: feature k then spans offsets[k - 1] .. offsets[k].
        for (size_t k = 1; k < offsets.size(); ++k) {
            offsets[k] += offsets[k - 1];
        }
        source.featureElements.assign(static_cast<size_t>(offsets.back()), 0);
    }
    // Visits the elements of all sources in one pass, so every source needs its offsets and its
    // sized element list first.
    state.PlaceFeatureElements();
    return OrderFeatureEdges(state);
}

// Reorders the edges of each feature from EID order to their order along the feature and makes
// sure that their ranges do not overlap.
NetworkResult NetworkBuilder::OrderFeatureEdges(BuildState& state) const {
    for (NetworkSource& source : state.sources) {
        if (source.elementType != ElementType::Edge) {
            continue;
        }
        for (int32_t oid = 1; oid <= source.featureCount; ++oid) {
            const auto begin =
                source.featureElements.begin() + source.featureOffsets[static_cast<size_t>(oid - 1)];
            const auto end = source.featureElements.begin() + source.featureOffsets[static_cast<size_t>(oid)];
            // Equal positions fall back to the id, which keeps the order fixed from one build to
            // the next; such a pair is reported as an overlap below.
            std::sort(begin, end, [this](int32_t a, int32_t b) {
                const double pa = edges_[static_cast<size_t>(a - 1)].fromPosition;
                const double pb = edges_[static_cast<size_t>(b - 1)].fromPosition;
                return pa != pb ? pa < pb : a < b;
            });
            // Neighbours are enough: the list is sorted by start, so if no edge starts before its
            // predecessor ends, none can reach a later one.
            for (auto it = begin; it != end && it + 1 != end; ++it) {
                const EdgeSpec& first = edges_[static_cast<size_t>(*it - 1)];
                const EdgeSpec& second = edges_[static_cast<size_t>(*(it + 1) - 1)];
                // Ranges may touch: 0 .. 0.5 followed by 0.5 .. 1 passes, while 0 .. 0.6 followed
                // by 0.5 .. 1 does not.
                if (second.fromPosition < first.toPosition) {
                    return Fail(ErrorSubject::Edge, *(it + 1),
                                "edge " + std::to_string(*(it + 1)) + ": positions overlap edge " +
                                    std::to_string(*it) + " on feature " + std::to_string(oid) +
                                    " of source " + QuotedToken(source.name));
                }
            }
        }
    }
    return {};
}

NetworkResult NetworkBuilder::Publish(BuildState& state) {
    std::shared_ptr<NetworkModel> model(new NetworkModel());
    model->name_ = name_;
    model->kind_ = kind_;
    model->spatialReference_ = spatialReference_;
    model->attributeIdBase_ = attributeIdBase_;
    model->systemJunctionSource_ = state.systemSource;
    model->timeZoneAttribute_ = timeZoneAttribute_;
    model->timeZones_ = timeZones_;
    model->travelModes_ = std::move(state.travelModes);
    // The columns must have their full length before the copying steps write into them by element
    // position.
    SizeValueColumns(state.attributes);
    // Junctions go first because they settle whether the network has z, which CopyEdges() reads
    // for the segments it draws.
    CopyJunctions(*model, state);
    CopyEdges(*model, state);
    CopyTurns(*model, state);
    // Moved only now, as the copying steps above still write values into the attributes in the
    // state.
    model->attributes_ = std::move(state.attributes);
    model->sources_ = std::move(state.sources);

    // The indexes are built from the model's own lists, so these must be complete. StampBuild()
    // comes after them, and the builder is emptied last, when nothing reads its lists any more.
    IndexIncidentEdges(*model);
    IndexTurns(*model);
    model->IndexForTraversal();
    StampBuild(*model);
    Clear();

    NetworkResult result;
    result.network = std::move(model);
    return result;
}

void NetworkBuilder::SizeValueColumns(std::vector<NetworkAttribute>& attributes) const {
    // Junction and turn columns only for an attribute that some junction (turn) stores; edges have both
    // directions always.
    for (size_t ai = 0; ai < attributes.size(); ++ai) {
        NetworkAttribute& a = attributes[ai];
        const auto ai32 = static_cast<int32_t>(ai);
        const bool junctionStored =
            std::any_of(junctions_.begin(), junctions_.end(), [ai32](const JunctionSpec& j) {
                return std::any_of(j.values.begin(), j.values.end(),
                                   [ai32](const ElementValue& v) { return v.attribute == ai32; });
            });
        const bool turnStored = std::any_of(turns_.begin(), turns_.end(), [ai32](const TurnSpec& t) {
            return std::any_of(t.values.begin(), t.values.end(),
                               [ai32](const ElementValue& v) { return v.attribute == ai32; });
        });
        // An empty column means that no junction stores the attribute. In a column that exists,
        // the elements without a value of their own hold 0.
        a.junctionValues.assign(junctionStored ? junctions_.size() : 0, 0.0);
        a.alongValues.assign(edges_.size(), 0.0);
        a.againstValues.assign(edges_.size(), 0.0);
        a.turnValues.assign(turnStored ? turns_.size() : 0, 0.0);
    }
}

void NetworkBuilder::CopyJunctions(NetworkModel& model, BuildState& state) const {
    model.junctions_.resize(junctions_.size());
    bool hasZ = false;
    for (size_t j = 0; j < junctions_.size(); ++j) {
        const JunctionSpec& request = junctions_[j];
        Junction& junction = model.junctions_[j];
        junction.x = request.x;
        junction.y = request.y;
        junction.z = request.z;
        junction.sourceId = state.junctions.sourceIds[j];
        junction.featureOid = state.junctions.oids[j];
        // One junction with a z is enough to make the whole network count as having z.
        hasZ = hasZ || !std::isnan(request.z);
        for (const ElementValue& v : request.values) {
            // The column exists, because this very value made SizeValueColumns() give it its
            // length.
            state.attributes[static_cast<size_t>(v.attribute)].junctionValues[j] = v.value;
        }
    }
    model.hasZ_ = hasZ;
}

void NetworkBuilder::CopyEdges(NetworkModel& model, BuildState& state) const {
    model.edges_.resize(edges_.size());
    for (size_t e = 0; e < edges_.size(); ++e) {
        const EdgeSpec& request = edges_[e];
        Edge& edge = model.edges_[e];
        edge.fromJunction = request.fromJunction;
        edge.toJunction = request.toJunction;
        edge.sourceId = state.edges.sourceIds[e];
        edge.featureOid = state.edges.oids[e];
        edge.fromPosition = request.fromPosition;
        edge.toPosition = request.toPosition;
        // The model has a polyline for every edge, so code that reads it need not handle an empty
        // one. A given geometry is taken over unchanged, and its ends may differ from the
        // junctions by up to the resolution.
        if (geom::IsEmpty(request.geometry)) {
            edge.geometry.kind = geom::Kind::Polyline;
            edge.geometry.zAware = model.hasZ_;
            geom::Path path;
            path.push_back(VertexOf(junctions_[static_cast<size_t>(request.fromJunction - 1)]));
            path.push_back(VertexOf(junctions_[static_cast<size_t>(request.toJunction - 1)]));
            edge.geometry.parts.push_back(std::move(path));
        } else {
            edge.geometry = request.geometry;
        }
        edge.skip = request.skip;
        edge.shapeless = request.shapeless;
        edge.companion = request.companion;
        edge.companionFrom = request.companionFrom;
        edge.companionTo = request.companionTo;
        edge.positionMap = request.positionMap;
        for (const EdgeValue& v : request.values) {
            // The index was tested by CheckValues(). If an edge lists an attribute twice, the
            // later value overwrites the earlier one.
            NetworkAttribute& column = state.attributes[static_cast<size_t>(v.attribute)];
            column.alongValues[e] = v.along;
            column.againstValues[e] = v.against;
        }
    }
}

void NetworkBuilder::CopyTurns(NetworkModel& model, BuildState& state) const {
    model.turns_.resize(turns_.size());
    for (size_t t = 0; t < turns_.size(); ++t) {
        const TurnSpec& request = turns_[t];
        Turn& turn = model.turns_[t];
        turn.sourceId = state.turns.sourceIds[t];
        turn.featureOid = state.turns.oids[t];
        turn.edges = request.edges;
        for (const ElementValue& v : request.values) {
            state.attributes[static_cast<size_t>(v.attribute)].turnValues[t] = v.value;
        }
    }
}

// Builds the list of edges at each junction by counting, summing and placing. Junction j has the
// entries from incidentOffsets_[j - 1] up to incidentOffsets_[j].
void NetworkBuilder::IndexIncidentEdges(NetworkModel& model) {
    // Ascending per junction by construction.
    const size_t nJ = model.junctions_.size();
    model.incidentOffsets_.assign(nJ + 1, 0);
    for (const Edge& e : model.edges_) {
        ++model.incidentOffsets_[static_cast<size_t>(e.fromJunction)];
        // An edge that returns to its own junction is listed there once. The placing loop below
        // must make the same exception, or it would write past the slots counted here.
        if (e.toJunction != e.fromJunction) {
            ++model.incidentOffsets_[static_cast<size_t>(e.toJunction)];
        }
    }
    // With edges 1-2 and 2-3 the counts 0, 1, 2, 1 become 0, 1, 3, 4, so junction 2 has the slots
    // 1 and 2.
    for (size_t j = 1; j <= nJ; ++j) {
        model.incidentOffsets_[j] += model.incidentOffsets_[j - 1];
    }
    model.incidentEdges_.assign(static_cast<size_t>(model.incidentOffsets_[nJ]), 0);
    std::vector<int32_t> cursor(model.incidentOffsets_.begin(), model.incidentOffsets_.end() - 1);
    for (size_t e = 0; e < model.edges_.size(); ++e) {
        const Edge& edge = model.edges_[e];
        model.incidentEdges_[static_cast<size_t>(cursor[static_cast<size_t>(edge.fromJunction - 1)]++)] =
            static_cast<int32_t>(e) + 1;
        if (edge.toJunction != edge.fromJunction) {
            model.incidentEdges_[static_cast<size_t>(cursor[static_cast<size_t>(edge.toJunction - 1)]++)] =
                static_cast<int32_t>(e) + 1;
        }
    }
}

void NetworkBuilder::StampBuild(NetworkModel& model) {
    // Extent over junctions and edge vertices.
    for (const Junction& j : model.junctions_) {
        model.extent_.Merge(j.x, j.y);
    }
    // Vertices between the ends of an edge can lie outside the box around the junctions, so the
    // geometries are merged too.
    for (const Edge& e : model.edges_) {
        model.extent_.Merge(geom::QueryEnvelope(e.geometry));
    }

    // Build hash: the content's counts and coordinates mixed with this build's serial.
    uint32_t hash = 2166136261u;
    // Relaxed order is enough: the serial only has to differ between builds, even when threads
    // build at the same time, and guards no other data.
    const uint32_t serial = buildSerial.fetch_add(1, std::memory_order_relaxed) + 1;
    HashValue(hash, serial);
    HashValue(hash, model.junctions_.size());
    HashValue(hash, model.edges_.size());
    HashValue(hash, model.turns_.size());
    // Only x and y are mixed in, so a changed z is not reflected by itself; the serial still makes
    // the input of each build's hash different.
    for (const Junction& j : model.junctions_) {
        HashValue(hash, j.x);
        HashValue(hash, j.y);
    }
    for (const Edge& e : model.edges_) {
        HashValue(hash, e.fromJunction);
        HashValue(hash, e.toJunction);
    }
    // The hash of a finished model is never 0: a sum that happens to come out as 0 becomes 1.
    model.buildHash_ = hash == 0 ? 1 : hash;
    model.buildTime_ = static_cast<uint32_t>(platform::crt::time(nullptr));
}

// Replaces the time of a model that has a single owner. Does nothing when the result has no
// network or when another pointer shares it.
void NetworkBuilder::StampBuildTime(NetworkResult& result, uint32_t time) noexcept {
    if (result.network && result.network.use_count() == 1) {
        // The reader made this model and has not handed it out: changing it cannot be seen by anyone.
        const_cast<NetworkModel&>(*result.network).buildTime_ = time;
    }
}

// Empties the lists for the next network but leaves the settings, such as the name, the kind and
// the spatial reference.
void NetworkBuilder::Clear() {
    sources_.clear();
    attributes_.clear();
    timeZones_.clear();
    // The index would otherwise point into a list that is now empty, and the next time-zone
    // attribute would be refused as a second one.
    timeZoneAttribute_ = -1;
    travelModes_.clear();
    junctions_.clear();
    edges_.clear();
    // Must be emptied together with edges_, since entries are matched by position.
    streetFirstEdge_.clear();
    turns_.clear();
}

}  // namespace host
