/*
 * Walks two models in a fixed order and returns the first difference as text. The checks go
 * through one Differ, whose string is both the result and the stop flag: once it is filled, later
 * checks change nothing. Counts are compared before elements, and a loop that indexes both models
 * is entered only while no difference is recorded, so an index valid in the first model is valid
 * in the second. The Text overloads turn the two values into the message.
 */
#include "tests/support/NetworkComparison.h"

#include <cmath>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/text/numparse.h"

namespace host::oracle {
namespace {

namespace geom = platform::geom;
using platform::text::ValueToText;

// NaN == NaN is false, so without the second half a model holding a NaN would differ from itself.
// There is no tolerance, and 0.0 equals -0.0.
bool Same(double a, double b) noexcept {
    return a == b || (std::isnan(a) && std::isnan(b));
}

std::string Text(double v) {
    return ValueToText(v);
}

std::string Text(int64_t v) {
    return std::to_string(v);
}

// The quotes make an empty string or a trailing space visible in the message.
std::string Text(const std::string& v) {
    return "'" + v + "'";
}

// Lists print whole, as "[1,2,3]", and an empty one as "[]".
std::string Text(const std::vector<int32_t>& v) {
    std::string text = "[";
    for (size_t i = 0; i < v.size(); ++i) {
        text += (i > 0 ? "," : "") + std::to_string(v[i]);
    }
    return text + "]";
}

std::string Text(bool v) {
    return v ? "true" : "false";
}

// get_if returns null when the variant holds another alternative, so the tests fall through to
// "(none)" for anything but a number, a bool or a string.
std::string Text(const ParameterValue& v) {
    if (const double* d = std::get_if<double>(&v)) {
        return Text(*d);
    }
    if (const bool* b = std::get_if<bool>(&v)) {
        return Text(*b);
    }
    if (const std::string* s = std::get_if<std::string>(&v)) {
        return Text(*s);
    }
    return "(none)";
}

// Appends "what: a != b" to out when out is still empty and the values differ; true when they agree.
class Differ {
public:
    // Returns false without comparing when a difference is already recorded, so false means
    // "stop", not "these two values differ". Both arguments share one T, so callers convert sizes
    // to a common type first.
    template <typename T>
    bool Check(const std::string& what, const T& a, const T& b) {
        if (!out_.empty()) {
            return false;
        }
        bool same = false;
        // Only a bare floating-point value gets the NaN rule here. A container compares with its
        // own ==, under which a NaN inside it would count as a difference; that is why lists of
        // doubles go through Values.
        if constexpr (std::is_floating_point_v<T>) {
            same = Same(a, b);
        } else {
            same = a == b;
        }
        if (!same) {
            // An enum has no Text overload, so it is reported by its number, as in "kind: 0 != 1".
            if constexpr (std::is_enum_v<T>) {
                out_ = what + ": " + Text(static_cast<int64_t>(a)) + " != " + Text(static_cast<int64_t>(b));
            } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
                // An int32_t converts equally well to double, int64_t and bool, so an uncast call
                // to Text would be ambiguous. bool is left out of this branch to print as true or
                // false.
                out_ = what + ": " + Text(static_cast<int64_t>(a)) + " != " + Text(static_cast<int64_t>(b));
            } else {
                out_ = what + ": " + Text(a) + " != " + Text(b);
            }
        }
        return same;
    }

    // Compares two lists of doubles element by element, so NaN matches NaN and the message names
    // one position instead of printing both lists. The position counts from 0: "turn values [2]"
    // is the third entry.
    bool Values(const std::string& what, std::span<const double> a, std::span<const double> b) {
        if (!Check(what + " count", static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size()))) {
            return false;
        }
        // The equal counts checked above keep b[i] in range.
        for (size_t i = 0; i < a.size(); ++i) {
            if (!Check(what + " [" + std::to_string(i) + "]", a[i], b[i])) {
                return false;
            }
        }
        return true;
    }

