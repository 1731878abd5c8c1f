#pragma once

// MarketShareEngine: evaluates and improves a choice of facilities under a gravity model. Each demand point
// divides its weight among the chosen facilities and the competitors in proportion to their attractiveness;
// the engine sums the weight the chosen facilities (competitors aside) capture, improves the choice by
// best-improvement swaps, classifies facilities and demand points for the driver's coverage re-location and
// lists the weight each facility captures at each demand point.
//
// Attractiveness comes from the solver's demand-keyed store (origin = demand position, destination =
// facility position); a negative value, or no stored value (the store's default is -1.0), means "not
// attracted". The chosen
// list always holds every competitor; competitors and required facilities are never swapped. One engine per
// evaluation or driver iteration, on the solving thread.

#include <cstdint>

#include "host/interfaces/messages.h"
#include "platform/com/hresult.h"
#include "platform/hxcore/bitset.h"

#include "containers/HeapArray.h"
#include "locationallocation/LocationAllocationRecords.h"
#include "odmatrix/SparseODCostStore.h"

namespace meridane {

// 2^-31: a swap must gain more than this to be applied.
inline constexpr double kMarketShareSwapEpsilon = 4.656612873077393e-10;

class MarketShareEngine {
public:
    // Per demand point: its weight, the summed attraction of the chosen facilities that are not
    // competitors (a) and that of the competitors (b), and how many of those chosen facilities attract it.
    // The count puts a back to exactly 0 when the last one leaves: a residue of the running sum would
    // otherwise capture the whole weight of a demand point only it attracts.
    struct DemandAttraction {
        double weight = 0.0;
        double chosen = 0.0;
        double competitor = 0.0;
        int32_t attractors = 0;
    };

    // The cancellation object may be null; it is held with a reference, and its progressor is taken from it
    // for the engine's life (it is stepped once per swap improvement).
    explicit MarketShareEngine(ITrackCancel* cancelTracker) noexcept;
    ~MarketShareEngine();
    MarketShareEngine(const MarketShareEngine&) = delete;
    MarketShareEngine& operator=(const MarketShareEngine&) = delete;

    // The weight demand point d captures for an attraction x of the chosen facilities, within [0, w(d)].
    static double CapturedWeight(const DemandAttraction& d, double x) noexcept;

    // Evaluates a chosen set in one call: Load, PrepareChosen, ComputeAttraction and ComputeShare.
    [[nodiscard]] HRESULT Initialize(int32_t n,
                                     int32_t m,
                                     const MatrixFacility* facilities,
                                     const SparseODCostStore* store,
                                     const double* weights,
                                     const uint32_t* chosen,
                                     int32_t count,
                                     double* share) noexcept;
    // Borrows n facility records and the store, and copies the chosen list; evaluates nothing. E_INVALIDARG
    // when n, m or the count is below 1, a pointer is null or the store's default is not negative,
    // E_OUTOFMEMORY.
    [[nodiscard]] HRESULT Load(int32_t n,
                               int32_t m,
                               const MatrixFacility* facilities,
                               const SparseODCostStore* store,
                               const uint32_t* chosen,
                               int32_t count) noexcept;
    // The chosen set, the swap-gain slots and the unchosen list from the chosen list. E_UNEXPECTED when the
    // chosen list is not a set of facilities (a repeat or a position outside [0, n)).
    [[nodiscard]] HRESULT PrepareChosen() noexcept;
    // a and b of every demand point from the store (m weights). E_OUTOFMEMORY, E_INVALIDARG.
    [[nodiscard]] HRESULT ComputeAttraction(const double* weights) noexcept;
    // The captured weight S and the total weight W, summed in demand order.
    void ComputeShare(double* share, double* total) const noexcept;
    // Best-improvement swaps until none gains more than 2^-31; *swaps grows by one per swap. E_ABORT when
    // the cancellation object says stop.
    [[nodiscard]] HRESULT ImproveBySwaps(int32_t* swaps) noexcept;
    // For every swappable chosen facility r and facility f outside the chosen set, the change of S that
    // replacing r by f brings. Polls the cancellation object every 256 demand points: E_ABORT.
    [[nodiscard]] HRESULT ComputeSwapGains() noexcept;
    // r leaves the chosen list, i joins it; a follows from the two facilities' stored attractions.
    // E_INVALIDARG when r is not a swappable chosen facility or i is not an unchosen candidate.
    [[nodiscard]] HRESULT ExchangeFacility(uint32_t removed, uint32_t inserted) noexcept;
    // One record per chosen facility (competitors included) and demand point it attracts, with the weight
    // it captures there; the object ids stay 0 for the output to fill.
    [[nodiscard]] HRESULT WriteAllocation(HeapArray<AllocationRecord>& table) noexcept;
    // Contested chosen facilities (required, competitor, or sharing a demand point with a competitor), the
    // uncontested others, and the demand points of the uncontested ones or attracted by nothing, ascending.
    [[nodiscard]] HRESULT ClassifyFacilities(HeapArray<uint32_t>& contested,
                                             HeapArray<uint32_t>& uncontested,
                                             HeapArray<uint32_t>& uncontestedDemand) noexcept;

