/*
 * Answers questions about a built network: which elements meet, what an attribute is worth on an
 * element, and how sharply one edge turns into another. Element ids and OIDs start at 1 while the
 * arrays start at 0, and the offset tables mark where each owner's run of items begins and ends. A
 * value is read by StoredValue, may be replaced by an evaluator in Value, and is adjusted for the
 * time of day in ValueAtTime. IndexForTraversal must run once the incident edges, evaluators and
 * stored columns are filled, because Value relies on the type masks it writes.
 */
#include "host/model/NetworkModel.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <span>
#include <utility>

#include "platform/text/case.h"
#include "platform/text/utf.h"

namespace host {
namespace {

// An OLE date counts days from 1899-12-30; before it the fraction still runs forwards from the day's start,
// so -1.25 is 06:00 on 1899-12-29, 0.75 days after day 0's start minus one day.
double LinearDays(double date) noexcept {
    if (date >= 0.0) {
        return date;
    }
    // trunc rounds towards zero and day - date is the positive fraction of the day, so -1.25 gives
    // -1 + 0.25 = -0.75, a quarter of a day after the start of day -1. Used unchanged, times
    // before day 0 would run backwards within each day.
    const double day = std::trunc(date);
    return day + (day - date);
}

// The smallest shift that moves a time into the earlier slice when it lies exactly on a boundary.
constexpr double kArrivalShiftDays = 1e-9;

// Minutes closer than this to a whole minute are that minute: dates near today carry errors of about 1e-8
// minutes, well below the arrival shift of 1.44e-6 minutes.
constexpr double kMinuteSnap = 1e-7;

}  // namespace

bool IsValidUnits(int32_t code) noexcept {
    // The codes form two closed ranges, so 13 to 19 are refused just like negative codes.
    return (code >= 0 && code <= 12) || (code >= 20 && code <= 23);
}

const char* ElementTypeName(ElementType type) noexcept {
    switch (type) {
        case ElementType::Junction:
            return "junction";
        case ElementType::Edge:
            return "edge";
        case ElementType::Turn:
            return "turn";
    }
    // Reached for a value that is none of the three enumerators, so the caller still gets a
    // printable string and not null.
    return "element";
}

bool NamesEqualNoCase(std::string_view a, std::string_view b) {
    // The cast matters where char is signed: bytes of 0x80 and above would be negative there and
    // pass as ASCII.
    const bool ascii =
        std::all_of(a.begin(), a.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
        std::all_of(b.begin(), b.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        // Comparing sizes first is right only for ASCII, where folding maps one byte to one byte.
        // In UTF-8 the two cases of a letter can differ in length, so the general path below has
        // no such check.
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t i = 0; i < a.size(); ++i) {
            const char ca = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
            const char cb = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
            if (ca != cb) {
                return false;
            }
        }
        return true;
    }
    return platform::text::EqualsNoCase(platform::text::FromUtf8(a), platform::text::FromUtf8(b));
}

EvaluatorAssignment EvaluatorAssignment::Field(ElementType type, int32_t source, Direction direction) {
    // Constant and Threshold start from this result and then overwrite the kind, so a change to
    // the common fields here reaches all three factories.
    EvaluatorAssignment e;
    e.elementType = type;
    e.sourceId = source;
    e.direction = direction;
    e.kind = EvaluatorKind::Field;
    return e;
}

EvaluatorAssignment EvaluatorAssignment::Constant(ElementType type,
                                                  int32_t source,
                                                  Direction direction,
                                                  double value) {
    EvaluatorAssignment e = Field(type, source, direction);
    e.kind = EvaluatorKind::Constant;
    e.constant = value;
    return e;
}

EvaluatorAssignment EvaluatorAssignment::Threshold(
    ElementType type, int32_t source, Direction direction, int32_t descriptor, std::string parameter) {
    EvaluatorAssignment e = Field(type, source, direction);
    e.kind = EvaluatorKind::Threshold;
    // The descriptor is the index of another attribute. Value compares that attribute on the same
    // element with the named parameter and yields 1 or 0.
    e.thresholdAttribute = descriptor;
    e.thresholdParameter = std::move(parameter);
    return e;
}

double DefaultTurnRule::ValueForDeviation(double degrees) const noexcept {
    if (kind == Kind::Constant) {
        return constant;
    }
    // fmod keeps the sign, so the result lies between -360 and 360 and a single correction brings
    // it into (-180, 180]. Arriving at 350 and leaving at 80 gives -270, which becomes 90, a left
    // turn.
    double d = std::fmod(degrees, 360.0);
    if (d > 180.0) {
        d -= 360.0;
    } else if (d <= -180.0) {
        d += 360.0;
    }
    // Positive deviations are left because bearings grow counter-clockwise. Exactly 45 and -45
    // count as straight, 135 as left and -135 as right; the rest, 180 included, is a reversal.
    if (d >= -45.0 && d <= 45.0) {
        return straight;
    }
    if (d > 45.0 && d <= 135.0) {
        return left;
    }
    if (d < -45.0 && d >= -135.0) {
        return right;
    }
    return reverse;
}

double TimeProfile::FactorAt(double localDate, int32_t usage) const noexcept {
    // Besides giving a neutral factor for costs, this keeps the division by sliceMinutes and the
    // remainder by the factor count below from having a zero divisor.
    if (factors.empty() || sliceMinutes <= 0) {
        return 1.0;
    }
    double days = LinearDays(localDate);
    // Usage 2 puts a time on a boundary into the slice that ends there. With 60-minute slices,
    // Sunday 08:00 is minute 480 and slice 8; shifted, it is about 479.9999986, too far from 480
    // to be snapped back, and falls in slice 7.
    if (usage == 2) {
        days -= kArrivalShiftDays;
    }
    // Day 1 (1899-12-31) is a Sunday.
    double weekDays = std::fmod(days - 1.0, 7.0);
    // fmod keeps the sign, so dates before day 1 come out negative. Day 0 gives -1 and becomes 6,
    // a Saturday.
    if (weekDays < 0.0) {
        weekDays += 7.0;
    }
    double minute = weekDays * 1440.0;
    const double whole = std::round(minute);
    // Without the snap, a boundary time that rounding left just below its whole minute would be
    // floored into the slice before.
    if (std::abs(minute - whole) < kMinuteSnap) {
        minute = whole;
    }
    const auto slice = static_cast<int64_t>(std::floor(minute / sliceMinutes));
    const auto count = static_cast<int64_t>(factors.size());
    // The list repeats when it is shorter than a week: with 24 hourly factors, Monday 08:00 is
    // minute 1920, slice 32, and uses factor 8. The remainder also brings minute 10080, which
    // snapping can produce at the week's end, back to the first slice of a full-week list.
    return factors[static_cast<size_t>(((slice % count) + count) % count)];
}

bool TimeProfile::Covers(ElementType type, int32_t eid) const noexcept {
    if (type != elementType) {
        return false;
    }
    // An empty list means every element of the type. Otherwise the list is scanned in full for an
    // element it lacks, so long lists cost time on each lookup.
    return elements.empty() || std::find(elements.begin(), elements.end(), eid) != elements.end();
}

int32_t NetworkAttribute::FindParameter(std::string_view parameterName) const {
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (NamesEqualNoCase(parameters[i].name, parameterName)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

const NetworkSource* NetworkModel::FindSource(int32_t sourceId) const noexcept {
    for (const NetworkSource& source : sources_) {
        if (source.id == sourceId) {
            return &source;
        }
    }
    return nullptr;
}

const NetworkSource* NetworkModel::FindSourceByName(std::string_view sourceName) const noexcept {
    for (const NetworkSource& source : sources_) {
        // Source names must match exactly, case included, unlike attribute and parameter names.
        if (source.name == sourceName) {
            return &source;
        }
    }
    return nullptr;
}

const NetworkSource& NetworkModel::SystemJunctionSource() const noexcept {
    const NetworkSource* source = FindSource(systemJunctionSource_);
    // The stored id must name an existing source: with asserts disabled, a missing one would be
    // dereferenced as null.
    assert(source != nullptr);
    return *source;
}

std::span<const int32_t> NetworkModel::FeatureElements(int32_t sourceId, int32_t oid) const noexcept {
    const NetworkSource* source = FindSource(sourceId);
    // Unknown sources and OIDs outside 1 to featureCount give an empty span. The offsets need
    // featureCount + 1 entries: with 0, 2, 2, 5, OID 1 owns items 0 and 1, OID 2 owns none and OID
    // 3 owns items 2 to 4.
    if (source == nullptr || oid < 1 || oid > source->featureCount) {
        return {};
    }
    const auto begin = static_cast<size_t>(source->featureOffsets[static_cast<size_t>(oid - 1)]);
    const auto end = static_cast<size_t>(source->featureOffsets[static_cast<size_t>(oid)]);
    return std::span<const int32_t>(source->featureElements).subspan(begin, end - begin);
}

int32_t NetworkModel::FindAttribute(std::string_view attributeName) const {
    for (size_t i = 0; i < attributes_.size(); ++i) {
        if (NamesEqualNoCase(attributes_[i].name, attributeName)) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

int32_t NetworkModel::HierarchyAttribute() const noexcept {
    for (size_t i = 0; i < attributes_.size(); ++i) {
        // The first attribute with this usage wins; later ones are ignored.
        if (attributes_[i].usage == AttributeUsage::Hierarchy) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

const Junction& NetworkModel::JunctionAt(int32_t eid) const noexcept {
    // The range is checked by assert alone, here and in EdgeAt and TurnAt, so callers must pass an
    // id that exists.
    assert(eid >= 1 && eid <= JunctionCount());
    return junctions_[static_cast<size_t>(eid - 1)];
}

const Edge& NetworkModel::EdgeAt(int32_t eid) const noexcept {
    assert(eid >= 1 && eid <= EdgeCount());
    return edges_[static_cast<size_t>(eid - 1)];
}

const Turn& NetworkModel::TurnAt(int32_t eid) const noexcept {
    assert(eid >= 1 && eid <= TurnCount());
    return turns_[static_cast<size_t>(eid - 1)];
}

std::span<const int32_t> NetworkModel::IncidentEdges(int32_t junction) const noexcept {
    assert(junction >= 1 && junction <= JunctionCount());
    // Junction j owns the entries from offset j - 1 up to, but not including, offset j.
    const auto begin = static_cast<size_t>(incidentOffsets_[static_cast<size_t>(junction - 1)]);
    const auto end = static_cast<size_t>(incidentOffsets_[static_cast<size_t>(junction)]);
    return std::span<const int32_t>(incidentEdges_).subspan(begin, end - begin);
}

void NetworkModel::IndexForTraversal() {
    // Each edge gives two links per table, one for each direction, hence the reserve of twice the
    // edge count. Clearing first lets the method run again without doubling the links.
    for (LinkTable* table : {&leaving_, &entering_}) {
        table->offsets.assign(static_cast<size_t>(JunctionCount()) + 1, 0);
        table->links.clear();
        table->links.reserve(edges_.size() * 2);
    }
    for (int32_t j = 1; j <= JunctionCount(); ++j) {
        for (const int32_t e : IncidentEdges(j)) {
            for (const Direction direction : {Direction::Along, Direction::Against}) {
                const DirectedEdge d{e, direction};
                // Both directions are tested against j separately, so one listing of an edge that
                // starts and ends at j yields both of its links.
                if (StartJunction(d) == j) {
                    leaving_.links.push_back({d, EndJunction(d)});
                }
                if (EndJunction(d) == j) {
                    entering_.links.push_back({d, StartJunction(d)});
                }
            }
        }
        // Writing the running link count closes junction j's run. This works only because
        // junctions are visited in ascending order and offset 0 is already 0.
        leaving_.offsets[static_cast<size_t>(j)] = static_cast<int32_t>(leaving_.links.size());
        entering_.offsets[static_cast<size_t>(j)] = static_cast<int32_t>(entering_.links.size());
    }

    evaluatedTypes_.assign(attributes_.size(), 0);
    linkValueSlots_.assign(attributes_.size(), -1);
    linkValueCount_ = 0;
    for (size_t a = 0; a < attributes_.size(); ++a) {
        for (const EvaluatorAssignment& e : attributes_[a].evaluators) {
            // One bit per element type: a clear bit tells Value that no evaluator of that type
            // computes anything, so the stored column can be read at once. A single Constant or
            // Threshold assignment for any source sets it.
            if (e.kind != EvaluatorKind::Field) {
                evaluatedTypes_[a] |= static_cast<uint8_t>(1u << static_cast<uint32_t>(e.elementType));
            }
        }
        const AttributeUsage usage = attributes_[a].usage;
        const bool searched = usage == AttributeUsage::Cost || usage == AttributeUsage::Restriction ||
                              usage == AttributeUsage::Hierarchy;
        const bool byField = (evaluatedTypes_[a] & (1u << static_cast<uint32_t>(ElementType::Edge))) == 0;
        // Only attributes whose edge values all come from stored fields get a slot; the others
        // keep -1. That also keeps the cached values right in the copies of WithParameterValues,
        // since a parameter can change only a Threshold result.
        if (searched && byField) {
            linkValueSlots_[a] = static_cast<int32_t>(linkValueCount_++);
        }
    }
    // Needs a second pass, as the width of a row is known only once all slots are given out.
    // Values lie link by link: with 3 slots, slot 1 of link 4 is at index 4 * 3 + 1 = 13.
    for (LinkTable* table : {&leaving_, &entering_}) {
        table->values.assign(table->links.size() * linkValueCount_, 0.0);
        for (size_t l = 0; l < table->links.size(); ++l) {
            const DirectedEdge d = table->links[l].edge;
            for (size_t a = 0; a < attributes_.size(); ++a) {
                if (const int32_t slot = linkValueSlots_[a]; slot >= 0) {
                    table->values[l * linkValueCount_ + static_cast<size_t>(slot)] =
                        StoredValue(static_cast<int32_t>(a), ElementType::Edge, d.eid, d.direction);
                }
            }
        }
    }
}

namespace {

// The direction from a to b, counter-clockwise from east, in [0, 360).
double Bearing(const platform::geom::Vertex& a, const platform::geom::Vertex& b) noexcept {
    // atan2 returns -180 to 180 degrees, so due south arrives as -90 and leaves as 270. Equal
    // points would give 0, which is why TravelAngle skips coinciding vertices first.
    double degrees = std::atan2(b.y - a.y, b.x - a.x) * (180.0 / std::numbers::pi);
    if (degrees < 0.0) {
        degrees += 360.0;
    }
    // A tiny negative angle rounds up to 360 when shifted.
    return degrees >= 360.0 ? 0.0 : degrees;
}

bool SamePlace(const platform::geom::Vertex& a, const platform::geom::Vertex& b) noexcept {
    // Compared exactly, with no tolerance: two vertices a hair apart still define a direction.
    return a.x == b.x && a.y == b.y;
}

size_t DirectedSlot(DirectedEdge edge) noexcept {
    // Each edge has two neighbouring slots: edge 3 uses 4 along and 5 against. Direction::None
    // would share the along slot, so the callers refuse it beforehand.
    return static_cast<size_t>(edge.eid - 1) * 2 + (edge.direction == Direction::Against ? 1 : 0);
}

std::span<const int32_t> Bucket(const std::vector<int32_t>& offsets,
                                const std::vector<int32_t>& items,
                                size_t slot) noexcept {
    // A slot needs its own offset and the next one. The test also gives an empty result when the
    // offset table was never filled.
    if (slot + 1 >= offsets.size()) {
        return {};
    }
    const auto begin = static_cast<size_t>(offsets[slot]);
    const auto end = static_cast<size_t>(offsets[slot + 1]);
    return std::span<const int32_t>(items).subspan(begin, end - begin);
}

}  // namespace

std::span<const int32_t> NetworkModel::TurnsEndingWith(DirectedEdge edge) const noexcept {
    // The guard must precede DirectedSlot: edge 0 against would become the largest size_t, and
    // slot + 1 in Bucket would wrap to 0 and pass its check.
    if (edge.eid < 1 || edge.eid > EdgeCount() || edge.direction == Direction::None) {
        return {};
    }
    return Bucket(turnsByLastOffsets_, turnsByLast_, DirectedSlot(edge));
}

std::span<const int32_t> NetworkModel::TurnsStartingWith(DirectedEdge edge) const noexcept {
    if (edge.eid < 1 || edge.eid > EdgeCount() || edge.direction == Direction::None) {
        return {};
    }
    return Bucket(turnsByFirstOffsets_, turnsByFirst_, DirectedSlot(edge));
}

int32_t NetworkModel::TurnParticipation(DirectedEdge edge) const noexcept {
    if (edge.eid < 1 || edge.eid > EdgeCount() || edge.direction == Direction::None) {
        return 0;
    }
    const size_t slot = DirectedSlot(edge);
    // A table too short for the slot counts as no participation.
    return slot < turnParticipation_.size() ? turnParticipation_[slot] : 0;
}

double NetworkModel::TravelAngle(DirectedEdge directed, bool atStart) const noexcept {
    const Edge& edge = EdgeAt(directed.eid);
    // Edges always have a polyline; the straight line between the junctions stands in for a missing one.
    platform::geom::Vertex ends[2];
    std::span<const platform::geom::Vertex> path;
    // Only the first part is read, and it needs two vertices to have a direction.
    if (!edge.geometry.parts.empty() && edge.geometry.parts.front().size() >= 2) {
        path = edge.geometry.parts.front();
    } else {
        const Junction& from = JunctionAt(edge.fromJunction);
        const Junction& to = JunctionAt(edge.toJunction);
        ends[0].x = from.x;
        ends[0].y = from.y;
        ends[1].x = to.x;
        ends[1].y = to.y;
        path = ends;
    }
    const size_t n = path.size();
    // Vertex k of the path in the element's direction.
    const auto at = [&](size_t k) -> const platform::geom::Vertex& {
        // Reversing the index, not the points, lets both loops below work in the direction of
        // travel without copying the path.
        return directed.direction == Direction::Against ? path[n - 1 - k] : path[k];
    };
    // At the start the angle runs from the first vertex to the next distinct one; at the end, from
    // the last distinct vertex to the final one. Both therefore point the way the traveller moves,
    // and repeated vertices do not spoil them.
    if (atStart) {
        for (size_t k = 1; k < n; ++k) {
            if (!SamePlace(at(0), at(k))) {
                return Bearing(at(0), at(k));
            }
        }
    } else {
        // The decrement inside the test starts k at n - 2 and still visits 0 without letting the
        // unsigned index wrap into the loop body.
        for (size_t k = n - 1; k-- > 0;) {
            if (!SamePlace(at(k), at(n - 1))) {
                return Bearing(at(k), at(n - 1));
            }
        }
    }
    // All vertices coincide, so there is no direction and east stands in for it.
    return 0.0;
}

double NetworkModel::ImplicitTurnValue(int32_t attribute, DirectedEdge from, DirectedEdge to) const noexcept {
    const std::optional<DefaultTurnRule>& rule = Attribute(attribute).defaultTurn;
    if (!rule) {
        return 0.0;
    }
    // The outgoing bearing minus the incoming one: arriving northwards at 90 and leaving westwards
    // at 180 gives 90, a left turn. The difference may lie outside -180 to 180, which
    // ValueForDeviation corrects.
    return rule->ValueForDeviation(TravelAngle(to, true) - TravelAngle(from, false));
}

int32_t NetworkModel::StartJunction(DirectedEdge edge) const noexcept {
    const Edge& e = EdgeAt(edge.eid);
    // Any direction other than Against, None included, is treated as along, here and in
    // EndJunction.
    return edge.direction == Direction::Against ? e.toJunction : e.fromJunction;
}

int32_t NetworkModel::EndJunction(DirectedEdge edge) const noexcept {
    const Edge& e = EdgeAt(edge.eid);
    return edge.direction == Direction::Against ? e.fromJunction : e.toJunction;
}

double NetworkModel::StoredValue(int32_t attribute,
                                 ElementType type,
                                 int32_t eid,
                                 Direction direction) const noexcept {
    const NetworkAttribute& a = Attribute(attribute);
    const std::vector<double>* column = nullptr;
    switch (type) {
        case ElementType::Junction:
            column = &a.junctionValues;
            break;
        case ElementType::Edge:
            column = direction == Direction::Against ? &a.againstValues : &a.alongValues;
            break;
        case ElementType::Turn:
            column = &a.turnValues;
            break;
    }
    // An id beyond the column reads as 0, so an attribute may leave a column empty for element
    // types it has no values for.
    if (column == nullptr || eid < 1 || static_cast<size_t>(eid) > column->size()) {
        return 0.0;
    }
    return (*column)[static_cast<size_t>(eid - 1)];
}

int32_t NetworkModel::SourceOf(ElementType type, int32_t eid) const noexcept {
    switch (type) {
        case ElementType::Junction:
            return JunctionAt(eid).sourceId;
        case ElementType::Edge:
            return EdgeAt(eid).sourceId;
        case ElementType::Turn:
            return TurnAt(eid).sourceId;
    }
    return 0;
}

const EvaluatorAssignment* NetworkModel::FindEvaluator(const NetworkAttribute& attribute,
                                                       ElementType type,
                                                       int32_t sourceId,
                                                       Direction direction) const noexcept {
    const EvaluatorAssignment* best = nullptr;
    // Starting below 0 lets an assignment for any source and any direction, which scores 0, be
    // chosen when nothing more specific fits.
    int bestScore = -1;
    for (const EvaluatorAssignment& e : attribute.evaluators) {
        if (e.elementType != type) {
            continue;
        }
        const bool sourceMatches = e.sourceId == sourceId;
        // A query without a direction matches only assignments without one.
        const bool directionMatches = e.direction == direction && direction != Direction::None;
        if ((e.sourceId != 0 && !sourceMatches) || (e.direction != Direction::None && !directionMatches)) {
            continue;
        }
        // The source outweighs the direction: for an along edge of source 4, an assignment for
        // source 4 in any direction scores 2 and beats one for any source along, which scores 1.
        // Between equal scores the earlier assignment stays.
        const int score = (e.sourceId != 0 ? 2 : 0) + (e.direction != Direction::None ? 1 : 0);
        if (score > bestScore) {
            best = &e;
            bestScore = score;
        }
    }
    return best;
}

double NetworkModel::Value(int32_t attribute,
                           ElementType type,
                           int32_t eid,
                           Direction direction) const noexcept {
    const NetworkAttribute& a = Attribute(attribute);
    if (type != ElementType::Edge) {
        // Junctions and turns have no direction. Dropping it keeps a value passed by the caller
        // from selecting a directional assignment.
        direction = Direction::None;
    }
    // Most attributes read every element's field: no evaluator to resolve, no element record to fetch.
    if ((evaluatedTypes_[static_cast<size_t>(attribute)] & (1u << static_cast<uint32_t>(type))) == 0) {
        return StoredValue(attribute, type, eid, direction);
    }
    // The mask covers a whole element type, so this element's own source may still have no
    // evaluator, or a Field one; both fall back to the stored value.
    const EvaluatorAssignment* e = FindEvaluator(a, type, SourceOf(type, eid), direction);
    if (e == nullptr || e->kind == EvaluatorKind::Field) {
        return StoredValue(attribute, type, eid, direction);
    }
    if (e->kind == EvaluatorKind::Constant) {
        return e->constant;
    }
    // Threshold: parameters are validated as numbers when the model is built.
    double limit = 0.0;
    for (const AttributeParameter& p : a.parameters) {
        // The name must match exactly here, case included, unlike in FindParameter. An absent
        // parameter, or one that holds no number, leaves the limit at 0.
        if (p.name == e->thresholdParameter) {
            if (const double* v = std::get_if<double>(&p.value)) {
                limit = *v;
            }
            break;
        }
    }
    // The comparison is strict: with a limit of 4, a value of 4 gives 0 and 4.2 gives 1. The
    // compared attribute goes through Value too and may have evaluators of its own, so a chain of
    // thresholds must not lead back to its start or the recursion would not end.
    return Value(e->thresholdAttribute, type, eid, direction) > limit ? 1.0 : 0.0;
}

double NetworkModel::ValueAtTime(int32_t attribute,
                                 ElementType type,
                                 int32_t eid,
                                 Direction direction,
                                 double localDate,
                                 int32_t usage) const noexcept {
    const double base = Value(attribute, type, eid, direction);
    const NetworkAttribute& a = Attribute(attribute);
    for (const TimeProfile& profile : a.profiles) {
        // The first profile that covers the element decides and later ones are not consulted, so
        // their order matters.
        if (!profile.Covers(type, eid)) {
            continue;
        }
        const double factor = profile.FactorAt(localDate, usage);
        if (a.usage == AttributeUsage::Restriction) {
            // For a restriction a profile can only add a closure: a non-zero factor closes an open
            // element, but a factor of 0 does not open one that is already restricted.
            return base != 0.0 || factor != 0.0 ? 1.0 : 0.0;
        }
        // Negative values pass unscaled; a factor of 0 would otherwise turn them into a cost of 0.
        return base < 0.0 ? base : base * factor;
    }
    return base;
}

EvaluatorAssignment NetworkModel::ResolveEvaluator(int32_t attribute,
                                                   ElementType type,
                                                   int32_t sourceId,
                                                   Direction direction) const {
    const NetworkAttribute& a = Attribute(attribute);
    if (type != ElementType::Edge) {
        direction = Direction::None;
    }
    // Uses the same selection as Value, so the answer names the assignment that applies there. It
    // is returned as written, and its source may be 0 where the caller asked about a particular
    // one.
    if (const EvaluatorAssignment* e = FindEvaluator(a, type, sourceId, direction)) {
        return *e;
    }
    EvaluatorAssignment resolved;
    resolved.elementType = type;
    resolved.sourceId = sourceId;
    resolved.direction = direction;
    // With no assignment, edges are reported as read from a field, while junctions and turns are
    // only if the attribute has a column for them.
    const bool stored = type == ElementType::Edge       ? true
                        : type == ElementType::Junction ? !a.junctionValues.empty()
                                                        : !a.turnValues.empty();
    resolved.kind = stored ? EvaluatorKind::Field : EvaluatorKind::Constant;
    return resolved;
}

std::shared_ptr<const NetworkModel> NetworkModel::WithParameterValues(
    int32_t attribute, std::span<const ParameterValue> values) const {
    // The parameters are changed in a copy, so holders of this model see no change. The link
    // tables are copied along and need no new indexing, because they hold stored values only.
    std::shared_ptr<NetworkModel> copy(new NetworkModel(*this));
    std::vector<AttributeParameter>& parameters =
        copy->attributes_[static_cast<size_t>(attribute)].parameters;
    // Values are matched by position. Surplus values are ignored, and parameters without a value
    // keep their present one.
    for (size_t i = 0; i < parameters.size() && i < values.size(); ++i) {
        parameters[i].value = values[i];
    }
    return copy;
}

}  // namespace host
