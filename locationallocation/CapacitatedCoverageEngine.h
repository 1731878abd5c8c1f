#pragma once

// The capacitated coverage engine: chooses p facilities with capacities and gives each demand point wholly to
// at most one chosen facility that reaches it, within the facilities' capacities, maximising the covered
// weight first and minimising the weighted cost second. From a start it alternates a greedy assignment by
// ascending cost with local moves (demand exchanges, ejection chains, re-packing, insertion of uncovered
// demand, moves to cheaper facilities, relocation and opening/closing of facilities) and keeps the best
// allocation seen.
//
// Costs come from the coverage-cost store (origin = facility, destination = demand point); the store's
// default cost marks a demand point out of a facility's reach. Every sort breaks ties by facility, then by
// demand index, so the containers' randomised quicksort never meets equal keys and runs repeat exactly.
// One owner, one thread.

#include <cstdint>

#include "host/interfaces/messages.h"
#include "platform/com/hresult.h"
#include "platform/hxcore/random.h"
#include "platform/libs/ravel.h"

#include "containers/BlockPool.h"
#include "containers/HeapArray.h"
#include "containers/MinCostHeap.h"
#include "containers/PagedTable.h"
#include "odmatrix/SparseODCostStore.h"

namespace meridane {

// 2^-41: the tolerance of the engine's weight and objective comparisons.
inline constexpr double kCapacityTolerance = 4.547473508864641e-13;

// What the engine needs of a facility.
struct CapacitatedFacility {
    uint8_t required = 0;
    double capacity = 0.0;
};

// Seconds spent per family of operations, and the iteration count of the last Improve.
struct CapacitatedEngineTimes {
    double assignSeconds = 0.0;
    double repackInsertSeconds = 0.0;
    double chainSeconds = 0.0;
    double swapSeconds = 0.0;
    double relocationSeconds = 0.0;
    double openCloseSeconds = 0.0;
    int32_t iterations = 0;
};

// Covered weight, then weighted cost.
struct CoverageResult {
    double covered = 0.0;
    double cost = 0.0;
};

// A facility's greedy fill of its own row within its capacity: the ranking of the greedy start.
struct CapacitatedFacilityScore {
    int32_t facility = 0;
    double weight = 0.0;
    double cost = 0.0;
};

// One demand point of the exported allocation; facility -1 = not allocated.
struct CoverageAllocation {
    int32_t facility = -1;
    double weightedCost = 0.0;
};

// Scores every facility: its stored costs in stored order, adding each demand weight while the running
// weight stays within the capacity. Sorted by weight descending, then cost ascending, then facility. Demand
// indices at or beyond m are ignored. E_INVALIDARG (null input, negative count), E_OUTOFMEMORY.
[[nodiscard]] HRESULT CapacitatedFacilityScores(const SparseODCostStore* store,
                                                int32_t n,
                                                int32_t m,
                                                const CapacitatedFacility* facilities,
                                                const double* weights,
                                                PagedTable<CapacitatedFacilityScore>& scores) noexcept;

class CapacitatedCoverageEngine {
public:
    // The operations after which the move observer is called.
    enum class Move : int32_t {
        Assign,
        Repack,
        Insert,
        SwapWithCandidates,
        EjectionChain,
        SwapBetweenPairs,
        SwapAnyChosen,
        MoveToCheaper,
        Relocate,
        OpenClose,
        RestoreBest,
    };

    using MoveObserver = void (*)(void* context, Move move);

    // One demand point's state: allocated cost (-1.0 = not allocated) and its cheapest chosen facilities at
    // the last assignment, ascending (-1 = empty).
    static constexpr int32_t kCandidates = 6;

    struct DemandState {
        double allocatedCost = -1.0;
        int32_t candidates[kCandidates] = {-1, -1, -1, -1, -1, -1};
        double candidateCosts[kCandidates] = {-1.0, -1.0, -1.0, -1.0, -1.0, -1.0};
    };

    // The arrays (m slots each) exist only while the facility is chosen.
    struct FacilityState {
        uint8_t chosen = 0;
        uint8_t required = 0;
        uint8_t changed = 0;
        double capacity = 0.0;
        double used = 0.0;
        double cost = 0.0;
        int32_t count = 0;
        uint32_t* allocated = nullptr;
        double* costs = nullptr;
    };

    // A step of an ejection chain: the demand point at position in source's list moves to target.
    struct ChainNode {
        uint32_t source;
        uint32_t position;
        uint32_t demand;
        uint32_t target;
        double key;
        double targetCost;
        ChainNode* previous;
    };

