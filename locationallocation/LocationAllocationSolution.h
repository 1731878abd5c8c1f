#pragma once

// The p-median swap search of the location-allocation solver. A LocationAllocationSolution holds one choice
// of p facilities with what a fast swap search needs: per demand point its best and second chosen facility,
// per facility the gain of inserting it and the loss of removing it, and a sparse table of pairwise
// corrections (SwapExtraTable). Its local search applies the single swap of greatest profit until none
// improves the objective, updating everything only for the demand points the swap affects.
//
// Costs come from the solver's weighted-cost store through one DemandRowCursor per demand point (origin =
// demand index, destination = facility index) and from the facilities' reach maps. One owner, one thread.

#include <cstdint>

#include "host/interfaces/messages.h"
#include "platform/com/hresult.h"
#include "platform/hxcore/bitset.h"
#include "platform/hxcore/random.h"

#include "containers/HeapArray.h"
#include "locationallocation/LocationAllocationRecords.h"
#include "odmatrix/SparseODCostStore.h"

namespace meridane {

// 2^-21: the tolerance of every comparison of profits and objectives in the search.
inline constexpr double kSwapEpsilon = 4.76837158203125e-7;

// One demand point's nearest chosen facility (or second nearest); facility -1 means none, at the point's
// default cost.
struct FacilityAssignment {
    int32_t facility = -1;
    double cost = 0.0;
};

// Sparse facility-by-facility matrix of corrections to gain - loss, default 0.0. The row is the facility that
// would be inserted, the key the chosen facility that would be removed. Nodes are kept in creation order and
// linked per row, newest first; none is freed before Clear.
class SwapExtraTable {
public:
    struct Node {
        uint32_t key;
        uint32_t row;
        double value;
        int32_t next;
    };

    // n empty rows of maximum 0.0; E_UNEXPECTED while rows are held, E_OUTOFMEMORY.
    [[nodiscard]] HRESULT Reset(int32_t n) noexcept;
    void Clear() noexcept;
    // S_OK, E_INVALIDARG (row outside the table), E_OUTOFMEMORY. A default value with no node stores nothing.
    [[nodiscard]] HRESULT Set(int32_t row, uint32_t key, double value) noexcept;
    double Get(int32_t row, uint32_t key) const noexcept;

    double RowMaximum(int32_t row) const noexcept { return rows_[row].maximum; }

    int32_t node_count() const noexcept { return nodes_.count(); }

    const HeapArray<Node>& nodes() const noexcept { return nodes_; }

private:
    struct RowHead {
        double maximum;
        int32_t first;
    };

    int32_t FindNode(int32_t row, uint32_t key) const noexcept;

    HeapArray<RowHead> rows_{HeapArray<RowHead>::NoBuffer{}};
    HeapArray<Node> nodes_{HeapArray<Node>::NoBuffer{}};
};

// The stored costs of a cursor's row into owned arrays. S_OK, E_OUTOFMEMORY, the store's errors.
[[nodiscard]] HRESULT ReadStoredRow(const DemandRowCursor& cursor,
                                    HeapArray<uint32_t>& indices,
                                    HeapArray<double>& costs) noexcept;

// The demand points' best and second assignments to the chosen facilities. A demand point considers either
// each chosen facility or only its stored costs, whichever touches fewer entries; a later candidate wins a
// tie. S_OK, E_OUTOFMEMORY, the store's errors.
[[nodiscard]] HRESULT ComputeBestTwoAssignments(const HeapArray<DemandRowCursor>& cursors,
                                                const HeapArray<uint32_t>& chosen,
                                                int32_t facilityCount,
                                                HeapArray<FacilityAssignment>& best,
                                                HeapArray<FacilityAssignment>& second) noexcept;

// A random start: the required facilities and random others up to p, in ascending order when most facilities
// are kept. Only facilities not yet chosen are drawn, so a draw always ends. E_INVALIDARG when p lies outside
// [1, n] or below the number of required facilities, E_OUTOFMEMORY.
[[nodiscard]] HRESULT RandomStart(int32_t n,
                                  int32_t p,
                                  const uint8_t* required,
                                  HxCore::RandomGenerator& generator,
                                  HeapArray<uint32_t>& chosen) noexcept;

class LocationAllocationSolution {
public:
    // The cancellation object may be null; it is held with a reference. The statistics record (may be null)
    // is borrowed and receives the update-structure time and, from ImproveAndExport, the swaps and the
    // extra-table maxima.
    explicit LocationAllocationSolution(ITrackCancel* cancelTracker,
                                        LocationAllocationStatistics* statistics = nullptr) noexcept;
    ~LocationAllocationSolution();
    LocationAllocationSolution(const LocationAllocationSolution&) = delete;
    LocationAllocationSolution& operator=(const LocationAllocationSolution&) = delete;

    // Sets the solution up from a chosen list. Borrows the required flags (n bytes), the cursors (one per
    // demand point, filled by BeginRowScan) and the reach table (n entries) until destruction. E_INVALIDARG
    // for a null or short table or a chosen list that is not a set of facilities, E_OUTOFMEMORY.
    [[nodiscard]] HRESULT Initialize(int32_t n,
                                     const uint8_t* required,
                                     HeapArray<DemandRowCursor>* cursors,
                                     const HeapArray<FacilityReach>* reach,
                                     const HeapArray<uint32_t>& chosen,
                                     double* objective) noexcept;

