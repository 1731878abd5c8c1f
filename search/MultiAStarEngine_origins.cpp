/*
 * Fills the origin rows of a travel cost matrix by searching a network outward from origins
 * towards destination entries prepared beforehand. SearchFromOrigins sorts the origins, cuts the
 * sorted list into groups that share a location, and hands each group to RunGroup, which runs one
 * or two searches and derives the members' rows from them. A search resets the per-origin
 * destination state, seeds the queue, pops and expands records, and leaves its results in
 * DestinationEntries, from which a row of values is built, limited and written. The destination
 * entries, their compact gates, the queue, the record pool and the scratch edges and junctions are
 * shared by the searches, so one search must finish before the next begins. Destination target
 * lists differ: they collect costs over the whole run and are freed after the last group.
 */
#include <algorithm>
#include <cmath>
#include <numeric>

#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "search/MultiAStarEngine.h"
#include "search/location_order.h"
#include "solver/LocationUtilities.h"

namespace meridane {

namespace {

// Ordering for a destination's list of costs, smallest first, so that the list's last element is
// its largest cost. FoundDestination and DestinationTargetCutoff depend on that when they read or
// drop the last element. The cursor argument is not used.
int CompareDoublesAscending(const double* a, const double* b, const SkipList<double>::CursorRecord*) {
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

// Compares the element alone. Two origins at positions 0.2 and 0.7 of one edge count as the same
// location here; callers that care about position or side compare those themselves.
bool SameLocation(const solver::SearchLocation& a, const solver::SearchLocation& b) noexcept {
    return a.ElementType == b.ElementType && a.ElementEID == b.ElementEID;
}

}  // namespace

// The counter advances on each call, even without a tracker, and the tracker is asked when the old
// count is a multiple of kPopsPerCancelPoll. Count 0 therefore polls, and the next poll comes
// kPopsPerCancelPoll calls later. A user's cancel comes back as E_ABORT, so callers need no
// separate check besides FAILED.
HRESULT MultiAStarEngine::PollCancel(ITrackCancel* cancelTracker) noexcept {
    if (PopCounter++ % kPopsPerCancelPoll != 0 || !cancelTracker) {
        return S_OK;
    }
    VARIANT_BOOL keepGoing = VARIANT_TRUE;
    const HRESULT hr = cancelTracker->Continue(&keepGoing);
    if (FAILED(hr)) {
        return hr;
    }
    if (keepGoing == VARIANT_FALSE) {
        ClearSolverError();
        return RaiseSolverErrorById(E_ABORT, kMsgSolveCancelled, nullptr);
    }
    return S_OK;
}

// The record list and the queue are emptied before the pool is reset, because they refer to
// records that live in the pool. The null tests allow a call when some of these structures have
// not been created.
void MultiAStarEngine::ReleaseSearchRecords() noexcept {
    keptSearchRecords_.clear();
    if (queue_) {
        queue_->clear();
    }
    if (originRecordPool_) {
        originRecordPool_->reset();
    }
    if (SettledEdgeSet) {
        SettledEdgeSet->clear();
    }
    if (ScannedJunctions) {
        ScannedJunctions->clear();
    }
}

// Puts origins on the same element next to one another, which the grouping in SearchFromOrigins
// needs. With destination target counting, whole runs are then ordered by distance from the
// destinations' mean point. Nearby origins tend to bring small costs into the destination target
// lists first, and full lists with small costs give DestinationTargetCutoff a tighter bound for
// the origins that follow.
HRESULT MultiAStarEngine::OrderOrigins(EngineVector<const solver::SearchLocation*>* order) {
    // Ties keep the input order, so that two runs on one input search in the same order.
    std::stable_sort(order->begin(), order->end(),
                     [](const solver::SearchLocation* a, const solver::SearchLocation* b) {
                         return CompareOriginLocations(*a, *b) < 0;
                     });
    if (!DestTargetCounting) {
        return S_OK;
    }
    // Without destinations the mean below would divide by zero and every distance would become
    // NaN, which has no usable sort order.
    if (Destinations.empty()) {
        ClearSolverError();
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, nullptr);
    }
    double meanX = 0.0;
    double meanY = 0.0;
    for (const DestinationLocation& d : Destinations) {
        meanX += d.Location.X;
        meanY += d.Location.Y;
    }
    meanX /= static_cast<double>(Destinations.size());
    meanY /= static_cast<double>(Destinations.size());

    // A half-open range [begin, end) of the sorted list whose origins share an element. firstInput
    // is the smallest input index among them and decides between runs at equal distance.
    struct Run {
        size_t begin;
        size_t end;
        double distance;
        size_t firstInput;
    };

    EngineVector<Run> runs;
    for (size_t begin = 0; begin < order->size();) {
        size_t end = begin + 1;
        while (end < order->size() && SameLocation(*(*order)[end], *(*order)[begin])) {
            ++end;
        }
        double x = 0.0;
        double y = 0.0;
        // Starts one past the last valid index, so the first member replaces it. The index comes
        // from pointer subtraction, which is valid because the pointers in the list point into the
        // Origins array.
        size_t firstInput = Origins.size();
        for (size_t k = begin; k < end; ++k) {
            x += (*order)[k]->X;
            y += (*order)[k]->Y;
            firstInput = std::min(firstInput, static_cast<size_t>((*order)[k] - Origins.data()));
        }
        x /= static_cast<double>(end - begin);
        y /= static_cast<double>(end - begin);
        double distance = 0.0;
        // With a negative factor no distance is computed: the runs all tie at 0 and fall back to
        // input order. In a projected system, a centre 3 units east and 4 units north of the mean
        // with a factor of 2 gives 5 * 2 = 10.
        if (CoordUnitFactor < 0.0) {
            distance = 0.0;
        } else if (IsProjectedCoordSystem) {
            distance = std::hypot(x - meanX, y - meanY) * CoordUnitFactor;
        } else {
            // From the mean to the run's centre: the order of the points fixes the distance's last bits.
            distance = GreatCircleMeters(meanX * CoordUnitFactor, meanY * CoordUnitFactor,
                                         x * CoordUnitFactor, y * CoordUnitFactor);
        }
        runs.push_back({begin, end, distance, firstInput});
        begin = end;
    }
    // Equal distances go by input order.
    std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.firstInput < b.firstInput;
    });
    // Runs move as blocks, so their members stay adjacent and in sorted order. With runs [0, 2) at
    // distance 900 and [2, 3) at distance 100, the new list is old element 2, then 0, then 1.
    EngineVector<const solver::SearchLocation*> rebuilt;
    rebuilt.reserve(order->size());
    for (const Run& run : runs) {
        rebuilt.insert(rebuilt.end(), order->begin() + static_cast<std::ptrdiff_t>(run.begin),
                       order->begin() + static_cast<std::ptrdiff_t>(run.end));
    }
    order->swap(rebuilt);
    return S_OK;
}