    // The results of the single checks can be ignored because the first failure blocks the later
    // ones. Parts and vertices are numbered from 0, so a message reads "edge 3 geometry part 0
    // vertex 1 x: 10 != 10.5". The z, m and id of a vertex are compared whatever the awareness
    // flags say.
    bool Geometry(const std::string& what, const geom::Geometry& a, const geom::Geometry& b) {
        Check(what + " kind", a.kind, b.kind);
        Check(what + " z-aware", a.zAware, b.zAware);
        Check(what + " m-aware", a.mAware, b.mAware);
        Check(what + " part count", static_cast<int64_t>(a.parts.size()),
              static_cast<int64_t>(b.parts.size()));
        // The guard comes before b.parts[p] is read: after a difference in part count that index
        // might not exist. The vertex loop inside relies on its own count in the same way.
        for (size_t p = 0; out_.empty() && p < a.parts.size(); ++p) {
            const std::string part = what + " part " + std::to_string(p);
            Check(part + " vertex count", static_cast<int64_t>(a.parts[p].size()),
                  static_cast<int64_t>(b.parts[p].size()));
            for (size_t v = 0; out_.empty() && v < a.parts[p].size(); ++v) {
                const std::string vertex = part + " vertex " + std::to_string(v);
                Check(vertex + " x", a.parts[p][v].x, b.parts[p][v].x);
                Check(vertex + " y", a.parts[p][v].y, b.parts[p][v].y);
                Check(vertex + " z", a.parts[p][v].z, b.parts[p][v].z);
                Check(vertex + " m", a.parts[p][v].m, b.parts[p][v].m);
                Check(vertex + " id", a.parts[p][v].id, b.parts[p][v].id);
            }
        }
        return out_.empty();
    }

    // Check would use the variant's own ==, which makes two NaN parameters differ, so the
    // comparison is spelled out here.
    bool ParameterValues(const std::string& what, const ParameterValue& a, const ParameterValue& b) {
        // The index test comes first, so values of different types never match, even where they
        // look alike. For two NaN doubles a == b is false, and the holds_alternative branch then
        // accepts them; it may read b as a double because the indexes agree.
        if (out_.empty() &&
            !(a.index() == b.index() && (a == b || (std::holds_alternative<double>(a) &&
                                                    Same(std::get<double>(a), std::get<double>(b)))))) {
            out_ = what + ": " + Text(a) + " != " + Text(b);
        }
        return out_.empty();
    }

    const std::string& Result() const noexcept { return out_; }

private:
    std::string out_;
};

}  // namespace