    // The sum of the best costs in demand order. E_POINTER for null.
    [[nodiscard]] HRESULT ComputeObjective(double* objective) const noexcept;

    // Applies swaps of greatest profit until none improves the objective by more than the tolerance. Polls
    // the cancellation object before every swap attempt: E_ABORT when it says stop.
    [[nodiscard]] HRESULT LocalSearch() noexcept;
    // Walks a path towards another solution: each step swaps a facility of the insertion list in for one of
    // the removal list (both lists shrink), whatever its profit, until no insertion candidate gains or the
    // lists are used up. The first point that beats the start hands over to the unrestricted search. The
    // objective keeps the best value met; E_INVALIDARG for lists of different lengths.
    [[nodiscard]] HRESULT LocalSearch(HeapArray<uint32_t>& insertion, HeapArray<uint32_t>& removal) noexcept;
    // One attempt of the local search: finds, evaluates and applies the best swap. S_OK with *swapped 1 after
    // a swap, 0 when none improves. E_ABORT, E_UNEXPECTED, E_OUTOFMEMORY.
    [[nodiscard]] HRESULT SearchStep(uint8_t* swapped) noexcept;
    // Local search, then the exact objective, a copy of the chosen list and the statistics.
    [[nodiscard]] HRESULT ImproveAndExport(HeapArray<uint32_t>& chosen, double* objective) noexcept;

    // Recomputes and keeps the exact objective (a walk leaves the best value met instead).
    [[nodiscard]] HRESULT RefreshObjective() noexcept { return ComputeObjective(&objective_); }

    // Adds the swaps to the statistics and raises their extra-table maxima.
    void RecordStatistics() const noexcept;

    void ResetSwapCount() noexcept { swapCount_ = 0; }

    double objective() const noexcept { return objective_; }

    int32_t swap_count() const noexcept { return swapCount_; }

    const HeapArray<uint32_t>& chosen() const noexcept { return chosen_; }

    const HeapArray<uint32_t>& unchosen() const noexcept { return unchosen_; }

    bool IsChosen(int32_t facility) const noexcept { return chosenSet_.Test(facility); }

    const HeapArray<FacilityAssignment>& best() const noexcept { return best_; }

    const HeapArray<FacilityAssignment>& second() const noexcept { return second_; }

    const HeapArray<double>& gain() const noexcept { return gain_; }

    const HeapArray<double>& loss() const noexcept { return loss_; }

    const SwapExtraTable& extra() const noexcept { return extra_; }

private:
    HRESULT BuildGainLoss() noexcept;
    HRESULT BuildExtraTable() noexcept;
    HRESULT UpdateStructures(bool subtract) noexcept;
    HRESULT UpdateAffected(bool subtract) noexcept;
    // Finds the swap of greatest estimated profit and evaluates it exactly; *removed stays -1 when none
    // improves the objective.
    HRESULT FindAndEvaluateSwap(int32_t* removed, int32_t* inserted) noexcept;
    // The restricted form over the walk's lists; a pair is reported whenever both lists offer one, and
    // its facilities leave the lists.
    HRESULT FindAndEvaluateWalkSwap(HeapArray<uint32_t>& insertion,
                                    HeapArray<uint32_t>& removal,
                                    int32_t* removed,
                                    int32_t* inserted) noexcept;
    // The exact objective after swapping r out and i in, filling the affected list.
    HRESULT EvaluateSwap(int32_t r, int32_t i, double* total) noexcept;
    HRESULT SwapAndUpdate(int32_t removed, int32_t inserted) noexcept;
    HRESULT PollCancel() const noexcept;
    HRESULT ApplySwap(int32_t removed, int32_t inserted) noexcept;
    HRESULT ReadRow(int32_t demand) noexcept;
    bool Reaches(int32_t facility, int32_t demand) const noexcept;

    ITrackCancel* cancelTracker_ = nullptr;
    LocationAllocationStatistics* statistics_ = nullptr;
    const uint8_t* required_ = nullptr;
    double objective_ = 0.0;
    int32_t facilityCount_ = 0;
    int32_t swapCount_ = 0;
    HeapArray<FacilityAssignment> best_{HeapArray<FacilityAssignment>::NoBuffer{}};
    HeapArray<FacilityAssignment> second_{HeapArray<FacilityAssignment>::NoBuffer{}};
    HeapArray<DemandRowCursor>* cursors_ = nullptr;
    const HeapArray<FacilityReach>* reach_ = nullptr;
    HeapArray<uint32_t> chosen_{HeapArray<uint32_t>::NoBuffer{}};
    HxCore::BitSet chosenSet_;
    HeapArray<uint32_t> unchosen_{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<uint32_t> rowIndices_{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<double> rowCosts_{HeapArray<double>::NoBuffer{}};
    HeapArray<double> loss_{HeapArray<double>::NoBuffer{}};
    HeapArray<double> gain_{HeapArray<double>::NoBuffer{}};
    SwapExtraTable extra_;
    // The demand points the swap under evaluation affects.
    HeapArray<int32_t> affected_{HeapArray<int32_t>::NoBuffer{}};
    // The insertion list of a walk.
    HxCore::BitSet walkInsertion_;
    HxCore::BitSet walkRemoval_;
};

}  // namespace meridane
