/*
 * Grows cost-bounded areas outward from a set of facilities over a network and writes the directed
 * edge stretches they reach, with start and end costs, into a results table. Search runs Prepare,
 * Seed, Expand, SweepLocationPieces and EmitPieces in that order, then ClearRun even when a stage
 * failed. Expand pops the cheapest label from a queue; ProcessLabel records its edge and files
 * labels for what leaves its end junction. Edges that hold facilities are cut into locationPieces_
 * and resolved by the sweep; others go to reachedPieces_. The working elements are shared scratch
 * objects that many calls overwrite.
 */
#include "servicearea/ServiceAreaHierarchicalSearch.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "host/interfaces/collections.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/ServiceAreaCostValues.h"

namespace meridane {

namespace {

constexpr int32_t kHalfReachedNodesPerBlock = 100;

// Order of the approachable sides among edge locations at one position: both, the first only, the second
// only, neither.
int SideRank(const solver::SearchLocation& l) noexcept {
    if (l.SideAlong && l.SideAgainst) {
        return 0;
    }
    return l.SideAlong ? 1 : (l.SideAgainst ? 2 : 3);
}

// A piece not reached yet: a start cost of DBL_MAX is the mark that SeedEdgeLocation and the
// sweeps test for, and equal from and to positions give it no length to emit.
constexpr ServiceAreaHierarchicalSearch::Piece kEmptyPiece = {
    0, DBL_MAX, DBL_MAX, 0.0, 0.0, 0, ServiceAreaHierarchicalSearch::kNoHierarchy, 0, 1};

}  // namespace

// Both piece tables get the unreached piece as their blank value. The members report a failed
// allocation through ok(), which is turned into an exception here, so a constructed object has
// working containers.
ServiceAreaHierarchicalSearch::ServiceAreaHierarchicalSearch()
    : locationPieces_(kEmptyPiece),
      reachedPieces_(kEmptyPiece),
      halfReached_(kHalfReachedNodesPerBlock, &ServiceAreaHierarchicalSearch::CompareHalfReached) {
    if (!queue_.ok() || !locationPieces_.ok() || !reachedPieces_.ok()) {
        throw std::bad_alloc();
    }
}

// ClearRun comes first because it still uses the bit maps. Maps that were not created are null,
// which delete accepts.
ServiceAreaHierarchicalSearch::~ServiceAreaHierarchicalSearch() {
    ClearRun();
    delete locationEdges_;
    delete settledJunctions_;
    for (int d = 0; d < 2; ++d) {
        delete queuedEdges_[d];
        delete settledEdges_[d];
    }
}

// ---- The queue's order and identity

int64_t ServiceAreaHierarchicalSearch::LabelTraits::key(const Label* label) noexcept {
    // Packs direction, the low 52 bits of the edge id and one byte of the preceding edge into one
    // integer. Direction 1 on edge 5 gives 2^60 + 1280; with preceding edge 3 it gives 2^60 +
    // 1283. The arithmetic is unsigned so that a wrap is defined.
    auto key = static_cast<int64_t>(
        ((static_cast<uint64_t>(label->direction) << 52) + (label->edgeId & 0xFFFFFFFFFFFFFull)) << 8);
    const bool ownEdge = label->previousEdgeKey == static_cast<int64_t>(label->edgeId) &&
                         label->previousDirection == label->direction;
    // A label that names its own directed edge as the preceding one gets the same key as a label
    // without one. Since one byte is kept, preceding edges 3 and 259 also share a key; same_state
    // tells such labels apart.
    if (label->previousEdgeKey > 0 && !ownEdge) {
        key += label->previousEdgeKey & 0xFF;
    }
    return key;
}

// Compares the full fields that the key shortens, and the seed mark as well. A seed on an edge and
// a label that arrives over a junction are therefore different states and do not displace each
// other in the queue.
bool ServiceAreaHierarchicalSearch::LabelTraits::same_state(const Label* a, const Label* b) noexcept {
    return a->edgeId == b->edgeId && a->direction == b->direction &&
           a->previousEdgeKey == b->previousEdgeKey && a->previousDirection == b->previousDirection &&
           a->preferred == b->preferred;
}

// The cheaper end cost goes first, then the cheaper start cost. On a full tie a seed, whose
// preferred is 1, comes before a label that arrived over a junction, whose preferred is 0.
bool ServiceAreaHierarchicalSearch::LabelTraits::before(const Label* a, const Label* b) noexcept {
    if (a->cost != b->cost) {
        return a->cost < b->cost;
    }
    if (a->startCost != b->startCost) {
        return a->startCost < b->startCost;
    }
    return a->preferred > b->preferred;
}

// Orders nodes by edge and then direction. The costs, the position and the piece index are
// payload, so RecordReached can look a node up with those fields left at zero.
int ServiceAreaHierarchicalSearch::CompareHalfReached(const HalfReached* key,
                                                      const HalfReached* nodeKey,
                                                      const HalfReachedList::CursorRecord*) {
    if (key->edgeId != nodeKey->edgeId) {
        return key->edgeId < nodeKey->edgeId ? -1 : 1;
    }
    if (key->direction != nodeKey->direction) {
        return key->direction < nodeKey->direction ? -1 : 1;
    }
    return 0;
}

// Raises the solver's out-of-memory error and returns the resulting code, so callers can return it
// directly.
HRESULT ServiceAreaHierarchicalSearch::OutOfMemory() noexcept {
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
}

// ---- The run

HRESULT ServiceAreaHierarchicalSearch::Search(const HeapArray<solver::SearchLocation>& facilities,
                                              int32_t impedanceAttributeId,
                                              int32_t lengthAttributeId,
                                              int32_t hierarchyAttributeId,
                                              const HeapArray<uint32_t>* restrictionAttributeIds,
                                              uint32_t networkKind,
                                              double costLimit,
                                              const std::vector<double>& breaks,
                                              const std::vector<uint32_t>& excludedSourceIds,
                                              IForwardStar* forwardStar,
                                              uint8_t costBarriers,
                                              int32_t topHierarchyValue,
                                              int32_t numTransitions,
                                              int32_t minScannedEdgesFactor,
                                              ITrackCancel* cancelTracker,
                                              IStepProgressor* progressor,
                                              int32_t progressFacilityCount,
                                              PagedTable<ServiceAreaSearchRecord>* results) noexcept {
    // The facilities are kept as a raw pointer for the whole run, so the caller's array must stay
    // alive and unchanged until this method returns.
    if (impedanceAttributeId < 0 || !forwardStar || !results) {
        return E_INVALIDARG;
    }
    // Emptied before anything else can fail, so an early return leaves no records of a previous
    // run. Records appended before a failure in a late stage do stay in the table.
    results->truncate(0);
    results_ = results;
    facilities_ = facilities.data();
    facilityCount_ = facilities.count();
    networkKind_ = networkKind;
    lengthId_ = lengthAttributeId;
    impedanceId_ = impedanceAttributeId;
    try {
        breaks_ = breaks;
        excludedSources_ = excludedSourceIds;
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    // ExpandAdjacencies looks sources up with a binary search, which needs ascending order.
    std::sort(excludedSources_.begin(), excludedSources_.end());
    // A single facility that starts beyond its cutoff reaches nothing, which is a success with an
    // empty table. With several facilities, Seed leaves out the ones in that situation.
    if (facilityCount_ == 1 && facilities_[0].StartCost > facilities_[0].Cutoff) {
        return S_OK;
    }
    costLimit_ = costLimit;
    cancelTracker_ = ComPtr<ITrackCancel>(cancelTracker);
    progressor_ = ComPtr<IStepProgressor>(progressor);
    forwardStar_ = ComPtr<IForwardStar>(forwardStar);
    costBarriers_ = costBarriers;
    topHierarchy_ = topHierarchyValue;
    hierarchyId_ = hierarchyAttributeId;
    numTransitions_ = numTransitions;
    minScannedEdges_ = minScannedEdgesFactor;
    if (hierarchyId_ >= 0) {
        // LevelOf can return topHierarchy_ - 1, so a top value of 1 or less would give a level
        // limit of 0 or below.
        if (topHierarchy_ <= 1) {
            return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
        }
        // The run begins without a level limit; ExpandAdjacencies then sets the limit anew for the
        // facility it is expanding.
        if (const HRESULT hr = forwardStar_->put_MaxTraversableHierarchyLevel(kNoHierarchy); FAILED(hr)) {
            return hr;
        }
        try {
            // One counter of each kind per facility, addressed by the facility's index in the
            // input array. LevelOf decides from them when the facility leaves the lower levels.
            scanned_.assign(static_cast<size_t>(facilityCount_), 0);
            transitions_.assign(static_cast<size_t>(facilityCount_), 0);
        } catch (const std::bad_alloc&) {
            return OutOfMemory();
        }
    } else {
        topHierarchy_ = kNoHierarchy;
    }
    progressSteps_ = progressFacilityCount;
    progressTaken_ = 0;
    // First cost at which the expansion reports progress. For a limit of 100 and 10 steps it is
    // 100 * sqrt(10 / 70), about 37.8. Without steps DBL_MAX keeps the threshold out of reach.
    progressThreshold_ =
        progressSteps_ >= 1 ? costLimit_ * std::sqrt(10.0 / (7.0 * progressSteps_)) : DBL_MAX;
    iterations_ = 0;
    sequence_ = 0;

    // A stage is skipped once an earlier one failed, and hr keeps the first failure. Expand must
    // have emptied the queue before the sweep, because the sweep reads the final start costs of
    // the location pieces.
    HRESULT hr = Prepare(restrictionAttributeIds);
    if (SUCCEEDED(hr)) {
        hr = Seed();
    }
    if (SUCCEEDED(hr)) {
        hr = Expand();
    }
    if (SUCCEEDED(hr)) {
        hr = SweepLocationPieces();
    }
    if (SUCCEEDED(hr)) {
        hr = EmitPieces();
    }
    // Runs after success and failure alike, since labels may still sit in the queue or in pending_
    // when a stage stops early.
    ClearRun();
    return hr;
}

// Collects what the run reads from the network. The order of the helpers matters: the time
// awareness needs impedance_, and ReadTurnFreedom looks at turn_, which CreateWorkingElements
// makes.
HRESULT ServiceAreaHierarchicalSearch::Prepare(const HeapArray<uint32_t>* restrictions) noexcept {
    ComPtr<INetwork> network;
    HRESULT hr = forwardStar_->get_Network(network.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // The conditions run from left to right, so hr still holds the success of get_Network when the
    // network itself is null; that case becomes E_INVALIDARG.
    if (!network || FAILED(hr = network.As(&query_)) ||
        FAILED(hr = network->get_AttributeByID(impedanceId_, impedance_.ReleaseAndGetAddressOf()))) {
        return FAILED(hr) ? hr : E_INVALIDARG;
    }
    // A successful lookup can still deliver no attribute, and the next helper calls impedance_
    // straight away.
    if (!impedance_) {
        return E_INVALIDARG;
    }
    if (FAILED(hr = ReadRestrictionTimeAwareness(restrictions)) || FAILED(hr = CreateWorkingElements()) ||
        FAILED(hr = ReadTurnFreedom()) || FAILED(hr = CreateMaps())) {
        return hr;
    }
    return S_OK;
}

// Decides whether costs depend on the time of passage, and sorts the given restrictions by element
// type: index 0 for junctions, 1 for edges, 2 for turns. A restriction that is time-aware for
// several types enters several lists.
HRESULT ServiceAreaHierarchicalSearch::ReadRestrictionTimeAwareness(
    const HeapArray<uint32_t>* restrictions) noexcept {
    LONG units = 0;
    HRESULT hr = impedance_->get_Units(&units);
    if (FAILED(hr)) {
        return hr;
    }
    // Negative for units that are no time. The cost so far then cannot be turned into a clock
    // time, so the flags stay false and the restriction list is not looked at.
    unitFactor_ = DaysPerImpedanceUnit(units);
    for (auto& list : timeRestrictions_) {
        list.clear();
    }
    timeAware_[0] = timeAware_[1] = timeAware_[2] = false;
    if (unitFactor_ > 0.0) {
        ComPtr<INetwork> network;
        if (FAILED(hr = forwardStar_->get_Network(network.GetAddressOf()))) {
            return hr;
        }
        if (FAILED(hr = ReadTimeAwareness(impedance_.Get(), timeAware_))) {
            return hr;
        }
        const uint32_t* ids = restrictions ? restrictions->data() : nullptr;
        const int32_t count = restrictions ? restrictions->count() : 0;
        for (int32_t i = 0; i < count; ++i) {
            ComPtr<INetworkAttribute> attribute;
            bool aware[3] = {false, false, false};
            if (FAILED(hr =
                           network->get_AttributeByID(static_cast<LONG>(ids[i]), attribute.GetAddressOf())) ||
                !attribute || FAILED(hr = ReadTimeAwareness(attribute.Get(), aware))) {
                return FAILED(hr) ? hr : E_INVALIDARG;
            }
            // With a time impedance, callers may pass only restrictions that have a time profile
            // for at least one element type; another one is refused as an invalid argument.
            if (!aware[0] && !aware[1] && !aware[2]) {
                return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
            }
            try {
                for (int k = 0; k < 3; ++k) {
                    if (aware[k]) {
                        timeRestrictions_[k].push_back(static_cast<int32_t>(ids[i]));
                    }
                }
            } catch (const std::bad_alloc&) {
                return OutOfMemory();
            }
        }
    }
    // A start time of zero or less switches time dependence off, whatever the profiles say.
    // Otherwise one time-aware part of the impedance or one listed restriction is enough.
    timeDependent_ = startTime > 0.0 &&
                     (timeAware_[0] || timeAware_[1] || timeAware_[2] || !timeRestrictions_[0].empty() ||
                      !timeRestrictions_[1].empty() || !timeRestrictions_[2].empty());
    return S_OK;
}

// Creates one scratch element per role, because a query overwrites the element it fills. junction_
// must survive while farJunction_ and edge_ are read for its adjacencies, and pieceEdge_ must
// survive while PartialCost fills costEdge_.
HRESULT ServiceAreaHierarchicalSearch::CreateWorkingElements() noexcept {
    const auto create = [this](LONG type, auto* element) noexcept {
        ComPtr<INetworkElement> made;
        HRESULT hr = query_->CreateNetworkElement(type, made.GetAddressOf());
        if (FAILED(hr) || FAILED(hr = made.As(element))) {
            return hr;
        }
        return S_OK;
    };
    using host::ElementTypeCode;
    HRESULT hr = create(ElementTypeCode::kJunction, &junction_);
    if (FAILED(hr) || FAILED(hr = create(ElementTypeCode::kJunction, &farJunction_)) ||
        FAILED(hr = create(ElementTypeCode::kEdge, &edge_)) ||
        FAILED(hr = create(ElementTypeCode::kEdge, &arrivalEdge_)) ||
        FAILED(hr = create(ElementTypeCode::kEdge, &turnFromEdge_)) ||
        FAILED(hr = create(ElementTypeCode::kEdge, &pieceEdge_)) ||
        FAILED(hr = create(ElementTypeCode::kEdge, &costEdge_))) {
        return hr;
    }
    VARIANT_BOOL turns = VARIANT_FALSE;
    // The turn element is created only when the forward star reports turns; ExpandAdjacencies
    // checks turn_ before it asks an adjacency for its turn.
    if (FAILED(hr = forwardStar_->get_ReportsTurns(&turns)) ||
        (turns && FAILED(hr = create(ElementTypeCode::kTurn, &turn_)))) {
        return hr;
    }
    if (FAILED(hr = query_->CreateAdjacencies(adjacencies_.ReleaseAndGetAddressOf())) ||
        FAILED(hr = CreateRunningInstance(CLSID_Point, &point_)) ||
        FAILED(hr = CreateRunningInstance(CLSID_DoubleArray, &intervals_))) {
        // Running out of memory is raised as a solver error like elsewhere in the class; other
        // codes pass through as they are.
        return hr == E_OUTOFMEMORY ? OutOfMemory() : hr;
    }
    return S_OK;
}

// Finds out whether the arriving edge can be left out of adjacency queries. The answer stays false
// unless the forward star offers the auxiliary interface in mode 1 and turns are shown to have no
// effect.
HRESULT ServiceAreaHierarchicalSearch::ReadTurnFreedom() noexcept {
    turnFree_ = false;
    const auto auxiliary = QueryOrNull<IForwardStarAuxiliary>(forwardStar_.Get());
    LONG mode = 0;
    HRESULT hr = S_OK;
    // A missing interface or another mode is no failure: hr is then a success code and turnFree_
    // stays false.
    if (!auxiliary || FAILED(hr = auxiliary->get_AuxiliaryMode(&mode)) || mode != 1) {
        return hr;
    }
    if (!turn_) {
        turnFree_ = true;
        return S_OK;
    }
    // Turns change nothing when every restriction allows them and they cost nothing.
    LONG count = 0;
    if (FAILED(hr = forwardStar_->get_RestrictionAttributeCount(&count))) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkAttribute> attribute;
        LONG id = -1;
        HxCore::Variant value;
        if (FAILED(hr = forwardStar_->get_RestrictionAttribute(i, attribute.GetAddressOf())) || !attribute ||
            FAILED(hr = attribute->get_ID(&id)) || FAILED(hr = forwardStar_->DefaultTurnValue(id, &value))) {
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        // One restriction whose default is unknown or forbids the turn is enough to keep the
        // arriving edge in the queries.
        if (value.vt == VT_EMPTY || ValueIsTrue(value)) {
            return S_OK;
        }
    }
    HxCore::Variant turnCost;
    double cost = -1.0;
    if (FAILED(hr = forwardStar_->DefaultTurnValue(impedanceId_, &turnCost))) {
        return hr;
    }
    // A default cost that is absent or cannot be read as a number counts as not free, and the run
    // goes on with the slower but general query.
    if (turnCost.vt == VT_EMPTY || FAILED(ValueAsDouble(&turnCost, &cost))) {
        return S_OK;
    }
    turnFree_ = cost == 0.0;
    return S_OK;
}

// The maps are sized by the element counts of this network, so they are made anew in each run
// instead of being reused.
HRESULT ServiceAreaHierarchicalSearch::CreateMaps() noexcept {
    HRESULT hr = settledTraversals_.initialize(query_.Get(), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    LONG edges = 0;
    LONG junctions = 0;
    if (FAILED(hr = query_->get_ElementCount(host::ElementTypeCode::kEdge, &edges)) ||
        FAILED(hr = query_->get_ElementCount(host::ElementTypeCode::kJunction, &junctions))) {
        return hr;
    }
    const auto make = [](PagedBitMap** map, LONG count) noexcept {
        // The old map is dropped before the new one is made, and the pointer ends up null if
        // either the object or its page table cannot be had. ClearRun and the destructor both cope
        // with null.
        delete *map;
        *map = new (std::nothrow) PagedBitMap(static_cast<uint32_t>(count) + 1, nullptr);
        // An object without a page table could not store bits, so it counts as a failed
        // allocation.
        if (*map && !(*map)->has_page_table()) {
            delete *map;
            *map = nullptr;
        }
        return *map != nullptr;
    };
    if (!make(&locationEdges_, edges) || !make(&settledJunctions_, junctions) ||
        !make(&queuedEdges_[0], edges) || !make(&queuedEdges_[1], edges) || !make(&settledEdges_[0], edges) ||
        !make(&settledEdges_[1], edges)) {
        return OutOfMemory();
    }
    return S_OK;
}

// Empties the state of a run but keeps the containers for the next one. The queue and pending_ let
// go of their labels before the pool frees them, so neither is left with dangling pointers.
void ServiceAreaHierarchicalSearch::ClearRun() noexcept {
    for (Label* label : pending_) {
        Release(label);
    }
    pending_.clear();
    continuing_.clear();
    queue_.clear();
    labels_.free_all();
    locationPieces_.truncate(0);
    reachedPieces_.truncate(0);
    halfReached_.clear();
    static_cast<void>(settledTraversals_.clear());
    for (PagedBitMap* map : {locationEdges_, settledJunctions_, queuedEdges_[0], queuedEdges_[1],
                             settledEdges_[0], settledEdges_[1]}) {
        if (map) {
            map->clear();
        }
    }
}

// ---- Costs

HRESULT ServiceAreaHierarchicalSearch::EvaluateElement(INetworkElement* element,
                                                       double c,
                                                       double* cost,
                                                       bool* restricted) noexcept {
    *cost = -1.0;
    *restricted = true;
    // The outputs start as closed with cost -1.0, so a return before the end of this method means
    // that the element cannot be passed. Callers must test the returned code first, because a
    // failure leaves the same values.
    LONG type = 0;
    HRESULT hr = element->get_ElementType(&type);
    if (FAILED(hr)) {
        return hr;
    }
    // Turns the element type 1, 2 or 3 into the index used by timeAware_ and timeRestrictions_;
    // the clamp keeps other types inside the arrays.
    const int kind = std::clamp(static_cast<int>(type), 1, 3) - 1;
    HxCore::Variant value;
    if (timeDependent_) {
        // Away from the facilities c is spent since the start time; toward them the start time is the
        // arrival, so the element is passed c before it.
        VARIANT_BOOL forward = VARIANT_TRUE;
        if (FAILED(hr = forwardStar_->get_IsForwardTraversal(&forward))) {
            return hr;
        }
        // c is in impedance units and unitFactor_ in days per unit. With minutes, a cost of 30
        // moves the time by 30 / 1440, about 0.0208 days.
        DATE time = forward ? startTime + c * unitFactor_ : startTime - c * unitFactor_;
        const LONG usage = forward ? host::TimeUsage::kStart : host::TimeUsage::kEnd;
        // The clock runs in UTC here and is moved to the element's own zone. A zone index of 0 or
        // less leaves it unchanged.
        if (hasTimeZones) {
            LONG zone = 0;
            if (FAILED(hr = query_->get_TimeZoneIndex(element, &zone)) ||
                (zone > 0 && FAILED(hr = query_->UTCToLocal(zone, &time)))) {
                return hr;
            }
        }
        // Edges are valued over the portion left in edgeFrom_ and edgeTo_, so they must come
        // through EvaluateEdge; junctions and turns are valued whole.
        auto* edge = kind == 1 ? static_cast<INetworkEdge*>(element) : nullptr;
        const auto valueAt = [&](int32_t id, HxCore::Variant* out) noexcept {
            return edge ? edge->AttributeValueOverPortionByTime(id, edgeFrom_, edgeTo_, time, usage, out)
                        : element->AttributeValueByTime(id, time, usage, out);
        };
        for (const int32_t id : timeRestrictions_[kind]) {
            HxCore::Variant flag;
            if (FAILED(hr = valueAt(id, &flag))) {
                return hr;
            }
            // The first restriction that holds ends the evaluation. The outputs still say closed,
            // and S_OK tells that nothing went wrong.
            if (ValueIsTrue(flag)) {
                return S_OK;
            }
        }
        // Time dependence may come from a restriction or from another element type alone, so the
        // impedance is read by time only if it has a profile for this type.
        hr = timeAware_[kind] ? valueAt(impedanceId_, &value)
             : edge           ? edge->AttributeValueOverPortion(impedanceId_, edgeFrom_, edgeTo_, &value)
                              : element->AttributeValue(impedanceId_, &value);
    } else if (kind == 1) {
        hr = static_cast<INetworkEdge*>(element)->AttributeValueOverPortion(impedanceId_, edgeFrom_, edgeTo_,
                                                                            &value);
    } else {
        hr = element->AttributeValue(impedanceId_, &value);
    }
    // A negative impedance value means closed; zero is a valid cost.
    double read = -1.0;
    if (FAILED(hr) || FAILED(hr = ValueAsDouble(&value, &read))) {
        return hr;
    }
    *cost = read;
    *restricted = read < 0.0;
    return S_OK;
}

HRESULT ServiceAreaHierarchicalSearch::EvaluateEdge(
    INetworkEdge* edge, double from, double to, double c, double* cost, bool* restricted) noexcept {
    // The portion travels to EvaluateElement through members, and both fractions count in the
    // direction of traversal. They must be set before each edge evaluation, since the previous
    // edge's portion is still there.
    edgeFrom_ = from;
    edgeTo_ = to;
    return EvaluateElement(edge, c, cost, restricted);
}

// The answer is false when the call fails, so the returned code has to be tested before the
// barrier flag is used.
HRESULT ServiceAreaHierarchicalSearch::IsBarrier(INetworkElement* element, bool* barrier) noexcept {
    VARIANT_BOOL answer = VARIANT_FALSE;
    const HRESULT hr = forwardStar_->IsBarrier(element, &answer);
    *barrier = answer != VARIANT_FALSE;
    return hr;
}

HRESULT ServiceAreaHierarchicalSearch::PartialCost(
    int64_t edgeId, int32_t direction, double from, double to, double c, double* cost) noexcept {
    *cost = 0.0;
    // An empty or reversed stretch costs nothing and needs no query. Written as a negation, the
    // test also catches positions that are not numbers.
    if (!(to > from)) {
        return S_OK;
    }
    // Fills costEdge_, so a caller must not expect an edge it left there to survive. c is the cost
    // at from, which sets the time of passage when costs depend on time.
    HRESULT hr = forwardStar_->QueryEdge(static_cast<LONG>(edgeId), direction, costEdge_.Get());
    bool restricted = false;
    if (FAILED(hr) || FAILED(hr = EvaluateEdge(costEdge_.Get(), from, to, c, cost, &restricted))) {
        return hr;
    }
    // A closed stretch is reported as the largest cost rather than as a failure, so comparisons in
    // the callers treat it as worse than another way.
    if (restricted) {
        *cost = DBL_MAX;
    }
    return S_OK;
}

// ---- Seeding

HRESULT ServiceAreaHierarchicalSearch::Seed() noexcept {
    std::vector<int32_t> junctionLocations;
    std::vector<int32_t> edgeLocations;
    try {
        for (int32_t i = 0; i < facilityCount_; ++i) {
            const solver::SearchLocation& l = facilities_[i];
            // A facility that starts beyond its own cutoff gets no seed and does not cut its edge
            // into pieces either.
            if (l.StartCost > l.Cutoff) {
                continue;
            }
            (l.ElementType == solver::SearchLocation::kJunction ? junctionLocations : edgeLocations)
                .push_back(i);
        }
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    const auto* f = facilities_;
    // Puts facilities on one junction side by side, the cheapest first; the loop below relies on
    // this when it skips a junction equal to its predecessor. The index makes ties repeatable.
    std::sort(junctionLocations.begin(), junctionLocations.end(), [f](int32_t a, int32_t b) {
        if (f[a].ElementEID != f[b].ElementEID) {
            return f[a].ElementEID < f[b].ElementEID;
        }
        if (f[a].StartCost != f[b].StartCost) {
            return f[a].StartCost < f[b].StartCost;
        }
        return f[a].Index < f[b].Index;
    });
    // Groups by edge and then by position, the order in which CreateLocationPieces lays out the
    // pieces and FirstLocationPiece searches them. At one position the cheaper location comes
    // first, then the one open on more sides, since the first to reach a piece keeps it.
    std::sort(edgeLocations.begin(), edgeLocations.end(), [f](int32_t a, int32_t b) {
        if (f[a].ElementEID != f[b].ElementEID) {
            return f[a].ElementEID < f[b].ElementEID;
        }
        if (f[a].Position != f[b].Position) {
            return f[a].Position < f[b].Position;
        }
        if (f[a].StartCost != f[b].StartCost) {
            return f[a].StartCost < f[b].StartCost;
        }
        if (SideRank(f[a]) != SideRank(f[b])) {
            return SideRank(f[a]) < SideRank(f[b]);
        }
        return f[a].Index < f[b].Index;
    });
    // ProcessLabel uses these bits to keep labels on such edges away from reachedPieces_.
    for (const int32_t i : edgeLocations) {
        if (!locationEdges_->set(static_cast<uint32_t>(f[i].ElementEID))) {
            return OutOfMemory();
        }
    }
    HRESULT hr = S_OK;
    for (size_t k = 0; k < junctionLocations.size(); ++k) {
        const int32_t i = junctionLocations[k];
        // Of several facilities on one junction only the cheapest seeds it.
        if (k > 0 && f[junctionLocations[k - 1]].ElementEID == f[i].ElementEID) {
            continue;
        }
        if (FAILED(hr = SeedJunction(i))) {
            return hr;
        }
    }
    // The pieces must exist before the edge seeds, because SeedEdgeLocation looks up its piece and
    // stores the seed's costs in it.
    if (FAILED(hr = CreateLocationPieces(edgeLocations))) {
        return hr;
    }
    for (const int32_t i : edgeLocations) {
        if (FAILED(hr = SeedEdgeLocation(i))) {
            return hr;
        }
    }
    return S_OK;
}

// Expands the junction at once instead of queueing a label for it, since a label stands for an
// edge. A barrier or a closed junction yields no seed and no error.
HRESULT ServiceAreaHierarchicalSearch::SeedJunction(int32_t facility) noexcept {
    const solver::SearchLocation& l = facilities_[facility];
    HRESULT hr = forwardStar_->QueryJunction(static_cast<LONG>(l.ElementEID), junction_.Get());
    bool barrier = false;
    double cost = 0.0;
    bool restricted = true;
    if (FAILED(hr) || FAILED(hr = IsBarrier(junction_.Get(), &barrier))) {
        return hr;
    }
    if (barrier) {
        return S_OK;
    }
    if (FAILED(hr = EvaluateElement(junction_.Get(), l.StartCost, &cost, &restricted))) {
        return hr;
    }
    if (restricted) {
        return S_OK;
    }
    // Must precede the expansion: it can raise the top value that the labels filed there are
    // compared with. It refills edge_ and adjacencies_ but leaves junction_ alone.
    if (hierarchyId_ >= 0 && FAILED(hr = RaiseTopAtJunction())) {
        return hr;
    }
    // Marked before expanding, so a label that arrives here later is recorded on its edge but does
    // not expand the junction again.
    if (!settledJunctions_->set(static_cast<uint32_t>(l.ElementEID))) {
        return OutOfMemory();
    }
    bool settleable = true;
    // The settleable answer goes unused, because the junction is settled already. A null entry
    // means no arriving edge, and kNoHierarchy lists edges of any level.
    return ExpandAdjacencies(facility, cost + l.StartCost, kNoHierarchy, nullptr, &settleable);
}

HRESULT ServiceAreaHierarchicalSearch::RaiseTopAtJunction() noexcept {
    LONG count = 0;
    HRESULT hr = SetLevelLimit(kNoHierarchy);
    if (FAILED(hr) ||
        FAILED(hr = forwardStar_->QueryAdjacencies(junction_.Get(), nullptr, nullptr, adjacencies_.Get())) ||
        FAILED(hr = adjacencies_->get_Count(&count))) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        double from = 0.0;
        double to = 1.0;
        int32_t value = 1;
        if (FAILED(hr = adjacencies_->QueryEdge(i, edge_.Get(), &from, &to)) ||
            FAILED(hr = ReadHierarchyValue(edge_.Get(), &value))) {
            return hr;
        }
        // A facility next to an edge of a larger value than the configured top raises the top for
        // the whole run. Starting from 3, adjacent values 2 and 5 make it 5.
        topHierarchy_ = std::max(topHierarchy_, value);
    }
    return S_OK;
}

HRESULT ServiceAreaHierarchicalSearch::SetLevelLimit(int32_t level) noexcept {
    return forwardStar_->put_MaxTraversableHierarchyLevel(level);
}

// Reads the level as a whole number of at least 1, dropping the fraction: 2.7 becomes 2, and 0 or
// a value that is not a number becomes 1.
HRESULT ServiceAreaHierarchicalSearch::ReadHierarchyValue(INetworkElement* element, int32_t* value) noexcept {
    *value = 1;
    HxCore::Variant read;
    double level = 1.0;
    HRESULT hr = element->AttributeValue(hierarchyId_, &read);
    if (FAILED(hr) || FAILED(hr = ValueAsDouble(&read, &level))) {
        return hr;
    }
    // Out-of-range values are clamped rather than converted, which would be undefined.
    *value = level >= static_cast<double>(kNoHierarchy) ? kNoHierarchy
             : level > 1.0                              ? static_cast<int32_t>(level)
                                                        : 1;
    return S_OK;
}

HRESULT ServiceAreaHierarchicalSearch::CreateLocationPieces(
    const std::vector<int32_t>& edgeLocations) noexcept {
    const auto add = [this](int64_t edge, int32_t direction, double at, int32_t oid) noexcept {
        Piece piece = kEmptyPiece;
        piece.edgeId = edge;
        piece.direction = direction;
        // Positions count in the piece's own direction, and a new piece has no length until a seed
        // or a label reaches it.
        piece.from = piece.to = at;
        piece.facilityOid = oid;
        piece.sequence = sequence_++;
        return locationPieces_.append(piece) != nullptr;
    };
    for (size_t k = 0; k < edgeLocations.size(); ++k) {
        const solver::SearchLocation& l = facilities_[edgeLocations[k]];
        const bool first = k == 0 || facilities_[edgeLocations[k - 1]].ElementEID != l.ElementEID;
        const bool last =
            k + 1 == edgeLocations.size() || facilities_[edgeLocations[k + 1]].ElementEID != l.ElementEID;
        // Opens the first stretch at the start of the edge; its counterpart comes from the first
        // location below.
        if (first && !add(l.ElementEID, 1, 0.0, l.Index)) {
            return OutOfMemory();
        }
        // The against piece closes the stretch before the location and the along piece opens the
        // one after it, so their order must stay as it is. Further locations at the same position
        // add nothing.
        if ((first || facilities_[edgeLocations[k - 1]].Position != l.Position) &&
            (!add(l.ElementEID, 2, 1.0 - l.Position, l.Index) ||
             !add(l.ElementEID, 1, l.Position, l.Index))) {
            return OutOfMemory();
        }
        // Closes the last stretch from the far end of the edge, which is position 0 for traversal
        // against it.
        if (last && !add(l.ElementEID, 2, 0.0, l.Index)) {
            return OutOfMemory();
        }
    }
    return S_OK;
}

// A lower-bound search for the edge's first piece, or -1 when the edge has none. It depends on the
// table being sorted by edge, as CreateLocationPieces leaves it.
int32_t ServiceAreaHierarchicalSearch::FirstLocationPiece(int64_t edgeId) const noexcept {
    int64_t lo = 0;
    int64_t hi = static_cast<int64_t>(locationPieces_.count());
    while (lo < hi) {
        const int64_t mid = (lo + hi) / 2;
        if (locationPieces_[static_cast<uint32_t>(mid)].edgeId < edgeId) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo >= static_cast<int64_t>(locationPieces_.count()) ||
        locationPieces_[static_cast<uint32_t>(lo)].edgeId != edgeId) {
        return -1;
    }
    return static_cast<int32_t>(lo);
}

int32_t ServiceAreaHierarchicalSearch::LocationPiece(int64_t edgeId,
                                                     int32_t direction,
                                                     double q) const noexcept {
    const int32_t first = FirstLocationPiece(edgeId);
    if (first < 0) {
        return -1;
    }
    for (uint32_t i = static_cast<uint32_t>(first); i < locationPieces_.count(); ++i) {
        const Piece& piece = locationPieces_[i];
        if (piece.edgeId != edgeId) {
            break;
        }
        // Exact equality works because q comes from the same expression on the same position as
        // the stored start. For a location at position 0, this finds the first along piece, and
        // the sweep carries its cost across the empty stretch.
        if (piece.direction == direction && piece.from == q) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Fills a label for one side of an edge location without queueing it. A barrier or a closed
// stretch returns S_OK with restricted still true, so the caller skips that side.
HRESULT ServiceAreaHierarchicalSearch::BuildSeedLabel(int32_t facility,
                                                      int32_t direction,
                                                      Label* label,
                                                      bool* restricted) noexcept {
    *restricted = true;
    const solver::SearchLocation& l = facilities_[facility];
    HRESULT hr = forwardStar_->QueryEdge(static_cast<LONG>(l.ElementEID), direction, edge_.Get());
    bool barrier = false;
    if (FAILED(hr) || FAILED(hr = IsBarrier(edge_.Get(), &barrier))) {
        return hr;
    }
    if (barrier) {
        return S_OK;
    }
    // The fraction in the direction of traversal: a location at 0.25 starts at 0.25 along and at
    // 0.75 against.
    const double q = direction == 1 ? l.Position : 1.0 - l.Position;
    double end = q;
    VARIANT_BOOL reachesEnd = VARIANT_FALSE;
    double cost = 0.0;
    bool closed = true;
    // The stretch may stop before the end of the edge; the cost covers just the part from the
    // location to that point.
    if (FAILED(hr = edge_->QueryStretch(q, &end, &reachesEnd)) ||
        FAILED(hr = EvaluateEdge(edge_.Get(), q, end, l.StartCost, &cost, &closed))) {
        return hr;
    }
    if (closed) {
        return S_OK;
    }
    LONG participation = 0;
    LONG source = 0;
    // Sources matter only for the Sequences of excluded sources.
    if (FAILED(hr = edge_->get_TurnParticipation(&participation)) ||
        (!excludedSources_.empty() && FAILED(hr = edge_->get_SourceID(&source)))) {
        return hr;
    }
    int64_t endJunction = -1;
    // Without a passable junction at its end the label keeps -1, which stops ProcessLabel from
    // expanding it while its stretch is still recorded.
    if (reachesEnd) {
        bool barred = false;
        LONG eid = -1;
        if (FAILED(hr = edge_->QueryJunctions(junction_.Get(), farJunction_.Get())) ||
            FAILED(hr = IsBarrier(farJunction_.Get(), &barred)) || FAILED(hr = farJunction_->get_EID(&eid))) {
            return hr;
        }
        endJunction = barred ? -1 : eid;
    }
    *label = Label{};
    label->edgeId = static_cast<uint64_t>(l.ElementEID);
    label->endJunction = endJunction;
    const bool beginsTurns = participation == host::TurnParticipation::kFirst;
    // An edge that can begin a multi-edge turn names itself as the preceding edge, so later edges
    // of the turn can refer back to it. Other seeds carry -1.
    label->previousEdgeKey = beginsTurns ? l.ElementEID : -1;
    label->previousDirection = direction;
    int32_t value = 1;
    if (hierarchyId_ >= 0) {
        if (FAILED(hr = ReadHierarchyValue(edge_.Get(), &value))) {
            return hr;
        }
        // Seeds can raise the top value too. All seeding ends before Expand starts, so the value
        // is fixed while labels are processed.
        topHierarchy_ = std::max(topHierarchy_, value);
    }
    label->facility = facility;
    label->hierarchyValue = value;
    // A seed was not entered from another edge, and -1 keeps CountScanned from taking it for a
    // transition.
    label->entryHierarchyValue = -1;
    label->reportedHierarchyValue = value;
    label->sequence = sequence_++;
    label->direction = direction;
    label->preferred = 1;
    // A seed inside the edge covers just a part of it and must leave the edge open for labels that
    // enter at its start. A seed at fraction 0 covers the same ground as they do and settles it.
    label->settle = q == 0.0 ? 1 : 0;
    label->sourceId = source;
    label->startCost = l.StartCost;
    label->cost = l.StartCost + cost;
    label->endPosition = end;
    *restricted = false;
    return S_OK;
}

// Tries the two sides of an edge location on their own, so a closed or disallowed side does not
// keep the other from being seeded.
HRESULT ServiceAreaHierarchicalSearch::SeedEdgeLocation(int32_t facility) noexcept {
    const solver::SearchLocation& l = facilities_[facility];
    const uint8_t sides[2] = {l.SideAlong, l.SideAgainst};
    for (int32_t direction = 1; direction <= 2; ++direction) {
        if (!sides[direction - 1]) {
            continue;
        }
        const double q = direction == 1 ? l.Position : 1.0 - l.Position;
        const int32_t at = LocationPiece(l.ElementEID, direction, q);
        // A second location at the same position seeds nothing once the first has reached the piece.
        if (at < 0 || locationPieces_[static_cast<uint32_t>(at)].startCost != DBL_MAX) {
            continue;
        }
        Label seed{};
        bool restricted = true;
        HRESULT hr = BuildSeedLabel(facility, direction, &seed, &restricted);
        if (FAILED(hr)) {
            return hr;
        }
        if (restricted) {
            continue;
        }
        Label* label = NewLabel();
        if (!label) {
            return OutOfMemory();
        }
        *label = seed;
        Piece& piece = locationPieces_[static_cast<uint32_t>(at)];
        // The seed's costs go into the piece here, because ProcessLabel does not file preferred
        // labels on location edges. The end may lie beyond the next location; SweepDirection
        // shortens it later.
        piece.hierarchyValue = seed.reportedHierarchyValue;
        piece.startCost = seed.startCost;
        piece.cost = seed.cost;
        piece.to = seed.endPosition;
        piece.sequence = seed.sequence;
        piece.facilityOid = l.Index;
        if (FAILED(hr = FileLabel(label))) {
            return hr;
        }
    }
    return S_OK;
}

// Returns null when the pool is exhausted. Both users assign a whole label to the slot before they
// read it.
ServiceAreaHierarchicalSearch::Label* ServiceAreaHierarchicalSearch::NewLabel() noexcept {
    return static_cast<Label*>(labels_.allocate());
}

void ServiceAreaHierarchicalSearch::Release(Label* label) noexcept {
    labels_.release(label);
}

// Takes over the label in every outcome: it ends up in the queue or back in the pool, so callers
// must not release it after a failure.
HRESULT ServiceAreaHierarchicalSearch::FileLabel(Label* label) noexcept {
    Label* existing = nullptr;
    int32_t status = Queue::kStatusKept;
    if (FAILED(queue_.insert(label, &existing, &status))) {
        Release(label);
        return OutOfMemory();
    }
    switch (status) {
        case Queue::kStatusKept:
            // The queue already had a label of the same state that it prefers, so the new one is
            // dropped.
            Release(label);
            return S_OK;
        case Queue::kStatusReplaced:
            // The replaced label had the same edge and direction, so its queued bit is set
            // already.
            Release(existing);
            return S_OK;
        default:
            // The bit stays set after the label is popped. RecordReached reads it to learn whether
            // a label from the other end of an edge has ever been queued.
            if (!queuedEdges_[label->direction - 1]->set(static_cast<uint32_t>(label->edgeId))) {
                return OutOfMemory();
            }
            return S_OK;
    }
}

// ---- The expansion

HRESULT ServiceAreaHierarchicalSearch::PollCancel() noexcept {
    // The first call of a run polls, then one call in kCancelInterval does, which keeps the
    // tracker cheap.
    const bool poll = iterations_ % kCancelInterval == 0;
    ++iterations_;
    if (!poll || !cancelTracker_) {
        return S_OK;
    }
    VARIANT_BOOL keepGoing = VARIANT_TRUE;
    // Cancelling takes a successful call that answers false; a tracker that fails does not stop
    // the search.
    if (SUCCEEDED(cancelTracker_->Continue(&keepGoing)) && keepGoing == VARIANT_FALSE) {
        return E_ABORT;
    }
    return S_OK;
}

void ServiceAreaHierarchicalSearch::StepProgress(double cost) noexcept {
    // The reached area grows with the square of the cost, so steps follow its square root.
    while (progressor_ && progressTaken_ < progressSteps_ && progressThreshold_ < costLimit_ &&
           cost >= progressThreshold_) {
        static_cast<void>(progressor_->Step());
        ++progressTaken_;
        // Expansion uses up about 70 percent of the steps and leaves the rest to EmitPieces. With
        // 10 steps and a limit of 100, the thresholds run from 37.8 over 53.5 to 92.6 for the
        // sixth; the seventh is 100, which is not below the limit, so the loop ends.
        progressThreshold_ = costLimit_ * std::sqrt(10.0 * (progressTaken_ + 1) / (7.0 * progressSteps_));
    }
}

HRESULT ServiceAreaHierarchicalSearch::Expand() noexcept {
    for (;;) {
        HRESULT hr = PollCancel();
        if (FAILED(hr)) {
            return hr;
        }
        Label* label = nullptr;
        // An empty queue hands back no label, which is the normal end of the expansion.
        static_cast<void>(queue_.pop(&label));
        if (!label) {
            return S_OK;
        }
        StepProgress(label->cost);
        hr = ProcessLabel(label);
        // The popped label belongs to this loop, and what ProcessLabel files are new labels, so it
        // goes back to the pool on success and failure alike.
        Release(label);
        if (FAILED(hr)) {
            return hr;
        }
    }
}

// Settles and records the label's edge first, then expands its end junction if the label may go
// on. Since labels come in order of cost, the first one to settle a directed edge has the cheapest
// end cost.
HRESULT ServiceAreaHierarchicalSearch::ProcessLabel(Label* label) noexcept {
    const auto edge = static_cast<uint32_t>(label->edgeId);
    const auto direction = static_cast<uint32_t>(label->direction);
    HRESULT hr = S_OK;
    if (label->settle) {
        // The traversal is settled together with the edge that its turn began on, because the same
        // edge may have to be passed again with a different history. 0 stands for no such edge.
        const auto key = label->previousEdgeKey >= 1 ? static_cast<uint32_t>(label->previousEdgeKey) : 0u;
        if (FAILED(hr = settledTraversals_.add(edge, direction, key))) {
            return hr == E_OUTOFMEMORY ? OutOfMemory() : hr;
        }
    }
    PagedBitMap* settled = settledEdges_[direction - 1];
    // Records a directed edge at most once after it is settled. A later label with another turn
    // history skips this block but can still expand the junction below.
    if (!settled->test(edge)) {
        if (label->settle && !settled->set(edge)) {
            return OutOfMemory();
        }
        // Network kind 3 follows the edges below the level without recording them.
        const bool unrecorded = networkKind_ == host::NetworkKind::kCompanions && hierarchyId_ >= 0 &&
                                label->hierarchyValue < LevelOf(label->facility);
        if (locationEdges_->test(edge)) {
            // Seeds already wrote their piece in SeedEdgeLocation, so filing them here would put
            // their costs on the wrong end piece.
            if (!label->preferred) {
                FileOnLocationEdge(label);
            }
        } else if (!unrecorded && FAILED(hr = RecordReached(label))) {
            return hr;
        }
    }
    if (hierarchyId_ >= 0) {
        // Counted before the tests below, so labels that go no further still count toward the
        // scanned edges.
        CountScanned(label);
    }
    // Recording came first, so a stretch whose end cost passes costLimit_ is still kept with its
    // full cost. What stops here is the way beyond its end junction.
    if (label->cost > costLimit_ || label->endJunction < 0 ||
        settledJunctions_->test(static_cast<uint32_t>(label->endJunction))) {
        return S_OK;
    }
    double junctionCost = 0.0;
    bool restricted = true;
    if (FAILED(hr = forwardStar_->QueryJunction(static_cast<LONG>(label->endJunction), junction_.Get())) ||
        FAILED(hr = EvaluateElement(junction_.Get(), label->cost, &junctionCost, &restricted))) {
        return hr;
    }
    const double cost = label->cost + junctionCost;
    // The facility's own cutoff is applied after the junction cost, so an expensive junction can
    // end the way although the edge before it was within reach.
    if (restricted || cost > facilities_[label->facility].Cutoff) {
        return S_OK;
    }
    bool settleable = true;
    const int32_t level = hierarchyId_ >= 0 ? LevelOf(label->facility) : kNoHierarchy;
    if (FAILED(hr = ExpandAdjacencies(label->facility, cost, level, label, &settleable))) {
        return hr;
    }
    // The junction is closed for other arrivals only if the expansion did not depend on how it was
    // entered. Otherwise a dearer label with another arriving edge may still reach edges that this
    // one could not.
    if (settleable && !settledJunctions_->set(static_cast<uint32_t>(label->endJunction))) {
        return OutOfMemory();
    }
    return S_OK;
}

// The highest hierarchy value that the facility may still follow. With a top of 3 it is 3 at
// first, and 2 once both counters have reached their minimum. The counters only grow, so a
// facility does not fall back.
int32_t ServiceAreaHierarchicalSearch::LevelOf(int32_t facility) const noexcept {
    const auto f = static_cast<size_t>(facility);
    const bool climbed = transitions_[f] >= numTransitions_ && scanned_[f] >= minScannedEdges_;
    return climbed ? topHierarchy_ - 1 : topHierarchy_;
}

void ServiceAreaHierarchicalSearch::CountScanned(const Label* label) noexcept {
    const auto f = static_cast<size_t>(label->facility);
    ++scanned_[f];
    // A transition is a step from an edge at or above the top value to one below it. With a top of
    // 3, going from 3 to 2 counts and going from 2 to 1 does not.
    if (label->entryHierarchyValue >= topHierarchy_ && label->hierarchyValue < topHierarchy_) {
        ++transitions_[f];
    }
}

// Files a label for each open edge that leaves the junction in junction_, starting at cost c.
// entry is the arriving label or null for a junction seed. settleable turns false when the outcome
// depends on the arriving edge, so the caller must leave the junction open.
HRESULT ServiceAreaHierarchicalSearch::ExpandAdjacencies(
    int32_t facility, double c, int32_t level, const Label* entry, bool* settleable) noexcept {
    *settleable = true;
    HRESULT hr = S_OK;
    // The limit lives in the forward star and facilities can differ in level, so it is set before
    // each adjacency query.
    if (hierarchyId_ >= 0 && FAILED(hr = SetLevelLimit(level))) {
        return hr;
    }
    const bool chained = hierarchyId_ >= 0 && networkKind_ == host::NetworkKind::kChains;
    pending_.clear();
    continuing_.clear();
    INetworkEdge* arrival = nullptr;
    INetworkEdge* turnFrom = nullptr;
    // When turns have no effect and no turn chain is under way, the arriving edge is left out of
    // the query, as for a seed.
    const bool withEntry = entry && !(turnFree_ && entry->previousEdgeKey < 0);
    if (withEntry) {
        if (FAILED(hr = forwardStar_->QueryEdge(static_cast<LONG>(entry->edgeId), entry->direction,
                                                arrivalEdge_.Get()))) {
            return hr;
        }
        arrival = arrivalEdge_.Get();
        // Inside a turn chain, the query also gets the edge on which the chain began.
        if (entry->previousEdgeKey > 0) {
            if (FAILED(hr = forwardStar_->QueryEdge(static_cast<LONG>(entry->previousEdgeKey),
                                                    entry->previousDirection, turnFromEdge_.Get()))) {
                return hr;
            }
            turnFrom = turnFromEdge_.Get();
        }
    }
    // junction_ holds the junction being expanded.
    LONG count = 0;
    VARIANT_BOOL notSettleable = VARIANT_FALSE;
    if (FAILED(hr = forwardStar_->QueryAdjacencies(junction_.Get(), arrival, turnFrom, adjacencies_.Get())) ||
        FAILED(hr = adjacencies_->get_Count(&count)) ||
        FAILED(hr = adjacencies_->get_JunctionNotSettleable(&notSettleable))) {
        return hr;
    }
    if (notSettleable) {
        *settleable = false;
    }
    const double cutoff = facilities_[facility].Cutoff;
    // A search that leaves an excluded source starts a new sequence for this expansion.
    bool newSequence = false;
    const auto excluded = [this](int32_t source) {
        return std::binary_search(excludedSources_.begin(), excludedSources_.end(),
                                  static_cast<uint32_t>(source));
    };
    for (LONG i = 0; i < count; ++i) {
        double start = c;
        VARIANT_BOOL hasTurn = VARIANT_FALSE;
        if (turn_ && FAILED(hr = adjacencies_->HasTurn(i, &hasTurn))) {
            return hr;
        }
        if (hasTurn) {
            double turnCost = 0.0;
            bool restricted = true;
            if (FAILED(hr = adjacencies_->QueryTurn(i, turn_.Get())) ||
                FAILED(hr = EvaluateElement(turn_.Get(), c, &turnCost, &restricted))) {
                return hr;
            }
            if (restricted) {
                continue;
            }
            // A turn that costs something makes the costs beyond this junction depend on the
            // arriving edge, so another arrival might be cheaper for some edges.
            if (turnCost != 0.0) {
                *settleable = false;
            }
            start = c + turnCost;
            if (start > cutoff) {
                continue;
            }
        }
        double from = 0.0;
        double to = 1.0;
        if (FAILED(hr = adjacencies_->QueryEdge(i, edge_.Get(), &from, &to))) {
            return hr;
        }
        // The traversable part does not begin at this junction, so the edge cannot be entered from
        // here.
        if (from > 0.0) {
            continue;
        }
        LONG eid = 0;
        LONG direction = 0;
        LONG participation = 0;
        LONG source = 0;
        if (FAILED(hr = edge_->get_EID(&eid)) || FAILED(hr = edge_->get_Direction(&direction)) ||
            FAILED(hr = edge_->get_TurnParticipation(&participation)) ||
            (!excludedSources_.empty() && FAILED(hr = edge_->get_SourceID(&source)))) {
            return hr;
        }
        int64_t key = -1;
        int32_t previousDirection = direction;
        // An inner edge of a turn passes on the chain's first edge, and a first edge starts a
        // chain with itself. Other edges carry -1, which drops the history.
        if (participation == host::TurnParticipation::kInner) {
            key = entry ? entry->previousEdgeKey : -1;
            previousDirection = entry ? entry->previousDirection : direction;
            if (key > 0) {
                *settleable = false;
            }
        } else if (participation == host::TurnParticipation::kFirst) {
            key = eid;
        }
        const auto e = static_cast<uint32_t>(eid);
        const auto d = static_cast<uint32_t>(direction);
        // Traversals that are settled already are dropped before their costs are evaluated. With a
        // chain, the pair of edge and chain start is looked up as well.
        if (settledTraversals_.test(e, d) ||
            (key > 0 && settledTraversals_.find(e, static_cast<uint32_t>(key), d))) {
            continue;
        }
        double edgeCost = 0.0;
        bool restricted = true;
        // Evaluated at the cost after the turn, so a time-dependent edge is read for the moment it
        // is entered.
        if (FAILED(hr = EvaluateEdge(edge_.Get(), from, to, start, &edgeCost, &restricted))) {
            return hr;
        }
        if (restricted) {
            continue;
        }
        int32_t value = 1;
        int32_t reported = 1;
        if (hierarchyId_ >= 0) {
            if (FAILED(hr = ReadHierarchyValue(edge_.Get(), &value))) {
                return hr;
            }
            reported = value;
            // With a top of 3, value 1 is dropped here while value 2 goes on. ProcessLabel then
            // leaves the edges of value 2 out of the records until the facility's level has come
            // down from 3 to 2.
            if (networkKind_ == host::NetworkKind::kCompanions && value < topHierarchy_ - 1) {
                continue;
            }
            // FollowChain looks at the edge now in edge_, and may note another edge that
            // FilePending has to hold back.
            if (chained && value < topHierarchy_ && FAILED(hr = FollowChain(value, &reported))) {
                return hr;
            }
        }
        VARIANT_BOOL farClosed = VARIANT_FALSE;
        // Stays -1 for a closed far junction, whose id is not asked for.
        LONG far = -1;
        if (FAILED(hr = adjacencies_->QueryToJunction(i, farJunction_.Get(), &farClosed)) ||
            (!farClosed && FAILED(hr = farJunction_->get_EID(&far)))) {
            return hr;
        }
        // Both sides are tested: going from one excluded source to another keeps the sequence. At
        // most one new number is taken per expansion, shared by the labels made from here on.
        if (entry && entry->sourceId != source && excluded(entry->sourceId) && !excluded(source) &&
            !newSequence) {
            newSequence = true;
            ++sequence_;
        }
        Label* label = NewLabel();
        if (!label) {
            return OutOfMemory();
        }
        *label = Label{};
        label->edgeId = static_cast<uint64_t>(eid);
        label->endJunction = farClosed ? -1 : far;
        label->previousEdgeKey = key;
        label->previousDirection = previousDirection;
        label->facility = facility;
        label->hierarchyValue = value;
        label->entryHierarchyValue = entry ? entry->hierarchyValue : -1;
        label->reportedHierarchyValue = reported;
        // Labels keep the sequence of the label they continue, and those of a junction seed take
        // the current one.
        label->sequence = newSequence || !entry ? sequence_ : entry->sequence;
        label->direction = direction;
        label->preferred = 0;
        label->settle = 1;
        label->sourceId = source;
        label->startCost = start;
        label->cost = start + edgeCost;
        label->endPosition = to;
        // With chains the labels wait, because a later adjacency can still name an edge handled
        // earlier as its continuation.
        if (chained) {
            try {
                pending_.push_back(label);
            } catch (const std::bad_alloc&) {
                Release(label);
                return OutOfMemory();
            }
        } else if (FAILED(hr = FileLabel(label))) {
            return hr;
        }
    }
    return chained ? FilePending() : S_OK;
}

// Looks up the edges that continue the one in edge_. reported becomes the hierarchy value of the
// chain's last edge, and the chain's first edge goes to continuing_. Without a chain the edge's
// own value stands.
HRESULT ServiceAreaHierarchicalSearch::FollowChain(int32_t ownValue, int32_t* reported) noexcept {
    *reported = ownValue;
    ComPtr<ILongArray> chain;
    LONG count = 0;
    HRESULT hr = edge_->get_ContinuingChain(chain.GetAddressOf());
    if (FAILED(hr) || !chain || FAILED(hr = chain->get_Count(&count)) || count == 0) {
        return hr;
    }
    LONG first = 0;
    LONG last = 0;
    if (FAILED(hr = chain->get_Element(0, &first)) || FAILED(hr = chain->get_Element(count - 1, &last))) {
        return hr;
    }
    try {
        continuing_.push_back(first);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    // The last edge is read into costEdge_, so edge_ still holds the adjacency that the caller
    // goes on with.
    if (FAILED(hr = forwardStar_->QueryEdge(last, host::EdgeDirection::kAlong, costEdge_.Get()))) {
        return hr;
    }
    return ReadHierarchyValue(costEdge_.Get(), reported);
}

// Files the waiting labels, except those whose edge continues another edge at this junction.
// pending_ is empty afterwards, whatever the outcome.
HRESULT ServiceAreaHierarchicalSearch::FilePending() noexcept {
    HRESULT hr = S_OK;
    size_t i = 0;
    for (; i < pending_.size() && SUCCEEDED(hr); ++i) {
        Label* label = pending_[i];
        const auto edge = static_cast<int64_t>(label->edgeId);
        // Edges are matched by id alone, whichever direction the label runs in.
        if (std::find(continuing_.begin(), continuing_.end(), edge) == continuing_.end()) {
            // FileLabel has taken the label over even if it failed. The index moves on before the
            // loop condition is tested, so the clean-up below does not release it a second time.
            hr = FileLabel(label);
            continue;
        }
        // The edge is reached along the chain it continues; from this junction it is done.
        const auto key = label->previousEdgeKey >= 1 ? static_cast<uint32_t>(label->previousEdgeKey) : 0u;
        // Settling the traversal keeps a later arrival at this junction from filing the same edge
        // with the same history.
        hr =
            settledTraversals_.add(static_cast<uint32_t>(edge), static_cast<uint32_t>(label->direction), key);
        if (hr == E_OUTOFMEMORY) {
            hr = OutOfMemory();
        }
        Release(label);
    }
    // After a failure the labels not yet filed go back to the pool.
    for (; i < pending_.size(); ++i) {
        Release(pending_[i]);
    }
    pending_.clear();
    return hr;
}

// ---- Recording

void ServiceAreaHierarchicalSearch::FileOnLocationEdge(const Label* label) noexcept {
    // Writes the costs of a label that entered over a junction into the piece at that end of the
    // edge. ProcessLabel settles the edge before this, so it happens at most once per direction.
    const int32_t first = FirstLocationPiece(static_cast<int64_t>(label->edgeId));
    if (first < 0) {
        return;
    }
    auto at = static_cast<uint32_t>(first);
    // The against piece that starts at the far end is the last of the edge's pieces, while the
    // along piece that starts at 0 is the first.
    if (label->direction == 2) {
        while (at + 1 < locationPieces_.count() &&
               locationPieces_[at + 1].edgeId == static_cast<int64_t>(label->edgeId)) {
            ++at;
        }
    }
    Piece& piece = locationPieces_[at];
    // The stretch may pass several locations; SweepDirection later splits it at them and compares
    // it with their seeds.
    piece.hierarchyValue = label->reportedHierarchyValue;
    piece.startCost = label->startCost;
    piece.cost = label->cost;
    piece.to = label->endPosition;
    piece.sequence = label->sequence;
    // The piece belongs to the facility that reached it, not to the location that cut the edge.
    piece.facilityOid = facilities_[label->facility].Index;
}

int32_t ServiceAreaHierarchicalSearch::BreakBand(double cost) const noexcept {
    // Number of breaks below the cost. With breaks 5 and 10, cost 5 is in band 0, 5.1 in band 1
    // and 11 in band 2, so a break belongs to the band it closes. The breaks must be ascending.
    return static_cast<int32_t>(std::lower_bound(breaks_.begin(), breaks_.end(), cost) - breaks_.begin());
}

HRESULT ServiceAreaHierarchicalSearch::AppendReachedPiece(const Label* label,
                                                          double end,
                                                          double cost,
                                                          int32_t* index) noexcept {
    Piece piece;
    piece.edgeId = static_cast<int64_t>(label->edgeId);
    piece.startCost = label->startCost;
    piece.cost = cost;
    // Labels outside location edges begin at the start of their edge, since adjacencies that open
    // later were skipped.
    piece.from = 0.0;
    piece.to = end;
    piece.facilityOid = facilities_[label->facility].Index;
    piece.hierarchyValue = label->reportedHierarchyValue;
    piece.sequence = label->sequence;
    piece.direction = label->direction;
    *index = static_cast<int32_t>(reachedPieces_.count());
    // The index given back is the place the piece takes. RecordReached keeps it in the
    // half-reached list so that a label from the other end can still shorten the piece.
    return reachedPieces_.append(piece) ? S_OK : OutOfMemory();
}

// Records a stretch on an edge without locations and settles the overlap with the one from the
// other end. The first side to come is stored whole and remembered; the second is cut against it.
HRESULT ServiceAreaHierarchicalSearch::RecordReached(const Label* label) noexcept {
    const auto edge = static_cast<uint32_t>(label->edgeId);
    // Directions are 1 and 2, so the difference to 3 is the other one.
    const int32_t opposite = 3 - label->direction;
    int32_t index = -1;
    if (!settledEdges_[opposite - 1]->test(edge)) {
        HRESULT hr = AppendReachedPiece(label, label->endPosition, label->cost, &index);
        if (FAILED(hr)) {
            return hr;
        }
        // A label from the other end can still turn up after this. It then finds its direction
        // settled, records nothing and just expands its junction.
        if (!queuedEdges_[opposite - 1]->test(edge) && label->endPosition >= 1.0) {
            // Nothing comes from the other end: this side covers the edge.
            return settledEdges_[opposite - 1]->set(edge) ? S_OK : OutOfMemory();
        }
        // A stretch stopped inside the edge leaves the rest to a label from the other end, queued now or
        // later.
        HalfReachedList::Node* node = halfReached_.allocate_node();
        if (!node) {
            return OutOfMemory();
        }
        *node->key = HalfReached{static_cast<int64_t>(edge),
                                 label->startCost,
                                 label->cost,
                                 label->endPosition,
                                 index,
                                 label->direction};
        halfReached_.insert(node);
        return S_OK;
    }
    // Just the edge and the direction take part in the comparison; the other fields are fillers.
    HalfReached query{static_cast<int64_t>(edge), 0.0, 0.0, 0.0, -1, opposite};
    bool found = false;
    HalfReachedList::Node* node = halfReached_.find(&query, &found);
    Piece mine{static_cast<int64_t>(edge),
               label->startCost,
               label->cost,
               0.0,
               label->endPosition,
               0,
               0,
               0,
               label->direction};
    // There can be no node although the other direction is settled: ProcessLabel settles edges
    // below the level in companion networks without recording them. The new stretch is then stored
    // uncut.
    if (found) {
        const HalfReached other = *node->key;
        // Each stretch faces one other at most, so the node has served its purpose once it has
        // been copied.
        static_cast<void>(halfReached_.erase_current());
        Piece* recorded = other.piece >= 0 ? &reachedPieces_[static_cast<uint32_t>(other.piece)] : nullptr;
        // Two stretches that together cover the edge inside one break band make one whole-edge stretch.
        if (!breaks_.empty() && recorded && other.endPosition + label->endPosition <= 1.0 &&
            recorded->cost <= breaks_.back() && label->cost <= breaks_.back() &&
            BreakBand(recorded->cost) == BreakBand(recorded->startCost) &&
            BreakBand(label->cost) == BreakBand(label->startCost) &&
            BreakBand(recorded->cost) == BreakBand(label->startCost)) {
            // The stored piece keeps its facility and costs, and the new label adds no piece. With
            // breaks 10 and 20, stretches costing 12 to 15 and 16 to 18 lie in the same band and
            // merge.
            recorded->from = 0.0;
            recorded->to = 1.0;
            return S_OK;
        }
        Piece theirs{static_cast<int64_t>(edge),
                     other.startCost,
                     other.cost,
                     0.0,
                     other.endPosition,
                     0,
                     0,
                     0,
                     opposite};
        if (const HRESULT hr = CutFacing(&theirs, &mine); FAILED(hr)) {
            return hr;
        }
        // The cut may leave the stored piece without length; EmitPieces passes over it then.
        if (recorded) {
            recorded->to = theirs.to;
            recorded->cost = theirs.cost;
        }
    }
    // The index is not needed this time, because no third stretch can follow on this edge.
    return AppendReachedPiece(label, mine.to, mine.cost, &index);
}

// Cost of a piece at x, a position in the piece's own direction. Without cost barriers it grows
// evenly: from 10 at 0 to 20 at 1 it is 12.5 at 0.25. A piece without length has its start cost.
HRESULT ServiceAreaHierarchicalSearch::CostAlong(const Piece& piece, double x, double* cost) noexcept {
    if (costBarriers_) {
        double partial = 0.0;
        // Evaluated from the start of the piece, because the rate may change on the way.
        const HRESULT hr =
            PartialCost(piece.edgeId, piece.direction, piece.from, x, piece.startCost, &partial);
        *cost = piece.startCost + partial;
        return hr;
    }
    *cost = piece.to > piece.from ? piece.startCost + (piece.cost - piece.startCost) * (x - piece.from) /
                                                          (piece.to - piece.from)
                                  : piece.startCost;
    return S_OK;
}

// Cuts two pieces that run toward each other over one edge where their costs meet, so that each
// point goes to the side that reaches it more cheaply. The two directions must be opposite, as a
// position on one is 1 minus that position on the other.
HRESULT ServiceAreaHierarchicalSearch::CutFacing(Piece* a, Piece* b) noexcept {
    // Both ends in a's coordinates: a runs up to a->to, b comes down to 1 - b->to.
    const double aEnd = a->to;
    const double bEnd = 1.0 - b->to;
    // Pieces that do not meet, or just touch, stay as they are.
    if (!(aEnd > bEnd)) {
        return S_OK;
    }
    // Location pieces begin inside the edge, so the ends are held within the other piece before
    // its cost is asked for there.
    const double bEndOnA = std::max(bEnd, a->from);
    const double aEndOnB = std::max(1.0 - aEnd, b->from);
    double aAtB = 0.0;
    double bAtA = 0.0;
    HRESULT hr = CostAlong(*a, bEndOnA, &aAtB);
    if (FAILED(hr) || FAILED(hr = CostAlong(*b, aEndOnB, &bAtA))) {
        return hr;
    }
    // The first piece reaches the end of the second no sooner than the second does, so it loses
    // the whole overlap. With costs 20 to 30 against 0 to 10 on a full edge, its end moves to 0.
    if (aAtB >= b->cost) {
        a->to = bEndOnA;
        a->cost = aAtB;
        return S_OK;
    }
    // The mirrored case: the second piece loses the overlap and the first stays whole.
    if (bAtA >= a->cost) {
        b->to = aEndOnB;
        b->cost = bAtA;
        return S_OK;
    }
    if (!costBarriers_) {
        // Both costs are straight lines, so they cross at the share t of the overlap. With 0 to 10
        // against 4 to 14 on a full edge, t is 14 / (6 + 14) = 0.7, the cut lies at 0.7, and both
        // sides cost 7 there.
        const double t = (b->cost - aAtB) / ((a->cost - bAtA) + (b->cost - aAtB));
        const double cut = (1.0 - t) * bEndOnA + t * aEnd;
        const double cost = (1.0 - t) * aAtB + t * a->cost;
        a->to = cut;
        a->cost = cost;
        b->to = 1.0 - cut;
        b->cost = cost;
        return S_OK;
    }
    // With cost barriers costs are not linear along the edge: halve toward the point of equal cost.
    double lo = bEndOnA;
    double hi = aEnd;
    double costA = aAtB;
    double costB = b->cost;
    for (;;) {
        const double mid = 0.5 * (lo + hi);
        // Ends when the midpoint coincides with a bound, that is when no double lies between them.
        // Halving guarantees that this happens.
        if (!(mid > lo && mid < hi)) {
            break;
        }
        double atA = 0.0;
        double atB = 0.0;
        if (FAILED(hr = CostAlong(*a, mid, &atA)) || FAILED(hr = CostAlong(*b, 1.0 - mid, &atB))) {
            return hr;
        }
        // The costs are kept along with lo, so the results below need no further evaluation.
        if (atA < atB) {
            lo = mid;
            costA = atA;
            costB = atB;
        } else {
            hi = mid;
        }
    }
    a->to = lo;
    a->cost = costA;
    b->to = 1.0 - lo;
    b->cost = costB;
    return S_OK;
}

// ---- Location pieces

HRESULT ServiceAreaHierarchicalSearch::SweepDirection(int32_t direction) noexcept {
    // Carries the cheapest arrival from location to location in one direction. Say the edge costs
    // 8 evenly, with along seeds at 0.25 with start cost 0 and at 0.75 with 9. The first reaches
    // 0.75 at 4, which beats 9, so it takes over the second piece, from 4 to 6.
    const auto n = static_cast<int64_t>(locationPieces_.count());
    // Pieces of the two directions alternate. Along ones are walked upward from index 0, against
    // ones downward from the last index, which is odd because the pieces come in pairs.
    const int64_t step = direction == 1 ? 2 : -2;

    // The arrival in force: where it stands, at what cost, where its stretch ends, and whom the
    // pieces it takes over are credited to.
    struct Reach {
        bool valid = false;
        double at = 0.0;
        double cost = 0.0;
        double end = 0.0;
        double endCost = 0.0;
        int32_t facilityOid = 0;
        int32_t hierarchyValue = 0;
        int32_t sequence = 0;
    } reach;

    for (int64_t i = direction == 1 ? 0 : n - 1; i >= 0 && i < n; i += step) {
        Piece& piece = locationPieces_[static_cast<uint32_t>(i)];
        // A piece's own arrival wins ties with the carried one. When nothing is carried and the
        // piece is unreached, the new reach is invalid.
        if (!reach.valid || piece.startCost <= reach.cost) {
            const bool valid = piece.startCost != DBL_MAX;
            reach = {valid,      piece.from,        piece.startCost,      piece.to,
                     piece.cost, piece.facilityOid, piece.hierarchyValue, piece.sequence};
        } else {
            // The carried arrival is cheaper than the piece's own, or the piece had none, so the
            // piece passes to the carried facility with its costs and sequence.
            piece.startCost = reach.cost;
            piece.to = reach.end;
            piece.cost = reach.endCost;
            piece.facilityOid = reach.facilityOid;
            piece.hierarchyValue = reach.hierarchyValue;
            piece.sequence = reach.sequence;
        }
        const int64_t next = i + step;
        // The reach ends with the edge or before the next location. A stretch that just arrives at
        // the location still goes on.
        if (!reach.valid || next < 0 || next >= n ||
            locationPieces_[static_cast<uint32_t>(next)].edgeId != piece.edgeId ||
            reach.end < locationPieces_[static_cast<uint32_t>(next)].from) {
            reach.valid = false;
            continue;
        }
        // The reach goes on past the next location: this piece ends there.
        const double at = locationPieces_[static_cast<uint32_t>(next)].from;
        double partial = 0.0;
        if (const HRESULT hr = PartialCost(piece.edgeId, direction, reach.at, at, reach.cost, &partial);
            FAILED(hr)) {
            return hr;
        }
        piece.to = at;
        piece.cost = reach.cost + partial;
        // The facility, the sequence and the end of the stretch stay in the reach, since the same
        // arrival continues from the location.
        reach.at = at;
        reach.cost = piece.cost;
    }
    return S_OK;
}

// Both directions are swept before the pairs are compared, because the cut needs the final costs
// of both pieces.
HRESULT ServiceAreaHierarchicalSearch::SweepLocationPieces() noexcept {
    HRESULT hr = SweepDirection(1);
    if (FAILED(hr) || FAILED(hr = SweepDirection(2))) {
        return hr;
    }
    const auto reached = [](const Piece& p) {
        return p.startCost != DBL_MAX && p.to > p.from;
    };
    // An index and its successor are the along and the against piece over the same stretch.
    for (uint32_t i = 0; i + 1 < locationPieces_.count(); i += 2) {
        Piece& along = locationPieces_[i];
        Piece& against = locationPieces_[i + 1];
        if (reached(along) && reached(against) && FAILED(hr = CutFacing(&along, &against))) {
            return hr;
        }
        // Tested again because the cut may have taken the whole length of one of the two.
        if (reached(along) && FAILED(hr = EmitPiece(along))) {
            return hr;
        }
        if (reached(against) && FAILED(hr = EmitPiece(against))) {
            return hr;
        }
    }
    return S_OK;
}

// ---- Result records

HRESULT ServiceAreaHierarchicalSearch::EmitPieces() noexcept {
    // Turns the reached pieces into result records and spends the progress steps that the
    // expansion left over. Location pieces were written before this by SweepLocationPieces.
    const uint32_t count = reachedPieces_.count();
    const int32_t remaining = progressor_ ? std::max(0, progressSteps_ - progressTaken_) : 0;
    // For 10 pieces and 4 remaining steps the stride is 2, with steps after pieces 2, 4, 6 and 8.
    // With fewer pieces than steps it is 1. A stride of 0 means no stepping and keeps the division
    // below from being reached.
    const uint32_t stride =
        remaining > 0 ? std::max<uint32_t>(1, count / static_cast<uint32_t>(remaining)) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Piece& piece = reachedPieces_[i];
        if (piece.to > piece.from) {
            if (const HRESULT hr = EmitPiece(piece); FAILED(hr)) {
                return hr;
            }
        }
        // The count of pieces drives the steps, including pieces too short to be written.
        if (stride > 0 && (i + 1) % stride == 0 && progressTaken_ < progressSteps_) {
            static_cast<void>(progressor_->Step());
            ++progressTaken_;
        }
    }
    // Makes up for steps that the stride did not reach, so a successful run has taken the full
    // number.
    while (progressor_ && progressTaken_ < progressSteps_) {
        static_cast<void>(progressor_->Step());
        ++progressTaken_;
    }
    return S_OK;
}

// A point at fraction f on the straight line between the two end junctions, not on the shape of
// the edge. With x from 0 to 8, f = 0.25 gives 2. EmitPiece must have loaded the coordinates
// first.
void ServiceAreaHierarchicalSearch::InterpolatePoint(double f, double* x, double* y) const noexcept {
    *x = f * farX_ + (1.0 - f) * nearX_;
    *y = f * farY_ + (1.0 - f) * nearY_;
}

HRESULT ServiceAreaHierarchicalSearch::AppendRecord(const ServiceAreaSearchRecord& record) noexcept {
    return results_->append(record) ? S_OK : OutOfMemory();
}

// Writes one piece as one or more records that join end to end. It overwrites junction_,
// farJunction_ and the near and far coordinates.
HRESULT ServiceAreaHierarchicalSearch::EmitPiece(const Piece& piece) noexcept {
    if (!(piece.to > piece.from)) {
        return S_OK;
    }
    // Asked for in the piece's direction, so the near junction is where the traversal starts and
    // fractions count from it.
    HRESULT hr = forwardStar_->QueryEdge(static_cast<LONG>(piece.edgeId), piece.direction, pieceEdge_.Get());
    if (FAILED(hr) || FAILED(hr = pieceEdge_->QueryJunctions(junction_.Get(), farJunction_.Get())) ||
        FAILED(hr = junction_->QueryPoint(point_.Get())) ||
        FAILED(hr = point_->QueryCoords(&nearX_, &nearY_)) ||
        FAILED(hr = farJunction_->QueryPoint(point_.Get())) ||
        FAILED(hr = point_->QueryCoords(&farX_, &farY_))) {
        return hr;
    }
    double length = 0.0;
    // The edge's full length, shared out among the records by their fractions. Without a length
    // attribute it stays 0, as do the record lengths.
    if (lengthId_ >= 0) {
        HxCore::Variant value;
        if (FAILED(hr = pieceEdge_->AttributeValue(lengthId_, &value)) ||
            FAILED(hr = ValueAsDouble(&value, &length))) {
            return hr;
        }
    }
    LONG source = 0;
    LONG oid = 0;
    if (FAILED(hr = pieceEdge_->get_SourceID(&source)) || FAILED(hr = pieceEdge_->get_SourceOID(&oid))) {
        return hr;
    }
    // One record is reused for the whole piece: these fields stay the same, while open and close
    // refill the rest before each append.
    ServiceAreaSearchRecord record;
    record.HierarchyValue = piece.hierarchyValue;
    record.FacilityObjectID = static_cast<uint32_t>(piece.facilityOid);
    record.SourceOID = oid;
    record.SourceID = source;
    record.Sequence = piece.sequence;
    // Opens a record at fraction f with cost s.
    const auto open = [&](double f, double s) noexcept {
        record.FromCost = s;
        InterpolatePoint(f, &record.FromX, &record.FromY);
        return pieceEdge_->SourcePositionAtFraction(f, &record.FromPosition);
    };
    // Closes it at fraction t with cost c and appends it.
    double openedAt = piece.from;
    const auto close = [&](double t, double c) noexcept {
        record.ToCost = c;
        InterpolatePoint(t, &record.ToX, &record.ToY);
        // Uses the start of the open record, so openedAt may be moved on only after the record has
        // been closed.
        record.Length = (t - openedAt) * length;
        HRESULT got = pieceEdge_->SourcePositionAtFraction(t, &record.ToPosition);
        return SUCCEEDED(got) ? AppendRecord(record) : got;
    };
    if (FAILED(hr = open(piece.from, piece.startCost))) {
        return hr;
    }
    LONG count = 0;
    if (costBarriers_) {
        if (FAILED(hr = intervals_->RemoveAll()) ||
            FAILED(hr = forwardStar_->QueryEdgeIntervals(static_cast<LONG>(piece.edgeId), piece.direction,
                                                         impedanceId_, intervals_.Get())) ||
            FAILED(hr = intervals_->get_Count(&count))) {
            return hr;
        }
    }
    // Cost changes split the stretch where they begin and end, so each record has one cost rate.
    for (LONG k = 0; k + 1 < count; k += 2) {
        double low = 0.0;
        double high = 0.0;
        if (FAILED(hr = intervals_->get_Element(k, &low)) ||
            FAILED(hr = intervals_->get_Element(k + 1, &high))) {
            return hr;
        }
        // Skips empty intervals and those that end before the open record begins, for example ones
        // that lie ahead of a piece starting inside the edge.
        if (!(high > low) || high <= openedAt) {
            continue;
        }
        // No split is needed at or beyond the end of the piece; the final close covers what is
        // left.
        if (high >= piece.to) {
            break;
        }
        double partial = 0.0;
        // Measured from the start of the piece and not from the last split, so rounding does not
        // add up over many intervals.
        if (FAILED(hr = PartialCost(piece.edgeId, piece.direction, piece.from, high, piece.startCost,
                                    &partial)) ||
            FAILED(hr = close(high, piece.startCost + partial))) {
            return hr;
        }
        // The next record begins at the position and cost where the last one ended, which leaves
        // no gap between them.
        openedAt = high;
        if (FAILED(hr = open(high, piece.startCost + partial))) {
            return hr;
        }
    }
    // Whatever the intervals cover, the record runs to the end of the stretch.
    return close(piece.to, piece.cost);
}

}  // namespace meridane
