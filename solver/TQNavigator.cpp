/*
 * Moves a network location onward by a given amount of one attribute, and finds out in which
 * directions a location can be travelled. Initialize has to succeed first: it binds the forward
 * star and creates the element objects that later calls fill and overwrite. MoveAlong takes its
 * start from LocateStart, then prices the current edge with RangeAt and PortionCost and lets
 * ChooseContinuation pick the next edge, until the amount is spent or the way ends.
 * CheckTraversableDirections tests a direction with IsClosedAt and, where it is closed, tries
 * MoveOffClosedPart. Throughout, a negative attribute value means closed.
 */
#include "solver/TQNavigator.h"

#include <algorithm>
#include <cmath>

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"

#include "com/FractionAlongByBisection.h"
#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"

namespace meridane {

namespace {

// How far a move backs off a bound that does not reach the edge's end, and how far a location is moved into
// the open part next to a closed one.
constexpr double kBoundOffset = 1.0 / 2097152.0;  // 2^-21

// These numbers cross the interface both ways: CreateNetworkElement takes them and get_ElementType
// returns them, so they cannot be renumbered here.
constexpr LONG kJunctionElement = 1;
constexpr LONG kEdgeElement = 2;
constexpr LONG kTurnElement = 3;

// The value a junction or turn that is not a number counts as while a move chooses or takes a way on.
constexpr double kClosedValue = -1.0;

// Deviation between the direction a at the end of one edge and b at the start of the next, in [0, 180].
double Deviation(double a, double b) noexcept {
    // From 350 to 10 the sum is -340 + 360 = 20. From 10 to 350 it is 700, which fmod brings to
    // 340 and the last line folds to 20 as well. fmod keeps the sign of its first argument, so
    // angles far apart can still give a negative result, which the check below lifts by a full
    // circle.
    double d = std::fmod(b - a + 360.0, 360.0);
    if (d < 0.0) {
        d += 360.0;
    }
    return d > 180.0 ? 360.0 - d : d;
}

}  // namespace

TQNavigator::TQNavigator(IUnknown* outer) : Unknown(outer) {}

HRESULT TQNavigator::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_TQNavigator;
    return S_OK;
}

