// The barrier search of the hierarchical mode: around every barrier element a small Dijkstra search on the
// unrestricted network marks the nearest edges as unscaled and has the searches query every level at the
// junctions it reaches, so that a search that climbed to the important roads still sees the detour around a
// barrier beside them. Also the hierarchy values of locations, which raise the level hint of a solve.

#include <algorithm>

#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "search/MultiAStarEngine.h"

namespace meridane {

namespace {

// The pages of the junction level tables.
constexpr int32_t kLevelPageSize = 4096;

// A hierarchy attribute's value, unclamped: 1 when it is not a number above 1.
HRESULT RawHierarchyValue(INetworkElement* element,
                          int32_t attribute,
                          HxCore::Variant* value,
                          int32_t* level) noexcept {
    *level = 1;
    // The caller hands in a scratch variant that is used again for the next element, so the old
    // content is released before the attribute is read into it.
    value->Clear();
    const HRESULT hr = element->AttributeValue(attribute, value);
    if (FAILED(hr)) {
        return hr;
    }
    // Integers below 1 become 1, and fractions are cut off: 3.7 gives 3. A double of 2147483647 or
    // more is set to 2147483647, because converting it to a 32-bit integer would be undefined. NaN
    // fails the comparison with 1.0 and, like a variant of another type, leaves the level at 1.
    if (value->vt == VT_I4) {
        *level = std::max(value->lVal, LONG{1});
    } else if (value->vt == VT_R8 && value->dblVal > 1.0) {
        *level = value->dblVal < 2147483647.0 ? static_cast<int32_t>(value->dblVal) : 2147483647;
    }
    return S_OK;
}

// Both sides are switched on, so that LocationHierarchyValue reads a barrier edge in both
// directions and takes the larger value.
solver::SearchLocation BarrierLocation(int32_t elementType, int32_t eid) noexcept {
    solver::SearchLocation location;
    location.ElementType = elementType;
    location.ElementEID = eid;
    location.SideAlong = location.SideAgainst = 1;
    location.Position = 0.0;
    location.Cutoff = DBL_MAX;
    return location;
}

// A null list counts as empty, which lets the loops over the barrier lists dereference the pointer
// without a check of their own.
uint32_t BarrierCount(const MultiAStarEngine::EidList* list) noexcept {
    return list ? list->count() : 0;
}

// The ids of the forward star's restriction attributes, in their order.
HRESULT ReadRestrictions(IForwardStar* forwardStar, EngineVector<int32_t>* ids) noexcept {
    LONG count = 0;
    HRESULT hr = forwardStar->get_RestrictionAttributeCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    // Room for all ids is reserved here because the push_back below stands outside the try block:
    // an allocation failing there would leave a noexcept function and end the process. A negative
    // count reserves nothing, and the loop then does not run.
    try {
        ids->reserve(static_cast<size_t>(std::max(count, LONG{0})));
    } catch (const std::bad_alloc&) {
        ClearSolverError();
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, nullptr);
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkAttribute> attribute;
        LONG id = -1;
        if (FAILED(hr = forwardStar->get_RestrictionAttribute(i, attribute.GetAddressOf())) ||
            FAILED(hr = attribute->get_ID(&id))) {
            return hr;
        }
        ids->push_back(id);
    }
    return S_OK;
}

// Adds the restrictions back in their order; every one is tried, the first failure is the answer.
HRESULT PutRestrictionsBack(IForwardStar* forwardStar,
                            INetwork* network,
                            std::span<const int32_t> ids) noexcept {
    HRESULT first = S_OK;
    for (const int32_t id : ids) {
        ComPtr<INetworkAttribute> attribute;
        HRESULT hr = network->get_AttributeByID(id, attribute.GetAddressOf());
        // An attribute that can't be looked up is passed over and the loop goes on. With ids 4, 5
        // and 6 and a failing lookup of 5, 4 and 6 are still added and the result for 5 is
        // returned.
        if (SUCCEEDED(hr)) {
            hr = forwardStar->AddRestrictionAttribute(attribute.Get());
        }
        first = FAILED(first) ? first : hr;
    }
    return first;
}

}  // namespace

