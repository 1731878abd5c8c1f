/*
 * Runs one solve of a many-to-many route search: it checks the arguments, turns origins and
 * destinations into search records, then runs the searches from both ends. Solve is the guarded
 * entry point and hands the work to SolveBody, which fixes the search mode first because the
 * preparation steps branch on it. Destinations sharing an element are merged into entries, and
 * SeedDestinations hangs those entries on edges and junctions by index. These entries and seeds
 * outlive the solve as member state, so the next solve removes the old seeds before it rebuilds
 * the entries. The level count is settled only after the locations are prepared, and the per-level
 * arrays and statistics are sized from it.
 */
#include <algorithm>
#include <cmath>
#include <numeric>

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "search/MultiAStarEngine.h"
#include "search/location_order.h"

namespace meridane {

namespace {

// The network kind whose locations make input-invariant search pointless.
constexpr ULONG kNoInvariantNetworkKind = 3;

}  // namespace

// Handles what must happen around a solve whatever its result: argument checks, the log,
// translating exceptions, and cleanup. Because it is noexcept, code below SolveBody may let only
// std::bad_alloc escape; another exception type would terminate the process.
HRESULT MultiAStarEngine::Solve(std::span<const solver::SearchLocation> origins,
                                RowTable* originRowTable,
                                std::span<const solver::SearchLocation> destinations,
                                RowTable* destinationColumnTable,
                                const EidList* junctionBarriers,
                                const EidList* edgeBarriers,
                                int32_t topHierarchyLevel,
                                uint8_t inputInvariantSearch,
                                ITrackCancel* cancelTracker,
                                IStepProgressor* stepProgressor,
                                IStringArray* originNames,
                                IStringArray* destinationNames,
                                ITQODCostMatrixResult2Impl* matrixResult) noexcept {
    // The matrix result and the two row tables come as a set: either all three are given or none.
    // One table without the other makes both flags false, so it is refused with or without a
    // matrix.
    const bool tablesGiven = originRowTable && destinationColumnTable;
    const bool noTables = !originRowTable && !destinationColumnTable;
    if ((matrixResult && !tablesGiven) || (!matrixResult && !noTables) || AttributeCount < 1 ||
        !ForwardStar) {
        ClearSolverError();
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, nullptr);
    }
    if (MatrixResult.Get() != matrixResult) {
        MatrixResult = matrixResult;
    }
    originRowTable_ = originRowTable;
    destinationColumnTable_ = destinationColumnTable;
    // A location is a junction, or a point on an edge at a fraction from 0 to 1.
    auto valid = [](const solver::SearchLocation& location) {
        // A NaN position fails both comparisons and is refused, as is an element type other than
        // these two. Side flags and element IDs are not checked here.
        return location.ElementType == solver::SearchLocation::kJunction ||
               (location.ElementType == solver::SearchLocation::kEdge && location.Position >= 0.0 &&
                location.Position <= 1.0);
    };
    if (!std::all_of(origins.begin(), origins.end(), valid) ||
        !std::all_of(destinations.begin(), destinations.end(), valid)) {
        ClearSolverError();
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, nullptr);
    }
    if (WriteLogs) {
        OpenDetailsLog();
    }
    HRESULT hr = S_OK;
    try {
        hr = SolveBody(origins, destinations, junctionBarriers, edgeBarriers, topHierarchyLevel,
                       inputInvariantSearch, cancelTracker, stepProgressor, originNames, destinationNames);
    } catch (const std::bad_alloc&) {
        hr = OutOfMemory();
    }
    // Reached on success, on a failed HRESULT and after running out of memory alike, so the timer,
    // log and dump workspace are closed in each case. An early return placed between the try block
    // and here would skip that.
    SolveTimer.Stop();
    CloseDetailsLog();
    ReleaseDumpWorkspace();
    if (SUCCEEDED(hr) && WriteLogs) {
        WriteSolveSummary();
    }
    return hr;
}

