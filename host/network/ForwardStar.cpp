/*
 * Answers a network search's questions about junctions, edges and turns: what is adjacent, what is
 * restricted or blocked, and what a stretch of an edge is worth. The traversal options live in
 * settings_, the barriers and value adjustments in state_, and queries read both when called, so a
 * change counts from the next query on. Ids and element objects given by callers pass through the
 * checking helpers near the end before the model is read with them. Neighbours are listed by
 * QueryAdjacencies, which finds the object's fill interface, has the arguments checked and lets
 * ListAdjacencies write the listing.
 */
#include "host/network/ForwardStar.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/collections/ObjectArray.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/network.h"
#include "host/model/TurnMatcher.h"
#include "platform/com/variant.h"

namespace host {

namespace {

// VARIANT_TRUE is -1, so converting a bool straight to a number would give 1, which fails a
// caller's comparison with VARIANT_TRUE.
VARIANT_BOOL ToVariantBool(bool value) noexcept {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Both ends count as positions on the edge. NaN fails both comparisons and is refused without a
// test of its own.
bool IsFraction(double p) noexcept {
    return p >= 0.0 && p <= 1.0;
}

}  // namespace

// The parameter is moved from first, so state_ is built from the member model_; that needs model_
// to be declared before state_ in the class. view_ shares state_ instead of copying it, so
// barriers and adjustments added later also show through views given out earlier.
ForwardStar::ForwardStar(std::shared_ptr<const NetworkModel> model, INetwork* network)
    : model_(std::move(model)),
      state_(std::make_shared<ForwardStarState>(model_)),
      network_(network) {
    view_.model = model_;
    view_.star = state_;
}

// IForwardStar

HRESULT ForwardStar::get_Network(INetwork** network) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.get_Network">(); FAILED(hr)) {
        return hr;
    }
    if (!network) {
        return NullPointer();
    }
    *network = nullptr;
    // The network is optional when the star is made. When there is one, the temporary ComPtr adds
    // a reference and Detach passes that reference to the caller.
    if (!network_) {
        return Fail(E_FAIL, u"The forward star has no network.");
    }
    *network = ComPtr<INetwork>(network_).Detach();
    return S_OK;
}

HRESULT ForwardStar::get_Backtrack(LONG* policy) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.get_Backtrack">(); FAILED(hr)) {
        return hr;
    }
    if (!policy) {
        return NullPointer();
    }
    *policy = settings_.uturnPolicy;
    return S_OK;
}

HRESULT ForwardStar::put_Backtrack(LONG policy) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.put_Backtrack">(); FAILED(hr)) {
        return hr;
    }
    // A refused policy leaves the earlier one in force, since settings_ is written only after this
    // test.
    if (policy < UTurnPolicy::kNever || policy > UTurnPolicy::kAtDeadEndsAndIntersections) {
        return Fail(E_INVALIDARG, u"The U-turn policy is not 0 to 3.");
    }
    settings_.uturnPolicy = policy;
    return S_OK;
}

HRESULT ForwardStar::get_IsForwardTraversal(VARIANT_BOOL* forward) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.get_IsForwardTraversal">(); FAILED(hr)) {
        return hr;
    }
    if (!forward) {
        return NullPointer();
    }
    *forward = ToVariantBool(settings_.forward);
    return S_OK;
}

HRESULT ForwardStar::put_IsForwardTraversal(VARIANT_BOOL forward) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.put_IsForwardTraversal">(); FAILED(hr)) {
        return hr;
    }
    // Any nonzero value means forward, so a caller that passes 1 instead of VARIANT_TRUE gets the
    // same result.
    settings_.forward = forward != VARIANT_FALSE;
    return S_OK;
}

HRESULT ForwardStar::AddRestrictionAttribute(INetworkAttribute* attribute) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.AddRestrictionAttribute">(); FAILED(hr)) {
        return hr;
    }
    int32_t index = -1;
    if (const HRESULT hr = AttributeIndexOf(attribute, &index); FAILED(hr)) {
        return hr;
    }
    if (model_->Attribute(index).usage != AttributeUsage::Restriction) {
        return Fail(E_INVALIDARG, u"The attribute is not a restriction.");
    }
    // Two lists run in parallel: indexes for the queries, attribute objects for the getters. Room
    // for the object is reserved first, so after push_back succeeds nothing is left that has to
    // allocate. With two entries in each, a failure in reserve or push_back leaves both at two,
    // never three against two. The same attribute added twice is listed twice.
    return Guarded(IForwardStar::kIid, [&] {
        restrictionAttributes_.reserve(restrictionAttributes_.size() + 1);
        settings_.restrictions.push_back(index);
        restrictionAttributes_.emplace_back(attribute);
        return S_OK;
    });
}