HRESULT MultiAStarEngine::CreateBarrierTables() noexcept {
    // The ids index the bitmaps directly, so the size is the highest id plus one: a MaxEdgeEID of
    // 99 needs 100 bits for the ids 0 to 99.
    const auto edgeBits = static_cast<uint32_t>(MaxEdgeEID) + 1;
    try {
        barrierRecordPool_ = std::make_unique<RecordPool>(sizeof(BarrierRecord), RecordHeap);
        barrierQueue_ = std::make_unique<BarrierQueue>();
        // For the barrier bitmaps, side 0 holds the edges reached in direction 1 and side 1 the
        // others; MarkBarrierRecord picks the side by that rule.
        for (int32_t side = 0; side < 2; ++side) {
            BarrierUnscaledEdges[side] = std::make_unique<PagedBitMap>(edgeBits, BitMapHeap);
            UnscaledEdges[side] = std::make_unique<PagedBitMap>(edgeBits, BitMapHeap);
        }
        DestJunctionQueryLevel =
            std::make_unique<SparsePagedArray<int32_t>>(MaxJunctionEID + 1, kLevelPageSize, 0);
        OriginJunctionQueryLevel =
            std::make_unique<SparsePagedArray<int32_t>>(MaxJunctionEID + 1, kLevelPageSize, 0);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    // A constructor that returned without throwing is not proof enough here: the bitmaps and the
    // queue report a missing allocation through their state, so both are asked before the tables
    // count as usable.
    for (int32_t side = 0; side < 2; ++side) {
        if (!BarrierUnscaledEdges[side]->has_page_table() || !UnscaledEdges[side]->has_page_table()) {
            return OutOfMemory();
        }
    }
    return barrierQueue_->ok() ? S_OK : OutOfMemory();
}

// The value is the largest one found: over the switched-on directions of an edge, or over the
// usable edges at a junction. It starts at 1, which is also the answer without a hierarchy
// attribute or when nothing qualifies. The reads go through the engine's shared edge, junction and
// variant buffers, so a caller must not expect those to survive the call.
HRESULT MultiAStarEngine::LocationHierarchyValue(const solver::SearchLocation& location,
                                                 int32_t* value) noexcept {
    *value = 1;
    if (HierAttributeID < 0) {
        return S_OK;
    }
    int32_t level = 1;
    HRESULT hr = S_OK;
    if (location.ElementType == solver::SearchLocation::kEdge) {
        // Direction 1 belongs to SideAlong and direction 2 to SideAgainst. A side that is off is
        // not read, so an edge location with both sides off gives 1.
        for (int32_t direction = 1; direction <= 2; ++direction) {
            if ((direction == 1 ? location.SideAlong : location.SideAgainst) == 0) {
                continue;
            }
            INetworkEdge* edge = edges_[3].Get();
            if (FAILED(hr =
                           ForwardStar->QueryEdge(static_cast<LONG>(location.ElementEID), direction, edge)) ||
                FAILED(hr = RawHierarchyValue(edge, HierAttributeID, &scratch_[0], &level))) {
                return hr;
            }
            *value = std::max(*value, level);
        }
        return S_OK;
    }
    INetworkJunction* junction = junctions_[1].Get();
    LONG count = 0;
    if (FAILED(hr = ForwardStar->QueryJunction(static_cast<LONG>(location.ElementEID), junction)) ||
        FAILED(hr = ForwardStar->QueryAdjacencies(junction, nullptr, nullptr, adjacencies_.Get())) ||
        FAILED(hr = adjacencies_->get_Count(&count))) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        double from = 0.0;
        double to = 0.0;
        INetworkEdge* edge = edges_[0].Get();
        if (FAILED(hr = adjacencies_->QueryEdge(i, edge, &from, &to)) ||
            FAILED(hr = edge->AttributeValue(AttributeIDs[0], &scratch_[1]))) {
            return hr;
        }
        // An edge with a negative impedance can't be travelled and must not raise the value, the
        // same rule by which ExpandBarrierRecord drops edges. With edges of levels 2, 5 and 3,
        // where the second has impedance -1, the junction's value is 3.
        const VARIANT& impedance = scratch_[1];
        if (impedance.vt == VT_R8 && impedance.dblVal < 0.0) {
            continue;
        }
        if (FAILED(hr = RawHierarchyValue(edge, HierAttributeID, &scratch_[0], &level))) {
            return hr;
        }
        *value = std::max(*value, level);
    }
    return S_OK;
}

