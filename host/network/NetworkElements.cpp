/*
 * Junction, edge and turn objects act as movable cursors over a shared network model: an object is
 * created blank, placed on an element, and then answers questions by reading the model at that
 * place. Creation, positioning and lookup are free functions, which reach an object's state
 * through its access interface and write the model, optional forward star, id and direction into
 * it. Apart from the element type, the getters refuse to answer until a position has been set. An
 * attribute value starts as a plain double from the model, may be adjusted by the forward star,
 * and is converted to the attribute's variant type last. Turns come in two shapes, stored ones
 * with an id and implicit ones described by two edges meeting at a junction. A small cache spares
 * repeated interface queries when the same objects are moved over and over.
 */
#include "host/network/NetworkElements.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "host/collections/LongArray.h"
#include "host/core/HostObject.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/traversal.h"
#include "host/model/ForwardStarState.h"
#include "platform/com/variant.h"

namespace host {

namespace {

constexpr std::u16string_view kNotPositioned = u"The element is not positioned.";
constexpr std::u16string_view kUnknownAttribute = u"The attribute id does not exist.";

// Positions an element object of the given type; E_INVALIDARG when it is foreign or of another type.
HRESULT PositionAs(INetworkElement* element,
                   ElementType type,
                   const ElementView& view,
                   int32_t eid,
                   Direction direction) noexcept;

// ---- Values

// The attribute index of an id; -1 when no attribute has it.
int32_t AttributeIndex(const NetworkModel& model, LONG attributeId) noexcept {
    // The subtraction is done in 64 bits so that an extreme id cannot overflow and wrap into the
    // valid range. With a base of 100 and three attributes, id 102 gives index 2, while 99 and 103
    // both give -1.
    const int64_t index = int64_t{attributeId} - model.AttributeIdBase();
    return index >= 0 && index < model.AttributeCount() ? static_cast<int32_t>(index) : -1;
}

bool ValidUsage(LONG usage) noexcept {
    return usage == TimeUsage::kStart || usage == TimeUsage::kEnd;
}

// Both comparisons are false for NaN, so NaN is refused along with values outside the range; the
// two ends, 0 and 1, are accepted.
bool IsFraction(double f) noexcept {
    return f >= 0.0 && f <= 1.0;
}

// Whole-number values (levels, zone indexes) as 32-bit integers; NaN and out-of-range values give 0.
LONG ToLong(double v) noexcept {
    // Rounding comes before the range test, because the rounded number is what gets cast: 2.5
    // becomes 3, and 2147483647.5 rounds to 2147483648, which no longer fits and gives 0. Casting
    // an out-of-range double would be undefined behaviour.
    const double r = std::round(v);
    return r >= INT32_MIN && r <= INT32_MAX ? static_cast<LONG>(r) : 0;
}

// Writes a value in the type of its attribute: VARIANT_BOOL for restrictions, VT_I4 for hierarchy levels
// and time zones, a double otherwise.
HRESULT WriteValue(const NetworkAttribute& attribute, double v, VARIANT* out, REFIID iid) noexcept {
    // Searches pass empty values on every step; only a value that holds something needs clearing.
    const HRESULT hr = out->vt == VT_EMPTY ? (*out = VARIANT{}, S_OK) : VariantClear(out);
    // Stops before a new type is written, so a value that could not be cleared is not overwritten
    // and its content lost.
    if (FAILED(hr)) {
        return RaiseError(hr, iid, u"The output value cannot be cleared.");
    }
    // Usage is tested before data type, so a restriction comes out as a boolean whatever its data
    // type is. Any nonzero number counts as true.
    if (attribute.usage == AttributeUsage::Restriction) {
        out->vt = VT_BOOL;
        out->boolVal = v != 0.0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (attribute.dataType == AttributeDataType::Integer) {
        out->vt = VT_I4;
        out->lVal = ToLong(v);
    } else {
        out->vt = VT_R8;
        out->dblVal = v;
    }
    return S_OK;
}

// A time given to a value lookup, or none.
struct TimeArgument {
    // PlainValue looks at the two fields below only when this is set, so a default-constructed
    // argument means a lookup that does not depend on time.
    bool given = false;
    double localDate = 0.0;
    int32_t usage = TimeUsage::kStart;
};

// The value as the model holds it, before a forward star has had any influence. ValueOf and
// PortionValue start from this number.
double PlainValue(const NetworkModel& model,
                  int32_t attribute,
                  ElementType type,
                  int32_t eid,
                  Direction direction,
                  const TimeArgument& time) noexcept {
    return time.given ? model.ValueAtTime(attribute, type, eid, direction, time.localDate, time.usage)
                      : model.Value(attribute, type, eid, direction);
}

// The value over [from, to] of a directed edge whose whole value is v, without a forward star.
double PlainPortionValue(const NetworkAttribute& attribute, double v, double from, double to) noexcept {
    // Only costs and descriptors of type double are spread evenly along an edge. A cost of 10 over
    // 0.25 to 0.75 gives 10 * 0.5 = 5.
    const bool linear =
        attribute.usage == AttributeUsage::Cost || attribute.usage == AttributeUsage::Descriptor;
    // Restrictions, hierarchy levels and other integers hold for the edge as a whole, so a part of
    // it has the same value. Negative values are also passed on unscaled: -1 over half an edge
    // stays -1.
    if (!linear || attribute.dataType != AttributeDataType::Double || v < 0.0) {
        return v;
    }
    return v * (to - from);
}

// ---- Geometry of edges

// The source position at a fraction d of the digitised edge.
double DigitisedToSource(const Edge& edge, double d) noexcept {
    const std::vector<PositionMapPoint>& map = edge.positionMap;
    // One point cannot form a segment, so with fewer than two the position is interpolated
    // straight between the edge's two end positions. An edge from 0.2 to 0.6 has position 0.3 at d
    // = 0.25.
    if (map.size() < 2) {
        return edge.fromPosition + d * (edge.toPosition - edge.fromPosition);
    }
    // Fractions at or before the first map point take its position; nothing is extrapolated. The
    // return after the loop does the same beyond the last point.
    if (d <= map.front().fraction) {
        return map.front().position;
    }
    for (size_t i = 1; i < map.size(); ++i) {
        // The first point at or beyond d closes the segment that contains d. With points (0, 0),
        // (0.5, 0.2) and (1, 1), d = 0.75 falls in the second segment: 0.2 + 0.25 / 0.5 * 0.8 =
        // 0.6. The division relies on fractions that rise strictly, since two equal ones would
        // make the divisor zero.
        if (d <= map[i].fraction) {
            const PositionMapPoint& a = map[i - 1];
            const PositionMapPoint& b = map[i];
            return a.position + (d - a.fraction) / (b.fraction - a.fraction) * (b.position - a.position);
        }
    }
    return map.back().position;
}

// The inverse of DigitisedToSource (both maps rise strictly).
double SourceToDigitised(const Edge& edge, double position) noexcept {
    const std::vector<PositionMapPoint>& map = edge.positionMap;
    if (map.size() < 2) {
        const double span = edge.toPosition - edge.fromPosition;
        // An edge whose two end positions coincide has no length to divide by, so every position
        // on it maps to fraction 0.
        return span > 0.0 ? (position - edge.fromPosition) / span : 0.0;
    }
    if (position <= map.front().position) {
        return map.front().fraction;
    }
    for (size_t i = 1; i < map.size(); ++i) {
        // Same search as in DigitisedToSource with the two columns exchanged. With points (0, 0),
        // (0.5, 0.2) and (1, 1), position 0.6 gives 0.5 + 0.4 / 0.8 * 0.5 = 0.75, the fraction
        // that DigitisedToSource maps to 0.6.
        if (position <= map[i].position) {
            const PositionMapPoint& a = map[i - 1];
            const PositionMapPoint& b = map[i];
            return a.fraction +
                   (position - a.position) / (b.position - a.position) * (b.fraction - a.fraction);
        }
    }
    return map.back().fraction;
}

double Clamp01(double v) noexcept {
    return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v;
}

// ---- The objects

// What every element object answers: INetworkElement and the access interface. Derived supplies, for a
// positioned element, `std::pair<LONG, LONG> Source() const noexcept` (source id and OID), `double
// ValueOf(int32_t attribute, const TimeArgument&) const noexcept` (its value as a double) and `int32_t
// ZoneElement(ElementType*, Direction*) const noexcept` (the element whose time-zone value it answers).
template <typename Derived, typename Primary, ElementType kType>
class ElementObject : public HostObject<Derived, Primary, INetworkElementAccess> {
public:
    // INetworkElement
    HRESULT get_EID(LONG* eid) noexcept override {
        if (!eid) {
            return RaiseError(E_POINTER, INetworkElement::kIid, u"Null pointer.");
        }
        // An implicit turn passes this check as well and answers id 0, the value
        // PositionImplicitTurn stores for it.
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkElement::kIid, kNotPositioned);
        }
        *eid = position_.eid;
        return S_OK;
    }