    const HeapArray<uint32_t>& chosen() const noexcept { return chosen_; }

    const HeapArray<uint32_t>& unchosen() const noexcept { return unchosen_; }

    const DemandAttraction& attraction(int32_t d) const noexcept { return table_[d]; }

    bool IsChosen(int32_t facility) const noexcept { return chosenSet_.Test(facility); }

    // The gain of swapping chosen facility r for f after ComputeSwapGains; 0.0 when r has no slot.
    double SwapGain(int32_t r, int32_t f) const noexcept;

private:
    bool Swappable(int32_t f) const noexcept {
        return facilities_[f].required == 0 && facilities_[f].competitor == 0;
    }

    // The stored attractions of demand point d: in pairs, and spread over the dense row (every other cell
    // -1.0) until ClearRow.
    HRESULT ReadRow(int32_t d) noexcept;
    void ClearRow() noexcept;
    // Adds (sign +1) or takes away (sign -1) the stored attractions of facility f to a and its count.
    HRESULT ShiftAttraction(uint32_t f, double sign) noexcept;
    HRESULT PollCancel() const noexcept;

    int32_t n_ = 0;
    int32_t m_ = 0;
    int32_t chosenCount_ = -1;
    const MatrixFacility* facilities_ = nullptr;
    const SparseODCostStore* store_ = nullptr;
    HeapArray<uint32_t> rowIndices_{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<double> rowCosts_{HeapArray<double>::NoBuffer{}};
    // n attractions of the row read, -1.0 where it stores none.
    HeapArray<double> row_{HeapArray<double>::NoBuffer{}};
    // Per slot the removal changes summed over the demand points of a gain pass.
    HeapArray<double> removals_{HeapArray<double>::NoBuffer{}};
    HeapArray<uint32_t> chosen_{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<uint32_t> unchosen_{HeapArray<uint32_t>::NoBuffer{}};
    HxCore::BitSet chosenSet_;
    HeapArray<DemandAttraction> table_{HeapArray<DemandAttraction>::NoBuffer{}};
    // slots x n gains, row s for the swappable chosen facility slotFacility_[s].
    HeapArray<double> gains_{HeapArray<double>::NoBuffer{}};
    // Per facility its slot, -1 when it has none.
    HeapArray<int32_t> slotOf_{HeapArray<int32_t>::NoBuffer{}};
    HeapArray<uint32_t> slotFacility_{HeapArray<uint32_t>::NoBuffer{}};
    ITrackCancel* cancelTracker_ = nullptr;
    IStepProgressor* progressor_ = nullptr;
};

}  // namespace meridane