// Sets up the state shared by the searches, then walks the sorted origins group by group.
// DestinationEntries and junctionNext_ must be filled before the call, since the gates are built
// from both with the same index. Results are written as each group finishes, so rows of earlier
// groups are already in place when a later group fails or is cancelled.
HRESULT MultiAStarEngine::SearchFromOrigins(ITrackCancel* cancelTracker,
                                            IStepProgressor* stepProgressor,
                                            IStringArray* originNames) {
    SearchFromOriginsTimer.Start();
    if (WriteLogs) {
        WriteLogSection("SearchFromOrigins");
    }
    if (DumpShapefiles) {
        CreateSearchRecordClass(u"OriginRecords");
    }
    // The list holds pointers into Origins, and row numbers and names are later worked out from
    // those addresses. Origins must not be resized or reordered until this call is done.
    EngineVector<const solver::SearchLocation*> order(Origins.size());
    for (size_t o = 0; o < Origins.size(); ++o) {
        order[o] = &Origins[o];
    }
    HRESULT hr = OrderOrigins(&order);
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = SetTraversalDirection(TravelFromOrigins ? VARIANT_TRUE : VARIANT_FALSE))) {
        return hr;
    }
    WholeEdgesOnly = 0;
    // Kept adjacency can be used again by a later origin, so it needs more than one origin to pay
    // off, and costs that do not change with the time of arrival.
    AdjacencyCacheOn = !TimeDependent && Origins.size() > 1 ? 1 : 0;
    TimeDependentEval = TimeDependent;
    VARIANT_BOOL reportsTurns = VARIANT_FALSE;
    LONG backtrack = 0;
    if (FAILED(hr = ForwardStar->get_ReportsTurns(&reportsTurns)) ||
        FAILED(hr = ForwardStar->get_Backtrack(&backtrack))) {
        return hr;
    }
    reportImplicitTurns_ =
        reportsTurns != VARIANT_FALSE && backtrack != host::UTurnPolicy::kAtDeadEndsAndIntersections;
    arrivalFree_ = CanSkipImplicitTurns && !turn_;
    // Indexed directly by junction EID, hence one more element than the largest EID: a maximum of
    // 9 needs 10 elements. When the arriving edge matters, one best cost per junction would be the
    // wrong test, and the array stays empty.
    junctionBest_.assign(arrivalFree_ ? static_cast<size_t>(MaxJunctionEID) + 1 : 0, DBL_MAX);

    // Work rows of input-destination-count x n values, sized in 64 bits.
    size_t rowBytes = 0;
    // Destination i keeps value j at i * n + j, with the cost that limits apply to at j = 0. Three
    // destinations and n = 2 take 48 bytes at 8 bytes a double, so 6 values, and the cost of
    // destination 2 is at index 4. A size that cannot be represented is reported as out of memory.
    if (!BufferBytes(Destinations.size(), N(), sizeof(double), &rowBytes)) {
        return OutOfMemory();
    }
    const size_t rowSize = rowBytes / sizeof(double);
    // DBL_MAX is the mark for a destination that was not reached. Code that shifts, limits or
    // writes a row tests for it before using a value.
    rowA_.assign(rowSize, DBL_MAX);
    rowB_.assign(rowSize, DBL_MAX);
    rowC_.assign(rowSize, DBL_MAX);
    if (FullMatrix) {
        records1_.assign(Destinations.size(), 0);
        records2_.assign(Destinations.size(), 0);
        memberRecords_.assign(Destinations.size(), 0);
    }
    targets_.clear();
    targets_.reserve(Destinations.size());
    isCandidate_.assign(DestinationEntries.size(), 0);
    // A small copy of the fields that decide most matches, parallel to DestinationEntries. Its
    // BestCost has to follow the entry's BestCost, except that -DBL_MAX marks a settled
    // destination. Cutoff, seed cost and the link to the next entry at the junction stay fixed
    // during the run.
    destinationGates_.resize(DestinationEntries.size());
    for (size_t e = 0; e < DestinationEntries.size(); ++e) {
        const DestinationEntry& entry = DestinationEntries[e];
        destinationGates_[e] = {DBL_MAX, entry.Location.Cutoff, entry.SeedCost, junctionNext_[e]};
    }
    candidates_.clear();
    // NoteCandidate lists an entry at most once, so this capacity is enough for a whole search.
    // ResetDestinationsForOrigin is noexcept and adds candidates, so a reallocation that threw
    // there would end the program.
    candidates_.reserve(DestinationEntries.size());
    inputOriginCount_ = static_cast<int32_t>(Origins.size());

    for (size_t begin = 0; begin < order.size();) {
        const solver::SearchLocation& first = *order[begin];
        const bool edgeGroup = first.ElementType == solver::SearchLocation::kEdge;
        // A row can be shifted to another start cost only if travel costs do not depend on when
        // the trip starts. In a time-dependent or input-invariant search, members with different
        // start costs therefore go into different groups.
        const bool apart = TimeDependent || InputInvariant;
        bool mixed = false;
        size_t end = begin + 1;
        for (; end < order.size(); ++end) {
            const solver::SearchLocation& m = *order[end];
            // Members are compared with the group's first origin, and the group ends at the first
            // mismatch. Origins that belong together but are not adjacent in the sorted list would
            // be searched separately.
            if (!SameLocation(m, first) || (apart && m.StartCost != first.StartCost)) {
                break;
            }
            // In input-invariant search each origin is searched with its own cutoff and target count.
            if (InputInvariant && (m.Cutoff != first.Cutoff || m.TargetCount != first.TargetCount)) {
                break;
            }
            // The side flags are compared as true or false, so two different nonzero values count
            // as the same side setting.
            if (edgeGroup && (m.Position != first.Position || (m.SideAlong != 0) != (first.SideAlong != 0) ||
                              (m.SideAgainst != 0) != (first.SideAgainst != 0))) {
                // An origin at an edge end is searched on its own: its junction seeds are not derivable
                // from the other members' rows.
                if (apart || AtEdgeEnd(first) || AtEdgeEnd(m)) {
                    break;
                }
                // The group now spans several positions or side settings of one edge, and a single
                // search cannot stand for it. RunGroup then searches once per travel side and
                // derives each member from those two results.
                mixed = true;
            }
        }
        // A running maximum over the groups so far. It is raised before the group is searched
        // because DestinationTargetCutoff adds it to its bound, and that bound has to hold for
        // this group's start costs too.
        for (size_t k = begin; k < end; ++k) {
            MaxOriginStartCost = std::max(MaxOriginStartCost, order[k]->StartCost);
        }
        if (FAILED(hr = RunGroup(order, begin, end, mixed, cancelTracker, stepProgressor, originNames))) {
            return hr;
        }
        begin = end;
    }
    // These hold data used across origins, so they can be dropped only after the last group. The
    // destination target lists in particular would lose the costs of earlier origins if freed
    // between groups.
    DropAdjacencyCache(&OriginFStarStats);
    ClearDestinationSeeds();
    FreeDestinationTargetLists();
    SearchFromOriginsTimer.Stop();
    return S_OK;
}

// Produces one written row per member of order[begin, end), which must not be empty. An unmixed
// group takes one search from its first member with the widest cutoff and target count in the
// group, and rows are then narrowed to each member's own limits. A mixed group takes one search
// per open side and combines the two.
HRESULT MultiAStarEngine::RunGroup(const EngineVector<const solver::SearchLocation*>& order,
                                   size_t begin,
                                   size_t end,
                                   bool mixed,
                                   ITrackCancel* cancelTracker,
                                   IStepProgressor* stepProgressor,
                                   IStringArray* originNames) {
    const solver::SearchLocation& first = *order[begin];
    const solver::SearchLocation& last = *order[end - 1];
    double leastStart = DBL_MAX;
    double leastCutoff = DBL_MAX;
    double largestCutoff = -DBL_MAX;
    int32_t leastTargets = kNoLimit;
    int32_t largestTargets = 0;
    const solver::SearchLocation* alongRep = nullptr;
    const solver::SearchLocation* againstRep = nullptr;
    const bool travelFromOrigins = TravelFromOrigins != 0;
    for (size_t k = begin; k < end; ++k) {
        const solver::SearchLocation& m = *order[k];
        leastStart = std::min(leastStart, m.StartCost);
        leastCutoff = std::min(leastCutoff, m.Cutoff);
        largestCutoff = std::max(largestCutoff, m.Cutoff);
        leastTargets = std::min(leastTargets, m.TargetCount);
        largestTargets = std::max(largestTargets, m.TargetCount);
        // Travelling from origins, the along side ends with the last member open on it, and the
        // against side keeps its first. Travelling towards origins it is the reverse. For members
        // A, B, C open on both sides, that is C and A in the first case, A and C in the second.
        if (m.SideAlong && (!alongRep || travelFromOrigins)) {
            alongRep = &m;
        }
        if (m.SideAgainst && (!againstRep || !travelFromOrigins)) {
            againstRep = &m;
        }
    }
    // The destinations' cutoffs bound the search only where that cannot depend on which destinations share
    // the solve.
    const double searchCutoff = InputInvariant ? largestCutoff : std::min(largestCutoff, MaxDestCutoff);
    const size_t n = N();
    const size_t destinationCount = Destinations.size();
    uint64_t* firstRecords = FullMatrix ? records1_.data() : nullptr;
    HRESULT hr = S_OK;

    if (!mixed) {
        Announce(&first, stepProgressor, originNames);
        if (FAILED(hr = FullOriginSearch(first, searchCutoff, largestTargets, cancelTracker)) ||
            FAILED(hr = DeriveDestinationSolution(first, firstRecords, rowA_.data()))) {
            return hr;
        }
        // Comparing the least start cost with the last member's proves equality only if the sort
        // puts the largest start cost last. Target counts may differ as long as none of them
        // limits anything: counts 5 and 8 are equivalent with 4 destinations.
        const bool allEqual =
            leastStart == last.StartCost && leastCutoff == largestCutoff &&
            (leastTargets == largestTargets || std::cmp_greater_equal(leastTargets, destinationCount));
        if (allEqual) {
            // Members share the same limits here, so the row is narrowed once and then written
            // unchanged for each of them.
            ApplyCutoffAndTargetCount(firstRecords, rowA_.data(), largestCutoff, largestTargets);
            for (size_t k = begin; k < end; ++k) {
                if (k > begin) {
                    Announce(order[k], stepProgressor, originNames);
                }
                if (FAILED(hr = FinishOriginRow(order[k], firstRecords, rowA_.data(), stepProgressor,
                                                originNames, true))) {
                    return hr;
                }
            }
            return S_OK;
        }
        // This is the first member's progress step, taken when its search is done. Its row is
        // written last with step set to false, so it is not counted twice.
        if (stepProgressor) {
            stepProgressor->Step();
        }
        // The other members go first, while rowA_ still holds the full search result. Each works
        // on a copy, because applying one member's limits would delete destinations that the next
        // member may keep.
        for (size_t k = begin + 1; k < end; ++k) {
            const solver::SearchLocation& m = *order[k];
            Announce(&m, stepProgressor, originNames);
            uint64_t* records = nullptr;
            if (FullMatrix) {
                std::copy(records1_.begin(), records1_.end(), memberRecords_.begin());
                records = memberRecords_.data();
            }
            std::copy(rowA_.begin(), rowA_.end(), rowC_.begin());
            // Time-dependent groups have equal start costs, so there is nothing to shift.
            // Otherwise the difference goes into value 0 alone: with start costs 2 and 5, a cost
            // of 10 becomes 13. Unreached destinations keep DBL_MAX as their mark.
            if (!TimeDependent) {
                const double raise = m.StartCost - first.StartCost;
                for (size_t i = 0; i < destinationCount; ++i) {
                    double& v = rowC_[i * n];
                    if (v < DBL_MAX) {
                        v += raise;
                    }
                }
            }
            ApplyCutoffAndTargetCount(records, rowC_.data(), m.Cutoff, m.TargetCount);
            if (FAILED(hr = FinishOriginRow(&m, records, rowC_.data(), stepProgressor, originNames, true))) {
                return hr;
            }
        }
        // Now that no other member needs the full row, the first member's limits can be applied to
        // it in place.
        ApplyCutoffAndTargetCount(firstRecords, rowA_.data(), first.Cutoff, first.TargetCount);
        return FinishOriginRow(&first, firstRecords, rowA_.data(), stepProgressor, originNames, false);
    }

    // A mixed group: one search from each side's representative at start cost 0, then every member derived.
    solver::SearchLocation alongVirtual{};
    solver::SearchLocation againstVirtual{};
    if (alongRep) {
        // A copy with one open side and no start cost, so the search result describes that side
        // alone and a member's own start cost can be brought in when its row is derived.
        alongVirtual = *alongRep;
        alongVirtual.SideAgainst = 0;
        alongVirtual.StartCost = 0.0;
        // The real member is passed, not the copy: Announce computes the name's index from the
        // address within Origins, and the local copy lies outside that array.
        Announce(alongRep, stepProgressor, originNames);
        if (FAILED(hr = FullOriginSearch(alongVirtual, searchCutoff, largestTargets, cancelTracker)) ||
            FAILED(hr = DeriveDestinationSolution(alongVirtual, firstRecords, rowA_.data()))) {
            return hr;
        }
        if (stepProgressor) {
            stepProgressor->Step();
        }
    }
    if (againstRep) {
        againstVirtual = *againstRep;
        againstVirtual.SideAlong = 0;
        againstVirtual.StartCost = 0.0;
        Announce(againstRep, stepProgressor, originNames);
        if (FAILED(hr = FullOriginSearch(againstVirtual, searchCutoff, largestTargets, cancelTracker)) ||
            FAILED(hr = DeriveDestinationSolution(againstVirtual, FullMatrix ? records2_.data() : nullptr,
                                                  rowB_.data()))) {
            return hr;
        }
        // One origin may represent both sides. It then counts as one progress step although it
        // caused two searches.
        if (stepProgressor && againstRep != alongRep) {
            stepProgressor->Step();
        }
    }
    for (size_t k = begin; k < end; ++k) {
        const solver::SearchLocation& m = *order[k];
        ++OriginStatistics.DeriveSolnCount;
        // A representative was announced and counted during its search, so its row is derived and
        // written here without a second message or step.
        const bool representative = &m == alongRep || &m == againstRep;
        if (!representative) {
            Announce(&m, stepProgressor, originNames);
        }
        uint64_t* records = FullMatrix ? memberRecords_.data() : nullptr;
        if (FAILED(hr = DeriveSolution(alongRep ? &alongVirtual : nullptr, firstRecords, rowA_.data(),
                                       againstRep ? &againstVirtual : nullptr,
                                       FullMatrix ? records2_.data() : nullptr, rowB_.data(), m, records,
                                       rowC_.data()))) {
            return hr;
        }
        ApplyCutoffAndTargetCount(records, rowC_.data(), m.Cutoff, m.TargetCount);
        if (FAILED(hr = FinishOriginRow(&m, records, rowC_.data(), stepProgressor, originNames,
                                        !representative))) {
            return hr;
        }
    }
    return S_OK;
}

