// The market share engine: the gravity-model share of a chosen set, its best-improvement swap search and
// the lists the driver and the output read.

#include "locationallocation/MarketShareEngine.h"

#include <algorithm>

namespace meridane {

namespace {

// The cancellation object is asked once every this many demand points of a gain pass.
constexpr int32_t kPollInterval = 256;

}  // namespace

// Takes a reference on the tracker and takes the progressor out of it, so polling the tracker
// cannot move the progress bar as well. A null tracker is accepted: the engine then neither polls
// nor reports progress.
MarketShareEngine::MarketShareEngine(ITrackCancel* cancelTracker) noexcept : cancelTracker_(cancelTracker) {
    if (cancelTracker_) {
        cancelTracker_->AddRef();
        // Only this engine steps the progressor while it lives.
        if (SUCCEEDED(cancelTracker_->get_Progressor(&progressor_)) && progressor_) {
            (void)cancelTracker_->putref_Progressor(nullptr);
        }
    }
}

// The progressor reference came from get_Progressor, which hands out a counted pointer, so it is
// released here along with the tracker's own.
MarketShareEngine::~MarketShareEngine() {
    if (progressor_) {
        progressor_->Release();
    }
    if (cancelTracker_) {
        cancelTracker_->Release();
    }
}

// The gravity share of one demand point: attraction x of the chosen set against the competitors'
// sum. With x 15, competitor 5 and weight 100 the result is 15 / 20 * 100 = 75. The test up front
// keeps 0 / 0 from turning the share into NaN, and the clamp keeps rounding from lifting it above
// the weight.
double MarketShareEngine::CapturedWeight(const DemandAttraction& d, double x) noexcept {
    if (x == 0.0 || x + d.competitor == 0.0) {
        return 0.0;
    }
    return std::min(d.weight, std::max(0.0, x / (x + d.competitor) * d.weight));
}

// Copies the chosen list but only borrows the facilities and the store, which must outlive every
// later call. It also fills the row buffer with -1, the "not attracted" mark that ReadRow and
// ClearRow rely on.
HRESULT MarketShareEngine::Load(int32_t n,
                                int32_t m,
                                const MatrixFacility* facilities,
                                const SparseODCostStore* store,
                                const uint32_t* chosen,
                                int32_t count) noexcept {
    // Cells without a stored attraction read as not attracted: the store's default must say so.
    if (n < 1 || m < 1 || count < 1 || !facilities || !store || !chosen || !(store->default_cost() < 0.0)) {
        return E_INVALIDARG;
    }
    if (!row_.reset(n)) {
        return E_OUTOFMEMORY;
    }
    for (int32_t f = 0; f < n; ++f) {
        (void)row_.append(-1.0);
    }
    n_ = n;
    m_ = m;
    facilities_ = facilities;
    store_ = store;
    if (!chosen_.reset(count)) {
        return E_OUTOFMEMORY;
    }
    for (int32_t k = 0; k < count; ++k) {
        if (!chosen_.append(chosen[k])) {
            return E_OUTOFMEMORY;
        }
    }
    chosenCount_ = count;
    return S_OK;
}

// The order matters: Load supplies the lists, PrepareChosen sizes the chosen set that
// ComputeAttraction checks, and ComputeAttraction fills the table that ComputeShare sums.
HRESULT MarketShareEngine::Initialize(int32_t n,
                                      int32_t m,
                                      const MatrixFacility* facilities,
                                      const SparseODCostStore* store,
                                      const double* weights,
                                      const uint32_t* chosen,
                                      int32_t count,
                                      double* share) noexcept {
    if (!weights || !share) {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    if (FAILED(hr = Load(n, m, facilities, store, chosen, count)) || FAILED(hr = PrepareChosen()) ||
        FAILED(hr = ComputeAttraction(weights))) {
        return hr;
    }
    double total = 0.0;
    ComputeShare(share, &total);
    return S_OK;
}

// Rebuilds from the chosen list what a gain pass needs: the membership set, the slot numbering, a
// zeroed gain matrix and the unchosen list. Only swappable chosen facilities get a slot, so
// slotOf_ stays -1 for the others. It runs again on every pass, because an exchange changes the
// list order and with it the slots.
HRESULT MarketShareEngine::PrepareChosen() noexcept {
    if (!facilities_) {
        return E_UNEXPECTED;
    }
    HRESULT hr = chosenSet_.SetSize(n_);
    if (FAILED(hr)) {
        return hr;
    }
    chosenSet_.Clear();
    if (!slotOf_.reset(n_) || !slotFacility_.reset(chosen_.count())) {
        return E_OUTOFMEMORY;
    }
    for (int32_t f = 0; f < n_; ++f) {
        (void)slotOf_.append(-1);
    }
    for (const uint32_t f : chosen_) {
        // A repeat or a position outside the facilities cannot be part of a partition.
        if (f >= static_cast<uint32_t>(n_) || chosenSet_.Test(f)) {
            return E_UNEXPECTED;
        }
        chosenSet_.Set(f);
        if (Swappable(static_cast<int32_t>(f))) {
            slotOf_[static_cast<int32_t>(f)] = slotFacility_.count();
            (void)slotFacility_.append(f);
        }
    }
    // Every slot's row of gains starts at zero.
    const int64_t cells = static_cast<int64_t>(slotFacility_.count()) * n_;
    // The gain matrix has one row of n_ cells per slot and is indexed with int32_t. The product is
    // formed in 64 bits first: 50,000 slots by 50,000 facilities make 2,500,000,000 cells, beyond
    // the 2,147,483,647 allowed.
    if (cells > 0x7FFFFFFF) {
        return E_OUTOFMEMORY;
    }
    if (!gains_.reset(static_cast<int32_t>(cells))) {
        return E_OUTOFMEMORY;
    }
    for (int64_t k = 0; k < cells; ++k) {
        (void)gains_.append(0.0);
    }
    // The size cannot be negative: the loop above has shown the chosen entries to be distinct and
    // below n_.
    if (!unchosen_.reset(n_ - chosen_.count())) {
        return E_OUTOFMEMORY;
    }
    for (int32_t f = 0; f < n_; ++f) {
        if (!chosenSet_.Test(f) && !unchosen_.append(static_cast<uint32_t>(f))) {
            return E_OUTOFMEMORY;
        }
    }
    return chosen_.count() + unchosen_.count() == n_ ? S_OK : E_UNEXPECTED;
}

// Spreads the stored costs of demand point d over row_, so that a facility's attraction is read by
// position. Each successful call must be paired with ClearRow before the next one, or values of
// the old row would show through where the new row stores nothing.
HRESULT MarketShareEngine::ReadRow(int32_t d) noexcept {
    if (d < 0) {
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    // The function is noexcept, so an exception leaving the store would end the process; it
    // becomes an error code here.
    try {
        hr = store_->GetRowCosts(static_cast<uint32_t>(d), rowIndices_, rowCosts_, 0);
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        // With the indices emptied, row_ still holds only -1 and no ClearRow is needed after a
        // failure.
        rowIndices_.release();
        rowCosts_.release();
        return hr;
    }
    for (int32_t k = 0; k < rowIndices_.count(); ++k) {
        if (rowIndices_[k] < static_cast<uint32_t>(n_)) {
            row_[static_cast<int32_t>(rowIndices_[k])] = rowCosts_[k];
        }
    }
    return S_OK;
}

// Resets only the entries ReadRow wrote, which costs the length of the stored row rather than n_.
// It depends on rowIndices_ being unchanged since that call.
void MarketShareEngine::ClearRow() noexcept {
    for (const uint32_t f : rowIndices_) {
        if (f < static_cast<uint32_t>(n_)) {
            row_[static_cast<int32_t>(f)] = -1.0;
        }
    }
}

// Sums, per demand point, the attraction of the chosen facilities, with competitors kept apart
// from the others. The number of non-competitor attractors is kept too, so that later removals can
// tell an exact zero from a rounding remainder.
HRESULT MarketShareEngine::ComputeAttraction(const double* weights) noexcept {
    if (!weights || chosenSet_.Size() != n_) {
        return E_UNEXPECTED;
    }
    if (!table_.reset(m_)) {
        return E_OUTOFMEMORY;
    }
    for (int32_t d = 0; d < m_; ++d) {
        DemandAttraction entry;
        entry.weight = weights[d];
        const HRESULT hr = ReadRow(d);
        if (FAILED(hr)) {
            return hr;
        }
        for (const uint32_t f : chosen_) {
            const int32_t at = static_cast<int32_t>(f);
            if (row_[at] >= 0.0) {
                if (facilities_[at].competitor != 0) {
                    entry.competitor += row_[at];
                } else {
                    entry.chosen += row_[at];
                    ++entry.attractors;
                }
            }
        }
        ClearRow();
        (void)table_.append(entry);
    }
    return S_OK;
}

void MarketShareEngine::ComputeShare(double* share, double* total) const noexcept {
    double s = 0.0;
    double w = 0.0;
    for (const DemandAttraction& d : table_) {
        s += CapturedWeight(d, d.chosen);
        w += d.weight;
    }
    *share = s;
    *total = w;
}

HRESULT MarketShareEngine::PollCancel() const noexcept {
    if (!cancelTracker_) {
        return S_OK;
    }
    // A failing Continue counts as a request to stop, just like VARIANT_FALSE.
    VARIANT_BOOL keepGoing = VARIANT_TRUE;
    return FAILED(cancelTracker_->Continue(&keepGoing)) || keepGoing == VARIANT_FALSE ? E_ABORT : S_OK;
}

// Fills the gain matrix with the change in share for each pair of a slot's facility r and an
// unchosen f. Example with weight 100, competitor 5, chosen 15 of which r gives 10: now is 75 and
// removal is 50 - 75 = -25. For an f of attraction 15 the cell first receives 80 - 75 + 25 = 30;
// adding the removal sum at the end leaves 5, which is 80 - 75.
HRESULT MarketShareEngine::ComputeSwapGains() noexcept {
    HRESULT hr = PrepareChosen();
    if (FAILED(hr)) {
        return hr;
    }
    if (table_.count() != m_) {
        return E_UNEXPECTED;
    }
    const int32_t slots = slotFacility_.count();
    // A pair (r, f) changes the share of every demand point r attracts by the removal change R where f does
    // not attract it: R is summed per r once, and only the demand points f attracts add their difference.
    if (!removals_.reset(slots)) {
        return E_OUTOFMEMORY;
    }
    for (int32_t k = 0; k < slots; ++k) {
        (void)removals_.append(0.0);
    }
    for (int32_t d = 0; d < m_; ++d) {
        if (d % kPollInterval == 0 && FAILED(hr = PollCancel())) {
            return hr;
        }
        if (FAILED(hr = ReadRow(d))) {
            return hr;
        }
        const DemandAttraction& entry = table_[d];
        const double now = CapturedWeight(entry, entry.chosen);
        for (int32_t s = 0; s < slots; ++s) {
            const double ar = row_[static_cast<int32_t>(slotFacility_[s])];
            // Without r the demand point keeps the others' attraction, exactly 0 when r was the only one.
            const double kept = ar < 0.0 ? entry.chosen : entry.attractors <= 1 ? 0.0 : entry.chosen - ar;
            const double removal = ar >= 0.0 ? CapturedWeight(entry, kept) - now : 0.0;
            removals_[s] += removal;
            double* gains = gains_.data() + static_cast<int64_t>(s) * n_;
            // Walks only the stored entries of the row, so a demand point costs slots times stored
            // entries, not slots times n_.
            for (int32_t k = 0; k < rowIndices_.count(); ++k) {
                const uint32_t f = rowIndices_[k];
                if (f < static_cast<uint32_t>(n_) && rowCosts_[k] >= 0.0 && !chosenSet_.Test(f)) {
                    gains[f] += CapturedWeight(entry, kept + rowCosts_[k]) - now - removal;
                }
            }
        }
        ClearRow();
    }
    // The removal sums go in last, once they cover all demand points; the cells above had the
    // removal taken out for exactly this step.
    for (int32_t s = 0; s < slots; ++s) {
        double* gains = gains_.data() + static_cast<int64_t>(s) * n_;
        for (const uint32_t f : unchosen_) {
            gains[f] += removals_[s];
        }
    }
    return S_OK;
}

// Reads the result of the last ComputeSwapGains, so it describes the chosen set of that pass. A
// pair without a slot or outside the table gives 0.0, as does an f that was chosen, since the pass
// never adds to such cells.
double MarketShareEngine::SwapGain(int32_t r, int32_t f) const noexcept {
    if (r < 0 || r >= slotOf_.count() || f < 0 || f >= n_ || slotOf_[r] < 0 ||
        gains_.count() < (slotOf_[r] + 1) * n_) {
        return 0.0;
    }
    return gains_[slotOf_[r] * n_ + f];
}

// Steepest ascent: each round recomputes all gains, applies the best single swap and stops once
// the best gain is within the tolerance. The tolerance keeps rounding noise from driving endless
// exchanges. Swaps are added to the value *swaps already holds.
HRESULT MarketShareEngine::ImproveBySwaps(int32_t* swaps) noexcept {
    if (!swaps) {
        return E_POINTER;
    }
    HRESULT hr = S_OK;
    for (;;) {
        if (FAILED(hr = PollCancel()) || FAILED(hr = ComputeSwapGains())) {
            return hr;
        }
        double best = 0.0;
        int32_t removed = -1;
        int32_t inserted = -1;
        for (int32_t s = 0; s < slotFacility_.count(); ++s) {
            const double* gains = gains_.data() + static_cast<int64_t>(s) * n_;
            for (const uint32_t f : unchosen_) {
                // The strict comparison lets the first pair met win a tie, in slot order and then
                // in unchosen order.
                if (Swappable(static_cast<int32_t>(f)) && gains[f] > best) {
                    best = gains[f];
                    removed = static_cast<int32_t>(slotFacility_[s]);
                    inserted = static_cast<int32_t>(f);
                }
            }
        }
        if (best <= kMarketShareSwapEpsilon || removed < 0) {
            break;
        }
        ++*swaps;
        if (FAILED(hr = ExchangeFacility(static_cast<uint32_t>(removed), static_cast<uint32_t>(inserted)))) {
            return hr;
        }
    }
    // One progress step per finished search, however many swaps it took; a cancelled or failed
    // search does not reach it.
    if (progressor_) {
        (void)progressor_->Step();
    }
    return S_OK;
}

// Adds (sign 1) or takes away (sign -1) one facility's attraction in the table without rebuilding
// it.
HRESULT MarketShareEngine::ShiftAttraction(uint32_t f, double sign) noexcept {
    for (int32_t d = 0; d < m_; ++d) {
        double alpha = 0.0;
        uint8_t isDefault = 1;
        const HRESULT hr =
            store_->GetCost(static_cast<uint32_t>(d), static_cast<int32_t>(f), &alpha, &isDefault);
        if (FAILED(hr)) {
            return hr;
        }
        // Only stored attractions count; a negative stored value does not attract either.
        if (isDefault == 0 && alpha >= 0.0) {
            DemandAttraction& entry = table_[d];
            entry.attractors += sign > 0.0 ? 1 : -1;
            // When the last attractor leaves, the sum is set to exactly 0. Subtraction alone may
            // leave a remainder: in doubles 0.1 + 0.2 - 0.2 - 0.1 is about 2.8e-17, which without
            // competitors would count as capturing the whole weight.
            entry.chosen = entry.attractors > 0 ? entry.chosen + sign * alpha : 0.0;
        }
    }
    return S_OK;
}

// Moves the pair between the lists and the set, then brings the attraction table up to date. Slots
// and gains are left as they were, so ComputeSwapGains must run before they are read for the new
// set.
HRESULT MarketShareEngine::ExchangeFacility(uint32_t removed, uint32_t inserted) noexcept {
    const int32_t r = static_cast<int32_t>(removed);
    const int32_t i = static_cast<int32_t>(inserted);
    if (removed >= static_cast<uint32_t>(n_) || inserted >= static_cast<uint32_t>(n_) ||
        !chosenSet_.Test(r) || chosenSet_.Test(i) || !Swappable(r) || !Swappable(i) || table_.count() != m_) {
        return E_INVALIDARG;
    }
    const uint32_t* const at = std::find(chosen_.begin(), chosen_.end(), removed);
    const uint32_t* const from = std::find(unchosen_.begin(), unchosen_.end(), inserted);
    if (at == chosen_.end() || from == unchosen_.end()) {
        return E_UNEXPECTED;
    }
    // Both lists keep their counts, so no append below can need a larger block.
    (void)chosen_.remove(1, static_cast<int32_t>(at - chosen_.begin()));
    (void)unchosen_.remove(1, static_cast<int32_t>(from - unchosen_.begin()));
    if (!chosen_.append(inserted) || !unchosen_.append(removed)) {
        return E_OUTOFMEMORY;
    }
    chosenSet_.Unset(r);
    chosenSet_.Set(i);
    HRESULT hr = S_OK;
    if (FAILED(hr = ShiftAttraction(removed, -1.0)) || FAILED(hr = ShiftAttraction(inserted, 1.0))) {
        return hr;
    }
    return S_OK;
}

// Writes one record per demand point and chosen facility of positive attraction, ordered by demand
// point. Competitors in the chosen list get records too, as the sum covers both sides: attraction
// 10 of a sum of 20 with weight 100 gives 50.
HRESULT MarketShareEngine::WriteAllocation(HeapArray<AllocationRecord>& table) noexcept {
    table.release();
    if (table_.count() != m_) {
        return E_UNEXPECTED;
    }
    HRESULT hr = S_OK;
    for (int32_t d = 0; d < m_; ++d) {
        if (FAILED(hr = ReadRow(d))) {
            return hr;
        }
        const DemandAttraction& entry = table_[d];
        const double sum = entry.chosen + entry.competitor;
        for (const uint32_t f : chosen_) {
            const int32_t at = static_cast<int32_t>(f);
            if (!(row_[at] > 0.0)) {
                continue;
            }
            const double captured =
                sum == 0.0 ? 0.0 : std::min(entry.weight, std::max(0.0, row_[at] / sum * entry.weight));
            if (!table.append({at, d, 0, 0, captured})) {
                ClearRow();
                return E_OUTOFMEMORY;
            }
        }
        ClearRow();
    }
    return S_OK;
}

// Splits the chosen facilities by whether a demand point they have a stored cost for is also
// attracted by a competitor. Facilities that cannot be swapped count as contested without looking
// at their demand.
HRESULT MarketShareEngine::ClassifyFacilities(HeapArray<uint32_t>& contested,
                                              HeapArray<uint32_t>& uncontested,
                                              HeapArray<uint32_t>& uncontestedDemand) noexcept {
    contested.release();
    uncontested.release();
    uncontestedDemand.release();
    if (table_.count() != m_) {
        return E_UNEXPECTED;
    }
    // Several uncontested facilities may share a demand point; the bit set lists it once and gives
    // the output ascending order.
    HxCore::BitSet marked;
    HRESULT hr = marked.SetSize(m_);
    if (FAILED(hr)) {
        return hr;
    }
    HeapArray<uint32_t> attracted{HeapArray<uint32_t>::NoBuffer{}};
    for (const uint32_t f : chosen_) {
        const int32_t at = static_cast<int32_t>(f);
        if (!Swappable(at)) {
            if (!contested.append(f)) {
                return E_OUTOFMEMORY;
            }
            continue;
        }
        attracted.release();
        bool shared = false;
        for (int32_t d = 0; d < m_; ++d) {
            double alpha = 0.0;
            uint8_t isDefault = 1;
            if (FAILED(hr = store_->GetCost(static_cast<uint32_t>(d), at, &alpha, &isDefault))) {
                return hr;
            }
            if (isDefault != 0) {
                continue;
            }
            shared = shared || table_[d].competitor != 0.0;
            if (!attracted.append(static_cast<uint32_t>(d))) {
                return E_OUTOFMEMORY;
            }
        }
        if (shared) {
            if (!contested.append(f)) {
                return E_OUTOFMEMORY;
            }
            continue;
        }
        if (!uncontested.append(f)) {
            return E_OUTOFMEMORY;
        }
        // Marked only now, because a competitor may turn up at any demand point until the scan of
        // this facility ends.
        for (const uint32_t d : attracted) {
            marked.Set(d);
        }
    }
    // Demand points with no attraction from either side are added as well.
    for (int32_t d = 0; d < m_; ++d) {
        if (table_[d].chosen == 0.0 && table_[d].competitor == 0.0) {
            marked.Set(d);
        }
    }
    for (int32_t d = 0; d < m_; ++d) {
        if (marked.Test(d) && !uncontestedDemand.append(static_cast<uint32_t>(d))) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

}  // namespace meridane
