#pragma once

// The multi-start p-median search of the location-allocation solver. Each iteration builds a start (a greedy
// randomized construction, GRASP, or a random start), improves it by the swap search, relinks it with the
// farthest member of a small pool of good, mutually different solutions (the elite pool) and offers the
// result to the pool. The driver takes the pool's cheapest member as the answer.

#include <cfloat>
#include <cstdint>

#include "host/interfaces/messages.h"
#include "platform/com/hresult.h"
#include "platform/hxcore/random.h"

#include "containers/HeapArray.h"
#include "locationallocation/LocationAllocationRecords.h"
#include "locationallocation/LocationAllocationSolution.h"
#include "odmatrix/SparseODCostStore.h"

namespace meridane {

// The registry key of the solver's tuning values.
inline constexpr char16_t kLASolverKey[] = u"Software\\ZANT\\Meridane\\LASolver";

// Members closer than this to a candidate make it close: it enters the pool only when it is cheaper.
inline constexpr int32_t kEliteCloseDistance = 4;

struct EliteSolution {
    double cost = 0.0;
    HeapArray<uint32_t> facilities{HeapArray<uint32_t>::NoBuffer{}};
};

// B\A in B's order and A\B in A's order. E_INVALIDARG for a facility outside [0, n), E_OUTOFMEMORY.
[[nodiscard]] HRESULT SolutionDifference(int32_t n,
                                         const HeapArray<uint32_t>& a,
                                         const HeapArray<uint32_t>& b,
                                         HeapArray<uint32_t>& bNotA,
                                         HeapArray<uint32_t>& aNotB) noexcept;

class ElitePool {
public:
    ElitePool() noexcept = default;

    ~ElitePool() { Clear(); }

    ElitePool(const ElitePool&) = delete;
    ElitePool& operator=(const ElitePool&) = delete;

    // The member farthest from chosen (the first at the largest distance) with the lists that lead from
    // chosen to it. While the largest distance seen is below kEliteCloseDistance, a member at distance 0 sets
    // *identical and ends the scan (S_FALSE), any other sets *close, and the lists are emptied; so the flags
    // depend on the pool's order. An empty pool gives index -1. E_POINTER, E_INVALIDARG, E_OUTOFMEMORY.
    [[nodiscard]] HRESULT FindFarthest(const HeapArray<uint32_t>& chosen,
                                       int32_t n,
                                       int32_t* index,
                                       int32_t* distance,
                                       HeapArray<uint32_t>* insertion,
                                       HeapArray<uint32_t>* removal,
                                       uint8_t* close,
                                       uint8_t* identical) const noexcept;

    // Admits chosen unless a member is identical (S_FALSE) or it is close to the pool and no cheaper than
    // the farthest member (S_OK, dropped). A full pool replaces its worst member, the first of greatest
    // positive cost (else the first), whatever the candidate's cost. E_OUTOFMEMORY.
    [[nodiscard]] HRESULT Offer(int32_t n,
                                int32_t capacity,
                                const HeapArray<uint32_t>& chosen,
                                double cost,
                                LocationAllocationStatistics* statistics) noexcept;

    // The first member of least cost; -1 when empty.
    int32_t Cheapest() const noexcept;

    void Clear() noexcept;

    int32_t count() const noexcept { return members_.count(); }

    const EliteSolution& operator[](int32_t k) const noexcept { return *members_[k]; }

private:
    HeapArray<EliteSolution*> members_{HeapArray<EliteSolution*>::NoBuffer{}};
};

// Greedy randomized construction: the required facilities in ascending order, then, until p are chosen, one
// of the best trunc(candidates * alpha) + 1 unchosen facilities by current gain (equal gains by facility
// index), drawn with the generator; gains and the demand points' current costs start from the initial ones.
// E_UNEXPECTED for alpha outside [0, 1], E_INVALIDARG for p outside [required, n], E_OUTOFMEMORY.
[[nodiscard]] HRESULT GraspConstruct(int32_t n,
                                     int32_t p,
                                     const uint8_t* required,
                                     HxCore::RandomGenerator& generator,
                                     const HeapArray<DemandRowCursor>& cursors,
                                     const HeapArray<FacilityReach>& reach,
                                     double alpha,
                                     const HeapArray<double>& initialGain,
                                     const HeapArray<double>& initialCost,
                                     HeapArray<uint32_t>& chosen) noexcept;

class LocationAllocationMetaheuristic {
public:
    LocationAllocationMetaheuristic() noexcept = default;
    ~LocationAllocationMetaheuristic();
    LocationAllocationMetaheuristic(const LocationAllocationMetaheuristic&) = delete;
    LocationAllocationMetaheuristic& operator=(const LocationAllocationMetaheuristic&) = delete;

