/*
 * Manages the engine's lifetime, its result matrices and the reset of its statistics. Construction
 * makes the queue and the origin target list; destruction releases everything by hand, in an order
 * tied to the two private heaps. The result matrices are two flat row-major arrays, one row per
 * origin: AllocateResultMatrices fills them with "no path", GetResult reads them, and
 * ResetSolveResults frees them together with the path records. Buffer sizes go through
 * BufferBytes, so that an overflowing product ends as an out-of-memory error.
 */
#include "search/MultiAStarEngine.h"

#include <algorithm>
#include <limits>

#include "host/interfaces/host_guids.h"
#include "platform/os/heaps.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"

namespace meridane {

namespace {

// Orders the origin target list: best cost, then the caller's index.
int CompareEntriesByBestCost(const DestinationEntry* key,
                             const DestinationEntry* nodeKey,
                             const SkipList<DestinationEntry>::CursorRecord*) {
    // The costs are read from the live entries, so an entry's BestCost must not change while it is
    // in the list, or the order breaks.
    if (key->BestCost != nodeKey->BestCost) {
        return key->BestCost < nodeKey->BestCost ? -1 : 1;
    }
    if (key->Location.Index != nodeKey->Location.Index) {
        return key->Location.Index < nodeKey->Location.Index ? -1 : 1;
    }
    return 0;
}

}  // namespace

// Leaves *bytes untouched on failure. A zero count succeeds with 0 bytes; 3 x 4 elements of 8
// bytes give 96.
bool BufferBytes(uint64_t count1, uint64_t count2, size_t elementSize, size_t* bytes) noexcept {
    uint64_t elements = 0;
    uint64_t total = 0;
    // The multiplications are checked one after the other, since count1 x count2 can wrap before
    // the element size is applied. The last limit keeps the size within what a pointer difference
    // can express.
    if (__builtin_mul_overflow(count1, count2, &elements) ||
        __builtin_mul_overflow(elements, elementSize, &total) ||
        total > static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        return false;
    }
    *bytes = static_cast<size_t>(total);
    return true;
}

void FStarStats::Reset(int32_t levelCount) {
    EjectCacheCount = 0;
    LastCacheMemUsageInMB = 0;
    Count = 0;
    // One slot more than levelCount, so that a level indexes its counter directly: levelCount 4
    // gives slots 0 to 4.
    CountByMaxTraversableHierLevels.assign(static_cast<size_t>(levelCount) + 1, 0);
    HasTurnRestCount = 0;
    SetScannedCount = 0;
    ReuseCount = 0;
    ReuseBareJunctionCount = 0;
    RawCount = 0;
    RawJunctionCount = 0;
    RawJunctionEdgeCount = 0;
    RawSameLastFromEdgeCount = 0;
    LastCacheBucketCount = 0;
    LastCacheMeanChainLength = 0.0;
    std::fill(std::begin(ProbeHistogram), std::end(ProbeHistogram), 0);
}

void SearchStats::ResetSearchStats(int32_t levelCount) {
    // The four minimum counters are left out here because they must start high, not at 0; a
    // counter added to the struct has to be entered in one of the two groups.
    int32_t* const counters[] = {&ScannedEdgeCount,
                                 &ExceedCutoffCount,
                                 &IsScannedJunctionCount,
                                 &IsScannedEdgeCount,
                                 &MatchedEdgeCount,
                                 &MatchedEdgeSettledCount,
                                 &MatchedEdgeIncreaseCount,
                                 &MatchedJunctionCount,
                                 &MatchedJunctionSettledCount,
                                 &MatchedJunctionIncreaseCount,
                                 &TotalRecCount,
                                 &MaxRecCount,
                                 &MaxRecMemUsageInMB,
                                 &HeapMaxSize,
                                 &HeapMaxFinalSize,
                                 &HeapInsertCount,
                                 &HeapDecreaseCostCount,
                                 &HeapIncreaseCostCount};
    for (int32_t* counter : counters) {
        *counter = 0;
    }
    MinRecCount = MinRecMemUsageInMB = HeapMinSize = HeapMinFinalSize = 0x7FFFFFFF;
    const size_t levels = static_cast<size_t>(levelCount) + 1;
    HeapInsertCountByHierLevels.assign(levels, 0);
    HeapDecreaseCostCountByHierLevels.assign(levels, 0);
    HeapIncreaseCostCountByHierLevels.assign(levels, 0);
}

void OriginStats::Reset(int32_t levelCount) {
    *this = OriginStats{};
    // Must follow the assignment above, which puts every counter back to -1 and empties the
    // per-level lists.
    ResetSearchStats(levelCount);
    FullOriginSearchCount = DeriveSolnCount = SearchFromLoopCount = MatchEdgeDestCalls =
        UsefulMatchEdgeDestCalls = UpdateMaxDestBoundCount = 0;
    HeapExcludeCountByHierLevels.assign(static_cast<size_t>(levelCount) + 1, 0);
}

void DestStats::Reset(int32_t levelCount) {
    *this = DestStats{};
    ResetSearchStats(levelCount);
    FullAscentCount = CoverExtentCount = ExhaustedSearchCount = TransitionCount = DestEdgePoolMemUsageInMB =
        HierBoundaryCount = HierUnrolledBoundaryCount = LoopCount = AppendExtentCount =
            UpdateMaxOrignBoundCount = MatchEdgeOriginCalls = UsefulMatchEdgeOriginCalls = 0;
}

MultiAStarEngine::MultiAStarEngine()
    : queue_(std::make_unique<SearchQueue>()),
      OriginTargetList(std::make_unique<SkipList<DestinationEntry>>(1024, &CompareEntriesByBestCost, true)) {
    // The queue reports a failed first block through ok() instead of throwing. The destructor does
    // not run after a throw here; the members already built clean up after themselves.
    if (!queue_->ok()) {
        throw std::bad_alloc();
    }
    // A point or row object the host does not offer shows later, where it is needed; one it could not
    // allocate fails the construction, so that out of memory is not taken for a missing class.
    if (CreateRunningInstance(CLSID_Point, &point_) == E_OUTOFMEMORY ||
        CreateRunningInstance(CLSID_DoubleArray, &MatrixRow) == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
}

MultiAStarEngine::~MultiAStarEngine() {
    // The entries hold their lists as raw pointers, so these are deleted while DestinationEntries
    // still exists.
    FreeDestinationTargetLists();
    ResetSolveResults();
    // Only cleared, not freed one by one: the cache buckets lie on RecordHeap, which is destroyed
    // below.
    uncachedList_ = nullptr;
    cacheBuckets_ = nullptr;
    junctionListPages_ = nullptr;
    // The pools and bit maps free their blocks on the private heaps before the heaps go.
    destEdgePool_.reset();
    originRecordPool_.reset();
    pathRecordPool_.reset();
    adjacencyEntryPool_.reset();
    cacheEntryPool_.reset();
    destEdgeAlong_.reset();
    destEdgeAgainst_.reset();
    destJunctions_.reset();
    ScannedJunctions.reset();
    SettledEdgeSet.reset();
    barrierRecordPool_.reset();
    destRecordPool_.reset();
    partialEdgePool_.reset();
    for (auto& map : partialEdges_) {
        map.reset();
    }
    for (int32_t side = 0; side < 2; ++side) {
        UnscaledEdges[side].reset();
        BarrierUnscaledEdges[side].reset();
        originEdges_[side].reset();
    }
    originEdgePool_.reset();
    originJunctionPool_.reset();
    originJunctions_.reset();
    CloseDetailsLog();
    // The handles are null until the heaps are created, so an engine that was never initialised
    // skips both calls.
    if (RecordHeap) {
        HeapDestroy(RecordHeap);
    }
    if (BitMapHeap) {
        HeapDestroy(BitMapHeap);
    }
}

HRESULT MultiAStarEngine::OutOfMemory() noexcept {
    ClearSolverError();
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, nullptr);
}

void MultiAStarEngine::GetResult(int32_t originIndex,
                                 int32_t destinationIndex,
                                 uint64_t* recordHandle,
                                 double* cost) const noexcept {
    // Widened to 64 bits before the index is computed: 50,000 x 50,000 pairs already exceed the
    // int32_t range.
    const auto originCount = static_cast<int64_t>(Origins.size());
    const auto destinationCount = static_cast<int64_t>(Destinations.size());
    if (originIndex < 0 || originIndex >= originCount || destinationIndex < 0 ||
        destinationIndex >= destinationCount || !ResultRecords || !ResultCosts) {
        *recordHandle = 0;
        *cost = DBL_MAX;
        return;
    }
    // With 4 destinations, origin 2 and destination 1 are at 4 * 2 + 1 = 9.
    const int64_t index = destinationCount * originIndex + destinationIndex;
    *recordHandle = ResultRecords[index];
    *cost = ResultCosts[index];
}

// Resetting the pool ends the life of every path record, so handles obtained earlier from
// GetResult must not be used afterwards. With the pointers null, GetResult answers (0, DBL_MAX).
void MultiAStarEngine::ResetSolveResults() noexcept {
    if (pathRecordPool_) {
        pathRecordPool_->reset();
    }
    platform::mem::Free(ResultRecords);
    platform::mem::Free(ResultCosts);
    ResultRecords = nullptr;
    ResultCosts = nullptr;
}

// Overwrites both pointers, so matrices of an earlier solve must have been released before.
HRESULT MultiAStarEngine::AllocateResultMatrices() noexcept {
    size_t recordBytes = 0;
    size_t costBytes = 0;
    if (!BufferBytes(Origins.size(), Destinations.size(), sizeof(uint64_t), &recordBytes) ||
        !BufferBytes(Origins.size(), Destinations.size(), sizeof(double), &costBytes)) {
        return OutOfMemory();
    }
    // At least one byte is requested, so that an empty matrix is not mistaken for a failed
    // allocation. Zeroed records already mean "no path"; the costs need the explicit fill below.
    ResultRecords = static_cast<uint64_t*>(platform::mem::AllocateZeroed(std::max<size_t>(recordBytes, 1)));
    ResultCosts = static_cast<double*>(platform::mem::Allocate(std::max<size_t>(costBytes, 1)));
    if (!ResultRecords || !ResultCosts) {
        // Frees whichever of the two was obtained, so that the matrices exist both or not at all.
        ResetSolveResults();
        return OutOfMemory();
    }
    // The count comes from costBytes, not from the padded request: an empty matrix fills nothing.
    std::fill(ResultCosts, ResultCosts + costBytes / sizeof(double), DBL_MAX);
    return S_OK;
}

void MultiAStarEngine::FreeDestinationTargetLists() noexcept {
    for (DestinationEntry& entry : DestinationEntries) {
        platform::mem::Delete(entry.TargetList);
        // Cleared so that a later call, such as the destructor's, does not delete the list twice.
        entry.TargetList = nullptr;
    }
}

}  // namespace meridane