    // The answer comes from the template argument and not from the position, so this getter also
    // works on an object that has not been positioned yet.
    HRESULT get_ElementType(LONG* type) noexcept override {
        if (!type) {
            return RaiseError(E_POINTER, INetworkElement::kIid, u"Null pointer.");
        }
        *type = static_cast<LONG>(kType);
        return S_OK;
    }

    HRESULT get_SourceID(LONG* id) noexcept override {
        if (!id) {
            return RaiseError(E_POINTER, INetworkElement::kIid, u"Null pointer.");
        }
        // Must come before Source(), which reads the model through the view. The positioning
        // functions set the flag only after they have made sure that the model is not null.
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkElement::kIid, kNotPositioned);
        }
        *id = static_cast<const Derived*>(this)->Source().first;
        return S_OK;
    }

    HRESULT get_SourceOID(LONG* oid) noexcept override {
        if (!oid) {
            return RaiseError(E_POINTER, INetworkElement::kIid, u"Null pointer.");
        }
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkElement::kIid, kNotPositioned);
        }
        *oid = static_cast<const Derived*>(this)->Source().second;
        return S_OK;
    }

    HRESULT AttributeValue(LONG attributeId, VARIANT* value) noexcept override {
        if (const HRESULT hr = EnterOperation<"INetworkElement.AttributeValue">(); FAILED(hr)) {
            return hr;
        }
        return Value(attributeId, TimeArgument{}, value);
    }

    HRESULT AttributeValueByTime(LONG attributeId, DATE time, LONG usage, VARIANT* value) noexcept override {
        if (const HRESULT hr = EnterOperation<"INetworkElement.AttributeValueByTime">(); FAILED(hr)) {
            return hr;
        }
        // Checked here because the usage is handed on to the model unchanged inside the time
        // argument.
        if (!ValidUsage(usage)) {
            return RaiseError(E_INVALIDARG, INetworkElement::kIid, u"The time usage is not 1 or 2.");
        }
        return Value(attributeId, TimeArgument{true, time, usage}, value);
    }

    HRESULT get_TimeZoneIndex(LONG* zone) noexcept override {
        if (const HRESULT hr = EnterChecked<"INetworkElement.get_TimeZoneIndex", INetworkElement>(zone);
            FAILED(hr)) {
            return hr;
        }
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkElement::kIid, kNotPositioned);
        }
        const NetworkModel& model = *position_.view.model;
        const int32_t attribute = model.TimeZoneAttribute();
        // A network without a time-zone attribute is not an error: the call succeeds and reports
        // kNoTimeZone. Returning here also keeps the negative index away from ZoneElement and from
        // the model lookup.
        if (attribute < 0) {
            *zone = kNoTimeZone;
            return S_OK;
        }
        // These start as the object's own type with no direction, because ZoneElement writes just
        // what differs: a junction changes neither, an edge sets the direction, and a turn may
        // switch the type to junction.
        ElementType type = kType;
        Direction direction = Direction::None;
        const int32_t eid = static_cast<const Derived*>(this)->ZoneElement(&type, &direction);
        *zone = ToLong(model.Value(attribute, type, eid, direction));
        return S_OK;
    }

    // INetworkElementAccess
    ElementType AccessElementType() const noexcept override { return kType; }

    // Hands out the live position, not a copy. The positioning functions write through this
    // reference and ElementCache keeps a pointer to it, which works because the position is a
    // member and stays at one address for the object's lifetime.
    ElementPosition& AccessPosition() noexcept override { return position_; }