// The hint only ever grows here: from 2, a location of value 4 raises it to 4, and a following one
// of value 3 leaves it there. A failed read leaves it unchanged.
HRESULT MultiAStarEngine::RaiseLevelHint(const solver::SearchLocation& location) noexcept {
    int32_t value = 1;
    const HRESULT hr = LocationHierarchyValue(location, &value);
    if (SUCCEEDED(hr)) {
        HierMaxAttrValHint = std::max(HierMaxAttrValHint, value);
    }
    return hr;
}

// The forward star has to be prepared first, since the hierarchy values are read through it. The
// first failure ends the pass, and the hint then keeps what earlier barriers already raised.
HRESULT MultiAStarEngine::PrepareBarriers(const EidList* junctionBarriers,
                                          const EidList* edgeBarriers) noexcept {
    HRESULT hr = PrepareForwardStar(VARIANT_TRUE);
    if (FAILED(hr)) {
        return hr;
    }
    for (const auto& [list, type] : {std::pair{junctionBarriers, solver::SearchLocation::kJunction},
                                     std::pair{edgeBarriers, solver::SearchLocation::kEdge}}) {
        for (uint32_t i = 0; i < BarrierCount(list); ++i) {
            if (FAILED(hr = RaiseLevelHint(BarrierLocation(type, (*list)[i])))) {
                return hr;
            }
        }
    }
    return S_OK;
}

HRESULT MultiAStarEngine::BarrierSearch(const EidList* junctionBarriers,
                                        const EidList* edgeBarriers,
                                        int32_t minScannedCount,
                                        int32_t maxDepth,
                                        ITrackCancel* cancelTracker) noexcept {
    // Without barriers the function leaves before the timer, the log or the forward star is
    // touched.
    if (BarrierCount(junctionBarriers) + BarrierCount(edgeBarriers) == 0) {
        return S_OK;
    }
    BarrierSearchTimer.Start();
    if (WriteLogs) {
        WriteLogSection("BarrierSearch");
    }
    if (DumpShapefiles) {
        CreateBarrierRecordClass(u"BarrierRecords");
    }

    // The searches run on the network without restrictions and without the forward star's U-turn setting.
    // Both are put back on every way out, a failed or cancelled search included, so that the origin searches
    // and the caller see the forward star as it was given.
    EngineVector<int32_t> restrictions;
    LONG setting = 0;
    // Both settings are read before either is changed, so a failure up to this point has nothing
    // to put back and only the timer must be stopped.
    HRESULT hr = ReadRestrictions(ForwardStar.Get(), &restrictions);
    if (FAILED(hr) || FAILED(hr = ForwardStar->get_Backtrack(&setting))) {
        BarrierSearchTimer.Stop();
        return hr;
    }
    hr = ForwardStar->RemoveRestrictionAttributes();
    // Remembered separately because hr goes on to carry the result of later steps. The
    // restrictions are added back only when they were really taken off.
    const bool removed = SUCCEEDED(hr);
    if (SUCCEEDED(hr)) {
        hr = ForwardStar->put_Backtrack(0);
    }
    if (SUCCEEDED(hr)) {
        hr = SearchBarriers(junctionBarriers, edgeBarriers, minScannedCount, maxDepth, cancelTracker);
    }
    // SearchBarriers can fail before its first search, so the working state is cleared here as
    // well and not just at the end of each barrier's search.
    ClearBarrierSearch();
    HRESULT restored = removed ? PutRestrictionsBack(ForwardStar.Get(), Network.Get(), restrictions) : S_OK;
    const HRESULT reset = ForwardStar->put_Backtrack(setting);
    // The restrictions' failure comes before that of the U-turn setting, but both steps have been
    // tried by now.
    restored = FAILED(restored) ? restored : reset;
    // Adjacencies gathered while the restrictions were off would be wrong for a forward star that
    // has them again.
    DropAdjacencyCache(&BarrierFStarStats);
    BarrierSearchTimer.Stop();
    // The search's own failure outranks one from putting the settings back: a cancelled search
    // reports the cancellation even if a restriction could not be added again.
    return FAILED(hr) ? hr : restored;
}