// The origin must be an element of Origins, since its offset in the array selects the name. A name
// that cannot be read leaves the previous message standing; progress text does not affect the
// solve.
void MultiAStarEngine::Announce(const solver::SearchLocation* origin,
                                IStepProgressor* stepProgressor,
                                IStringArray* originNames) noexcept {
    if (!stepProgressor || !originNames) {
        return;
    }
    HxCore::BString name;
    if (SUCCEEDED(originNames->get_Element(static_cast<LONG>(origin - Origins.data()), &name))) {
        stepProgressor->put_Message(name);
    }
}

// Stores a finished row in up to two places with different addressing: the full matrix by the
// origin's position in Origins, the result object by its Index through a table. The full matrix
// receives value 0 per destination, the result object all N() values.
HRESULT MultiAStarEngine::FinishOriginRow(const solver::SearchLocation* origin,
                                          const uint64_t* records,
                                          const double* values,
                                          IStepProgressor* stepProgressor,
                                          IStringArray*,
                                          bool step) noexcept {
    const size_t destinationCount = Destinations.size();
    if (FullMatrix && ResultCosts) {
        // Rows lie one after another: with 4 destinations, origin 2 and destination 1 share the
        // element 2 * 4 + 1 = 9. A missing record array is stored as 0 for each destination.
        const size_t row = static_cast<size_t>(origin - Origins.data()) * destinationCount;
        for (size_t i = 0; i < destinationCount; ++i) {
            ResultCosts[row + i] = values[i * N()];
            ResultRecords[row + i] = records ? records[i] : 0;
        }
    }
    // S_FALSE, which means there is no result object, passes as success here, and the progress
    // step is still taken.
    const HRESULT hr = WriteOriginRow(origin->Index, values);
    if (FAILED(hr)) {
        return hr;
    }
    if (step && stepProgressor) {
        stepProgressor->Step();
    }
    return S_OK;
}

// Writes one result row per value index j. A missing result object gives S_FALSE rather than an
// error, so the checks of the values and the row buffer apply only when there is something to
// write to.
HRESULT MultiAStarEngine::WriteOriginRow(int32_t originIndex, const double* values) noexcept {
    if (!MatrixResult) {
        return S_FALSE;
    }
    if (!values) {
        return E_POINTER;
    }
    if (!MatrixRow) {
        return OutOfMemory();
    }
    int32_t row = 0;
    if (!originRowTable_->find(static_cast<uint32_t>(originIndex), &row)) {
        ClearSolverError();
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, nullptr);
    }
    const size_t n = N();
    for (size_t j = 0; j < n; ++j) {
        // The row is read first, changed and then set as a whole, so elements of destinations that
        // were not reached keep what the result object supplied.
        HRESULT hr = MatrixResult->GetRow(row, static_cast<LONG>(j), MatrixRow.Get());
        if (FAILED(hr)) {
            return hr;
        }
        for (size_t i = 0; i < Destinations.size(); ++i) {
            const double value = values[i * n + j];
            // Written as a negated comparison so that NaN and infinity are skipped along with
            // DBL_MAX.
            if (!(value < DBL_MAX)) {
                continue;
            }
            int32_t column = 0;
            // The column is found through the destination's Index, not its place i in the list. An
            // Index without a column means the tables and the list disagree, and that ends the
            // solve with an error.
            if (!destinationColumnTable_->find(static_cast<uint32_t>(Destinations[i].Location.Index),
                                               &column)) {
                ClearSolverError();
                return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, nullptr);
            }
            if (FAILED(hr = MatrixRow->put_Element(column, value))) {
                return hr;
            }
        }
        if (FAILED(hr = MatrixResult->SetRow(row, static_cast<LONG>(j), MatrixRow.Get()))) {
            return hr;
        }
    }
    return S_OK;
}

// Clears destinations over either cutoff, then keeps the cheapest targetCount of the rest. With
// costs 5, 3, 9, 3, a cutoff of 8 and a count of 2, destination 2 goes by cutoff; the others sort
// as 1, 3, 0, and destination 0 is cleared. The tests look at value 0, but clearing wipes all n
// values and the record, so a row has no half-filled destination.
void MultiAStarEngine::ApplyCutoffAndTargetCount(uint64_t* records,
                                                 double* values,
                                                 double cutoff,
                                                 int32_t targetCount) {
    const size_t destinationCount = Destinations.size();
    // With no cutoff on either side and a count that covers all destinations, no value could be
    // cleared, so the row is left as it is.
    if (!HasDestCutoff && !(cutoff < DBL_MAX) && std::cmp_greater_equal(targetCount, destinationCount)) {
        return;
    }
    const size_t n = N();
    auto clear = [&](size_t i) {
        std::fill(values + i * n, values + (i + 1) * n, DBL_MAX);
        if (records) {
            records[i] = 0;
        }
    };
    targets_.clear();
    for (size_t i = 0; i < destinationCount; ++i) {
        const double v = values[i * n];
        // A cost equal to the cutoff is kept. A count below 1 clears every destination here, which
        // leaves the list empty, so the trimming step below has nothing to drop.
        if (!(v < DBL_MAX) || v > std::min(Destinations[i].Location.Cutoff, cutoff) || targetCount < 1) {
            clear(i);
        } else {
            targets_.push_back({static_cast<int32_t>(i), v});
        }
    }
    if (std::cmp_greater(targets_.size(), targetCount)) {
        // Equal costs are decided by the lower destination index. Without that rule, which of two
        // tied destinations survives would depend on how the sort treats equal elements.
        std::sort(targets_.begin(), targets_.end(), [](const IndexCost& a, const IndexCost& b) {
            return a.cost != b.cost ? a.cost < b.cost : a.index < b.index;
        });
        for (size_t t = static_cast<size_t>(targetCount); t < targets_.size(); ++t) {
            clear(static_cast<size_t>(targets_[t].index));
        }
    }
}

// Returns the destination state to unreached before a search. Fields left over from the previous
// origin would otherwise count as finds: an old BestCost of 5 would reject a true cost of 7.
void MultiAStarEngine::ResetDestinationsForOrigin() noexcept {
    for (DestinationEntry& d : DestinationEntries) {
        d.Settled = 0;
        d.AtJunction = 0;
        d.BestRecord = nullptr;
        d.BestDestRecord = nullptr;
        d.PathList = nullptr;
        d.BestCost = DBL_MAX;
        d.BestBound = DBL_MAX;
        std::fill(d.BestValues, d.BestValues + N(), DBL_MAX);
    }
    unsettledCount_ = static_cast<int32_t>(DestinationEntries.size());
    // The gates are reset together with the entries, because junction matching and StopCheck
    // decide on the gate without looking at the entry's own cost.
    for (DestinationGate& gate : destinationGates_) {
        gate.BestCost = DBL_MAX;
    }
    candidates_.clear();
    std::fill(isCandidate_.begin(), isCandidate_.end(), 0);
    // A destination without cost can be settled only through its partner on the other side.
    for (size_t e = 0; e < DestinationEntries.size(); ++e) {
        if (DestinationEntries[e].PairIndex >= 0) {
            NoteCandidate(static_cast<int32_t>(e));
        }
    }
    scannedSinceCheck_ = 0;
}

