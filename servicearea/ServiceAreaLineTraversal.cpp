/*
 * Grows a least-cost tree of edge labels outward from one facility until the cutoff, then hands
 * the reached stretches to the output writer. Traverse checks its input, reads the time settings,
 * creates the scratch elements, runs Expand and last writes the rows. Expand seeds the search from
 * a junction or from a point on an edge, then pops the cheapest open label and relaxes the edges
 * leaving its end junction. A store owns the labels, while the heap, the map and the parent links
 * refer to them by pointer. The scratch network elements are members that get repositioned by
 * queries, so a later query overwrites what an earlier one put there.
 */
#include "servicearea/ServiceAreaLineTraversal.h"

#include <cfloat>

#include "host/interfaces/network.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "resources/messages.h"
#include "servicearea/ServiceAreaCostValues.h"
#include "servicearea/TQServiceAreaOutput.h"

namespace meridane {

namespace {

// Map nodes are carved from blocks of this many.
constexpr int32_t kMapNodesPerBlock = 100;

}  // namespace

// The map sorts by CompareNodes, so labels that agree on edge, direction and turn-from edge count
// as one entry.
ServiceAreaLineTraversal::ServiceAreaLineTraversal()
    : cutoff_(DBL_MAX),
      map_(kMapNodesPerBlock, &ServiceAreaLineTraversal::CompareNodes, true) {}

// Orders labels by edge, then direction, then turn-from edge. Costs stay out of the key, which is
// what lets Relax overwrite a label in place without moving it in the map.
int ServiceAreaLineTraversal::CompareLabelKeys(const ServiceAreaLineLabel* a,
                                               const ServiceAreaLineLabel* b) noexcept {
    if (a->edgeId != b->edgeId) {
        return a->edgeId < b->edgeId ? -1 : 1;
    }
    if (a->direction != b->direction) {
        return a->direction < b->direction ? -1 : 1;
    }
    // The same edge in the same direction is kept apart when the turn-from edge differs, because
    // different turns can follow at its end. Edge 7, direction 1 with turn-from 5 and with
    // turn-from 7 are two labels, each with its own cost.
    if (a->turnFromEdgeId != b->turnFromEdgeId) {
        return a->turnFromEdgeId < b->turnFromEdgeId ? -1 : 1;
    }
    return 0;
}

int ServiceAreaLineTraversal::CompareNodes(const ServiceAreaLineLabel* key,
                                           const ServiceAreaLineLabel* nodeKey,
                                           const LabelMap::CursorRecord*) {
    return CompareLabelKeys(key, nodeKey);
}

// Runs the whole traversal for one facility. S_OK with partial set to 1 means that the facility
// could not be left or started beyond the cutoff; the writer has then not been called.
HRESULT ServiceAreaLineTraversal::Traverse(const solver::SearchLocation& facility,
                                           int32_t impedanceAttributeId,
                                           double cutoff,
                                           const HeapArray<int32_t>& restrictions,
                                           IForwardStar* forwardStar,
                                           TQServiceAreaOutput* writer,
                                           ITrackCancel* cancelTracker,
                                           int32_t* expansionCount,
                                           uint8_t* partial) noexcept {
    // Written as a negated comparison so that a NaN cutoff is refused along with negative ones.
    // The cancel tracker may be null and is not checked here.
    if (!(cutoff >= 0.0) || !forwardStar || !writer || !expansionCount || !partial) {
        return E_INVALIDARG;
    }
    if (!heap_.ok()) {
        return E_OUTOFMEMORY;
    }
    *expansionCount = 0;
    *partial = 0;
    // A start cost equal to the cutoff still goes on: 10 against a cutoff of 10 is traversed, 10.5
    // is not.
    if (facility.StartCost > cutoff) {
        *partial = 1;
        return S_OK;
    }
    facility_ = facility;
    // -1 marks a facility that sits on a junction and so has no edge of its own.
    facilityEdge_ = facility.ElementType == solver::SearchLocation::kEdge ? facility.ElementEID : -1;
    cutoff_ = cutoff;
    writer_ = writer;
    cancelTracker_ = ComPtr<ITrackCancel>(cancelTracker);
    forwardStar_ = ComPtr<IForwardStar>(forwardStar);
    impedanceId_ = impedanceAttributeId;
    ComPtr<INetwork> network;
    HRESULT hr = forwardStar->get_IsForwardTraversal(&forward_);
    if (FAILED(hr) || FAILED(hr = forwardStar->get_Network(network.GetAddressOf()))) {
        return hr;
    }
    // A call that succeeds but yields no network leaves hr at S_OK, so that case is turned into
    // E_INVALIDARG by hand.
    if (!network || FAILED(hr = network.As(&query_)) ||
        FAILED(hr = network->get_AttributeByID(impedanceAttributeId, impedance_.ReleaseAndGetAddressOf()))) {
        return FAILED(hr) ? hr : E_INVALIDARG;
    }
    if (!impedance_) {
        return E_INVALIDARG;
    }
    // Cleared up front because ReadTimeDependence sets these only when the impedance is measured
    // in time.
    junctionTimeAware_ = edgeTimeAware_ = turnTimeAware_ = VARIANT_FALSE;
    if (FAILED(hr = ReadTimeDependence(restrictions)) || FAILED(hr = CreateScratchElements())) {
        return hr;
    }
    bool cannotLeave = false;
    // The expansion count is copied out before the result is tested, so the caller gets it for a
    // failed or cancelled run too.
    hr = Expand(&cannotLeave);
    *expansionCount = expansions_;
    if (FAILED(hr)) {
        return hr;
    }
    if (cannotLeave) {
        *partial = 1;
        return S_OK;
    }
    // The order matters: the facility is opened on the writer before any path or edge row goes
    // out, and the traversal result is closed after the last one. The first failure ends the
    // chain.
    if (FAILED(hr = writer_->BeginFacility(facility_)) || FAILED(hr = WriteReachedPaths()) ||
        FAILED(hr = WriteEdgeRows()) || FAILED(hr = writer_->CloseTraversalResult())) {
        return hr;
    }
    writer_->ClearFacilityRows();
    return S_OK;
}

// Works out whether costs depend on the time of day, and sorts the time-based restrictions into
// one list per element type so that evaluation asks only those that apply.
HRESULT ServiceAreaLineTraversal::ReadTimeDependence(const HeapArray<int32_t>& restrictions) noexcept {
    LONG units = 0;
    HRESULT hr = impedance_->get_Units(&units);
    if (FAILED(hr)) {
        return hr;
    }
    // The factor turns a cost into days, the unit of DATE. For an impedance in minutes it is
    // 1/1440, so a cost of 30 moves the clock by about 0.0208 days. At zero or below, no time
    // profile is read and the restrictions passed in are left out.
    unitFactor_ = DaysPerImpedanceUnit(units);
    if (!junctionRestrictions_.reset(0) || !edgeRestrictions_.reset(0) || !turnRestrictions_.reset(0)) {
        return E_OUTOFMEMORY;
    }
    if (unitFactor_ > 0.0) {
        ComPtr<INetwork> network;
        if (FAILED(hr = forwardStar_->get_Network(network.GetAddressOf()))) {
            return hr;
        }
        // Whether an attribute has a time profile for junctions, edges and turns.
        const auto read = [](INetworkAttribute* attribute, VARIANT_BOOL aware[3]) noexcept {
            bool answers[3] = {false, false, false};
            const HRESULT hr = ReadTimeAwareness(attribute, answers);
            // Copied even when the read failed; the answers start as false, so the caller's array
            // is filled either way.
            for (int k = 0; k < 3; ++k) {
                aware[k] = answers[k] ? VARIANT_TRUE : VARIANT_FALSE;
            }
            return hr;
        };
        VARIANT_BOOL aware[3];
        if (FAILED(hr = read(impedance_.Get(), aware))) {
            return hr;
        }
        // The array is reused for each restriction below, so the impedance's answers are moved to
        // the members first.
        junctionTimeAware_ = aware[0];
        edgeTimeAware_ = aware[1];
        turnTimeAware_ = aware[2];
        // The list order has to match the answer order of junctions, edges and turns, since both
        // are indexed by the same k.
        HeapArray<int32_t>* lists[3] = {&junctionRestrictions_, &edgeRestrictions_, &turnRestrictions_};
        for (const int32_t id : restrictions) {
            ComPtr<INetworkAttribute> attribute;
            if (FAILED(hr = network->get_AttributeByID(id, attribute.GetAddressOf())) || !attribute ||
                FAILED(hr = read(attribute.Get(), aware))) {
                return FAILED(hr) ? hr : E_INVALIDARG;
            }
            // A restriction with no time profile for any element type is refused with an error
            // rather than skipped.
            if (!aware[0] && !aware[1] && !aware[2]) {
                return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
            }
            // One restriction can land in several lists, for example in both the edge and the turn
            // list.
            for (int k = 0; k < 3; ++k) {
                if (aware[k] && !lists[k]->append(id)) {
                    return E_OUTOFMEMORY;
                }
            }
        }
    }
    // Needs a start time above zero as well as something that varies with time. With a start time
    // of 0, evaluation uses the plain attribute values whatever the profiles say.
    timeDependent_ = startTime_ > 0.0 && (junctionTimeAware_ || edgeTimeAware_ || turnTimeAware_ ||
                                          junctionRestrictions_.count() > 0 ||
                                          edgeRestrictions_.count() > 0 || turnRestrictions_.count() > 0)
                         ? 1
                         : 0;
    return S_OK;
}

// Creates the elements once, so that expansion only repositions them. Three edges are needed
// because RelaxAdjacencies works with the arrival edge, the turn-from edge and the outgoing edge
// at the same time.
HRESULT ServiceAreaLineTraversal::CreateScratchElements() noexcept {
    const auto create = [this](LONG type, auto* element) noexcept {
        ComPtr<INetworkElement> made;
        HRESULT hr = query_->CreateNetworkElement(type, made.GetAddressOf());
        if (FAILED(hr) || FAILED(hr = made.As(element))) {
            return hr;
        }
        return S_OK;
    };
    HRESULT hr = create(host::ElementTypeCode::kJunction, &junction_);
    if (FAILED(hr) || FAILED(hr = create(host::ElementTypeCode::kJunction, &farJunction_)) ||
        FAILED(hr = create(host::ElementTypeCode::kEdge, &edge_)) ||
        FAILED(hr = create(host::ElementTypeCode::kEdge, &arrivalEdge_)) ||
        FAILED(hr = create(host::ElementTypeCode::kEdge, &turnFromEdge_))) {
        return hr;
    }
    // turn_ is created only when the forward star reports turns. RelaxAdjacencies tests the
    // pointer before it reads a turn.
    VARIANT_BOOL turns = VARIANT_FALSE;
    if (FAILED(hr = forwardStar_->get_ReportsTurns(&turns)) ||
        (turns && FAILED(hr = create(host::ElementTypeCode::kTurn, &turn_)))) {
        return hr;
    }
    return query_->CreateAdjacencies(adjacencies_.ReleaseAndGetAddressOf());
}

// ---- Evaluation

HRESULT ServiceAreaLineTraversal::EvaluationTime(INetworkElement* element, double c, DATE* time) noexcept {
    *time = Forward() ? startTime_ + c * unitFactor_ : startTime_ - c * unitFactor_;
    // The clock time has been computed by now: the start time plus the cost going forward, minus
    // the cost going backward. Without time zones it is used as it stands.
    if (!hasTimeZones_) {
        return S_OK;
    }
    LONG zone = 0;
    HRESULT hr = query_->get_TimeZoneIndex(element, &zone);
    // An element with no positive zone index returns S_OK here and keeps the unconverted time.
    if (FAILED(hr) || zone <= 0) {
        return hr;
    }
    return query_->UTCToLocal(zone, time);
}

// Stops at the first restriction that holds. With a null edge the element is asked as a whole, and
// from and to play no part.
HRESULT ServiceAreaLineTraversal::IsRestrictedByTime(INetworkElement* element,
                                                     const HeapArray<int32_t>& list,
                                                     INetworkEdge* edge,
                                                     double from,
                                                     double to,
                                                     DATE time,
                                                     bool* restricted) noexcept {
    *restricted = false;
    // Going forward, the time is when travel over the element starts; going backward, the search
    // knows when it ends.
    const LONG usage = Forward() ? host::TimeUsage::kStart : host::TimeUsage::kEnd;
    for (const int32_t id : list) {
        HxCore::Variant value;
        const HRESULT hr = edge ? edge->AttributeValueOverPortionByTime(id, from, to, time, usage, &value)
                                : element->AttributeValueByTime(id, time, usage, &value);
        if (FAILED(hr)) {
            return hr;
        }
        if (ValueIsTrue(value)) {
            *restricted = true;
            return S_OK;
        }
    }
    return S_OK;
}

// Reads the impedance for a stretch when an edge is given, otherwise for the whole element. The
// by-time form is used only if the run is time dependent and the impedance has a profile for this
// element type.
HRESULT ServiceAreaLineTraversal::ReadImpedance(INetworkElement* element,
                                                INetworkEdge* edge,
                                                double from,
                                                double to,
                                                double c,
                                                VARIANT_BOOL timeAware,
                                                double* cost) noexcept {
    HRESULT hr = S_OK;
    HxCore::Variant value;
    if (timeDependent_ && timeAware) {
        DATE time = 0.0;
        const LONG usage = Forward() ? host::TimeUsage::kStart : host::TimeUsage::kEnd;
        if (FAILED(hr = EvaluationTime(element, c, &time))) {
            return hr;
        }
        hr = edge ? edge->AttributeValueOverPortionByTime(impedanceId_, from, to, time, usage, &value)
                  : element->AttributeValueByTime(impedanceId_, time, usage, &value);
    } else {
        hr = edge ? edge->AttributeValueOverPortion(impedanceId_, from, to, &value)
                  : element->AttributeValue(impedanceId_, &value);
    }
    if (FAILED(hr)) {
        return hr;
    }
    return ValueAsDouble(&value, cost);
}

// Does the restriction half of Evaluate for an edge stretch, without reading a cost. With no time
// dependence or an empty list the answer is false at once.
HRESULT ServiceAreaLineTraversal::EdgeRestrictedAt(
    INetworkEdge* edge, double from, double to, double c, bool* restricted) noexcept {
    *restricted = false;
    if (!timeDependent_ || edgeRestrictions_.count() == 0) {
        return S_OK;
    }
    DATE time = 0.0;
    const HRESULT hr = EvaluationTime(edge, c, &time);
    if (FAILED(hr)) {
        return hr;
    }
    return IsRestrictedByTime(edge, edgeRestrictions_, edge, from, to, time, restricted);
}

// Shared by edges, junctions and turns. The outputs start as cost -1 and not traversable, and keep
// those values on a failure or when a time restriction holds, so a caller must test notTraversable
// before adding the cost.
HRESULT ServiceAreaLineTraversal::Evaluate(INetworkElement* element,
                                           INetworkEdge* edge,
                                           double from,
                                           double to,
                                           double c,
                                           const HeapArray<int32_t>& restrictions,
                                           VARIANT_BOOL timeAware,
                                           double* cost,
                                           bool* notTraversable) noexcept {
    *cost = -1.0;
    *notTraversable = true;
    HRESULT hr = S_OK;
    if (timeDependent_ && restrictions.count() > 0) {
        DATE time = 0.0;
        bool restricted = false;
        if (FAILED(hr = EvaluationTime(element, c, &time)) ||
            FAILED(hr = IsRestrictedByTime(element, restrictions, edge, from, to, time, &restricted))) {
            return hr;
        }
        if (restricted) {
            return S_OK;
        }
    }
    // A negative impedance means the element cannot be travelled. This also keeps negative amounts
    // out of the label costs, on which the heap order of the search relies.
    double value = -1.0;
    if (FAILED(hr = ReadImpedance(element, edge, from, to, c, timeAware, &value))) {
        return hr;
    }
    *cost = value;
    *notTraversable = value < 0.0;
    return S_OK;
}

// The edge is passed both as the element and as the edge; the second makes the from-to stretch
// count.
HRESULT ServiceAreaLineTraversal::EvaluateEdge(
    INetworkEdge* edge, double from, double to, double c, double* cost, bool* notTraversable) noexcept {
    return Evaluate(edge, edge, from, to, c, edgeRestrictions_, edgeTimeAware_, cost, notTraversable);
}

HRESULT ServiceAreaLineTraversal::EvaluateJunction(INetworkJunction* junction,
                                                   double c,
                                                   double* cost,
                                                   bool* notTraversable) noexcept {
    return Evaluate(junction, nullptr, 0.0, 0.0, c, junctionRestrictions_, junctionTimeAware_, cost,
                    notTraversable);
}

HRESULT ServiceAreaLineTraversal::EvaluateTurn(INetworkTurn* turn,
                                               double c,
                                               double* cost,
                                               bool* notTraversable) noexcept {
    return Evaluate(turn, nullptr, 0.0, 0.0, c, turnRestrictions_, turnTimeAware_, cost, notTraversable);
}

// Asks the forward star for its own barriers and restrictions, which Evaluate does not look at.
HRESULT ServiceAreaLineTraversal::IsBlocked(INetworkElement* element, bool* blocked) noexcept {
    VARIANT_BOOL barrier = VARIANT_FALSE;
    VARIANT_BOOL restricted = VARIANT_FALSE;
    HRESULT hr = forwardStar_->IsBarrier(element, &barrier);
    if (FAILED(hr) || FAILED(hr = forwardStar_->IsRestricted(element, &restricted))) {
        return hr;
    }
    *blocked = barrier != VARIANT_FALSE || restricted != VARIANT_FALSE;
    return S_OK;
}

// ---- Expansion

HRESULT ServiceAreaLineTraversal::Expand(bool* cannotLeave) noexcept {
    *cannotLeave = false;
    HRESULT hr = S_OK;
    const double delay = facility_.StartCost;
    // A junction start has no start label: the first edges get a null parent, and their start cost
    // is the delay plus the junction's own cost. A delay of 2 and a junction cost of 1 start them
    // at 3.
    if (facility_.ElementType == solver::SearchLocation::kJunction) {
        bool blocked = false;
        double cost = 0.0;
        bool notTraversable = true;
        if (FAILED(
                hr = forwardStar_->QueryJunction(static_cast<LONG>(facility_.ElementEID), junction_.Get())) ||
            FAILED(hr = IsBlocked(junction_.Get(), &blocked)) ||
            FAILED(hr = EvaluateJunction(junction_.Get(), delay, &cost, &notTraversable))) {
            return hr;
        }
        if (blocked || notTraversable) {
            *cannotLeave = true;
            return S_OK;
        }
        if (FAILED(hr = RelaxAdjacencies(junction_.Get(), delay + cost, nullptr, nullptr, nullptr))) {
            return hr;
        }
    } else {
        int enabled = 0;
        int barredCount = 0;
        int restrictedCount = 0;
        // Index 0 is direction 1 and index 1 is direction 2, hence the d - 1 below.
        const uint8_t sides[2] = {facility_.SideAlong, facility_.SideAgainst};
        for (uint32_t d = 1; d <= 2; ++d) {
            if (!sides[d - 1]) {
                continue;
            }
            ++enabled;
            bool barred = false;
            bool restricted = false;
            if (FAILED(hr = StartOnEdge(d, &barred, &restricted))) {
                return hr;
            }
            barredCount += barred ? 1 : 0;
            restrictedCount += restricted ? 1 : 0;
        }
        // The facility cannot be left when all enabled sides are barred or all are restricted. One
        // barred and one restricted side give counts of 1 and 1 against 2, so the flag stays false
        // and the loop below finds an empty heap. The same happens with no side enabled.
        if (enabled > 0 && (barredCount == enabled || restrictedCount == enabled)) {
            *cannotLeave = true;
            return S_OK;
        }
    }
    for (;;) {
        if (FAILED(hr = PollCancel())) {
            return hr;
        }
        // pop leaves the pointer null when the heap is empty, which ends the search. Since added
        // costs are not negative, a popped label's cost is final when impedances do not vary with
        // time.
        ServiceAreaLineLabel* label = nullptr;
        (void)heap_.pop(&label);
        if (!label) {
            return S_OK;
        }
        // Labels come out in cost order, so once one ends beyond the cutoff, those still queued do
        // too. A label ending exactly at the cutoff is still expanded.
        if (label->endCost > cutoff_) {
            // The rest stays in the store and is written as frontier stretches.
            heap_.clear();
            return S_OK;
        }
        // The stretch ends before a junction, so there is nothing to expand, but the label remains
        // stored.
        if (label->endJunctionId < 0) {
            continue;
        }
        double cost = 0.0;
        bool notTraversable = true;
        if (FAILED(
                hr = forwardStar_->QueryJunction(static_cast<LONG>(label->endJunctionId), junction_.Get())) ||
            FAILED(hr = EvaluateJunction(junction_.Get(), label->endCost, &cost, &notTraversable))) {
            return hr;
        }
        // Passing the junction must also fit. With a cutoff of 10, an end cost of 9 and a junction
        // cost of 2 make 11, so nothing beyond is relaxed while the label itself stays.
        if (notTraversable || label->endCost + cost > cutoff_) {
            continue;
        }
        INetworkEdge* turnFrom = nullptr;
        if (FAILED(hr = forwardStar_->QueryEdge(static_cast<LONG>(label->edgeId),
                                                static_cast<LONG>(label->direction), arrivalEdge_.Get()))) {
            return hr;
        }
        // When the label has no turn-from edge, turnFrom stays null. The stored direction flag
        // maps 1 to direction 1 and 0 to direction 2.
        if (label->turnFromEdgeId >= 1) {
            if (FAILED(hr = forwardStar_->QueryEdge(static_cast<LONG>(label->turnFromEdgeId),
                                                    label->turnFromDirection ? 1 : 2, turnFromEdge_.Get()))) {
                return hr;
            }
            turnFrom = turnFromEdge_.Get();
        }
        if (FAILED(hr = RelaxAdjacencies(junction_.Get(), label->endCost + cost, arrivalEdge_.Get(), turnFrom,
                                         label))) {
            return hr;
        }
    }
}

// Asks the tracker on one pop in every kCancelInterval. Only a clear request to stop gives
// E_ABORT, which travels up through Expand and Traverse; a failed Continue call does not end the
// run.
HRESULT ServiceAreaLineTraversal::PollCancel() noexcept {
    const bool poll = pops_ % kCancelInterval == 0;
    ++pops_;
    if (!poll || !cancelTracker_) {
        return S_OK;
    }
    VARIANT_BOOL keepGoing = VARIANT_TRUE;
    if (SUCCEEDED(cancelTracker_->Continue(&keepGoing)) && keepGoing == VARIANT_FALSE) {
        return E_ABORT;
    }
    return S_OK;
}

// Starts the search along the facility's edge in one direction. The start label goes into the
// store and startLabels_ but into neither heap nor map: it is expanded right here, and a path that
// later returns to the same edge gets a label of its own.
HRESULT ServiceAreaLineTraversal::StartOnEdge(uint32_t direction, bool* barred, bool* restricted) noexcept {
    *barred = false;
    *restricted = false;
    const double delay = facility_.StartCost;
    HRESULT hr = forwardStar_->QueryEdge(static_cast<LONG>(facility_.ElementEID),
                                         static_cast<LONG>(direction), arrivalEdge_.Get());
    VARIANT_BOOL barrier = VARIANT_FALSE;
    VARIANT_BOOL prohibited = VARIANT_FALSE;
    if (FAILED(hr) || FAILED(hr = forwardStar_->IsBarrier(arrivalEdge_.Get(), &barrier)) ||
        FAILED(hr = forwardStar_->IsRestricted(arrivalEdge_.Get(), &prohibited))) {
        return hr;
    }
    // The barrier is tested first, so an edge that is both barred and restricted counts as barred
    // only.
    if (barrier) {
        *barred = true;
        return S_OK;
    }
    // The forward star's restrictions do not show in element values: a restricted direction is one the
    // facility cannot leave by.
    if (prohibited) {
        *restricted = true;
        return S_OK;
    }
    // Measures the position along the direction of travel: 0.3 on the edge is 0.3 in direction 1
    // and 0.7 in direction 2.
    const double p = direction == 1 ? facility_.Position : 1.0 - facility_.Position;
    double low = 0.0;
    double high = 1.0;
    VARIANT_BOOL lowEnd = VARIANT_FALSE;
    VARIANT_BOOL highEnd = VARIANT_FALSE;
    if (FAILED(hr = forwardStar_->QueryTraversableRange(arrivalEdge_.Get(), p, &low, &high, &lowEnd,
                                                        &highEnd))) {
        return hr;
    }
    // Going forward the stretch runs from the facility to the upper limit; going backward it runs
    // from the lower limit to the facility. With p 0.3, low 0 and high 0.8 that is 0.3 to 0.8, or
    // 0 to 0.3.
    const double from = Forward() ? p : low;
    const double to = Forward() ? high : p;
    const bool reaches = (Forward() ? highEnd : lowEnd) != VARIANT_FALSE;
    double stretchCost = 0.0;
    bool notTraversable = true;
    if (FAILED(hr = EvaluateEdge(arrivalEdge_.Get(), from, to, delay, &stretchCost, &notTraversable))) {
        return hr;
    }
    // An edge closed by its values counts as restricted too, so it can help make the facility one
    // that cannot be left.
    if (notTraversable) {
        *restricted = true;
        return S_OK;
    }
    if (FAILED(hr = arrivalEdge_->QueryJunctions(junction_.Get(), farJunction_.Get()))) {
        return hr;
    }
    INetworkJunction* end = Forward() ? farJunction_.Get() : junction_.Get();
    // -1 stands for an end junction that is not reached, is blocked or cannot be travelled. The
    // later tests for zero or more depend on this.
    double junctionCost = -1.0;
    if (reaches) {
        bool blocked = false;
        if (FAILED(hr = IsBlocked(end, &blocked))) {
            return hr;
        }
        if (!blocked) {
            // Evaluated at the delay, not at the delay plus the stretch: kept as the traversal always did.
            bool junctionClosed = true;
            double cost = 0.0;
            if (FAILED(hr = EvaluateJunction(end, delay, &cost, &junctionClosed))) {
                return hr;
            }
            junctionCost = junctionClosed ? -1.0 : cost;
        }
    }
    LONG endEid = -1;
    LONG participation = 0;
    LONG edgeEid = 0;
    if (FAILED(hr = end->get_EID(&endEid)) ||
        FAILED(hr = arrivalEdge_->get_TurnParticipation(&participation)) ||
        FAILED(hr = arrivalEdge_->get_EID(&edgeEid))) {
        return hr;
    }
    ServiceAreaLineLabel label;
    label.edgeId = edgeEid;
    label.endJunctionId = junctionCost >= 0.0 ? endEid : -1;
    label.turnId = 0;
    label.parent = nullptr;
    label.direction = direction;
    label.startCost = delay;
    label.endCost = delay + stretchCost;
    label.endPosition = Forward() ? high : low;
    // If multi-edge turns can begin on this edge, it becomes its own turn-from edge, and the
    // direction is kept as a 1 or 0 flag.
    const bool beginsTurns = participation == host::TurnParticipation::kFirst;
    label.turnFromEdgeId = beginsTurns ? edgeEid : -1;
    label.turnFromDirection = beginsTurns ? (direction == 1 ? 1 : 0) : 1;
    label.slot = -1;
    ServiceAreaLineLabel* stored = nullptr;
    if (FAILED(hr = StoreLabel(label, &stored))) {
        return hr;
    }
    startLabels_[direction - 1] = stored;
    // The label stays stored even if the search stops here. Only passing its end junction within
    // the cutoff opens the edges beyond.
    if (junctionCost >= 0.0 && stored->endCost + junctionCost <= cutoff_) {
        INetworkEdge* turnFrom = nullptr;
        if (beginsTurns) {
            if (FAILED(hr = forwardStar_->QueryEdge(edgeEid, static_cast<LONG>(direction),
                                                    turnFromEdge_.Get()))) {
                return hr;
            }
            turnFrom = turnFromEdge_.Get();
        }
        // RelaxAdjacencies positions the scratch junctions anew; the end junction is copied first.
        if (FAILED(hr = forwardStar_->QueryJunction(endEid, junction_.Get()))) {
            return hr;
        }
        return RelaxAdjacencies(junction_.Get(), stored->endCost + junctionCost, arrivalEdge_.Get(), turnFrom,
                                stored);
    }
    return S_OK;
}

// Builds a candidate label for each usable edge leaving the junction. The cost passed in already
// includes the junction's own cost; arrival, turnFrom and parent are null when the facility is the
// junction itself.
HRESULT ServiceAreaLineTraversal::RelaxAdjacencies(INetworkJunction* junction,
                                                   double cost,
                                                   INetworkEdge* arrival,
                                                   INetworkEdge* turnFrom,
                                                   ServiceAreaLineLabel* parent) noexcept {
    ++expansions_;
    HRESULT hr = forwardStar_->QueryAdjacencies(junction, arrival, turnFrom, adjacencies_.Get());
    LONG count = 0;
    if (FAILED(hr) || FAILED(hr = adjacencies_->get_Count(&count))) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        VARIANT_BOOL hasTurn = VARIANT_FALSE;
        if (FAILED(hr = adjacencies_->HasTurn(i, &hasTurn))) {
            return hr;
        }
        double start = cost;
        int64_t turnId = 0;
        bool notTraversable = true;
        if (hasTurn && turn_) {
            double turnCost = 0.0;
            LONG kind = 0;
            LONG turnEid = 0;
            if (FAILED(hr = adjacencies_->QueryTurn(i, turn_.Get())) ||
                FAILED(hr = EvaluateTurn(turn_.Get(), cost, &turnCost, &notTraversable))) {
                return hr;
            }
            // A turn that is closed or passes the cutoff drops the edge altogether, since the edge
            // would not even be entered.
            if (notTraversable || cost + turnCost > cutoff_) {
                continue;
            }
            if (FAILED(hr = turn_->get_TurnKind(&kind)) || FAILED(hr = turn_->get_EID(&turnEid))) {
                return hr;
            }
            start = cost + turnCost;
            // -1 records that a turn was taken which has no stored id to refer to.
            turnId = kind == host::TurnKind::kStored ? turnEid : -1;
        }
        double from = 0.0;
        double to = 1.0;
        double edgeCost = 0.0;
        // Evaluated at the cost after the turn, so a time profile sees the moment the edge is
        // entered. The end cost is not held against the cutoff: with a cutoff of 10, a start of 9
        // and an edge cost of 4 the label ends at 13 and is kept, to be written as a cut stretch.
        if (FAILED(hr = adjacencies_->QueryEdge(i, edge_.Get(), &from, &to)) ||
            FAILED(hr = EvaluateEdge(edge_.Get(), from, to, start, &edgeCost, &notTraversable))) {
            return hr;
        }
        if (notTraversable) {
            continue;
        }
        LONG eid = 0;
        LONG direction = 0;
        LONG participation = 0;
        VARIANT_BOOL notReached = VARIANT_FALSE;
        LONG far = -1;
        // The far junction's id is read only if the junction is reached; otherwise farJunction_
        // says nothing about this edge.
        if (FAILED(hr = edge_->get_EID(&eid)) || FAILED(hr = edge_->get_Direction(&direction)) ||
            FAILED(hr = edge_->get_TurnParticipation(&participation)) ||
            FAILED(hr = adjacencies_->QueryToJunction(i, farJunction_.Get(), &notReached)) ||
            (!notReached && FAILED(hr = farJunction_->get_EID(&far)))) {
            return hr;
        }
        ServiceAreaLineLabel label;
        label.edgeId = eid;
        label.endJunctionId = notReached ? -1 : far;
        label.turnId = turnId;
        label.parent = parent;
        label.direction = static_cast<uint32_t>(direction);
        label.startCost = start;
        label.endCost = start + edgeCost;
        label.endPosition = Forward() ? to : from;
        // An inner edge of a multi-edge turn passes on its parent's turn-from edge. For a turn
        // over edges A, B and C, the label on B carries A, so the turn can be found at B's end. An
        // edge that is neither inner nor first keeps the default of -1.
        if (participation == host::TurnParticipation::kInner) {
            label.turnFromEdgeId = parent ? parent->turnFromEdgeId : -1;
            label.turnFromDirection = parent ? parent->turnFromDirection : 1;
        } else if (participation == host::TurnParticipation::kFirst) {
            label.turnFromEdgeId = eid;
            label.turnFromDirection = direction == 1 ? 1 : 0;
        }
        if (FAILED(hr = Relax(label))) {
            return hr;
        }
    }
    return S_OK;
}