HRESULT MultiAStarEngine::SearchBarriers(const EidList* junctionBarriers,
                                         const EidList* edgeBarriers,
                                         int32_t minScannedCount,
                                         int32_t maxDepth,
                                         ITrackCancel* cancelTracker) noexcept {
    HRESULT hr = SetTraversalDirection(VARIANT_TRUE);
    if (FAILED(hr)) {
        return hr;
    }
    // The three switches are the same for every barrier, so they are set once ahead of the loops.
    // Nothing in this function sets them back.
    WholeEdgesOnly = 1;
    AdjacencyCacheOn = 0;
    TimeDependentEval = 0;
    for (const auto& [list, type] : {std::pair{junctionBarriers, solver::SearchLocation::kJunction},
                                     std::pair{edgeBarriers, solver::SearchLocation::kEdge}}) {
        for (uint32_t i = 0; i < BarrierCount(list); ++i) {
            if (FAILED(hr = SearchFromBarrier(BarrierLocation(type, (*list)[i]), minScannedCount, maxDepth,
                                              cancelTracker))) {
                return hr;
            }
        }
    }
    return S_OK;
}

// Runs one barrier's search: seed the queue, then pop, mark and expand records until the queue is
// empty, enough edges are marked, or a step fails or is cancelled. The marks in the unscaled
// bitmaps and the query level tables stay and add up over all barriers; the rest is cleared at the
// end.
HRESULT MultiAStarEngine::SearchFromBarrier(const solver::SearchLocation& barrier,
                                            int32_t minScannedCount,
                                            int32_t maxDepth,
                                            ITrackCancel* cancelTracker) noexcept {
    HRESULT hr = SeedBarrierElement(barrier);
    int32_t popped = 0;
    while (SUCCEEDED(hr)) {
        if (FAILED(hr = PollCancel(cancelTracker))) {
            break;
        }
        BarrierRecord* record = nullptr;
        // The pointer stays null when the queue is empty. That is a normal end and returns
        // success, also for a barrier that seeded nothing.
        barrierQueue_->pop(&record);
        if (!record) {
            break;
        }
        if (KeepRecordLists) {
            try {
                keptBarrierRecords_.push_back(record);
            } catch (const std::bad_alloc&) {
                // The dump misses the record; the search goes on.
            }
        }
        ++popped;
        // The count is tested after marking, so a minScannedCount of 3 marks three edges and stops
        // before the third is expanded. The count is at least 1 here, so 0 or a negative number
        // never matches and leaves the depth and the queue to end the search.
        if (FAILED(hr = MarkBarrierRecord(record)) || popped == minScannedCount) {
            break;
        }
        // A record is marked but not expanded when it reaches no junction, when that junction was
        // already expanded, or at the depth limit. Seeded records have depth 1, so a maxDepth of 2
        // marks edges up to two steps from the seeds. A maxDepth of 0 matches no record and so
        // sets no limit.
        const int64_t junction = record->ToJuncEID;
        if (junction < 0 || ScannedJunctions->test(static_cast<uint32_t>(junction)) ||
            record->Depth == static_cast<uint32_t>(maxDepth)) {
            continue;
        }
        if (FAILED(hr = ExpandBarrierRecord(record, junction))) {
            break;
        }
        // Set once the junction's edges are queued, so that a later record arriving at the same
        // junction is marked without queueing them again.
        if (!ScannedJunctions->set(static_cast<uint32_t>(junction))) {
            hr = OutOfMemory();
        }
    }
    // The dump has to come before the clearing, which empties the list of kept records and resets
    // the pool they live in.
    if (DumpShapefiles) {
        WriteBarrierRecords(u"BarrierRecords");
    }
    ClearBarrierSearch();
    return hr;
}