// The flag keeps an entry from being listed twice. StopCheck clears it when it drops the entry
// from the list, so flag and list have to change together.
void MultiAStarEngine::NoteCandidate(int32_t destinationIndex) {
    if (!isCandidate_[static_cast<size_t>(destinationIndex)]) {
        isCandidate_[static_cast<size_t>(destinationIndex)] = 1;
        candidates_.push_back(destinationIndex);
    }
}

// Runs one search and leaves costs, values and, for a full matrix, path lists in
// DestinationEntries. The caller reads them before the next search, which resets them. The cutoff
// and count given here are the widest of the group, so the result may hold more destinations than
// a single member is allowed.
HRESULT MultiAStarEngine::FullOriginSearch(const solver::SearchLocation& origin,
                                           double cutoff,
                                           int32_t targetCount,
                                           ITrackCancel* cancelTracker) {
    if (WriteLogs) {
        WriteLogSection("FullOriginSearch for origin %d", origin.Index);
    }
    ResetDestinationsForOrigin();
    if (InvariantMatrix) {
        LoadInvariantSlots(origin);
    }
    // The reset above has already marked all destinations unreached, so returning here yields an
    // empty row without a search.
    if (targetCount == 0) {
        if (WriteLogs) {
            FormatLogLine("No target destinations for origin %d", origin.Index);
            WriteLogLine(true);
        }
        return S_OK;
    }
    FullOriginSearchTimer.Start();
    ++OriginStatistics.FullOriginSearchCount;
    // Best costs of an earlier origin would make ExpandOriginRecord skip records that this origin
    // needs.
    if (arrivalFree_) {
        std::fill(junctionBest_.begin(), junctionBest_.end(), DBL_MAX);
    }
    // Paths are built by going back through search records, so popped records have to survive
    // until the search ends. When no paths or record lists are wanted, the exact search returns
    // them to the pool at once.
    keepSearchRecords_ = FullMatrix != 0 || KeepRecordLists != 0;
    HRESULT hr = SeedOriginSearch(origin);
    if (FAILED(hr)) {
        return hr;
    }
    TargetSlack = 0.0;
    // A count that covers all entries is treated as no limit, which spares the upkeep of the
    // target list. With 10 entries, a count of 3 stays 3 and a count of 10 becomes kNoLimit.
    const int32_t k = std::cmp_less(targetCount, DestinationEntries.size()) ? targetCount : kNoLimit;
    bool searchNeeded = false;
    // Destinations at the origin's own junction were settled by seeding, so they enter the target
    // lists here and not through StopCheck. If that covers all entries, no search runs.
    for (DestinationEntry& d : DestinationEntries) {
        if (d.Settled && d.BestCost < DBL_MAX) {
            if (FAILED(hr = FoundDestination(&d, k))) {
                return hr;
            }
        } else {
            searchNeeded = true;
        }
    }
    if (searchNeeded && FAILED(hr = ExactSearch ? ExactSearchFromOrigin(origin, k, cutoff, cancelTracker)
                                                : SearchFromOrigin(origin, k, cutoff, cancelTracker))) {
        return hr;
    }
    if (searchNeeded && InputInvariant && !ExactSearch &&
        FAILED(hr = SearchLeftDestinations(origin, k, cutoff, cancelTracker))) {
        return hr;
    }
    // Has to come before the records are released further down, since the paths are made from
    // them.
    if (FullMatrix && FAILED(hr = BuildPathLists())) {
        return hr;
    }
    if (DumpShapefiles) {
        MarkBestPaths();
        WriteSearchRecords(u"OriginRecords", origin.Index);
    }
    keptSearchRecords_.clear();
    // Pool and queue figures are read while the search's records still exist; after the release
    // they would no longer describe this search.
    const int32_t live = originRecordPool_->live_count();
    OriginStatistics.TotalRecCount += originRecordPool_->total_count();
    OriginStatistics.MinRecCount = std::min(OriginStatistics.MinRecCount, live);
    OriginStatistics.MaxRecCount = std::max(OriginStatistics.MaxRecCount, live);
    // Multiplied in 64 bits and then shifted to whole megabytes, rounding down: 1,572,864 bytes
    // count as 1.
    const auto memory = static_cast<int32_t>(
        (static_cast<int64_t>(originRecordPool_->pool().block_count()) * kPoolBlockBytes) >> 20);
    OriginStatistics.MinRecMemUsageInMB = std::min(OriginStatistics.MinRecMemUsageInMB, memory);
    OriginStatistics.MaxRecMemUsageInMB = std::max(OriginStatistics.MaxRecMemUsageInMB, memory);
    const auto finalSize = static_cast<int32_t>(queue_->count());
    OriginStatistics.HeapMinFinalSize = std::min(OriginStatistics.HeapMinFinalSize, finalSize);
    OriginStatistics.HeapMaxFinalSize = std::max(OriginStatistics.HeapMaxFinalSize, finalSize);
    // From here on the entries' BestRecord pointers refer to released records and must not be
    // followed. The costs, values and path lists are what remains for deriving the row.
    ReleaseSearchRecords();
    if (k != kNoLimit) {
        OriginTargetList->clear();
    }
    FullOriginSearchTimer.Stop();
    return S_OK;
}

// Resets the level counters and queues the origin's first records. An edge origin can give up to
// three seeds: one for each open side, then the junction if it stands at an edge end. The sides
// come first because junction seeding marks the junction as scanned.
HRESULT MultiAStarEngine::SeedOriginSearch(const solver::SearchLocation& origin) {
    CurrentLevel = HierLevelCount;
    ScannedEdges = 0;
    Transitions = 0;
    std::fill(QueuedPerLevel.begin(), QueuedPerLevel.end(), 0);
    HRESULT hr = S_OK;
    // The level limit is state of the network object and outlives one origin, so it is opened
    // fully before a hierarchical search seeds its records.
    if (!ExactSearch &&
        FAILED(hr = ForwardStar->put_MaxTraversableHierarchyLevel(host::kAllHierarchyLevels))) {
        return hr;
    }
    if (origin.ElementType == solver::SearchLocation::kJunction) {
        return SeedOriginJunction(static_cast<LONG>(origin.ElementEID), origin.StartCost);
    }
    if (origin.SideAlong && FAILED(hr = SeedOriginEdge(origin, 1))) {
        return hr;
    }
    if (origin.SideAgainst && FAILED(hr = SeedOriginEdge(origin, 2))) {
        return hr;
    }
    return SeedOriginEdgeEnd(origin);
}

// An origin at either end of its edge stands on the junction there: besides its edge sides it leaves the
// junction in every direction the network allows, as a junction origin would. Without this, an origin whose
// only open side leads away along its edge could not take the other edges of its own junction.
HRESULT MultiAStarEngine::SeedOriginEdgeEnd(const solver::SearchLocation& origin) {
    LONG eid = -1;
    HRESULT hr = EdgeEndJunction(origin, &eid);
    // S_FALSE means there is no usable end junction. It is handed back as it is and passes for
    // success, since the edge sides already queued are enough to search from.
    if (hr != S_OK) {
        return hr;
    }
    hr = SeedOriginJunction(eid, origin.StartCost);
    return FAILED(hr) ? hr : S_OK;
}

// The junction an edge location at an end of its edge stands on: S_FALSE when the location is not at an end
// or the junction is restricted.
HRESULT MultiAStarEngine::EdgeEndJunction(const solver::SearchLocation& location, LONG* eid) {
    *eid = -1;
    if (!AtEdgeEnd(location)) {
        return S_FALSE;
    }
    INetworkEdge* edge = edges_[3].Get();
    // Asked for in direction 1 whatever side the origin uses, so that the first junction belongs
    // to position 0 and the second to the other end, just as Position is measured.
    HRESULT hr = ForwardStar->QueryEdge(static_cast<LONG>(location.ElementEID), 1, edge);
    if (FAILED(hr) || FAILED(hr = edge->QueryJunctions(junctions_[2].Get(), junctions_[3].Get()))) {
        return hr;
    }
    INetworkJunction* junction = location.Position == 0.0 ? junctions_[2].Get() : junctions_[3].Get();
    VARIANT_BOOL restricted = VARIANT_TRUE;
    LONG junctionEID = -1;
    if (FAILED(hr = ForwardStar->IsRestricted(junction, &restricted)) ||
        FAILED(hr = junction->get_EID(&junctionEID))) {
        return hr;
    }
    if (restricted != VARIANT_FALSE) {
        return S_FALSE;
    }
    *eid = junctionEID;
    return S_OK;
}

// Starts a search at a bare junction without a record of its own. Destinations standing there are
// settled at once, and the junction's edges are queued by ExpandOriginRecord from the values
// computed here. A closed junction gives S_FALSE and adds nothing.
HRESULT MultiAStarEngine::SeedOriginJunction(LONG eid, double startCost) {
    const size_t n = N();
    HRESULT hr = S_OK;
    INetworkJunction* junction = junctions_[3].Get();
    if (FAILED(hr = ForwardStar->QueryJunction(eid, junction))) {
        return hr;
    }
    std::fill(accumulator2_.begin(), accumulator2_.end(), 0.0);
    accumulator2_[0] = startCost;
    EngineVector<double> values(n, 0.0);
    bool closed = false;
    double scaled = 0.0;
    if (FAILED(hr = EvaluateJunction(junction, accumulator2_.data(), values.data(), &closed, &scaled))) {
        return hr;
    }
    if (closed) {
        return S_FALSE;
    }
    // The start cost enters the raw values in slot 0 alone, and the scaled cost separately. A
    // start cost of 2 with a junction cost of 0.5, scaled to 0.75, gives values[0] = 2.5 and a
    // base cost of 2.75.
    values[0] += startCost;
    const double baseCost = scaled + startCost;
    // In the input-invariant matrix only destinations whose own search did not run are listed here.
    if (destJunctions_->test(static_cast<uint32_t>(eid))) {
        // Every entry standing on the junction: the junction's own and edge entries at an end of their edge.
        for (int32_t index = DestJunctionEntries->get(eid); index >= 0;
             index = junctionNext_[static_cast<size_t>(index)]) {
            DestinationEntry& d = DestinationEntries[static_cast<size_t>(index)];
            if (d.Settled) {
                continue;  // an edge-end origin seeds its junction after its edge
            }
            d.Settled = 1;
            --unsettledCount_;
            d.BestRecord = nullptr;
            d.BestCost = baseCost;
            // The settled mark is smaller than any finite search cost, so the single comparison in
            // MatchJunctionEntry turns away later records.
            destinationGates_[static_cast<size_t>(index)].BestCost = -DBL_MAX;
            std::copy(values.begin(), values.end(), d.BestValues);
            // No search record leads to this destination, so there is nothing for a path to be
            // traced from. A path of one piece naming the junction is made by hand.
            if (FullMatrix) {
                PathRecord* path = nullptr;
                if (FAILED(hr = NewPathRecord(&path))) {
                    return hr;
                }
                *path = {0, eid, 0, nullptr, 1, 0.0, 1.0};
                d.PathList = path;
            }
        }
    }
    // Marked before expanding, so records that come back to the origin's junction without carrying
    // a destination are not made, and others are not expanded from it again.
    if (!ScannedJunctions->set(static_cast<uint32_t>(eid))) {
        return OutOfMemory();
    }
    bool independent = false;
    return ExpandOriginRecord(nullptr, eid, &independent, values.data(), baseCost);
}