HRESULT ForwardStar::putref_HierarchyAttribute(INetworkAttribute* attribute) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.putref_HierarchyAttribute">(); FAILED(hr)) {
        return hr;
    }
    // Null switches the hierarchy off; the index -1 stands for having none, since real indexes
    // start at 0.
    if (!attribute) {
        hierarchyAttribute_.Reset();
        settings_.hierarchy = -1;
        return S_OK;
    }
    // The attribute is checked through a local index, so a bad one leaves the current hierarchy
    // untouched.
    int32_t index = -1;
    if (const HRESULT hr = AttributeIndexOf(attribute, &index); FAILED(hr)) {
        return hr;
    }
    if (model_->Attribute(index).usage != AttributeUsage::Hierarchy) {
        return Fail(E_INVALIDARG, u"The attribute is not a hierarchy.");
    }
    // The object serves the getter and the index serves the queries; they must change together or
    // the two would disagree about the hierarchy.
    hierarchyAttribute_ = ComPtr<INetworkAttribute>(attribute);
    settings_.hierarchy = index;
    return S_OK;
}

// Without a hierarchy the answer is S_OK with a null pointer, so callers have to test the pointer
// and not just the result.
HRESULT ForwardStar::get_HierarchyAttribute(INetworkAttribute** attribute) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.get_HierarchyAttribute">(); FAILED(hr)) {
        return hr;
    }
    if (!attribute) {
        return NullPointer();
    }
    *attribute = ComPtr<INetworkAttribute>(hierarchyAttribute_).Detach();
    return S_OK;
}

HRESULT ForwardStar::ClearJunctionBarriers() noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.ClearJunctionBarriers">(); FAILED(hr)) {
        return hr;
    }
    state_->ClearJunctions();
    return S_OK;
}

HRESULT ForwardStar::ClearEdgeBarriers() noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.ClearEdgeBarriers">(); FAILED(hr)) {
        return hr;
    }
    state_->ClearEdges();
    return S_OK;
}

HRESULT ForwardStar::get_RestrictionAttributeCount(LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.get_RestrictionAttributeCount">(); FAILED(hr)) {
        return hr;
    }
    if (!count) {
        return NullPointer();
    }
    *count = static_cast<LONG>(restrictionAttributes_.size());
    return S_OK;
}

HRESULT ForwardStar::get_RestrictionAttribute(LONG index, INetworkAttribute** attribute) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.get_RestrictionAttribute">(); FAILED(hr)) {
        return hr;
    }
    if (!attribute) {
        return NullPointer();
    }
    *attribute = nullptr;
    // Indexes are zero-based and follow the order in which attributes were added: with two of
    // them, 0 and 1 answer, while 2 fails and leaves the output null.
    if (index < 0 || static_cast<size_t>(index) >= restrictionAttributes_.size()) {
        return Fail(E_INVALIDARG, u"The index is out of range.");
    }
    *attribute = ComPtr<INetworkAttribute>(restrictionAttributes_[static_cast<size_t>(index)]).Detach();
    return S_OK;
}

HRESULT ForwardStar::RemoveRestrictionAttributes() noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.RemoveRestrictionAttributes">(); FAILED(hr)) {
        return hr;
    }
    // Both lists are emptied together, because the count comes from one and the restriction test
    // from the other.
    settings_.restrictions.clear();
    restrictionAttributes_.clear();
    return S_OK;
}

HRESULT ForwardStar::put_MaxTraversableHierarchyLevel(LONG level) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.put_MaxTraversableHierarchyLevel">(); FAILED(hr)) {
        return hr;
    }
    // Only the lower bound is checked, and 0 is a valid level. The limit can be set with no
    // hierarchy attribute chosen, and it stays when that attribute changes.
    if (level < 0) {
        return Fail(E_INVALIDARG, u"The hierarchy level is negative.");
    }
    settings_.maxHierarchyLevel = level;
    return S_OK;
}

HRESULT ForwardStar::get_MaxTraversableHierarchyLevel(LONG* level) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.get_MaxTraversableHierarchyLevel">(); FAILED(hr)) {
        return hr;
    }
    if (!level) {
        return NullPointer();
    }
    *level = settings_.maxHierarchyLevel;
    return S_OK;
}