    // The cancellation object may be null; it is held with a reference.
    explicit CapacitatedCoverageEngine(ITrackCancel* cancelTracker) noexcept;
    ~CapacitatedCoverageEngine();
    CapacitatedCoverageEngine(const CapacitatedCoverageEngine&) = delete;
    CapacitatedCoverageEngine& operator=(const CapacitatedCoverageEngine&) = delete;

    // Borrows the store, the overlap bitmap (n x n bits, null = every pair), the facility records (n) and the
    // weights (m) for the engine's life. E_INVALIDARG for null inputs, a negative count, p > n or a short
    // bitmap; E_OUTOFMEMORY.
    [[nodiscard]] HRESULT Setup(int32_t p,
                                int32_t n,
                                int32_t m,
                                const SparseODCostStore* store,
                                const RV::Bitmap* overlap,
                                const CapacitatedFacility* facilities,
                                const double* weights,
                                CapacitatedEngineTimes** times) noexcept;

    // The greedy randomised start over the score table (every facility once): the required facilities, then
    // with alpha 0 the best unlisted ones, else random picks among the first trunc(count x alpha) + listed
    // positions. E_UNEXPECTED for alpha < 0, E_INVALIDARG for a table that is not a ranking of the n
    // facilities or p outside [0, n], E_OUTOFMEMORY.
    [[nodiscard]] static HRESULT Construct(int32_t n,
                                           int32_t p,
                                           const uint8_t* required,
                                           HxCore::RandomGenerator& generator,
                                           double alpha,
                                           const PagedTable<CapacitatedFacilityScore>& table,
                                           HeapArray<uint32_t>& chosen) noexcept;

    // The improvement run from a start of p distinct facilities. E_INVALIDARG (not set up, a bad list),
    // E_ABORT, E_OUTOFMEMORY, the store's errors.
    [[nodiscard]] HRESULT Improve(const HeapArray<uint32_t>& chosen, CoverageResult* best) noexcept;
    // The run for p = 1: every facility in turn.
    [[nodiscard]] HRESULT SolveSingleFacility(CoverageResult* best) noexcept;
    // The best result, its chosen facilities ascending and its allocation (m records).
    [[nodiscard]] HRESULT ExportBest(CoverageResult* best,
                                     HeapArray<uint32_t>& chosen,
                                     HeapArray<CoverageAllocation>& allocation) const noexcept;

    // max(ceil(ln n), 4, trunc(n x 0.0005)): the iterations of assignment before the moves start and of the
    // final phase.
    static int32_t IterationLimit(int32_t n) noexcept;

    void SetMoveObserver(MoveObserver observer, void* context) noexcept {
        observer_ = observer;
        observerContext_ = context;
    }

    // The search's steps, public for the tests.
    [[nodiscard]] HRESULT PrepareSolution(const HeapArray<uint32_t>& chosen) noexcept;
    [[nodiscard]] HRESULT Assign(bool changed) noexcept;
    [[nodiscard]] HRESULT Evaluate(CoverageResult* result, bool* improved) noexcept;
    // Finds a chain letting demand j (at position k of facility i, at cost c) leave i; *last stays null
    // when there is none. The nodes live until the next search.
    [[nodiscard]] HRESULT FindEjectionChain(
        int32_t i, int32_t j, int32_t k, double c, bool flag, const ChainNode** last) noexcept;
    [[nodiscard]] HRESULT ApplyEjectionChain(int32_t k, const ChainNode* last) noexcept;
    // 0 after a swap, 1 when none is made.
    [[nodiscard]] HRESULT OpenCloseSwap(int32_t* result) noexcept;

    int32_t facility_count() const noexcept { return n_; }

    int32_t demand_count() const noexcept { return m_; }

    int32_t allocated_count() const noexcept { return allocatedCount_; }

    double total_weight() const noexcept { return totalWeight_; }

    bool all_weights_equal() const noexcept { return allWeightsEqual_ != 0; }

    const FacilityState& facility(int32_t f) const noexcept { return facilities_[static_cast<uint32_t>(f)]; }

    const DemandState& demand(int32_t j) const noexcept { return demands_[static_cast<uint32_t>(j)]; }

    bool IsAllocated(int32_t j) const noexcept {
        return allocated_ && allocated_->Get(static_cast<uint32_t>(j));
    }

    CoverageResult best() const noexcept { return best_; }

