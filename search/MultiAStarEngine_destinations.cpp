// The destination searches of the hierarchical mode: from every canonical destination, against the travel
// direction, a search that climbs the hierarchy and leaves on the edges where it moves onto more important
// roads the remaining cost to the destination (destination edge records), or, where paths must be followed
// to their end, marks the chain of edges back to the destination for the origin searches to follow at full
// detail. Without these records an origin search that has climbed a level no longer sees the local roads
// that distant destinations stand on.

#include <algorithm>
#include <cfloat>

#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "search/MultiAStarEngine.h"

namespace meridane {

namespace {

// Used both when the edge tables are created and when they are made anew between solves, so a
// rebuilt table is paged like the first.
constexpr int32_t kTablePageSize = 2048;
// Records scanned at a level below the top before the extent is widened anyway.
constexpr int32_t kScansPerExtentCheck = 255;

// Borders count as inside: a box covers an identical one, and a single point on its edge.
bool Covers(const ExtentAccumulator& outer, const ExtentAccumulator& inner) noexcept {
    return outer.minX <= inner.minX && inner.maxX <= outer.maxX && outer.minY <= inner.minY &&
           inner.maxY <= outer.maxY;
}

}  // namespace

// Sets up what the destination searches need beyond the exact search: pools for records and
// partial edges, the table of partial edges by EID, and one bit map per direction. The method is
// noexcept, so a failed allocation must be caught here and turned into a result code.
HRESULT MultiAStarEngine::CreateHierarchyTables() noexcept {
    // One more than the highest EID, because EIDs index the maps directly: a highest EID of 99
    // needs 100 bits.
    const auto edgeBits = static_cast<uint32_t>(MaxEdgeEID) + 1;
    try {
        destRecordPool_ = std::make_unique<RecordPool>(SearchRecord::SizeFor(AttributeCount), RecordHeap);
        partialEdgePool_ = std::make_unique<RecordPool>(sizeof(PartialEdgeRecord), RecordHeap);
        PartialEdgeRecords =
            std::make_unique<SparsePagedArray<PartialEdgeRecord*>>(MaxEdgeEID + 1, kTablePageSize, nullptr);
        for (auto& map : partialEdges_) {
            map = std::make_unique<PagedBitMap>(edgeBits, BitMapHeap);
            if (!map->has_page_table()) {
                return OutOfMemory();
            }
        }
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return S_OK;
}

// Between solves, gives back the records and empties everything that points at them or was marked
// by them. Pools and tables must be cleared together, since the tables hold bare pointers into the
// pools.
HRESULT MultiAStarEngine::ClearHierarchyRecords() noexcept {
    if (destRecordPool_) {
        destRecordPool_->reset();
    }
    // The exact search uses none of the rest, and without partialEdgePool_ CreateHierarchyTables
    // has not set up the tables.
    if (ExactSearch || !partialEdgePool_) {
        return S_OK;
    }
    partialEdgePool_->reset();
    for (auto& map : partialEdges_) {
        map->clear();
    }
    for (auto& map : UnscaledEdges) {
        map->clear();
    }
    for (auto& map : BarrierUnscaledEdges) {
        map->clear();
    }
    destEdgeAlong_->clear();
    destEdgeAgainst_->clear();
    // The tables over all elements are made anew: a fresh one holds no pages.
    try {
        PartialEdgeRecords =
            std::make_unique<SparsePagedArray<PartialEdgeRecord*>>(MaxEdgeEID + 1, kTablePageSize, nullptr);
        DestEdgeRecords =
            std::make_unique<SparsePagedArray<DestEdgeRecord*>>(MaxEdgeEID + 1, kTablePageSize, nullptr);
        // Read before the table is replaced; both junction tables take this page size. Their
        // default of 0 means that no junction asks for more detail than the search's own level.
        const int32_t levelPage = DestJunctionQueryLevel->page_size();
        DestJunctionQueryLevel =
            std::make_unique<SparsePagedArray<int32_t>>(MaxJunctionEID + 1, levelPage, 0);
        OriginJunctionQueryLevel =
            std::make_unique<SparsePagedArray<int32_t>>(MaxJunctionEID + 1, levelPage, 0);
    } catch (const std::bad_alloc&) {
        // The old tables may point at records given back: the solve cannot go on without new ones.
        return OutOfMemory();
    }
    return S_OK;
}

// Runs one search per destination entry, one after the other, on a shared queue, settled set and
// record pool. What outlives each search is what it filed: destination edge records, partial edge
// records, marks for the origin searches, LevelMinCost and, in the matrix, the row of origins. The
// first failure ends the whole run.
HRESULT MultiAStarEngine::SearchFromDestinations(ITrackCancel* cancelTracker,
                                                 IStepProgressor* stepProgressor,
                                                 IStringArray* destinationNames) {
    SearchFromDestinationsTimer.Start();
    if (WriteLogs) {
        WriteLogSection("SearchFromDestinations");
    }
    if (DumpShapefiles) {
        CreateSearchRecordClass(u"DestRecords");
    }
    // Set opposite to the origin searches, so a record's cost here is the cost from that place to
    // the destination.
    HRESULT hr = SetTraversalDirection(TravelFromOrigins ? VARIANT_FALSE : VARIANT_TRUE);
    if (FAILED(hr)) {
        return hr;
    }
    WholeEdgesOnly = 0;
    AdjacencyCacheOn = DestinationEntries.size() > 1 ? 1 : 0;
    TimeDependentEval = 0;
    MinDestSearchHierLevel = kNoLimit;
    auto announce = [&](size_t index) {
        if (!stepProgressor || !destinationNames) {
            return;
        }
        HxCore::BString name;
        if (SUCCEEDED(destinationNames->get_Element(static_cast<LONG>(index), &name))) {
            stepProgressor->put_Message(name);
        }
    };
    for (size_t d = 0; d < DestinationEntries.size(); ++d) {
        announce(d);
        DestinationEntry& entry = DestinationEntries[d];
        // LowerLevelMinCost can only reduce these, so they must start at the largest value.
        std::fill(std::begin(entry.LevelMinCost), std::end(entry.LevelMinCost), DBL_MAX);
        const auto index = static_cast<int32_t>(d);
        if (InvariantMatrix) {
            // Comes before the seeding, which can already match origins standing on the
            // destination's junction.
            ResetInvariantRow(index);
        }
        hr = SeedDestinationSearch(index);
        // S_FALSE means the destination's junction cannot be passed: no failure, but nothing to
        // search from either. With a single hierarchy level there is nothing to climb, so the
        // search is skipped too.
        const bool searched = hr == S_OK && CurrentLevel > 1;
        if (searched) {
            // The origins' cutoffs bound the search only where that cannot depend on which origins share the
            // solve.
            const double cutoff =
                InputInvariant ? entry.Location.Cutoff : std::min(entry.Location.Cutoff, MaxOriginCutoff);
            hr = SearchFromDestination(index, cutoff, cancelTracker);
        }
        // The origin searches also meet every destination where it stands: one whose search did not run has
        // filed nothing else, and an origin search at full detail finds the exact cost there.
        if (SUCCEEDED(hr) && InvariantMatrix) {
            hr = FileOwnSeeds(index, searched);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // The level the search had climbed to when it ended; the minimum over the destinations is
        // the highest climb, as smaller numbers are more important roads.
        entry.SearchEndLevel = CurrentLevel;
        MinDestSearchHierLevel = std::min(MinDestSearchHierLevel, CurrentLevel);
        if (stepProgressor) {
            stepProgressor->Step();
        }
        // The counts are read here because the pool and the queue are emptied further down, before
        // the next destination.
        const int32_t live = destRecordPool_->live_count();
        DestStatistics.TotalRecCount += destRecordPool_->total_count();
        DestStatistics.MinRecCount = std::min(DestStatistics.MinRecCount, live);
        DestStatistics.MaxRecCount = std::max(DestStatistics.MaxRecCount, live);
        // Whole megabytes, rounded down: blocks that add up to 3.5 MB count as 3. The product is
        // formed in 64 bits so that it cannot overflow before the shift.
        const auto memory = static_cast<int32_t>(
            (static_cast<int64_t>(destRecordPool_->pool().block_count()) * kPoolBlockBytes) >> 20);
        DestStatistics.MinRecMemUsageInMB = std::min(DestStatistics.MinRecMemUsageInMB, memory);
        DestStatistics.MaxRecMemUsageInMB = std::max(DestStatistics.MaxRecMemUsageInMB, memory);
        const auto finalSize = static_cast<int32_t>(queue_->count());
        DestStatistics.HeapMinFinalSize = std::min(DestStatistics.HeapMinFinalSize, finalSize);
        DestStatistics.HeapMaxFinalSize = std::max(DestStatistics.HeapMaxFinalSize, finalSize);
        if (DumpShapefiles) {
            WriteSearchRecords(u"DestRecords", index);
        }
        // The lists and the queue hold pointers to this search's records, so they are emptied
        // before the pool takes the records back. Settled edges and scanned junctions belong to
        // one destination and would cut the next search short.
        keptSearchRecords_.clear();
        queue_->clear();
        SettledEdgeSet->clear();
        ScannedJunctions->clear();
        // Records that filed records point at stay until the next solve.
        if (!(InputInvariant && FullMatrix)) {
            destRecordPool_->reset();
        }
    }
    DropAdjacencyCache(&DestFStarStats);
    DestStatistics.DestEdgePoolMemUsageInMB = static_cast<int32_t>(
        (static_cast<int64_t>(destEdgePool_->pool().block_count()) * kPoolBlockBytes) >> 20);
    SearchFromDestinationsTimer.Stop();
    // The progressor steps once per input destination.
    for (size_t d = DestinationEntries.size(); stepProgressor && destinationNames && d < Destinations.size();
         ++d) {
        announce(d);
        stepProgressor->Step();
    }
    return S_OK;
}

// Keeps, per level, the least remaining cost at which the destination can be met by a search at
// that level. A meeting at fromLevel also counts for the more detailed levels above it: with
// fromLevel 2, five levels and cost 7, entries 2 to 5 drop to at most 7 while 0 and 1 stay.
void MultiAStarEngine::LowerLevelMinCost(DestinationEntry* destination,
                                         int32_t fromLevel,
                                         double cost) noexcept {
    for (int32_t l = std::max(fromLevel, 0); l <= HierLevelCount && l < DestinationEntry::kLevelCount; ++l) {
        destination->LevelMinCost[l] = std::min(destination->LevelMinCost[l], cost);
    }
}

// Resets the counters that steer the climb, then queues the first records. Searches start at
// HierLevelCount, the full detail, and count down. An edge destination gets one seed for each side
// it may be used from; a junction destination expands its junction at once.
HRESULT MultiAStarEngine::SeedDestinationSearch(int32_t destinationIndex) {
    DestinationEntry& entry = DestinationEntries[static_cast<size_t>(destinationIndex)];
    CurrentLevel = HierLevelCount;
    ScannedEdges = 0;
    Transitions = 0;
    extentCounter_ = 0;
    std::fill(QueuedPerLevel.begin(), QueuedPerLevel.end(), 0);
    HRESULT hr = ForwardStar->put_MaxTraversableHierarchyLevel(host::kAllHierarchyLevels);
    if (FAILED(hr)) {
        return hr;
    }
    // Starts as the destination's own point and grows in ExtentCovers.
    destExtent_ = ExtentAccumulator(entry.Location.X, entry.Location.Y);
    const solver::SearchLocation& location = entry.Location;
    if (location.ElementType == solver::SearchLocation::kJunction) {
        return SeedDestinationJunction(&entry, static_cast<LONG>(location.ElementEID));
    }
    for (int32_t side = 1; side <= 2; ++side) {
        if ((side == 1 ? location.SideAlong : location.SideAgainst) == 0) {
            continue;
        }
        const auto edge = static_cast<uint32_t>(location.ElementEID);
        // Index 0 is the map for travel along the edge, index 1 for travel against it; the other
        // map pairs are indexed the same way.
        PagedBitMap* unscaled = UnscaledEdges[side - 1].get();
        if (!InputInvariant && !unscaled->set(edge)) {
            return OutOfMemory();
        }
        SearchRecord* seed = nullptr;
        if (FAILED(hr = CreateSeedRecord(destinationIndex, side, &seed))) {
            return hr;
        }
        if (!InvariantMatrix) {
            // An edge marked as unscaled counts for each level from 1 on. Otherwise the seed's own
            // level applies, or 1 when no seed was queued for this side.
            const int32_t level = unscaled->test(edge) ? 1 : (seed ? seed->HierLevel : 1);
            LowerLevelMinCost(&entry, level, entry.SeedCost);
        }
    }
    // In the matrix an edge destination at an end of its edge is not listed at its junction: its search
    // starts from the junction too, as the origin searches would meet it there.
    LONG junctionEID = -1;
    if (InvariantMatrix && SUCCEEDED(hr = EdgeEndJunction(location, &junctionEID)) && hr == S_OK) {
        hr = SeedDestinationJunction(&entry, junctionEID);
    }
    // An S_FALSE, from a location that is not at an end or from a closed junction, becomes S_OK
    // here: the seeds on the edge itself still make the search worthwhile.
    return FAILED(hr) ? hr : S_OK;
}

// A destination at a junction: the junction is expanded as its search's start, and the origins standing on it
// are found at its own cost. S_FALSE when it cannot be passed.
HRESULT MultiAStarEngine::SeedDestinationJunction(DestinationEntry* destination, LONG eid) {
    INetworkJunction* junction = junctions_[3].Get();
    HRESULT hr = ForwardStar->QueryJunction(eid, junction);
    if (FAILED(hr)) {
        return hr;
    }
    EngineVector<double> zeros(N(), 0.0);
    EngineVector<double> values(N(), 0.0);
    bool closed = false;
    double scaled = 0.0;
    if (FAILED(hr = EvaluateJunction(junction, zeros.data(), values.data(), &closed, &scaled))) {
        return hr;
    }
    if (closed) {
        return S_FALSE;
    }
    if (InvariantMatrix) {
        SettleOriginsAtJunction(eid, scaled, values.data());
    }
    // Marked before the expansion, so that a record coming back to the destination's junction does
    // not expand it a second time.
    if (!ScannedJunctions->set(static_cast<uint32_t>(eid))) {
        return OutOfMemory();
    }
    bool independent = false;
    int32_t leastLevel = kNoLimit;
    if (FAILED(hr =
                   ExpandDestinationRecord(nullptr, eid, &independent, &leastLevel, values.data(), scaled))) {
        return hr;
    }
    // kNoLimit means no open edge leads away from the junction, and then no level can meet the
    // destination through it. Otherwise the cost is 0, as this is the destination itself.
    if (leastLevel != kNoLimit) {
        LowerLevelMinCost(destination, DestJunctionQueryLevel->get(eid) > 0 ? 1 : leastLevel, 0.0);
    }
    return S_OK;
}

// Makes and queues the record that starts inside the destination's edge. *seed stays null with a
// success code when the side cannot be used or the queue did not take the record, so callers must
// test the pointer as well as the result.
HRESULT MultiAStarEngine::CreateSeedRecord(int32_t destinationIndex, int32_t direction, SearchRecord** seed) {
    *seed = nullptr;
    auto* record = static_cast<SearchRecord*>(destRecordPool_->allocate());
    if (!record) {
        return OutOfMemory();
    }
    const DestinationEntry& entry = DestinationEntries[static_cast<size_t>(destinationIndex)];
    HRESULT hr = SeedEdgeRecord(entry.Location, direction, record);
    // Not yet queued, so the record still belongs to this method and has to go back to the pool.
    if (FAILED(hr) || record->EdgeEID == -1 || record->ToJuncEID < 0) {
        destRecordPool_->release(record);
        return FAILED(hr) ? hr : S_OK;
    }
    if (!InputInvariant) {
        const auto junction = static_cast<int32_t>(record->ToJuncEID);
        // The level is only ever raised, because other records may have asked for more detail at
        // the same junction.
        if (OriginJunctionQueryLevel->get(junction) < record->HierLevel) {
            OriginJunctionQueryLevel->set(junction, record->HierLevel);
        }
    }
    if (InvariantMatrix) {
        record->MatchFlag = OriginEdgeMarked(record->EdgeEID, record->Direction) ? 1 : 0;
    }
    bool queued = false;
    // The record is handed over with this call. It may be used afterwards only if queued comes
    // back true.
    if (FAILED(hr = QueueDestinationRecord(record, &queued))) {
        return hr;
    }
    if (queued) {
        *seed = record;
    }
    return S_OK;
}

HRESULT MultiAStarEngine::QueueDestinationRecord(SearchRecord* record, bool* queued) {
    const HRESULT hr = InsertSearchRecord(record, *destRecordPool_, DestStatistics, &QueuedPerLevel, queued);
    if (SUCCEEDED(hr)) {
        DestStatistics.HeapMinSize =
            std::min(DestStatistics.HeapMinSize, static_cast<int32_t>(queue_->count()));
    }
    return hr;
}

// A record that begins inside its edge although the search came to it from another edge. A seed
// also begins inside but has no Prev, so it does not count. With travel from the origins a whole
// edge starts at 1.0, and 0.6 would be partial.
bool MultiAStarEngine::IsPartialRecord(const SearchRecord* record) const noexcept {
    return record->Prev && (TravelFromOrigins ? record->Position < 1.0 : record->Position > 0.0);
}

void MultiAStarEngine::LogRecordLine(const char* what, const SearchRecord* record) noexcept {
    if (!WriteLogs) {
        return;
    }
    FormatLogLine("  %s -- Edge: EID %lld %s  Level %ld  Cost %lf", what,
                  static_cast<long long>(record->EdgeEID), EdgeDirectionText(record->Direction),
                  static_cast<long>(record->HierLevel), record->Cost);
    WriteLogLine(false);
}

// Takes records from the queue until it runs dry, the matrix row is complete, the top level is
// reached or the origins' extent is covered. Each record is first matched against origins, then
// settled, then checked for transitions, and only then expanded; the climb is decided last, so a
// record is handled throughout at the level at which it was taken. The two hierarchy endings pass
// what is still queued to UnrollDestinationSearch.
HRESULT MultiAStarEngine::SearchFromDestination(int32_t destinationIndex,
                                                double cutoff,
                                                ITrackCancel* cancelTracker) {
    if (WriteLogs) {
        FormatLogLine("SearchFromDestination for destination %d", destinationIndex);
        WriteLogLine(false);
    }
    // In this mode the remaining cost is not filed; the edges back to the destination are marked
    // instead, and the origin searches follow them.
    const bool chainOnly = (FullMatrix || TimeDependent) && !InputInvariant;
    const auto ni = static_cast<int32_t>(N());
    const int32_t levels = HierLevelCount;
    double lastCost = 0.0;
    HRESULT hr = S_OK;
    // The largest bound of the origins still open once every origin has a cost.
    double maxBound = DBL_MAX;
    if (InvariantMatrix) {
        // Origins settled during the seeding are not counted. If none is left open, the search has
        // nothing to find.
        PendingOriginCount =
            static_cast<int32_t>(std::count_if(currentSlots_, currentSlots_ + Origins.size(),
                                               [](const InvariantSlot& slot) { return !slot.Settled; }));
        if (PendingOriginCount == 0) {
            return S_OK;
        }
    }
    // Matching an origin at the record, the bound then recomputed once no origin is pending.
    auto matched = [&](bool found, const SearchRecord* record) {
        // Recomputed at every later match too, as a cheaper match can lower the bound. Until the
        // last pending origin is found, maxBound stays at DBL_MAX and cannot end the search.
        if (found && PendingOriginCount == 0) {
            maxBound = UpdateMaxOriginBound(record);
        }
    };
    for (;;) {
        if (FAILED(hr = PollCancel(cancelTracker))) {
            return hr;
        }
        SearchRecord* p = nullptr;
        queue_->pop(&p);
        if (!p) {
            // The cost of the last record taken, or 0 when the queue was empty from the start.
            DestinationEntries[static_cast<size_t>(destinationIndex)].ExhaustedCost = lastCost;
            if (WriteLogs) {
                FormatLogLine("  **********HEAP EXHAUSTED **********  (exhausted cost %lf)", lastCost);
                WriteLogLine(false);
            }
            ++DestStatistics.ExhaustedSearchCount;
            // Run out at full detail: every origin it could reach was matched.
            if (InvariantMatrix && CurrentLevel == levels) {
                SettleInvariantRow(DBL_MAX);
            }
            return S_OK;
        }
        lastCost = p->Cost;
        ++DestStatistics.LoopCount;
        if (KeepRecordLists) {
            KeepSearchRecord(p);
        }
        // After the search has left full detail only seeds are still matched. This must come
        // before the test of ToJuncEID below, as a record on an origin's edge may end at a closed
        // junction.
        if (InvariantMatrix && p->MatchFlag && (CurrentLevel == levels || !p->Prev)) {
            ++DestStatistics.MatchEdgeOriginCalls;
            bool found = false;
            if (FAILED(hr = MatchEdgeOrigin(p, cutoff, &found))) {
                return hr;
            }
            if (found) {
                ++DestStatistics.UsefulMatchEdgeOriginCalls;
            }
            matched(found, p);
        }
        // Such records are queued for matching alone: there is no junction to expand from.
        if (p->ToJuncEID < 0) {
            continue;
        }
        if (static_cast<size_t>(p->HierLevel) < QueuedPerLevel.size()) {
            --QueuedPerLevel[static_cast<size_t>(p->HierLevel)];
        }
        // These counts delay or allow the climb and the extent check. A record above the current
        // level counts only if its edge added to the first value, so connectors without cost do
        // not speed up the climb.
        if (p->HierLevel <= CurrentLevel || p->EndValues(ni)[0] != p->StartValues()[0]) {
            ++DestStatistics.ScannedEdgeCount;
            ++ScannedEdges;
            ++extentCounter_;
        }
        // In the matrix a seed's edge is left unsettled, so that a later record may still take the
        // same edge in the same direction.
        if ((!InvariantMatrix || p->Prev) && FAILED(hr = MarkSettledEdge(p))) {
            return hr;
        }
        SearchRecord* lastExt = p->LastExtRecord;
        if (InputInvariant) {
            // Transitions that do not depend on which destinations share the search.
            if (lastExt && CurrentLevel < p->SearchLevel && lastExt->TransCount == 0) {
                ++DestStatistics.HierBoundaryCount;
                LogRecordLine("Boundary Transition", lastExt);
                if (FAILED(hr = RecordTransition(lastExt, false, destinationIndex))) {
                    return hr;
                }
            }
            // The first value is divided into rings of this width, and a record that enters a new
            // ring is filed. With a width of 5, going from 9 to 11 changes the ring from 1 to 2
            // and files p, while 11 to 14 stays in ring 2. The test for a positive unit guards the
            // division.
            const double unit = DestMinCosts[static_cast<size_t>(levels)];
            if (!p->HasDistinctLastExtEdge() && lastExt && unit > 0.0 && p->TransCount == 0 &&
                static_cast<int64_t>(lastExt->EndValues(ni)[0] / unit) <
                    static_cast<int64_t>(p->EndValues(ni)[0] / unit)) {
                LogRecordLine("Radius Transition", p);
                if (FAILED(hr = RecordTransition(p, false, destinationIndex))) {
                    return hr;
                }
            }
        }
        // Comes after the transitions above, so a record is filed even when another one has
        // already expanded its junction.
        if (ScannedJunctions->test(static_cast<uint32_t>(p->ToJuncEID))) {
            ++DestStatistics.IsScannedJunctionCount;
            continue;
        }
        // The cutoff is compared with the unscaled first value, not with Cost. A record exactly at
        // the cutoff is still expanded.
        if (p->EndValues(ni)[0] > cutoff) {
            ++DestStatistics.ExceedCutoffCount;
            continue;
        }
        if (InvariantMatrix && CurrentLevel == levels &&
            originJunctions_->test(static_cast<uint32_t>(p->ToJuncEID))) {
            matched(MatchJunctionOrigin(p, cutoff), p);
        }
        bool independent = false;
        int32_t leastLevel = kNoLimit;
        if (FAILED(hr = ExpandDestinationRecord(p, p->ToJuncEID, &independent, &leastLevel, nullptr, 0.0))) {
            return hr;
        }
        // If the expansion depended on the edge of arrival, for example through a turn, the
        // junction stays open: a record arriving by another edge may find different ways on.
        if (independent && !ScannedJunctions->set(static_cast<uint32_t>(p->ToJuncEID))) {
            return OutOfMemory();
        }
        // Every open origin's bound lies below the cost reached: the row is complete.
        if (InvariantMatrix && CurrentLevel == levels && maxBound < p->Cost) {
            SettleInvariantRow(DBL_MAX);
            return S_OK;
        }
        // Onto a more important road: the origin searches may meet the destination here.
        bool transition = false;
        // Smaller numbers are more important roads, so the record has moved up if its last
        // exterior edge has the larger level. It must also have somewhere to go: kNoLimit means
        // nothing open leads on.
        if (!p->HasDistinctLastExtEdge() && lastExt && lastExt->HierLevel > p->HierLevel &&
            leastLevel != kNoLimit) {
            transition = true;
            ++DestStatistics.TransitionCount;
            // TransCount is raised when a record is filed, which keeps it from being filed twice
            // by this test, the boundary tests or the unrolling.
            if (p->TransCount == 0 &&
                (!InputInvariant || p->EndValues(ni)[0] >= DestMinCosts[static_cast<size_t>(levels)])) {
                const bool chain = chainOnly || (!InputInvariant && lastExt->HierLevel <= 2);
                if (FAILED(hr = RecordTransition(p, chain, destinationIndex))) {
                    return hr;
                }
            }
            // Counts towards the climb only when the step crosses the current level. At level 4 a
            // move from 4 to 3 counts, while one from 3 to 2 does not, as it says nothing about
            // leaving level 4.
            if (lastExt->HierLevel >= CurrentLevel && p->HierLevel < CurrentLevel) {
                ++Transitions;
            }
            if (WriteLogs) {
                const SearchRecord* from = p->Prev ? p->Prev : lastExt;
                FormatLogLine(
                    "  Transition -- FromEdge: EID %lld %s  Level %ld  Cost %lf\n\t\t  ToEdge: EID %lld %s  "
                    "Level "
                    "%ld  Cost %lf  LastExtEdge: EID %lld %s",
                    static_cast<long long>(from->EdgeEID), EdgeDirectionText(from->Direction),
                    static_cast<long>(from->HierLevel), from->Cost, static_cast<long long>(p->EdgeEID),
                    EdgeDirectionText(p->Direction), static_cast<long>(p->HierLevel), p->Cost,
                    static_cast<long long>(p->LastExtEdgeEID), EdgeDirectionText(p->LastExtEdgeDirection));
                WriteLogLine(false);
            }
        }
        // A record below the level the search has climbed to is not followed further: it is filed.
        SearchRecord* r = p->HasDistinctLastExtEdge() && lastExt ? lastExt : p;
        if (!InputInvariant &&
            (r->HierLevel > CurrentLevel || (r->HierLevel == CurrentLevel && IsPartialRecord(r))) &&
            CurrentLevel < r->SearchLevel && r->TransCount == 0) {
            ++DestStatistics.HierBoundaryCount;
            LogRecordLine("Boundary Transition", r);
            if (FAILED(hr = RecordTransition(r, chainOnly, destinationIndex))) {
                return hr;
            }
        }
        if (CurrentLevel > TopHierarchyLevel) {
            // Climbs at most one level per record taken from the queue.
            AscendWhenDue(p, DestMinCosts);
            // Leaving full detail: no origin is matched from here on, and those found below the cost
            // reached keep what they have.
            if (InvariantMatrix && CurrentLevel == levels - 1) {
                SettleInvariantRow(p->Cost);
            }
        }
        if (CurrentLevel == TopHierarchyLevel) {
            ++DestStatistics.FullAscentCount;
            return UnrollDestinationSearch(CurrentLevel, destinationIndex, chainOnly);
        }
        // Looking up a junction's point costs a query, so the extent is checked only at telling
        // moments: at a transition, on a level 1 road, where the network ends, or after enough
        // scanned records without a check.
        if (!InputInvariant &&
            (transition || p->HierLevel == 1 || (p->HierLevel <= CurrentLevel && leastLevel == kNoLimit) ||
             (p->HierLevel < levels && extentCounter_ > kScansPerExtentCheck))) {
            bool covered = false;
            if (FAILED(hr = ExtentCovers(r, &covered))) {
                return hr;
            }
            if (covered) {
                if (WriteLogs) {
                    FormatLogLine("  Origins extent covered");
                    WriteLogLine(false);
                }
                ++DestStatistics.CoverExtentCount;
                // One level below the current one, so that whole edges at the current level are
                // filed as well, since this search will not follow them. At the top level above,
                // CurrentLevel itself is passed and whole edges at that level are left out.
                return UnrollDestinationSearch(CurrentLevel - 1, destinationIndex, chainOnly);
            }
        }
    }
}

// Climbs when three things hold together: enough transitions off the current level, enough scanned
// edges and a large enough cost. The counters then restart, so each level has to earn its own
// climb.
void MultiAStarEngine::AscendWhenDue(const SearchRecord* record,
                                     const EngineVector<double>& minCosts) noexcept {
    // The last climbs need twice the transitions unless results must not depend on the input: a
    // setting of 20 becomes 40 at levels 2 and 1.
    const int32_t needed =
        !InputInvariant && CurrentLevel <= 2 ? 2 * HierMinToTransitions : HierMinToTransitions;
    const auto ni = static_cast<int32_t>(N());
    if (Transitions < needed || ScannedEdges < HierMinScannedEdges ||
        record->EndValues(ni)[0] < minCosts[static_cast<size_t>(CurrentLevel)]) {
        return;
    }
    const int32_t transitions = Transitions;
    const int32_t scanned = ScannedEdges;
    ScannedEdges = 0;
    Transitions = 0;
    --CurrentLevel;
    if (WriteLogs) {
        FormatLogLine("  Ascending to level %ld  (Transitions %ld  ScannedEdges %ld  Cost %lf)",
                      static_cast<long>(CurrentLevel), static_cast<long>(transitions),
                      static_cast<long>(scanned), record->Cost);
        WriteLogLine(false);
    }
}

// Adds the record's end junction to the box around the destination and tells whether that box now
// holds all origins. The box grows only from the junctions passed in here, so it can lag behind
// the area searched. Without a junction, a point object or origins the answer is false.
HRESULT MultiAStarEngine::ExtentCovers(const SearchRecord* record, bool* covered) {
    *covered = false;
    // Restarted on every call, also on one that finds nothing, so the forced check comes again
    // only after a full run of scans.
    extentCounter_ = 0;
    if (record->ToJuncEID < 0 || !point_) {
        return S_OK;
    }
    INetworkJunction* junction = junctions_[3].Get();
    HRESULT hr = ForwardStar->QueryJunction(static_cast<LONG>(record->ToJuncEID), junction);
    if (FAILED(hr) || FAILED(hr = junction->QueryPoint(point_.Get()))) {
        return hr;
    }
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (FAILED(hr = point_->get_IsEmpty(&empty))) {
        return hr;
    }
    // A junction without a location leaves the box as it was.
    if (empty == VARIANT_FALSE) {
        double x = 0.0;
        double y = 0.0;
        if (FAILED(hr = point_->get_X(&x)) || FAILED(hr = point_->get_Y(&y))) {
            return hr;
        }
        destExtent_.Add(x, y);
        ++DestStatistics.AppendExtentCount;
    }
    *covered = !Origins.empty() && Covers(destExtent_, OriginExtent);
    return S_OK;
}

// Empties the queue when the search ends early. Nothing is expanded any more; each open record
// that an origin search could otherwise miss is filed, so the destination can still be met at the
// search's edge.
HRESULT MultiAStarEngine::UnrollDestinationSearch(int32_t level, int32_t destinationIndex, bool chainOnly) {
    const auto ni = static_cast<int32_t>(N());
    for (;;) {
        SearchRecord* p = nullptr;
        queue_->pop(&p);
        if (!p) {
            return S_OK;
        }
        if (KeepRecordLists) {
            KeepSearchRecord(p);
        }
        SearchRecord* lastExt = p->LastExtRecord;
        SearchRecord* r = p->HasDistinctLastExtEdge() && lastExt ? lastExt : p;
        HRESULT hr = S_OK;
        if (InputInvariant) {
            // With independent results both the last exterior record and the record itself may be
            // filed. When they are the same one, the raised TransCount stops the second filing.
            if (lastExt && lastExt->TransCount == 0) {
                ++DestStatistics.HierUnrolledBoundaryCount;
                LogRecordLine("Unrolled Boundary Transition", lastExt);
                if (FAILED(hr = RecordTransition(lastExt, false, destinationIndex))) {
                    return hr;
                }
            }
            // The record needs no filing of its own if its last exterior record lies beyond the
            // minimum cost and on a road at least as important.
            const bool coveredByLastExt =
                lastExt && lastExt->EndValues(ni)[0] >= DestMinCosts[static_cast<size_t>(HierLevelCount)] &&
                lastExt->HierLevel <= p->HierLevel;
            if (!coveredByLastExt && r->TransCount == 0) {
                ++DestStatistics.HierUnrolledBoundaryCount;
                LogRecordLine("Unrolled Boundary Transition", r);
                if (FAILED(hr = RecordTransition(r, false, destinationIndex))) {
                    return hr;
                }
            }
            continue;
        }
        // Skips what the origin searches still see. With level 2 a record at level 3 is filed, one
        // at level 1 is not, and one at level 2 is filed only if it starts inside its edge.
        // Records first reached at or above this level are skipped too.
        if (r->HierLevel < level || (r->HierLevel == level && !IsPartialRecord(r)) ||
            r->SearchLevel <= level || r->TransCount != 0) {
            continue;
        }
        ++DestStatistics.HierUnrolledBoundaryCount;
        LogRecordLine("Unrolled Boundary Transition", r);
        if (FAILED(hr = RecordTransition(r, chainOnly, destinationIndex))) {
            return hr;
        }
    }
}

// Queues a record for each usable edge at the junction. p is null for the destination's own
// junction; the values and cost then come from baseValues and baseCost, with zeros if none are
// given. *arrivalIndependent tells the caller whether the junction may be marked as scanned, and
// *leastQueuedLevel which roads lead on.
HRESULT MultiAStarEngine::ExpandDestinationRecord(SearchRecord* p,
                                                  int64_t junctionEID,
                                                  bool* arrivalIndependent,
                                                  int32_t* leastQueuedLevel,
                                                  const double* baseValues,
                                                  double baseCost) {
    const size_t n = N();
    const auto ni = static_cast<int32_t>(n);
    EngineVector<double> zeros;
    if (!p && !baseValues) {
        zeros.assign(n, 0.0);
        baseValues = zeros.data();
    }
    const double* base = p ? p->EndValues(ni) : baseValues;
    const double cost = p ? p->Cost : baseCost;
    int32_t queryLevel = HierLevelCount;
    if (p) {
        // A junction may ask for more detail than the search is at: at level 2, with 4 noted for
        // the junction, edges down to level 4 are fetched. The test in the loop then drops those
        // that are not near a barrier.
        queryLevel = std::max(CurrentLevel, DestJunctionQueryLevel->get(static_cast<int32_t>(junctionEID)));
    }
    *leastQueuedLevel = kNoLimit;
    AdjacencyEntry* list = nullptr;
    SearchRecord* lastExtRecord = nullptr;
    HRESULT hr = BeginExpansion(p, junctionEID, queryLevel, base, &DestFStarStats, &list, arrivalIndependent,
                                &lastExtRecord);
    if (FAILED(hr)) {
        return hr;
    }
    const bool scaled = HasScaledRestrictions != 0;
    for (const AdjacencyEntry* e = list; e; e = e->Next) {
        const AdjacencyStep step = StepOver(e, p, scaled, arrivalIndependent);
        // Above the level climbed to, only the edges around barriers are kept.
        if (p && e->Level > CurrentLevel &&
            !BarrierUnscaledEdges[e->Direction == 1 ? 0 : 1]->test(static_cast<uint32_t>(e->EdgeEID))) {
            continue;
        }
        const bool junctionOpen = step.EndJunction >= 0;
        // At full detail an edge carrying origins is followed up to a closed junction, to meet them.
        const bool matchFlag =
            InvariantMatrix && CurrentLevel == HierLevelCount && OriginEdgeMarked(e->EdgeEID, e->Direction);
        if (!junctionOpen && !matchFlag) {
            continue;
        }
        // Taken before the settled test, so an edge that is not queued again still counts.
        // kNoLimit therefore means that no open edge exists at all, not merely that nothing was
        // queued.
        if (junctionOpen) {
            *leastQueuedLevel = std::min<int32_t>(*leastQueuedLevel, e->Level);
        }
        // The last exterior edge is part of the key: the same edge reached with a different one is
        // a separate state and may be taken again.
        if (IsEdgeSettled(e->EdgeEID, e->Direction, step.LastExtEdgeEID, step.LastExtEdgeDirection)) {
            ++DestStatistics.IsScannedEdgeCount;
            continue;
        }
        auto* next = static_cast<SearchRecord*>(destRecordPool_->allocate());
        if (!next) {
            return OutOfMemory();
        }
        FillFromAdjacency(next, e, p, lastExtRecord, step, base);
        next->MatchFlag = matchFlag ? 1 : 0;
        // StartCost includes the turn but not the edge. From 10, with a turn of 1, an edge of 5
        // and a junction of 0.5, the start is 11 and the cost 16.5; up to a closed junction it is
        // 16, as that junction is not passed.
        next->StartCost = cost + step.ScaledTurnCost;
        next->Cost = next->StartCost + e->ScaledEdgeCost(ni, scaled) +
                     (junctionOpen ? e->ScaledJunctionCost(ni, scaled) : 0.0);
        bool queued = false;
        if (FAILED(hr = QueueDestinationRecord(next, &queued))) {
            return hr;
        }
    }
    if (*arrivalIndependent) {
        ++DestFStarStats.SetScannedCount;
    }
    return S_OK;
}

// Leaves behind what lets an origin search meet the destination at r. Without chainOnly the
// remaining cost is filed on the edge. With chainOnly a partial record files its position, a whole
// one files nothing, and the edges back to the destination are marked.
HRESULT MultiAStarEngine::RecordTransition(SearchRecord* r, bool chainOnly, int32_t destinationIndex) {
    if (!r) {
        return E_POINTER;
    }
    DestinationEntry& destination = DestinationEntries[static_cast<size_t>(destinationIndex)];
    ++r->TransCount;
    const bool partial = chainOnly && IsPartialRecord(r);
    double remaining = 0.0;
    HRESULT hr = S_OK;
    if (partial) {
        if (FAILED(hr = FilePartialEdgeRecord(r, destinationIndex))) {
            return hr;
        }
    } else if (!chainOnly) {
        // On the destination's own edge no remaining cost is filed this way: the destination
        // stands there itself, and remaining stays 0.
        const bool ownEdge = destination.Location.ElementType == solver::SearchLocation::kEdge &&
                             destination.Location.ElementEID == r->EdgeEID;
        if (!ownEdge && FAILED(hr = FileDestEdgeRecord(r, destinationIndex, &remaining))) {
            return hr;
        }
        // The matrix's seeds were not listed by the set-up: a seed's own record is listed now.
        if (ownEdge && InvariantMatrix && !r->Prev &&
            FAILED(hr = FileOwnSeed(destinationIndex, r->Direction, &remaining))) {
            return hr;
        }
    }
    // Read before MarkChainEdge sets this very bit. The other way round every edge would look
    // unscaled and its cost would be entered from level 1 on instead of from the record's level.
    const bool unscaled = UnscaledEdges[r->Direction == 1 ? 0 : 1]->test(static_cast<uint32_t>(r->EdgeEID));
    LowerLevelMinCost(&destination, unscaled ? 1 : r->HierLevel, remaining);
    // Here the filed record is all that remains; neither r nor its chain is marked.
    if (InputInvariant) {
        return S_OK;
    }
    if (FAILED(hr = MarkChainEdge(r))) {
        return hr;
    }
    if (chainOnly) {
        // The chain back to the destination, up to a part already marked.
        for (SearchRecord* link = r->Prev; link && link->TransCount == 0; link = link->Prev) {
            ++link->TransCount;
            if (FAILED(hr = MarkChainEdge(link))) {
                return hr;
            }
        }
    }
    return S_OK;
}

// The origin searches neither scale nor drop the record's edge, and query its end junction at its level.
HRESULT MultiAStarEngine::MarkChainEdge(const SearchRecord* record) {
    if (!UnscaledEdges[record->Direction == 1 ? 0 : 1]->set(static_cast<uint32_t>(record->EdgeEID))) {
        return OutOfMemory();
    }
    if (record->ToJuncEID >= 0) {
        const auto junction = static_cast<int32_t>(record->ToJuncEID);
        // Several records can end at one junction, and the most detailed level wins: 3 followed by
        // 2 stays 3.
        if (OriginJunctionQueryLevel->get(junction) < record->HierLevel) {
            OriginJunctionQueryLevel->set(junction, record->HierLevel);
        }
    }
    return S_OK;
}

// Files on r's edge what remains to the destination after that edge. r's start cost includes the
// junction behind it, which is taken off again. A seed has no Prev and files zeros. *remainingCost
// is written only on success.
HRESULT MultiAStarEngine::FileDestEdgeRecord(SearchRecord* r,
                                             int32_t destinationIndex,
                                             double* remainingCost) {
    const size_t n = N();
    const auto ni = static_cast<int32_t>(n);
    auto* record = static_cast<DestEdgeRecord*>(destEdgePool_->allocate());
    if (!record) {
        return OutOfMemory();
    }
    double* values = record->RemainingValues();
    double remaining = 0.0;
    std::fill(values, values + n, 0.0);
    if (r->Prev) {
        // The record's start includes the junction it shares with its parent, which the matching origin-side
        // record includes too.
        INetworkJunction* junction = junctions_[3].Get();
        HRESULT hr = ForwardStar->QueryJunction(static_cast<LONG>(r->Prev->ToJuncEID), junction);
        bool closed = false;
        double scaled = 0.0;
        // Evaluated from the parent's end values, the state in which the destination search
        // reached the junction.
        if (FAILED(hr) || FAILED(hr = EvaluateJunction(junction, r->Prev->EndValues(ni),
                                                       junctionValues_.data(), &closed, &scaled))) {
            destEdgePool_->release(record);
            return hr;
        }
        // A closed junction yields no usable values, so nothing is taken off.
        if (closed) {
            scaled = 0.0;
            std::fill(junctionValues_.begin(), junctionValues_.end(), 0.0);
        }
        // With a start cost of 12 and a junction of 2, the remaining cost is 10. The other values
        // are reduced in the same way.
        remaining = r->StartCost - scaled;
        for (size_t j = 0; j < n; ++j) {
            values[j] = r->StartValues()[j] - junctionValues_[j];
        }
    }
    record->EdgeEID = r->EdgeEID;
    record->StartPosition = r->Position;
    record->FarEndPosition = TravelFromOrigins ? 0.0 : 1.0;
    record->Direction = r->Direction;
    record->DestinationIndex = destinationIndex;
    record->Partial = 0;
    // With kept paths the origin searches continue the path through the records back to the destination.
    record->Matched = InputInvariant && FullMatrix ? r : nullptr;
    record->RemainingCost = remaining;
    const auto eid = static_cast<int32_t>(r->EdgeEID);
    // Records on the same edge form a list with the newest in front, so several destinations and
    // both directions can share one EID. Setting an entry may need a new page; if that fails, the
    // record is not listed yet and can be given back.
    try {
        record->Next = DestEdgeRecords->get(eid);
        DestEdgeRecords->set(eid, record);
    } catch (const std::bad_alloc&) {
        destEdgePool_->release(record);
        return OutOfMemory();
    }
    PagedBitMap* map = r->Direction == 1 ? destEdgeAlong_.get() : destEdgeAgainst_.get();
    // The record is already linked into the table here, so it must not be released when this
    // fails.
    if (!map->set(static_cast<uint32_t>(eid))) {
        return OutOfMemory();
    }
    *remainingCost = remaining;
    return S_OK;
}

// Notes where on the edge the chain begins and, by edge and direction, the next edge towards the
// destination. r must have a Prev, which is read without a test; RecordTransition makes sure of it
// through IsPartialRecord.
HRESULT MultiAStarEngine::FilePartialEdgeRecord(const SearchRecord* r, int32_t destinationIndex) {
    auto* record = static_cast<PartialEdgeRecord*>(partialEdgePool_->allocate());
    if (!record) {
        return OutOfMemory();
    }
    const auto eid = static_cast<int32_t>(r->EdgeEID);
    *record = {r->EdgeEID,   r->Position,      TravelFromOrigins ? 0.0 : 1.0,
               r->Direction, destinationIndex, 0,
               nullptr,      r->Prev->EdgeEID, r->Prev->Direction};
    // Put in front of the edge's list as in FileDestEdgeRecord, and given back if the table cannot
    // grow.
    try {
        record->Next = PartialEdgeRecords->get(eid);
        PartialEdgeRecords->set(eid, record);
    } catch (const std::bad_alloc&) {
        partialEdgePool_->release(record);
        return OutOfMemory();
    }
    // The bit says that the edge has at least one partial record in this direction, while the list
    // under its EID mixes both directions.
    if (!partialEdges_[r->Direction == 1 ? 0 : 1]->set(static_cast<uint32_t>(eid))) {
        return OutOfMemory();
    }
    return S_OK;
}

}  // namespace meridane