// The order of steps matters: mode flags, removal of old records, preparation, level count, then
// searches. An error returns at once and leaves partial records in the members, which the next
// call clears before it builds new ones.
HRESULT MultiAStarEngine::SolveBody(std::span<const solver::SearchLocation> origins,
                                    std::span<const solver::SearchLocation> destinations,
                                    const EidList* junctionBarriers,
                                    const EidList* edgeBarriers,
                                    int32_t topHierarchyLevel,
                                    uint8_t inputInvariantSearch,
                                    ITrackCancel* cancelTracker,
                                    IStepProgressor* stepProgressor,
                                    IStringArray* originNames,
                                    IStringArray* destinationNames) {
    TimeDependent = 0;
    // With a start time of zero or less the solve counts as time-independent even if some
    // attributes are flagged as time-dependent.
    if (StartTime > 0.0) {
        auto any = [](const EngineVector<uint8_t>& flags) {
            return std::any_of(flags.begin(), flags.end(), [](uint8_t f) { return f != 0; });
        };
        if (any(AttrJunctionTimeDep) || any(AttrEdgeTimeDep) || any(AttrTurnTimeDep) ||
            any(RestrJunctionTimeDep) || any(RestrEdgeTimeDep) || any(RestrTurnTimeDep)) {
            TimeDependent = 1;
        }
    }
    ULONG kind = 0;
    ComPtr<INetworkDataset> dataset;
    // A network that does not offer this interface is no error: kind stays 0 and does not rule out
    // input-invariant search. Once the interface is there, failing to read the kind ends the
    // solve.
    if (SUCCEEDED(Network->QueryInterface(IID_PPV_ARGS(dataset.GetAddressOf()))) && dataset) {
        const HRESULT hr = dataset->get_NetworkKind(&kind);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The request is only a wish: time dependence or the excluded network kind turns it off.
    // PrepareOrigins, PrepareDestinations and PrepareLevelArrays read this flag, so it has to be
    // settled before them.
    InputInvariant = inputInvariantSearch != 0 && kind != kNoInvariantNetworkKind && !TimeDependent ? 1 : 0;
    // The destination searches find the origins near them: not with one search per exact row, nor where
    // every pair's path is kept.
    InvariantMatrix = InputInvariant && !ExactSearch && !FullMatrix ? 1 : 0;

    // A placeholder until the real count is set further down, after the locations are prepared.
    HierLevelCount = -1;
    PopCounter = 0;
    for (Stopwatch* timer :
         {&SolveTimer, &RawQueryAdjacenciesTimer, &BarrierSearchTimer, &SearchFromDestinationsTimer,
          &SearchFromOriginsTimer, &FullOriginSearchTimer, &SearchFromOriginTimer,
          &DeriveDestinationSolutionTimer, &DeriveOriginSolutionTimer}) {
        timer->Reset();
    }
    SolveTimer.Start();

    // What a failed solve may have left behind.
    ReleaseSearchRecords();
    DropAdjacencyCache(nullptr);
    FreeDestinationTargetLists();
    // Finds the old seeds through DestinationEntries, so it must run before PrepareDestinations
    // empties that list. Otherwise stale edge records and junction indexes would stay in the maps
    // and join the new chains.
    ClearDestinationSeeds();
    HRESULT hr = ClearHierarchyRecords();
    if (FAILED(hr)) {
        return hr;
    }
    // The short-circuit chain stops at the first failure, and hr then holds that step's code.
    // Origins come before destinations because the target counts are compared with Origins.size();
    // seeding needs the merged entries. Exact search skips the barriers.
    if ((!ExactSearch && FAILED(hr = PrepareBarriers(junctionBarriers, edgeBarriers))) ||
        FAILED(hr = PrepareOrigins(origins)) || FAILED(hr = PrepareDestinations(destinations)) ||
        FAILED(hr = SeedDestinations()) || (InvariantMatrix && FAILED(hr = PrepareInvariantMatrix()))) {
        return hr;
    }
    if (junctionBarriers && junctionBarriers->count() > 0) {
        NoJunctionCosts = 0;
    }
    ResetSolveResults();
    if (FullMatrix && FAILED(hr = AllocateResultMatrices())) {
        return hr;
    }
    // Capped at 16 levels: a hint of 5 gives 5, a hint of 40 gives 16, and exact search uses 1.
    HierLevelCount = ExactSearch ? 1 : std::min(HierMaxAttrValHint, 16);
    // A top level out of range falls back to 1 and is not clamped to the nearest level: with 5
    // levels, a request for 7 gives 1.
    TopHierarchyLevel = topHierarchyLevel >= 1 && topHierarchyLevel <= HierLevelCount ? topHierarchyLevel : 1;
    // This and ResetStatistics size their data from HierLevelCount, so both must follow its
    // assignment and come before the searches.
    PrepareLevelArrays();
    ResetStatistics();
    if (!ExactSearch && FAILED(hr = BarrierSearch(junctionBarriers, edgeBarriers, BarrierMinScannedEdgeCount,
                                                  BarrierMaxDepth, cancelTracker))) {
        return hr;
    }
    // Exact search takes neither this step nor the barrier search; it goes straight to the
    // searches from the origins.
    if (!ExactSearch &&
        (FAILED(hr = SearchFromDestinations(cancelTracker, stepProgressor, destinationNames)) ||
         FAILED(hr = CopyOriginQueryLevels()))) {
        return hr;
    }
    return SearchFromOrigins(cancelTracker, stepProgressor, originNames);
}

// Rebuilds Origins in input order, together with the largest cutoff and, outside exact search, the
// extent around the origins.
HRESULT MultiAStarEngine::PrepareOrigins(std::span<const solver::SearchLocation> origins) {
    HRESULT hr = PrepareForwardStar(TravelFromOrigins ? VARIANT_TRUE : VARIANT_FALSE);
    if (FAILED(hr)) {
        return hr;
    }
    Origins.clear();
    Origins.reserve(origins.size());
    MaxOriginCutoff = 0.0;
    MaxOriginStartCost = 0.0;
    for (const solver::SearchLocation& origin : origins) {
        solver::SearchLocation copy = origin;
        // In input-invariant search the location is kept just as the caller passed it, coordinates
        // included.
        if (!InputInvariant && FAILED(hr = LocationPoint(&copy))) {
            return hr;
        }
        Origins.push_back(copy);
        MaxOriginCutoff = std::max(MaxOriginCutoff, copy.Cutoff);
        if (!ExactSearch) {
            if (FAILED(hr = RaiseLevelHint(copy))) {
                return hr;
            }
            // The destination searches stop once they cover the origins' extent.
            if (Origins.size() == 1) {
                // The first origin replaces the extent instead of being added to it, so nothing
                // from an earlier solve widens it.
                OriginExtent = ExtentAccumulator(copy.X, copy.Y);
            } else {
                OriginExtent.Add(copy.X, copy.Y);
            }
        }
    }
    return S_OK;
}

// Keeps each destination in input order and groups them through a sorted index list into
// DestinationEntries. A destination finds its entry by EntryIndex, or by AlongEntryIndex and
// AgainstEntryIndex when its group is split by side. Fewer entries mean fewer seeds and value rows
// for the searches to handle.
HRESULT MultiAStarEngine::PrepareDestinations(std::span<const solver::SearchLocation> destinations) {
    // The flag is the opposite of the one PrepareOrigins passes, as the two ends are searched in
    // opposite travel directions.
    HRESULT hr = PrepareForwardStar(TravelFromOrigins ? VARIANT_FALSE : VARIANT_TRUE);
    if (FAILED(hr)) {
        return hr;
    }
    Destinations.clear();
    Destinations.reserve(destinations.size());
    MaxDestCutoff = 0.0;
    for (const solver::SearchLocation& destination : destinations) {
        DestinationLocation copy;
        copy.Location = destination;
        if (!InputInvariant && FAILED(hr = LocationPoint(&copy.Location))) {
            return hr;
        }
        // DBL_MAX stands for no cutoff. A single destination with a smaller one sets the flag for
        // the whole solve.
        if (destination.Cutoff < DBL_MAX) {
            HasDestCutoff = 1;
        }
        MaxDestCutoff = std::max(MaxDestCutoff, destination.Cutoff);
        if (!ExactSearch && FAILED(hr = RaiseLevelHint(copy.Location))) {
            return hr;
        }
        Destinations.push_back(copy);
    }

    // Sorted through indexes; equal locations keep their input order, so the merge is the same every run.
    EngineVector<int32_t> order(Destinations.size());
    std::iota(order.begin(), order.end(), 0);
    // The grouping below looks only at neighbouring indexes, so the comparison has to bring
    // locations on the same element together.
    std::stable_sort(order.begin(), order.end(), [this](int32_t a, int32_t b) {
        return CompareDestinationLocations(Destinations[static_cast<size_t>(a)].Location,
                                           Destinations[static_cast<size_t>(b)].Location) < 0;
    });

    DestinationEntries.clear();
    // Enough for the whole merge: an unsplit group makes one entry, and a split group has at least
    // two members and makes at most two entries.
    DestinationEntries.reserve(Destinations.size());
    auto newEntry = [this](const solver::SearchLocation& from) {
        DestinationEntry entry;
        entry.Location = from;
        // Members of a group can have different start costs, so the entry carries none itself and
        // records only the largest, in MaxStartCost.
        entry.Location.StartCost = 0.0;
        DestinationEntries.push_back(entry);
        return static_cast<int32_t>(DestinationEntries.size()) - 1;
    };
    const bool travelFromOrigins = TravelFromOrigins != 0;
    size_t begin = 0;
    while (begin < order.size()) {
        const solver::SearchLocation& first = Destinations[static_cast<size_t>(order[begin])].Location;
        const bool edgeGroup = first.ElementType == solver::SearchLocation::kEdge;
        bool split = false;
        size_t end = begin + 1;
        // Extends the group while the element stays the same. Each candidate is compared with the
        // group's first member, not with the one before it.
        for (; end < order.size(); ++end) {
            const solver::SearchLocation& next = Destinations[static_cast<size_t>(order[end])].Location;
            if (next.ElementType != first.ElementType || next.ElementEID != first.ElementEID) {
                break;
            }
            // In input-invariant search each destination is searched with its own cutoff and target count.
            if (InputInvariant && (next.Cutoff != first.Cutoff || next.TargetCount != first.TargetCount)) {
                break;
            }
            if (edgeGroup &&
                (next.Position != first.Position || (next.SideAlong != 0) != (first.SideAlong != 0) ||
                 (next.SideAgainst != 0) != (first.SideAgainst != 0))) {
                // An entry at an edge end is matched at its junction too: no other position derives from it.
                if (InputInvariant || AtEdgeEnd(first) || AtEdgeEnd(next)) {
                    // Visited at positions 0.0, 0.3, 0.7 and 1.0 with equal sides, one edge gives
                    // the groups {0.0}, {0.3, 0.7} and {1.0}. Members with the same end position
                    // and the same sides still merge, since they never get to this test.
                    break;
                }
                // From here on one entry cannot stand for the group, as its members differ in
                // position or open sides.
                split = true;
            }
        }
        auto member = [&](size_t k) -> DestinationLocation& {
            return Destinations[static_cast<size_t>(order[k])];
        };
        // Members are interchangeable here, so one entry serves them all and takes the widest
        // limits. Cutoffs 10 and 25 with start costs 2 and 5 give an entry cutoff of 25 and a
        // MaxStartCost of at least 5.
        if (!split) {
            const int32_t index = newEntry(first);
            DestinationEntry& entry = DestinationEntries[static_cast<size_t>(index)];
            for (size_t k = begin; k < end; ++k) {
                const solver::SearchLocation& m = member(k).Location;
                entry.Location.TargetCount = std::max(entry.Location.TargetCount, m.TargetCount);
                entry.Location.Cutoff = std::max(entry.Location.Cutoff, m.Cutoff);
                entry.MaxStartCost = std::max(entry.MaxStartCost, m.StartCost);
                member(k).EntryIndex = index;
            }
        } else {
            // One entry per side, made from the member the searches reach first on that side.
            int32_t alongSource = -1;
            int32_t againstSource = -1;
            bool alongAlsoAgainst = true;
            bool againstAlsoAlong = true;
            for (size_t k = begin; k < end; ++k) {
                const solver::SearchLocation& m = member(k).Location;
                if (m.SideAlong) {
                    // When travelling from the origins, the along side takes the first open member
                    // and the against side the last; otherwise it is the reverse. With both sides
                    // open at 0.3 and 0.7 in that order, travel from the origins puts the along
                    // entry at 0.3 and the against entry at 0.7.
                    if (alongSource < 0 || !travelFromOrigins) {
                        alongSource = static_cast<int32_t>(k);
                    }
                    alongAlsoAgainst = alongAlsoAgainst && m.SideAgainst != 0;
                }
                if (m.SideAgainst) {
                    if (againstSource < 0 || travelFromOrigins) {
                        againstSource = static_cast<int32_t>(k);
                    }
                    againstAlsoAlong = againstAlsoAlong && m.SideAlong != 0;
                }
            }
            // Builds the entry for one side from the source member, with the other side closed so
            // that only one edge record is seeded for it. The limits are then taken again from
            // zero over the members open on this side; a member closed on it neither widens them
            // nor gets this entry's index.
            auto sideEntry = [&](int32_t source, bool along) {
                solver::SearchLocation location = member(static_cast<size_t>(source)).Location;
                (along ? location.SideAgainst : location.SideAlong) = 0;
                const int32_t index = newEntry(location);
                DestinationEntry& entry = DestinationEntries[static_cast<size_t>(index)];
                entry.Location.TargetCount = 0;
                entry.Location.Cutoff = 0.0;
                for (size_t k = begin; k < end; ++k) {
                    DestinationLocation& m = member(k);
                    if ((along ? m.Location.SideAlong : m.Location.SideAgainst) == 0) {
                        continue;
                    }
                    entry.Location.TargetCount = std::max(entry.Location.TargetCount, m.Location.TargetCount);
                    entry.Location.Cutoff = std::max(entry.Location.Cutoff, m.Location.Cutoff);
                    entry.MaxStartCost = std::max(entry.MaxStartCost, m.Location.StartCost);
                    (along ? m.AlongEntryIndex : m.AgainstEntryIndex) = index;
                }
                return index;
            };
            const int32_t alongIndex = alongSource >= 0 ? sideEntry(alongSource, true) : -1;
            const int32_t againstIndex = againstSource >= 0 ? sideEntry(againstSource, false) : -1;
            // A pair link says that every member of this entry also belongs to the other one, so
            // it can hold in one direction only. With one member open along only and a second open
            // on both sides, the against entry links to the along entry but not the other way
            // round.
            if (alongIndex >= 0 && againstIndex >= 0) {
                if (alongAlsoAgainst) {
                    DestinationEntries[static_cast<size_t>(alongIndex)].PairIndex = againstIndex;
                }
                if (againstAlsoAlong) {
                    DestinationEntries[static_cast<size_t>(againstIndex)].PairIndex = alongIndex;
                }
            }
        }
        begin = end;
    }

    DestTargetCounting = 1;
    for (const DestinationEntry& entry : DestinationEntries) {
        // One entry whose target count reaches the number of origins turns counting off for the
        // whole solve. With 4 origins, counts of 2 and 3 leave it on, while 2 and 4 turn it off.
        // The comparison is sign-aware, so a negative count does not wrap to a huge unsigned
        // value.
        if (std::cmp_greater_equal(entry.Location.TargetCount, Origins.size())) {
            DestTargetCounting = 0;
            break;
        }
    }
    // Counts merged entries, not the destinations passed in.
    OpenDestTargetLists = static_cast<int32_t>(DestinationEntries.size());
    size_t bytes = 0;
    if (!BufferBytes(N(), DestinationEntries.size(), sizeof(double), &bytes)) {
        return OutOfMemory();
    }
    DestAttrValues.assign(bytes / sizeof(double), DBL_MAX);
    for (size_t e = 0; e < DestinationEntries.size(); ++e) {
        // Each entry owns N() consecutive doubles of the shared buffer: if N() is 2, three entries
        // start at offsets 0, 2 and 4. These are raw pointers, so resizing DestAttrValues later
        // would leave them dangling.
        DestinationEntries[e].BestValues = DestAttrValues.data() + e * N();
    }
    return S_OK;
}

// Undoes the seeding by visiting only the elements the last entries stood on, which avoids
// sweeping the whole maps. It can run when nothing was seeded or the containers do not exist yet.
void MultiAStarEngine::ClearDestinationSeeds() noexcept {
    for (const DestinationEntry& entry : DestinationEntries) {
        const auto eid = static_cast<int32_t>(entry.Location.ElementEID);
        if (entry.Location.ElementType == solver::SearchLocation::kEdge) {
            if (DestEdgeRecords && DestEdgeRecords->get(eid)) {
                // Setting the blank value never needs a page.
                DestEdgeRecords->set(eid, nullptr);
            }
        } else if (DestJunctionEntries && DestJunctionEntries->get(eid) >= 0) {
            DestJunctionEntries->set(eid, -1);
        }
        // An edge entry at an end of its edge was also chained at that junction. Entries sharing a
        // junction are cleared by the first of them, and the others then find it blank.
        if (entry.EndJunctionEID >= 0 && DestJunctionEntries &&
            DestJunctionEntries->get(entry.EndJunctionEID) >= 0) {
            DestJunctionEntries->set(entry.EndJunctionEID, -1);
        }
    }
    // One pointer is tested for all three bitmaps, so they have to be created together.
    if (destEdgeAlong_) {
        destEdgeAlong_->clear();
        destEdgeAgainst_->clear();
        destJunctions_->clear();
    }
    if (destEdgePool_) {
        // Comes after the map entries are blanked, because the reset takes back the records those
        // entries point to.
        destEdgePool_->reset();
    }
}

// Entries are seeded in index order, and each new one goes to the head of its chain. In
// InvariantMatrix mode edge records are still made, but nothing is entered in the edge or junction
// maps.
HRESULT MultiAStarEngine::SeedDestinations() {
    junctionNext_.assign(DestinationEntries.size(), -1);
    for (size_t e = 0; e < DestinationEntries.size(); ++e) {
        DestinationEntry& entry = DestinationEntries[e];
        const auto index = static_cast<int32_t>(e);
        HRESULT hr = S_OK;
        LONG junctionEID = -1;
        if (entry.Location.ElementType == solver::SearchLocation::kEdge) {
            if ((entry.Location.SideAlong && FAILED(hr = MakeDestEdgeRecord(&entry, index, 1))) ||
                (entry.Location.SideAgainst && FAILED(hr = MakeDestEdgeRecord(&entry, index, 2)))) {
                return hr;
            }
            // At an end of its edge the entry is also reached by arriving at the junction there, from any
            // edge, whichever of its sides is open.
            if (!InvariantMatrix && FAILED(hr = EdgeEndJunction(entry.Location, &junctionEID))) {
                return hr;
            }
            // Kept so that ClearDestinationSeeds can find this junction again, as the entry's own
            // location names only the edge.
            entry.EndJunctionEID = static_cast<int32_t>(junctionEID);
        } else if (entry.Location.ElementType == solver::SearchLocation::kJunction && !InvariantMatrix) {
            junctionEID = static_cast<LONG>(entry.Location.ElementEID);
        }
        if (junctionEID >= 0 && FAILED(hr = SeedJunctionEntry(junctionEID, index))) {
            return hr;
        }
    }
    return S_OK;
}

// Entries standing on one junction are chained: the junction's own entry and edge entries at its end.
HRESULT MultiAStarEngine::SeedJunctionEntry(LONG junctionEID, int32_t entryIndex) {
    const auto eid = static_cast<int32_t>(junctionEID);
    // If entries 2 and 5 both stand on junction 40, the map ends up holding 5, junctionNext_[5] is
    // 2 and junctionNext_[2] is -1, which ends the chain. Each entry has a single next slot, so it
    // can be in only one junction chain.
    junctionNext_[static_cast<size_t>(entryIndex)] = DestJunctionEntries->get(eid);
    DestJunctionEntries->set(eid, entryIndex);
    // A failed set counts as lack of memory only for an ID within the junction range; outside it
    // the failure is ignored.
    if (!destJunctions_->set(static_cast<uint32_t>(eid)) && eid >= 0 && eid <= MaxJunctionEID) {
        return OutOfMemory();
    }
    return S_OK;
}

// Makes the record for one open side of an entry, where side 1 is along and 2 is against. The
// record comes from destEdgePool_ and stays there until ClearDestinationSeeds resets the pool.
HRESULT MultiAStarEngine::MakeDestEdgeRecord(DestinationEntry* entry, int32_t entryIndex, int32_t side) {
    auto* record = static_cast<DestEdgeRecord*>(destEdgePool_->allocate());
    if (!record) {
        return OutOfMemory();
    }
    double p = 0.0;
    double farEnd = 0.0;
    double cost = 0.0;
    // The junction beyond the destination's piece: an origin-side record on the piece includes its cost only
    // when the piece reaches it and it can be passed.
    const HRESULT hr =
        EdgeSeedOffset(entry->Location, side, false, &p, &farEnd, &cost, record->RemainingValues());
    // A success code other than S_OK also drops the record. SeedDestinations tests with FAILED, so
    // it then carries on with no record for this side.
    if (hr != S_OK) {
        destEdgePool_->release(record);
        return hr;
    }
    const auto eid = static_cast<int32_t>(entry->Location.ElementEID);
    record->EdgeEID = eid;
    record->StartPosition = p;
    record->FarEndPosition = farEnd;
    record->Direction = side;
    record->DestinationIndex = entryIndex;
    record->Partial = 1;
    record->Next = nullptr;
    record->Matched = nullptr;
    record->RemainingCost = cost;
    (side == 1 ? entry->AlongSeed : entry->AgainstSeed) = record;
    if (!InvariantMatrix) {
        // Links the record in front of those already on the edge, so both sides and several
        // entries can share one list. If the bitmap then fails, the record stays linked until the
        // next solve clears it.
        record->Next = DestEdgeRecords->get(eid);
        DestEdgeRecords->set(eid, record);
        PagedBitMap* map = side == 1 ? destEdgeAlong_.get() : destEdgeAgainst_.get();
        if (!map->set(static_cast<uint32_t>(eid))) {
            return OutOfMemory();
        }
        // The entry keeps the lower remaining cost of its open sides.
        entry->SeedCost = std::min(entry->SeedCost, record->RemainingCost);
    }
    return S_OK;
}

void MultiAStarEngine::PrepareLevelArrays() {
    // Levels count from 1, so the arrays have one extra slot and index 0 keeps its fill value.
    const auto levels = static_cast<size_t>(HierLevelCount) + 1;
    LevelScales.assign(levels, -1.0);
    OriginMinCosts.assign(levels, -1.0);
    DestMinCosts.assign(levels, -1.0);
    QueuedPerLevel.assign(levels, 0);
    FirstCostPerLevel.assign(levels, -1.0);
    for (int32_t l = 1; l <= HierLevelCount; ++l) {
        // With a scale factor of 2 and 3 levels, the scales are 1, 2 and 4.
        LevelScales[static_cast<size_t>(l)] = std::pow(HierScaleFactor, l - 1);
    }
    double minCost = HierMinCostsFactor;
    // Runs from the top level down and doubles at each step: a factor of 10 with 3 levels gives 10
    // at level 3, 20 at level 2 and 40 at level 1. Input-invariant search sets them all to 0.
    for (int32_t l = HierLevelCount; l >= 1; --l) {
        OriginMinCosts[static_cast<size_t>(l)] = DestMinCosts[static_cast<size_t>(l)] =
            InputInvariant ? 0.0 : minCost;
        minCost *= 2.0;
    }
}

// Must run after HierLevelCount is final, since each set of statistics is reset for that number of
// levels.
void MultiAStarEngine::ResetStatistics() {
    DestStatistics.Reset(HierLevelCount);
    OriginFStarStats.Reset(HierLevelCount);
    DestFStarStats.Reset(HierLevelCount);
    BarrierFStarStats.Reset(HierLevelCount);
    OriginStatistics.Reset(HierLevelCount);
}

}  // namespace meridane