protected:
    ElementObject() noexcept = default;
    ~ElementObject() = default;

    // Checks the position and the attribute id and writes the element's value.
    HRESULT Value(LONG attributeId, const TimeArgument& time, VARIANT* value) noexcept {
        // All checks run before the output is touched, so after a failed one the caller's variant
        // still holds what it held.
        if (!value) {
            return RaiseError(E_POINTER, INetworkElement::kIid, u"Null pointer.");
        }
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkElement::kIid, kNotPositioned);
        }
        const NetworkModel& model = *position_.view.model;
        const int32_t attribute = AttributeIndex(model, attributeId);
        if (attribute < 0) {
            return RaiseError(E_INVALIDARG, INetworkElement::kIid, kUnknownAttribute);
        }
        // Resolved at compile time through Derived, so each element kind supplies its own number
        // while the checks and the conversion stay in one place.
        const double v = static_cast<const Derived*>(this)->ValueOf(attribute, time);
        return WriteValue(model.Attribute(attribute), v, value, INetworkElement::kIid);
    }

    // Dereferences the view without a check; callers must have tested the positioned flag first.
    const NetworkModel& Model() const noexcept { return *position_.view.model; }

    // Null when the view carries no forward star, in which case values come from the model alone.
    const ForwardStarState* Star() const noexcept { return position_.view.star.get(); }

    // The whole mutable state of an element object. Moving the object to another element rewrites
    // this in place, so answers read earlier do not follow the move.
    ElementPosition position_;
};

// A cursor on one junction. Junctions have no direction, so Direction::None is passed wherever the
// model asks for one.
class JunctionElement final : public ElementObject<JunctionElement, INetworkJunction, ElementType::Junction> {
public:
    JunctionElement() noexcept = default;
    ~JunctionElement() = default;

    std::pair<LONG, LONG> Source() const noexcept {
        const Junction& j = Model().JunctionAt(position_.eid);
        return {j.sourceId, j.featureOid};
    }

    double ValueOf(int32_t attribute, const TimeArgument& time) const noexcept {
        const double plain =
            PlainValue(Model(), attribute, ElementType::Junction, position_.eid, Direction::None, time);
        // The forward star gets the plain value as input and has the last word on the result.
        return Star() ? Star()->JunctionValue(position_.eid, attribute, plain) : plain;
    }

    int32_t ZoneElement(ElementType*, Direction*) const noexcept { return position_.eid; }

    // INetworkJunction
    HRESULT QueryPoint(IPoint* point) noexcept override {
        if (const HRESULT hr = EnterChecked<"INetworkJunction.QueryPoint", INetworkJunction>(point);
            FAILED(hr)) {
            return hr;
        }
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkJunction::kIid, kNotPositioned);
        }
        const Junction& j = Model().JunctionAt(position_.eid);
        HRESULT hr = point->PutCoords(j.x, j.y);
        // Z is set only after x and y were accepted. An error from the point object is returned as
        // it came, so the caller sees the point's own code.
        if (SUCCEEDED(hr)) {
            hr = point->put_Z(j.z);
        }
        return hr;
    }

    HRESULT FillDetailList(ILongArray* details) noexcept override {
        if (const HRESULT hr = EnterChecked<"INetworkJunction.FillDetailList", INetworkJunction>(details);
            FAILED(hr)) {
            return hr;
        }
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkJunction::kIid, kNotPositioned);
        }
        // The call adds nothing to the list, so on success the caller's earlier contents are gone
        // and the list is empty.
        return details->RemoveAll();
    }

    HRESULT get_Degree(LONG* degree) noexcept override {
        if (!degree) {
            return RaiseError(E_POINTER, INetworkJunction::kIid, u"Null pointer.");
        }
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkJunction::kIid, kNotPositioned);
        }
        *degree = static_cast<LONG>(Model().IncidentEdges(position_.eid).size());
        return S_OK;
    }
};

// A cursor on one edge travelled in one direction. Fractions taken and returned here run the way
// of travel, 0 at the start and 1 at the end, whereas the model stores geometry and companion
// ranges in the digitised direction. Methods that read such data flip the fraction to 1 - f when
// the direction is Against; attribute portions are passed on unflipped together with the
// direction.
class EdgeElement final : public ElementObject<EdgeElement, INetworkEdge, ElementType::Edge> {
public:
    EdgeElement() noexcept = default;
    ~EdgeElement() = default;