    const PagedTable<uint32_t>& chosen() const noexcept { return chosen_; }

    const HeapArray<double>& cost_history() const noexcept { return costHistory_; }

    const CapacitatedEngineTimes& times() const noexcept { return times_; }

private:
    struct Edge {
        int32_t facility;
        int32_t demand;
        double cost;
        double weight;
    };

    void Reset() noexcept;
    bool KeepGoing() noexcept;
    void Notify(Move move) noexcept;
    // Makes a facility chosen with fresh arrays, or frees them when it leaves the set.
    HRESULT OpenFacility(int32_t f) noexcept;
    void CloseFacility(int32_t f) noexcept;
    void ResetFacilityStates() noexcept;
    // The facility's cost to every demand point (D beyond the store's row).
    HRESULT ReadFullRow(int32_t f, double* costs) noexcept;
    HRESULT ImprovePass(bool flag) noexcept;
    HRESULT RunChains(bool flag) noexcept;
    HRESULT RepackFacilities() noexcept;
    HRESULT RepackFacility(int32_t f) noexcept;
    HRESULT InsertUnallocated() noexcept;
    HRESULT SwapWithCandidates() noexcept;
    HRESULT SwapBetweenPairs() noexcept;
    HRESULT SwapAnyChosen() noexcept;
    HRESULT MoveToCheaper() noexcept;
    HRESULT RelocateFacilities() noexcept;
    HRESULT RestoreBest() noexcept;
    // The least-cost exchange of j (position k of a) with a point of b; *delta stays 0 when none is below 0.
    void BestExchangeWith(int32_t a, int32_t k, int32_t b, double* delta, int32_t* position) const noexcept;
    // Each allocated point not at its first candidate exchanged with the best point of the partners that
    // forEachPartner(a, demand, visit) visits, when that lowers the cost.
    template <class Partners>
    void ExchangeEachAllocated(Partners forEachPartner) noexcept;
    bool ExchangeFeasible(int32_t a, uint32_t j, int32_t b, uint32_t jb) const noexcept;
    double ExchangeDelta(int32_t a, uint32_t j, int32_t b, uint32_t jb) const noexcept;
    void Exchange(int32_t a, int32_t k, int32_t b, int32_t kb) noexcept;
    void Allocate(int32_t f, uint32_t j) noexcept;
    void Unallocate(uint32_t j) noexcept;
    bool Overlaps(int32_t a, int32_t b) const noexcept;

    bool FirstCandidateIs(uint32_t j, int32_t f) const noexcept { return demands_[j].candidates[0] == f; }

    double Cost(int32_t f, uint32_t j) const noexcept {
        return facilities_[static_cast<uint32_t>(f)].costs[j];
    }

    ITrackCancel* cancelTracker_ = nullptr;
    int32_t n_ = 0;
    int32_t p_ = 0;
    int32_t m_ = 0;
    int32_t requiredCount_ = 0;
    double totalWeight_ = 0.0;
    uint8_t allWeightsEqual_ = 1;
    double defaultCost_ = -1.0;
    int32_t allocatedCount_ = 0;
    const SparseODCostStore* store_ = nullptr;
    const CapacitatedFacility* records_ = nullptr;
    const double* weights_ = nullptr;
    const RV::Bitmap* overlap_ = nullptr;
    bool setUp_ = false;
    CoverageResult best_;
    bool hasBest_ = false;
    PagedTable<CoverageAllocation> bestAllocation_;
    HeapArray<uint32_t> bestChosen_{HeapArray<uint32_t>::NoBuffer{}};
    PagedTable<Edge> edges_;
    HeapArray<uint32_t> rowIndices_{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<double> rowCosts_{HeapArray<double>::NoBuffer{}};
    PagedTable<uint32_t> chosen_;
    PagedTable<DemandState> demands_;
    PagedTable<FacilityState> facilities_;
    BlockPool nodes_{sizeof(ChainNode)};
    int32_t nodesMade_ = 0;
    int32_t nodesMadeTotal_ = 0;
    RV::Bitmap* allocated_ = nullptr;
    RV::Bitmap* visited_ = nullptr;
    RV::Bitmap* slotsFull_ = nullptr;
    MinCostHeap chainQueue_;
    MinCostHeap relocationQueue_;
    CapacitatedEngineTimes times_;
    HeapArray<double> costHistory_{HeapArray<double>::NoBuffer{}};
    MoveObserver observer_ = nullptr;
    void* observerContext_ = nullptr;
};

}  // namespace meridane