HRESULT ForwardStar::get_ReportsTurns(VARIANT_BOOL* reports) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.get_ReportsTurns">(); FAILED(hr)) {
        return hr;
    }
    if (!reports) {
        return NullPointer();
    }
    // A source of turn features is enough for a yes, even when the model holds no turn at all.
    bool turns = model_->TurnCount() > 0;
    for (const NetworkSource& source : model_->Sources()) {
        turns = turns || source.sourceType == SourceType::TurnFeatures;
    }
    *reports = ToVariantBool(turns);
    return S_OK;
}

HRESULT ForwardStar::DefaultTurnValue(LONG attributeId, VARIANT* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.DefaultTurnValue">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer();
    }
    int32_t index = -1;
    if (const HRESULT hr = AttributeIndex(attributeId, &index); FAILED(hr)) {
        return hr;
    }
    // VariantInit overwrites the caller's VARIANT without freeing what it held, so value is pure
    // output. An unknown attribute id has already returned by now and leaves value as it was.
    VariantInit(value);
    const NetworkAttribute& attribute = model_->Attribute(index);
    // Without a rule of its own an attribute values implicit turns with the constant 0 (FALSE); an angle
    // rule has no single value.
    if (attribute.defaultTurn && attribute.defaultTurn->kind != DefaultTurnRule::Kind::Constant) {
        // The value stays VT_EMPTY. Together with S_OK this tells the caller that the attribute
        // has a rule but no single constant.
        return S_OK;
    }
    const double constant = attribute.defaultTurn ? attribute.defaultTurn->constant : 0.0;
    // The usage decides the type of the answer. A constant of 2.7 comes back as TRUE for a
    // restriction, as the integer 2 for a hierarchy because the cast drops the fraction, and as
    // the double 2.7 for the other usages.
    switch (attribute.usage) {
        case AttributeUsage::Restriction:
            value->vt = VT_BOOL;
            value->boolVal = ToVariantBool(constant != 0.0);
            break;
        case AttributeUsage::Hierarchy:
            value->vt = VT_I4;
            value->lVal = static_cast<LONG>(constant);
            break;
        default:
            value->vt = VT_R8;
            value->dblVal = constant;
            break;
    }
    return S_OK;
}

HRESULT ForwardStar::QueryJunction(LONG eid, INetworkJunction* junction) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.QueryJunction">(); FAILED(hr)) {
        return hr;
    }
    // Place ties the caller's element object to view_, so what it reports afterwards takes this
    // star's barriers and adjustments into account.
    return Place(junction, eid, EdgeDirection::kNone);
}

HRESULT ForwardStar::QueryEdge(LONG eid, LONG direction, INetworkEdge* edge) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.QueryEdge">(); FAILED(hr)) {
        return hr;
    }
    return Place(edge, eid, direction);
}

HRESULT ForwardStar::QueryTurn(LONG eid, INetworkTurn* turn) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.QueryTurn">(); FAILED(hr)) {
        return hr;
    }
    return Place(turn, eid, EdgeDirection::kNone);
}

HRESULT ForwardStar::AddJunctionBarrier(LONG eid) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.AddJunctionBarrier">(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CheckJunction(eid); FAILED(hr)) {
        return hr;
    }
    return Guarded(IForwardStar::kIid, [&] {
        state_->AddJunctionBarrier(eid);
        return S_OK;
    });
}

HRESULT ForwardStar::AddEdgeBarrier(LONG eid, LONG direction, double from, double to) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.AddEdgeBarrier">(); FAILED(hr)) {
        return hr;
    }
    DirectedEdge edge;
    if (const HRESULT hr = CheckDirectedEdge(eid, direction, &edge); FAILED(hr)) {
        return hr;
    }
    if (!IsFraction(from) || !IsFraction(to)) {
        return Fail(E_INVALIDARG, u"A barrier position is not in [0, 1].");
    }
    // The ends may come in either order: 0.8 and 0.2 give the same barrier as 0.2 and 0.8. Equal
    // ends are accepted too and reach the state as a single point.
    return Guarded(IForwardStar::kIid, [&] {
        state_->AddEdgeBarrier(edge, std::min(from, to), std::max(from, to));
        return S_OK;
    });
}

HRESULT ForwardStar::ScaleJunctionValue(LONG eid, LONG attributeId, double factor) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.ScaleJunctionValue">(); FAILED(hr)) {
        return hr;
    }
    return ChangeJunctionValue(eid, attributeId, factor, true);
}