    std::pair<LONG, LONG> Source() const noexcept {
        const Edge& e = Model().EdgeAt(position_.eid);
        return {e.sourceId, e.featureOid};
    }

    double ValueOf(int32_t attribute, const TimeArgument& time) const noexcept {
        // The whole edge is treated as the portion 0 to 1, so link values and the forward star
        // apply here just as they do to a partial request.
        return PortionValue(attribute, 0.0, 1.0, time);
    }

    int32_t ZoneElement(ElementType*, Direction* direction) const noexcept {
        *direction = position_.direction;
        return position_.eid;
    }

    // INetworkEdge
    HRESULT SourcePositionAtFraction(double fraction, double* position) noexcept override {
        if (const HRESULT hr = EnterOperation<"INetworkEdge.SourcePositionAtFraction">(); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = Check(position); FAILED(hr)) {
            return hr;
        }
        if (!IsFraction(fraction)) {
            return RaiseError(E_INVALIDARG, INetworkEdge::kIid, u"The fraction is not within 0 .. 1.");
        }
        *position = SourceAt(fraction);
        return S_OK;
    }

    HRESULT get_Direction(LONG* direction) noexcept override {
        if (const HRESULT hr = Check(direction); FAILED(hr)) {
            return hr;
        }
        *direction = static_cast<LONG>(position_.direction);
        return S_OK;
    }