// Owns the new record until it is handed to QueueRecord. A failed or closed seed goes back to the
// pool here; after queueing, the record must not be released by this method.
HRESULT MultiAStarEngine::SeedOriginEdge(const solver::SearchLocation& origin, int32_t direction) {
    auto* record = static_cast<SearchRecord*>(originRecordPool_->allocate());
    if (!record) {
        return OutOfMemory();
    }
    const HRESULT hr = SeedEdgeRecord(origin, direction, record);
    if (FAILED(hr) || record->EdgeEID == -1) {
        originRecordPool_->release(record);
        return FAILED(hr) ? hr : S_OK;
    }
    // Tells the search whether to look for destinations on this edge side when the record is
    // popped. Without the flag, a destination on the origin's own edge would be passed over.
    const PagedBitMap* map = direction == 1 ? destEdgeAlong_.get() : destEdgeAgainst_.get();
    record->MatchFlag = map->test(static_cast<uint32_t>(record->EdgeEID)) ? 1 : 0;
    bool queued = false;
    return QueueRecord(record, &queued);
}

// Fills a record for the part of an edge that can be travelled from, or towards, a location. The
// record is usable even when it does not get as far as a junction: it can still meet a destination
// on the same edge. S_FALSE with EdgeEID set to -1 means that the stretch is closed.
HRESULT MultiAStarEngine::SeedEdgeRecord(const solver::SearchLocation& location,
                                         int32_t direction,
                                         SearchRecord* record) noexcept {
    const size_t n = N();
    record->Prev = nullptr;
    record->LastExtRecord = nullptr;
    record->TransCount = 0;
    record->ToList = nullptr;
    record->MatchFlag = 0;
    record->EdgeEID = location.ElementEID;
    record->Direction = direction;
    // Positions in records run in the record's own direction. A location at 0.25 is at 0.25 in
    // direction 1 and at 0.75 in direction 2.
    record->Position = direction == 1 ? location.Position : 1.0 - location.Position;
    record->ToJuncEID = -1;
    record->TurnEID = 0;
    record->AllocID = ++nextAllocID_;
    INetworkEdge* edge = edges_[3].Get();
    HRESULT hr = ForwardStar->QueryEdge(static_cast<LONG>(location.ElementEID), direction, edge);
    if (FAILED(hr)) {
        return hr;
    }
    LONG participation = 0;
    if (FAILED(hr = edge->get_TurnParticipation(&participation))) {
        return hr;
    }
    if (participation == 2) {
        record->LastExtEdgeEID = location.ElementEID;
        record->LastExtEdgeDirection = direction;
    } else {
        record->LastExtEdgeEID = -1;
        record->LastExtEdgeDirection = 0;
    }
    record->HierLevel = 1;
    if (!ExactSearch && FAILED(hr = GetElementHierLevel(edge, &record->HierLevel))) {
        return hr;
    }
    record->SearchLevel = CurrentLevel;
    double low = 0.0;
    double high = 0.0;
    VARIANT_BOOL lowEnd = VARIANT_FALSE;
    VARIANT_BOOL highEnd = VARIANT_FALSE;
    if (FAILED(hr = ForwardStar->QueryTraversableRange(edge, record->Position, &low, &high, &lowEnd,
                                                       &highEnd))) {
        return hr;
    }
    const bool forward = Forward();
    // Forward travel covers the location up to the high end of the range, backward travel the low
    // end up to the location. At position 0.25 of a fully open edge, that is 0.25 to 1 or 0 to
    // 0.25.
    const double from = forward ? record->Position : low;
    const double to = forward ? high : record->Position;
    double* start = record->StartValues();
    double* end = record->EndValues(static_cast<int32_t>(n));
    std::fill(start, start + n, 0.0);
    start[0] = location.StartCost;
    record->StartCost = location.StartCost;
    bool closed = false;
    double edgeCost = 0.0;
    if (FAILED(hr = EvaluateEdge(edge, from, to, start, edgeValues_.data(), &closed, &edgeCost))) {
        return hr;
    }
    if (closed) {
        record->EdgeEID = -1;
        return S_FALSE;
    }
    for (size_t j = 0; j < n; ++j) {
        end[j] = start[j] + edgeValues_[j];
    }
    record->Cost = edgeCost + location.StartCost;
    // The range must reach the very end of the edge and that end must be open. Otherwise ToJuncEID
    // stays -1, and the exact search does not expand the record.
    const bool reachesEnd =
        forward ? (high == 1.0 && highEnd != VARIANT_FALSE) : (low == 0.0 && lowEnd != VARIANT_FALSE);
    if (reachesEnd) {
        // The pointer is chosen before the junction is filled. That works because QueryJunctions
        // below writes into these same two scratch objects.
        INetworkJunction* junction = forward ? junctions_[3].Get() : junctions_[2].Get();
        VARIANT_BOOL restricted = VARIANT_TRUE;
        if (FAILED(hr = edge->QueryJunctions(junctions_[2].Get(), junctions_[3].Get())) ||
            FAILED(hr = ForwardStar->IsRestricted(junction, &restricted))) {
            return hr;
        }
        if (restricted == VARIANT_FALSE) {
            double junctionCost = 0.0;
            // The junction is evaluated with the values at the end of the edge, which is why those
            // are summed first. If it turns out closed, the record keeps the cost of the edge
            // alone and has no end junction.
            if (FAILED(hr =
                           EvaluateJunction(junction, end, junctionValues_.data(), &closed, &junctionCost))) {
                return hr;
            }
            if (!closed) {
                LONG eid = 0;
                if (FAILED(hr = junction->get_EID(&eid))) {
                    return hr;
                }
                record->ToJuncEID = eid;
                record->Cost += junctionCost;
                for (size_t j = 0; j < n; ++j) {
                    end[j] += junctionValues_[j];
                }
            }
        }
    }
    return S_OK;
}

// Hands the record over to the queue. After the call the record may already be back in the pool,
// so the caller may use it only if queued is true. The per-level counts are kept in
// input-invariant search alone.
HRESULT MultiAStarEngine::QueueRecord(SearchRecord* record, bool* queued, bool distinct) {
    return InsertSearchRecord(record, *originRecordPool_, OriginStatistics,
                              InputInvariant ? &QueuedPerLevel : nullptr, queued, distinct);
}

// Adds a record, or settles the contest with a queued record for the same state: the loser goes
// back to the pool. On failure the new record is released too, so callers have no cleanup to do.
HRESULT MultiAStarEngine::InsertSearchRecord(SearchRecord* record,
                                             RecordPool& pool,
                                             SearchStats& stats,
                                             EngineVector<int32_t>* queuedPerLevel,
                                             bool* queued,
                                             bool distinct) {
    *queued = false;
    SearchRecord* existing = nullptr;
    // A distinct insert makes no look-up and reports no status, so this starting value makes the
    // switch below treat it as newly queued.
    int32_t status = SearchQueue::kStatusQueued;
    if (FAILED(distinct ? queue_->insert_distinct(record) : queue_->insert(record, &existing, &status))) {
        pool.release(record);
        return OutOfMemory();
    }
    // Negative levels are counted under level 0, and levels beyond the end of a statistics array
    // are left uncounted.
    const auto level = static_cast<size_t>(std::max(record->HierLevel, 0));
    auto count = [level](auto& perLevel) {
        if (level < perLevel.size()) {
            ++perLevel[level];
        }
    };
    const bool levelCounted = queuedPerLevel && level < queuedPerLevel->size();
    // The destination side counts the queued records that reach a junction; the origin side, in
    // input-invariant search, those that may still meet a destination's record.
    auto counted = [&](const SearchRecord* r) {
        return &pool == originRecordPool_.get() ? QueuedForMatch(r) : r->ToJuncEID >= 0;
    };
    switch (status) {
        case SearchQueue::kStatusQueued:
            ++stats.HeapInsertCount;
            count(stats.HeapInsertCountByHierLevels);
            *queued = true;
            break;
        case SearchQueue::kStatusReplaced:
            ++stats.HeapDecreaseCostCount;
            count(stats.HeapDecreaseCostCountByHierLevels);
            // The old record is taken off its own level's count before it is released, because the
            // test reads its fields. Replacing a level 1 record by a level 2 record lowers the
            // first count here and raises the second below.
            if (levelCounted && counted(existing)) {
                --(*queuedPerLevel)[static_cast<size_t>(std::max(existing->HierLevel, 0))];
            }
            pool.release(existing);
            *queued = true;
            break;
        // The queued record is at least as good, so the new one is dropped. With queued still
        // false, the caller knows not to touch it.
        default:
            ++stats.HeapIncreaseCostCount;
            count(stats.HeapIncreaseCostCountByHierLevels);
            pool.release(record);
            break;
    }
    if (levelCounted && *queued && counted(record)) {
        ++(*queuedPerLevel)[level];
    }
    const auto size = static_cast<int32_t>(queue_->count());
    stats.HeapMaxSize = std::max(stats.HeapMaxSize, size);
    return S_OK;
}

