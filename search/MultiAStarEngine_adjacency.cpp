/*
 * Builds and caches, for a path search, the list of edges that can be followed from a junction,
 * together with their evaluated costs. QueryAdjacencies is the centre: it looks in per-junction
 * slots, then in a hashed cache, and on a miss asks the forward star and has BuildAdjacencyList
 * turn the answer into pooled entries. Those entries get their costs from EvaluateElement, which
 * also applies restriction factors and the time of arrival. The prefetch methods use the same keys
 * and slots to warm memory before the query comes. Lists belong to the pools, so dropping or
 * ejecting the cache ends every list handed out before.
 */
#include <algorithm>
#include <iterator>

#include "platform/hxcore/variant.h"
#include "platform/os/heaps.h"

#include "search/MultiAStarEngine.h"

namespace meridane {

namespace {

// Bucket counts of the adjacency cache.
constexpr int32_t kCacheBucketCounts[] = {12451,   49331,   196751,  393383,  786589,
                                          1573021, 3145913, 6291619, 12583063};
// RehashAdjacencyCache takes the first count above the current one, so the table has to stay in
// ascending order.
static_assert(std::size(kCacheBucketCounts) == 9);

// Mask for the 52 bits that an element id may take in a cache key; the direction sits above them.
constexpr int64_t kLow52 = (int64_t{1} << 52) - 1;
// Stored as a list's restriction mark. Readers test it only against zero, so the exact value
// carries no further meaning here.
constexpr uint16_t kRestrictedTurn = 65535;

// Packs direction and id into one number, for example direction 1 and id 5 give 2^52 + 5. The sum
// is done unsigned so that a large direction cannot overflow a signed value.
int64_t EdgeKey(int32_t direction, int64_t eid) noexcept {
    return static_cast<int64_t>((static_cast<uint64_t>(direction) << 52) +
                                static_cast<uint64_t>(eid & kLow52));
}

// Only the low 8 bits of key2 take part, so keys that differ higher up share a bucket and are told
// apart by the full key comparison. With key1 = 100, key2 = 0 and 12451 buckets the mix is 25600
// and the bucket 698. The bucket count must not be zero.
uint32_t BucketOf(int64_t key1, int64_t key2, int32_t bucketCount) noexcept {
    // Unsigned: the mix is a bit pattern whose wrap is intended.
    const uint64_t mixed = (static_cast<uint64_t>(key2) & 255) + (static_cast<uint64_t>(key1) << 8);
    return static_cast<uint32_t>(mixed % static_cast<uint64_t>(bucketCount));
}

// A numeric attribute value; anything else counts as 0.
double NumberOf(const VARIANT& value) noexcept {
    switch (value.vt) {
        case VT_R8:
            return value.dblVal;
        case VT_R4:
            return value.fltVal;
        case VT_I4:
            return value.lVal;
        case VT_I2:
            return value.iVal;
        default:
            // An empty value therefore makes an element free rather than blocked, since
            // EvaluateElement blocks only on a negative first value.
            return 0.0;
    }
}

// Whether a list filed for filedLevel serves a query at level: the same level, or a lower one when no turn of
// the list was restricted, by skipping its leading entries above that level (counted as a reuse).
bool ServesLevel(AdjacencyEntry* filed,
                 int32_t filedLevel,
                 uint16_t restrictedTurn,
                 int32_t level,
                 bool bareJunction,
                 FStarStats* stats,
                 AdjacencyEntry** found) noexcept {
    if (filedLevel == level) {
        *found = filed;
        return true;
    }
    // A list filed for a lower level may lack edges the query needs. A restricted list is not cut
    // down either, because the mark does not say at which level the restriction arose.
    if (level >= filedLevel || restrictedTurn != 0) {
        return false;
    }
    // Works because BuildAdjacencyList sorts by falling level: with entries of levels 3, 2, 2, 1
    // and a query at 2, the result starts at the second entry. The result points into the filed
    // list and is null when every entry lies above the level.
    while (filed && filed->Level > level) {
        filed = filed->Next;
    }
    *found = filed;
    ++stats->ReuseCount;
    if (bareJunction) {
        ++stats->ReuseBareJunctionCount;
    }
    return true;
}

// Types not listed, VT_EMPTY included, read as false, which means the restriction does not apply
// to the element.
bool IsTrue(const VARIANT& value) noexcept {
    switch (value.vt) {
        case VT_BOOL:
            return value.boolVal != VARIANT_FALSE;
        case VT_I4:
            return value.lVal != 0;
        case VT_R8:
            return value.dblVal != 0.0;
        default:
            return false;
    }
}

}  // namespace

// TraversalDirection changes only once the forward star has accepted the value, so the two cannot
// disagree after a failure.
HRESULT MultiAStarEngine::SetTraversalDirection(VARIANT_BOOL forward) noexcept {
    const HRESULT hr = ForwardStar->put_IsForwardTraversal(forward);
    if (SUCCEEDED(hr)) {
        TraversalDirection = forward;
    }
    return hr;
}

// Sets up plain searching: partial edges are skipped by BuildAdjacencyList, each list lives only
// until the next query, and ElementTime reports no time. If setting the direction fails, the three
// flags keep their old values.
HRESULT MultiAStarEngine::PrepareForwardStar(VARIANT_BOOL forward) noexcept {
    const HRESULT hr = SetTraversalDirection(forward);
    if (FAILED(hr)) {
        return hr;
    }
    WholeEdgesOnly = 1;
    AdjacencyCacheOn = 0;
    TimeDependentEval = 0;
    return ForwardStar->put_MaxTraversableHierarchyLevel(host::kAllHierarchyLevels);
}

// Gives back the one list that no cache owns. QueryAdjacencies calls this whenever the cache is
// off, so a caller must be done with an uncached list before it queries again.
void MultiAStarEngine::ReleaseUncachedList() noexcept {
    while (uncachedList_) {
        // Next has to be read first, as the entry belongs to the pool again after the release.
        AdjacencyEntry* next = uncachedList_->Next;
        adjacencyEntryPool_->release(uncachedList_);
        uncachedList_ = next;
    }
}

// Finds the slot for a junction, creating its page on first use, so memory grows with the regions
// visited and not with the whole network. Null means the id is out of range or memory ran out;
// QueryAdjacencies then files the list in the hashed cache instead.
MultiAStarEngine::JunctionListSlot* MultiAStarEngine::JunctionListToFile(int64_t junctionEID) noexcept {
    if (junctionEID < 0 || junctionEID > MaxJunctionEID) {
        return nullptr;
    }
    if (!junctionListPages_) {
        // The extra page covers MaxJunctionEID itself. The directory is sized only once, so
        // MaxJunctionEID must not grow before FreeJunctionLists has run.
        const uint32_t pages = (static_cast<uint32_t>(MaxJunctionEID) >> kJunctionListPageShift) + 1;
        junctionListPages_ = static_cast<JunctionListSlot**>(
            HeapAlloc(RecordHeap, HEAP_ZERO_MEMORY, pages * sizeof(JunctionListSlot*)));
        if (!junctionListPages_) {
            return nullptr;
        }
        junctionListPageCount_ = pages;
    }
    const auto page = static_cast<uint64_t>(junctionEID) >> kJunctionListPageShift;
    // Zeroed memory matters: a fresh slot has to read as not Filled.
    if (!junctionListPages_[page]) {
        junctionListPages_[page] = static_cast<JunctionListSlot*>(HeapAlloc(
            RecordHeap, HEAP_ZERO_MEMORY, (size_t{1} << kJunctionListPageShift) * sizeof(JunctionListSlot)));
        if (!junctionListPages_[page]) {
            return nullptr;
        }
    }
    return JunctionListOf(junctionEID);
}

// Empties the slots but keeps their pages for the lists to come. Needed whenever the entry pool is
// reset, since the slots would otherwise point at entries that are gone.
void MultiAStarEngine::ClearJunctionLists() noexcept {
    // With no list filed there is nothing to wipe, and the count in the condition saves touching
    // every page.
    for (uint32_t page = 0; junctionListCount_ > 0 && page < junctionListPageCount_; ++page) {
        if (junctionListPages_[page]) {
            std::fill_n(junctionListPages_[page], size_t{1} << kJunctionListPageShift, JunctionListSlot{});
        }
    }
    junctionListCount_ = 0;
}

void MultiAStarEngine::FreeJunctionLists() noexcept {
    for (uint32_t page = 0; page < junctionListPageCount_; ++page) {
        if (junctionListPages_[page]) {
            HeapFree(RecordHeap, 0, junctionListPages_[page]);
        }
    }
    if (junctionListPages_) {
        HeapFree(RecordHeap, 0, junctionListPages_);
    }
    // Clearing the pointer and the page count lets the method run again without effect and makes
    // JunctionListToFile size a new directory.
    junctionListPages_ = nullptr;
    junctionListPageCount_ = 0;
    junctionListCount_ = 0;
}

// Ends the cache completely, bucket array and junction pages included, whereas the ejection in
// QueryAdjacencies keeps both for reuse. The stats pointer may be null.
void MultiAStarEngine::DropAdjacencyCache(FStarStats* stats) noexcept {
    // The figures have to be taken before the pools and counters are reset below.
    if (stats && adjacencyEntryPool_) {
        // Shifting by 20 turns bytes into whole megabytes, rounded down.
        stats->LastCacheMemUsageInMB = static_cast<int32_t>(
            (static_cast<int64_t>(adjacencyEntryPool_->pool().block_count()) * kPoolBlockBytes) >> 20);
        stats->LastCacheBucketCount = cacheBucketCount_;
        // Only hashed entries count here, not lists in junction slots: 6000 entries in 12451
        // buckets give about 0.48.
        stats->LastCacheMeanChainLength =
            cacheBucketCount_ > 0 ? static_cast<double>(cacheEntryCount_) / cacheBucketCount_ : 0.0;
    }
    // The pool reset takes these entries back all at once, so they are not released one by one;
    // the pointer must not outlive them.
    uncachedList_ = nullptr;
    if (adjacencyEntryPool_) {
        adjacencyEntryPool_->reset();
    }
    if (cacheEntryPool_) {
        cacheEntryPool_->reset();
    }
    if (cacheBuckets_) {
        HeapFree(RecordHeap, 0, cacheBuckets_);
        cacheBuckets_ = nullptr;
    }
    FreeJunctionLists();
    // Starts a new timing phase, in which the first raw queries are again timed one by one.
    rawQueriesUntimed_ = 0;
    rawQueriesInPhase_ = 0;
    cacheBucketCount_ = 0;
    cacheEntryCount_ = 0;
    // A threshold of 0 with 0 entries makes the next cached miss call RehashAdjacencyCache, which
    // is how the first bucket array gets allocated.
    cacheThreshold_ = 0;
}

// Moves the cache to the next larger bucket count, or allocates the first one. From 0 buckets it
// goes to 12451 with a threshold of 6225; reaching 6225 entries takes it to 49331.
HRESULT MultiAStarEngine::RehashAdjacencyCache() noexcept {
    int32_t fresh = cacheBucketCount_;
    for (const int32_t candidate : kCacheBucketCounts) {
        if (candidate > cacheBucketCount_) {
            fresh = candidate;
            break;
        }
    }
    constexpr int32_t kLast = kCacheBucketCounts[std::size(kCacheBucketCounts) - 1];
    // No larger count is left, so the threshold is put out of reach and the chains simply grow
    // longer.
    if (fresh == cacheBucketCount_ && cacheBuckets_) {
        cacheThreshold_ = 0x7FFFFFFF;
        return S_OK;
    }
    auto* buckets = static_cast<AdjacencyCacheEntry**>(
        HeapAlloc(RecordHeap, HEAP_ZERO_MEMORY, static_cast<size_t>(fresh) * sizeof(AdjacencyCacheEntry*)));
    // Nothing has been changed yet, so after a failure the old table is still complete.
    if (!buckets) {
        return E_OUTOFMEMORY;
    }
    // Entries are relinked and not copied, so the lists they refer to stay where they are. On the
    // first allocation the old count is 0 and the loop does not run.
    for (int32_t b = 0; b < cacheBucketCount_; ++b) {
        AdjacencyCacheEntry* entry = cacheBuckets_[b];
        while (entry) {
            // The chain pointer is about to be overwritten, so the successor is saved first.
            AdjacencyCacheEntry* next = entry->Chain;
            AdjacencyCacheEntry*& head = buckets[BucketOf(entry->Key1, entry->Key2, fresh)];
            entry->Chain = head;
            head = entry;
            entry = next;
        }
    }
    if (cacheBuckets_) {
        HeapFree(RecordHeap, 0, cacheBuckets_);
    }
    cacheBuckets_ = buckets;
    cacheBucketCount_ = fresh;
    // Below the largest size the table grows when it is half full, which keeps the chains short.
    cacheThreshold_ = fresh < kLast ? fresh / 2 : 0x7FFFFFFF;
    return S_OK;
}

// Derives the keys as QueryAdjacencies does; if one changes, the other must follow, or the
// prefetch warms the wrong bucket. Callers need a bucket array to exist, as the count is used as a
// divisor.
uint32_t MultiAStarEngine::CacheBucketOf(const SearchRecord* record, int64_t junctionEID) const noexcept {
    if (record && CanSkipImplicitTurns && record->LastExtEdgeEID < 0) {
        record = nullptr;
    }
    const bool lastExternal = record && record->HasDistinctLastExtEdge();
    const int64_t key1 = record ? EdgeKey(record->Direction, record->EdgeEID) : (junctionEID & kLow52);
    const int64_t key2 = lastExternal ? EdgeKey(record->LastExtEdgeDirection, record->LastExtEdgeEID) : 0;
    return BucketOf(key1, key2, cacheBucketCount_);
}

// True when the arrival makes no difference and the list depends on the junction alone. It is the
// same condition under which QueryAdjacencies drops the record.
bool MultiAStarEngine::QueriesBareJunction(const SearchRecord* record) const noexcept {
    return !record || (CanSkipImplicitTurns && record->LastExtEdgeEID < 0);
}

// Connects a newly filed junction list with the filed lists of its neighbours in both directions,
// so that PrefetchFiledList can go from an entry straight to the next list. If junction 9 is filed
// after its neighbour 7, the entries 9 to 7 and those from 7 back to 9 are both linked.
void MultiAStarEngine::LinkFarLists(int64_t junctionEID, AdjacencyEntry* list) noexcept {
    if (!list) {
        return;
    }
    for (AdjacencyEntry* e = list; e; e = e->Next) {
        // A negative id marks an entry whose far junction is closed, and it has no slot to look
        // up.
        const JunctionListSlot* far = e->JunctionEID >= 0 ? JunctionListOf(e->JunctionEID) : nullptr;
        if (!far || !far->Filled) {
            continue;
        }
        e->FarList = far->List;
        // The far junction's entries back to this one learn this list.
        for (AdjacencyEntry* back = far->List; back; back = back->Next) {
            if (back->JunctionEID == junctionEID) {
                back->FarList = list;
            }
        }
    }
}

// Called with the entry that led to the record. It notes the list filed for the record's junction
// in ToList, null if there is none, and asks for its first 256 bytes.
void MultiAStarEngine::PrefetchFiledList(SearchRecord* record, AdjacencyEntry* entry) const noexcept {
    if (!AdjacencyCacheOn || record->ToJuncEID < 0 || !QueriesBareJunction(record)) {
        return;
    }
    AdjacencyEntry* filed = entry->FarList;
    if (!filed) {
        if (const JunctionListSlot* slot = JunctionListOf(record->ToJuncEID); slot && slot->Filled) {
            // The list found through the slot is also kept in the entry, so the next record made
            // from it needs no slot lookup.
            filed = entry->FarList = slot->List;
        }
    }
    record->ToList = filed;
    if (filed) {
        const char* list = reinterpret_cast<const char*>(filed);
        // The arguments 0 and 1 ask for a read with low temporal locality.
        __builtin_prefetch(list, 0, 1);
        __builtin_prefetch(list + 64, 0, 1);
        __builtin_prefetch(list + 128, 0, 1);
        __builtin_prefetch(list + 192, 0, 1);
    }
}

void MultiAStarEngine::PrefetchAdjacencies(const SearchRecord* record) const noexcept {
    if (!AdjacencyCacheOn || record->ToJuncEID < 0) {
        return;
    }
    const AdjacencyEntry* first = nullptr;
    if (QueriesBareJunction(record)) {
        if (const JunctionListSlot* slot = JunctionListOf(record->ToJuncEID)) {
            // With the record's hint the slot is fetched beside the list instead of before it.
            first = record->ToList;
            // ToList is only used as a prefetch address here and never read through, so an
            // outdated one costs a wasted prefetch at most.
            if (first) {
                __builtin_prefetch(slot);
            } else {
                first = slot->List;
            }
        }
    } else if (cacheEntryCount_ > 0) {
        // Only the head of the chain is tried. QueryAdjacencies moves each hit to the front, so
        // the head is the likeliest match. The entry count tested before also ensures that the
        // bucket array exists.
        if (const AdjacencyCacheEntry* head = cacheBuckets_[CacheBucketOf(record, record->ToJuncEID)]) {
            __builtin_prefetch(head);
            first = head->List;
        }
    }
    if (first) {
        // A list's entries were made one after another, so they lie in consecutive slots.
        const char* list = reinterpret_cast<const char*>(first);
        __builtin_prefetch(list);
        __builtin_prefetch(list + 64);
        __builtin_prefetch(list + 128);
        __builtin_prefetch(list + 192);
    }
}

// Returns the edges to follow from a junction for a given arrival, from the cache if possible. A
// null record means no arrival edge. Entries stay owned by the engine: uncached ones last until
// the next query, cached ones until the cache is ejected or dropped. baseValues is not part of the
// key, so cached lists suit only costs that do not depend on the time of arrival.
HRESULT MultiAStarEngine::QueryAdjacencies(const SearchRecord* record,
                                           int64_t junctionEID,
                                           int32_t level,
                                           const double* baseValues,
                                           AdjacencyEntry** list,
                                           uint16_t* restricted,
                                           FStarStats* stats) noexcept {
    *list = nullptr;
    *restricted = 0;
    ++stats->Count;
    if (level >= 0 && static_cast<size_t>(level) < stats->CountByMaxTraversableHierLevels.size()) {
        ++stats->CountByMaxTraversableHierLevels[static_cast<size_t>(level)];
    }
    // Without the record all such arrivals at a junction share one list and one key.
    if (record && CanSkipImplicitTurns && record->LastExtEdgeEID < 0) {
        record = nullptr;
    }
    const bool lastExternal = record && record->HasDistinctLastExtEdge();
    // A junction key has no direction bits, so it cannot equal the key of an edge with a direction
    // other than 0, even when the ids match. key2 is 0 when there is no separate last external
    // edge.
    const int64_t key1 = record ? EdgeKey(record->Direction, record->EdgeEID) : (junctionEID & kLow52);
    const int64_t key2 = lastExternal ? EdgeKey(record->LastExtEdgeDirection, record->LastExtEdgeEID) : 0;

    if (AdjacencyCacheOn && !record) {
        if (const JunctionListSlot* slot = JunctionListOf(junctionEID); slot && slot->Filled) {
            // A filled slot may be for an unsuitable level; the search then goes on in the hashed
            // cache, where lists of the same junction for other levels are filed.
            if (ServesLevel(slot->List, slot->Level, slot->RestrictedTurn, level, true, stats, list)) {
                // A slot hit is booked as a chain search that took one step.
                ++stats->ProbeHistogram[1];
                *restricted = slot->RestrictedTurn;
                return S_OK;
            }
        }
    }
    if (!AdjacencyCacheOn) {
        ReleaseUncachedList();
    } else if (cacheEntryCount_ > 0) {
        // The entry count tested above ensures that there are buckets to divide by.
        const uint32_t bucket = BucketOf(key1, key2, cacheBucketCount_);
        AdjacencyCacheEntry* before = nullptr;
        int32_t probes = 0;
        for (AdjacencyCacheEntry* entry = cacheBuckets_[bucket]; entry;
             before = entry, entry = entry->Chain) {
            ++probes;
            if (entry->Key1 != key1 || entry->Key2 != key2) {
                continue;
            }
            AdjacencyEntry* found = nullptr;
            // The same keys can be filed several times for different levels, so an unsuitable list
            // does not end the walk.
            if (!ServesLevel(entry->List, entry->Level, entry->RestrictedTurn, level, !record, stats,
                             &found)) {
                continue;
            }
            // A hit moves to the front of its chain, which shortens later searches for the same
            // key. Relinking while walking is fine because the loop ends right after it.
            if (before) {
                before->Chain = entry->Chain;
                entry->Chain = cacheBuckets_[bucket];
                cacheBuckets_[bucket] = entry;
            }
            // The last histogram slot gathers all searches of 9 steps or more.
            ++stats->ProbeHistogram[std::min(probes, 9)];
            *list = found;
            *restricted = entry->RestrictedTurn;
            return S_OK;
        }
        ++stats->ProbeHistogram[std::min(probes, 9)];
    }

    if (AdjacencyCacheOn) {
        const int64_t bytes =
            static_cast<int64_t>(adjacencyEntryPool_->pool().block_count()) * kPoolBlockBytes;
        if ((bytes >> 20) > MaxAdjacenciesCacheSizeInMB) {
            // The cache is dropped whole rather than evicted entry by entry.
            ++stats->EjectCacheCount;
            // Both pools and the slots have to be emptied together, as cache entries, slots and
            // FarList links all point into the entry pool. The bucket array is kept at its present
            // size.
            adjacencyEntryPool_->reset();
            cacheEntryPool_->reset();
            std::fill(cacheBuckets_, cacheBuckets_ + cacheBucketCount_, nullptr);
            cacheEntryCount_ = 0;
            ClearJunctionLists();
        } else if (cacheEntryCount_ >= cacheThreshold_) {
            // Also runs on the very first miss, when count and threshold are both 0, and has to
            // come before the new entry is filed because filing needs buckets.
            if (FAILED(RehashAdjacencyCache())) {
                return OutOfMemory();
            }
        }
    }

    // Reading the clock costs about as much as a small query: past the first queries of a phase only one in
    // kRawQueryTimingStride is timed, counting for the untimed ones before it.
    ++rawQueriesUntimed_;
    const bool timed =
        rawQueriesInPhase_ < kRawQueriesTimedInFull || rawQueriesUntimed_ >= kRawQueryTimingStride;
    if (timed) {
        RawQueryAdjacenciesTimer.Start();
    }
    HRESULT hr = S_OK;
    // A level at or above HierLevelCount lifts the limit: with a count of 3, level 3 asks for all
    // levels and level 2 for 2. An exact search leaves the forward star's limit untouched.
    if (!ExactSearch) {
        hr = ForwardStar->put_MaxTraversableHierarchyLevel(level >= HierLevelCount ? host::kAllHierarchyLevels
                                                                                   : level);
    }
    // Index 1 of junctions_ and indexes 1 and 2 of edges_ hold the arrival. BuildAdjacencyList
    // overwrites index 0 for each adjacency, so the two must stay apart.
    if (SUCCEEDED(hr)) {
        hr = ForwardStar->QueryJunction(static_cast<LONG>(junctionEID), junctions_[1].Get());
    }
    ++stats->RawCount;
    if (SUCCEEDED(hr) && record) {
        hr = ForwardStar->QueryEdge(static_cast<LONG>(record->EdgeEID), record->Direction, edges_[1].Get());
        if (SUCCEEDED(hr) && lastExternal) {
            hr = ForwardStar->QueryEdge(static_cast<LONG>(record->LastExtEdgeEID),
                                        record->LastExtEdgeDirection, edges_[2].Get());
        }
        if (SUCCEEDED(hr)) {
            hr = ForwardStar->QueryAdjacencies(junctions_[1].Get(), edges_[1].Get(),
                                               lastExternal ? edges_[2].Get() : nullptr, adjacencies_.Get());
        }
        if (lastExternal) {
            if (record->LastExtEdgeEID == record->EdgeEID) {
                ++stats->RawSameLastFromEdgeCount;
            }
        } else {
            ++stats->RawJunctionEdgeCount;
        }
    } else if (SUCCEEDED(hr)) {
        ++stats->RawJunctionCount;
        hr = ForwardStar->QueryAdjacencies(junctions_[1].Get(), nullptr, nullptr, adjacencies_.Get());
    }
    // Stopped before the result is checked, so that a failed query does not leave the timer
    // running. The count passed on is 1 while every query is timed.
    if (timed) {
        RawQueryAdjacenciesTimer.StopCounted(rawQueriesUntimed_);
        rawQueriesUntimed_ = 0;
    }
    if (rawQueriesInPhase_ < kRawQueriesTimedInFull) {
        ++rawQueriesInPhase_;
    }
    if (FAILED(hr)) {
        return hr;
    }

    AdjacencyEntry* built = nullptr;
    uint16_t builtRestricted = 0;
    if (record) {
        // The forward star leaves out what an arrival forbids (prohibited turns, U-turns); such a list must
        // not let the junction count as expanded for every arrival.
        VARIANT_BOOL notSettleable = VARIANT_FALSE;
        if (FAILED(hr = adjacencies_->get_JunctionNotSettleable(&notSettleable))) {
            return hr;
        }
        if (notSettleable != VARIANT_FALSE) {
            builtRestricted = kRestrictedTurn;
        }
    }
    try {
        hr = BuildAdjacencyList(baseValues, &built, &builtRestricted);
    } catch (const std::bad_alloc&) {
        // The method is noexcept, so an exception leaving it would end the process; it becomes an
        // error code here.
        hr = OutOfMemory();
    }
    if (FAILED(hr)) {
        // The entries made so far go back to the pool.
        while (built) {
            AdjacencyEntry* next = built->Next;
            adjacencyEntryPool_->release(built);
            built = next;
        }
        return hr;
    }
    // Only lists that do not depend on the arrival go into a junction slot, as a slot has no room
    // for keys.
    JunctionListSlot* slot = AdjacencyCacheOn && !record ? JunctionListToFile(junctionEID) : nullptr;
    // The first level filed for a junction keeps the slot; lists for further levels go to the
    // hashed cache.
    if (slot && !slot->Filled) {
        *slot = {built, level, builtRestricted, 1};
        ++junctionListCount_;
        // Comes after the slot is filled, so an edge leading back to the same junction is linked
        // to this list as well.
        LinkFarLists(junctionEID, built);
    } else if (AdjacencyCacheOn) {
        auto* entry = static_cast<AdjacencyCacheEntry*>(cacheEntryPool_->allocate());
        if (!entry) {
            return OutOfMemory();
        }
        // The bucket is worked out again because the table may have been resized since the search
        // above.
        AdjacencyCacheEntry*& head = cacheBuckets_[BucketOf(key1, key2, cacheBucketCount_)];
        *entry = {key1, key2, level, builtRestricted, built, head};
        head = entry;
        ++cacheEntryCount_;
    } else {
        // Remembered so that ReleaseUncachedList can return it at the next query.
        uncachedList_ = built;
    }
    *list = built;
    *restricted = builtRestricted;
    return S_OK;
}

// Fetches the list for a junction about to be expanded and reports whether it holds for every
// arrival. A success may come with a null list when no edge can be followed.
HRESULT MultiAStarEngine::BeginExpansion(SearchRecord* record,
                                         int64_t junctionEID,
                                         int32_t level,
                                         const double* baseValues,
                                         FStarStats* stats,
                                         AdjacencyEntry** list,
                                         bool* arrivalIndependent,
                                         SearchRecord** lastExtRecord) noexcept {
    *lastExtRecord = nullptr;
    uint16_t restricted = 0;
    const HRESULT hr = QueryAdjacencies(record, junctionEID, level, baseValues, list, &restricted, stats);
    if (FAILED(hr)) {
        return hr;
    }
    *arrivalIndependent = restricted == 0;
    if (restricted != 0) {
        ++stats->HasTurnRestCount;
    }
    // Gives the record of the last external edge: the separate one if the arrival has it,
    // otherwise the arrival record itself. Without an arrival it stays null.
    if (record) {
        *lastExtRecord = record->HasDistinctLastExtEdge() ? record->LastExtRecord : record;
    }
    return S_OK;
}

// Turns the forward star's current answer into pooled entries sorted by falling level. Costs are
// evaluated in travel order, each step starting from the sum so far: with 10 incoming, a turn of 2
// and an edge of 5, the edge is evaluated at 12 and the far junction at 17.
HRESULT MultiAStarEngine::BuildAdjacencyList(const double* incoming,
                                             AdjacencyEntry** list,
                                             uint16_t* restricted) {
    const size_t n = N();
    LONG count = 0;
    HRESULT hr = adjacencies_->get_Count(&count);
    if (FAILED(hr)) {
        return hr;
    }
    AdjacencyEntry* head = nullptr;
    for (LONG i = 0; i < count; ++i) {
        VARIANT_BOOL hasTurn = VARIANT_FALSE;
        // A network without turns lists none.
        if (turn_ && FAILED(hr = adjacencies_->HasTurn(i, &hasTurn))) {
            return hr;
        }
        const double* edgeIncoming = incoming;
        double scaledTurn = 0.0;
        LONG turnEID = 0;
        bool untraversable = false;
        if (hasTurn != VARIANT_FALSE && turn_) {
            if (FAILED(hr = adjacencies_->QueryTurn(i, turn_.Get())) ||
                FAILED(hr = EvaluateTurn(turn_.Get(), incoming, turnValues_.data(), &untraversable,
                                         &scaledTurn))) {
                return hr;
            }
            // Whether a turn is forbidden depends on the edge arrived by, so the list is marked
            // and must not stand for other arrivals.
            if (untraversable) {
                *restricted = kRestrictedTurn;
                continue;
            }
            if (FAILED(hr = turn_->get_EID(&turnEID))) {
                return hr;
            }
            for (size_t j = 0; j < n; ++j) {
                accumulator1_[j] = incoming[j] + turnValues_[j];
            }
            edgeIncoming = accumulator1_.data();
        } else {
            // The buffer is reused between adjacencies and copied into the entry, so a previous
            // turn's values have to be cleared.
            std::fill(turnValues_.begin(), turnValues_.end(), 0.0);
        }

        double from = 0.0;
        double to = 0.0;
        if (FAILED(hr = adjacencies_->QueryEdge(i, edges_[0].Get(), &from, &to))) {
            return hr;
        }
        double position = 0.0;
        if (Forward()) {
            // Only the from end counts when going forward and the to end when going backward:
            // going forward, a portion of 0.0 to 0.4 is kept and one of 0.3 to 1.0 is skipped.
            if (WholeEdgesOnly && from > 0.0) {
                continue;
            }
            position = from;
        } else {
            if (WholeEdgesOnly && to < 1.0) {
                continue;
            }
            position = to;
        }
        double scaledEdge = 0.0;
        if (FAILED(hr = EvaluateEdge(edges_[0].Get(), from, to, edgeIncoming, edgeValues_.data(),
                                     &untraversable, &scaledEdge))) {
            return hr;
        }
        // Unlike a forbidden turn, a blocked edge does not depend on the edge arrived by, so the
        // list is not marked as restricted.
        if (untraversable) {
            continue;
        }
        LONG edgeEID = 0;
        LONG direction = 0;
        LONG participation = 0;
        if (FAILED(hr = edges_[0]->get_EID(&edgeEID)) || FAILED(hr = edges_[0]->get_Direction(&direction)) ||
            FAILED(hr = edges_[0]->get_TurnParticipation(&participation))) {
            return hr;
        }
        int32_t level = 1;
        if (!ExactSearch) {
            if (FAILED(hr = GetElementHierLevel(edges_[0].Get(), &level))) {
                return hr;
            }
            // The inner max keeps the upper bound from falling below 1, which std::clamp does not
            // allow. In an exact search every entry has level 1 and the forward star's order is
            // kept.
            level = std::clamp(level, 1, std::max(HierLevelCount, 1));
        }

        VARIANT_BOOL junctionRestricted = VARIANT_TRUE;
        if (FAILED(hr = adjacencies_->QueryToJunction(i, junctions_[0].Get(), &junctionRestricted))) {
            return hr;
        }
        double scaledJunction = -1.0;
        // A closed far junction does not remove the edge: the entry is kept, with -1 as the
        // junction id, values and scaled cost.
        bool junctionOpen = false;
        if (junctionRestricted == VARIANT_FALSE) {
            for (size_t j = 0; j < n; ++j) {
                accumulator2_[j] = edgeIncoming[j] + edgeValues_[j];
            }
            if (FAILED(hr = EvaluateJunction(junctions_[0].Get(), accumulator2_.data(),
                                             junctionValues_.data(), &untraversable, &scaledJunction))) {
                return hr;
            }
            junctionOpen = !untraversable;
        }
        LONG junctionEID = -1;
        if (junctionOpen && FAILED(hr = junctions_[0]->get_EID(&junctionEID))) {
            return hr;
        }

        auto* entry = static_cast<AdjacencyEntry*>(adjacencyEntryPool_->allocate());
        // The entries made so far go out through list, so that QueryAdjacencies can return them to
        // the pool.
        if (!entry) {
            *list = head;
            return OutOfMemory();
        }
        entry->EdgeEID = edgeEID;
        entry->JunctionEID = junctionOpen ? junctionEID : -1;
        entry->TurnEID = turnEID;
        entry->Position = position;
        entry->Level = static_cast<int16_t>(level);
        entry->Direction = static_cast<int8_t>(direction);
        // Participation values other than 1 and 2 are stored as 0.
        entry->TurnChainKind =
            static_cast<int8_t>(participation == 1 || participation == 2 ? participation : 0);
        entry->FarList = nullptr;
        // The values form three blocks of n: turn, edge, junction. With n = 2 the turn has indexes
        // 0 and 1, the edge 2 and 3, the junction 4 and 5.
        double* values = entry->TurnValues();
        for (size_t j = 0; j < n; ++j) {
            values[j] = turnValues_[j];
            values[n + j] = edgeValues_[j];
            values[2 * n + j] = junctionOpen ? junctionValues_[j] : -1.0;
        }
        // Scaled costs follow the same order of turn, edge, junction. The turn's stays 0 when the
        // adjacency has none.
        if (HasScaledRestrictions) {
            double* scaled = entry->ScaledCosts(static_cast<int32_t>(n));
            scaled[0] = scaledTurn;
            scaled[1] = scaledEdge;
            scaled[2] = junctionOpen ? scaledJunction : -1.0;
        }
        // After the last entry whose level is at least its own: largest level first, stable among equals.
        AdjacencyEntry** link = &head;
        // Levels arriving as 1, 3, 1, 2 end up as 3, 2, 1, 1. ServesLevel relies on this order to
        // cut a list by skipping its start.
        while (*link && (*link)->Level >= level) {
            link = &(*link)->Next;
        }
        entry->Next = *link;
        *link = entry;
    }
    *list = head;
    return S_OK;
}

// Works out when an element is reached, from the start time and the accumulated value of one
// attribute. If timed comes back false, time has not been set and the caller has to use the plain
// value.
HRESULT MultiAStarEngine::ElementTime(INetworkElement* element,
                                      bool typeTimeDependent,
                                      const double* incoming,
                                      int32_t attribute,
                                      DATE* time,
                                      bool* timed) noexcept {
    *timed = false;
    if (!TimeDependentEval) {
        return S_OK;
    }
    // DATE counts in days. For an attribute in minutes the factor is 1/1440, so 90 accumulated
    // minutes give 0.0625 days, added when going forward and subtracted when going backward.
    const double shift = AttrDaysPerUnit[static_cast<size_t>(attribute)] * incoming[attribute];
    *time = Forward() ? StartTime + shift : StartTime - shift;
    *timed = true;
    if (typeTimeDependent && StartTimeFlag) {
        LONG zone = 0;
        HRESULT hr = NetworkQuery->get_TimeZoneIndex(element, &zone);
        if (FAILED(hr)) {
            return hr;
        }
        // An index of 0 or less leaves the time unconverted.
        if (zone > 0 && FAILED(hr = NetworkQuery->UTCToLocal(zone, time))) {
            return hr;
        }
    }
    return S_OK;
}

// Shared evaluation for edges, junctions and turns. A blocked element is not an error: the call
// succeeds with untraversable set, and values may then be incomplete. Callers therefore have to
// look at the flag before using any cost.
HRESULT MultiAStarEngine::EvaluateElement(INetworkElement* element,
                                          LONG elementType,
                                          INetworkEdge* edge,
                                          double from,
                                          double to,
                                          const double* incoming,
                                          double* values,
                                          bool* untraversable,
                                          double* scaledCost) noexcept {
    *untraversable = true;
    *scaledCost = -1.0;
    const size_t n = N();
    // The edge settings are the default and are replaced for junctions and turns. Edges have no
    // switch that turns their costs off.
    const EngineVector<uint8_t>* attrTime = &AttrEdgeTimeDep;
    const EngineVector<uint8_t>* restrTime = &RestrEdgeTimeDep;
    bool typeTimeDependent = EdgeTimeDep != 0;
    bool noRestrictions = NoEdgeRestrictions != 0;
    bool noCosts = false;
    if (elementType == host::ElementTypeCode::kJunction) {
        attrTime = &AttrJunctionTimeDep;
        restrTime = &RestrJunctionTimeDep;
        typeTimeDependent = JunctionTimeDep != 0;
        noRestrictions = NoJunctionRestrictions != 0;
        noCosts = NoJunctionCosts != 0;
    } else if (elementType == host::ElementTypeCode::kTurn) {
        attrTime = &AttrTurnTimeDep;
        restrTime = &RestrTurnTimeDep;
        typeTimeDependent = TurnTimeDep != 0;
        noRestrictions = NoTurnRestrictions != 0;
        noCosts = NoTurnCosts != 0;
    }
    const LONG usage = Forward() ? host::TimeUsage::kStart : host::TimeUsage::kEnd;
    HxCore::Variant& value = scratch_[1];
    HRESULT hr = S_OK;

    double numerator = 1.0;
    double denominator = 1.0;
    if (!noRestrictions) {
        DATE restrictionTime = 0.0;
        bool timed = false;
        // Restrictions share one time, taken from attribute 0. If that attribute does not measure
        // time, they are read without one.
        if (AttrDaysPerUnit[0] > 0.0 &&
            FAILED(hr = ElementTime(element, typeTimeDependent, incoming, 0, &restrictionTime, &timed))) {
            return hr;
        }
        for (size_t r = 0; r < ScaledRestrictionIDs.size(); ++r) {
            value.Clear();
            if (timed && (*restrTime)[r]) {
                hr = element->AttributeValueByTime(ScaledRestrictionIDs[r], restrictionTime, usage, &value);
            } else {
                hr = element->AttributeValue(ScaledRestrictionIDs[r], &value);
            }
            if (FAILED(hr)) {
                return hr;
            }
            if (!IsTrue(value)) {
                continue;
            }
            const double p = ScaledRestrictionFactors[r];
            // A factor of 0 or less forbids the element, and the flag set at the start still says
            // untraversable.
            if (p <= 0.0) {
                return S_OK;
            }
            // Factors add up rather than multiply: 1.5 and 3 give 1 + 0.5 + 2 = 3.5. Factors below
            // 1 gather in the denominator, so 0.25 alone gives 1 / 4, and 2 together with 0.5
            // gives 2 / 2 = 1.
            if (p > 1.0) {
                numerator += p - 1.0;
            } else {
                denominator += 1.0 / p - 1.0;
            }
        }
    }

    for (size_t j = 0; j < n; ++j) {
        if (noCosts) {
            values[j] = 0.0;
            continue;
        }
        DATE time = 0.0;
        bool timed = false;
        // The time is worked out per attribute, since each has its own accumulated value and its
        // own unit.
        if ((*attrTime)[j] && FAILED(hr = ElementTime(element, typeTimeDependent, incoming,
                                                      static_cast<int32_t>(j), &time, &timed))) {
            return hr;
        }
        value.Clear();
        const LONG id = AttributeIDs[j];
        // Edges are charged only for the portion between from and to; junctions and turns are
        // charged whole.
        if (edge) {
            hr = timed ? edge->AttributeValueOverPortionByTime(id, from, to, time, usage, &value)
                       : edge->AttributeValueOverPortion(id, from, to, &value);
        } else {
            hr = timed ? element->AttributeValueByTime(id, time, usage, &value)
                       : element->AttributeValue(id, &value);
        }
        if (FAILED(hr)) {
            return hr;
        }
        values[j] = NumberOf(value);
    }
    // Only the first attribute can block an element this way; negative values in the others are
    // passed on as they are.
    if (values[0] < 0.0) {
        return S_OK;
    }
    *untraversable = false;
    // The factor affects scaledCost alone and values keep the real costs: a first value of 10 with
    // a factor of 3.5 gives a scaled cost of 35.
    const double factor = numerator / denominator;
    *scaledCost = factor * values[0];
    if (!edge && values[0] == 0.0 && factor > 1.0) {
        // A free junction or turn under an avoid restriction still costs its factor.
        *scaledCost = factor;
    }
    return S_OK;
}

HRESULT MultiAStarEngine::EvaluateEdge(INetworkEdge* edge,
                                       double from,
                                       double to,
                                       const double* incoming,
                                       double* values,
                                       bool* untraversable,
                                       double* scaledCost) noexcept {
    // The edge is passed twice: as the element for restrictions and times, and as the edge that
    // turns on evaluation by portion.
    return EvaluateElement(edge, host::ElementTypeCode::kEdge, edge, from, to, incoming, values,
                           untraversable, scaledCost);
}

HRESULT MultiAStarEngine::EvaluateJunction(INetworkJunction* junction,
                                           const double* incoming,
                                           double* values,
                                           bool* untraversable,
                                           double* scaledCost) noexcept {
    // The null edge selects whole-element values, so the two zeros for the portion are not used.
    return EvaluateElement(junction, host::ElementTypeCode::kJunction, nullptr, 0.0, 0.0, incoming, values,
                           untraversable, scaledCost);
}

HRESULT MultiAStarEngine::EvaluateTurn(INetworkTurn* turn,
                                       const double* incoming,
                                       double* values,
                                       bool* untraversable,
                                       double* scaledCost) noexcept {
    return EvaluateElement(turn, host::ElementTypeCode::kTurn, nullptr, 0.0, 0.0, incoming, values,
                           untraversable, scaledCost);
}

// Combines the factors as EvaluateElement does, but without time and without costs. The two
// formulas have to be kept in step.
HRESULT MultiAStarEngine::RestrictionScaleFactor(INetworkElement* element,
                                                 LONG elementType,
                                                 double* factor) noexcept {
    *factor = 1.0;
    const bool none = elementType == host::ElementTypeCode::kJunction ? NoJunctionRestrictions != 0
                      : elementType == host::ElementTypeCode::kTurn   ? NoTurnRestrictions != 0
                                                                      : NoEdgeRestrictions != 0;
    if (none) {
        return S_OK;
    }
    double numerator = 1.0;
    double denominator = 1.0;
    HxCore::Variant& value = scratch_[2];
    for (size_t r = 0; r < ScaledRestrictionIDs.size(); ++r) {
        const double p = ScaledRestrictionFactors[r];
        // Forbidding restrictions have no usable factor and are left out, so a result of 1.0 does
        // not mean that the element may be entered.
        if (p <= 0.0) {
            continue;
        }
        value.Clear();
        const HRESULT hr = element->AttributeValue(ScaledRestrictionIDs[r], &value);
        if (FAILED(hr)) {
            return hr;
        }
        if (!IsTrue(value)) {
            continue;
        }
        if (p > 1.0) {
            numerator += p - 1.0;
        } else {
            denominator += 1.0 / p - 1.0;
        }
    }
    *factor = numerator / denominator;
    return S_OK;
}

// Finds coordinates for a location on a junction or along an edge. X and Y are zeroed first and
// written only at the end, so they stay 0 after a failure; any other element type also gives 0, 0,
// but with success.
HRESULT MultiAStarEngine::LocationPoint(solver::SearchLocation* location) noexcept {
    location->X = 0.0;
    location->Y = 0.0;
    if (!point_) {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    double x = 0.0;
    double y = 0.0;
    if (location->ElementType == solver::SearchLocation::kJunction) {
        if (FAILED(hr = ForwardStar->QueryJunction(static_cast<LONG>(location->ElementEID),
                                                   junctions_[3].Get())) ||
            FAILED(hr = junctions_[3]->QueryPoint(point_.Get())) || FAILED(hr = point_->get_X(&x)) ||
            FAILED(hr = point_->get_Y(&y))) {
            return hr;
        }
    } else if (location->ElementType == solver::SearchLocation::kEdge) {
        double fromX = 0.0;
        double fromY = 0.0;
        // The edge is always read in the kAlong direction, which fixes the end that Position is
        // measured from. One point object serves both ends, so the first end's coordinates are
        // read out before the second is queried.
        if (FAILED(hr = ForwardStar->QueryEdge(static_cast<LONG>(location->ElementEID),
                                               host::EdgeDirection::kAlong, edges_[3].Get())) ||
            FAILED(hr = edges_[3]->QueryJunctions(junctions_[2].Get(), junctions_[3].Get())) ||
            FAILED(hr = junctions_[2]->QueryPoint(point_.Get())) || FAILED(hr = point_->get_X(&fromX)) ||
            FAILED(hr = point_->get_Y(&fromY)) || FAILED(hr = junctions_[3]->QueryPoint(point_.Get())) ||
            FAILED(hr = point_->get_X(&x)) || FAILED(hr = point_->get_Y(&y))) {
            return hr;
        }
        const double p = location->Position;
        // Straight-line interpolation between the end junctions, without regard to the edge's
        // shape: from (0, 0) to (10, 20) at 0.25 gives (2.5, 5).
        x = (1.0 - p) * fromX + p * x;
        y = (1.0 - p) * fromY + p * y;
    }
    location->X = x;
    location->Y = y;
    return S_OK;
}

// Records an edge as settled by id, direction and last external edge, so the same edge reached
// after different external edges counts separately. A third value of 0 stands for no separate last
// external edge.
HRESULT MultiAStarEngine::MarkSettledEdge(const SearchRecord* record) noexcept {
    if (record->HasDistinctLastExtEdge()) {
        return SettledEdgeSet->add(static_cast<uint32_t>(record->EdgeEID),
                                   static_cast<uint32_t>(record->Direction),
                                   static_cast<uint32_t>(record->LastExtEdgeEID));
    }
    // A record with any other direction and no separate last external edge is passed over, and the
    // call still succeeds.
    if (record->Direction == 1 || record->Direction == 2) {
        return SettledEdgeSet->add(static_cast<uint32_t>(record->EdgeEID),
                                   static_cast<uint32_t>(record->Direction), 0);
    }
    return S_OK;
}

}  // namespace meridane