    HRESULT QueryJunctions(INetworkJunction* from, INetworkJunction* to) noexcept override {
        if (const HRESULT hr = EnterOperation<"INetworkEdge.QueryJunctions">(); FAILED(hr)) {
            return hr;
        }
        if (!from || !to) {
            return RaiseError(E_POINTER, INetworkEdge::kIid, u"Null pointer.");
        }
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkEdge::kIid, kNotPositioned);
        }
        const DirectedEdge edge = Directed();
        // Both junction objects receive this edge's view, and so the same model and forward star.
        // If the second one is refused, the first has already been moved. Passing one object for
        // both leaves it on the end junction.
        HRESULT hr = PositionAs(from, ElementType::Junction, position_.view, Model().StartJunction(edge),
                                Direction::None);
        if (SUCCEEDED(hr)) {
            hr = PositionAs(to, ElementType::Junction, position_.view, Model().EndJunction(edge),
                            Direction::None);
        }
        return hr;
    }

    // The position where travel starts, not the smaller of the two. An edge without a position map
    // that covers 0.2 to 0.6 answers 0.6 here when its direction is Against, and get_ToPosition
    // then answers 0.2.
    HRESULT get_FromPosition(double* position) noexcept override {
        if (const HRESULT hr = Check(position); FAILED(hr)) {
            return hr;
        }
        *position = SourceAt(0.0);
        return S_OK;
    }

    HRESULT get_ToPosition(double* position) noexcept override {
        if (const HRESULT hr = Check(position); FAILED(hr)) {
            return hr;
        }
        *position = SourceAt(1.0);
        return S_OK;
    }

    HRESULT FractionAtSourcePosition(double position, double* fraction) noexcept override {
        if (const HRESULT hr = EnterOperation<"INetworkEdge.FractionAtSourcePosition">(); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = Check(fraction); FAILED(hr)) {
            return hr;
        }
        const Edge& e = Model().EdgeAt(position_.eid);
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused too.
        if (!(position >= e.fromPosition && position <= e.toPosition)) {
            return RaiseError(E_INVALIDARG, INetworkEdge::kIid, u"The position is not on the edge.");
        }
        // The clamp keeps rounding errors from producing a fraction just outside 0 to 1. On an
        // edge from 0.2 to 0.6 without a map, position 0.3 gives d = 0.25, which is returned as
        // 0.75 when the direction is Against.
        const double d = Clamp01(SourceToDigitised(e, position));
        *fraction = position_.direction == Direction::Against ? 1.0 - d : d;
        return S_OK;
    }

    HRESULT AttributeValueOverPortion(LONG attributeId,
                                      double from,
                                      double to,
                                      VARIANT* value) noexcept override {
        if (const HRESULT hr = EnterOperation<"INetworkEdge.AttributeValueOverPortion">(); FAILED(hr)) {
            return hr;
        }
        return PortionValue(attributeId, from, to, TimeArgument{}, value);
    }

    HRESULT AttributeValueOverPortionByTime(
        LONG attributeId, double from, double to, DATE time, LONG usage, VARIANT* value) noexcept override {
        if (const HRESULT hr = EnterOperation<"INetworkEdge.AttributeValueOverPortionByTime">(); FAILED(hr)) {
            return hr;
        }
        if (!ValidUsage(usage)) {
            return RaiseError(E_INVALIDARG, INetworkEdge::kIid, u"The time usage is not 1 or 2.");
        }
        return PortionValue(attributeId, from, to, TimeArgument{true, time, usage}, value);
    }

    HRESULT get_TurnParticipation(LONG* participation) noexcept override {
        if (const HRESULT hr = Check(participation); FAILED(hr)) {
            return hr;
        }
        *participation = Model().TurnParticipation(Directed());
        return S_OK;
    }

    HRESULT get_Skip(VARIANT_BOOL* skip) noexcept override {
        if (const HRESULT hr = Check(skip); FAILED(hr)) {
            return hr;
        }
        *skip = Model().EdgeAt(position_.eid).skip ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT QueryCompanion(INetworkEdge** companion, double* from, double* to) noexcept override {
        if (const HRESULT hr = EnterOperation<"INetworkEdge.QueryCompanion">(); FAILED(hr)) {
            return hr;
        }
        if (!companion || !from || !to) {
            return RaiseError(E_POINTER, INetworkEdge::kIid, u"Null pointer.");
        }
        *companion = nullptr;
        *from = 0.0;
        *to = 0.0;
        // The outputs were reset first, so from here on a failure or an S_FALSE leaves the caller
        // with a null companion and a range of 0 to 0.
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkEdge::kIid, kNotPositioned);
        }
        const Edge& e = Model().EdgeAt(position_.eid);
        // Having no companion is a normal outcome. S_FALSE passes the SUCCEEDED test, so callers
        // must compare the code or check the pointer before using the companion. Element ids start
        // at 1, which leaves 0 free to mean none.
        if (Model().Kind() != kKindCompanions || e.companion == 0) {
            return S_FALSE;
        }
        ComPtr<EdgeElement> other = EdgeElement::Make();
        if (!other) {
            return RaiseOutOfMemory(INetworkEdge::kIid);
        }
        // The new object's position is filled in directly, without PositionElement and its checks,
        // because the id comes from the model itself. This edge's link values are left out, since
        // they were supplied for this edge and not for its companion.
        ElementPosition& p = other->position_;
        p.view = position_.view;
        p.eid = e.companion;
        p.direction = position_.direction;
        p.positioned = true;
        // The range is given along the digitised direction; the element's own coordinates run the other
        // way in direction 2.
        const bool against = position_.direction == Direction::Against;
        *from = against ? 1.0 - e.companionTo : e.companionFrom;
        *to = against ? 1.0 - e.companionFrom : e.companionTo;
        *companion = other.Detach();
        // With a stored range of 0.2 to 0.5, an edge travelled Against reports 0.5 to 0.8: the
        // ends are swapped as well as flipped, so from stays at or below to. The reference to the
        // companion now belongs to the caller.
        return S_OK;
    }

    HRESULT get_AngleAtStart(double* degrees) noexcept override {
        if (const HRESULT hr = Check(degrees); FAILED(hr)) {
            return hr;
        }
        *degrees = Model().TravelAngle(Directed(), true);
        return S_OK;
    }

    HRESULT get_AngleAtEnd(double* degrees) noexcept override {
        if (const HRESULT hr = Check(degrees); FAILED(hr)) {
            return hr;
        }
        *degrees = Model().TravelAngle(Directed(), false);
        return S_OK;
    }

    HRESULT QueryStretch(double q, double* end, VARIANT_BOOL* reachesEnd) noexcept override {
        if (const HRESULT hr = EnterOperation<"INetworkEdge.QueryStretch">(); FAILED(hr)) {
            return hr;
        }
        if (!end || !reachesEnd) {
            return RaiseError(E_POINTER, INetworkEdge::kIid, u"Null pointer.");
        }
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkEdge::kIid, kNotPositioned);
        }
        if (!IsFraction(q)) {
            return RaiseError(E_INVALIDARG, INetworkEdge::kIid, u"The fraction is not within 0 .. 1.");
        }
        // The fraction is passed in the direction of travel together with the directed edge, so it
        // is not flipped here. Without a forward star a default-constructed range supplies the
        // answer.
        const TraversableRange range = Star() ? Star()->RangeAround(Directed(), q) : TraversableRange{};
        *end = range.high;
        *reachesEnd = range.highReachesEnd ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT get_ContinuingChain(ILongArray** eids) noexcept override {
        if (const HRESULT hr = EnterChecked<"INetworkEdge.get_ContinuingChain", INetworkEdge>(eids);
            FAILED(hr)) {
            return hr;
        }
        *eids = nullptr;
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkEdge::kIid, kNotPositioned);
        }
        ComPtr<LongArray> chain = LongArray::Make();
        if (!chain) {
            return RaiseOutOfMemory(INetworkEdge::kIid);
        }
        // For any other kind of network the call still succeeds and returns an empty array.
        if (Model().Kind() == kKindChains) {
            const NetworkModel& model = Model();
            DirectedEdge current = Directed();
            // Each step adds a different edge, so the walk ends within the edge count even on a ring.
            for (int32_t steps = 0; steps < model.EdgeCount(); ++steps) {
                const int32_t junction = model.EndJunction(current);
                const std::span<const int32_t> incident = model.IncidentEdges(junction);
                // The chain continues only through a junction that joins exactly two edges. One
                // incident edge means a dead end, and three or more mean a branch where the
                // continuation would be ambiguous.
                if (incident.size() != 2) {
                    break;
                }
                // Takes whichever of the two edges is not the one the walk arrived on.
                const int32_t next = incident[0] == current.eid ? incident[1] : incident[0];
                const Edge& e = model.EdgeAt(next);
                // Stops when a ring closes or when the next edge begins and ends at one junction.
                // On a ring of edges 1, 2 and 3 walked from 1 in that order, the result is 2 and
                // 3; the starting edge is not listed.
                if (next == position_.eid || e.fromJunction == e.toJunction) {
                    break;
                }
                // Leaving here releases the partly filled array, and the caller's pointer is still
                // null.
                if (const HRESULT hr = chain->Add(next); FAILED(hr)) {
                    return hr;
                }
                // Travel continues away from the shared junction: an edge whose from-junction is
                // that junction is entered Along, any other Against. A wrong direction would make
                // EndJunction return the junction just left and turn the walk back.
                current = {next, e.fromJunction == junction ? Direction::Along : Direction::Against};
            }
        }
        *eids = chain.Detach();
        return S_OK;
    }