HRESULT ForwardStar::AddJunctionValue(LONG eid, LONG attributeId, double value) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.AddJunctionValue">(); FAILED(hr)) {
        return hr;
    }
    return ChangeJunctionValue(eid, attributeId, value, false);
}

HRESULT ForwardStar::ScaleEdgeValue(
    LONG eid, LONG direction, double from, double to, LONG attributeId, double factor) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.ScaleEdgeValue">(); FAILED(hr)) {
        return hr;
    }
    return ChangeEdgeValue(eid, direction, from, to, attributeId, factor, true);
}

HRESULT ForwardStar::AddEdgeValue(
    LONG eid, LONG direction, double from, double to, LONG attributeId, double value) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.AddEdgeValue">(); FAILED(hr)) {
        return hr;
    }
    return ChangeEdgeValue(eid, direction, from, to, attributeId, value, false);
}

HRESULT ForwardStar::IsRestricted(INetworkElement* element, VARIANT_BOOL* restricted) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.IsRestricted">(); FAILED(hr)) {
        return hr;
    }
    if (!restricted) {
        return NullPointer();
    }
    const ElementPosition* position = nullptr;
    ElementType type = ElementType::Junction;
    if (const HRESULT hr = PositionOf(element, &position, &type); FAILED(hr)) {
        return hr;
    }
    bool result = Restricted(type, *position);
    // A junction barrier makes its junction restricted as well. For edges and turns only the
    // restriction attributes count here; a blocked edge shows up in IsBarrier instead.
    if (type == ElementType::Junction) {
        result = result || state_->IsJunctionBarrier(position->eid);
    }
    *restricted = ToVariantBool(result);
    return S_OK;
}

HRESULT ForwardStar::IsBarrier(INetworkElement* element, VARIANT_BOOL* barrier) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.IsBarrier">(); FAILED(hr)) {
        return hr;
    }
    if (!barrier) {
        return NullPointer();
    }
    const ElementPosition* position = nullptr;
    ElementType type = ElementType::Junction;
    if (const HRESULT hr = PositionOf(element, &position, &type); FAILED(hr)) {
        return hr;
    }
    // Turns can't carry barriers in this star, so for a turn the answer stays false.
    bool result = false;
    if (type == ElementType::Junction) {
        result = state_->IsJunctionBarrier(position->eid);
    } else if (type == ElementType::Edge) {
        result = state_->IsEdgeBlocked({position->eid, position->direction});
    }
    *barrier = ToVariantBool(result);
    return S_OK;
}

HRESULT ForwardStar::QueryTraversableRange(INetworkEdge* edge,
                                           double p,
                                           double* low,
                                           double* high,
                                           VARIANT_BOOL* lowReachesEnd,
                                           VARIANT_BOOL* highReachesEnd) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.QueryTraversableRange">(); FAILED(hr)) {
        return hr;
    }
    // All four outputs are required, even if the caller wants just one. They are written together
    // after the last check, so a failed call leaves them untouched.
    if (!low || !high || !lowReachesEnd || !highReachesEnd) {
        return NullPointer();
    }
    DirectedEdge directed;
    if (const HRESULT hr = EdgeOf(edge, &directed); FAILED(hr)) {
        return hr;
    }
    if (!IsFraction(p)) {
        return Fail(E_INVALIDARG, u"The position is not in [0, 1].");
    }
    const TraversableRange range = state_->RangeAround(directed, p);
    *low = range.low;
    *high = range.high;
    *lowReachesEnd = ToVariantBool(range.lowReachesEnd);
    *highReachesEnd = ToVariantBool(range.highReachesEnd);
    return S_OK;
}

HRESULT ForwardStar::QueryAdjacencies(INetworkJunction* junction,
                                      INetworkEdge* arrival,
                                      INetworkEdge* turnFrom,
                                      IForwardStarAdjacencies* adjacencies) noexcept {
    // A search fills the same adjacencies object on every step; it is kept (with a reference, so the
    // address stays its own) to save the interface query.
    if (adjacencies != filled_) {
        // The old pair is dropped before the new object is asked. If that object is null or lacks
        // the interface, the cache ends up empty and the next call starts afresh.
        filledFill_.Reset();
        filled_ = nullptr;
        if (adjacencies && SUCCEEDED(adjacencies->QueryInterface(IID_PPV_ARGS(filledFill_.GetAddressOf())))) {
            filled_ = adjacencies;
        }
    }
    // A null or foreign object leaves fill null. FillAdjacencies still runs and picks the error,
    // so faults in the other arguments are reported too.
    IAdjacenciesFill* fill = adjacencies && adjacencies == filled_ ? filledFill_.Get() : nullptr;
    const HRESULT hr = FillAdjacencies(junction, arrival, turnFrom, adjacencies, fill);
    // After a failure the listing is cleared, so a caller that reuses the object and overlooks the
    // result does not take the previous step's neighbours for this junction's.
    if (FAILED(hr) && fill) {
        fill->ClearListing();
    }
    return hr;
}

