/*
 * Improves a set of p chosen facilities by swapping one chosen for one unchosen facility while the
 * summed cost of the demand points falls. Initialize derives each demand point's best two chosen
 * facilities and from them three structures: loss_, gain_ and the sparse pair correction extra_. A
 * search step picks a pair from these, evaluates its true cost, and then withdraws the affected
 * demand points' shares, applies the swap and adds the new shares. That order matters, because the
 * same affected_ list and the same formulas serve both halves. Random starts and a walk along
 * given insertion and removal lists complete the search.
 */
#include "locationallocation/LocationAllocationSolution.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "platform/os/clock.h"

namespace meridane {

namespace {

// The nearest and second nearest of the candidates: a later candidate wins a tie.
void Consider(int32_t facility, double cost, FacilityAssignment& best, FacilityAssignment& second) noexcept {
    // Costs 5, 3, 3 in that order end with the third candidate as best and the second as second
    // best. The old best has to move down before it is overwritten.
    if (cost <= best.cost) {
        second = best;
        best = {facility, cost};
    } else if (cost <= second.cost) {
        second = {facility, cost};
    }
}

// Finds the two cheapest chosen facilities of one demand point, by looking up each chosen facility
// or by scanning the stored row, whichever should touch less. The arrays indices and costs are
// scratch, filled only on the scanning path.
HRESULT AssignBestTwo(const DemandRowCursor& cursor,
                      const HeapArray<uint32_t>& chosen,
                      const HxCore::BitSet& chosenSet,
                      HeapArray<uint32_t>& indices,
                      HeapArray<double>& costs,
                      FacilityAssignment& best,
                      FacilityAssignment& second) noexcept {
    best = {-1, DBL_MAX};
    second = {-1, DBL_MAX};
    // With 100 stored entries, up to 75 chosen facilities are looked up one by one; from 76 on the
    // whole row is read and filtered by chosenSet.
    const int32_t lookups = static_cast<int32_t>(cursor.storedCount * 0.75);
    if (lookups >= chosen.count()) {
        for (const uint32_t facility : chosen) {
            Consider(static_cast<int32_t>(facility),
                     cursor.store->CursorCost(cursor, static_cast<int32_t>(facility)), best, second);
        }
    } else {
        const HRESULT hr = ReadStoredRow(cursor, indices, costs);
        if (FAILED(hr)) {
            return hr;
        }
        for (int32_t k = 0; k < indices.count(); ++k) {
            if (chosenSet.Test(indices[k])) {
                Consider(static_cast<int32_t>(indices[k]), costs[k], best, second);
            }
        }
    }
    // A slot still at DBL_MAX found no facility and becomes facility -1 at the row's default cost.
    // With a default of 100 and a scanned row holding one chosen facility at 7, best is that
    // facility at 7 and second is {-1, 100}, so losing the facility costs 93.
    if (second.cost == DBL_MAX) {
        second = {-1, cursor.rowDefault};
    }
    if (best.cost == DBL_MAX) {
        best = {-1, cursor.rowDefault};
    }
    return S_OK;
}

// Builds the membership set and validates the list on the way: for n = 5 the list 1, 3, 1 fails at
// its third entry. Rejecting duplicates keeps the count of the list equal to the number of
// distinct facilities, which the sizing of unchosen_ relies on.
HRESULT MakeChosenSet(int32_t n, const HeapArray<uint32_t>& chosen, HxCore::BitSet& set) noexcept {
    HRESULT hr = set.SetSize(n);
    if (FAILED(hr)) {
        return hr;
    }
    set.Clear();
    for (const uint32_t facility : chosen) {
        // The range test comes first so that the set is not asked about an index beyond its size.
        if (facility >= static_cast<uint32_t>(n) || set.Test(facility)) {
            return E_INVALIDARG;
        }
        set.Set(facility);
    }
    return S_OK;
}

// reset only makes room; the appends give the array its n elements, so that it can be indexed
// afterwards.
HRESULT Zeros(HeapArray<double>& values, int32_t n) noexcept {
    if (!values.reset(n)) {
        return E_OUTOFMEMORY;
    }
    for (int32_t k = 0; k < n; ++k) {
        if (!values.append(0.0)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

}  // namespace

HRESULT ReadStoredRow(const DemandRowCursor& cursor,
                      HeapArray<uint32_t>& indices,
                      HeapArray<double>& costs) noexcept {
    // The reader empties the arrays and keeps their blocks. They are owned, so growing them fails with
    // false rather than throwing, but the reader is not noexcept.
    try {
        const HRESULT hr = cursor.store->ReadCursorRow(cursor, indices, costs);
        // Folds every success code into S_OK, so callers need to tell only success from failure.
        return FAILED(hr) ? hr : S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Gives the table n empty rows. A table that still has rows is refused, so a reuse must go through
// Clear first, as Initialize does.
HRESULT SwapExtraTable::Reset(int32_t n) noexcept {
    if (rows_.count() > 0) {
        return E_UNEXPECTED;
    }
    nodes_.release();
    if (!rows_.reset(n)) {
        return E_OUTOFMEMORY;
    }
    for (int32_t k = 0; k < n; ++k) {
        // A first node of -1 marks an empty chain.
        if (!rows_.append(RowHead{0.0, -1})) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

void SwapExtraTable::Clear() noexcept {
    rows_.release();
    nodes_.release();
}

// Walks the row's chain, so the time grows with the nodes of that row. Links are positions in
// nodes_, not pointers, and therefore stay valid when the array grows. The caller must have
// checked row.
int32_t SwapExtraTable::FindNode(int32_t row, uint32_t key) const noexcept {
    for (int32_t node = rows_[row].first; node >= 0; node = nodes_[node].next) {
        if (nodes_[node].key == key) {
            return node;
        }
    }
    return -1;
}

// Stores one correction: the row is the facility to insert, the key the facility to remove. New
// nodes go to the front of the row's chain.
HRESULT SwapExtraTable::Set(int32_t row, uint32_t key, double value) noexcept {
    if (row < 0 || row >= rows_.count()) {
        return E_INVALIDARG;
    }
    RowHead& head = rows_[row];
    // The maximum only rises here: storing 7 and then 3 for a key leaves it at 7, so it is an
    // upper bound and not the current largest value.
    head.maximum = std::max(head.maximum, value);
    const int32_t node = FindNode(row, key);
    if (node >= 0) {
        // A value that falls to 0.0 is kept in its node rather than unlinked. Readers of nodes()
        // must therefore skip zeros, and the node count does not shrink during a search.
        nodes_[node].value = value;
        return S_OK;
    }
    // An absent node already reads as 0.0 through Get, so storing a zero would only use memory.
    if (value == 0.0) {
        return S_FALSE;
    }
    bool appended = false;
    try {
        appended = nodes_.append(Node{key, static_cast<uint32_t>(row), value, head.first});
    } catch (...) {
        appended = false;
    }
    if (!appended) {
        return E_OUTOFMEMORY;
    }
    // The chain's head moves only after the append succeeded; a failed append leaves the row as it
    // was.
    head.first = nodes_.count() - 1;
    return S_OK;
}

double SwapExtraTable::Get(int32_t row, uint32_t key) const noexcept {
    if (row < 0 || row >= rows_.count()) {
        return 0.0;
    }
    const int32_t node = FindNode(row, key);
    return node >= 0 ? nodes_[node].value : 0.0;
}

// Computes the best two for every cursor without a solution object. Entry k of both outputs
// belongs to cursor k. An invalid chosen list is rejected before the outputs are touched, while a
// later failure leaves them partly filled.
HRESULT ComputeBestTwoAssignments(const HeapArray<DemandRowCursor>& cursors,
                                  const HeapArray<uint32_t>& chosen,
                                  int32_t facilityCount,
                                  HeapArray<FacilityAssignment>& best,
                                  HeapArray<FacilityAssignment>& second) noexcept {
    HxCore::BitSet chosenSet;
    HRESULT hr = MakeChosenSet(facilityCount, chosen, chosenSet);
    if (FAILED(hr)) {
        return hr;
    }
    HeapArray<uint32_t> indices{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<double> costs{HeapArray<double>::NoBuffer{}};
    if (!best.reset(cursors.count()) || !second.reset(cursors.count())) {
        return E_OUTOFMEMORY;
    }
    for (const DemandRowCursor& cursor : cursors) {
        FacilityAssignment first;
        FacilityAssignment next;
        hr = AssignBestTwo(cursor, chosen, chosenSet, indices, costs, first, next);
        if (FAILED(hr)) {
            return hr;
        }
        if (!best.append(first) || !second.append(next)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Draws p distinct facilities that include all required ones; required may be null. The pool holds
// only facilities that are not required, so a draw can neither repeat one nor drop a required one.
HRESULT RandomStart(int32_t n,
                    int32_t p,
                    const uint8_t* required,
                    HxCore::RandomGenerator& generator,
                    HeapArray<uint32_t>& chosen) noexcept {
    if (n < 1 || p < 1 || p > n) {
        return E_INVALIDARG;
    }
    // Facilities still to draw from, taken out as they are drawn: every draw settles one facility, so the
    // start ends however many are required.
    HeapArray<uint32_t> pool{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<uint8_t> flagged{HeapArray<uint8_t>::NoBuffer{}};
    if (!pool.reset(n) || !flagged.reset(n) || !chosen.reset(p)) {
        return E_OUTOFMEMORY;
    }
    int32_t requiredCount = 0;
    for (int32_t j = 0; j < n; ++j) {
        const bool isRequired = required && required[j];
        requiredCount += isRequired ? 1 : 0;
        if (!flagged.append(isRequired ? 1 : 0) || (!isRequired && !pool.append(static_cast<uint32_t>(j)))) {
            return E_OUTOFMEMORY;
        }
    }
    // Beyond this check the pool cannot run dry: it holds n - requiredCount facilities, and at
    // most n - p or p - requiredCount are drawn.
    if (p < requiredCount) {
        return E_INVALIDARG;
    }
    // Drawing the smaller side saves draws: for n = 10 and p = 8, two facilities are drawn to be
    // left out instead of eight to be taken.
    const bool keepMost = p > n / 2;
    // Keeping most: every facility starts flagged and drawn ones are unflagged until p are left. Otherwise
    // the required ones start the list and drawn ones join it.
    int32_t count = keepMost ? n : requiredCount;
    if (keepMost) {
        for (uint8_t& flag : flagged) {
            flag = 1;
        }
    }
    while (keepMost ? count > p : count < p) {
        const int32_t at = generator.Integer(0, pool.count() - 1);
        const uint32_t facility = pool[at];
        // Fills the hole with the last entry and drops the last, so removal takes constant time.
        // Drawing position 1 from 0, 2, 4, 5 takes 2 and leaves 0, 5, 4.
        pool[at] = pool[pool.count() - 1];
        pool.remove(1, -1);
        flagged[static_cast<int32_t>(facility)] = keepMost ? 0 : 1;
        count += keepMost ? -1 : 1;
        if (!keepMost && !chosen.append(facility)) {
            return E_OUTOFMEMORY;
        }
    }
    // With n = 10, p = 4, facilities 2 and 7 required and 5 then 0 drawn, the result is 2, 7, 5,
    // 0. When most are kept, nothing was appended during the draws and the whole list comes from
    // the flags in ascending order. With neither condition, chosen is already complete.
    if (keepMost || requiredCount > 0) {
        // Required facilities lead in ascending order; drawn ones follow in draw order.
        HeapArray<uint32_t> drawn{HeapArray<uint32_t>::NoBuffer{}};
        if (!drawn.reset(p)) {
            return E_OUTOFMEMORY;
        }
        for (const uint32_t facility : chosen) {
            if (!drawn.append(facility)) {
                return E_OUTOFMEMORY;
            }
        }
        chosen.release();
        for (int32_t j = 0; j < n; ++j) {
            const bool listed = keepMost ? flagged[j] != 0 : (required && required[j]);
            if (listed && !chosen.append(static_cast<uint32_t>(j))) {
                return E_OUTOFMEMORY;
            }
        }
        for (const uint32_t facility : drawn) {
            if (!chosen.append(facility)) {
                return E_OUTOFMEMORY;
            }
        }
    }
    return S_OK;
}

// Holds a reference on the cancellation object until destruction; the statistics record is only
// borrowed. Either may be null.
LocationAllocationSolution::LocationAllocationSolution(ITrackCancel* cancelTracker,
                                                       LocationAllocationStatistics* statistics) noexcept
    : cancelTracker_(cancelTracker),
      statistics_(statistics) {
    if (cancelTracker_) {
        cancelTracker_->AddRef();
    }
}

LocationAllocationSolution::~LocationAllocationSolution() {
    if (cancelTracker_) {
        cancelTracker_->Release();
    }
}

// Sets up all search state for one start; it may be called again for another. The cursors,
// required flags and reach table are borrowed and must outlive the searches. Unlike in
// RandomStart, required must not be null here.
HRESULT LocationAllocationSolution::Initialize(int32_t n,
                                               const uint8_t* required,
                                               HeapArray<DemandRowCursor>* cursors,
                                               const HeapArray<FacilityReach>* reach,
                                               const HeapArray<uint32_t>& chosen,
                                               double* objective) noexcept {
    if (!cursors || !required || !reach || n < 1 || reach->count() < n) {
        return E_INVALIDARG;
    }
    facilityCount_ = n;
    required_ = required;
    cursors_ = cursors;
    reach_ = reach;
    swapCount_ = 0;
    // The set must exist before the best two are computed, since the row scan filters by it.
    HRESULT hr = MakeChosenSet(n, chosen, chosenSet_);
    if (FAILED(hr)) {
        return hr;
    }
    if (!chosen_.reset(chosen.count()) || !unchosen_.reset(n - chosen.count())) {
        return E_OUTOFMEMORY;
    }
    for (const uint32_t facility : chosen) {
        if (!chosen_.append(facility)) {
            return E_OUTOFMEMORY;
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        if (!chosenSet_.Test(j) && !unchosen_.append(static_cast<uint32_t>(j))) {
            return E_OUTOFMEMORY;
        }
    }
    const int32_t m = cursors->count();
    if (!best_.reset(m) || !second_.reset(m) || !affected_.reset(0)) {
        return E_OUTOFMEMORY;
    }
    for (const DemandRowCursor& cursor : *cursors) {
        FacilityAssignment first;
        FacilityAssignment next;
        hr = AssignBestTwo(cursor, chosen_, chosenSet_, rowIndices_, rowCosts_, first, next);
        if (FAILED(hr)) {
            return hr;
        }
        if (!best_.append(first) || !second_.append(next)) {
            return E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr = Zeros(loss_, n)) || FAILED(hr = Zeros(gain_, n))) {
        return hr;
    }
    // Reset refuses a table with rows, so the rows of an earlier start are cleared first.
    extra_.Clear();
    // Order matters: the structures are sums over best_ and second_ and are added onto the zeros
    // set above.
    if (FAILED(hr = extra_.Reset(n)) || FAILED(hr = BuildGainLoss()) ||
        FAILED(hr = ComputeObjective(&objective_))) {
        return hr;
    }
    if (objective) {
        *objective = objective_;
    }
    return S_OK;
}

// Sums the best costs afresh. A demand point without a serving facility counts with its default
// cost.
HRESULT LocationAllocationSolution::ComputeObjective(double* objective) const noexcept {
    if (!objective) {
        return E_POINTER;
    }
    double sum = 0.0;
    for (const FacilityAssignment& assignment : best_) {
        sum += assignment.cost;
    }
    *objective = sum;
    return S_OK;
}

// Overwrites the shared buffers rowIndices_ and rowCosts_, so a row's contents last only until the
// next read or the next ApplySwap.
HRESULT LocationAllocationSolution::ReadRow(int32_t demand) noexcept {
    return ReadStoredRow((*cursors_)[demand], rowIndices_, rowCosts_);
}

// The range test spares the bitmap access for demand points outside the facility's span. A
// facility without a map, or with the initial empty range, reaches nothing.
bool LocationAllocationSolution::Reaches(int32_t facility, int32_t demand) const noexcept {
    const FacilityReach& reach = (*reach_)[facility];
    return reach.reach && demand >= reach.lowest && demand <= reach.highest &&
           reach.reach->test(static_cast<uint32_t>(demand));
}

// loss_[r] is what removing chosen facility r alone would add, gain_[j] what adding unchosen
// facility j alone would save. A demand point with best 4 and second 9 adds 5 to its server's
// loss, and a candidate at cost 1 gains 3 from it.
HRESULT LocationAllocationSolution::BuildGainLoss() noexcept {
    if (best_.count() != second_.count()) {
        return E_UNEXPECTED;
    }
    for (int32_t u = 0; u < best_.count(); ++u) {
        // A demand point at its default cost has no server whose removal could hurt it.
        if (best_[u].facility != -1) {
            loss_[best_[u].facility] += second_[u].cost - best_[u].cost;
        }
    }
    for (int32_t u = 0; u < best_.count(); ++u) {
        const HRESULT hr = ReadRow(u);
        if (FAILED(hr)) {
            return hr;
        }
        const double d1 = best_[u].cost;
        const double d2 = second_[u].cost;
        for (int32_t k = 0; k < rowIndices_.count(); ++k) {
            const int32_t j = static_cast<int32_t>(rowIndices_[k]);
            const double c = rowCosts_[k];
            // Row entries at or past facilityCount_ have no slot in gain_, and chosen facilities
            // have no insertion gain.
            if (j < facilityCount_ && !chosenSet_.Test(j) && c <= d2 && c <= d1) {
                gain_[j] += d1 - c;
            }
        }
    }
    return BuildExtraTable();
}

// Corrects for what loss and gain miss when both facilities serve the same demand point. With best
// 4 and second 9, a candidate at 6 has gain 0 against loss 5, yet it catches the point at 6 rather
// than 9, so the correction is 3 and the swap costs 2. With the candidate at 1 the correction is
// 5: 3 - 5 + 5 gives the true saving of 3.
HRESULT LocationAllocationSolution::BuildExtraTable() noexcept {
    for (int32_t u = 0; u < best_.count(); ++u) {
        const int32_t b = best_[u].facility;
        if (b == -1) {
            continue;
        }
        HRESULT hr = ReadRow(u);
        if (FAILED(hr)) {
            return hr;
        }
        const double d1 = best_[u].cost;
        const double d2 = second_[u].cost;
        for (int32_t k = 0; k < rowIndices_.count(); ++k) {
            const int32_t j = static_cast<int32_t>(rowIndices_[k]);
            const double c = rowCosts_[k];
            if (j >= facilityCount_ || chosenSet_.Test(j) || !(c < d2)) {
                continue;
            }
            const double value = extra_.Get(j, static_cast<uint32_t>(b)) + (d2 - std::max(d1, c));
            // The threshold applies to the running sum of the pair, not to this demand point's
            // share alone.
            if (value > kSwapEpsilon && FAILED(hr = extra_.Set(j, static_cast<uint32_t>(b), value))) {
                return hr;
            }
        }
    }
    return S_OK;
}

// Times one half of an update and adds it to the statistics, whether or not the half succeeded.
HRESULT LocationAllocationSolution::UpdateStructures(bool subtract) noexcept {
    const int64_t start = platform::crt::clock();
    const HRESULT hr = UpdateAffected(subtract);
    if (statistics_) {
        statistics_->updateStructureTime += static_cast<double>(platform::crt::clock() - start) / 1000.0;
    }
    return hr;
}

// Withdraws or adds the shares of the affected demand points only, using whatever best_, second_
// and chosenSet_ hold at the time. It must therefore run with subtract before ApplySwap and
// without it afterwards, with affected_ unchanged in between.
HRESULT LocationAllocationSolution::UpdateAffected(bool subtract) noexcept {
    const double sign = subtract ? -1.0 : 1.0;
    for (const int32_t u : affected_) {
        const int32_t b = best_[u].facility;
        const double d1 = best_[u].cost;
        const double d2 = second_[u].cost;
        if (b != -1) {
            loss_[b] += sign * (d2 - d1);
        }
        HRESULT hr = ReadRow(u);
        if (FAILED(hr)) {
            return hr;
        }
        for (int32_t k = 0; k < rowIndices_.count(); ++k) {
            const int32_t j = static_cast<int32_t>(rowIndices_[k]);
            const double c = rowCosts_[k];
            // During subtraction the inserted facility still counts as unchosen, so its gains and
            // corrections are withdrawn; during addition the removed facility is the unchosen one
            // and receives its new shares.
            if (j >= facilityCount_ || chosenSet_.Test(j) || !(c < d2)) {
                continue;
            }
            if (d1 - c > 0) {
                gain_[j] += sign * (d1 - c);
            }
            if (b == -1) {
                continue;
            }
            const double e = d2 - std::max(d1, c);
            if (e >= kSwapEpsilon &&
                FAILED(hr = extra_.Set(j, static_cast<uint32_t>(b),
                                       extra_.Get(j, static_cast<uint32_t>(b)) + sign * e))) {
                return hr;
            }
        }
    }
    return S_OK;
}

// Starts from the largest gain and the least loss, then lets the stored corrections overturn that
// pair. A pair without a node cannot beat the starting pair, because its correction counts as
// zero. On S_OK with both outputs at -1 no improving swap was found.
HRESULT LocationAllocationSolution::FindAndEvaluateSwap(int32_t* removed, int32_t* inserted) noexcept {
    *removed = -1;
    *inserted = -1;
    int32_t i = -1;
    // DBL_MIN is the smallest positive normal double, so a facility with zero gain is not picked.
    // Among equal gains the later one in unchosen_ wins.
    double bestGain = DBL_MIN;
    for (const uint32_t j : unchosen_) {
        if (gain_[j] >= bestGain) {
            bestGain = gain_[j];
            i = static_cast<int32_t>(j);
        }
    }
    int32_t r = -1;
    double leastLoss = DBL_MAX;
    for (const uint32_t j : chosen_) {
        // Required facilities never leave the solution. If all chosen ones are required, r stays
        // -1 and no swap results.
        if (!required_[j] && loss_[j] <= leastLoss) {
            leastLoss = loss_[j];
            r = static_cast<int32_t>(j);
        }
    }
    double profit = 0.0;
    if (i != -1) {
        profit =
            gain_[i] - (r == -1 ? 0.0 : loss_[r]) + (r == -1 ? 0.0 : extra_.Get(i, static_cast<uint32_t>(r)));
    }
    // A pair whose correction outweighs a better gain or a smaller loss.
    for (const SwapExtraTable::Node& node : extra_.nodes()) {
        const int32_t rowFacility = static_cast<int32_t>(node.row);
        const int32_t keyFacility = static_cast<int32_t>(node.key);
        // A correction is at most the loss it offsets, so a pair's profit cannot exceed the gain.
        // With a profit of 10 in hand, a facility with gain 9 is skipped without looking at the
        // loss.
        if (node.value == 0.0 || required_[keyFacility] || gain_[rowFacility] <= profit) {
            continue;
        }
        const double q = gain_[rowFacility] - loss_[keyFacility] + node.value;
        // Nodes outlive swaps, so a node may name facilities that have since changed sides; the
        // membership tests sort those out. The epsilon keeps rounding noise from replacing an
        // equal pair.
        if (std::abs(q - profit) > kSwapEpsilon && q > profit && chosenSet_.Test(keyFacility) &&
            !chosenSet_.Test(rowFacility)) {
            i = rowFacility;
            r = keyFacility;
            profit = q;
        }
    }
    if (!(profit > 0.0 && std::abs(profit) > kSwapEpsilon && i >= 0 && r >= 0)) {
        return S_OK;
    }
    if (i == r) {
        return E_UNEXPECTED;
    }
    double total = 0.0;
    const HRESULT hr = EvaluateSwap(r, i, &total);
    // The profit comes from incrementally updated sums, so the evaluated total decides. A swap
    // that does not lower the objective by more than kSwapEpsilon is dropped with S_OK, which ends
    // the search.
    if (FAILED(hr) || total > objective_ || std::abs(objective_ - total) <= kSwapEpsilon) {
        return hr;
    }
    objective_ = total;
    *removed = r;
    *inserted = i;
    return S_OK;
}

// Computes the cost after exchanging r for i without changing the assignments, and fills affected_
// for the update that follows.
HRESULT LocationAllocationSolution::EvaluateSwap(int32_t r, int32_t i, double* total) noexcept {
    // Visits the reach of the two facilities only; every other demand point keeps its best cost.
    *total = 0.0;
    affected_.release();
    for (int32_t u = 0; u < best_.count(); ++u) {
        const bool reachesRemoved = Reaches(r, u);
        const bool reachesInserted = Reaches(i, u);
        if (!reachesRemoved && !reachesInserted) {
            *total += best_[u].cost;
            continue;
        }
        const DemandRowCursor& cursor = (*cursors_)[u];
        const double c = reachesInserted ? cursor.store->CursorCost(cursor, i) : cursor.rowDefault;
        // If r served the point at 4 with second 9 and i costs 6, the point moves to 6; if another
        // facility serves it at 4, it stays at 4.
        const bool servedByRemoved = best_[u].facility == r;
        *total += std::min(c, servedByRemoved ? second_[u].cost : best_[u].cost);
        // Also lists points whose best cost stays but whose second changes: with best 4 and second
        // 9, an inserted facility at 6 becomes the new second, and the loss and correction shares
        // depend on it.
        if ((servedByRemoved || second_[u].facility == r || c < second_[u].cost) && !affected_.append(u)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// The pair search of FindAndEvaluateSwap restricted to the two lists. It returns the best pair
// even when the swap makes the solution worse, so that the walk can pass through worse solutions.
HRESULT LocationAllocationSolution::FindAndEvaluateWalkSwap(HeapArray<uint32_t>& insertion,
                                                            HeapArray<uint32_t>& removal,
                                                            int32_t* removed,
                                                            int32_t* inserted) noexcept {
    *removed = -1;
    *inserted = -1;
    int32_t i = -1;
    int32_t iAt = -1;
    double bestGain = DBL_MIN;
    for (int32_t k = 0; k < insertion.count(); ++k) {
        const uint32_t j = insertion[k];
        if (!chosenSet_.Test(j) && gain_[j] >= bestGain) {
            bestGain = gain_[j];
            i = static_cast<int32_t>(j);
            iAt = k;
        }
    }
    int32_t r = -1;
    int32_t rAt = -1;
    double leastLoss = DBL_MAX;
    for (int32_t k = 0; k < removal.count(); ++k) {
        const uint32_t j = removal[k];
        if (chosenSet_.Test(j) && !required_[j] && loss_[j] <= leastLoss) {
            leastLoss = loss_[j];
            r = static_cast<int32_t>(j);
            rAt = k;
        }
    }
    double profit = 0.0;
    if (i != -1) {
        profit =
            gain_[i] - (r == -1 ? 0.0 : loss_[r]) + (r == -1 ? 0.0 : extra_.Get(i, static_cast<uint32_t>(r)));
    }
    for (const SwapExtraTable::Node& node : extra_.nodes()) {
        const int32_t rowFacility = static_cast<int32_t>(node.row);
        const int32_t keyFacility = static_cast<int32_t>(node.key);
        // The two sets mirror the lists, which makes membership a bit test for each node instead
        // of a list search.
        if (!walkInsertion_.Test(rowFacility) || !walkRemoval_.Test(keyFacility) || node.value == 0.0 ||
            required_[keyFacility] || gain_[rowFacility] <= profit) {
            continue;
        }
        const double q = gain_[rowFacility] - loss_[keyFacility] + node.value;
        if (std::abs(q - profit) > kSwapEpsilon && q > profit && chosenSet_.Test(keyFacility) &&
            !chosenSet_.Test(rowFacility)) {
            i = rowFacility;
            r = keyFacility;
            profit = q;
            // The position is needed to take the facility off its list below; a set bit means that
            // it is still there.
            iAt = static_cast<int32_t>(std::find(insertion.begin(), insertion.end(), node.row) -
                                       insertion.begin());
            rAt = static_cast<int32_t>(std::find(removal.begin(), removal.end(), node.key) - removal.begin());
        }
    }
    // Without an insertion of positive gain or a removable facility the walk ends here, even if
    // entries remain on the lists.
    if (i < 0 || r < 0) {
        return S_OK;
    }
    if (i == r) {
        return E_UNEXPECTED;
    }
    // Each list and its set shrink together, so no facility is swapped twice in a walk and the
    // number of steps is bounded by the length of the lists.
    insertion.remove(1, iAt);
    walkInsertion_.Unset(i);
    removal.remove(1, rAt);
    walkRemoval_.Unset(r);
    double total = 0.0;
    const HRESULT hr = EvaluateSwap(r, i, &total);
    if (FAILED(hr)) {
        return hr;
    }
    // The walk reports every swap; the objective only follows an improvement, so it keeps the best met.
    if (total < objective_ && std::abs(objective_ - total) > kSwapEpsilon) {
        objective_ = total;
    }
    *removed = r;
    *inserted = i;
    return S_OK;
}

// Replaces the facilities in place, which keeps the sizes of chosen_ and unchosen_ at p and n - p,
// then repairs the best two of the affected points. Both positions are checked before anything
// changes.
HRESULT LocationAllocationSolution::ApplySwap(int32_t removed, int32_t inserted) noexcept {
    uint32_t* out = std::find(chosen_.begin(), chosen_.end(), static_cast<uint32_t>(removed));
    uint32_t* in = std::find(unchosen_.begin(), unchosen_.end(), static_cast<uint32_t>(inserted));
    if (out == chosen_.end() || in == unchosen_.end()) {
        return E_UNEXPECTED;
    }
    *out = static_cast<uint32_t>(inserted);
    *in = static_cast<uint32_t>(removed);
    chosenSet_.Unset(removed);
    chosenSet_.Set(inserted);
    // The store receives the lists as they are after the swap together with the old best two. A
    // failure in this loop leaves only part of the points updated, so the object needs a new
    // Initialize before further use.
    for (const int32_t u : affected_) {
        uint8_t changed = 0;
        FacilityAssignment& first = best_[u];
        FacilityAssignment& next = second_[u];
        HRESULT hr = S_OK;
        // The method is noexcept, so an exception leaving it would terminate the process; it
        // becomes an HRESULT instead.
        try {
            hr = (*cursors_)[u].store->UpdateBestTwo((*cursors_)[u], chosen_, chosenSet_, removed, inserted,
                                                     &changed, &first.facility, &first.cost, &next.facility,
                                                     &next.cost, rowIndices_, rowCosts_);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        } catch (...) {
            hr = E_UNEXPECTED;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT LocationAllocationSolution::PollCancel() const noexcept {
    if (cancelTracker_) {
        VARIANT_BOOL keepGoing = VARIANT_TRUE;
        // A failing Continue counts as a cancellation. Without a cancellation object the search
        // runs on.
        if (FAILED(cancelTracker_->Continue(&keepGoing)) || keepGoing == VARIANT_FALSE) {
            return E_ABORT;
        }
    }
    return S_OK;
}

HRESULT LocationAllocationSolution::SwapAndUpdate(int32_t removed, int32_t inserted) noexcept {
    ++swapCount_;
    // The subtraction reads the old best and second, the addition the new ones.
    HRESULT hr = S_OK;
    if (FAILED(hr = UpdateStructures(true)) || FAILED(hr = ApplySwap(removed, inserted)) ||
        FAILED(hr = UpdateStructures(false))) {
        return hr;
    }
    return S_OK;
}

// One swap at most. S_OK with *swapped at 0 means that no improving swap was found.
HRESULT LocationAllocationSolution::SearchStep(uint8_t* swapped) noexcept {
    if (!swapped) {
        return E_POINTER;
    }
    *swapped = 0;
    HRESULT hr = PollCancel();
    if (FAILED(hr)) {
        return hr;
    }
    int32_t removed = -1;
    int32_t inserted = -1;
    if (FAILED(hr = FindAndEvaluateSwap(&removed, &inserted)) || removed < 0) {
        return hr;
    }
    if (FAILED(hr = SwapAndUpdate(removed, inserted))) {
        return hr;
    }
    *swapped = 1;
    return S_OK;
}

// Ends by itself: every accepted swap lowers the objective by more than kSwapEpsilon, and there
// are finitely many sets of p facilities.
HRESULT LocationAllocationSolution::LocalSearch() noexcept {
    uint8_t swapped = 1;
    while (swapped) {
        const HRESULT hr = SearchStep(&swapped);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Walks toward another solution and uses up the caller's lists. From 1, 2, 3 to 1, 5, 6 the
// insertions are 5, 6 and the removals 2, 3, so two swaps at most lead there.
HRESULT LocationAllocationSolution::LocalSearch(HeapArray<uint32_t>& insertion,
                                                HeapArray<uint32_t>& removal) noexcept {
    if (insertion.count() == 0 && removal.count() == 0) {
        return LocalSearch();
    }
    // Every step takes one facility from each list, so unequal lists could not be used up
    // together.
    if (insertion.count() != removal.count()) {
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    if (FAILED(hr = walkInsertion_.SetSize(facilityCount_)) ||
        FAILED(hr = walkRemoval_.SetSize(facilityCount_))) {
        return hr;
    }
    walkInsertion_.Clear();
    walkRemoval_.Clear();
    for (const uint32_t j : insertion) {
        if (j >= static_cast<uint32_t>(facilityCount_)) {
            return E_INVALIDARG;
        }
        walkInsertion_.Set(j);
    }
    for (const uint32_t j : removal) {
        if (j >= static_cast<uint32_t>(facilityCount_)) {
            return E_INVALIDARG;
        }
        walkRemoval_.Set(j);
    }
    const double start = objective_;
    for (;;) {
        if (FAILED(hr = PollCancel())) {
            return hr;
        }
        int32_t removed = -1;
        int32_t inserted = -1;
        if (FAILED(hr = FindAndEvaluateWalkSwap(insertion, removal, &removed, &inserted)) || removed < 0) {
            return hr;
        }
        if (FAILED(hr = SwapAndUpdate(removed, inserted))) {
            return hr;
        }
        // The objective moves only downward during the walk, so this holds right after the first
        // swap that beats the start.
        if (start > objective_) {
            // A point of the path beats the start: improve from there.
            if (FAILED(hr = LocalSearch())) {
                return hr;
            }
            return ComputeObjective(&objective_);
        }
        if (insertion.count() == 0) {
            return S_OK;
        }
    }
}

// Adds this solution's swaps since Initialize to the run's total, so it should run once for each
// start. The density is replaced only together with a larger node count: 500 nodes for 1,000
// facilities give 0.0005.
void LocationAllocationSolution::RecordStatistics() const noexcept {
    if (!statistics_) {
        return;
    }
    statistics_->swaps += swapCount_;
    if (extra_.node_count() > statistics_->largestExtraNodeCount) {
        statistics_->largestExtraNodeCount = extra_.node_count();
        // n * n in 64 bits: a 32-bit product wraps from 46,341 facilities on.
        const int64_t cells = static_cast<int64_t>(facilityCount_) * facilityCount_;
        statistics_->largestExtraDensity =
            static_cast<double>(extra_.node_count()) / static_cast<double>(cells);
    }
}

HRESULT LocationAllocationSolution::ImproveAndExport(HeapArray<uint32_t>& chosen,
                                                     double* objective) noexcept {
    if (!objective) {
        return E_POINTER;
    }
    HRESULT hr = LocalSearch();
    // Summing again ties the reported cost to the current assignments, since a preceding walk may
    // have left objective_ at the cost of an earlier solution.
    if (FAILED(hr) || FAILED(hr = ComputeObjective(&objective_))) {
        return hr;
    }
    if (!chosen.reset(chosen_.count())) {
        return E_OUTOFMEMORY;
    }
    for (const uint32_t facility : chosen_) {
        if (!chosen.append(facility)) {
            return E_OUTOFMEMORY;
        }
    }
    RecordStatistics();
    *objective = objective_;
    return S_OK;
}

}  // namespace meridane