private:
    // Null check and position check of a getter's out-parameter.
    template <typename T>
    HRESULT Check(T* out) const noexcept {
        if (!out) {
            return RaiseError(E_POINTER, INetworkEdge::kIid, u"Null pointer.");
        }
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkEdge::kIid, kNotPositioned);
        }
        return S_OK;
    }

    DirectedEdge Directed() const noexcept { return {position_.eid, position_.direction}; }

    // Turns a fraction of travel into a digitised one before the lookup: 0.25 on an edge travelled
    // Against is 0.75 of the digitised edge.
    double SourceAt(double fraction) const noexcept {
        const double d = position_.direction == Direction::Against ? 1.0 - fraction : fraction;
        return DigitisedToSource(Model().EdgeAt(position_.eid), d);
    }

    double PortionValue(int32_t attribute, double from, double to, const TimeArgument& time) const noexcept {
        // Values supplied with the position replace the model lookup, but only for requests
        // without a time, and only for attributes that have a slot. The result -1 means that the
        // model must be asked.
        const int32_t slot = position_.linkValues && !time.given ? Model().LinkValueSlot(attribute) : -1;
        const double plain = slot >= 0 ? position_.linkValues[slot]
                                       : PlainValue(Model(), attribute, ElementType::Edge, position_.eid,
                                                    position_.direction, time);
        // The forward star receives the plain value of the whole edge and the portion, and works
        // out the share itself. Scaling the value beforehand would apply the portion twice.
        if (Star()) {
            return Star()->EdgeValue(Directed(), attribute, plain, from, to);
        }
        return PlainPortionValue(Model().Attribute(attribute), plain, from, to);
    }

    // The checked entry for callers' requests. It validates the arguments and then calls the
    // overload above, which returns a bare double and assumes a positioned edge and a valid
    // attribute index.
    HRESULT PortionValue(
        LONG attributeId, double from, double to, const TimeArgument& time, VARIANT* value) const noexcept {
        if (!value) {
            return RaiseError(E_POINTER, INetworkEdge::kIid, u"Null pointer.");
        }
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkEdge::kIid, kNotPositioned);
        }
        const int32_t attribute = AttributeIndex(Model(), attributeId);
        if (attribute < 0) {
            return RaiseError(E_INVALIDARG, INetworkEdge::kIid, kUnknownAttribute);
        }
        // Equal ends are allowed and describe an empty portion; without a forward star a
        // nonnegative double cost over it is 0. Reversed ends are refused, since they would make
        // the scaled value negative.
        if (!IsFraction(from) || !IsFraction(to) || from > to) {
            return RaiseError(E_INVALIDARG, INetworkEdge::kIid, u"The portion is not within 0 .. 1.");
        }
        const double v = PortionValue(attribute, from, to, time);
        return WriteValue(Model().Attribute(attribute), v, value, INetworkEdge::kIid);
    }
};

// A cursor on one turn in either of two shapes. A stored turn is found in the model by its id,
// while an implicit turn has id 0 and lives entirely in the position: two directed edges and the
// junction between them. Each method has to test implicitTurn before calling TurnAt, because 0 is
// not a valid element id.
class TurnElement final : public ElementObject<TurnElement, INetworkTurn, ElementType::Turn> {
public:
    TurnElement() noexcept = default;
    ~TurnElement() = default;

    // Implicit turns have no source.
    std::pair<LONG, LONG> Source() const noexcept {
        if (position_.implicitTurn) {
            return {0, 0};
        }
        const Turn& t = Model().TurnAt(position_.eid);
        return {t.sourceId, t.featureOid};
    }

    double ValueOf(int32_t attribute, const TimeArgument& time) const noexcept {
        if (!position_.implicitTurn) {
            return PlainValue(Model(), attribute, ElementType::Turn, position_.eid, Direction::None, time);
        }
        // The value is derived from the two edges alone; the time argument plays no part in it.
        // Neither kind of turn consults the forward star.
        return Model().ImplicitTurnValue(attribute, position_.turnFrom, position_.turnTo);
    }

    // A turn lies in the zone of the junction it passes first, unless zones were stored for turns.
    int32_t ZoneElement(ElementType* type, Direction*) const noexcept {
        if (position_.implicitTurn) {
            *type = ElementType::Junction;
            return position_.turnJunction;
        }
        // Requires a network that has a time-zone attribute, which get_TimeZoneIndex makes sure of
        // before it calls this. With no turn values stored, the end junction of the turn's first
        // edge stands in for the turn.
        if (Model().Attribute(Model().TimeZoneAttribute()).turnValues.empty()) {
            *type = ElementType::Junction;
            return Model().EndJunction(Model().TurnAt(position_.eid).edges.front());
        }
        return position_.eid;
    }

    // INetworkTurn
    HRESULT get_TurnKind(LONG* kind) noexcept override {
        if (const HRESULT hr = Check(kind); FAILED(hr)) {
            return hr;
        }
        *kind = position_.implicitTurn ? TurnKind::kImplicit : TurnKind::kStored;
        return S_OK;
    }

    HRESULT get_EdgeCount(LONG* count) noexcept override {
        if (const HRESULT hr = Check(count); FAILED(hr)) {
            return hr;
        }
        *count = position_.implicitTurn ? 2 : static_cast<LONG>(Model().TurnAt(position_.eid).edges.size());
        return S_OK;
    }