HRESULT ForwardStar::FillAdjacencies(INetworkJunction* junction,
                                     INetworkEdge* arrival,
                                     INetworkEdge* turnFrom,
                                     IForwardStarAdjacencies* adjacencies,
                                     IAdjacenciesFill* fill) noexcept {
    // The operation is entered here and not in QueryAdjacencies, so a failure to enter also
    // returns through the caller's clearing step.
    if (const HRESULT hr = EnterOperation<"IForwardStar.QueryAdjacencies">(); FAILED(hr)) {
        return hr;
    }
    if (!junction || !adjacencies) {
        return NullPointer();
    }
    const ElementPosition* position = nullptr;
    ElementType type = ElementType::Junction;
    if (const HRESULT hr = PositionOf(junction, &position, &type); FAILED(hr)) {
        return hr;
    }
    if (type != ElementType::Junction) {
        return Fail(E_INVALIDARG, u"The element is not a junction.");
    }
    const int32_t at = position->eid;
    // Both edges may be missing, as at the start of a search. An absent one reaches
    // ListAdjacencies as an empty optional, which can't be mistaken for a real edge.
    std::optional<DirectedEdge> arrivalEdge;
    std::optional<DirectedEdge> turnFromEdge;
    // For an edge that runs from junction 3 to junction 7, a forward search may name it as the
    // arrival only at 7, and a backward search only at 3.
    if (arrival) {
        DirectedEdge d;
        if (const HRESULT hr = EdgeOf(arrival, &d); FAILED(hr)) {
            return hr;
        }
        // Forward the search arrives at the junction; backward it left it in travel terms.
        if ((settings_.forward ? model_->EndJunction(d) : model_->StartJunction(d)) != at) {
            return Fail(E_INVALIDARG, u"The arrival edge does not reach the junction.");
        }
        arrivalEdge = d;
    }
    if (turnFrom) {
        DirectedEdge d;
        if (const HRESULT hr = EdgeOf(turnFrom, &d); FAILED(hr)) {
            return hr;
        }
        turnFromEdge = d;
    }
    // This test comes after those of the junction and the edges, so their more specific errors win
    // when several arguments are wrong.
    if (!fill) {
        return Fail(E_INVALIDARG, u"The adjacencies object was not made by the network.");
    }
    // Filling begins only once every argument has passed. The object is given view_, so the
    // elements read from its listing see the same state_ as the listing itself.
    AdjacencyListing& listing = fill->BeginFill(view_);
    return Guarded(IForwardStar::kIid, [&] {
        ListAdjacencies(*state_, settings_, at, arrivalEdge, turnFromEdge, &listing);
        return S_OK;
    });
}