// The popped record's edge becomes unscaled in both directions (and, for the barrier searches' own count,
// in its direction), and the junction it reaches is queried at least at its level by both searches.
HRESULT MultiAStarEngine::MarkBarrierRecord(const BarrierRecord* record) noexcept {
    // Settled by direction: the same edge may still be reached and marked the other way round.
    // IsEdgeSettled keeps this direction from being queued again.
    const HRESULT hr = SettledEdgeSet->add(static_cast<uint32_t>(record->EdgeEID),
                                           static_cast<uint32_t>(record->Direction), 0);
    if (FAILED(hr)) {
        return hr;
    }
    // A record on edge 7 in direction 2 sets bit 7 in both UnscaledEdges bitmaps, but only in the
    // second of the BarrierUnscaledEdges pair.
    const auto edge = static_cast<uint32_t>(record->EdgeEID);
    if (!UnscaledEdges[0]->set(edge) || !UnscaledEdges[1]->set(edge) ||
        !BarrierUnscaledEdges[record->Direction == 1 ? 0 : 1]->set(edge)) {
        return OutOfMemory();
    }
    // A record that ends at no passable junction marks its edge only; its id of -1 must not reach
    // the level tables.
    if (record->ToJuncEID >= 0) {
        const auto junction = static_cast<int32_t>(record->ToJuncEID);
        try {
            // The maximum keeps a level set earlier, by this barrier or another one: a junction at
            // 3 stays at 3 when a record of level 1 arrives, and one at 2 rises to 3 with a record
            // of level 3.
            for (auto* levels : {DestJunctionQueryLevel.get(), OriginJunctionQueryLevel.get()}) {
                levels->set(junction, std::max(levels->get(junction), record->HierLevel));
            }
        } catch (const std::bad_alloc&) {
            return OutOfMemory();
        }
    }
    if (WriteLogs) {
        FormatLogLine("Marking barrier edge: EID %lld %s  Level %ld  junction: EID %lld",
                      static_cast<long long>(record->EdgeEID), EdgeDirectionText(record->Direction),
                      static_cast<long>(record->HierLevel), static_cast<long long>(record->ToJuncEID));
        WriteLogLine(false);
    }
    return S_OK;
}

