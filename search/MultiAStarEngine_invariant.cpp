// The input-invariant matrix. Each destination's search, while it still runs over every level, finds the
// origins around it directly and keeps per origin its best cost and a lower bound on any better one (the
// row of slots of that destination); the origin searches start from those rows and look only for what they
// left open. Nothing here depends on the order of the inputs or on which other inputs share the solve.
//
// Position convention of the origin records. Positions are fractions along the directed edge of the
// record's side (side 2 counts from the edge's to-junction), as the forward star reports them. An origin at
// p on a side stands at the start of its piece [a, b] (the traversable range around p): travelling from the
// origins, its piece runs from p to b and the record's other end is b; travelling to them, from a to p and
// the other end is a. A destination-side record stands at the position where its piece begins in its own
// search's direction, which is where the piece ends in the travel direction: its cost covers the edge up to
// that position from the end its search came from, and the junction there when it reached one. The origin
// record's offset takes away the part behind the origin, and that junction: minus the piece from a to p and
// the from-junction when travelling from the origins, minus the piece from p to b and the to-junction when
// travelling to them, plus the zero-length piece at p (a cost added at the point itself). A destination-side
// record meets the origin when its position lies on the origin's piece, the ends included: between p and b
// travelling from the origins, between a and p travelling to them.

#include <algorithm>
#include <cfloat>

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "search/MultiAStarEngine.h"
#include "search/location_order.h"

