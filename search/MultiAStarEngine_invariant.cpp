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
// junction.
HRESULT MultiAStarEngine::FileOwnSeeds(int32_t destinationIndex) {
    DestinationEntry& entry = DestinationEntries[static_cast<size_t>(destinationIndex)];
    HRESULT hr = S_OK;
    LONG junctionEID = -1;
    if (entry.Location.ElementType == solver::SearchLocation::kJunction) {
        junctionEID = static_cast<LONG>(entry.Location.ElementEID);
        LowerLevelMinCost(&entry, 1, 0.0);
    } else {
        for (int32_t direction = 1; direction <= 2; ++direction) {
            double remaining = 0.0;
            if (FAILED(hr = FileOwnSeed(destinationIndex, direction, &remaining))) {
                return hr;
            }
            if (hr == S_OK) {
                entry.SeedCost = std::min(entry.SeedCost, remaining);
                LowerLevelMinCost(&entry, 1, remaining);
            }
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
            d.BestBound = slot.Bound + origin.StartCost;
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

}  // namespace meridane