// Finds the first position at or after from where the attribute's value, counted from there along
// the directed edge, reaches the amount. The edge's plain value and this star's adjustments both
// count.
HRESULT ForwardStar::PositionAtValue(
    INetworkEdge* edge, double from, LONG attributeId, VARIANT amount, double* position) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.PositionAtValue">(); FAILED(hr)) {
        return hr;
    }
    if (!position) {
        return NullPointer();
    }
    DirectedEdge directed;
    int32_t index = -1;
    if (const HRESULT hr = EdgeOf(edge, &directed); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = AttributeIndex(attributeId, &index); FAILED(hr)) {
        return hr;
    }
    const AttributeUsage usage = model_->Attribute(index).usage;
    // The search needs a value that accumulates along the edge, which restrictions and hierarchy
    // levels do not.
    if (usage != AttributeUsage::Cost && usage != AttributeUsage::Descriptor) {
        return Fail(E_INVALIDARG, u"The attribute is not a cost or a descriptor.");
    }
    if (!IsFraction(from)) {
        return Fail(E_INVALIDARG, u"The position is not in [0, 1].");
    }
    // The amount is converted into a separate VARIANT, so integers and numeric text work as well
    // as doubles, and the caller's argument stays as it is. The finite test keeps infinity and NaN
    // out of the comparisons below.
    VARIANT number;
    VariantInit(&number);
    if (FAILED(VariantChangeType(&number, &amount, 0, VT_R8)) || !std::isfinite(number.dblVal)) {
        VariantClear(&number);
        return Fail(E_INVALIDARG, u"The amount is not a number.");
    }
    const double target = number.dblVal;
    // The plain value is the same for every position on the edge, so it is read once here and not
    // at each step of the bisection.
    const double plain = model_->Value(index, ElementType::Edge, directed.eid, directed.direction);
    const auto valueTo = [&](double q) noexcept {
        return state_->EdgeValue(directed, index, plain, from, q);
    };
    // An amount that is already reached at the start, such as a negative one against a value of 0,
    // answers from. Getting past this test also makes from a valid lower bound for the bisection.
    if (valueTo(from) >= target) {
        *position = from;
        return S_OK;
    }
    // An amount that the rest of the edge can't supply answers the edge's end, also with S_OK, so
    // the result code does not tell it from an amount reached exactly there. Past this test 1.0 is
    // a valid upper bound.
    if (valueTo(1.0) < target) {
        *position = 1.0;
        return S_OK;
    }
    // The value grows with q (added costs as steps), so bisection finds the first q that reaches the
    // amount: valueTo(low) < target <= valueTo(high) throughout.
    double low = from;
    double high = 1.0;
    // If the value rose evenly to 10 over the whole edge, an amount of 4 from position 0 would try
    // 0.5 (5, high moves), 0.25 (2.5, low moves), 0.375 (3.75, low moves) and 0.4375 (4.375, high
    // moves), closing in on 0.4.
    for (;;) {
        const double mid = low + (high - low) / 2.0;
        // The loop needs no tolerance: once low and high are neighbouring doubles, mid rounds onto
        // one of them and the search stops. The answer is then high, the side that does reach the
        // amount.
        if (mid <= low || mid >= high) {
            break;
        }
        if (valueTo(mid) >= target) {
            high = mid;
        } else {
            low = mid;
        }
    }
    *position = high;
    return S_OK;
}

HRESULT ForwardStar::QueryEdgeIntervals(LONG eid,
                                        LONG direction,
                                        LONG attributeId,
                                        IDoubleArray* intervals) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.QueryEdgeIntervals">(); FAILED(hr)) {
        return hr;
    }
    if (!intervals) {
        return NullPointer();
    }
    DirectedEdge edge;
    int32_t index = -1;
    if (const HRESULT hr = CheckDirectedEdge(eid, direction, &edge); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = AttributeIndex(attributeId, &index); FAILED(hr)) {
        return hr;
    }
    // The positions are computed before the caller's array is emptied, so an exception there
    // leaves its old content. Once emptied, the array is filled until an Add fails; that error is
    // returned and the array keeps what was added so far.
    return Guarded(IForwardStar::kIid, [&] {
        const std::vector<double> positions = state_->EdgeIntervals(edge, index);
        HRESULT hr = intervals->RemoveAll();
        for (size_t i = 0; SUCCEEDED(hr) && i < positions.size(); ++i) {
            hr = intervals->Add(positions[i]);
        }
        return hr;
    });
}

HRESULT ForwardStar::get_AttributeCollection(IObjectArray** attributes) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStar.get_AttributeCollection">(); FAILED(hr)) {
        return hr;
    }
    if (!attributes) {
        return NullPointer();
    }
    *attributes = nullptr;
    // The attribute objects come from the network, not from the model, so a star made without a
    // network can't list them.
    if (!network_) {
        return Fail(E_FAIL, u"The forward star has no network.");
    }
    ComPtr<ObjectArray> made = ObjectArray::Make();
    if (!made) {
        return RaiseOutOfMemory(IForwardStar::kIid);
    }
    // Ids are the model's indexes shifted by its base, the reverse of AttributeIndex. The output
    // is set after the loop, so if one attribute fails, the partly filled collection is released
    // and the caller keeps a null pointer.
    for (int32_t i = 0; i < model_->AttributeCount(); ++i) {
        ComPtr<INetworkAttribute> attribute;
        HRESULT hr = network_->get_AttributeByID(i + model_->AttributeIdBase(), attribute.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        hr = made->Add(attribute.Get());
        if (FAILED(hr)) {
            return hr;
        }
    }
    *attributes = made.Detach();
    return S_OK;
}

// IForwardStarAuxiliary