HRESULT TQNavigator::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == ITQNavigator::kIid) {
        return ReturnInterface(static_cast<ITQNavigator*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

// ---- Initialize

HRESULT TQNavigator::Initialize(IForwardStar* forwardStar, LONG attributeId, double angleTolerance) noexcept {
    // A negative id is refused because the other methods read a negative attributeId_ as having no
    // attribute at all.
    if (!forwardStar || attributeId < 0) {
        return E_INVALIDARG;
    }
    // Binding happens once. After a failed call forwardStar_ is null, so Initialize can be called
    // again.
    if (forwardStar_) {
        return E_UNEXPECTED;
    }
    // Everything is collected in locals, and the members are set only after every query has
    // succeeded. The chained condition stops at the first failure with its code in hr.
    ComPtr<INetwork> network;
    ComPtr<INetworkDataset> dataset;
    ComPtr<INetworkQuery> query;
    ComPtr<INetworkAttribute> attribute;
    ULONG kind = 0;
    VARIANT_BOOL turns = VARIANT_FALSE;
    HRESULT hr = forwardStar->get_Network(network.GetAddressOf());
    if (FAILED(hr) || FAILED(hr = network.As(&dataset)) || FAILED(hr = dataset->get_NetworkKind(&kind)) ||
        FAILED(hr = network.As(&query)) || FAILED(hr = dataset->get_SupportsTurns(&turns)) ||
        FAILED(hr = network->get_AttributeByID(attributeId, attribute.GetAddressOf()))) {
        return hr;
    }
    forwardStar_ = forwardStar;
    attributeId_ = attributeId;
    angleTolerance_ = angleTolerance;
    attribute_ = attribute;
    networkKindFlag_ = kind == 3 ? 1 : 0;
    dataset_ = dataset;
    networkQuery_ = query;
    supportsTurns_ = turns;
    // CreateElements reads networkQuery_ and supportsTurns_, so those members have to be set
    // before this call.
    if (FAILED(hr = CreateElements())) {
        // A navigator whose elements could not be made stays unbound.
        forwardStar_.Reset();
        attributeId_ = -1;
        return hr;
    }
    return S_OK;
}

// Makes the objects that the queries fill, so that a walk over many edges creates no new ones.
// Several edges are needed because they are in use together: while ChooseContinuation runs through
// candidateEdge_, currentEdge_ must still hold the edge being left, and turnFromEdge_ may hold one
// from further back.
HRESULT TQNavigator::CreateElements() noexcept {
    ComPtr<INetworkElement> element;
    HRESULT hr = S_OK;
    for (ComPtr<INetworkJunction>* junction : {&junction_, &scratchJunction_}) {
        if (FAILED(hr = networkQuery_->CreateNetworkElement(kJunctionElement, element.GetAddressOf())) ||
            FAILED(hr = ConvertInterface(&element, junction))) {
            return hr;
        }
    }
    for (ComPtr<INetworkEdge>* edge : {&currentEdge_, &candidateEdge_, &turnFromEdge_, &scratchEdge_}) {
        if (FAILED(hr = networkQuery_->CreateNetworkElement(kEdgeElement, element.GetAddressOf())) ||
            FAILED(hr = ConvertInterface(&element, edge))) {
            return hr;
        }
    }
    // Without turn support no turn object is made, and TurnValue then counts each turn as 0.
    if (supportsTurns_ != VARIANT_FALSE &&
        (FAILED(hr = networkQuery_->CreateNetworkElement(kTurnElement, element.GetAddressOf())) ||
         FAILED(hr = ConvertInterface(&element, &turn_)))) {
        return hr;
    }
    return networkQuery_->CreateAdjacencies(adjacencies_.ReleaseAndGetAddressOf());
}

// ---- Values, costs and closed parts

HRESULT TQNavigator::ElementValue(INetworkElement* element, double* value) noexcept {
    // There are three outcomes: a failure, S_OK with a number, and S_FALSE with value left
    // untouched when there is no number. FAILED does not catch S_FALSE, so callers test for it
    // separately.
    HxCore::Variant v;
    const HRESULT hr = element->AttributeValue(attributeId_, &v);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::Variant number;
    // NaN converts without an error and has to be tested on its own: every comparison with it is
    // false, so a later value < 0.0 would take it for open.
    if (FAILED(VariantChangeType(&number, &v, 0, VT_R8)) || std::isnan(number.dblVal)) {
        return S_FALSE;
    }
    *value = number.dblVal;
    return S_OK;
}

HRESULT TQNavigator::PortionCost(
    INetworkEdge* edge, double from, double to, double* cost, bool* closed) noexcept {
    *cost = 0.0;
    *closed = true;
    // This returns a success code with closed still true and a cost of 0. The callers deal with a
    // missing attribute before they get here.
    if (attributeId_ < 0) {
        return S_FALSE;
    }
    HxCore::Variant v;
    HRESULT hr = edge->AttributeValueOverPortion(attributeId_, from, to, &v);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::Variant number;
    // In contrast to ElementValue, a portion without a number is an error, as there is no cost to
    // go on with.
    if (FAILED(VariantChangeType(&number, &v, 0, VT_R8)) || std::isnan(number.dblVal)) {
        return E_UNEXPECTED;
    }
    *cost = number.dblVal;
    *closed = *cost < 0.0;
    if (from == to) {
        // A point is closed when its edge is.
        double whole = 0.0;
        // Only the closed answer is replaced by the sign of the whole edge; cost keeps the value
        // of the empty portion.
        if (FAILED(hr = ElementValue(edge, &whole))) {
            return hr;
        }
        if (hr == S_FALSE) {
            return E_UNEXPECTED;
        }
        *closed = whole < 0.0;
    }
    return S_OK;
}

// Positions run along the source feature, while fractions run along the directed edge, from 0 at
// its start to 1 at its end. The edge's own two positions bound the search.
HRESULT TQNavigator::FractionAt(INetworkEdge* edge, double position, double* fraction) noexcept {
    double from = 0.0;
    double to = 0.0;
    HRESULT hr = edge->get_FromPosition(&from);
    if (FAILED(hr) || FAILED(hr = edge->get_ToPosition(&to))) {
        return hr;
    }
    return FractionAlongByBisection(networkKindFlag_ != 0, edge, from, to, position, fraction);
}

HRESULT TQNavigator::RangeAt(INetworkEdge* edge, double fraction, Range* range) noexcept {
    // A flag tells whether its bound can itself be stood on. IsClosedAt and MoveOffClosedPart take
    // two flags of VARIANT_FALSE to mean that the fraction lies in a closed part.
    return forwardStar_->QueryTraversableRange(edge, fraction, &range->lo, &range->hi, &range->loFlag,
                                               &range->hiFlag);
}

HRESULT TQNavigator::EdgeRangeAt(INetworkElement* element,
                                 double position,
                                 ComPtr<INetworkEdge>* edge,
                                 double* fraction,
                                 Range* range) noexcept {
    HRESULT hr = element->QueryInterface(IID_PPV_ARGS(edge->ReleaseAndGetAddressOf()));
    if (FAILED(hr) || FAILED(hr = FractionAt(edge->Get(), position, fraction))) {
        return hr;
    }
    return RangeAt(edge->Get(), *fraction, range);
}

// The closed test of an element that is not an edge: its value is negative; a value that is not a number is
// E_UNEXPECTED.
HRESULT TQNavigator::IsClosedValue(INetworkElement* element, bool* closed) noexcept {
    double value = 0.0;
    const HRESULT hr = ElementValue(element, &value);
    if (FAILED(hr)) {
        return hr;
    }
    if (hr == S_FALSE) {
        return E_UNEXPECTED;
    }
    *closed = value < 0.0;
    return S_OK;
}

HRESULT TQNavigator::IsClosedAt(INetworkElement* element, double position, bool* closed) noexcept {
    VARIANT_BOOL restricted = VARIANT_FALSE;
    // A restriction closes the element whatever its attribute says, so it is asked first; without
    // an attribute it is the only test.
    HRESULT hr = forwardStar_->IsRestricted(element, &restricted);
    if (FAILED(hr)) {
        return hr;
    }
    *closed = restricted != VARIANT_FALSE;
    if (*closed || attributeId_ < 0) {
        return S_OK;
    }
    LONG type = 0;
    if (FAILED(hr = element->get_ElementType(&type))) {
        return hr;
    }
    if (type != kEdgeElement) {
        return IsClosedValue(element, closed);
    }
    ComPtr<INetworkEdge> edge;
    double f = 0.0;
    Range range;
    if (FAILED(hr = EdgeRangeAt(element, position, &edge, &f, &range))) {
        return hr;
    }
    // Take a range from 0.2 to 0.7. With both flags set, both bounds are open; with only hiFlag
    // set, 0.2 itself is closed; with only loFlag set, 0.7 itself is closed; with neither set,
    // everything is closed.
    const bool open = (range.loFlag != VARIANT_FALSE || (range.hiFlag != VARIANT_FALSE && f != range.lo)) &&
                      (range.hiFlag != VARIANT_FALSE || f != range.hi);
    *closed = true;
    if (!open) {
        return S_OK;
    }
    double cost = 0.0;
    // An open range is not enough: the stretch from f onward must also have a value of at least 0.
    // When f equals range.hi that stretch is a point, and the whole edge decides.
    return PortionCost(edge.Get(), f, range.hi, &cost, closed);
}

// Looks for an open position to use in place of a closed one. The answer lies in closed and
// newPosition, not in the return code: S_OK with closed true and -1 means that none was found. The
// location itself is not changed here; that is left to the caller.
HRESULT TQNavigator::MoveOffClosedPart(INetworkElement* element,
                                       double position,
                                       bool* closed,
                                       double* newPosition) noexcept {
    *closed = true;
    *newPosition = -1.0;
    VARIANT_BOOL restricted = VARIANT_FALSE;
    HRESULT hr = forwardStar_->IsRestricted(element, &restricted);
    if (FAILED(hr) || restricted != VARIANT_FALSE) {
        return hr;
    }
    LONG type = 0;
    if (attributeId_ >= 0 && FAILED(hr = element->get_ElementType(&type))) {
        return hr;
    }
    if (attributeId_ < 0 || type != kEdgeElement) {
        // Without an attribute everything is open; an element that is not an edge is open when its value is
        // a number of at least 0.
        bool valueClosed = false;
        if (attributeId_ >= 0 && FAILED(hr = IsClosedValue(element, &valueClosed))) {
            // A value that is not a number counts as closed here and does not fail the call, so
            // E_UNEXPECTED becomes S_OK while the outputs still say closed.
            return hr == E_UNEXPECTED ? S_OK : hr;
        }
        if (!valueClosed) {
            *closed = false;
            *newPosition = position;
        }
        return S_OK;
    }
    ComPtr<INetworkEdge> edge;
    double f = 0.0;
    Range range;
    if (FAILED(hr = EdgeRangeAt(element, position, &edge, &f, &range))) {
        return hr;
    }
    double moved = position;
    if (range.loFlag == VARIANT_FALSE && range.hiFlag == VARIANT_FALSE) {
        // Inside a closed part: the open pieces that reach the edge's ends are the candidates.
        Range start;
        Range end;
        if (FAILED(hr = RangeAt(edge.Get(), 0.0, &start)) || FAILED(hr = RangeAt(edge.Get(), 1.0, &end))) {
            return hr;
        }
        // The pieces are looked up at fractions 0 and 1. A piece is a candidate only if the end of
        // the edge it touches can itself be stood on.
        const bool towardsStart = start.loFlag != VARIANT_FALSE;
        const bool towardsEnd = end.hiFlag != VARIANT_FALSE;
        if (towardsStart || towardsEnd) {
            // The piece towards the end wins a tie.
            if (towardsEnd && (!towardsStart || end.lo - f <= f - start.hi)) {
                // With the start piece ending at 0.3, the end piece beginning at 0.6 and f at 0.5,
                // the distances are 0.2 and 0.1, so f moves to just above 0.6. The offset puts it
                // inside the piece and not on the bound it shares with the closed part.
                f = end.lo + kBoundOffset;
                range.lo = f;
                range.hi = end.hi;
            } else {
                f = start.hi - kBoundOffset;
                range.lo = start.lo;
                range.hi = f;
            }
            // The new f is by construction one of the two bounds, so both flags must be set or the
            // test below would reject it.
            range.loFlag = VARIANT_TRUE;
            range.hiFlag = VARIANT_TRUE;
            // f is a fraction of the edge, whereas the caller needs a position along the source
            // feature.
            if (FAILED(hr = edge->SourcePositionAtFraction(f, &moved))) {
                return hr;
            }
        }
    }
    // When no piece was found, f is unchanged and must not sit on a bound that is excluded. The
    // value is then taken over the full range, where IsClosedAt looks only at the part from f
    // onward.
    if ((f != range.lo || range.loFlag != VARIANT_FALSE) &&
        (f != range.hi || range.hiFlag != VARIANT_FALSE)) {
        double cost = 0.0;
        bool portionClosed = true;
        if (FAILED(hr = PortionCost(edge.Get(), range.lo, range.hi, &cost, &portionClosed))) {
            return hr;
        }
        if (!portionClosed) {
            *closed = false;
            *newPosition = moved;
        }
    }
    return S_OK;
}

// ---- Locations

HRESULT TQNavigator::ReadLocation(INetworkLocation* location,
                                  bool* located,
                                  LocationFields* fields) noexcept {
    // The fields are read whether or not the location is located, so callers check located before
    // they use them.
    VARIANT_BOOL isLocated = VARIANT_FALSE;
    HRESULT hr = location->get_IsLocated(&isLocated);
    if (FAILED(hr) || FAILED(hr = location->get_SourceID(&fields->sourceId)) ||
        FAILED(hr = location->get_SourceOID(&fields->sourceOid)) ||
        FAILED(hr = location->get_PosAlong(&fields->position))) {
        return hr;
    }
    *located = isLocated != VARIANT_FALSE;
    return S_OK;
}

HRESULT TQNavigator::ListElements(const LocationFields& fields,
                                  bool allAtFeature,
                                  IEnumNetworkElement** elements) noexcept {
    // The first form gives the elements at the position. The second ignores the position and gives
    // every element made from the feature, by way of a set that holds just its OID.
    if (!allAtFeature) {
        return networkQuery_->ElementsAtPosition(fields.sourceId, fields.sourceOid, fields.position,
                                                 elements);
    }
    ComPtr<IOidSet> oids;
    HRESULT hr = CreateRunningInstance(CLSID_OidSet, &oids);
    if (FAILED(hr) || FAILED(hr = oids->Add(fields.sourceOid))) {
        return hr;
    }
    return networkQuery_->EnumerateElements(fields.sourceId, oids.Get(), elements);
}

// Finds the element under the location and fills start only when it is open there. Finding nothing
// is not a failure: an unlocated location, an unknown source, a turn source, an edge source
// without a direction and a closed element all return a success code with found false.
HRESULT TQNavigator::LocateStart(INetworkLocation* location,
                                 LONG direction,
                                 Start* start,
                                 bool* found) noexcept {
    *found = false;
    bool located = false;
    LocationFields fields;
    HRESULT hr = ReadLocation(location, &located, &fields);
    if (FAILED(hr) || !located) {
        return hr;
    }
    ComPtr<INetworkSource> source;
    LONG sourceType = 0;
    if (FAILED(hr = dataset_->get_SourceByID(fields.sourceId, source.GetAddressOf())) || !source ||
        FAILED(hr = source->get_ElementType(&sourceType))) {
        return FAILED(hr) ? hr : S_OK;
    }
    if (sourceType == kTurnElement || (sourceType == kEdgeElement && direction == 0)) {
        return S_OK;
    }
    ComPtr<IEnumNetworkElement> elements;
    ComPtr<INetworkElement> element;
    if (FAILED(hr = ListElements(fields, sourceType == kJunctionElement, elements.GetAddressOf())) ||
        FAILED(hr = elements->Next(element.GetAddressOf())) || !element) {
        return FAILED(hr) ? hr : S_OK;
    }
    LONG elementType = 0;
    LONG eid = -1;
    if (FAILED(hr = element->get_ElementType(&elementType)) || FAILED(hr = element->get_EID(&eid))) {
        return hr;
    }
    // The element again through the forward star, which gives its barriers and costs; an edge in the
    // direction asked for.
    double fraction = 0.0;
    if (elementType == kEdgeElement) {
        double from = 0.0;
        double to = 0.0;
        if (FAILED(hr = forwardStar_->QueryEdge(eid, direction, scratchEdge_.Get())) ||
            FAILED(hr = scratchEdge_->get_FromPosition(&from)) ||
            FAILED(hr = scratchEdge_->get_ToPosition(&to))) {
            return hr;
        }
        element = scratchEdge_;
        // This also holds for an edge that runs against its feature: from 0.6 to 0.2 with a
        // position of 0.3 gives -0.3 / -0.4 = 0.75. Equal ends would divide by zero, so they give
        // 0.
        fraction = to == from ? 0.0 : (fields.position - from) / (to - from);
    } else if (elementType == kJunctionElement) {
        if (FAILED(hr = forwardStar_->QueryJunction(eid, junction_.Get()))) {
            return hr;
        }
        element = junction_;
    }
    bool closed = true;
    if (FAILED(hr = IsClosedAt(element.Get(), fields.position, &closed)) || closed) {
        return hr;
    }
    // Only the ID, type and fraction are handed on, not the element, because it may be
    // scratchEdge_ or junction_, which later queries overwrite.
    start->elementType = elementType;
    start->eid = eid;
    start->fraction = fraction;
    *found = true;
    return S_OK;
}

// ---- Moving

HRESULT TQNavigator::TurnValue(LONG adjacency, double* value) noexcept {
    *value = 0.0;
    VARIANT_BOOL hasTurn = VARIANT_FALSE;
    HRESULT hr = adjacencies_->HasTurn(adjacency, &hasTurn);
    if (FAILED(hr) || hasTurn == VARIANT_FALSE || !turn_) {
        return hr;
    }
    if (FAILED(hr = adjacencies_->QueryTurn(adjacency, turn_.Get())) ||
        FAILED(hr = ElementValue(turn_.Get(), value))) {
        return hr;
    }
    // S_FALSE passes the failure check with value still at 0, which would read as a free turn, so
    // a negative value takes its place.
    if (hr == S_FALSE) {
        *value = kClosedValue;
    }
    return S_OK;
}

// Returns in chosen the adjacency index of the one edge the move may take, or -1 when it has to
// stop. A return of S_OK alone therefore does not mean that there is a way on.
HRESULT TQNavigator::ChooseContinuation(INetworkJunction* junction, LONG* chosen) noexcept {
    *chosen = -1;
    LONG count = 0;
    HRESULT hr = adjacencies_->get_Count(&count);
    if (FAILED(hr) || count == 0) {
        return hr;
    }
    double junctionValue = 0.0;
    if (FAILED(hr = ElementValue(junction, &junctionValue))) {
        return hr;
    }
    // A closed junction blocks every way out, so no candidate needs to be looked at.
    if (hr == S_FALSE || junctionValue < 0.0) {
        return S_OK;
    }
    double arrivalAngle = 0.0;
    if (FAILED(hr = currentEdge_->get_AngleAtEnd(&arrivalAngle))) {
        return hr;
    }
    // A single edge within the tolerance wins over any number that turn off. With a tolerance of
    // 10, deviations of 5, 40 and 80 choose the first, 40 alone is chosen because nothing else is
    // left, 40 and 80 give -1, and so do 5 and 8, as both count as straight on.
    LONG straight = -1;
    LONG turning = -1;
    bool severalTurns = false;
    for (LONG i = 0; i < count; ++i) {
        double from = 0.0;
        double to = 0.0;
        // Each pass overwrites candidateEdge_, so after the loop it need not hold the chosen edge.
        // MoveAlong queries it again by index.
        if (FAILED(hr = adjacencies_->QueryEdge(i, candidateEdge_.Get(), &from, &to))) {
            return hr;
        }
        VARIANT_BOOL restricted = VARIANT_FALSE;
        if (FAILED(hr = forwardStar_->IsRestricted(candidateEdge_.Get(), &restricted))) {
            return hr;
        }
        // An edge that can be used only up to 0.8 is passed over, although a short move might have
        // ended before that point.
        if (restricted != VARIANT_FALSE || to < 1.0) {
            continue;
        }
        double cost = 0.0;
        bool closed = true;
        if (FAILED(hr = PortionCost(candidateEdge_.Get(), from, to, &cost, &closed))) {
            return hr;
        }
        if (closed) {
            continue;
        }
        double turnValue = 0.0;
        if (FAILED(hr = TurnValue(i, &turnValue))) {
            return hr;
        }
        // A closed turn rules out only this candidate, before it can count as straight or turning.
        // A blocked edge thus never makes the choice ambiguous.
        if (turnValue < 0.0) {
            continue;
        }
        double departureAngle = 0.0;
        if (FAILED(hr = candidateEdge_->get_AngleAtStart(&departureAngle))) {
            return hr;
        }
        if (Deviation(arrivalAngle, departureAngle) <= angleTolerance_) {
            if (straight >= 0) {
                // Two ways straight on: the road ahead is ambiguous.
                return S_OK;
            }
            straight = i;
        } else if (turning < 0) {
            turning = i;
        } else {
            severalTurns = true;
        }
    }
    *chosen = straight >= 0 ? straight : severalTurns ? -1 : turning;
    return S_OK;
}

// Asks and records in one step: an edge not seen before is added to enteredEdges_, so a second
// call for the same edge answers true unless the list has been released in between.
HRESULT TQNavigator::EnteredAgain(INetworkEdge* edge, bool* again) noexcept {
    LONG eid = -1;
    LONG direction = 0;
    HRESULT hr = edge->get_EID(&eid);
    if (FAILED(hr) || FAILED(hr = edge->get_Direction(&direction))) {
        return hr;
    }
    // Directions 1 and 2 give each directed edge a key of its own: edge 5 has 11 and 12, edge 6
    // has 13 and 14. Widening before doubling keeps a large ID from overflowing.
    const int64_t key = 2 * static_cast<int64_t>(eid) + direction;
    *again = std::find(enteredEdges_.begin(), enteredEdges_.end(), key) != enteredEdges_.end();
    if (!*again && !enteredEdges_.append(key)) {
        return RaiseErrorById(*this, E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQNavigator);
    }
    return S_OK;
}

// Spends amount along the network and writes the place reached into location. moved is smaller
// than amount when the way is blocked, ends or becomes ambiguous. S_FALSE means that nothing was
// spent and the location is as it was.
HRESULT TQNavigator::MoveAlong(
    INetworkLocation* location, LONG direction, LONG side, double amount, double* moved) noexcept {
    if (!moved) {
        return E_POINTER;
    }
    *moved = 0.0;
    // Written as a negated comparison so that NaN is turned away together with 0 and negative
    // amounts.
    if (!location || !(amount > 0.0) || attributeId_ < 0 || direction == 0) {
        return S_FALSE;
    }
    Start start;
    bool found = false;
    HRESULT hr = LocateStart(location, direction, &start, &found);
    if (FAILED(hr)) {
        return hr;
    }
    // A move needs an edge to run along.
    if (!found || start.elementType != kEdgeElement) {
        return S_FALSE;
    }
    // LocateStart worked in scratchEdge_, so the edge is queried again into currentEdge_, which
    // the loop keeps.
    if (FAILED(hr = forwardStar_->QueryEdge(start.eid, direction, currentEdge_.Get()))) {
        return hr;
    }
    double position = start.fraction;
    double remaining = amount;
    lastTurnFromEdgeId_ = -1;
    enteredEdges_.release();
    bool entered = false;
    // The starting edge is recorded too, so a free loop that leads back to it is noticed on the
    // first return.
    if (FAILED(hr = EnteredAgain(currentEdge_.Get(), &entered))) {
        return hr;
    }
    while (remaining > 0.0) {
        Range range;
        if (FAILED(hr = RangeAt(currentEdge_.Get(), position, &range))) {
            return hr;
        }
        // Standing on an excluded bound, the walk is blocked before it has spent anything on this
        // edge.
        if ((position == range.lo && range.loFlag == VARIANT_FALSE) ||
            (position == range.hi && range.hiFlag == VARIANT_FALSE)) {
            break;
        }
        double hi = range.hi;
        // Stops just short of an excluded bound. If that bound is the edge's end, hi falls below
        // 1.0 as well, so the test further down ends the walk there and the junction is not
        // crossed.
        if (position < hi && range.hiFlag == VARIANT_FALSE) {
            hi -= kBoundOffset;
        }
        double cost = 0.0;
        bool closed = true;
        if (FAILED(hr = PortionCost(currentEdge_.Get(), position, hi, &cost, &closed))) {
            return hr;
        }
        if (closed) {
            break;
        }
        // The goal lies on this edge. With 3 remaining and a cost of 5, the forward star finds the
        // place where 3 is used up; when both are equal the walk also ends here, without going on
        // to the junction.
        if (remaining <= cost) {
            HxCore::Variant target(remaining);
            double reached = position;
            if (FAILED(hr = forwardStar_->PositionAtValue(currentEdge_.Get(), position, attributeId_, target,
                                                          &reached))) {
                return hr;
            }
            position = reached;
            remaining = 0.0;
            break;
        }
        // Once something has been spent, coming back to an edge is no endless loop, so the record
        // starts afresh.
        if (cost > 0.0) {
            remaining -= cost;
            enteredEdges_.release();
        }
        position = hi;
        if (hi < 1.0) {
            break;
        }

        // At the edge's end: find the way on.
        LONG participation = 0;
        if (FAILED(hr = currentEdge_->get_TurnParticipation(&participation))) {
            return hr;
        }
        // A turn may span several edges, and its first edge has to be known at later junctions. It
        // is kept at kFirst, carried through kInner and dropped otherwise. It needs its own object
        // because currentEdge_ and candidateEdge_ are overwritten as the walk goes on.
        if (participation == host::TurnParticipation::kFirst) {
            LONG eid = -1;
            LONG edgeDirection = 0;
            if (FAILED(hr = currentEdge_->get_EID(&eid)) ||
                FAILED(hr = currentEdge_->get_Direction(&edgeDirection)) ||
                FAILED(hr = forwardStar_->QueryEdge(eid, edgeDirection, turnFromEdge_.Get()))) {
                return hr;
            }
            lastTurnFromEdgeId_ = eid;
        } else if (participation != host::TurnParticipation::kInner) {
            lastTurnFromEdgeId_ = -1;
        }
        // junction_ receives the junction at the edge's end, which QueryAdjacencies needs as
        // input, so the order of these two calls is fixed.
        if (FAILED(hr = currentEdge_->QueryJunctions(scratchJunction_.Get(), junction_.Get())) ||
            FAILED(hr = forwardStar_->QueryAdjacencies(
                       junction_.Get(), currentEdge_.Get(),
                       lastTurnFromEdgeId_ >= 0 ? turnFromEdge_.Get() : nullptr, adjacencies_.Get()))) {
            return hr;
        }
        LONG chosen = -1;
        if (FAILED(hr = ChooseContinuation(junction_.Get(), &chosen)) || chosen < 0) {
            if (FAILED(hr)) {
                return hr;
            }
            break;
        }
        // Crossing costs the junction and the turn; a value that is not a number closes the way.
        double crossing = 0.0;
        if (FAILED(hr = ElementValue(junction_.Get(), &crossing))) {
            return hr;
        }
        if (hr == S_FALSE) {
            crossing = kClosedValue;
        }
        double turnValue = 0.0;
        if (FAILED(hr = TurnValue(chosen, &turnValue))) {
            return hr;
        }
        crossing += turnValue;
        // A crossing that would use up all that remains is not begun: with 2 left and a crossing
        // of 2, the walk stays at the end of the current edge and the 2 do not count as moved.
        if (crossing >= remaining) {
            break;
        }
        double from = 0.0;
        double to = 0.0;
        if (FAILED(hr = adjacencies_->QueryEdge(chosen, candidateEdge_.Get(), &from, &to))) {
            return hr;
        }
        if (crossing > 0.0) {
            remaining -= crossing;
            enteredEdges_.release();
        }
        // On a loop of edges that cost nothing the amount never falls: the walk cannot continue once it
        // enters an edge a second time with nothing spent in between.
        if (FAILED(hr = EnteredAgain(candidateEdge_.Get(), &entered))) {
            return hr;
        }
        if (entered) {
            break;
        }
        // Exchanging the two pointers makes the chosen edge current without another query and
        // leaves the old object free for the next candidates. The breaks above come before this,
        // so they leave currentEdge_ and position describing the last place reached.
        std::swap(currentEdge_, candidateEdge_);
        position = 0.0;
    }
    lastTurnFromEdgeId_ = -1;
    enteredEdges_.release();
    *moved = amount - remaining;
    if (!(*moved > 0.0)) {
        *moved = 0.0;
        return S_FALSE;
    }
    LONG sourceId = -1;
    LONG sourceOid = -1;
    LONG edgeDirection = 0;
    double sourcePosition = 0.0;
    // The walk may have ended on another feature than it began on, so source, feature and position
    // are all written. position is a fraction and has to be converted first.
    if (FAILED(hr = currentEdge_->get_SourceID(&sourceId)) ||
        FAILED(hr = currentEdge_->get_SourceOID(&sourceOid)) ||
        FAILED(hr = currentEdge_->get_Direction(&edgeDirection)) ||
        FAILED(hr = currentEdge_->SourcePositionAtFraction(position, &sourcePosition)) ||
        FAILED(hr = location->put_SourceID(sourceId)) || FAILED(hr = location->put_SourceOID(sourceOid)) ||
        FAILED(hr = location->put_PosAlong(sourcePosition))) {
        return hr;
    }
    // In direction 1 the side is stored as given. In direction 2 it is swapped: side 1 is stored
    // as 2 and side 2 as 1. A side of 0 leaves the location's side alone.
    if (side != 0 && (edgeDirection == 1 || edgeDirection == 2) &&
        FAILED(hr = location->put_SideOfEdge(side == edgeDirection ? 1 : 2))) {
        return hr;
    }
    return S_OK;
}

// ---- Directions

HRESULT TQNavigator::CheckTraversableDirections(INetworkLocation* location,
                                                LONG mode,
                                                VARIANT_BOOL* along,
                                                VARIANT_BOOL* against) noexcept {
    if (!along || !against) {
        return E_POINTER;
    }
    bool located = false;
    LocationFields fields;
    HRESULT hr = location ? ReadLocation(location, &located, &fields) : S_OK;
    if (FAILED(hr)) {
        return hr;
    }
    // The two flags are input and output: they come in as the directions asked for and go out as
    // those that can be travelled. They are copied here because they are cleared next, so that
    // every early return answers with neither.
    bool a = *along != VARIANT_FALSE && located;
    bool b = *against != VARIANT_FALSE && located;
    *along = VARIANT_FALSE;
    *against = VARIANT_FALSE;
    // Mode 1 judges both directions together, so they must be asked for together. Mode 2 judges
    // each on its own, and any other mode answers with neither.
    if ((mode == 1 && a != b) || (mode != 1 && mode != 2) || (!a && !b)) {
        return S_OK;
    }
    if (!forwardStar_) {
        return RaiseErrorById(*this, E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQNavigator);
    }
    ComPtr<IEnumNetworkElement> elements;
    if (FAILED(hr = ListElements(fields, mode == 1, elements.GetAddressOf()))) {
        return hr;
    }
    ComPtr<INetworkElement> element;
    if (mode == 1) {
        if (FAILED(hr = elements->Next(element.GetAddressOf())) || !element) {
            return hr;
        }
        bool closed = true;
        // One test at the location's position decides for both directions, using the first element
        // the feature yields.
        if (FAILED(hr = IsClosedAt(element.Get(), fields.position, &closed)) || closed) {
            return hr;
        }
        *along = a ? VARIANT_TRUE : VARIANT_FALSE;
        *against = b ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // The first edge whose stretch of the feature holds the location.
    ComPtr<INetworkEdge> edge;
    while (SUCCEEDED(hr = elements->Next(element.ReleaseAndGetAddressOf())) && element) {
        ComPtr<INetworkEdge> candidate;
        double from = 0.0;
        double to = 0.0;
        // An element that is not an edge is passed over. Its failed conversion stays out of hr,
        // which is checked after the loop.
        if (FAILED(element.As(&candidate))) {
            continue;
        }
        if (FAILED(hr = candidate->get_FromPosition(&from)) || FAILED(hr = candidate->get_ToPosition(&to))) {
            return hr;
        }
        // An edge running against its feature has from greater than to, hence min and max. Both
        // ends count as inside.
        if (std::min(from, to) <= fields.position && fields.position <= std::max(from, to)) {
            edge = candidate;
            break;
        }
    }
    if (FAILED(hr) || !edge) {
        return FAILED(hr) ? hr : S_OK;
    }
    // The edge in its own direction, then the other way, both through the forward star.
    LONG eid = -1;
    LONG ownDirection = 0;
    if (FAILED(hr = edge->get_EID(&eid)) || FAILED(hr = edge->get_Direction(&ownDirection)) ||
        FAILED(hr = forwardStar_->QueryEdge(eid, ownDirection, candidateEdge_.Get())) ||
        FAILED(hr = forwardStar_->QueryEdge(eid, ownDirection == 1 ? 2 : 1, scratchEdge_.Get()))) {
        return hr;
    }
    // Both directions are measured from this original position, since the loop may move the
    // location in between. With an entry of 0.5, a first landing at 0.6 and a second at 0.45, the
    // distances are 0.1 and 0.05, so the second replaces the first.
    const double entry = fields.position;
    // The two arrays are read in parallel: a goes with the edge in its own direction, b with the
    // reverse one.
    bool* allowed[2] = {&a, &b};
    INetworkEdge* directed[2] = {candidateEdge_.Get(), scratchEdge_.Get()};
    double firstMoved = -1.0;
    for (int k = 0; k < 2; ++k) {
        if (!*allowed[k]) {
            continue;
        }
        bool closed = true;
        if (FAILED(hr = IsClosedAt(directed[k], entry, &closed))) {
            return hr;
        }
        // A direction that is open where the location stands keeps its flag and does not move the
        // location.
        if (!closed) {
            continue;
        }
        bool stillClosed = true;
        double newPosition = -1.0;
        if (FAILED(hr = MoveOffClosedPart(directed[k], entry, &stillClosed, &newPosition))) {
            return hr;
        }
        if (stillClosed) {
            *allowed[k] = false;
            continue;
        }
        if (newPosition < 0.0) {
            continue;
        }
        // The second direction moves the location only when it lands nearer than the first.
        if (k == 0 || firstMoved < 0.0 || std::fabs(newPosition - entry) < std::fabs(firstMoved - entry)) {
            if (FAILED(hr = location->put_PosAlong(newPosition))) {
                return hr;
            }
            if (k == 0) {
                firstMoved = newPosition;
            }
        }
    }
    *along = a ? VARIANT_TRUE : VARIANT_FALSE;
    *against = b ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

}  // namespace meridane