// Makes and queues records for the edges that leave a junction. With a null record, the base
// values and cost stand in for the parent, as for an origin at a junction. arrivalIndependent is
// set when the result holds for any arriving edge, and callers may mark the junction as scanned
// only then.
HRESULT MultiAStarEngine::ExpandOriginRecord(SearchRecord* record,
                                             int64_t junctionEID,
                                             bool* arrivalIndependent,
                                             const double* baseValues,
                                             double baseCost) {
    if (!ExactSearch) {
        return ExpandHierarchicalRecord(record, junctionEID, arrivalIndependent, baseValues, baseCost);
    }
    const size_t n = N();
    const auto ni = static_cast<int32_t>(n);
    const double* base = record ? record->EndValues(ni) : baseValues;
    const double cost = record ? record->Cost : baseCost;
    AdjacencyEntry* list = nullptr;
    SearchRecord* lastExtRecord = nullptr;
    HRESULT hr = BeginExpansion(record, junctionEID, CurrentLevel, base, &OriginFStarStats, &list,
                                arrivalIndependent, &lastExtRecord);
    if (FAILED(hr)) {
        return hr;
    }
    const bool scaled = HasScaledRestrictions != 0;
    // Without turns every expansion ignores the arrival and marks its junction scanned, so a junction is
    // expanded once per search; a record with a parent stands on an edge side that only the expansion of
    // that side's start junction makes, once. No queued record can share its state: it skips the queue's
    // look-up. Records of a bare junction (an origin's) have no parent and may meet the origin's own edge
    // records.
    const bool distinct = arrivalFree_ && record != nullptr;
    if (arrivalFree_) {
        // The far junctions' least costs are read below, one after the other: their misses overlap.
        for (const AdjacencyEntry* e = list; e; e = e->Next) {
            if (e->JunctionEID >= 0) {
                __builtin_prefetch(junctionBest_.data() + e->JunctionEID, 1);
                if (!e->FarList) {
                    if (const JunctionListSlot* slot = JunctionListOf(e->JunctionEID)) {
                        __builtin_prefetch(slot);
                    }
                }
            }
        }
    }
    for (AdjacencyEntry* e = list; e; e = e->Next) {
        const AdjacencyStep step = StepOver(e, record, scaled, arrivalIndependent);
        const int64_t endJunction = step.EndJunction;
        // This edge side was already taken from the queue in the same turn state. Records come out
        // in order of cost, so travelling it again could not be cheaper.
        if (IsEdgeSettled(e->EdgeEID, e->Direction, step.LastExtEdgeEID, step.LastExtEdgeDirection)) {
            ++OriginStatistics.IsScannedEdgeCount;
            continue;
        }
        const PagedBitMap* map = e->Direction == 1 ? destEdgeAlong_.get() : destEdgeAgainst_.get();
        const bool matchFlag = map->test(static_cast<uint32_t>(e->EdgeEID));
        // A record that carries no destination and ends at a junction already expanded independently of the
        // arriving edge would only be dropped when popped: it is not made.
        if (!matchFlag && endJunction >= 0 && ScannedJunctions->test(static_cast<uint32_t>(endJunction))) {
            ++OriginStatistics.IsScannedJunctionCount;
            continue;
        }
        // The junction's cost is added only if the edge ends at one: 10 so far, 1 for the turn, 4
        // for the edge and 0.5 for the junction give 15.5, or 15 without it.
        const double nextCost = cost + step.ScaledTurnCost + e->ScaledEdgeCost(ni, scaled) +
                                (endJunction >= 0 ? e->ScaledJunctionCost(ni, scaled) : 0.0);
        // A dearer arrival at a junction is pointless when arrivals are interchangeable, and is
        // dropped before a record is allocated. Equal cost still passes. Records on edges with
        // destinations are exempt, since they may serve a destination before the junction; they do
        // not lower the stored best cost either.
        if (arrivalFree_ && !matchFlag && endJunction >= 0) {
            double& best = junctionBest_[static_cast<size_t>(endJunction)];
            if (nextCost > best) {
                ++OriginStatistics.HeapIncreaseCostCount;
                continue;
            }
            best = nextCost;
        }
        auto* next = static_cast<SearchRecord*>(originRecordPool_->allocate());
        if (!next) {
            return OutOfMemory();
        }
        FillFromAdjacency(next, e, record, lastExtRecord, step, base);
        next->MatchFlag = matchFlag ? 1 : 0;
        // The cost where the edge begins, with the turn but without the edge. MatchEdgeDest adds
        // just the piece up to the destination to it, so edge cost included here would count
        // twice.
        next->StartCost = cost + step.ScaledTurnCost;
        next->Cost = nextCost;
        bool queued = false;
        if (FAILED(hr = QueueRecord(next, &queued, distinct))) {
            return hr;
        }
        // When the queue did not accept it, the record is already back in the pool, so it must not
        // be read here.
        if (queued) {
            PrefetchFiledList(next, e);
        }
    }
    if (*arrivalIndependent) {
        ++OriginFStarStats.SetScannedCount;
    }
    return S_OK;
}

// Common way out of a search loop: it stops the timer on success and failure alike and passes the
// result through, so a loop can simply break with hr set.
HRESULT MultiAStarEngine::FinishOriginSearch(const char* search,
                                             const solver::SearchLocation& origin,
                                             HRESULT hr) noexcept {
    if (WriteLogs && SUCCEEDED(hr)) {
        FormatLogLine("%s completed for origin %ld", search, static_cast<long>(origin.Index));
        WriteLogLine(false);
    }
    SearchFromOriginTimer.Stop();
    return hr;
}

// Pops records in order of cost, matches them to destinations and expands their end junctions. The
// loop ends on an error, when no record is left, or when StopCheck finds that nothing is open. A
// record over the bound or the cutoff may still match a destination on its edge but is not
// expanded.
HRESULT MultiAStarEngine::ExactSearchFromOrigin(const solver::SearchLocation& origin,
                                                int32_t targetCount,
                                                double cutoff,
                                                ITrackCancel* cancelTracker) {
    SearchFromOriginTimer.Start();
    // Seeding may already have filled the origin's target list, and earlier origins the
    // destinations' lists, so the search can start with a finite bound.
    double bound = std::min(TargetCountCutoff(targetCount), DestinationTargetCutoff());
    PendingDestCount = static_cast<int32_t>(DestinationEntries.size());
    MaxPendingBound = DBL_MAX;
    const auto ni = static_cast<int32_t>(N());
    HRESULT hr = S_OK;
    for (;;) {
        SearchRecord* p = nullptr;
        // A null record with a success code means there is nothing left to search. The loop then
        // ends normally with hr still successful.
        if (FAILED(hr = NextOriginRecord(cancelTracker, &p)) || !p) {
            break;
        }
        ++OriginStatistics.ScannedEdgeCount;
        ++scannedSinceCheck_;
        // Records without a parent are left out because an origin's edge record may cover part of
        // its edge. From position 0.4, a route round the block may have to travel the same edge
        // from its start, and a settled mark would block it.
        if (p->Prev && FAILED(hr = MarkSettledEdge(p))) {
            break;
        }
        if (p->MatchFlag && FAILED(hr = MatchAtEdge(p, cutoff, targetCount))) {
            break;
        }
        if (p->ToJuncEID >= 0) {
            if (ScannedJunctions->test(static_cast<uint32_t>(p->ToJuncEID))) {
                ++OriginStatistics.IsScannedJunctionCount;
            } else if (p->Cost <= bound && p->EndValues(ni)[0] <= cutoff) {
                if (destJunctions_->test(static_cast<uint32_t>(p->ToJuncEID))) {
                    MatchJunctionDest(p);
                }
                bool independent = false;
                if (FAILED(hr = ExpandOriginRecord(p, p->ToJuncEID, &independent, nullptr, 0.0))) {
                    break;
                }
                // If turns made the expansion depend on the arriving edge, the junction stays
                // open, since an arrival over another edge may continue differently.
                if (independent && !ScannedJunctions->set(static_cast<uint32_t>(p->ToJuncEID))) {
                    hr = OutOfMemory();
                    break;
                }
            } else {
                ++OriginStatistics.ExceedCutoffCount;
            }
        }
        // Read before the record may go back to the pool in the next step.
        const double popCost = p->Cost;
        if (!keepSearchRecords_) {
            originRecordPool_->release(p);
        }
        // Checking after a number of scans instead of each one saves work. A late check means a
        // few more records are scanned, and the bound taken from it only ever tightens.
        if (scannedSinceCheck_ >= kScansPerStopCheck) {
            scannedSinceCheck_ = 0;
            bool finished = false;
            if (FAILED(hr = StopCheck(popCost, targetCount, &finished))) {
                break;
            }
            if (finished) {
                break;
            }
            bound = std::min(bound, TargetCountCutoff(targetCount));
        }
    }
    return FinishOriginSearch("ExactSearchFromOrigin", origin, hr);
}