// Fills the queue for one barrier. An edge barrier starts from its two end junctions. A junction
// barrier starts from its neighbours and not from itself, so the search begins on the far side of
// the adjoining edges.
HRESULT MultiAStarEngine::SeedBarrierElement(const solver::SearchLocation& barrier) noexcept {
    const auto eid = static_cast<LONG>(barrier.ElementEID);
    HRESULT hr = S_OK;
    if (barrier.ElementType == solver::SearchLocation::kEdge) {
        INetworkEdge* edge = edges_[3].Get();
        int32_t level = 1;
        if (FAILED(hr = ForwardStar->QueryEdge(eid, 1, edge)) ||
            FAILED(hr = RawHierarchyValue(edge, HierAttributeID, &scratch_[0], &level))) {
            return hr;
        }
        // A barrier on the lowest level is seen by every search at full detail.
        if (std::min(level, HierLevelCount) >= HierLevelCount) {
            // With a HierLevelCount of 3, an edge of level 3 or above ends here, while levels 1
            // and 2 go on to be seeded. The queue stays empty, so the caller's loop finishes at
            // its first pop.
            return S_OK;
        }
        // The ids are copied out because SeedBarrierJunctions loads each junction into
        // junctions_[2] again and would overwrite the first end.
        LONG ends[2] = {-1, -1};
        if (FAILED(hr = edge->QueryJunctions(junctions_[2].Get(), junctions_[3].Get())) ||
            FAILED(hr = junctions_[2]->get_EID(&ends[0])) || FAILED(hr = junctions_[3]->get_EID(&ends[1]))) {
            return hr;
        }
        return SeedBarrierJunctions(ends);
    }
    // A junction barrier: the junctions across each of its edges.
    INetworkJunction* junction = junctions_[1].Get();
    LONG count = 0;
    if (FAILED(hr = ForwardStar->QueryJunction(eid, junction)) ||
        FAILED(hr = ForwardStar->QueryAdjacencies(junction, nullptr, nullptr, adjacencies_.Get())) ||
        FAILED(hr = adjacencies_->get_Count(&count))) {
        return hr;
    }
    EngineVector<LONG> neighbours;
    try {
        neighbours.reserve(static_cast<size_t>(count));
        for (LONG i = 0; i < count; ++i) {
            // The call needs this flag, but its value is not used here: SeedBarrierJunction asks
            // the forward star itself whether a junction is restricted.
            VARIANT_BOOL restricted = VARIANT_FALSE;
            LONG neighbour = -1;
            if (FAILED(hr = adjacencies_->QueryToJunction(i, junctions_[0].Get(), &restricted)) ||
                FAILED(hr = junctions_[0]->get_EID(&neighbour))) {
                return hr;
            }
            neighbours.push_back(neighbour);
        }
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    // Two parallel edges put the same neighbour in the list twice. The second one is found already
    // scanned and adds nothing.
    return SeedBarrierJunctions(neighbours);
}

// The seeds query adjacencies themselves, so the junctions are read whole first.
HRESULT MultiAStarEngine::SeedBarrierJunctions(std::span<const LONG> junctionEIDs) noexcept {
    for (const LONG eid : junctionEIDs) {
        HRESULT hr = ForwardStar->QueryJunction(eid, junctions_[2].Get());
        if (FAILED(hr) || FAILED(hr = SeedBarrierJunction(junctions_[2].Get()))) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT MultiAStarEngine::SeedBarrierJunction(INetworkJunction* junction) noexcept {
    VARIANT_BOOL restricted = VARIANT_FALSE;
    LONG eid = -1;
    HRESULT hr = ForwardStar->IsRestricted(junction, &restricted);
    if (FAILED(hr) || FAILED(hr = junction->get_EID(&eid))) {
        return hr;
    }
    // A restricted junction is no starting point. One already scanned has been seeded from another
    // edge of the same barrier.
    if (restricted != VARIANT_FALSE || ScannedJunctions->test(static_cast<uint32_t>(eid))) {
        return S_OK;
    }
    // Marked before its edges are queued, so that a path leading back to the seed does not expand
    // it a second time.
    if (!ScannedJunctions->set(static_cast<uint32_t>(eid))) {
        return OutOfMemory();
    }
    try {
        // A seed lies right beside the barrier, so it gets the full level count in both tables,
        // whereas a junction reached later gets the level of the edge leading to it.
        DestJunctionQueryLevel->set(eid, HierLevelCount);
        OriginJunctionQueryLevel->set(eid, HierLevelCount);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    // Without a parent the new records start at cost 0 and depth 1.
    return ExpandBarrierRecord(nullptr, eid);
}

// Queues a record for each usable edge leaving the junction. The parent is the record that arrived
// there, or null for a seed; it must still be in the pool, since the new records point back to it.
HRESULT MultiAStarEngine::ExpandBarrierRecord(BarrierRecord* parent, int64_t junctionEID) noexcept {
    // The parent's end impedance is charged only when the path goes on through the junction, not
    // in the parent's own cost. A parent of cost 10 with end impedance 2 and an edge of cost 5
    // gives 17; from a seed the same edge costs 5.
    const double baseCost = parent ? parent->Cost + parent->EndImpedance : 0.0;
    const uint32_t depth = parent ? parent->Depth + 1 : 1;
    // The adjacency query reads the arrival of a search record.
    SearchRecord arrival{};
    if (parent) {
        arrival.EdgeEID = parent->EdgeEID;
        arrival.Direction = parent->Direction;
        arrival.LastExtEdgeEID = -1;
        arrival.ToJuncEID = parent->ToJuncEID;
        arrival.Position = parent->Position;
    }
    AdjacencyEntry* list = nullptr;
    uint16_t restricted = 0;
    // The buffer is shared and may hold values from the previous expansion, so it is zeroed before
    // the query gets it.
    std::fill(accumulator2_.begin(), accumulator2_.end(), 0.0);
    // The full level count is passed so that the small search sees edges of every level, not just
    // the important roads.
    HRESULT hr = QueryAdjacencies(parent ? &arrival : nullptr, junctionEID, HierLevelCount,
                                  accumulator2_.data(), &list, &restricted, &BarrierFStarStats);
    if (FAILED(hr)) {
        return hr;
    }
    const auto n = static_cast<int32_t>(N());
    for (const AdjacencyEntry* e = list; e; e = e->Next) {
        const double edgeCost = e->EdgeValues(n)[0];
        // Negative cost means the edge can't be travelled. A settled edge was already popped and
        // marked in this direction, so a new record for it would be wasted.
        if (edgeCost < 0.0 || IsEdgeSettled(e->EdgeEID, e->Direction, -1, 0)) {
            continue;
        }
        auto* record = static_cast<BarrierRecord*>(barrierRecordPool_->allocate());
        if (!record) {
            return OutOfMemory();
        }
        // Any negative junction id is stored as -1 with an end impedance of 0, and the junction
        // values are not read in that case. The edge is still queued and marked, but the search
        // does not continue beyond it.
        const bool passable = e->JunctionEID >= 0;
        *record = {e->EdgeEID,
                   -1,
                   e->Direction,
                   0,
                   -1.0,
                   passable ? e->JunctionEID : -1,
                   e->Level,
                   parent,
                   ++nextAllocID_,
                   depth,
                   baseCost + edgeCost,
                   passable ? e->JunctionValues(n)[0] : 0.0};
        BarrierRecord* existing = nullptr;
        int32_t status = BarrierQueue::kStatusKept;
        // After a failed insert the queue does not own the record, so it goes back to the pool
        // here.
        if (FAILED(hr = barrierQueue_->insert(record, &existing, &status))) {
            barrierRecordPool_->release(record);
            return OutOfMemory();
        }
        // The queue may already hold a record for the same edge. If that one stays, the new record
        // is given back; if the new one takes its place, the old one is. Otherwise the queue
        // simply has one more record.
        if (status == BarrierQueue::kStatusKept) {
            barrierRecordPool_->release(record);
        } else if (status == BarrierQueue::kStatusReplaced && existing) {
            barrierRecordPool_->release(existing);
        }
    }
    return S_OK;
}

// Each barrier element searches on its own: its queue, records and marks of settled edges and scanned
// junctions go before the next one starts.
void MultiAStarEngine::ClearBarrierSearch() noexcept {
    // The kept list and the queue point into the pool, so both are emptied before it is reset. The
    // reset also takes back the popped records, which are never released one by one because later
    // records refer to them as parents. The null checks allow a call when the tables were not
    // created.
    keptBarrierRecords_.clear();
    if (barrierQueue_) {
        barrierQueue_->clear();
    }
    if (barrierRecordPool_) {
        barrierRecordPool_->reset();
    }
    if (SettledEdgeSet) {
        (void)SettledEdgeSet->clear();
    }
    if (ScannedJunctions) {
        ScannedJunctions->clear();
    }
}

}  // namespace meridane