// Adds a label for a new key or improves the open one already held under it. An equal or higher
// cost changes nothing.
HRESULT ServiceAreaLineTraversal::Relax(const ServiceAreaLineLabel& label) noexcept {
    bool found = false;
    LabelMap::Node* node = map_.find(&label, &found);
    if (found) {
        ServiceAreaLineLabel* existing = node->key;
        // A slot of zero or more means the label is still queued. A settled one is left alone, as
        // other labels may already name it as parent.
        if (existing->slot >= 0 && label.endCost < existing->endCost) {
            // The candidate carries slot -1, so copying it over would lose the heap position that
            // improve needs. Overwriting in place keeps the pointers in the heap and the map
            // valid.
            const int32_t slot = existing->slot;
            *existing = label;
            existing->slot = slot;
            return heap_.improve(existing);
        }
        return S_OK;
    }
    ServiceAreaLineLabel* stored = nullptr;
    HRESULT hr = StoreLabel(label, &stored);
    if (FAILED(hr) || FAILED(hr = heap_.push(stored))) {
        return hr;
    }
    // Rows are written from the map: a label the map cannot hold would lose its row and could be queued
    // twice, so the facility fails as it does when the heap cannot grow.
    if (!map_.insert_at_cursor(stored)) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Copies the label into the store and returns the address that the heap, the map and child labels
// go on using.
HRESULT ServiceAreaLineTraversal::StoreLabel(const ServiceAreaLineLabel& label,
                                             ServiceAreaLineLabel** stored) noexcept {
    // A new label must not claim a heap position. Relax reads a slot of zero or more as queued and
    // would try to improve an entry that is not there.
    if (label.slot != -1) {
        return E_INVALIDARG;
    }
    // The store reports a failed allocation by throwing a string. It must be caught here, because
    // an exception leaving a noexcept method would end the process.
    try {
        *stored = store_.append(label);
    } catch (const char*) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace meridane
