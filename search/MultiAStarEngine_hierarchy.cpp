// The hierarchical origin search: a search from one origin with the travel direction that climbs the
// network hierarchy as the destination searches do. Once it has climbed above a level it scales the edges
// of the levels below by the level's factor and drops the lowest level, except on the chains and around the
// barriers the earlier phases marked; it meets the destinations on the edges where their searches filed
// remaining costs, at their junctions and on their own edges.

#include <algorithm>
#include <cfloat>
#include <limits>

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "search/MultiAStarEngine.h"

namespace meridane {

namespace {

// Records scanned between two stop checks, less one: the check runs on the next.
constexpr int32_t kScansBeforeStopCheck = 511;

}  // namespace

// Closes a destination for good. Later calls return at once, so unsettledCount_ drops by one per
// destination however many paths settle it.
void MultiAStarEngine::SettleDestination(int32_t destinationIndex) noexcept {
    DestinationEntry& d = DestinationEntries[static_cast<size_t>(destinationIndex)];
    if (d.Settled) {
        return;
    }
    d.Settled = 1;
    // The gate holds its own best cost, apart from the entry's. Set to the lowest double, no real
    // cost can come in under it, while d.BestCost keeps the cost that was found.
    destinationGates_[static_cast<size_t>(destinationIndex)].BestCost = -DBL_MAX;
    --unsettledCount_;
}

// Flattens the paged table into one byte per junction, indexed by EID, so that
// ExpandHierarchicalRecord can read a level with a plain array access. Junctions without an entry
// stay 0, which loses against CurrentLevel there and so raises nothing.
HRESULT MultiAStarEngine::CopyOriginQueryLevels() noexcept {
    const SparsePagedArray<int32_t>& table = *OriginJunctionQueryLevel;
    try {
        originQueryLevels_.assign(static_cast<size_t>(MaxJunctionEID) + 1, 0);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    // Levels stay within 1 .. 16: a byte holds them. Pages never written hold no level.
    const int32_t pageSize = table.page_size();
    for (int32_t page = 0; page < table.page_count(); ++page) {
        if (!table.page_present(page)) {
            continue;
        }
        // The last page may reach past the highest junction. With pages of 1024 and MaxJunctionEID
        // 1500, page 1 runs from 1024 to 1500 instead of 2047; a page that starts beyond the last
        // junction is not entered.
        const int32_t end = std::min(MaxJunctionEID + 1, (page + 1) * pageSize);
        for (int32_t eid = page * pageSize; eid < end; ++eid) {
            // Clamped before narrowing, because a plain cast would wrap: 256 would turn into 0 and
            // -1 into 255.
            originQueryLevels_[static_cast<size_t>(eid)] =
                static_cast<uint8_t>(std::clamp(table.get(eid), 0, 255));
        }
    }
    return S_OK;
}

// Pops one record at a time and, in this order, marks its edge, matches it on that edge, tests its
// end junction, matches there, climbs if due and expands it. Every exit from the loop goes through
// hr to FinishOriginSearch, so a new exit must break, not return.
HRESULT MultiAStarEngine::SearchFromOrigin(const solver::SearchLocation& origin,
                                           int32_t targetCount,
                                           double cutoff,
                                           ITrackCancel* cancelTracker) {
    SearchFromOriginTimer.Start();
    // Two limits act on expansion: bound is compared with a record's Cost, cutoff with the first
    // of its accumulated values.
    double bound = std::min(TargetCountCutoff(targetCount), DestinationTargetCutoff());
    // A negative entry means that no record has been popped yet at that level.
    // HierarchicalStopCheck relies on this to tell an unused level from one first reached at cost
    // 0.
    std::fill(FirstCostPerLevel.begin(), FirstCostPerLevel.end(), -1.0);
    OriginLevelWatermark = CurrentLevel;
    MaxPendingBound = DBL_MAX;
    if (InputInvariant) {
        StartPendingDestinations();
    }
    // Level numbers fall as the search climbs, and HierLevelCount is the lowest level. A
    // full-detail search takes that as its top, so the climbing block below is skipped unless
    // CurrentLevel lies beyond it.
    const int32_t topLevel = fullDetailSearch_ ? HierLevelCount : TopHierarchyLevel;
    const auto ni = static_cast<int32_t>(N());
    int32_t localScans = 0;
    HRESULT hr = S_OK;
    for (;;) {
        SearchRecord* p = nullptr;
        // A success code with a null record means there is nothing left to pop, and the loop ends
        // with hr still a success.
        if (FAILED(hr = NextOriginRecord(cancelTracker, &p)) || !p) {
            break;
        }
        // Records below the climbed level that add nothing to the first value are left out of the
        // counts, so they do not bring the next stop check closer either.
        if (p->HierLevel <= CurrentLevel || p->EndValues(ni)[0] != p->StartValues()[0]) {
            ++OriginStatistics.ScannedEdgeCount;
            ++ScannedEdges;
            ++localScans;
        }
        double& firstCost = FirstCostPerLevel[static_cast<size_t>(CurrentLevel)];
        // Holds for the first record popped since CurrentLevel took this value. The reference is
        // bound before AscendWhenDue can change the level, so the cost is filed under the level
        // the record was popped at.
        if (firstCost < 0.0) {
            firstCost = p->Cost;
            if (InputInvariant && FAILED(hr = BoundExhaustedDestinations(p, targetCount))) {
                break;
            }
        }
        // Records without a predecessor, or starting part-way along an edge, do not cover the
        // whole edge. Marking it for them would shut out a later record that does.
        if (p->Prev && (p->Position == 0.0 || p->Position == 1.0) && FAILED(hr = MarkSettledEdge(p))) {
            break;
        }
        // Comes before the junction tests below, so a record that cannot continue, or whose end
        // junction is already expanded, can still reach a destination on its own edge.
        if (p->MatchFlag) {
            if (FAILED(hr = MatchAtEdge(p, cutoff, targetCount))) {
                break;
            }
            if (InputInvariant) {
                const auto level = static_cast<size_t>(std::max(p->HierLevel, 0));
                // The record has left the queue, so it leaves the count of queued matching records
                // of its level as well. This happens before the bound update that follows.
                if (level < QueuedPerLevel.size() && QueuedForMatch(p)) {
                    --QueuedPerLevel[level];
                }
                if (boundsToUpdate_ && FAILED(hr = UpdateMaxDestBound(p, targetCount))) {
                    break;
                }
            }
        }
        // There is no junction to go on from. SplitAtPartialEdges, for one, leaves -1 when the far
        // junction is restricted or closed.
        if (p->ToJuncEID < 0) {
            continue;
        }
        if (ScannedJunctions->test(static_cast<uint32_t>(p->ToJuncEID))) {
            ++OriginStatistics.IsScannedJunctionCount;
            continue;
        }
        // Skips the expansion but does not end the loop: records still queued have yet to be
        // matched on their own edges.
        if (p->Cost > bound || p->EndValues(ni)[0] > cutoff) {
            ++OriginStatistics.ExceedCutoffCount;
            continue;
        }
        if (destJunctions_->test(static_cast<uint32_t>(p->ToJuncEID))) {
            MatchJunctionDest(p);
            if (InputInvariant && boundsToUpdate_ && FAILED(hr = UpdateMaxDestBound(p, targetCount))) {
                break;
            }
        }
        if (CurrentLevel > topLevel) {
            // A smaller number is a higher level, so this is a step up. TransCount counts each
            // such step, Transitions just those that cross CurrentLevel: with CurrentLevel 4,
            // going from 4 to 3 counts in both, going from 6 to 5 in TransCount alone.
            if (p->Prev && p->Prev->HierLevel > p->HierLevel) {
                ++p->TransCount;
                if (p->Prev->HierLevel >= CurrentLevel && p->HierLevel < CurrentLevel) {
                    ++Transitions;
                }
                if (WriteLogs) {
                    const SearchRecord* from = p->Prev;
                    FormatLogLine(
                        "  Transition -- FromEdge: EID %lld %s  Level %ld  Cost %lf\n\t\t  ToEdge: EID %lld "
                        "%s  "
                        "Level %ld  Cost %lf  LastExtEdge: EID %lld %s",
                        static_cast<long long>(from->EdgeEID), EdgeDirectionText(from->Direction),
                        static_cast<long>(from->HierLevel), from->Cost, static_cast<long long>(p->EdgeEID),
                        EdgeDirectionText(p->Direction), static_cast<long>(p->HierLevel), p->Cost,
                        static_cast<long long>(p->LastExtEdgeEID),
                        EdgeDirectionText(p->LastExtEdgeDirection));
                    WriteLogLine(false);
                }
            }
            // Runs for every record that gets this far, not just for those that stepped up. The
            // expansion below then already works with the new level.
            AscendWhenDue(p, OriginMinCosts);
        }
        if (InputInvariant && FAILED(hr = LowerOriginWatermark(p, targetCount))) {
            break;
        }
        bool independent = false;
        if (FAILED(hr = ExpandHierarchicalRecord(p, p->ToJuncEID, &independent, nullptr, 0.0))) {
            break;
        }
        // Set after the expansion, which decides whether the result holds for every arrival. If it
        // depends on how the junction was reached, the junction stays open for other records. A
        // false return from set means the bitmap could not grow.
        if (independent && !ScannedJunctions->set(static_cast<uint32_t>(p->ToJuncEID))) {
            hr = OutOfMemory();
            break;
        }
        if (InputInvariant) {
            // MaxPendingBound starts at DBL_MAX, so this cannot fire until the bound has been
            // lowered. Passing an infinite limit then closes the remaining destinations in one go.
            if (p->Cost > MaxPendingBound) {
                hr = SettleDestinationsBelow(std::numeric_limits<double>::infinity(), targetCount);
                // The check waits until the search has climbed to MinDestSearchHierLevel. Scans
                // keep adding up meanwhile, so the first check may come right after the climb;
                // later ones need 512 more counted scans.
                break;
            }
        } else if (CurrentLevel <= MinDestSearchHierLevel && localScans > kScansBeforeStopCheck) {
            localScans = 0;
            bool finished = false;
            if (FAILED(hr = HierarchicalStopCheck(p->Cost, targetCount, &finished))) {
                break;
            }
            if (finished) {
                break;
            }
            // Destinations found by the check may have tightened the target count cutoff. Taking
            // the minimum means that bound can shrink but not grow.
            bound = std::min(bound, TargetCountCutoff(targetCount));
        }
    }
    return FinishOriginSearch("SearchFromOrigin", origin, hr);
}

// Settles what no later record can improve: a destination whose best cost is within the least remaining
// cost of its filed records from the cost popped, and one whose own search ran out of records before the
// origin search could reach it.
HRESULT MultiAStarEngine::HierarchicalStopCheck(double popCost, int32_t targetCount, bool* finished) {
    *finished = false;
    // Remaining costs are read at the watermark level, not at CurrentLevel, so the watermark must
    // be kept up to date as the search climbs.
    const auto watermark = static_cast<size_t>(OriginLevelWatermark);
    bool pending = false;
    for (size_t e = 0; e < DestinationEntries.size(); ++e) {
        DestinationEntry& d = DestinationEntries[e];
        if (d.Settled) {
            continue;
        }
        // The least total a record still to come could give this destination. With popCost 100 and
        // a least remaining cost of 40, reach is 140: a best cost of 135 is final, one of 145 may
        // still be beaten.
        const double reach = d.LevelMinCost[watermark] + popCost;
        // Not reached yet. Such a destination is given up once reach passes its exhausted cost
        // plus the cost at which the origin search entered the level where the destination's
        // search ended: 50 plus 80 means giving up from 130 on. Without a first cost for that
        // level it stays pending.
        if (!(d.BestCost < DBL_MAX)) {
            const auto endLevel = static_cast<size_t>(d.SearchEndLevel);
            const double first = endLevel < FirstCostPerLevel.size() ? FirstCostPerLevel[endLevel] : -1.0;
            if (first >= 0.0 && d.ExhaustedCost < DBL_MAX && reach >= d.ExhaustedCost + first) {
                // Given up rather than found, so FoundDestination is not called and it does not
                // count towards the targets.
                SettleDestination(static_cast<int32_t>(e));
            } else {
                pending = true;
            }
        } else if (d.BestCost <= reach) {
            SettleDestination(static_cast<int32_t>(e));
            const HRESULT hr = FoundDestination(&d, targetCount);
            if (FAILED(hr)) {
                return hr;
            }
        } else {
            pending = true;
        }
    }
    *finished = !pending;
    return S_OK;
}

// Creates and queues a record for each usable edge leaving the junction. With a null record,
// baseValues and baseCost supply the starting point, and baseValues must then be valid. On return
// arrivalIndependent tells the caller whether the junction may be marked as scanned.
HRESULT MultiAStarEngine::ExpandHierarchicalRecord(SearchRecord* record,
                                                   int64_t junctionEID,
                                                   bool* arrivalIndependent,
                                                   const double* baseValues,
                                                   double baseCost) {
    const size_t n = N();
    const auto ni = static_cast<int32_t>(n);
    const double* base = record ? record->EndValues(ni) : baseValues;
    const double cost = record ? record->Cost : baseCost;
    // Where a destination's chain or a barrier raised the junction's level, all of it is seen.
    const auto junction = static_cast<size_t>(junctionEID);
    // The larger number shows more detail: with CurrentLevel 3 and a junction raised to 6, edges
    // down to level 6 are listed. A junction outside the copied array falls back to CurrentLevel.
    const int32_t queryLevel = std::max<int32_t>(
        CurrentLevel, junction < originQueryLevels_.size() ? originQueryLevels_[junction] : 0);
    AdjacencyEntry* list = nullptr;
    SearchRecord* lastExtRecord = nullptr;
    HRESULT hr = BeginExpansion(record, junctionEID, queryLevel, base, &OriginFStarStats, &list,
                                arrivalIndependent, &lastExtRecord);
    if (FAILED(hr)) {
        return hr;
    }
    const bool scaledRestrictions = HasScaledRestrictions != 0;
    for (AdjacencyEntry* e = list; e; e = e->Next) {
        const AdjacencyStep step = StepOver(e, record, scaledRestrictions, arrivalIndependent);
        const int64_t endJunction = step.EndJunction;
        // The key includes the last exterior edge, so the same edge reached after a different one
        // is not taken as settled; turns ahead may treat the two differently.
        if (IsEdgeSettled(e->EdgeEID, e->Direction, step.LastExtEdgeEID, step.LastExtEdgeDirection)) {
            ++OriginStatistics.IsScannedEdgeCount;
            continue;
        }
        const auto edge = static_cast<uint32_t>(e->EdgeEID);
        const PagedBitMap* map = e->Direction == 1 ? destEdgeAlong_.get() : destEdgeAgainst_.get();
        const bool matchFlag = map->test(edge);
        // A record that carries nothing to match and ends at a junction already expanded for every arrival
        // would only be dropped when popped: it is not made. In input-invariant mode it is while the search
        // may climb, since whether an edge carries records depends on the other destinations, and its pop
        // counts towards the climb.
        const bool split = partialEdges_[e->Direction == 1 ? 0 : 1]->test(edge);
        if ((!InputInvariant || fullDetailSearch_) && !matchFlag && !split && endJunction >= 0 &&
            ScannedJunctions->test(static_cast<uint32_t>(endJunction))) {
            ++OriginStatistics.IsScannedJunctionCount;
            continue;
        }
        // Below the level climbed to, edges off the marked chains cost more, and the lowest level is left.
        const bool scaledLevel =
            e->Level > CurrentLevel && !UnscaledEdges[e->Direction == 1 ? 0 : 1]->test(edge);
        if (scaledLevel && e->Level == HierLevelCount) {
            if (record) {
                auto& excluded = OriginStatistics.HeapExcludeCountByHierLevels;
                // Filed under the level of the record being expanded, not that of the edge left
                // out.
                if (static_cast<size_t>(record->HierLevel) < excluded.size()) {
                    ++excluded[static_cast<size_t>(record->HierLevel)];
                }
            }
            continue;
        }
        // The factor applies to the edge cost alone, not to turn or junction costs. From a start
        // cost of 100, an edge of 10 with factor 1.5 and a junction of 2 give 117.
        const double scale = scaledLevel ? LevelScales[static_cast<size_t>(e->Level)] : 1.0;
        auto* next = static_cast<SearchRecord*>(originRecordPool_->allocate());
        if (!next) {
            return OutOfMemory();
        }
        // Must come before the lines below, which complete the filled record with its match flag
        // and its costs.
        FillFromAdjacency(next, e, record, lastExtRecord, step, base);
        next->MatchFlag = matchFlag ? 1 : 0;
        next->StartCost = cost + step.ScaledTurnCost;
        next->Cost = next->StartCost + scale * e->ScaledEdgeCost(ni, scaledRestrictions) +
                     (endJunction >= 0 ? e->ScaledJunctionCost(ni, scaledRestrictions) : 0.0);
        bool queued = false;
        if (FAILED(hr = QueueRecord(next, &queued))) {
            return hr;
        }
        // QueueRecord may turn a record down without failing. Such a record must not be prefetched
        // for or split.
        if (queued) {
            PrefetchFiledList(next, e);
        }
        if (queued && split && FAILED(hr = SplitAtPartialEdges(next, 0))) {
            return hr;
        }
    }
    if (*arrivalIndependent) {
        ++OriginFStarStats.SetScannedCount;
    }
    return S_OK;
}

// A record reaching the piece of an edge where a destination search turned off part-way is followed the same
// way: its edge up to that piece's start (A), then the edge the destination search came from (B).
HRESULT MultiAStarEngine::SplitAtPartialEdges(SearchRecord* r, int32_t depth) {
    // Each split can lead to another on the continuation edge. Reaching the depth limit is no
    // error: the path is just not split further.
    if (depth >= kMaxSplitDepth) {
        return S_OK;
    }
    const size_t n = N();
    const auto ni = static_cast<int32_t>(n);
    const bool travelFromOrigins = TravelFromOrigins != 0;
    // The list is kept per edge and mixes both directions, hence the direction test inside.
    for (const PartialEdgeRecord* q = PartialEdgeRecords->get(static_cast<int32_t>(r->EdgeEID)); q;
         q = q->Next) {
        if (q->Direction != r->Direction) {
            continue;
        }
        const double at = r->Position;
        // The piece is open at its start, where nothing would be left to travel. With
        // FarEndPosition 0.3 and StartPosition 0.7 in forward travel, 0.3 and 0.5 are inside and
        // 0.7 is not; in backward travel the positions run the other way and the test is mirrored.
        const bool inPiece = travelFromOrigins ? q->FarEndPosition <= at && at < q->StartPosition
                                               : q->StartPosition < at && at <= q->FarEndPosition;
        if (!inPiece) {
            continue;
        }
        // Of the pair only b is queued; a is reached through b's Prev. Until then both belong to
        // this method, which must release them on every path that gives up.
        auto* a = static_cast<SearchRecord*>(originRecordPool_->allocate());
        auto* b = static_cast<SearchRecord*>(originRecordPool_->allocate());
        if (!a || !b) {
            for (SearchRecord* made : {a, b}) {
                if (made) {
                    originRecordPool_->release(made);
                }
            }
            return OutOfMemory();
        }
        // Stays true until both records are complete. A break with a successful hr thus means that
        // this piece cannot be travelled: the pair is released and the next piece is tried.
        bool abandoned = true;
        HRESULT hr = S_OK;
        do {
            // A record is followed by its value arrays, so SizeFor gives the bytes to copy, not
            // sizeof. The copy keeps r's predecessor, start values and StartCost; it needs an
            // AllocID of its own.
            std::copy_n(reinterpret_cast<const char*>(r), SearchRecord::SizeFor(ni),
                        reinterpret_cast<char*>(a));
            a->AllocID = ++nextAllocID_;
            // A: r's edge from r's start to the piece's start, then the junction shared with the
            // continuation.
            INetworkEdge* edge = edges_[3].Get();
            if (FAILED(hr = ForwardStar->QueryEdge(static_cast<LONG>(r->EdgeEID), r->Direction, edge))) {
                break;
            }
            // EvaluateEdge gets the smaller position first in both travel directions. In backward
            // travel from 0.8 to a piece start of 0.3, the range is 0.3 to 0.8.
            const double from = travelFromOrigins ? at : q->StartPosition;
            const double to = travelFromOrigins ? q->StartPosition : at;
            bool closed = false;
            double pieceCost = 0.0;
            if (FAILED(hr = EvaluateEdge(edge, from, to, r->StartValues(), edgeValues_.data(), &closed,
                                         &pieceCost)) ||
                closed) {
                break;
            }
            const auto unscaled = [this](const SearchRecord* s) {
                return UnscaledEdges[s->Direction == 1 ? 0 : 1]->test(static_cast<uint32_t>(s->EdgeEID));
            };
            // The same scaling rule as in ExpandHierarchicalRecord, so that a split path and an
            // unsplit one have comparable costs.
            const double scaleA = r->HierLevel > CurrentLevel && !unscaled(r)
                                      ? LevelScales[static_cast<size_t>(r->HierLevel)]
                                      : 1.0;
            if (FAILED(hr = edge->QueryJunctions(junctions_[2].Get(), junctions_[3].Get()))) {
                break;
            }
            INetworkJunction* shared = travelFromOrigins ? junctions_[3].Get() : junctions_[2].Get();
            // Starts as restricted, and anything but a clear VARIANT_FALSE abandons the pair,
            // since the path has to pass through this junction.
            VARIANT_BOOL restricted = VARIANT_TRUE;
            LONG sharedEID = -1;
            if (FAILED(hr = ForwardStar->IsRestricted(shared, &restricted)) ||
                FAILED(hr = shared->get_EID(&sharedEID)) || restricted != VARIANT_FALSE) {
                break;
            }
            // The edge values go in first because the junction is evaluated with the values on
            // arrival; its own values are added afterwards.
            double* aEnd = a->EndValues(ni);
            for (size_t j = 0; j < n; ++j) {
                aEnd[j] = r->StartValues()[j] + edgeValues_[j];
            }
            double junctionCost = 0.0;
            if (FAILED(hr = EvaluateJunction(shared, aEnd, junctionValues_.data(), &closed, &junctionCost)) ||
                closed) {
                break;
            }
            for (size_t j = 0; j < n; ++j) {
                aEnd[j] += junctionValues_[j];
            }
            a->ToJuncEID = sharedEID;
            a->ToList = nullptr;
            // Built from r's StartCost, not its Cost, which already contains the edge up to its
            // far end. StartCost 100, a piece of 4 with factor 1.5 and a junction of 1 give 107.
            a->Cost = r->StartCost + scaleA * pieceCost + junctionCost;

            // B: the continuation edge from the shared junction to its far end.
            if (FAILED(hr = ForwardStar->QueryEdge(static_cast<LONG>(q->ContinuationEdgeEID),
                                                   q->ContinuationDirection, edge))) {
                break;
            }
            LONG participation = 0;
            int32_t level = 1;
            if (FAILED(hr = edge->get_TurnParticipation(&participation)) ||
                FAILED(hr = GetElementHierLevel(edge, &level))) {
                break;
            }
            // The continuation is travelled in full, so b starts at a whole-edge position and can
            // be marked as settled when popped.
            const double bStart = travelFromOrigins ? 0.0 : 1.0;
            double* bStartValues = b->StartValues();
            std::copy_n(aEnd, n, bStartValues);
            double edgeCost = 0.0;
            if (FAILED(hr = EvaluateEdge(edge, 0.0, 1.0, bStartValues, edgeValues_.data(), &closed,
                                         &edgeCost)) ||
                closed) {
                break;
            }
            b->EdgeEID = q->ContinuationEdgeEID;
            b->Direction = q->ContinuationDirection;
            b->Position = bStart;
            b->TurnEID = 0;
            b->TransCount = 0;
            b->ToList = nullptr;
            b->Prev = a;
            // If a merely carries an earlier exterior edge, b points to the record of that edge;
            // otherwise a itself is the last exterior record.
            b->LastExtRecord = a->HasDistinctLastExtEdge() && a->LastExtRecord ? a->LastExtRecord : a;
            b->SearchLevel = CurrentLevel;
            b->HierLevel = level;
            b->AllocID = ++nextAllocID_;
            // With 2 the edge becomes the last exterior edge itself, with 1 it passes on the one
            // before it, and otherwise the history is cleared, so that settled-edge keys match
            // those of ordinary records.
            if (participation == 2) {
                b->LastExtEdgeEID = b->EdgeEID;
                b->LastExtEdgeDirection = b->Direction;
            } else if (participation == 1) {
                b->LastExtEdgeEID = a->LastExtEdgeEID;
                b->LastExtEdgeDirection = a->LastExtEdgeDirection;
            } else {
                b->LastExtEdgeEID = -1;
                b->LastExtEdgeDirection = 0;
            }
            const PagedBitMap* map = b->Direction == 1 ? destEdgeAlong_.get() : destEdgeAgainst_.get();
            b->MatchFlag = map->test(static_cast<uint32_t>(b->EdgeEID)) ? 1 : 0;
            const double scaleB =
                level > CurrentLevel && !unscaled(b) ? LevelScales[static_cast<size_t>(level)] : 1.0;
            b->StartCost = a->Cost;
            b->Cost = a->Cost + scaleB * edgeCost;
            double* bEnd = b->EndValues(ni);
            for (size_t j = 0; j < n; ++j) {
                bEnd[j] = bStartValues[j] + edgeValues_[j];
            }
            // Unlike the shared junction, a restricted or closed far junction does not abandon the
            // pair. The record keeps -1 and no junction cost: it can still be matched on its edge
            // but is not expanded.
            b->ToJuncEID = -1;
            if (FAILED(hr = edge->QueryJunctions(junctions_[2].Get(), junctions_[3].Get()))) {
                break;
            }
            INetworkJunction* far = travelFromOrigins ? junctions_[3].Get() : junctions_[2].Get();
            if (FAILED(hr = ForwardStar->IsRestricted(far, &restricted))) {
                break;
            }
            if (restricted == VARIANT_FALSE) {
                if (FAILED(hr =
                               EvaluateJunction(far, bEnd, junctionValues_.data(), &closed, &junctionCost))) {
                    break;
                }
                LONG farEID = -1;
                if (!closed && SUCCEEDED(hr = far->get_EID(&farEID))) {
                    b->ToJuncEID = farEID;
                    b->Cost += junctionCost;
                    for (size_t j = 0; j < n; ++j) {
                        bEnd[j] += junctionValues_[j];
                    }
                }
                if (FAILED(hr)) {
                    break;
                }
            }
            abandoned = false;
        } while (false);
        // Nothing else refers to the pair yet, so both can go back to the pool. A failure ends the
        // method, an impassable piece just moves on to the next.
        if (FAILED(hr) || abandoned) {
            originRecordPool_->release(b);
            originRecordPool_->release(a);
            if (FAILED(hr)) {
                return hr;
            }
            continue;
        }
        bool queued = false;
        if (FAILED(hr = QueueRecord(b, &queued))) {
            return hr;
        }
        // The continuation edge may itself have a piece where a destination search turned off, so
        // b is checked as r was, one level deeper.
        if (queued && FAILED(hr = SplitAtPartialEdges(b, depth + 1))) {
            return hr;
        }
    }
    return S_OK;
}

}  // namespace meridane