    // Makes one cursor per demand point, counts the required facilities, takes the cancellation object's
    // progressor (detaching it so that only this search steps it) and reads ElitePoolSize. Borrows the
    // required flags (n bytes, may be null), the store and the reach table. E_INVALIDARG for a null store or
    // reach table, p < 1, n < 1 or a reach table shorter than n; the store's errors.
    [[nodiscard]] HRESULT Initialize(int32_t p,
                                     uint32_t seedBase,
                                     int32_t iterations,
                                     int32_t n,
                                     const uint8_t* required,
                                     int32_t m,
                                     const SparseODCostStore* store,
                                     const HeapArray<FacilityReach>* reach,
                                     ITrackCancel* cancelTracker) noexcept;

    void set_relinking(bool on) noexcept { relinking_ = on; }

    // A cost every demand point's best must equal, or differ from its default by, for the search to end
    // early (without relinking). DBL_MAX: none.
    void set_coverage_target(double target) noexcept { coverageTarget_ = target; }

    void set_statistics(LocationAllocationStatistics* statistics) noexcept { statistics_ = statistics; }

    // The iterations; the answer is the elite pool. E_ABORT, E_INVALIDARG, E_OUTOFMEMORY.
    [[nodiscard]] HRESULT Run() noexcept;

    // p = 1: the required facility of lowest index, else the facility of least total cost among those that
    // some demand point reaches at other than its default cost (the first on ties). The allocation holds
    // per demand point {facility, cost}, or {-1, 0.0} at its default cost. E_POINTER, E_UNEXPECTED when no
    // facility qualifies, E_OUTOFMEMORY.
    [[nodiscard]] HRESULT SolveSingleFacility(HeapArray<FacilityAssignment>& allocation,
                                              HeapArray<uint32_t>& chosen,
                                              double* objective) noexcept;

    // Every demand point's best cost equals the coverage target or differs from its default; false on
    // failure.
    bool CoversAllDemand(const HeapArray<uint32_t>& chosen) noexcept;

    // The GRASP threshold of an iteration: 0 for the first, 0.2 for all others below 8 iterations, else
    // 0.1 to 0.4 by the share of the run done.
    static double GraspAlpha(int32_t iteration, int32_t iterations) noexcept;

    // Whether starts are built by GRASP: p up to the cutoff, and any p below 21.
    static bool UsesGrasp(int32_t p, int32_t cutoff) noexcept { return p <= cutoff || p < 21; }

    // The generator kind of RandomGeneratorType: 0 gives 1, 1 gives 2, 2 gives 0, any other value 1.
    static int32_t GeneratorKind(int32_t registryType) noexcept;

    const ElitePool& pool() const noexcept { return pool_; }

    const HeapArray<DemandRowCursor>& cursors() const noexcept { return cursors_; }

    int32_t elite_pool_size() const noexcept { return elitePoolSize_; }

private:
    HRESULT PrepareGrasp() noexcept;
    HRESULT RunIteration(int32_t iteration, bool grasp, bool* stop) noexcept;
    HRESULT Relink(LocationAllocationSolution& solution, HeapArray<uint32_t>& current, double* cost) noexcept;
    void AddSeconds(double LocationAllocationStatistics::*member, int64_t start) const noexcept;

    ITrackCancel* cancelTracker_ = nullptr;
    IStepProgressor* progressor_ = nullptr;
    LocationAllocationStatistics* statistics_ = nullptr;
    HeapArray<DemandRowCursor> cursors_{HeapArray<DemandRowCursor>::NoBuffer{}};
    ElitePool pool_;
    HeapArray<double> initialGain_{HeapArray<double>::NoBuffer{}};
    HeapArray<double> initialCost_{HeapArray<double>::NoBuffer{}};
    const HeapArray<FacilityReach>* reach_ = nullptr;
    // Borrowed, or all zeros when the caller has none.
    const uint8_t* required_ = nullptr;
    HeapArray<uint8_t> noneRequired_{HeapArray<uint8_t>::NoBuffer{}};
    int32_t elitePoolSize_ = 8;
    int32_t facilityCount_ = 0;
    int32_t p_ = 0;
    int32_t iterations_ = 32;
    int32_t requiredCount_ = 0;
    double coverageTarget_ = DBL_MAX;
    uint32_t seedBase_ = 1;
    bool relinking_ = true;
};

}  // namespace meridane