// Settles the candidates that no later record can improve and counts down to the end of the
// search. It relies on records leaving the queue in ascending cost: whatever follows costs at
// least popCost. Candidates still open are moved to the front of the list, and the rest is cut
// off.
HRESULT MultiAStarEngine::StopCheck(double popCost, int32_t targetCount, bool* finished) {
    *finished = false;
    // In index order, as a walk over all destinations would meet them; the order matters only to the
    // target lists.
    if (targetCount != kNoLimit || DestTargetCounting) {
        std::sort(candidates_.begin(), candidates_.end());
    }
    size_t kept = 0;
    for (const int32_t index : candidates_) {
        // Decided on the gate: the entry itself is touched only to settle it.
        DestinationGate& gate = destinationGates_[static_cast<size_t>(index)];
        // Settled elsewhere, for instance by SeedOriginJunction, which has also lowered the
        // unsettled count. Lowering it again would end the search too early.
        if (gate.BestCost == -DBL_MAX) {
            isCandidate_[static_cast<size_t>(index)] = 0;
            continue;
        }
        DestinationEntry& d = DestinationEntries[static_cast<size_t>(index)];
        // No cost was found for this side itself, so it can be closed only through its partner. It
        // keeps DBL_MAX as its cost and is not passed to FoundDestination, so it takes no place in
        // a target list.
        if (!(gate.BestCost < DBL_MAX)) {
            double bound = DBL_MAX;
            HRESULT hr = PairedDestinationBound(index, &bound);
            if (FAILED(hr)) {
                return hr;
            }
            if (bound < popCost) {
                d.Settled = 1;
                gate.BestCost = -DBL_MAX;
                --unsettledCount_;
                isCandidate_[static_cast<size_t>(index)] = 0;
                continue;
            }
        } else if (gate.BestCost <= gate.SeedCost + popCost) {
            // A later record would cost at least popCost plus the destination's seed cost. With a
            // best cost of 12 and a seed cost of 3, popCost 8 leaves it open at 11, and popCost 9
            // settles it at 12.
            d.Settled = 1;
            gate.BestCost = -DBL_MAX;
            --unsettledCount_;
            isCandidate_[static_cast<size_t>(index)] = 0;
            const HRESULT hr = FoundDestination(&d, targetCount);
            if (FAILED(hr)) {
                return hr;
            }
            continue;
        }
        candidates_[kept++] = index;
    }
    candidates_.resize(kept);
    *finished = unsettledCount_ <= 0;
    return S_OK;
}

// Estimates what reaching a closed side would cost by way of its settled partner on the same edge.
// StopCheck settles the side once the search has gone past that figure. DBL_MAX means that no
// bound could be set and the side stays open.
HRESULT MultiAStarEngine::PairedDestinationBound(int32_t destinationIndex, double* bound) noexcept {
    *bound = DBL_MAX;
    const DestinationEntry& d = DestinationEntries[static_cast<size_t>(destinationIndex)];
    if (d.Location.ElementType != solver::SearchLocation::kEdge || d.PairIndex < 0) {
        return S_OK;
    }
    const DestinationEntry& partner = DestinationEntries[static_cast<size_t>(d.PairIndex)];
    if (!partner.Settled || !(partner.BestCost < DBL_MAX)) {
        return S_OK;
    }
    // Only a side that no origin-side record can ever match (its point is closed) is settled through its
    // partner: any other side keeps the search going until a record reaches it, so no cost is lost.
    const DestEdgeRecord* seed = d.Location.SideAlong ? d.AlongSeed : d.AgainstSeed;
    if (seed) {
        return S_OK;
    }
    // Sides are numbered 1 and 2, so 3 minus one gives the other.
    const int32_t side = d.Location.SideAlong ? 1 : 2;
    const int32_t partnerSide = 3 - side;
    // Both positions are turned into their own side's direction. A destination at 0.25 along and
    // its partner at the same place have q = 0.25 and qp = 0.75.
    const double q = side == 1 ? d.Location.Position : 1.0 - d.Location.Position;
    const double qp = partnerSide == 1 ? partner.Location.Position : 1.0 - partner.Location.Position;
    const auto eid = static_cast<LONG>(d.Location.ElementEID);
    INetworkEdge* edge = edges_[3].Get();
    HRESULT hr = ForwardStar->QueryEdge(eid, partnerSide, edge);
    if (FAILED(hr)) {
        return hr;
    }
    double low = 0.0;
    double high = 0.0;
    VARIANT_BOOL lowEnd = VARIANT_FALSE;
    VARIANT_BOOL highEnd = VARIANT_FALSE;
    if (FAILED(hr = ForwardStar->QueryTraversableRange(edge, qp, &low, &high, &lowEnd, &highEnd))) {
        return hr;
    }
    const bool travelFromOrigins = TravelFromOrigins != 0;
    // 1 - q is this destination's point in the partner's direction. If the range stops before that
    // point and the end is not open, the partner's route does not lead there. Travelling from
    // origins with q = 0.25, a range ending at 0.6 falls short of 0.75, so no bound is set.
    if (!travelFromOrigins && lowEnd == VARIANT_FALSE && 1.0 - q <= low) {
        return S_OK;
    }
    if (travelFromOrigins && highEnd == VARIANT_FALSE && high <= 1.0 - q) {
        return S_OK;
    }
    double running = partner.BestCost;
    bool closed = false;
    double scaled = 0.0;
    // An empty stretch yields the cost tied to the partner's point itself. It is taken off because
    // the longer stretch evaluated next starts or ends at that same point. A best cost of 20, a
    // point cost of 1 and 4 for the stretch make 23.
    if (FAILED(hr = EvaluateEdge(edge, qp, qp, partner.BestValues, edgeValues_.data(), &closed, &scaled))) {
        return hr;
    }
    if (closed) {
        return S_OK;
    }
    running -= scaled;
    const double from = travelFromOrigins ? qp : 0.0;
    const double to = travelFromOrigins ? 1.0 : qp;
    if (FAILED(hr = EvaluateEdge(edge, from, to, partner.BestValues, edgeValues_.data(), &closed, &scaled))) {
        return hr;
    }
    if (closed) {
        return S_OK;
    }
    running += scaled;
    // The scratch edge is switched to this destination's side, which replaces the partner's side,
    // so the partner's evaluations have to be finished by now.
    if (FAILED(hr = ForwardStar->QueryEdge(eid, side, edge)) ||
        FAILED(hr = EvaluateEdge(edge, 0.0, 0.0, partner.BestValues, edgeValues_.data(), &closed, &scaled))) {
        return hr;
    }
    if (!closed) {
        *bound = running + scaled;
    }
    return S_OK;
}

// Tries one popped record against the destination records filed on its edge and updates each
// destination it improves. A find is not final: the destination becomes a candidate, and StopCheck
// settles it later. improved reports whether at least one destination got a better cost.
HRESULT MultiAStarEngine::MatchEdgeDest(SearchRecord* p, double cutoff, int32_t targetCount, bool* improved) {
    *improved = false;
    const size_t n = N();
    const auto ni = static_cast<int32_t>(n);
    const bool travelFromOrigins = TravelFromOrigins != 0;
    // In input-invariant search the records filed on the way carry the cost left to their destination: the
    // piece alone would leave it out.
    const bool evaluatePiece = (TimeDependentEval || FullMatrix) && !InputInvariant;
    bool edgeQueried = false;
    for (DestEdgeRecord* q = DestEdgeRecords->get(static_cast<int32_t>(p->EdgeEID)); q; q = q->Next) {
        if (q->Direction != p->Direction) {
            continue;
        }
        ++OriginStatistics.MatchedEdgeCount;
        const double at = p->Position;
        // The record can serve a destination only from a point on the right side of it. Travelling
        // from origins with a span from 0 to 0.6, a record at 0.2 fits and one at 0.8 is already
        // past. At exactly 0.6 it fits only if the destination's record is partial.
        const bool inSpan =
            travelFromOrigins
                ? q->FarEndPosition <= at && (q->Partial ? at <= q->StartPosition : at < q->StartPosition)
                : (q->Partial ? q->StartPosition <= at : q->StartPosition < at) && at <= q->FarEndPosition;
        if (!inSpan) {
            continue;
        }
        DestinationEntry& d = DestinationEntries[static_cast<size_t>(q->DestinationIndex)];
        if (d.Settled) {
            ++OriginStatistics.MatchedEdgeSettledCount;
            continue;
        }
        // Input-invariant search: no record from here on can improve a destination below its bound.
        if (InputInvariant && d.BestBound < p->Cost) {
            SettleDestination(q->DestinationIndex);
            HRESULT hr = S_OK;
            if (d.BestCost < DBL_MAX && FAILED(hr = FoundDestination(&d, targetCount))) {
                return hr;
            }
            continue;
        }
        double total = 0.0;
        double impedance = 0.0;
        const double* pieceValues = nullptr;
        if (!evaluatePiece) {
            // The record's cost at the end of its edge is joined with the cost filed for the
            // destination, so no network call is needed. The other branch evaluates the piece
            // between the two points itself.
            total = p->Cost + q->RemainingCost;
            impedance = p->EndValues(ni)[0] + q->RemainingValues()[0];
        } else {
            HRESULT hr = S_OK;
            // The list holds both directions, but those that get here match the record's
            // direction, so one query serves the whole loop.
            if (!edgeQueried && FAILED(hr = ForwardStar->QueryEdge(static_cast<LONG>(p->EdgeEID),
                                                                   p->Direction, edges_[3].Get()))) {
                return hr;
            }
            edgeQueried = true;
            // The piece runs from the record to the destination when travelling from origins, and
            // the other way round otherwise: 0.2 to 0.6 in one case, 0.5 to 0.8 for a record at
            // 0.8 and a destination at 0.5 in the other.
            const double from = travelFromOrigins ? at : q->StartPosition;
            const double to = travelFromOrigins ? q->StartPosition : at;
            bool closed = false;
            double scaled = 0.0;
            if (FAILED(hr = EvaluateEdge(edges_[3].Get(), from, to, p->StartValues(), accumulator1_.data(),
                                         &closed, &scaled))) {
                return hr;
            }
            if (closed) {
                continue;
            }
            // Built on the values at the start of the edge, since the piece already contains the
            // travel on it. The end values would add the whole edge once more.
            total = scaled + p->StartCost;
            impedance = accumulator1_[0] + p->StartValues()[0];
            pieceValues = accumulator1_.data();
        }
        // On equal cost the find made first stays.
        if (total >= d.BestCost) {
            ++OriginStatistics.MatchedEdgeIncreaseCount;
            continue;
        }
        // The cutoff applies to the raw value in slot 0, not to the total, which may contain
        // restriction scaling. A destination can be within its cutoff although its total is
        // larger.
        const double cut = std::min(d.Location.Cutoff, cutoff);
        if (cut < DBL_MAX && cut < impedance) {
            continue;
        }
        *improved = true;
        if (InputInvariant) {
            NoteInvariantFind(
                &d, total,
                ExactSearch ? d.SeedCost : d.LevelMinCost[static_cast<size_t>(OriginLevelWatermark)]);
        }
        NoteCandidate(q->DestinationIndex);
        d.BestRecord = p;
        d.BestDestRecord = q->Matched;
        d.AtJunction = 0;
        d.BestCost = total;
        // The gate has to follow the entry, or a junction match would compare with an outdated
        // cost and could overwrite a better find.
        destinationGates_[static_cast<size_t>(q->DestinationIndex)].BestCost = total;
        if (WriteLogs) {
            FormatLogLine("  Found destination %ld  (Cost %lf  Edge: EID %lld %s)",
                          static_cast<long>(q->DestinationIndex), total, static_cast<long long>(p->EdgeEID),
                          EdgeDirectionText(p->Direction));
            WriteLogLine(false);
        }
        // The values come from the same two sources as the total: edge start plus evaluated piece,
        // or edge end plus filed remainder.
        for (size_t j = 0; j < n; ++j) {
            d.BestValues[j] = pieceValues ? pieceValues[j] + p->StartValues()[j]
                                          : p->EndValues(ni)[j] + q->RemainingValues()[j];
        }
    }
    return S_OK;
}