    HRESULT QueryEdge(LONG index, INetworkEdge* edge) noexcept override {
        if (const HRESULT hr = EnterOperation<"INetworkTurn.QueryEdge">(); FAILED(hr)) {
            return hr;
        }
        // Comes before the index test, because the number of edges can only be read once the turn
        // has a position.
        if (const HRESULT hr = Check(edge); FAILED(hr)) {
            return hr;
        }
        DirectedEdge directed;
        if (position_.implicitTurn) {
            // An implicit turn has exactly two edges: index 0 is the one it leaves and index 1 the
            // one it enters.
            if (index < 0 || index > 1) {
                return RaiseError(E_INVALIDARG, INetworkTurn::kIid, u"The edge index is out of range.");
            }
            directed = index == 0 ? position_.turnFrom : position_.turnTo;
        } else {
            const std::vector<DirectedEdge>& edges = Model().TurnAt(position_.eid).edges;
            if (index < 0 || static_cast<size_t>(index) >= edges.size()) {
                return RaiseError(E_INVALIDARG, INetworkTurn::kIid, u"The edge index is out of range.");
            }
            directed = edges[static_cast<size_t>(index)];
        }
        // The edge object takes over this turn's view, so its values reflect the same forward
        // star. An object of another element type is refused without being moved.
        return PositionAs(edge, ElementType::Edge, position_.view, directed.eid, directed.direction);
    }

    // The junction between the first two edges (the only one a two-edge turn passes).
    HRESULT QueryJunction(INetworkJunction* junction) noexcept override {
        if (const HRESULT hr = EnterOperation<"INetworkTurn.QueryJunction">(); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = Check(junction); FAILED(hr)) {
            return hr;
        }
        const int32_t eid = position_.implicitTurn
                                ? position_.turnJunction
                                : Model().EndJunction(Model().TurnAt(position_.eid).edges.front());
        return PositionAs(junction, ElementType::Junction, position_.view, eid, Direction::None);
    }

private:
    template <typename T>
    HRESULT Check(T* out) const noexcept {
        if (!out) {
            return RaiseError(E_POINTER, INetworkTurn::kIid, u"Null pointer.");
        }
        if (!position_.positioned) {
            return RaiseError(E_FAIL, INetworkTurn::kIid, kNotPositioned);
        }
        return S_OK;
    }
};

// The access interface of an element object; null for a foreign object.
// A search re-positions the same element objects through the same view again and again: copying the
// shared pointers each time would make every thread write the network's shared reference count.
void SetView(ElementPosition& position, const ElementView& view) noexcept {
    if (position.view.model != view.model) {
        position.view.model = view.model;
    }
    if (position.view.star != view.star) {
        position.view.star = view.star;
    }
}

ComPtr<INetworkElementAccess> AccessOf(INetworkElement* element) noexcept {
    ComPtr<INetworkElementAccess> access;
    if (element) {
        // The result code can be ignored: a failed QueryInterface leaves the pointer null, and
        // callers test for that.
        element->QueryInterface(IID_PPV_ARGS(access.GetAddressOf()));
    }
    return access;
}

HRESULT PositionAs(INetworkElement* element,
                   ElementType type,
                   const ElementView& view,
                   int32_t eid,
                   Direction direction) noexcept {
    const ComPtr<INetworkElementAccess> access = AccessOf(element);
    // The type is compared before anything is written, so passing a turn where a junction is
    // wanted fails and leaves the turn where it was.
    if (!access || access->AccessElementType() != type) {
        return RaiseError(E_INVALIDARG, INetworkElement::kIid,
                          u"The element object is not an element of this type made by the network.");
    }
    return PositionElement(element, view, eid, static_cast<LONG>(direction));
}

}  // namespace

// The new object has no position yet; PositionElement, or PositionImplicitTurn for a turn, must
// succeed before it can answer for an element. On success the caller owns the one reference handed
// over by Detach, and on failure the output is null.
HRESULT CreateElementObject(LONG elementType, INetworkElement** element) noexcept {
    if (!element) {
        return RaiseError(E_POINTER, INetworkElement::kIid, u"Null pointer.");
    }
    *element = nullptr;
    switch (static_cast<ElementType>(elementType)) {
        case ElementType::Junction:
            if (ComPtr<JunctionElement> made = JunctionElement::Make()) {
                *element = made.Detach();
                return S_OK;
            }
            // Reached only when the allocation failed. All three kinds leave the switch this way
            // and share the out-of-memory error at the end.
            break;
        case ElementType::Edge:
            if (ComPtr<EdgeElement> made = EdgeElement::Make()) {
                *element = made.Detach();
                return S_OK;
            }
            break;
        case ElementType::Turn:
            if (ComPtr<TurnElement> made = TurnElement::Make()) {
                *element = made.Detach();
                return S_OK;
            }
            break;
        default:
            return RaiseError(E_INVALIDARG, INetworkElement::kIid, u"The element type is not 1, 2 or 3.");
    }
    return RaiseOutOfMemory(INetworkElement::kIid);
}

HRESULT PositionElement(INetworkElement* element,
                        const ElementView& view,
                        LONG eid,
                        LONG direction) noexcept {
    // Null is reported as E_POINTER, apart from the E_INVALIDARG for a foreign object; AccessOf
    // alone would return null for both.
    if (!element) {
        return RaiseError(E_POINTER, INetworkElement::kIid, u"Null pointer.");
    }
    const ComPtr<INetworkElementAccess> access = AccessOf(element);
    if (!access) {
        return RaiseError(E_INVALIDARG, INetworkElement::kIid,
                          u"The element object was not made by the network.");
    }
    // The pointer to the position stays valid during the call because the local access reference
    // holds the object. No link values are passed, so this route does not supply any.
    return PositionFoundElement({access->AccessElementType(), &access->AccessPosition()}, view, eid,
                                direction);
}