// The order of the checks decides which difference is reported when there are several. A field
// added to the model needs a check here, or a round trip that loses it goes unnoticed.
std::string DescribeDifference(const NetworkModel& a, const NetworkModel& b) {
    Differ d;
    d.Check("name", a.Name(), b.Name());
    d.Check("kind", a.Kind(), b.Kind());
    d.Check("spatial reference kind", a.SpatialReference().kind, b.SpatialReference().kind);
    d.Check("spatial reference unit", a.SpatialReference().unit, b.SpatialReference().unit);
    d.Check("spatial reference resolution", a.SpatialReference().resolution, b.SpatialReference().resolution);
    d.Check("has z", a.HasZ(), b.HasZ());
    d.Check("attribute id base", a.AttributeIdBase(), b.AttributeIdBase());
    d.Check("extent xmin", a.Extent().xmin, b.Extent().xmin);
    d.Check("extent ymin", a.Extent().ymin, b.Extent().ymin);
    d.Check("extent xmax", a.Extent().xmax, b.Extent().xmax);
    d.Check("extent ymax", a.Extent().ymax, b.Extent().ymax);

    d.Check("source count", static_cast<int64_t>(a.Sources().size()),
            static_cast<int64_t>(b.Sources().size()));
    // Sources are matched by position, so the same sources in another order count as different.
    // The label counts from 1: "source 1" is Sources()[0].
    for (size_t i = 0; d.Result().empty() && i < a.Sources().size(); ++i) {
        const NetworkSource& s = a.Sources()[i];
        const NetworkSource& t = b.Sources()[i];
        const std::string what = "source " + std::to_string(i + 1);
        d.Check(what + " id", s.id, t.id);
        d.Check(what + " name", s.name, t.name);
        d.Check(what + " element type", s.elementType, t.elementType);
        d.Check(what + " source type", s.sourceType, t.sourceType);
        d.Check(what + " locatable", s.locatable, t.locatable);
        d.Check(what + " feature count", s.featureCount, t.featureCount);
        // A mismatch here puts both complete lists in the message, which can be long for a large
        // source.
        d.Check(what + " feature offsets", s.featureOffsets, t.featureOffsets);
        d.Check(what + " feature elements", s.featureElements, t.featureElements);
    }
    // Only the id is compared for this source.
    d.Check("system-junctions source", a.SystemJunctionSource().id, b.SystemJunctionSource().id);

    d.Check("attribute count", a.AttributeCount(), b.AttributeCount());
    for (int32_t i = 0; d.Result().empty() && i < a.AttributeCount(); ++i) {
        const NetworkAttribute& s = a.Attribute(i);
        const NetworkAttribute& t = b.Attribute(i);
        // The label takes the name from the first model. When the ids agree but the names do not,
        // the message reads like "attribute Length name: 'Length' != 'Time'".
        const std::string what = "attribute " + s.name;
        d.Check(what + " id", s.id, t.id);
        d.Check(what + " name", s.name, t.name);
        d.Check(what + " usage", s.usage, t.usage);
        d.Check(what + " units", s.units, t.units);
        d.Check(what + " data type", s.dataType, t.dataType);
        d.Check(what + " use by default", s.useByDefault, t.useByDefault);
        d.Check(what + " levels", s.hierarchyLevelCount, t.hierarchyLevelCount);
        d.Check(what + " maximum values", s.hierarchyMaxValues, t.hierarchyMaxValues);
        d.Check(what + " parameter count", static_cast<int64_t>(s.parameters.size()),
                static_cast<int64_t>(t.parameters.size()));
        for (size_t p = 0; d.Result().empty() && p < s.parameters.size(); ++p) {
            const std::string param = what + " parameter " + s.parameters[p].name;
            d.Check(param + " name", s.parameters[p].name, t.parameters[p].name);
            d.Check(param + " usage", s.parameters[p].usage, t.parameters[p].usage);
            // The value and the default are compared separately, so a parameter whose current
            // value was replaced by its default still shows up whenever the two differ.
            d.ParameterValues(param + " value", s.parameters[p].value, t.parameters[p].value);
            d.ParameterValues(param + " default", s.parameters[p].defaultValue, t.parameters[p].defaultValue);
        }
        d.Check(what + " evaluator count", static_cast<int64_t>(s.evaluators.size()),
                static_cast<int64_t>(t.evaluators.size()));
        // Evaluators are compared in list order, and the label gives the position from 1 because
        // it is the one thing known to tell them apart in a message.
        for (size_t e = 0; d.Result().empty() && e < s.evaluators.size(); ++e) {
            const EvaluatorAssignment& x = s.evaluators[e];
            const EvaluatorAssignment& y = t.evaluators[e];
            const std::string ev = what + " evaluator " + std::to_string(e + 1);
            d.Check(ev + " element type", x.elementType, y.elementType);
            d.Check(ev + " source", x.sourceId, y.sourceId);
            d.Check(ev + " direction", x.direction, y.direction);
            d.Check(ev + " kind", x.kind, y.kind);
            d.Check(ev + " constant", x.constant, y.constant);
            d.Check(ev + " threshold attribute", x.thresholdAttribute, y.thresholdAttribute);
            d.Check(ev + " threshold parameter", x.thresholdParameter, y.thresholdParameter);
        }
        d.Check(what + " has default turn", s.defaultTurn.has_value(), t.defaultTurn.has_value());
        // Presence is compared first, so once nothing is recorded and s has a rule, t has one too
        // and may be dereferenced. When neither has one, the block is skipped.
        if (d.Result().empty() && s.defaultTurn) {
            // The fields are compared whatever the kind, so a constant or an angle value that
            // differs is reported even if the rule's kind does not use it.
            d.Check(what + " default turn kind", s.defaultTurn->kind, t.defaultTurn->kind);
            d.Check(what + " default turn constant", s.defaultTurn->constant, t.defaultTurn->constant);
            d.Check(what + " default turn straight", s.defaultTurn->straight, t.defaultTurn->straight);
            d.Check(what + " default turn left", s.defaultTurn->left, t.defaultTurn->left);
            d.Check(what + " default turn right", s.defaultTurn->right, t.defaultTurn->right);
            d.Check(what + " default turn reverse", s.defaultTurn->reverse, t.defaultTurn->reverse);
        }
        d.Check(what + " profile count", static_cast<int64_t>(s.profiles.size()),
                static_cast<int64_t>(t.profiles.size()));
        for (size_t p = 0; d.Result().empty() && p < s.profiles.size(); ++p) {
            const std::string profile = what + " profile " + std::to_string(p + 1);
            d.Check(profile + " element type", s.profiles[p].elementType, t.profiles[p].elementType);
            d.Check(profile + " elements", s.profiles[p].elements, t.profiles[p].elements);
            d.Check(profile + " slice", s.profiles[p].sliceMinutes, t.profiles[p].sliceMinutes);
            d.Values(profile + " factors", s.profiles[p].factors, t.profiles[p].factors);
        }
        // The number in brackets for these arrays is the position from 0, unlike the junction,
        // edge and turn labels further down, which count from 1.
        d.Values(what + " junction values", s.junctionValues, t.junctionValues);
        d.Values(what + " along values", s.alongValues, t.alongValues);
        d.Values(what + " against values", s.againstValues, t.againstValues);
        d.Values(what + " turn values", s.turnValues, t.turnValues);
    }
    d.Check("time-zone attribute", a.TimeZoneAttribute(), b.TimeZoneAttribute());
    d.Check("zone count", static_cast<int64_t>(a.TimeZones().size()),
            static_cast<int64_t>(b.TimeZones().size()));
    for (size_t z = 0; d.Result().empty() && z < a.TimeZones().size(); ++z) {
        const TimeZoneRule& s = a.TimeZones()[z];
        const TimeZoneRule& t = b.TimeZones()[z];
        const std::string what = "zone " + std::to_string(z + 1);
        d.Check(what + " offset", s.offsetMinutes, t.offsetMinutes);
        d.Check(what + " has daylight rule", s.daylight.has_value(), t.daylight.has_value());
        // As with the default turn, the presence check above is what allows *t.daylight to be
        // read.
        if (d.Result().empty() && s.daylight) {
            const DaylightRule& x = *s.daylight;
            const DaylightRule& y = *t.daylight;
            // Both arrays must list the fields in the same order, since they are compared by
            // position. The message numbers them from 1, so "daylight field 4" is startMinute and
            // field 9 is shiftMinutes. A new field has to go into both arrays and raise the loop
            // bound.
            const int32_t xs[] = {x.startMonth, x.startWeek,  x.startWeekday, x.startMinute, x.endMonth,
                                  x.endWeek,    x.endWeekday, x.endMinute,    x.shiftMinutes};
            const int32_t ys[] = {y.startMonth, y.startWeek,  y.startWeekday, y.startMinute, y.endMonth,
                                  y.endWeek,    y.endWeekday, y.endMinute,    y.shiftMinutes};
            // No guard is needed in the condition: both arrays have nine entries, and after a
            // first difference the remaining checks do nothing.
            for (size_t i = 0; i < 9; ++i) {
                d.Check(what + " daylight field " + std::to_string(i + 1), xs[i], ys[i]);
            }
        }
    }
    d.Check("travel mode count", static_cast<int64_t>(a.TravelModes().size()),
            static_cast<int64_t>(b.TravelModes().size()));
    for (size_t m = 0; d.Result().empty() && m < a.TravelModes().size(); ++m) {
        // Travel modes are matched by position, so a change of order alone is a difference.
        d.Check("travel mode " + std::to_string(m + 1), a.TravelModes()[m], b.TravelModes()[m]);
    }

    d.Check("junction count", a.JunctionCount(), b.JunctionCount());
    // Junctions, edges and turns are looked up by numbers that start at 1, so these loops include
    // the count itself, and the label is the number passed to the lookup.
    for (int32_t j = 1; d.Result().empty() && j <= a.JunctionCount(); ++j) {
        const Junction& s = a.JunctionAt(j);
        const Junction& t = b.JunctionAt(j);
        const std::string what = "junction " + std::to_string(j);
        d.Check(what + " x", s.x, t.x);
        d.Check(what + " y", s.y, t.y);
        d.Check(what + " z", s.z, t.z);
        d.Check(what + " source", s.sourceId, t.sourceId);
        d.Check(what + " feature", s.featureOid, t.featureOid);
        const auto si = a.IncidentEdges(j);
        const auto ti = b.IncidentEdges(j);
        // The ranges are copied into vectors to get == and a Text overload. Order matters: [3,5]
        // and [5,3] differ.
        d.Check(what + " incident edges", std::vector<int32_t>(si.begin(), si.end()),
                std::vector<int32_t>(ti.begin(), ti.end()));
    }
    d.Check("edge count", a.EdgeCount(), b.EdgeCount());
    for (int32_t e = 1; d.Result().empty() && e <= a.EdgeCount(); ++e) {
        const Edge& s = a.EdgeAt(e);
        const Edge& t = b.EdgeAt(e);
        const std::string what = "edge " + std::to_string(e);
        d.Check(what + " from-junction", s.fromJunction, t.fromJunction);
        d.Check(what + " to-junction", s.toJunction, t.toJunction);
        d.Check(what + " source", s.sourceId, t.sourceId);
        d.Check(what + " feature", s.featureOid, t.featureOid);
        d.Check(what + " from-position", s.fromPosition, t.fromPosition);
        d.Check(what + " to-position", s.toPosition, t.toPosition);
        d.Geometry(what + " geometry", s.geometry, t.geometry);
        d.Check(what + " skip", s.skip, t.skip);
        d.Check(what + " shapeless", s.shapeless, t.shapeless);
        d.Check(what + " companion", s.companion, t.companion);
        d.Check(what + " companion from", s.companionFrom, t.companionFrom);
        d.Check(what + " companion to", s.companionTo, t.companionTo);
        d.Check(what + " map size", static_cast<int64_t>(s.positionMap.size()),
                static_cast<int64_t>(t.positionMap.size()));
        // The label names the edge but not the map entry, so the two printed values are the clue
        // to which entry differs.
        for (size_t i = 0; d.Result().empty() && i < s.positionMap.size(); ++i) {
            d.Check(what + " map fraction", s.positionMap[i].fraction, t.positionMap[i].fraction);
            d.Check(what + " map position", s.positionMap[i].position, t.positionMap[i].position);
        }
    }
    d.Check("turn count", a.TurnCount(), b.TurnCount());
    // Here t is the turn number, so the second model's turn is called u.
    for (int32_t t = 1; d.Result().empty() && t <= a.TurnCount(); ++t) {
        const Turn& s = a.TurnAt(t);
        const Turn& u = b.TurnAt(t);
        const std::string what = "turn " + std::to_string(t);
        d.Check(what + " source", s.sourceId, u.sourceId);
        d.Check(what + " feature", s.featureOid, u.featureOid);
        d.Check(what + " edge count", static_cast<int64_t>(s.edges.size()),
                static_cast<int64_t>(u.edges.size()));
        // The edges of a turn form a sequence, so each position must agree in both edge and
        // direction; the same edges in another order are a different turn.
        for (size_t i = 0; d.Result().empty() && i < s.edges.size(); ++i) {
            d.Check(what + " edge " + std::to_string(i + 1), s.edges[i].eid, u.edges[i].eid);
            d.Check(what + " direction " + std::to_string(i + 1), s.edges[i].direction, u.edges[i].direction);
        }
    }
    return d.Result();
}

}  // namespace host::oracle
