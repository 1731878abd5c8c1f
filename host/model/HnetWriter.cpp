/*
 * Turns a network model into ".hnet" text and can save that text to a file. WriteHnet fixes the
 * order of the records, and one helper per record kind appends its line to a shared output string.
 * Smaller helpers below them escape names, print lists and look up keywords. Values equal to what
 * the format implies are mostly left out, so a change to a default in the format must be matched
 * by the test that omits it here. Records refer to each other by name or by 1-based id, which is
 * why the order of the loops matters.
 */
#include "host/model/HnetWriter.h"

#include <cmath>
#include <cstdio>

#include "platform/os/file.h"
#include "platform/text/numparse.h"

namespace host {
namespace {

namespace geom = platform::geom;
using platform::text::AppendValueText;

// Works byte by byte, so UTF-8 bytes from 0x80 up pass through unchanged. Blanks, control
// characters and the format's separators become %XX: "A/b c" is written as "A%2Fb%20c". The
// percent sign is escaped too, or a name holding "%20" would read back as a blank.
void AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte would be negative here, pass the test below 0x21 and
        // index the hex table out of range.
        const auto byte = static_cast<unsigned char>(c);
        const bool special = byte < 0x21 || byte == 0x7F || c == '%' || c == '=' || c == ',' || c == ';' ||
                             c == ':' || c == '/' || c == '#' || c == '\'';
        if (special) {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
}

const char* TypeWord(ElementType type) noexcept {
    switch (type) {
        case ElementType::Junction:
            return "junctions";
        case ElementType::Edge:
            return "edges";
        case ElementType::Turn:
            return "turns";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "edges";
}

const char* SourceWord(SourceType type) noexcept {
    switch (type) {
        case SourceType::JunctionFeatures:
            return "junction";
        case SourceType::EdgeFeatures:
            return "edge";
        case SourceType::TurnFeatures:
            return "turn";
        case SourceType::SystemJunctions:
            return "system";
    }
    return "edge";
}

// Takes 64 bits so that 32-bit ids, counts and enum numbers widen into it without loss.
void AppendInt(std::string& out, int64_t value) {
    out += std::to_string(value);
}

// The values keep their order, which carries the meaning for turn angles and profile factors. An
// empty list appends nothing.
void AppendList(std::string& out, const std::vector<double>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        AppendValueText(out, values[i]);
    }
}

// NaN stands for a missing z and compares unequal to itself. With a plain == a straight edge
// without heights would not be recognised, and its geometry would be written needlessly.
bool SameOrBothNaN(double a, double b) noexcept {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Whether the geometry is the one Build() gives an edge without geometry.
bool IsStraight(const NetworkModel& network, const Edge& edge) {
    // The comparison is exact, without a tolerance. A needless "no" costs only a longer record,
    // while a wrong "yes" would drop a shape that the end junctions cannot give back.
    const geom::Geometry& g = edge.geometry;
    if (g.kind != geom::Kind::Polyline || g.parts.size() != 1 || g.parts[0].size() != 2 || g.mAware ||
        g.idAware || g.zAware != network.HasZ()) {
        return false;
    }
    // Order counts: the first vertex must lie on the from junction and the second on the to
    // junction. A two-point line stored the other way round is not taken as straight.
    const Junction& a = network.JunctionAt(edge.fromJunction);
    const Junction& b = network.JunctionAt(edge.toJunction);
    const geom::Vertex& v = g.parts[0][0];
    const geom::Vertex& w = g.parts[0][1];
    return v.x == a.x && v.y == a.y && SameOrBothNaN(v.z, a.z) && w.x == b.x && w.y == b.y &&
           SameOrBothNaN(w.z, b.z) && std::isnan(v.m) && std::isnan(w.m) && v.id == 0 && w.id == 0;
}

// Takes the first match in the order of the source list. Source ids start at 1, so the result 0
// for "no such source" equals no listed source's id.
int32_t FirstSourceOf(const NetworkModel& network, SourceType type) {
    for (const NetworkSource& s : network.Sources()) {
        if (s.sourceType == type) {
            return s.id;
        }
    }
    return 0;
}

void AppendParameterValue(std::string& out, const ParameterValue& value) {
    if (const double* d = std::get_if<double>(&value)) {
        AppendValueText(out, *d);
    } else if (const bool* b = std::get_if<bool>(&value)) {
        out += *b ? "true" : "false";
    } else if (const std::string* s = std::get_if<std::string>(&value)) {
        // The quotes keep text apart from the other kinds: the text true is written 'true', the
        // flag as plain true. A quote inside the text is escaped, so the closing one stays
        // unambiguous. A value of no kind handled here appends nothing, leaving "param=name:".
        out.push_back('\'');
        AppendEscaped(out, *s);
        out.push_back('\'');
    }
}

// " name=v" for an element's values that are not 0; a stored junction or turn column shows on its first
// element even when 0, so that the reader stores it too.
void AppendElementValues(std::string& out, const NetworkModel& network, ElementType type, int32_t eid) {
    for (int32_t a = 0; a < network.AttributeCount(); ++a) {
        const NetworkAttribute& attribute = network.Attribute(a);
        // Callers pass only Junction or Turn; edges hold two values per attribute and go through
        // AppendEdgeValues.
        const std::vector<double>& column =
            type == ElementType::Junction ? attribute.junctionValues : attribute.turnValues;
        if (column.empty()) {
            continue;
        }
        const double v = column[static_cast<size_t>(eid - 1)];
        // For a column 0, 0, 3.5 the first element writes its 0, the second writes nothing and the
        // third writes 3.5. Without the exception for element 1, a column of zeros would leave no
        // trace in the file.
        if (v == 0.0 && eid != 1) {
            continue;
        }
        out.push_back(' ');
        AppendEscaped(out, attribute.name);
        out.push_back('=');
        AppendValueText(out, v);
    }
}

void AppendIntList(std::string& out, const std::vector<int32_t>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        AppendInt(out, values[i]);
    }
}

void AppendNetworkRecord(std::string& out, const NetworkModel& network) {
    const SpatialReferenceSpec& sr = network.SpatialReference();
    // The file closes with its element counts, so that a reader sees a file cut short; the promise comes
    // first, so that a cut inside this record loses it only within "network ".
    out += "network end=1 name=";
    AppendEscaped(out, network.Name());
    out += " kind=";
    AppendInt(out, network.Kind());
    out += " sr=";
    // Projected and unknown references carry their unit after a colon; a geographic one is the
    // bare word.
    switch (sr.kind) {
        case SpatialReferenceKind::Projected:
            out += "projected:";
            AppendInt(out, sr.unit);
            break;
        case SpatialReferenceKind::Geographic:
            out += "geographic";
            break;
        case SpatialReferenceKind::Unknown:
            out += "unknown:";
            AppendInt(out, sr.unit);
            break;
    }
    out += " resolution=";
    AppendValueText(out, sr.resolution);
    // 1 is the format's default, so only another base is spelled out.
    if (network.AttributeIdBase() != 1) {
        out += " attributeids=";
        AppendInt(out, network.AttributeIdBase());
    }
    out.push_back('\n');
}

void AppendSourceRecord(std::string& out, const NetworkSource& source) {
    out += "source ";
    AppendInt(out, source.id);
    out.push_back(' ');
    AppendEscaped(out, source.name);
    out.push_back(' ');
    out += SourceWord(source.sourceType);
    // Sources are locatable unless the record says otherwise.
    if (!source.locatable) {
        out += " locatable=0";
    }
    out.push_back('\n');
}

void AppendAttributeRecord(std::string& out, const NetworkModel& network, int32_t index) {
    const NetworkAttribute& attribute = network.Attribute(index);
    out += "attribute ";
    AppendEscaped(out, attribute.name);
    // The time zone attribute is recognised by its index, not by its usage. Its keyword takes the
    // place of the usage word, and no units are written for it.
    if (index == network.TimeZoneAttribute()) {
        out += " timezone";
    } else {
        // Indexed by the enum's number, so the words must stay in the order of the AttributeUsage
        // enumerators. A usage added there needs an entry here, or the lookup runs past the end.
        static constexpr const char* kUsage[] = {" cost", " descriptor", " restriction", " hierarchy"};
        out += kUsage[static_cast<size_t>(attribute.usage)];
        if (attribute.units != Units::Unknown) {
            out += " units=";
            AppendInt(out, static_cast<int32_t>(attribute.units));
        }
    }
    if (attribute.useByDefault) {
        out += " default=1";
    }
    if (attribute.usage == AttributeUsage::Hierarchy) {
        // Three levels with largest values 1 and 2 give "levels=3 max=1,2"; the last level has no
        // upper value, so the list is one shorter than the count.
        out += " levels=";
        AppendInt(out, attribute.hierarchyLevelCount);
        if (!attribute.hierarchyMaxValues.empty()) {
            out += " max=";
            AppendIntList(out, attribute.hierarchyMaxValues);
        }
    }
    for (const AttributeParameter& p : attribute.parameters) {
        out += " param=";
        AppendEscaped(out, p.name);
        out.push_back(':');
        AppendParameterValue(out, p.value);
        // The usage is implied for a restriction's RestrictionUsage and general parameters otherwise.
        const bool implied = p.usage == kParameterUsageRestriction
                                 ? attribute.usage == AttributeUsage::Restriction &&
                                       NamesEqualNoCase(p.name, kRestrictionUsageParameter)
                                 : p.usage == kParameterUsageGeneral &&
                                       !(attribute.usage == AttributeUsage::Restriction &&
                                         NamesEqualNoCase(p.name, kRestrictionUsageParameter));
        // On a restriction, RestrictionUsage with the restriction usage needs no suffix, but the
        // same parameter with general usage does. On a cost attribute it is the reverse: general
        // usage is implied and the restriction usage is written out.
        if (!implied) {
            out.push_back(':');
            AppendInt(out, p.usage);
        }
    }
    out.push_back('\n');
}

void AppendEvaluatorRecord(std::string& out,
                           const NetworkModel& network,
                           const NetworkAttribute& attribute,
                           const EvaluatorAssignment& evaluator) {
    out += "evaluator ";
    AppendEscaped(out, attribute.name);
    out.push_back(' ');
    out += TypeWord(evaluator.elementType);
    // Source 0 and direction None mean that the assignment names no source or direction, so the
    // option is left out.
    if (evaluator.sourceId != 0) {
        out += " source=";
        AppendInt(out, evaluator.sourceId);
    }
    if (evaluator.direction != Direction::None) {
        out += " dir=";
        // The enumerator's number goes into the file as dir=1 or dir=2, so renumbering Direction
        // would change the format.
        AppendInt(out, static_cast<int32_t>(evaluator.direction));
    }
    switch (evaluator.kind) {
        case EvaluatorKind::Field:
            out += " field";
            break;
        case EvaluatorKind::Constant:
            out += " constant=";
            AppendValueText(out, evaluator.constant);
            break;
        case EvaluatorKind::Threshold:
            out += " threshold=";
            // The model holds the descriptor as an attribute index, but the file names it. The
            // colon between the two names is unambiguous because a colon inside either one is
            // escaped.
            AppendEscaped(out, network.Attribute(evaluator.thresholdAttribute).name);
            out.push_back(':');
            AppendEscaped(out, evaluator.thresholdParameter);
            break;
    }
    out.push_back('\n');
}

void AppendDefaultTurnRecord(std::string& out,
                             const NetworkAttribute& attribute,
                             const DefaultTurnRule& rule) {
    out += "turndefault ";
    AppendEscaped(out, attribute.name);
    if (rule.kind == DefaultTurnRule::Kind::Constant) {
        out += " constant=";
        AppendValueText(out, rule.constant);
    } else {
        out += " angles=";
        // The four values are told apart by position alone: straight, left, right, reverse.
        AppendList(out, {rule.straight, rule.left, rule.right, rule.reverse});
    }
    out.push_back('\n');
}

// Zones are numbered from 1.
void AppendZoneRecord(std::string& out, size_t number, const TimeZoneRule& zone) {
    out += "zone ";
    AppendInt(out, static_cast<int64_t>(number));
    out += " offset=";
    AppendInt(out, zone.offsetMinutes);
    if (zone.daylight) {
        const DaylightRule& d = *zone.daylight;
        out += " dst=";
        // Four numbers for the start, four for the end, then the shift. The order is the file's
        // order, and the loop bound of 9 must follow any change to this array.
        const int32_t fields[] = {d.startMonth, d.startWeek,  d.startWeekday, d.startMinute, d.endMonth,
                                  d.endWeek,    d.endWeekday, d.endMinute,    d.shiftMinutes};
        for (size_t i = 0; i < 9; ++i) {
            if (i > 0) {
                // Semicolons go before the fifth and ninth fields: a start of 3,2,0,120, an end of
                // 11,1,0,120 and a shift of 60 give "3,2,0,120;11,1,0,120;60".
                out.push_back(i == 4 || i == 8 ? ';' : ',');
            }
            AppendInt(out, fields[i]);
        }
    }
    out.push_back('\n');
}

void AppendJunctionRecord(std::string& out, const NetworkModel& network, int32_t eid) {
    const Junction& junction = network.JunctionAt(eid);
    out += "junction ";
    AppendInt(out, eid);
    out.push_back(' ');
    AppendValueText(out, junction.x);
    out.push_back(' ');
    AppendValueText(out, junction.y);
    // z is the optional third coordinate, and NaN means there is none.
    if (!std::isnan(junction.z)) {
        out.push_back(' ');
        AppendValueText(out, junction.z);
    }
    // A junction of the system source leaves out both its source and its feature; one of another
    // source gives both.
    if (junction.sourceId != network.SystemJunctionSource().id) {
        out += " source=";
        AppendInt(out, junction.sourceId);
        out += " feature=";
        AppendInt(out, junction.featureOid);
    }
    AppendElementValues(out, network, ElementType::Junction, eid);
    out.push_back('\n');
}

// " name=along/against" for an edge's values that are not 0, "/against" only when it differs.
void AppendEdgeValues(std::string& out, const NetworkModel& network, int32_t eid) {
    for (int32_t a = 0; a < network.AttributeCount(); ++a) {
        const NetworkAttribute& attribute = network.Attribute(a);
        // Unlike junction and turn columns, these are read without a test for emptiness, so both
        // must hold a value for each edge of the network.
        const double along = attribute.alongValues[static_cast<size_t>(eid - 1)];
        const double against = attribute.againstValues[static_cast<size_t>(eid - 1)];
        // Both directions must be 0 for the value to be dropped. Along 1 and against 2 give "1/2",
        // 2 and 2 give "2", and 1 and 0 give "1/0", since a missing second value stands for the
        // same as the first.
        if (along == 0.0 && against == 0.0) {
            continue;
        }
        out.push_back(' ');
        AppendEscaped(out, attribute.name);
        out.push_back('=');
        AppendValueText(out, along);
        if (against != along) {
            out.push_back('/');
            AppendValueText(out, against);
        }
    }
}

// " geom=x,y[,z];..." over the vertices of every part.
void AppendEdgeGeometry(std::string& out, const geom::Geometry& geometry) {
    out += " geom=";
    // Kept outside both loops so that a semicolon also separates the last vertex of one part from
    // the first of the next.
    bool first = true;
    for (const geom::Path& path : geometry.parts) {
        for (const geom::Vertex& v : path) {
            if (!first) {
                out.push_back(';');
            }
            first = false;
            AppendValueText(out, v.x);
            out.push_back(',');
            AppendValueText(out, v.y);
            if (!std::isnan(v.z)) {
                out.push_back(',');
                AppendValueText(out, v.z);
            }
        }
    }
}

// An edge of the first edge source leaves its source out.
void AppendEdgeRecord(std::string& out, const NetworkModel& network, int32_t eid, int32_t firstEdgeSource) {
    const Edge& edge = network.EdgeAt(eid);
    out += "edge ";
    AppendInt(out, eid);
    out.push_back(' ');
    AppendInt(out, edge.fromJunction);
    out.push_back(' ');
    AppendInt(out, edge.toJunction);
    if (edge.sourceId != firstEdgeSource) {
        out += " source=";
        AppendInt(out, edge.sourceId);
    }
    out += " feature=";
    AppendInt(out, edge.featureOid);
    // Both ends are written as soon as one differs from the full range 0 to 1, so an edge from
    // 0.25 to 1 shows its "to" as well.
    if (edge.fromPosition != 0.0 || edge.toPosition != 1.0) {
        out += " from=";
        AppendValueText(out, edge.fromPosition);
        out += " to=";
        AppendValueText(out, edge.toPosition);
    }
    AppendEdgeValues(out, network, eid);
    // A straight line between the end junctions is left to Build(), which gives it to an edge
    // without geometry.
    if (!IsStraight(network, edge)) {
        AppendEdgeGeometry(out, edge.geometry);
    }
    if (edge.skip) {
        out += " skip=1";
    }
    if (edge.shapeless) {
        out += " shapeless=1";
    }
    // Element ids start at 1, so 0 marks an edge without a companion.
    if (edge.companion != 0) {
        out += " companion=";
        AppendInt(out, edge.companion);
        out.push_back(':');
        AppendValueText(out, edge.companionFrom);
        out.push_back(':');
        AppendValueText(out, edge.companionTo);
    }
    if (!edge.positionMap.empty()) {
        out += " map=";
        for (size_t i = 0; i < edge.positionMap.size(); ++i) {
            if (i > 0) {
                out.push_back(';');
            }
            AppendValueText(out, edge.positionMap[i].fraction);
            out.push_back(',');
            AppendValueText(out, edge.positionMap[i].position);
        }
    }
    out.push_back('\n');
}

// A turn of the first turn source leaves its source out.
void AppendTurnRecord(std::string& out, const NetworkModel& network, int32_t eid, int32_t firstTurnSource) {
    const Turn& turn = network.TurnAt(eid);
    out += "turn ";
    AppendInt(out, eid);
    out += " edges=";
    // The edges are listed in the order the turn holds them, each with its direction as a number.
    for (size_t i = 0; i < turn.edges.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        AppendInt(out, turn.edges[i].eid);
        out.push_back(':');
        AppendInt(out, static_cast<int32_t>(turn.edges[i].direction));
    }
    if (turn.sourceId != firstTurnSource) {
        out += " source=";
        AppendInt(out, turn.sourceId);
    }
    out += " feature=";
    AppendInt(out, turn.featureOid);
    AppendElementValues(out, network, ElementType::Turn, eid);
    out.push_back('\n');
}

void AppendProfileRecord(std::string& out, const NetworkAttribute& attribute, const TimeProfile& profile) {
    out += "profile ";
    AppendEscaped(out, attribute.name);
    out.push_back(' ');
    out += TypeWord(profile.elementType);
    // An empty element list leaves the option out instead of writing "elements=" with nothing
    // after it.
    if (!profile.elements.empty()) {
        out += " elements=";
        AppendIntList(out, profile.elements);
    }
    out += " slice=";
    AppendInt(out, profile.sliceMinutes);
    out += " factors=";
    AppendList(out, profile.factors);
    out.push_back('\n');
}

// The travel mode's JSON as the model keeps it, on one line.
void AppendTravelModeRecord(std::string& out, const std::string& mode) {
    out += "travelmode ";
    // Written without escapes because the record runs to the end of the line, so blanks and
    // separators inside the JSON do no harm. A line break inside it would end the record early.
    out += mode;
    out.push_back('\n');
}

void AppendEndRecord(std::string& out, const NetworkModel& network) {
    // These counts match the element records because the loops in WriteHnet run from 1 to the same
    // three counts. A change that skips an element there must change them here too.
    out += "end junctions=";
    AppendInt(out, network.JunctionCount());
    out += " edges=";
    AppendInt(out, network.EdgeCount());
    out += " turns=";
    AppendInt(out, network.TurnCount());
    out.push_back('\n');
}

}  // namespace

std::string WriteHnet(const NetworkModel& network) {
    std::string out;
    // Only an estimate to save reallocations: 1000 edges and 500 junctions reserve 48000 + 12000 +
    // 256 = 60256 bytes, and the string still grows if needed. The casts come before the products
    // so that large counts do not overflow 32 bits.
    out.reserve(static_cast<size_t>(network.EdgeCount()) * 48 +
                static_cast<size_t>(network.JunctionCount()) * 24 + 256);
    AppendNetworkRecord(out, network);
    for (const NetworkSource& source : network.Sources()) {
        AppendSourceRecord(out, source);
    }

    // Attributes, then what refers to them.
    for (int32_t a = 0; a < network.AttributeCount(); ++a) {
        AppendAttributeRecord(out, network, a);
    }
    // A second pass, because a threshold evaluator may name an attribute with a higher index than
    // its own, and that one must be declared first.
    for (int32_t a = 0; a < network.AttributeCount(); ++a) {
        const NetworkAttribute& attribute = network.Attribute(a);
        for (const EvaluatorAssignment& evaluator : attribute.evaluators) {
            AppendEvaluatorRecord(out, network, attribute, evaluator);
        }
        if (attribute.defaultTurn) {
            AppendDefaultTurnRecord(out, attribute, *attribute.defaultTurn);
        }
    }
    for (size_t z = 0; z < network.TimeZones().size(); ++z) {
        // The list counts from 0, the file from 1.
        AppendZoneRecord(out, z + 1, network.TimeZones()[z]);
    }

    // Elements.
    for (int32_t j = 1; j <= network.JunctionCount(); ++j) {
        AppendJunctionRecord(out, network, j);
    }
    // Looked up once for the whole loop instead of scanning the sources for each edge.
    const int32_t firstEdgeSource = FirstSourceOf(network, SourceType::EdgeFeatures);
    for (int32_t e = 1; e <= network.EdgeCount(); ++e) {
        AppendEdgeRecord(out, network, e, firstEdgeSource);
    }
    const int32_t firstTurnSource = FirstSourceOf(network, SourceType::TurnFeatures);
    for (int32_t t = 1; t <= network.TurnCount(); ++t) {
        AppendTurnRecord(out, network, t, firstTurnSource);
    }

    // Profiles and travel modes.
    for (int32_t a = 0; a < network.AttributeCount(); ++a) {
        const NetworkAttribute& attribute = network.Attribute(a);
        for (const TimeProfile& profile : attribute.profiles) {
            AppendProfileRecord(out, attribute, profile);
        }
    }
    for (const std::string& mode : network.TravelModes()) {
        AppendTravelModeRecord(out, mode);
    }
    // Must stay the last record, as the format requires of the end record.
    AppendEndRecord(out, network);
    return out;
}

// Returns true only when the whole text was written and the file closed. On failure *error is set,
// so error must not be null; on success it is left untouched.
bool SaveHnetFile(const NetworkModel& network, const std::filesystem::path& path, std::string* error) {
    const std::string text = WriteHnet(network);
    // Binary mode keeps each line end a single newline byte on Windows as well.
    platform::os::File file = platform::os::File::Open(path.c_str(), "wb");
    // The tests run left to right, so nothing is written to a file that did not open. Close() is
    // tested too, because buffered output may reach the disk only then and a full disk can show up
    // that late.
    if (!file || std::fwrite(text.data(), 1, text.size(), file.Get()) != text.size() || !file.Close()) {
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace host