// The common end of the positioning routes for elements with an id, also usable directly with an
// entry from ElementCache. Every check runs before the first write, so a failed call leaves the
// object on its previous element.
HRESULT PositionFoundElement(const FoundElement& found,
                             const ElementView& view,
                             LONG eid,
                             LONG direction,
                             const double* linkValues) noexcept {
    if (!view.model) {
        return RaiseError(E_INVALIDARG, INetworkElement::kIid, u"The element has no network.");
    }
    const ElementType type = found.type;
    // Ids are counted from 1 within each element type, so the last valid id equals the element
    // count and 0 is refused.
    if (eid < 1 || eid > view.model->ElementCount(type)) {
        return RaiseError(kElementIdDoesNotExist, INetworkElement::kIid, u"The element id does not exist.");
    }
    // For junctions and turns the direction argument is ignored and None is stored; only an edge
    // needs one of the two real directions.
    Direction d = Direction::None;
    if (type == ElementType::Edge) {
        if (direction != EdgeDirection::kAlong && direction != EdgeDirection::kAgainst) {
            return RaiseError(E_INVALIDARG, INetworkEdge::kIid, u"The direction is not 1 or 2.");
        }
        d = static_cast<Direction>(direction);
    }
    ElementPosition& p = *found.position;
    SetView(p, view);
    p.positioned = true;
    p.eid = eid;
    p.direction = d;
    // A turn object may have been implicit before. Without this reset it would go on answering
    // from the old pair of edges instead of the stored turn. Positions that were not implicit skip
    // the writes.
    if (p.implicitTurn) {
        p.implicitTurn = false;
        p.turnFrom = {};
        p.turnJunction = 0;
        p.turnTo = {};
    }
    // Assigned on every call so that a pointer from an earlier edge cannot linger. The array is
    // borrowed, not copied: the caller must keep it alive and unchanged in meaning for as long as
    // this position is in use.
    p.linkValues = type == ElementType::Edge ? linkValues : nullptr;
    return S_OK;
}

HRESULT PositionImplicitTurn(INetworkElement* turn,
                             const ElementView& view,
                             DirectedEdge from,
                             int32_t junction,
                             DirectedEdge to) noexcept {
    if (!turn) {
        return RaiseError(E_POINTER, INetworkTurn::kIid, u"Null pointer.");
    }
    const ComPtr<INetworkElementAccess> access = AccessOf(turn);
    if (!access || access->AccessElementType() != ElementType::Turn) {
        return RaiseError(E_INVALIDARG, INetworkTurn::kIid,
                          u"The element object is not a turn made by the network.");
    }
    if (!view.model) {
        return RaiseError(E_INVALIDARG, INetworkTurn::kIid, u"The element has no network.");
    }
    const NetworkModel& model = *view.model;
    // The ids and directions are checked before the junction test below, which stops at the first
    // failure and so never looks up the ends of an edge that does not exist.
    const auto valid = [&](DirectedEdge e) {
        return e.eid >= 1 && e.eid <= model.EdgeCount() &&
               (e.direction == Direction::Along || e.direction == Direction::Against);
    };
    // The first edge must end, in its direction of travel, where the second one starts. Edges that
    // touch at the junction but are given in the wrong direction are therefore refused.
    if (!valid(from) || !valid(to) || model.EndJunction(from) != junction ||
        model.StartJunction(to) != junction) {
        return RaiseError(E_INVALIDARG, INetworkTurn::kIid, u"The edges do not meet at the junction.");
    }
    ElementPosition& p = access->AccessPosition();
    SetView(p, view);
    p.positioned = true;
    // Stored ids start at 1, so 0 cannot be confused with one of them. It is also what get_EID
    // reports for an implicit turn.
    p.eid = 0;
    p.direction = Direction::None;
    p.implicitTurn = true;
    p.turnFrom = from;
    p.turnJunction = junction;
    p.turnTo = to;
    p.linkValues = nullptr;
    return S_OK;
}

// Gives read access to a position without moving the object. Null is returned for a null or
// foreign element, and the type is then left unwritten.
const ElementPosition* FindElementPosition(INetworkElement* element, ElementType* type) noexcept {
    const ComPtr<INetworkElementAccess> access = AccessOf(element);
    if (!access) {
        return nullptr;
    }
    if (type) {
        *type = access->AccessElementType();
    }
    // The caller's reference keeps the object, and so the position, alive after this one goes.
    return &access->AccessPosition();
}

// Looks an object up by its address and queries its interface only on a miss. The returned entry
// lives in a slot, so it is valid until that slot is reused, which happens after as many further
// misses as there are slots.
const FoundElement* ElementCache::Find(INetworkElement* element) noexcept {
    if (!element) {
        return nullptr;
    }
    for (const Slot& slot : slots_) {
        if (slot.element == element) {
            return &slot.found;
        }
    }
    ComPtr<INetworkElementAccess> access = AccessOf(element);
    // A foreign object returns before a slot is chosen, so it does not push out a useful entry.
    if (!access) {
        return nullptr;
    }
    Slot& slot = slots_[next_];
    // Slots are replaced in turn, oldest first, regardless of how often they were hit. With four
    // slots the index runs 0, 1, 2, 3 and then 0 again.
    next_ = (next_ + 1) % slots_.size();
    slot.element = element;
    // Must be filled before the next line, which moves the access pointer away and leaves the
    // local one empty.
    slot.found = {access->AccessElementType(), &access->AccessPosition()};
    // Holding this reference keeps the cached object alive, so its address cannot be reused by
    // another object while the slot still names it. That makes comparing bare pointers enough for
    // a hit. The reference to the object previously held in this slot is released here.
    slot.access = std::move(access);
    return &slot.found;
}

}  // namespace host