namespace meridane {

namespace {

constexpr int32_t kTablePageSize = 2048;

}  // namespace

HRESULT MultiAStarEngine::PrepareInvariantMatrix() {
    const auto edgeBits = static_cast<uint32_t>(MaxEdgeEID) + 1;
    const auto junctionBits = static_cast<uint32_t>(MaxJunctionEID) + 1;
    const size_t origins = Origins.size();
    const size_t entries = DestinationEntries.size();
    size_t slotBytes = 0;
    size_t valueBytes = 0;
    if (!BufferBytes(origins, entries, sizeof(InvariantSlot), &slotBytes) ||
        !BufferBytes(origins * entries, N(), sizeof(double), &valueBytes)) {
        return OutOfMemory();
    }
    try {
        if (!originEdgePool_) {
            originEdgePool_ =
                std::make_unique<RecordPool>(OriginEdgeRecord::SizeFor(AttributeCount), RecordHeap);
            originJunctionPool_ = std::make_unique<RecordPool>(sizeof(OriginJunctionRecord), RecordHeap);
            for (auto& map : originEdges_) {
                map = std::make_unique<PagedBitMap>(edgeBits, BitMapHeap);
            }
            originJunctions_ = std::make_unique<PagedBitMap>(junctionBits, BitMapHeap);
        } else {
            originEdgePool_->reset();
            originJunctionPool_->reset();
            for (auto& map : originEdges_) {
                map->clear();
            }
            originJunctions_->clear();
        }
        if (!originEdges_[0]->has_page_table() || !originEdges_[1]->has_page_table() ||
            !originJunctions_->has_page_table()) {
            return OutOfMemory();
        }
        OriginEdgeRecords =
            std::make_unique<SparsePagedArray<OriginEdgeRecord*>>(MaxEdgeEID + 1, kTablePageSize, nullptr);
        OriginJunctionRecords = std::make_unique<SparsePagedArray<OriginJunctionRecord*>>(
            MaxJunctionEID + 1, kTablePageSize, nullptr);
        OriginSeedCost.assign(origins, 0.0);
        InvariantSlots.assign(slotBytes / sizeof(InvariantSlot), InvariantSlot{0, DBL_MAX, DBL_MAX, nullptr});
        InvariantValues.assign(valueBytes / sizeof(double), DBL_MAX);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    for (size_t s = 0; s < InvariantSlots.size(); ++s) {
        InvariantSlots[s].Values = InvariantValues.data() + s * N();
    }
    currentSlots_ = nullptr;
    HRESULT hr = S_OK;
    for (size_t o = 0; o < origins; ++o) {
        const solver::SearchLocation& origin = Origins[o];
        const auto index = static_cast<int32_t>(o);
        if (origin.ElementType == solver::SearchLocation::kJunction) {
            if (FAILED(hr = FileOriginJunction(static_cast<LONG>(origin.ElementEID), index))) {
                return hr;
            }
            continue;
        }
        if ((origin.SideAlong && FAILED(hr = MakeOriginEdgeRecord(index, 1))) ||
            (origin.SideAgainst && FAILED(hr = MakeOriginEdgeRecord(index, 2)))) {
            return hr;
        }
        // At an end of its edge the origin also stands on the junction there, as its own search seeds it.
        LONG junctionEID = -1;
        if (FAILED(hr = EdgeEndJunction(origin, &junctionEID))) {
            return hr;
        }
        if (hr == S_OK && FAILED(hr = FileOriginJunction(junctionEID, index))) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT MultiAStarEngine::FileOriginJunction(LONG junctionEID, int32_t originIndex) {
    auto* record = static_cast<OriginJunctionRecord*>(originJunctionPool_->allocate());
    if (!record) {
        return OutOfMemory();
    }
    const auto eid = static_cast<int32_t>(junctionEID);
    try {
        *record = {junctionEID, originIndex, OriginJunctionRecords->get(eid)};
        OriginJunctionRecords->set(eid, record);
    } catch (const std::bad_alloc&) {
        originJunctionPool_->release(record);
        return OutOfMemory();
    }
    if (!originJunctions_->set(static_cast<uint32_t>(eid))) {
        return OutOfMemory();
    }
    return S_OK;
}

HRESULT MultiAStarEngine::MakeOriginEdgeRecord(int32_t originIndex, int32_t side) {
    const solver::SearchLocation& origin = Origins[static_cast<size_t>(originIndex)];
    auto* record = static_cast<OriginEdgeRecord*>(originEdgePool_->allocate());
    if (!record) {
        return OutOfMemory();
    }
    double p = 0.0;
    double end = 0.0;
    double cost = 0.0;
    HRESULT hr = EdgeSeedOffset(origin, side, true, &p, &end, &cost, record->Values());
    if (hr != S_OK) {
        originEdgePool_->release(record);
        return hr;
    }
    const auto eid = static_cast<int32_t>(origin.ElementEID);
    record->EdgeEID = origin.ElementEID;
    record->StartPosition = p;
    record->EndPosition = end;
    record->Direction = side;
    record->OriginIndex = originIndex;
    record->Cost = cost;
    try {
        record->Next = OriginEdgeRecords->get(eid);
        OriginEdgeRecords->set(eid, record);
    } catch (const std::bad_alloc&) {
        originEdgePool_->release(record);
        return OutOfMemory();
    }
    if (!originEdges_[side - 1]->set(static_cast<uint32_t>(eid))) {
        return OutOfMemory();
    }
    double& seedCost = OriginSeedCost[static_cast<size_t>(originIndex)];
    seedCost = std::min(seedCost, cost);
    return S_OK;
}

// The seed of a destination stands at the end of its piece in the travel direction and takes away what lies
// beyond it; that of an origin stands at the start and takes away what lies behind it.
HRESULT MultiAStarEngine::EdgeSeedOffset(const solver::SearchLocation& location,
                                         int32_t side,
                                         bool origin,
                                         double* position,
                                         double* farEnd,
                                         double* cost,
                                         double* values) {
    INetworkEdge* edge = edges_[3].Get();
    HRESULT hr = ForwardStar->QueryEdge(static_cast<LONG>(location.ElementEID), side, edge);
    if (FAILED(hr)) {
        return hr;
    }
    const double p = side == 1 ? location.Position : 1.0 - location.Position;
    double a = 0.0;
    double b = 0.0;
    VARIANT_BOOL fa = VARIANT_FALSE;
    VARIANT_BOOL fb = VARIANT_FALSE;
    if (FAILED(hr = ForwardStar->QueryTraversableRange(edge, p, &a, &b, &fa, &fb))) {
        return hr;
    }
    if ((p == a && fa == VARIANT_FALSE) || (p == b && fb == VARIANT_FALSE)) {
        return S_FALSE;
    }
    // The part taken away runs from p to the upper end, or from the lower end to p.
    const bool upper = origin != (TravelFromOrigins != 0);
    if (FAILED(hr = edge->QueryJunctions(junctions_[2].Get(), junctions_[3].Get()))) {
        return hr;
    }
    INetworkJunction* junction = upper ? junctions_[3].Get() : junctions_[2].Get();
    std::fill(accumulator1_.begin(), accumulator1_.end(), 0.0);
    std::fill(junctionValues_.begin(), junctionValues_.end(), 0.0);
    double junctionCost = 0.0;
    if ((upper ? fb : fa) != VARIANT_FALSE) {
        VARIANT_BOOL restricted = VARIANT_FALSE;
        if (FAILED(hr = ForwardStar->IsRestricted(junction, &restricted))) {
            return hr;
        }
        bool closed = true;
        double scaled = 0.0;
        if (restricted == VARIANT_FALSE &&
            FAILED(hr = EvaluateJunction(junction, accumulator1_.data(), junctionValues_.data(), &closed,
                                         &scaled))) {
            return hr;
        }
        if (closed) {
            std::fill(junctionValues_.begin(), junctionValues_.end(), 0.0);
        } else {
            junctionCost = scaled;
        }
    }
    bool closed = false;
    double pieceCost = 0.0;
    double pointCost = 0.0;
    if (FAILED(hr = EvaluateEdge(edge, upper ? p : a, upper ? b : p, accumulator1_.data(), edgeValues_.data(),
                                 &closed, &pieceCost))) {
        return hr;
    }
    if (closed) {
        return S_FALSE;
    }
    if (FAILED(hr =
                   EvaluateEdge(edge, p, p, accumulator1_.data(), turnValues_.data(), &closed, &pointCost))) {
        return hr;
    }
    *position = p;
    *farEnd = upper ? a : b;
    *cost = -junctionCost - pieceCost + pointCost;
    for (size_t j = 0; j < N(); ++j) {
        values[j] = -junctionValues_[j] - edgeValues_[j] + turnValues_[j];
    }
    return S_OK;
}

void MultiAStarEngine::ResetInvariantRow(int32_t destinationIndex) noexcept {
    currentSlots_ = InvariantSlots.data() + static_cast<size_t>(destinationIndex) * Origins.size();
    for (size_t o = 0; o < Origins.size(); ++o) {
        InvariantSlot& slot = currentSlots_[o];
        slot.Settled = 0;
        slot.BestCost = DBL_MAX;
        slot.Bound = DBL_MAX;
        std::fill(slot.Values, slot.Values + N(), DBL_MAX);
    }
}

void MultiAStarEngine::SettleOriginsAtJunction(int64_t junctionEID,
                                               double cost,
                                               const double* values) noexcept {
    if (!originJunctions_->test(static_cast<uint32_t>(junctionEID))) {
        return;
    }
    for (const OriginJunctionRecord* r = OriginJunctionRecords->get(static_cast<int32_t>(junctionEID)); r;
         r = r->Next) {
        InvariantSlot& slot = currentSlots_[r->OriginIndex];
        slot.Settled = 1;
        slot.BestCost = cost;
        slot.Bound = cost;
        std::copy(values, values + N(), slot.Values);
    }
}

bool MultiAStarEngine::OriginEdgeMarked(int64_t edgeEID, int32_t direction) const noexcept {
    return originEdges_[direction == 1 ? 0 : 1]->test(static_cast<uint32_t>(edgeEID));
}

HRESULT MultiAStarEngine::MatchEdgeOrigin(const SearchRecord* p, double cutoff, bool* found) {
    *found = false;
    const auto ni = static_cast<int32_t>(N());
    const bool travelFromOrigins = TravelFromOrigins != 0;
    for (const OriginEdgeRecord* q = OriginEdgeRecords->get(static_cast<int32_t>(p->EdgeEID)); q;
         q = q->Next) {
        if (q->Direction != p->Direction) {
            continue;
        }
        ++DestStatistics.MatchedEdgeCount;
        const double at = p->Position;
        const bool inSpan = travelFromOrigins ? q->StartPosition <= at && at <= q->EndPosition
                                              : q->EndPosition <= at && at <= q->StartPosition;
        if (!inSpan) {
            continue;
        }
        const auto o = static_cast<size_t>(q->OriginIndex);
        InvariantSlot& slot = currentSlots_[o];
        if (slot.Settled) {
            ++DestStatistics.MatchedEdgeSettledCount;
            continue;
        }
        if (p->Cost > slot.Bound) {
            slot.Settled = 1;
            continue;
        }
        const double total = p->Cost + q->Cost;
        if (total >= slot.BestCost) {
            ++DestStatistics.MatchedEdgeIncreaseCount;
            continue;
        }
        if (p->EndValues(ni)[0] + q->Values()[0] > std::min(Origins[o].Cutoff, cutoff)) {
            continue;
        }
        *found = true;
        if (slot.Bound == DBL_MAX) {
            --PendingOriginCount;
        }
        // From the side of its lowest offset no later record can do better.
        if (q->Cost == OriginSeedCost[o]) {
            slot.Settled = 1;
        }
        slot.BestCost = total;
        slot.Bound = total - OriginSeedCost[o];
        for (int32_t j = 0; j < ni; ++j) {
            slot.Values[j] = p->EndValues(ni)[j] + q->Values()[j];
        }
        if (WriteLogs) {
            FormatLogLine("  Found origin %ld  (Cost %lf  Edge: EID %lld %s)", static_cast<long>(o), total,
                          static_cast<long long>(p->EdgeEID), EdgeDirectionText(p->Direction));
            WriteLogLine(false);
        }
    }
    return S_OK;
}

bool MultiAStarEngine::MatchJunctionOrigin(const SearchRecord* p, double cutoff) {
    const auto ni = static_cast<int32_t>(N());
    bool found = false;
    for (const OriginJunctionRecord* r = OriginJunctionRecords->get(static_cast<int32_t>(p->ToJuncEID)); r;
         r = r->Next) {
        ++DestStatistics.MatchedJunctionCount;
        const auto o = static_cast<size_t>(r->OriginIndex);
        InvariantSlot& slot = currentSlots_[o];
        // A record that cannot serve this origin passes it over: the next origin at the junction may still
        // take it.
        if (slot.Settled) {
            ++DestStatistics.MatchedJunctionSettledCount;
            continue;
        }
        if (slot.BestCost <= p->Cost) {
            ++DestStatistics.MatchedJunctionIncreaseCount;
            continue;
        }
        if (std::min(Origins[o].Cutoff, cutoff) < p->EndValues(ni)[0]) {
            continue;
        }
        found = true;
        if (slot.Bound == DBL_MAX) {
            --PendingOriginCount;
        }
        slot.BestCost = p->Cost;
        slot.Bound = p->Cost;
        std::copy(p->EndValues(ni), p->EndValues(ni) + ni, slot.Values);
        if (WriteLogs) {
            FormatLogLine("  Found origin %ld  (Cost %lf  JunctionEID %lld)", static_cast<long>(o), p->Cost,
                          static_cast<long long>(p->ToJuncEID));
            WriteLogLine(false);
        }
    }
    return found;
}

double MultiAStarEngine::UpdateMaxOriginBound(const SearchRecord* p) noexcept {
    ++DestStatistics.UpdateMaxOrignBoundCount;
    double maxBound = 0.0;
    for (size_t o = 0; o < Origins.size(); ++o) {
        InvariantSlot& slot = currentSlots_[o];
        if (slot.Settled) {
            continue;
        }
        if (slot.Bound >= p->Cost) {
            maxBound = std::max(maxBound, slot.Bound);
        } else {
            slot.Settled = 1;
        }
    }
    return maxBound;
}

void MultiAStarEngine::SettleInvariantRow(double cost) noexcept {
    for (size_t o = 0; o < Origins.size(); ++o) {
        InvariantSlot& slot = currentSlots_[o];
        if (!slot.Settled && (cost == DBL_MAX || slot.BestCost < cost)) {
            slot.Settled = 1;
        }
    }
}

// The origin searches then meet the destination as without the matrix: on its own edge records and at its
// junction. A destination whose search ran lowered LevelMinCost at its junction when it was seeded.
HRESULT MultiAStarEngine::FileOwnSeeds(int32_t destinationIndex, bool searched) {
    DestinationEntry& entry = DestinationEntries[static_cast<size_t>(destinationIndex)];
    HRESULT hr = S_OK;
    LONG junctionEID = -1;
    if (entry.Location.ElementType == solver::SearchLocation::kJunction) {
        junctionEID = static_cast<LONG>(entry.Location.ElementEID);
        if (!searched) {
            LowerLevelMinCost(&entry, 1, 0.0);
        }
    } else {
        for (int32_t direction = 1; direction <= 2; ++direction) {
            double remaining = 0.0;
            if (FAILED(hr = FileOwnSeed(destinationIndex, direction, &remaining))) {
                return hr;
            }
            if (hr != S_OK) {
                continue;
            }
            entry.SeedCost = std::min(entry.SeedCost, remaining);
            int32_t level = 1;
            const auto eid = static_cast<uint32_t>(entry.Location.ElementEID);
            if (searched && !UnscaledEdges[direction - 1]->test(eid)) {
                INetworkEdge* edge = edges_[3].Get();
                if (FAILED(hr = ForwardStar->QueryEdge(static_cast<LONG>(eid), direction, edge)) ||
                    FAILED(hr = GetElementHierLevel(edge, &level))) {
                    return hr;
                }
            }
            LowerLevelMinCost(&entry, level, remaining);
        }
        if (FAILED(hr = EdgeEndJunction(entry.Location, &junctionEID))) {
            return hr;
        }
        entry.EndJunctionEID = static_cast<int32_t>(junctionEID);
    }
    if (junctionEID >= 0 && FAILED(hr = SeedJunctionEntry(junctionEID, destinationIndex))) {
        return hr;
    }
    return S_OK;
}

// The destination's own record of a side, made by the input set-up, listed on its edge; S_FALSE when the
// side has none.
HRESULT MultiAStarEngine::FileOwnSeed(int32_t destinationIndex, int32_t direction, double* remainingCost) {
    DestinationEntry& entry = DestinationEntries[static_cast<size_t>(destinationIndex)];
    DestEdgeRecord* seed = direction == 1 ? entry.AlongSeed : entry.AgainstSeed;
    if (!seed) {
        return S_FALSE;
    }
    const auto eid = static_cast<int32_t>(seed->EdgeEID);
    // Filed once: the chain holds it from then on.
    for (const DestEdgeRecord* q = DestEdgeRecords->get(eid); q; q = q->Next) {
        if (q == seed) {
            *remainingCost = seed->RemainingCost;
            return S_OK;
        }
    }
    try {
        seed->Next = DestEdgeRecords->get(eid);
        DestEdgeRecords->set(eid, seed);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    PagedBitMap* map = direction == 1 ? destEdgeAlong_.get() : destEdgeAgainst_.get();
    if (!map->set(static_cast<uint32_t>(eid))) {
        return OutOfMemory();
    }
    *remainingCost = seed->RemainingCost;
    return S_OK;
}

void MultiAStarEngine::LoadInvariantSlots(const solver::SearchLocation& origin) noexcept {
    const auto o = static_cast<size_t>(&origin - Origins.data());
    if (o >= Origins.size()) {
        return;
    }
    const size_t n = N();
    for (size_t e = 0; e < DestinationEntries.size(); ++e) {
        const InvariantSlot& slot = InvariantSlots[e * Origins.size() + o];
        DestinationEntry& d = DestinationEntries[e];
        if (slot.BestCost < DBL_MAX) {
            d.BestCost = slot.BestCost + origin.StartCost;
            // The slot's bound holds against the records the destination's search filed, whose remaining
            // costs are not negative; the destination's own records may take away more.
            d.BestBound = std::max(slot.Bound + origin.StartCost,
                                   d.BestCost - d.LevelMinCost[static_cast<size_t>(HierLevelCount)]);
            d.BestValues[0] = slot.Values[0] + origin.StartCost;
            std::copy(slot.Values + 1, slot.Values + n, d.BestValues + 1);
            destinationGates_[e].BestCost = d.BestCost;
            NoteCandidate(static_cast<int32_t>(e));
        }
        if (slot.Settled) {
            SettleDestination(static_cast<int32_t>(e));
        }
    }
}

// The origin searches of input-invariant search settle a destination only once no record still to come can
// improve it: every record queued or yet to be made that may meet a destination's record lies at a level no
// higher (numerically) than the watermark, so any later find costs at least the cost popped plus the
// destination's least remaining cost at the watermark. What each destination gets is thus the least cost of
// all the finds the search could make, whichever other destinations share the solve.

void MultiAStarEngine::StartPendingDestinations() noexcept {
    boundsToUpdate_ = false;
    PendingDestCount = 0;
    double largest = 0.0;
    for (const DestinationEntry& d : DestinationEntries) {
        if (d.Settled) {
            continue;
        }
        if (d.BestBound == DBL_MAX) {
            ++PendingDestCount;
        } else {
            largest = std::max(largest, d.BestBound);
        }
    }
    MaxPendingBound = PendingDestCount == 0 ? largest : DBL_MAX;
}

void MultiAStarEngine::NoteInvariantFind(DestinationEntry* destination,
                                         double total,
                                         double offset) noexcept {
    if (destination->BestBound == DBL_MAX) {
        --PendingDestCount;
        boundsToUpdate_ = boundsToUpdate_ || PendingDestCount == 0;
    } else {
        boundsToUpdate_ = boundsToUpdate_ || destination->BestBound == MaxPendingBound;
    }
    destination->BestBound = total - offset;
}

bool MultiAStarEngine::QueuedForMatch(const SearchRecord* record) const noexcept {
    return record->MatchFlag &&
           !UnscaledEdges[record->Direction == 1 ? 0 : 1]->test(static_cast<uint32_t>(record->EdgeEID));
}

// The first record popped at a level: a destination whose own search ran out of records at this level is
// taken as out of reach once the search has gone as far beyond this cost as that search went.
HRESULT MultiAStarEngine::BoundExhaustedDestinations(const SearchRecord* record, int32_t targetCount) {
    const auto level = static_cast<size_t>(CurrentLevel);
    const auto watermark = static_cast<size_t>(OriginLevelWatermark);
    bool bounded = false;
    for (DestinationEntry& d : DestinationEntries) {
        if (d.Settled || d.BestBound != DBL_MAX || !(d.ExhaustedCost < DBL_MAX) ||
            d.SearchEndLevel != CurrentLevel) {
            continue;
        }
        d.BestBound = d.ExhaustedCost + FirstCostPerLevel[level] - d.LevelMinCost[watermark];
        --PendingDestCount;
        bounded = true;
    }
    return bounded && PendingDestCount == 0 ? UpdateMaxDestBound(record, targetCount) : S_OK;
}

// Once the search has climbed, the levels above it that hold no queued record able to meet a destination's
// record are left behind for good: the bounds then count from the least remaining costs of the levels below.
HRESULT MultiAStarEngine::LowerOriginWatermark(const SearchRecord* record, int32_t targetCount) {
    if (CurrentLevel >= OriginLevelWatermark ||
        QueuedPerLevel[static_cast<size_t>(OriginLevelWatermark)] != 0) {
        return S_OK;
    }
    while (OriginLevelWatermark > CurrentLevel &&
           QueuedPerLevel[static_cast<size_t>(OriginLevelWatermark)] == 0) {
        --OriginLevelWatermark;
    }
    const auto watermark = static_cast<size_t>(OriginLevelWatermark);
    // Right after a climb no record has been popped at the new level yet: its first cost is at least this
    // record's.
    const double first = std::max(FirstCostPerLevel[static_cast<size_t>(CurrentLevel)], record->Cost);
    for (DestinationEntry& d : DestinationEntries) {
        if (d.BestCost < DBL_MAX) {
            d.BestBound = d.BestCost - d.LevelMinCost[watermark];
        } else if (d.BestBound < DBL_MAX) {
            d.BestBound = first + d.ExhaustedCost - d.LevelMinCost[watermark];
        }
    }
    return PendingDestCount == 0 ? UpdateMaxDestBound(record, targetCount) : S_OK;
}

// Every destination has a bound: those below the cost popped are settled, and MaxPendingBound becomes the
// largest of the others.
HRESULT MultiAStarEngine::UpdateMaxDestBound(const SearchRecord* record, int32_t targetCount) {
    ++OriginStatistics.UpdateMaxDestBoundCount;
    return SettleDestinationsBelow(record->Cost, targetCount);
}

HRESULT MultiAStarEngine::SettleDestinationsBelow(double cost, int32_t targetCount) {
    boundsToUpdate_ = false;
    MaxPendingBound = 0.0;
    for (size_t e = 0; e < DestinationEntries.size(); ++e) {
        DestinationEntry& d = DestinationEntries[e];
        if (d.Settled) {
            continue;
        }
        if (cost <= d.BestBound) {
            MaxPendingBound = std::max(MaxPendingBound, d.BestBound);
            continue;
        }
        SettleDestination(static_cast<int32_t>(e));
        HRESULT hr = S_OK;
        if (d.BestCost < DBL_MAX && FAILED(hr = FoundDestination(&d, targetCount))) {
            return hr;
        }
    }
    return S_OK;
}

bool MultiAStarEngine::ProvenOutOfReach(size_t entryIndex,
                                        const solver::SearchLocation& origin) const noexcept {
    if (!InvariantMatrix || &origin < Origins.data() || &origin >= Origins.data() + Origins.size()) {
        return false;
    }
    const auto o = static_cast<size_t>(&origin - Origins.data());
    const InvariantSlot& slot = InvariantSlots[entryIndex * Origins.size() + o];
    return slot.Settled && !(slot.BestCost < DBL_MAX);
}

// The climbing search meets a destination only where the destination's own search filed records on the roads
// it climbed to; where those roads do not join the two (one-way stretches, a sparse top level), the pair is
// left without cost. The origin is then searched again at full detail, which meets every destination where
// it stands: the destinations left get their exact costs, the others keep theirs. Whether a pair is left
// depends only on the pair, so the result stays independent of the other inputs.
HRESULT MultiAStarEngine::SearchLeftDestinations(const solver::SearchLocation& origin,
                                                 int32_t targetCount,
                                                 double cutoff,
                                                 ITrackCancel* cancelTracker) {
    const auto left = [&](size_t e) {
        return !(DestinationEntries[e].BestCost < DBL_MAX) && !ProvenOutOfReach(e, origin);
    };
    bool any = false;
    for (size_t e = 0; e < DestinationEntries.size() && !any; ++e) {
        any = left(e);
    }
    if (!any) {
        return S_OK;
    }
    HRESULT hr = S_OK;
    for (size_t e = 0; e < DestinationEntries.size(); ++e) {
        DestinationEntry& d = DestinationEntries[e];
        if (!left(e)) {
            if (!d.Settled) {
                SettleDestination(static_cast<int32_t>(e));
                if (d.BestCost < DBL_MAX && FAILED(hr = FoundDestination(&d, targetCount))) {
                    return hr;
                }
            }
            continue;
        }
        if (d.Settled) {
            d.Settled = 0;
            destinationGates_[e].BestCost = DBL_MAX;
            ++unsettledCount_;
        }
        d.BestBound = DBL_MAX;
    }
    // The first search's records stay: the destinations found keep their best records.
    queue_->clear();
    SettledEdgeSet->clear();
    ScannedJunctions->clear();
    if (FAILED(hr = SeedOriginSearch(origin))) {
        return hr;
    }
    fullDetailSearch_ = true;
    hr = SearchFromOrigin(origin, targetCount, cutoff, cancelTracker);
    fullDetailSearch_ = false;
    return hr;
}

}  // namespace meridane