HRESULT ForwardStar::get_AuxiliaryMode(LONG* mode) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStarAuxiliary.get_AuxiliaryMode">(); FAILED(hr)) {
        return hr;
    }
    if (!mode) {
        return NullPointer<IForwardStarAuxiliary>();
    }
    *mode = auxiliaryMode_;
    return S_OK;
}

HRESULT ForwardStar::put_AuxiliaryMode(LONG mode) noexcept {
    if (const HRESULT hr = EnterOperation<"IForwardStarAuxiliary.put_AuxiliaryMode">(); FAILED(hr)) {
        return hr;
    }
    // Any mode is accepted and read back unchanged.
    auxiliaryMode_ = mode;
    return S_OK;
}

// Argument checks

HRESULT ForwardStar::AttributeIndex(LONG attributeId, int32_t* index) const noexcept {
    // The subtraction is done in 64 bits so that an extreme id can't wrap around into the valid
    // range. With a base of 1, id 1 gives index 0, and id 0 gives -1 and is refused.
    const int64_t i = static_cast<int64_t>(attributeId) - model_->AttributeIdBase();
    if (i < 0 || i >= model_->AttributeCount()) {
        return Fail(E_INVALIDARG, u"The attribute id does not exist.");
    }
    *index = static_cast<int32_t>(i);
    return S_OK;
}

// An attribute object counts only through its id, which is looked up in this star's own model. The
// index therefore fits model_ even if the dataset has since moved on to a refreshed model.
HRESULT ForwardStar::AttributeIndexOf(INetworkAttribute* attribute, int32_t* index) const noexcept {
    if (!attribute) {
        return NullPointer();
    }
    LONG id = 0;
    if (const HRESULT hr = attribute->get_ID(&id); FAILED(hr)) {
        return hr;
    }
    return AttributeIndex(id, index);
}

// Edge ids run from 1 to the edge count. The id is tested before the direction, so when both are
// wrong the caller gets kElementIdDoesNotExist; edge is written only on success.
HRESULT ForwardStar::CheckDirectedEdge(LONG eid, LONG direction, DirectedEdge* edge) const noexcept {
    if (eid < 1 || eid > model_->EdgeCount()) {
        return Fail(kElementIdDoesNotExist, u"The element id does not exist.");
    }
    if (direction != EdgeDirection::kAlong && direction != EdgeDirection::kAgainst) {
        return Fail(E_INVALIDARG, u"The direction is not 1 or 2.");
    }
    *edge = {eid, static_cast<Direction>(direction)};
    return S_OK;
}

// A factor may be 0 but not negative, while a value to add may have either sign: -2 is refused for
// scaling and accepted for adding. NaN and the infinities are refused for both.
HRESULT ForwardStar::CheckAmount(double amount, bool scale) const noexcept {
    if (scale && (!std::isfinite(amount) || amount < 0.0)) {
        return Fail(E_INVALIDARG, u"The factor is not a finite number of at least 0.");
    }
    if (!std::isfinite(amount)) {
        return Fail(E_INVALIDARG, u"The value is not a finite number.");
    }
    return S_OK;
}

// Shared by ScaleJunctionValue and AddJunctionValue, which enter the operation under their own
// names first. Every check runs before state_ is touched, so a refused call changes nothing.
HRESULT ForwardStar::ChangeJunctionValue(LONG eid, LONG attributeId, double amount, bool scale) noexcept {
    int32_t index = -1;
    if (const HRESULT hr = CheckJunction(eid); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = AttributeIndex(attributeId, &index); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CheckAmount(amount, scale); FAILED(hr)) {
        return hr;
    }
    return Guarded(IForwardStar::kIid, [&] {
        if (scale) {
            state_->ScaleJunctionValue(eid, index, amount);
        } else {
            state_->AddJunctionValue(eid, index, amount);
        }
        return S_OK;
    });
}

// The edge counterpart of ChangeJunctionValue, with the same rule that all checks precede the
// change. The stretch is put in ascending order below, so callers may give its ends either way
// round.
HRESULT ForwardStar::ChangeEdgeValue(
    LONG eid, LONG direction, double from, double to, LONG attributeId, double amount, bool scale) noexcept {
    DirectedEdge edge;
    int32_t index = -1;
    if (const HRESULT hr = CheckDirectedEdge(eid, direction, &edge); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = AttributeIndex(attributeId, &index); FAILED(hr)) {
        return hr;
    }
    if (!IsFraction(from) || !IsFraction(to)) {
        return Fail(E_INVALIDARG, u"A position is not in [0, 1].");
    }
    if (const HRESULT hr = CheckAmount(amount, scale); FAILED(hr)) {
        return hr;
    }
    return Guarded(IForwardStar::kIid, [&] {
        const double low = std::min(from, to);
        const double high = std::max(from, to);
        if (scale) {
            state_->ScaleEdgeValue(edge, low, high, index, amount);
        } else {
            state_->AddEdgeValue(edge, low, high, index, amount);
        }
        return S_OK;
    });
}