// Loads what MatchJunctionDest is likely to need into the cache ahead of time. It changes no
// state, so leaving out a call costs time but not correctness.
void MultiAStarEngine::PrefetchDestinationAt(const SearchRecord* record) const noexcept {
    if (record->ToJuncEID < 0 || !destJunctions_->test(static_cast<uint32_t>(record->ToJuncEID))) {
        return;
    }
    const int32_t index = DestJunctionEntries->get(static_cast<int32_t>(record->ToJuncEID));
    if (index < 0) {
        return;
    }
    const auto at = static_cast<size_t>(index);
    __builtin_prefetch(destinationGates_.data() + at);
    // The entry's per-origin fields may cross into a second line.
    const DestinationEntry& entry = DestinationEntries[at];
    __builtin_prefetch(&entry.Settled, 1);
    __builtin_prefetch(&entry.BestValues, 1);
    __builtin_prefetch(DestAttrValues.data() + at * N(), 1);
}

// Offers the record to each destination entry at its junction, following the links in the gates.
// The junction must hold at least one entry for this to have an effect, which the caller checks
// with the bit map first.
bool MultiAStarEngine::MatchJunctionDest(SearchRecord* p) {
    bool matched = false;
    for (int32_t index = DestJunctionEntries->get(static_cast<int32_t>(p->ToJuncEID)); index >= 0;
         index = destinationGates_[static_cast<size_t>(index)].NextAtJunction) {
        // The call stands before the old result on purpose: the other way round, the first match
        // would skip the remaining entries.
        matched = MatchJunctionEntry(p, index) || matched;
    }
    return matched;
}

// Takes over the record's cost and values for one entry if they beat the entry's best. The
// origin's cutoff is not looked at here, so the caller has to test it before.
bool MultiAStarEngine::MatchJunctionEntry(SearchRecord* p, int32_t index) {
    ++OriginStatistics.MatchedJunctionCount;
    // Decided on the compact copy first: most records reach settled or better-served destinations.
    DestinationGate& gate = destinationGates_[static_cast<size_t>(index)];
    // One comparison covers three cases: a settled destination with -DBL_MAX, a better cost and an
    // equal one. The counter is then picked by which case it was.
    if (gate.BestCost <= p->Cost) {
        ++(gate.BestCost == -DBL_MAX ? OriginStatistics.MatchedJunctionSettledCount
                                     : OriginStatistics.MatchedJunctionIncreaseCount);
        return false;
    }
    const auto ni = static_cast<int32_t>(N());
    if (p->EndValues(ni)[0] > gate.Cutoff) {
        return false;
    }
    NoteCandidate(index);
    // Only stores reach the entry: its values lie at its own place in DestAttrValues.
    DestinationEntry& d = DestinationEntries[static_cast<size_t>(index)];
    if (InputInvariant) {
        NoteInvariantFind(&d, p->Cost, 0.0);
    }
    d.BestRecord = p;
    d.BestDestRecord = nullptr;
    d.AtJunction = 1;
    d.BestCost = p->Cost;
    gate.BestCost = p->Cost;
    if (WriteLogs) {
        FormatLogLine("  Found destination %ld  (Cost %lf  JunctionEID %lld)", static_cast<long>(index),
                      p->Cost, static_cast<long long>(p->ToJuncEID));
        WriteLogLine(false);
    }
    std::copy(p->EndValues(ni), p->EndValues(ni) + ni,
              DestAttrValues.data() + static_cast<size_t>(index) * N());
    return true;
}

// Enters a settled destination in up to two lists: the origin's cheapest destinations, and the
// destination's own cheapest origins. Both keep a limited number of the lowest costs and so
// provide the bounds that cut later searching short. It should be called once per destination and
// search, or a cost would take two places.
HRESULT MultiAStarEngine::FoundDestination(DestinationEntry* d, int32_t targetCount) {
    if (targetCount != kNoLimit) {
        SkipList<DestinationEntry>& list = *OriginTargetList;
        bool insert = true;
        // A full list admits a newcomer only if it beats the last element, with equal costs
        // decided by the lower Index.
        if (std::cmp_greater_equal(list.count(), targetCount)) {
            const DestinationEntry* last = list.last();
            insert = last && (d->BestCost < last->BestCost ||
                              (d->BestCost == last->BestCost && d->Location.Index < last->Location.Index));
        }
        if (insert) {
            // The look-up places the cursor, and the insert uses that place. The two calls must
            // not be separated by another list operation.
            list.find(d);
            if (!list.insert_at_cursor(d)) {
                return OutOfMemory();
            }
            // Inserting first and trimming afterwards needs no case for where the newcomer lands.
            // With a limit of 2 and costs 4 and 9, adding 6 gives 4, 6, 9, and the last is
            // removed; reading the last element puts the cursor on it.
            if (std::cmp_greater(list.count(), targetCount)) {
                list.last();
                list.erase_current();
            }
            // Grows to the largest MaxStartCost among the destinations admitted so far.
            // TargetCountCutoff adds it as a margin.
            TargetSlack = std::max(TargetSlack, d->MaxStartCost);
        }
    }
    // A limit that is not below the number of origins cannot exclude one, so no list is kept. The
    // list is created on first use and then carries over from origin to origin.
    if (DestTargetCounting && std::cmp_less(d->Location.TargetCount, Origins.size())) {
        if (!d->TargetList) {
            d->TargetList = platform::mem::New<SkipList<double>>(1024, &CompareDoublesAscending, false);
            if (!d->TargetList) {
                return OutOfMemory();
            }
        }
        SkipList<double>& list = *d->TargetList;
        double cost = d->BestCost;
        if (std::cmp_less(list.count(), d->Location.TargetCount)) {
            list.find(&cost);
            if (!list.insert_at_cursor(&cost)) {
                return OutOfMemory();
            }
            // Reached once per list: from then on a cost is added only together with a removal, so
            // the size stays at the limit. When the number of open lists gets to 0,
            // DestinationTargetCutoff can give a bound.
            if (std::cmp_equal(list.count(), d->Location.TargetCount)) {
                --OpenDestTargetLists;
            }
        } else if (const double* largest = list.last(); largest && cost < *largest) {
            list.find(&cost);
            if (!list.insert_at_cursor(&cost)) {
                return OutOfMemory();
            }
            list.last();
            list.erase_current();
        }
    }
    return S_OK;
}

// Gives the cost above which records need not be expanded, once the origin has enough
// destinations. Until then, or without a limit, it is DBL_MAX. A last cost of 9 with a slack of 2
// gives 11.
double MultiAStarEngine::TargetCountCutoff(int32_t targetCount) noexcept {
    if (targetCount == kNoLimit || std::cmp_less(OriginTargetList->count(), targetCount)) {
        return DBL_MAX;
    }
    const DestinationEntry* last = OriginTargetList->last();
    return last ? last->BestCost + TargetSlack : DBL_MAX;
}

// Bounds a search by what the destinations can still accept from further origins. One destination
// with an unfilled list could take any cost, so the bound exists only when no list is open.
double MultiAStarEngine::DestinationTargetCutoff() noexcept {
    if (!DestTargetCounting || OpenDestTargetLists != 0) {
        return DBL_MAX;
    }
    double largest = -DBL_MAX;
    for (DestinationEntry& d : DestinationEntries) {
        if (d.TargetList) {
            if (const double* cost = d.TargetList->last()) {
                largest = std::max(largest, *cost);
            }
        }
    }
    // The worst accepted cost over the lists plus the largest origin start cost: lists ending at 7
    // and 12 with a start cost of 3 give 15. If no destination has a list, the result is no bound,
    // not a negative one.
    return largest == -DBL_MAX ? DBL_MAX : largest + MaxOriginStartCost;
}

}  // namespace meridane