HRESULT ForwardStar::CheckJunction(LONG eid) const noexcept {
    if (eid < 1 || eid > model_->JunctionCount()) {
        return Fail(kElementIdDoesNotExist, u"The element id does not exist.");
    }
    return S_OK;
}

// Turns a caller's element object into its recorded position, after making sure that it can be
// used with this model. The position is borrowed from the lookup, so callers read it at once and
// do not keep it. type is written before the later checks and means nothing when the call fails.
HRESULT ForwardStar::PositionOf(INetworkElement* element,
                                const ElementPosition** position,
                                ElementType* type) const noexcept {
    if (!element) {
        return NullPointer();
    }
    const FoundElement* found = elements_.Find(element);
    if (!found) {
        return Fail(E_INVALIDARG, u"The element object was not made by the network.");
    }
    *type = found->type;
    const ElementPosition* p = found->position;
    if (!p->positioned) {
        return Fail(E_INVALIDARG, u"The element object is not positioned.");
    }
    // Implicit turns have EID 0 and name their edges instead.
    const bool implicit = *type == ElementType::Turn && p->implicitTurn;
    const int32_t count = model_->ElementCount(*type);
    // The usual range test would refuse an implicit turn for its EID 0, so its two edges are
    // tested instead. In a model with five edges, a turn from edge 5 onto edge 1 passes, and one
    // that names edge 0 or 6 does not.
    const bool inRange = implicit ? p->turnFrom.eid >= 1 && p->turnFrom.eid <= model_->EdgeCount() &&
                                        p->turnTo.eid >= 1 && p->turnTo.eid <= model_->EdgeCount()
                                  : p->eid >= 1 && p->eid <= count;
    // A build of the network keeps its hash when a parameter changes, so elements positioned through the
    // dataset after a refresh still belong; any other network's element does not, whatever its EID.
    const NetworkModel* owner = p->view.model.get();
    // The null test has to stand before the hash comparison, which reads through owner.
    if (!inRange || owner == nullptr || owner->BuildHash() != model_->BuildHash()) {
        return Fail(E_INVALIDARG, u"The element is not of this network.");
    }
    *position = p;
    return S_OK;
}

// Shared by the three element queries. Only an edge brings a direction; junctions and turns pass
// kNone.
HRESULT ForwardStar::Place(INetworkElement* element, LONG eid, LONG direction) noexcept {
    const FoundElement* found = elements_.Find(element);
    // A null or foreign object gets the answer PositionElement gives it.
    return found ? PositionFoundElement(*found, view_, eid, direction)
                 : PositionElement(element, view_, eid, direction);
}

// PositionOf accepts any kind of element and overwrites the initial type, so the edge test has to
// follow it. directed is written only when both have passed.
HRESULT ForwardStar::EdgeOf(INetworkEdge* edge, DirectedEdge* directed) const noexcept {
    const ElementPosition* position = nullptr;
    ElementType type = ElementType::Edge;
    if (const HRESULT hr = PositionOf(edge, &position, &type); FAILED(hr)) {
        return hr;
    }
    if (type != ElementType::Edge) {
        return Fail(E_INVALIDARG, u"The element is not an edge.");
    }
    *directed = {position->eid, position->direction};
    return S_OK;
}

// One restriction with a nonzero value is enough, and with no restrictions set nothing is
// restricted. The values come straight from the model, so barriers and adjustments play no part;
// IsRestricted adds the junction barriers itself.
bool ForwardStar::Restricted(ElementType type, const ElementPosition& position) const noexcept {
    for (const int32_t r : settings_.restrictions) {
        // An implicit turn has no EID to look up, so its value is worked out from the two edges it
        // joins. A direction is passed for edges only, since only they can have a value for each
        // way.
        const double value =
            type == ElementType::Turn && position.implicitTurn
                ? model_->ImplicitTurnValue(r, position.turnFrom, position.turnTo)
                : model_->Value(r, type, position.eid,
                                type == ElementType::Edge ? position.direction : Direction::None);
        if (value != 0.0) {
            return true;
        }
    }
    return false;
}

}  // namespace host
