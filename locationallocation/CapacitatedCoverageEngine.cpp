/*
 * Picks p of n facilities and assigns weighted demand points to them within capacity, looking
 * first for the largest covered weight and then for the lowest weighted cost. Setup must succeed
 * first; Improve refines a given chosen set, SolveSingleFacility tries the facilities one at a
 * time, and ExportBest copies out the best result found. The search alternates a greedy assignment
 * with local moves on shared state: the facilities' point lists and totals, the demand records,
 * and a bitmap with a count of the allocated points. Each move has to keep these in step, because
 * the next one relies on them without recomputing. Evaluate compares the working state with the
 * best so far and stores it when better, so a move may make things worse without losing a good
 * result.
 */
#include "locationallocation/CapacitatedCoverageEngine.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "platform/os/memory.h"

#include "containers/ClockTimer.h"

namespace meridane {
namespace {

// Slack for comparing sums of weights, which gather rounding error as points are added and taken
// out. Assign and MoveToCheaper test capacity without it.
constexpr double kTau = kCapacityTolerance;
constexpr int64_t kRelocationQueueStart = int64_t{1} << 16;

// Three-way result for the sort callbacks. Values that are neither less nor greater, NaN included,
// count as equal.
template <typename T>
int Compare(T a, T b) noexcept {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A bitmap of the given size, null when it cannot be made.
RV::Bitmap* MakeBitmap(uint32_t bits) noexcept {
    // The function is noexcept, so an exception from the allocation or the constructor would end
    // the process if it were not turned into null here.
    try {
        return platform::mem::New<RV::Bitmap>(bits);
    } catch (...) {
        return nullptr;
    }
}

// A store read into owned arrays; the arrays' growth failures come back as E_OUTOFMEMORY.
HRESULT ReadRow(const SparseODCostStore* store,
                uint32_t origin,
                HeapArray<uint32_t>& indices,
                HeapArray<double>& costs,
                int16_t full) noexcept {
    try {
        const HRESULT hr = store->GetRowCosts(origin, indices, costs, full);
        // Success codes other than S_OK are folded into S_OK, so callers see one success value.
        return FAILED(hr) ? hr : S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

// Ranks the facilities by what each could cover alone. It adds points in the order of the store's
// row until the next one no longer fits, and sums their weights and weighted costs. Points are not
// shared out between facilities, so the same point may count for several of them. Construct takes
// the resulting table as its ranking.
HRESULT CapacitatedFacilityScores(const SparseODCostStore* store,
                                  int32_t n,
                                  int32_t m,
                                  const CapacitatedFacility* facilities,
                                  const double* weights,
                                  PagedTable<CapacitatedFacilityScore>& scores) noexcept {
    // A null array is accepted when its count is zero, as there is nothing to read from it.
    if (!store || n < 0 || m < 0 || (n > 0 && !facilities) || (m > 0 && !weights)) {
        return E_INVALIDARG;
    }
    scores.clear();
    if (!scores.ok() || !scores.reserve(static_cast<uint32_t>(n))) {
        return E_OUTOFMEMORY;
    }
    HeapArray<uint32_t> indices{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<double> costs{HeapArray<double>::NoBuffer{}};
    for (int32_t i = 0; i < n; ++i) {
        const HRESULT hr = ReadRow(store, static_cast<uint32_t>(i), indices, costs, 0);
        if (FAILED(hr)) {
            return hr;
        }
        CapacitatedFacilityScore score{i, 0.0, 0.0};
        for (int32_t e = 0; e < indices.count(); ++e) {
            // A row may name demand points beyond the m that have weights; reading their weight
            // would run past the array.
            if (indices[e] >= static_cast<uint32_t>(m)) {
                continue;
            }
            const double w = weights[indices[e]];
            // The first point that does not fit ends the count, even if a later one would. With
            // capacity 10 and weights 4, 5, 3, 1 the score is 9: the 3 would make 12, and the 1 is
            // not tried.
            if (score.weight + w > facilities[i].capacity) {
                break;
            }
            score.weight += w;
            score.cost += w * costs[e];
        }
        scores.append(score);
    }
    // Larger covered weight comes first, then lower cost. The facility index settles what is left,
    // so the order does not depend on how the sort treats equal entries.
    scores.sort_by(0, n - 1, [](const CapacitatedFacilityScore& a, const CapacitatedFacilityScore& b) {
        if (a.weight != b.weight) {
            return a.weight > b.weight ? -1 : 1;
        }
        if (a.cost != b.cost) {
            return Compare(a.cost, b.cost);
        }
        return Compare(a.facility, b.facility);
    });
    return S_OK;
}

// Holds its own reference on the tracker until the destructor releases it.
CapacitatedCoverageEngine::CapacitatedCoverageEngine(ITrackCancel* cancelTracker) noexcept
    : cancelTracker_(cancelTracker) {
    if (cancelTracker_) {
        cancelTracker_->AddRef();
    }
}

CapacitatedCoverageEngine::~CapacitatedCoverageEngine() {
    Reset();
    if (cancelTracker_) {
        cancelTracker_->Release();
    }
}

// Frees what the engine owns through raw pointers and marks it as not set up. The pointers are
// nulled because Reset runs again at the next Setup and in the destructor, and would otherwise
// free the same memory twice.
void CapacitatedCoverageEngine::Reset() noexcept {
    for (uint32_t f = 0; f < facilities_.count(); ++f) {
        FacilityState& state = facilities_[f];
        platform::mem::Free(state.allocated);
        platform::mem::Free(state.costs);
        state.allocated = nullptr;
        state.costs = nullptr;
    }
    platform::mem::Delete(allocated_);
    platform::mem::Delete(visited_);
    platform::mem::Delete(slotsFull_);
    allocated_ = visited_ = slotsFull_ = nullptr;
    nodes_.free_all();
    setUp_ = false;
}

// Without a tracker the work goes on. A failing Continue call counts as a cancel, and callers turn
// false into E_ABORT.
bool CapacitatedCoverageEngine::KeepGoing() noexcept {
    if (!cancelTracker_) {
        return true;
    }
    VARIANT_BOOL keepGoing = VARIANT_TRUE;
    return SUCCEEDED(cancelTracker_->Continue(&keepGoing)) && keepGoing != VARIANT_FALSE;
}

// Tells the observer that a step has run. Most passes report at their end whether or not they
// changed anything, so a notification does not prove a change.
void CapacitatedCoverageEngine::Notify(Move move) noexcept {
    if (observer_) {
        observer_(observerContext_, move);
    }
}

// The number of rounds that the search loops build on: the largest of ln n rounded up, 4, and n *
// 0.0005 cut to a whole number. For n = 100 that is max(5, 4, 0) = 5; for n = 100000 it is max(12,
// 4, 50) = 50.
int32_t CapacitatedCoverageEngine::IterationLimit(int32_t n) noexcept {
    // The logarithm of 0 is minus infinity, which must not be cast to an integer, so n up to 1
    // gives 0.
    const int32_t logarithm = n > 1 ? static_cast<int32_t>(std::ceil(std::log(static_cast<double>(n)))) : 0;
    const int32_t share = static_cast<int32_t>(n * 0.0005);
    return std::max({logarithm, 4, share});
}

// Prepares the engine for one problem and forgets the previous best. The store, overlap bitmap,
// facility records and weights are kept as pointers and read throughout the search, so the caller
// must keep them alive and unchanged while the engine is used. A null overlap is allowed and means
// that all pairs overlap.
HRESULT CapacitatedCoverageEngine::Setup(int32_t p,
                                         int32_t n,
                                         int32_t m,
                                         const SparseODCostStore* store,
                                         const RV::Bitmap* overlap,
                                         const CapacitatedFacility* facilities,
                                         const double* weights,
                                         CapacitatedEngineTimes** times) noexcept {
    if (!weights || !store || !facilities || p < 0 || n < 0 || m < 0 || p > n) {
        return E_INVALIDARG;
    }
    // The bitmap is an n by n matrix. The product is taken in 64 bits because it would wrap in 32:
    // n = 70000 needs 4.9 billion bits.
    if (overlap && static_cast<uint64_t>(overlap->GetBitCount()) < static_cast<uint64_t>(n) * n) {
        return E_INVALIDARG;
    }
    Reset();
    p_ = p;
    n_ = n;
    m_ = m;
    store_ = store;
    overlap_ = overlap;
    records_ = facilities;
    weights_ = weights;
    // This cost stands for "not reachable" in the whole engine. A point whose cost equals it gets
    // no edge in Assign and is passed over by the moves.
    defaultCost_ = store->default_cost();
    // When this count equals p, Improve has no facilities left to choose and skips that part of
    // the search.
    requiredCount_ = 0;
    for (int32_t f = 0; f < n; ++f) {
        requiredCount_ += facilities[f].required ? 1 : 0;
    }
    best_ = {};
    hasBest_ = false;
    allocatedCount_ = 0;
    // One bit more than needed, so that m = 0 still asks for a bitmap that is not empty.
    const uint32_t bits = static_cast<uint32_t>(m) + 1;
    allocated_ = MakeBitmap(bits);
    visited_ = MakeBitmap(bits);
    slotsFull_ = MakeBitmap(bits);
    if (!allocated_ || !visited_ || !slotsFull_) {
        Reset();
        return E_OUTOFMEMORY;
    }
    bestAllocation_.clear();
    demands_.clear();
    facilities_.clear();
    chosen_.clear();
    edges_.clear();
    if (!bestAllocation_.ok() || !demands_.ok() || !facilities_.ok() || !chosen_.ok() || !edges_.ok() ||
        !bestAllocation_.reserve(static_cast<uint32_t>(m)) || !demands_.reserve(static_cast<uint32_t>(m)) ||
        !facilities_.reserve(static_cast<uint32_t>(n)) || !chosen_.reserve(static_cast<uint32_t>(p))) {
        Reset();
        return E_OUTOFMEMORY;
    }
    // Comparing neighbours is enough to find a difference. With equal weights the repacking,
    // insertion and single-move passes return at once; for m of 0 or 1 the flag stays set.
    allWeightsEqual_ = 1;
    totalWeight_ = 0.0;
    for (int32_t j = 0; j < m; ++j) {
        bestAllocation_.append(CoverageAllocation{-1, 0.0});
        demands_.append(DemandState{});
        if (j > 0 && weights[j] != weights[j - 1]) {
            allWeightsEqual_ = 0;
        }
        totalWeight_ += weights[j];
    }
    // Facilities start closed and without arrays; OpenFacility allocates those when a facility is
    // chosen. This keeps memory near p times m entries and not n times m.
    for (int32_t f = 0; f < n; ++f) {
        FacilityState state;
        state.required = facilities[f].required;
        state.capacity = facilities[f].capacity;
        facilities_.append(state);
    }
    // (n + 1) x (p + 1) x 4 entries would reach gigabytes for large n and p; the queue starts at most at
    // kRelocationQueueStart and doubles as pairs arrive.
    const int64_t relocationEntries = std::min<int64_t>(int64_t{n + 1} * (p + 1) * 4, kRelocationQueueStart);
    if (FAILED(chainQueue_.reset(static_cast<int32_t>(m * 1.2))) ||
        FAILED(relocationQueue_.reset(static_cast<int32_t>(relocationEntries)))) {
        Reset();
        return E_OUTOFMEMORY;
    }
    times_ = {};
    // The caller gets a pointer into the engine, not a copy. It follows the timings as they grow
    // and is invalid once the engine is destroyed.
    if (times) {
        *times = &times_;
    }
    setUp_ = true;
    return S_OK;
}

// Builds a starting set of p facilities: the required ones in index order, then picks from the
// ranked table. With alpha 0 it takes the best-ranked facility still free; a larger alpha draws at
// random from a longer stretch at the top, so repeated calls can give different starts. If the
// required ones already fill p, nothing is added.
HRESULT CapacitatedCoverageEngine::Construct(int32_t n,
                                             int32_t p,
                                             const uint8_t* required,
                                             HxCore::RandomGenerator& generator,
                                             double alpha,
                                             const PagedTable<CapacitatedFacilityScore>& table,
                                             HeapArray<uint32_t>& chosen) noexcept {
    if (alpha < 0.0) {
        return E_UNEXPECTED;
    }
    if (n < 0 || p < 0 || p > n || table.count() != static_cast<uint32_t>(n)) {
        return E_INVALIDARG;
    }
    HeapArray<uint8_t> flagged{HeapArray<uint8_t>::NoBuffer{}};
    HeapArray<uint8_t> ranked{HeapArray<uint8_t>::NoBuffer{}};
    if (!flagged.reset(n) || !ranked.reset(n) || !chosen.reset(std::max(p, 1))) {
        return E_OUTOFMEMORY;
    }
    for (int32_t f = 0; f < n; ++f) {
        if (!flagged.append(0) || !ranked.append(0)) {
            return E_OUTOFMEMORY;
        }
    }
    // Each facility exactly once, so a random pick always finds an unlisted one within reach.
    for (uint32_t r = 0; r < table.count(); ++r) {
        const int32_t f = table[r].facility;
        if (f < 0 || f >= n || ranked[f]) {
            return E_INVALIDARG;
        }
        ranked[f] = 1;
    }
    // The required array may be null, which means that no facility is required.
    for (int32_t f = 0; f < n; ++f) {
        if (required && required[f]) {
            flagged[f] = 1;
            if (!chosen.append(static_cast<uint32_t>(f))) {
                return E_OUTOFMEMORY;
            }
        }
    }
    const int32_t length = n;
    while (chosen.count() < p) {
        int32_t position = 0;
        if (alpha == 0.0) {
            // The scan restarts at the top for each pick. It ends inside the table because fewer
            // than p, and so fewer than n, facilities are flagged and the table lists all n.
            while (flagged[table[static_cast<uint32_t>(position)].facility]) {
                ++position;
            }
        } else {
            // k is the last position in reach. It grows with the number chosen, so positions 0 to
            // k still include a free facility when all earlier picks lie among them. With n = 10,
            // alpha = 0.2 and 3 chosen, k = min(2 + 3, 9) = 5: six positions, at most three of
            // them taken.
            const int32_t k = std::min(static_cast<int32_t>(length * alpha) + chosen.count(), length - 1);
            do {
                position = generator.Integer(0, k);
            } while (flagged[table[static_cast<uint32_t>(position)].facility]);
        }
        const int32_t f = table[static_cast<uint32_t>(position)].facility;
        flagged[f] = 1;
        if (!chosen.append(static_cast<uint32_t>(f))) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Fills costs with one value per demand point, indexed by the point itself, so the buffer must
// hold m_ entries. A row that is too short is padded with the default cost, which makes the
// remaining points unreachable. The scratch arrays it reads into are shared with OpenCloseSwap,
// and each read overwrites them.
HRESULT CapacitatedCoverageEngine::ReadFullRow(int32_t f, double* costs) noexcept {
    if (f < 0) {
        return E_INVALIDARG;
    }
    const HRESULT hr = ReadRow(store_, static_cast<uint32_t>(f), rowIndices_, rowCosts_, 1);
    if (FAILED(hr)) {
        return hr;
    }
    // A row longer than m_ is cut, since the caller's buffer ends there.
    const int32_t stored = std::min(rowCosts_.count(), m_);
    for (int32_t j = 0; j < stored; ++j) {
        costs[j] = rowCosts_[j];
    }
    for (int32_t j = stored; j < m_; ++j) {
        costs[j] = defaultCost_;
    }
    return S_OK;
}

// Marks a facility as chosen and gives it two arrays of m_ entries: its list of points and its
// cost to every point. A point belongs to at most one facility, so m_ entries are enough for the
// list. Arrays already present are kept, and the costs are not filled until a row is read.
HRESULT CapacitatedCoverageEngine::OpenFacility(int32_t f) noexcept {
    FacilityState& state = facilities_[static_cast<uint32_t>(f)];
    if (!state.allocated) {
        // At least one slot is requested, because an allocation of zero bytes may return null and
        // look like a failure.
        const size_t slots = std::max<size_t>(static_cast<size_t>(m_), 1);
        state.allocated = static_cast<uint32_t*>(platform::mem::Allocate(slots * sizeof(uint32_t)));
        state.costs = static_cast<double*>(platform::mem::Allocate(slots * sizeof(double)));
        if (!state.allocated || !state.costs) {
            platform::mem::Free(state.allocated);
            platform::mem::Free(state.costs);
            state.allocated = nullptr;
            state.costs = nullptr;
            return E_OUTOFMEMORY;
        }
    }
    state.chosen = 1;
    return S_OK;
}

// Frees the arrays and returns the facility to its closed state, keeping just its requirement and
// capacity from the caller's records. When the arrays have been handed to another facility, the
// pointers here must be nulled first, or this would free memory that the other one uses.
void CapacitatedCoverageEngine::CloseFacility(int32_t f) noexcept {
    FacilityState& state = facilities_[static_cast<uint32_t>(f)];
    platform::mem::Free(state.allocated);
    platform::mem::Free(state.costs);
    state = FacilityState{};
    state.required = records_[f].required;
    state.capacity = records_[f].capacity;
}

// Marking all facilities as changed lets RelocateFacilities consider whichever are opened next; it
// leaves unchanged ones in place.
void CapacitatedCoverageEngine::ResetFacilityStates() noexcept {
    for (int32_t f = 0; f < n_; ++f) {
        CloseFacility(f);
        facilities_[static_cast<uint32_t>(f)].changed = 1;
    }
    chosen_.clear();
}

// Replaces the working set with the given facilities, open but without points. Assign has to
// follow, because the allocation bitmap, the count and the demand records still describe the
// previous solution.
HRESULT CapacitatedCoverageEngine::PrepareSolution(const HeapArray<uint32_t>& chosen) noexcept {
    if (!setUp_) {
        return E_INVALIDARG;
    }
    // The indices are checked before anything is torn down, so a bad index leaves the old state
    // intact. A duplicate is found later, while opening, when the old state is already gone.
    for (const uint32_t f : chosen) {
        if (f >= static_cast<uint32_t>(n_)) {
            return E_INVALIDARG;
        }
    }
    ResetFacilityStates();
    for (const uint32_t f : chosen) {
        if (facilities_[f].chosen) {
            return E_INVALIDARG;
        }
        const HRESULT hr = OpenFacility(static_cast<int32_t>(f));
        if (FAILED(hr)) {
            return hr;
        }
        if (!chosen_.append(f)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Appends j to f's list and updates both sides of the bookkeeping. It checks nothing: f must be
// open with its costs loaded, j must be unallocated, and the caller must have tested the capacity.
// The facility's cost is weighted, while the demand's allocatedCost is the plain unit cost.
void CapacitatedCoverageEngine::Allocate(int32_t f, uint32_t j) noexcept {
    FacilityState& state = facilities_[static_cast<uint32_t>(f)];
    const double c = state.costs[j];
    state.allocated[state.count++] = j;
    state.used += weights_[j];
    state.cost += weights_[j] * c;
    demands_[j].allocatedCost = c;
    allocated_->Set(j);
    ++allocatedCount_;
}

// Updates the demand side only. The holding facility's list, used weight and cost are left to the
// caller, which usually rewrites them as a whole.
void CapacitatedCoverageEngine::Unallocate(uint32_t j) noexcept {
    demands_[j].allocatedCost = -1.0;
    allocated_->Clear(j);
    --allocatedCount_;
}

// Discards the allocation and rebuilds it greedily: all reachable pairs of chosen facility and
// point are sorted by cost, and a pair is taken if the point is still free and fits. With capacity
// 5 and weights 3, 3, 2 at costs 1, 2, 3, a facility takes the first and third; the second waits
// for its pair with another facility. It also refreshes the candidates that the moves work from.
HRESULT CapacitatedCoverageEngine::Assign(bool changed) noexcept {
    if (!setUp_) {
        return E_INVALIDARG;
    }
    ClockTimer timer(&times_.assignSeconds);
    if (!KeepGoing()) {
        return E_ABORT;
    }
    for (int32_t j = 0; j < m_; ++j) {
        demands_[static_cast<uint32_t>(j)] = DemandState{};
    }
    allocatedCount_ = 0;
    // The list is rebuilt from the chosen flags in index order, which also undoes the disorder
    // left by relocations and swaps that replace entries in place.
    chosen_.clear();
    edges_.clear();
    for (int32_t f = 0; f < n_; ++f) {
        FacilityState& state = facilities_[static_cast<uint32_t>(f)];
        if (!state.chosen) {
            continue;
        }
        if (!chosen_.append(static_cast<uint32_t>(f))) {
            return E_OUTOFMEMORY;
        }
        state.count = 0;
        state.used = 0.0;
        state.cost = 0.0;
        const HRESULT hr = ReadFullRow(f, state.costs);
        if (FAILED(hr)) {
            return hr;
        }
        for (int32_t j = 0; j < m_; ++j) {
            if (state.costs[j] != defaultCost_ && !edges_.append(Edge{f, j, state.costs[j], weights_[j]})) {
                return E_OUTOFMEMORY;
            }
        }
    }
    // Facility and demand break ties in cost, so the greedy result is the same for the same chosen
    // set.
    if (edges_.count() > 1) {
        edges_.sort_by(0, static_cast<int32_t>(edges_.count()) - 1, [](const Edge& a, const Edge& b) {
            if (a.cost != b.cost) {
                return Compare(a.cost, b.cost);
            }
            if (a.facility != b.facility) {
                return Compare(a.facility, b.facility);
            }
            return Compare(a.demand, b.demand);
        });
    }
    slotsFull_->ClearAll();
    allocated_->ClearAll();
    for (uint32_t e = 0; e < edges_.count(); ++e) {
        const Edge edge = edges_[e];
        const auto j = static_cast<uint32_t>(edge.demand);
        DemandState& demand = demands_[j];
        // Edges arrive by rising cost, so the slots fill with the point's cheapest chosen
        // facilities, cheapest first. They are recorded even when the point does not fit there,
        // because the moves need to know where it would rather be. The bitmap saves scanning slots
        // that are already full.
        if (!slotsFull_->Get(j)) {
            for (int32_t s = 0; s < kCandidates; ++s) {
                if (demand.candidates[s] < 0) {
                    demand.candidates[s] = edge.facility;
                    demand.candidateCosts[s] = edge.cost;
                    if (s == kCandidates - 1) {
                        slotsFull_->Set(j);
                    }
                    break;
                }
            }
        }
        FacilityState& state = facilities_[static_cast<uint32_t>(edge.facility)];
        if (!allocated_->Get(j) && state.used + edge.weight <= state.capacity) {
            Allocate(edge.facility, j);
            // Without the argument the flag is left as it was, not cleared.
            if (changed) {
                state.changed = 1;
            }
        }
    }
    Notify(Move::Assign);
    return S_OK;
}

// Sums covered weight and cost over the chosen facilities and stores the state if it beats the
// best. Covering at least kTau more wins at any cost; covering the same or up to kTau more wins
// only with a lower cost; covering less is refused. So after a best of 100 at cost 50, another 100
// is kept at cost 49 but not at cost 50.
HRESULT CapacitatedCoverageEngine::Evaluate(CoverageResult* result, bool* improved) noexcept {
    if (!result || !improved) {
        return E_POINTER;
    }
    CoverageResult current;
    for (uint32_t c = 0; c < chosen_.count(); ++c) {
        const FacilityState& state = facilities_[chosen_[c]];
        current.covered += state.used;
        current.cost += state.cost;
    }
    *result = current;
    *improved = false;
    // The history takes the cost of each evaluation, improving or not.
    if (!costHistory_.append(current.cost)) {
        return E_OUTOFMEMORY;
    }
    // Until a best is kept any sound result is one, so a run that covers nothing still ends with the chosen
    // set it evaluated.
    const bool first = !hasBest_ && current.covered >= 0.0 && current.cost >= 0.0;
    if (!first && (current.covered < 0.0 || current.cost < 0.0 || best_.covered > current.covered ||
                   (std::fabs(current.covered - best_.covered) < kTau && current.cost >= best_.cost))) {
        return S_OK;
    }
    // The chosen set is gathered aside and moved in at the end, so a failure on the way leaves the
    // previous set in bestChosen_. The allocation table is overwritten in place.
    HeapArray<uint32_t> bestChosen{HeapArray<uint32_t>::NoBuffer{}};
    if (!bestChosen.reset(static_cast<int32_t>(chosen_.count()))) {
        return E_OUTOFMEMORY;
    }
    for (int32_t j = 0; j < m_; ++j) {
        // Points that nothing covers keep facility -1 and the default cost. For covered points the
        // stored cost is the unit cost times the weight.
        bestAllocation_[static_cast<uint32_t>(j)] = CoverageAllocation{-1, defaultCost_};
    }
    for (int32_t f = 0; f < n_; ++f) {
        const FacilityState& state = facilities_[static_cast<uint32_t>(f)];
        if (!state.chosen) {
            continue;
        }
        if (!bestChosen.append(static_cast<uint32_t>(f))) {
            return E_OUTOFMEMORY;
        }
        for (int32_t k = 0; k < state.count; ++k) {
            const uint32_t j = state.allocated[k];
            bestAllocation_[j] = CoverageAllocation{f, state.costs[j] * weights_[j]};
        }
    }
    bestChosen_ = std::move(bestChosen);
    best_ = current;
    hasBest_ = true;
    *improved = true;
    return S_OK;
}

// Improves a chosen set in two phases: first it searches for better facilities, then it polishes
// the assignment to the best set. The best is not cleared on entry, so several calls after one
// Setup, with different starts, compete with each other and the returned result may come from an
// earlier call.
HRESULT CapacitatedCoverageEngine::Improve(const HeapArray<uint32_t>& chosen, CoverageResult* best) noexcept {
    if (!best) {
        return E_POINTER;
    }
    HRESULT hr = PrepareSolution(chosen);
    if (FAILED(hr)) {
        return hr;
    }
    const int32_t limit = IterationLimit(n_);
    int32_t t = 0;
    CoverageResult result;
    bool improved = false;
    // If all facilities are chosen, or the required ones fill p, the set cannot change and one
    // assignment is enough before the polishing.
    if (p_ == n_ || requiredCount_ == p_) {
        hr = Assign(false);
        if (FAILED(hr)) {
            return hr;
        }
    } else {
        int32_t lastImproving = 0;
        for (t = 0;; ++t) {
            // Before round limit just the greedy assignment runs, which moves the facilities
            // quickly; from then on the dearer improvement pass is added.
            if (FAILED(hr = Assign(t <= limit)) || (t >= limit && FAILED(hr = ImprovePass(false)))) {
                return hr;
            }
            bool improvedA = false;
            bool improvedB = false;
            // Evaluated on both sides of the relocation: the first result might be the best of the
            // round, and the relocation overwrites the state it came from.
            if (FAILED(hr = Evaluate(&result, &improvedA)) || FAILED(hr = RelocateFacilities()) ||
                FAILED(hr = Evaluate(&result, &improvedB))) {
                return hr;
            }
            // While rounds improve, no facility is swapped out. The open and close swap serves to
            // leave a set that relocation can no longer better.
            if (improvedA || improvedB) {
                lastImproving = t;
                continue;
            }
            // Stops at a round that brings nothing and lies far enough past the last improving
            // one. With limit 4 and no improvement after round 0 that is round 6; after an
            // improvement in round 3 it is round 8.
            if (t > limit + 1 && t > limit + lastImproving) {
                break;
            }
            // The outcome is not read. If a swap took place, the next round's Assign hands points
            // to the facility that was opened.
            int32_t swapResult = 1;
            if (FAILED(hr = OpenCloseSwap(&swapResult))) {
                return hr;
            }
        }
        // The loop ends on a round that did not improve, so the working state is not the best one.
        // The polishing has to start from the best set.
        if (FAILED(hr = RestoreBest())) {
            return hr;
        }
        if (!costHistory_.append(best_.cost)) {
            return E_OUTOFMEMORY;
        }
    }
    const int32_t t0 = t;
    // Runs at least limit rounds and goes on while they improve. The flag switches to the wider
    // swaps after half of them: with limit 4, rounds 0 to 2 pass false and round 3 onwards passes
    // true.
    do {
        if (FAILED(hr = ImprovePass(t > limit / 2 + t0)) || FAILED(hr = Evaluate(&result, &improved))) {
            return hr;
        }
        ++t;
    } while (t < limit + t0 || improved);
    // Counts the rounds of both phases, as t carries on from the first.
    times_.iterations = t;
    *best = best_;
    return S_OK;
}

// Opens each facility alone in turn, assigns and polishes, and keeps the best through Evaluate. It
// runs over all n facilities whatever p is and ignores the required flags. As in Improve, an
// earlier best since Setup also takes part.
HRESULT CapacitatedCoverageEngine::SolveSingleFacility(CoverageResult* best) noexcept {
    if (!best) {
        return E_POINTER;
    }
    if (!setUp_ || n_ < 1) {
        return E_INVALIDARG;
    }
    HeapArray<uint32_t> first{HeapArray<uint32_t>::NoBuffer{}};
    if (!first.reset(1) || !first.append(0)) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = PrepareSolution(first);
    if (FAILED(hr)) {
        return hr;
    }
    const int32_t limit = IterationLimit(n_);
    for (int32_t i = 0; i < n_; ++i) {
        if (i > 0) {
            // The single chosen facility moves on, taking its arrays.
            FacilityState& from = facilities_[static_cast<uint32_t>(i - 1)];
            FacilityState& to = facilities_[static_cast<uint32_t>(i)];
            to.allocated = from.allocated;
            to.costs = from.costs;
            to.chosen = 1;
            from.allocated = nullptr;
            from.costs = nullptr;
            // Closing comes after the pointers were nulled, so the arrays now used by facility i
            // survive. Their old contents do not matter, because Assign reads the new costs and
            // empties the list.
            CloseFacility(i - 1);
        }
        if (FAILED(hr = Assign(true))) {
            return hr;
        }
        CoverageResult result;
        bool improved = false;
        int32_t rounds = 0;
        // With a single open facility there is no partner for exchanges, chains or moves, so just
        // repacking and insertion can change the result here.
        do {
            if (FAILED(hr = ImprovePass(true)) || FAILED(hr = Evaluate(&result, &improved))) {
                return hr;
            }
            ++rounds;
        } while (rounds < limit || improved);
    }
    *best = best_;
    return S_OK;
}

// Copies the best result out: the chosen facilities in index order and one allocation entry per
// demand point, indexed by the point. The engine's own copy stays, so it can be exported again or
// improved further.
HRESULT CapacitatedCoverageEngine::ExportBest(CoverageResult* best,
                                              HeapArray<uint32_t>& chosen,
                                              HeapArray<CoverageAllocation>& allocation) const noexcept {
    if (!best) {
        return E_POINTER;
    }
    if (!chosen.reset(bestChosen_.count()) || !allocation.reset(m_)) {
        return E_OUTOFMEMORY;
    }
    for (const uint32_t f : bestChosen_) {
        if (!chosen.append(f)) {
            return E_OUTOFMEMORY;
        }
    }
    for (int32_t j = 0; j < m_; ++j) {
        if (!allocation.append(bestAllocation_[static_cast<uint32_t>(j)])) {
            return E_OUTOFMEMORY;
        }
    }
    *best = best_;
    return S_OK;
}

// One round of local moves, in an order that matters: coverage first, cost afterwards. Repacking
// may turn points out of a facility, and the insertion right after it can place them elsewhere.
// The flag picks the exchange step: all chosen facilities with the best saving, or overlapping
// pairs with the first saving.
HRESULT CapacitatedCoverageEngine::ImprovePass(bool flag) noexcept {
    HRESULT hr = S_OK;
    if (FAILED(hr = RepackFacilities()) || FAILED(hr = InsertUnallocated()) ||
        FAILED(hr = SwapWithCandidates()) || FAILED(hr = RunChains(flag))) {
        return hr;
    }
    if (FAILED(hr = flag ? SwapAnyChosen() : SwapBetweenPairs())) {
        return hr;
    }
    return MoveToCheaper();
}

// Looks for a chain of moves for each allocated point that is not at its cheapest candidate. A
// chain is applied before the next search starts, because the next search frees the nodes that
// last points to. After that, place k holds another point, which this pass does not try again.
HRESULT CapacitatedCoverageEngine::RunChains(bool flag) noexcept {
    for (uint32_t c = 0; c < chosen_.count(); ++c) {
        if (!KeepGoing()) {
            return E_ABORT;
        }
        const auto i = static_cast<int32_t>(chosen_[c]);
        FacilityState& state = facilities_[static_cast<uint32_t>(i)];
        for (int32_t k = 0; k < state.count; ++k) {
            const uint32_t j = state.allocated[k];
            if (FirstCandidateIs(j, i)) {
                continue;
            }
            const ChainNode* last = nullptr;
            HRESULT hr = FindEjectionChain(i, static_cast<int32_t>(j), k, Cost(i, j), flag, &last);
            if (FAILED(hr)) {
                return hr;
            }
            if (last) {
                if (FAILED(hr = ApplyEjectionChain(k, last))) {
                    return hr;
                }
                Notify(Move::EjectionChain);
            }
        }
    }
    return S_OK;
}

// Searches for a ring of moves that lowers the total cost: j leaves i for another facility, a
// point there makes way and moves on, until some point comes back to i. A node's key is the cost
// change summed so far. With flag false and weights of 1, moving j from cost 9 to 4 gives -5; the
// point it displaces goes to i at cost 6 instead of 3, so the ring ends at -2 and is accepted.
// Nothing is changed here, and last stays null when no ring is found.
HRESULT CapacitatedCoverageEngine::FindEjectionChain(
    int32_t i, int32_t j, int32_t k, double c, bool flag, const ChainNode** last) noexcept {
    if (!last) {
        return E_POINTER;
    }
    *last = nullptr;
    if (!setUp_ || i < 0 || i >= n_ || j < 0 || j >= m_ || !facilities_[static_cast<uint32_t>(i)].chosen) {
        return E_INVALIDARG;
    }
    ClockTimer timer(&times_.chainSeconds);
    // The queue may still hold node addresses from an earlier search. It is emptied before the
    // nodes are freed, so that none of them is followed later.
    while (!chainQueue_.empty()) {
        chainQueue_.pop();
    }
    nodes_.free_all();
    nodesMade_ = 0;
    visited_->ClearAll();
    // The starting point counts as visited, so it cannot be displaced again further along the
    // ring.
    visited_->Set(static_cast<uint32_t>(j));
    // The weighted cost that j has now. Partial chains whose summed change exceeds it are dropped,
    // which keeps the search small.
    const double budget = c * weights_[j];
    // Copies a node into the pool and queues its address under its key. The pool owns the nodes,
    // so the previous links stay valid until the next search or Reset.
    auto makeNode = [this](const ChainNode& value) noexcept -> HRESULT {
        auto* node = static_cast<ChainNode*>(nodes_.allocate());
        if (!node) {
            return E_OUTOFMEMORY;
        }
        *node = value;
        ++nodesMade_;
        ++nodesMadeTotal_;
        return chainQueue_.push(node->key, reinterpret_cast<uintptr_t>(node));
    };
    const DemandState& start = demands_[static_cast<uint32_t>(j)];
    // The first moves: j to each of its candidates other than i. A negative candidate marks the
    // end of the filled slots.
    for (int32_t s = 0; s < kCandidates && start.candidates[s] >= 0; ++s) {
        const int32_t t = start.candidates[s];
        if (t == i) {
            continue;
        }
        const ChainNode node{static_cast<uint32_t>(i),
                             static_cast<uint32_t>(k),
                             static_cast<uint32_t>(j),
                             static_cast<uint32_t>(t),
                             (start.candidateCosts[s] - c) * weights_[j],
                             start.candidateCosts[s],
                             nullptr};
        const HRESULT hr = makeNode(node);
        if (FAILED(hr)) {
            return hr;
        }
    }
    while (!chainQueue_.empty()) {
        auto* node = reinterpret_cast<ChainNode*>(static_cast<uintptr_t>(chainQueue_.top()->value));
        chainQueue_.pop();
        const auto target = static_cast<int32_t>(node->target);
        const double moving = weights_[node->demand];
        // Back at i, the ring is closed. A sum that saves nothing ends the whole search, while a
        // saving that does not fit just drops this ring.
        if (target == i) {
            if (node->key >= 0.0) {
                return S_OK;
            }
            const FacilityState& home = facilities_[static_cast<uint32_t>(i)];
            // By then j has left, so its weight counts as free. With capacity 10, used 9 and j
            // weighing 3 there is room for 4, and a point of weight 4 still fits.
            if (home.capacity - home.used + weights_[j] >= moving) {
                *last = node;
                return S_OK;
            }
            continue;
        }
        const FacilityState& state = facilities_[node->target];
        // Candidates date from the last Assign; a facility closed since then has no list to work
        // on.
        if (!state.chosen) {
            continue;
        }
        for (int32_t position = 0; position < state.count; ++position) {
            const uint32_t next = state.allocated[position];
            // The displaced point must free enough room for the one arriving. Points already
            // displaced in this search are passed over, which also bounds the number of nodes.
            if (visited_->Get(next) || state.capacity - state.used + weights_[next] < moving) {
                continue;
            }
            const DemandState& demand = demands_[next];
            for (int32_t s = 0; s < kCandidates && demand.candidates[s] >= 0; ++s) {
                const int32_t t = demand.candidates[s];
                if (t == target || !facilities_[static_cast<uint32_t>(t)].chosen) {
                    continue;
                }
                const double key =
                    (demand.candidateCosts[s] - demand.allocatedCost) * weights_[next] + node->key;
                if (key > budget || (flag && key < 0.0)) {
                    continue;
                }
                bool onChain = false;
                // A facility may be entered once per chain, because the room was checked for one
                // point in and one out. Only i may come up again, since that closes the ring.
                for (const ChainNode* n = node; n && t != i; n = n->previous) {
                    if (static_cast<int32_t>(n->target) == t) {
                        onChain = true;
                        break;
                    }
                }
                if (onChain) {
                    continue;
                }
                visited_->Set(next);
                const ChainNode child{
                    node->target, static_cast<uint32_t>(position), next, static_cast<uint32_t>(t),
                    key,          demand.candidateCosts[s],        node};
                const HRESULT hr = makeNode(child);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    return S_OK;
}

// Carries out a ring found by FindEjectionChain, walking from the last move back to the first; k
// must be the same place in i's list that the search was given. Each point takes the place of the
// one that leaves its new facility: the last point goes to place k in i, the one before it to the
// place that point left, and so on. The lists therefore keep their lengths, and the allocation
// bitmap and count stay right.
HRESULT CapacitatedCoverageEngine::ApplyEjectionChain(int32_t k, const ChainNode* last) noexcept {
    if (!last || k < 0) {
        return E_INVALIDARG;
    }
    uint32_t position = static_cast<uint32_t>(k);
    for (const ChainNode* node = last; node; node = node->previous) {
        const uint32_t d = node->demand;
        FacilityState& source = facilities_[node->source];
        FacilityState& target = facilities_[node->target];
        const double w = weights_[d];
        target.cost += w * target.costs[d];
        target.used += w;
        source.used -= w;
        source.cost -= w * source.costs[d];
        demands_[d].allocatedCost = target.costs[d];
        target.allocated[position] = d;
        // Read after the write, because it is the place this point has vacated in its source,
        // which is the target of the next node visited.
        position = node->position;
    }
    return S_OK;
}

// Without a matrix all pairs overlap. Bits are stored row by row, so the pair (2, 5) with n = 10
// is bit 25; Setup has checked that the matrix is large enough.
bool CapacitatedCoverageEngine::Overlaps(int32_t a, int32_t b) const noexcept {
    return !overlap_ ||
           overlap_->Get(static_cast<uint32_t>(n_) * static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Tells whether a can give up j for jb while b does the reverse. Each side may use its free room
// plus the weight that leaves. With a at 9 of 10, j weighing 3 and jb weighing 4, a has 3 + 1 = 4
// available, so jb fits; b only gets lighter.
bool CapacitatedCoverageEngine::ExchangeFeasible(int32_t a,
                                                 uint32_t j,
                                                 int32_t b,
                                                 uint32_t jb) const noexcept {
    const double wj = weights_[j];
    const double wb = weights_[jb];
    // Points of practically equal weight do not change the load, so the exchange fits even in full
    // facilities.
    if (std::fabs(wj - wb) < kTau) {
        return true;
    }
    const FacilityState& fa = facilities_[static_cast<uint32_t>(a)];
    const FacilityState& fb = facilities_[static_cast<uint32_t>(b)];
    return wb - (wj + fa.capacity - fa.used) <= kTau && wj - (wb + fb.capacity - fb.used) <= kTau;
}

// The change in total weighted cost if j and jb trade places; negative means a saving. With
// weights 2 for j and 3 for jb, new costs 2 and 1 and old costs 5 and 4, it is 1*3 + 2*2 - 5*2 -
// 4*3 = -15.
double CapacitatedCoverageEngine::ExchangeDelta(int32_t a,
                                                uint32_t j,
                                                int32_t b,
                                                uint32_t jb) const noexcept {
    const double wj = weights_[j];
    const double wb = weights_[jb];
    return Cost(a, jb) * wb + Cost(b, j) * wj - Cost(a, j) * wj - Cost(b, jb) * wb;
}

// Trades the points at places k and kb without testing capacity, so ExchangeFeasible must have
// agreed. Both points remain allocated, hence the bitmap and the count need no update.
void CapacitatedCoverageEngine::Exchange(int32_t a, int32_t k, int32_t b, int32_t kb) noexcept {
    FacilityState& fa = facilities_[static_cast<uint32_t>(a)];
    FacilityState& fb = facilities_[static_cast<uint32_t>(b)];
    const uint32_t j = fa.allocated[k];
    const uint32_t jb = fb.allocated[kb];
    const double wj = weights_[j];
    const double wb = weights_[jb];
    fa.used += wb - wj;
    fb.used += wj - wb;
    fa.cost += fa.costs[jb] * wb - fa.costs[j] * wj;
    fb.cost += fb.costs[j] * wj - fb.costs[jb] * wb;
    demands_[j].allocatedCost = fb.costs[j];
    demands_[jb].allocatedCost = fa.costs[jb];
    fa.allocated[k] = jb;
    fb.allocated[kb] = j;
    fa.changed = 1;
    fb.changed = 1;
}

// Finds the point of b whose exchange with place k of a saves the most. The results are written
// only when they beat the delta passed in, so a caller can carry one delta through several
// partners; starting it at 0 admits savings alone.
void CapacitatedCoverageEngine::BestExchangeWith(
    int32_t a, int32_t k, int32_t b, double* delta, int32_t* position) const noexcept {
    const FacilityState& fa = facilities_[static_cast<uint32_t>(a)];
    const FacilityState& fb = facilities_[static_cast<uint32_t>(b)];
    const uint32_t j = fa.allocated[k];
    // If b cannot reach j, no exchange with b is possible and the outputs stay as they were.
    if (fb.costs[j] == defaultCost_) {
        return;
    }
    for (int32_t kb = 0; kb < fb.count; ++kb) {
        const uint32_t jb = fb.allocated[kb];
        if (fa.costs[jb] == defaultCost_ || !ExchangeFeasible(a, j, b, jb)) {
            continue;
        }
        const double d = ExchangeDelta(a, j, b, jb);
        if (d < *delta) {
            *delta = d;
            *position = kb;
        }
    }
}

// Shared loop of the two best-saving exchange passes. For each point that is not at its cheapest
// candidate it asks the caller for partner facilities, keeps the best exchange over all of them
// and carries it out. Points already at their first candidate are not used as a starting point,
// though they may be the other half of an exchange.
template <class Partners>
void CapacitatedCoverageEngine::ExchangeEachAllocated(Partners forEachPartner) noexcept {
    for (uint32_t c = 0; c < chosen_.count(); ++c) {
        const auto a = static_cast<int32_t>(chosen_[c]);
        const FacilityState& fa = facilities_[static_cast<uint32_t>(a)];
        for (int32_t k = 0; k < fa.count; ++k) {
            const uint32_t j = fa.allocated[k];
            if (FirstCandidateIs(j, a)) {
                continue;
            }
            double delta = 0.0;
            int32_t best = -1;
            int32_t bestFacility = -1;
            // BestExchangeWith reports a place but not the facility, so a drop in delta is the
            // sign that b is now the best partner. The place and the facility must stay paired for
            // Exchange.
            forEachPartner(a, j, [&](int32_t b) {
                const double before = delta;
                BestExchangeWith(a, k, b, &delta, &best);
                if (delta < before) {
                    bestFacility = b;
                }
            });
            if (bestFacility >= 0) {
                Exchange(a, k, bestFacility, best);
            }
        }
    }
}

// Exchanges with just the few facilities recorded as candidates of the point, which keeps the pass
// cheap even with many chosen facilities.
HRESULT CapacitatedCoverageEngine::SwapWithCandidates() noexcept {
    ClockTimer timer(&times_.swapSeconds);
    if (!KeepGoing()) {
        return E_ABORT;
    }
    ExchangeEachAllocated([this](int32_t a, uint32_t j, auto&& visit) {
        const DemandState& demand = demands_[j];
        for (int32_t s = 0; s < kCandidates && demand.candidates[s] >= 0; ++s) {
            const int32_t b = demand.candidates[s];
            // Candidates are refreshed only by Assign. A facility closed since then has no cost
            // array, and the exchange code would read through a null pointer.
            if (b != a && facilities_[static_cast<uint32_t>(b)].chosen) {
                visit(b);
            }
        }
    });
    Notify(Move::SwapWithCandidates);
    return S_OK;
}

// The wider form of SwapWithCandidates: all other chosen facilities are partners. It finds
// exchanges outside the recorded candidates, at a cost that grows with the number of chosen
// facilities.
HRESULT CapacitatedCoverageEngine::SwapAnyChosen() noexcept {
    ClockTimer timer(&times_.swapSeconds);
    if (!KeepGoing()) {
        return E_ABORT;
    }
    ExchangeEachAllocated([this](int32_t a, uint32_t, auto&& visit) {
        for (uint32_t o = 0; o < chosen_.count(); ++o) {
            const auto b = static_cast<int32_t>(chosen_[o]);
            if (b != a) {
                visit(b);
            }
        }
    });
    Notify(Move::SwapAnyChosen);
    return S_OK;
}

// Goes through ordered pairs of overlapping facilities and takes the first exchange that saves
// anything, not the best one. A pair comes up in both orders, because the first-candidate test
// applies to a's point alone.
HRESULT CapacitatedCoverageEngine::SwapBetweenPairs() noexcept {
    ClockTimer timer(&times_.swapSeconds);
    if (!KeepGoing()) {
        return E_ABORT;
    }
    for (uint32_t ca = 0; ca < chosen_.count(); ++ca) {
        const auto a = static_cast<int32_t>(chosen_[ca]);
        const FacilityState& fa = facilities_[static_cast<uint32_t>(a)];
        for (uint32_t cb = 0; cb < chosen_.count(); ++cb) {
            const auto b = static_cast<int32_t>(chosen_[cb]);
            if (a == b || !Overlaps(a, b)) {
                continue;
            }
            const FacilityState& fb = facilities_[static_cast<uint32_t>(b)];
            for (int32_t k = 0; k < fa.count; ++k) {
                // Read afresh for each k, since earlier exchanges rewrite both lists while these
                // loops run. The lengths do not change.
                const uint32_t j = fa.allocated[k];
                if (FirstCandidateIs(j, a) || fb.costs[j] == defaultCost_) {
                    continue;
                }
                for (int32_t kb = fb.count - 1; kb >= 0; --kb) {
                    const uint32_t jb = fb.allocated[kb];
                    if (fa.costs[jb] != defaultCost_ && ExchangeFeasible(a, j, b, jb) &&
                        ExchangeDelta(a, j, b, jb) < 0.0) {
                        Exchange(a, k, b, kb);
                        break;
                    }
                }
            }
        }
    }
    Notify(Move::SwapBetweenPairs);
    return S_OK;
}

// Moves single points to a cheaper chosen facility that has room, with nothing coming back. With
// equal weights Assign passes over a facility only when it is full, and one-for-one exchanges keep
// it full, so there is nothing to find and the pass is skipped.
HRESULT CapacitatedCoverageEngine::MoveToCheaper() noexcept {
    if (allWeightsEqual_) {
        return S_OK;
    }
    ClockTimer timer(&times_.swapSeconds);
    if (!KeepGoing()) {
        return E_ABORT;
    }
    for (uint32_t c = 0; c < chosen_.count(); ++c) {
        const auto i = static_cast<int32_t>(chosen_[c]);
        FacilityState& fi = facilities_[static_cast<uint32_t>(i)];
        for (int32_t k = 0; k < fi.count; ++k) {
            const uint32_t j = fi.allocated[k];
            if (FirstCandidateIs(j, i)) {
                continue;
            }
            const double w = weights_[j];
            for (uint32_t o = 0; o < chosen_.count(); ++o) {
                const auto f = static_cast<int32_t>(chosen_[o]);
                FacilityState& ff = facilities_[static_cast<uint32_t>(f)];
                // The new cost must be strictly lower, so a point cannot wander between facilities
                // of equal cost.
                if (f == i || ff.costs[j] == defaultCost_ || ff.costs[j] >= fi.costs[j] ||
                    ff.used + w > ff.capacity) {
                    continue;
                }
                ff.allocated[ff.count++] = j;
                ff.used += w;
                ff.cost += w * ff.costs[j];
                fi.used -= w;
                fi.cost -= w * fi.costs[j];
                // The last point takes j's place and is passed over in this pass.
                fi.allocated[k] = fi.allocated[--fi.count];
                demands_[j].allocatedCost = ff.costs[j];
                fi.changed = 1;
                ff.changed = 1;
                // Takes the first cheaper facility in the chosen list, not the cheapest. The loop
                // must end here, as place k no longer holds j.
                break;
            }
        }
    }
    Notify(Move::MoveToCheaper);
    return S_OK;
}

// Runs the repacking over all chosen facilities. It has work only while some points are uncovered
// and weights differ.
HRESULT CapacitatedCoverageEngine::RepackFacilities() noexcept {
    if (allWeightsEqual_ || allocatedCount_ >= m_) {
        return S_OK;
    }
    ClockTimer timer(&times_.repackInsertSeconds);
    if (!KeepGoing()) {
        return E_ABORT;
    }
    for (uint32_t c = 0; c < chosen_.count(); ++c) {
        const HRESULT hr = RepackFacility(static_cast<int32_t>(chosen_[c]));
        if (FAILED(hr)) {
            return hr;
        }
    }
    Notify(Move::Repack);
    return S_OK;
}

// Lets one facility drop its most expensive points for a cheaper point that nothing covers yet,
// then fills the leftover room. It works on sorted copies of the lists, because the facility's own
// list is rewritten on the way. Covered weight may fall for the moment; Evaluate later decides
// whether the outcome is kept.
HRESULT CapacitatedCoverageEngine::RepackFacility(int32_t f) noexcept {
    FacilityState& state = facilities_[static_cast<uint32_t>(f)];
    const double* costs = state.costs;
    PagedTable<uint32_t> held;
    PagedTable<uint32_t> reachable;
    if (!held.ok() || !reachable.ok()) {
        return E_OUTOFMEMORY;
    }
    auto descending = [costs](const uint32_t& a, const uint32_t& b) {
        return costs[a] != costs[b] ? Compare(costs[b], costs[a]) : Compare(a, b);
    };
    auto rebuildHeld = [&]() noexcept -> bool {
        held.clear();
        for (int32_t k = 0; k < state.count; ++k) {
            if (!held.append(state.allocated[k])) {
                return false;
            }
        }
        if (held.count() > 1) {
            held.sort_by(0, static_cast<int32_t>(held.count()) - 1, descending);
        }
        return true;
    };
    if (!rebuildHeld()) {
        return E_OUTOFMEMORY;
    }
    // Points heavier than the whole capacity could not fit even in an empty facility and are left
    // out. Points already allocated, here or elsewhere, are still listed.
    for (int32_t j = 0; j < m_; ++j) {
        if (costs[j] != defaultCost_ && weights_[j] <= state.capacity &&
            !reachable.append(static_cast<uint32_t>(j))) {
            return E_OUTOFMEMORY;
        }
    }
    if (reachable.count() > 1) {
        reachable.sort_by(0, static_cast<int32_t>(reachable.count()) - 1,
                          [costs](const uint32_t& a, const uint32_t& b) {
                              return costs[a] != costs[b] ? Compare(costs[a], costs[b]) : Compare(a, b);
                          });
    }
    double largest = held.count() > 0 ? costs[held[0]] : -1.0;
    double budget = state.cost;
    // The list rises in unit cost, so once it passes the dearest held point, no later point could
    // be a cheaper replacement.
    for (uint32_t r = 0; r < reachable.count() && costs[reachable[r]] <= largest; ++r) {
        const uint32_t b = reachable[r];
        const double wb = weights_[b];
        if (allocated_->Get(b)) {
            budget -= costs[b] * wb;
            continue;
        }
        // Only points that have this facility as their cheapest candidate are taken in; others are
        // left to the insertion pass.
        if (!FirstCandidateIs(b, f)) {
            continue;
        }
        if (wb * costs[b] > budget) {
            break;
        }
        // Takes out the most expensive points until b fits.
        double removedWeight = 0.0;
        double removedCost = 0.0;
        uint32_t removed = 0;
        // The first entries of held, dearest first, are marked for removal by count alone. With
        // capacity 10, used 9 and b of weight 4, the free room of 1 is short; taking out a point
        // of weight 3 makes it 4 and ends the loop.
        while (removed < held.count() && state.capacity - state.used + removedWeight < wb - kTau) {
            const uint32_t x = held[removed++];
            removedWeight += weights_[x];
            removedCost += weights_[x] * costs[x];
        }
        // The loop may have run out of points, so the room is checked again. The trade must also
        // cost less than what it removes: at unit cost 2 the new point costs 8, against 15 for a
        // removed weight of 3 at unit cost 5. If nothing had to go, the removed cost is 0 and a
        // point with a positive cost is left to InsertUnallocated.
        const double freed = state.capacity - state.used + removedWeight;
        if (!(freed >= wb || std::fabs(freed - wb) < kTau) || !(wb * costs[b] < removedCost)) {
            continue;
        }
        for (uint32_t x = 0; x < removed; ++x) {
            Unallocate(held[x]);
        }
        // The totals are built up again from zero, which also sheds rounding error from earlier
        // additions and subtractions.
        state.count = 0;
        state.used = 0.0;
        state.cost = 0.0;
        Allocate(f, b);
        // The points that stay are written back by hand. They are still marked as allocated, and
        // Allocate would count them a second time.
        for (uint32_t x = removed; x < held.count(); ++x) {
            state.allocated[state.count++] = held[x];
            state.used += weights_[held[x]];
            state.cost += weights_[held[x]] * costs[held[x]];
        }
        // Fills the remaining room with free points, cheapest first. Points that were just removed
        // may return here if they still fit.
        for (uint32_t x = 0; x < reachable.count(); ++x) {
            const uint32_t y = reachable[x];
            if (!allocated_->Get(y) && state.used + weights_[y] - state.capacity <= kTau) {
                Allocate(f, y);
            }
        }
        state.changed = 1;
        // The sorted copy no longer matches the facility; later rounds would remove the wrong
        // points without this.
        if (!rebuildHeld()) {
            return E_OUTOFMEMORY;
        }
        largest = held.count() > 0 ? costs[held[0]] : -1.0;
    }
    return S_OK;
}

// Tries to cover the points left over, each at its cheapest reachable facility first: either there
// is room, or a lighter point gives way. Both raise the covered weight. With equal weights no
// point is lighter than another, so the pass is skipped.
HRESULT CapacitatedCoverageEngine::InsertUnallocated() noexcept {
    if (allWeightsEqual_ || allocatedCount_ >= m_) {
        return S_OK;
    }
    ClockTimer timer(&times_.repackInsertSeconds);
    if (!KeepGoing()) {
        return E_ABORT;
    }
    PagedTable<uint32_t> order;
    if (!order.ok()) {
        return E_OUTOFMEMORY;
    }
    // A fixed seed gives the table's generator the same sequence on each call, so runs do not
    // differ because of it.
    order.random().Reseed(1);
    for (int32_t jj = 0; jj < m_; ++jj) {
        const auto j = static_cast<uint32_t>(jj);
        if (allocated_->Get(j)) {
            continue;
        }
        order.clear();
        for (uint32_t c = 0; c < chosen_.count(); ++c) {
            if (Cost(static_cast<int32_t>(chosen_[c]), j) != defaultCost_ && !order.append(chosen_[c])) {
                return E_OUTOFMEMORY;
            }
        }
        if (order.count() > 1) {
            order.sort_by(0, static_cast<int32_t>(order.count()) - 1,
                          [this, j](const uint32_t& a, const uint32_t& b) {
                              const double ca = facilities_[a].costs[j];
                              const double cb = facilities_[b].costs[j];
                              return ca != cb ? Compare(ca, cb) : Compare(a, b);
                          });
        }
        const double w = weights_[j];
        for (uint32_t o = 0; o < order.count(); ++o) {
            const auto f = static_cast<int32_t>(order[o]);
            FacilityState& state = facilities_[order[o]];
            if (state.used + w - state.capacity < kTau) {
                Allocate(f, j);
                state.changed = 1;
                break;
            }
            int32_t replaced = -1;
            for (int32_t k = 0; k < state.count; ++k) {
                const uint32_t x = state.allocated[k];
                // Takes the first strictly lighter point whose removal makes enough room, so
                // coverage grows by the difference. At 9 of 10 used, a point of weight 4 can
                // replace one of weight 3, which brings the facility to exactly 10.
                if (weights_[x] < w && state.used - weights_[x] + w <= state.capacity) {
                    replaced = k;
                    break;
                }
            }
            if (replaced >= 0) {
                const uint32_t x = state.allocated[replaced];
                // The displaced point is free again. If its index is higher than j, this same loop
                // still reaches it; otherwise it waits for a later pass.
                Unallocate(x);
                // Does by hand what Allocate does, since the new point has to overwrite a place in
                // the list and Allocate would append it.
                state.used += w - weights_[x];
                state.cost += w * state.costs[j] - weights_[x] * state.costs[x];
                state.allocated[replaced] = j;
                demands_[j].allocatedCost = state.costs[j];
                allocated_->Set(j);
                ++allocatedCount_;
                state.changed = 1;
                break;
            }
        }
    }
    Notify(Move::Insert);
    return S_OK;
}

// Moves facilities to better sites together with all their points. For each movable facility it
// prices the sites that overlap it, reach all its points and can hold their weight; then it takes
// the pairs from the queue, giving each facility and each site at most one use. Staying put is one
// of the options, so a facility moves only if another site comes up first.
HRESULT CapacitatedCoverageEngine::RelocateFacilities() noexcept {
    ClockTimer timer(&times_.relocationSeconds);
    if (!KeepGoing()) {
        return E_ABORT;
    }
    HeapArray<double> limit{HeapArray<double>::NoBuffer{}};
    HeapArray<int32_t> candidates{HeapArray<int32_t>::NoBuffer{}};
    HeapArray<uint8_t> used{HeapArray<uint8_t>::NoBuffer{}};
    HeapArray<uint32_t> movable{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<double> row{HeapArray<double>::NoBuffer{}};
    if (!limit.reset(n_) || !candidates.reset(n_) || !used.reset(n_) || !movable.reset(n_) ||
        !row.reset(std::max(m_, 1))) {
        return E_OUTOFMEMORY;
    }
    for (int32_t f = 0; f < n_; ++f) {
        if (!limit.append(0.0) || !candidates.append(0) || !used.append(0)) {
            return E_OUTOFMEMORY;
        }
    }
    for (int32_t j = 0; j < m_; ++j) {
        if (!row.append(defaultCost_)) {
            return E_OUTOFMEMORY;
        }
    }
    while (!relocationQueue_.empty()) {
        relocationQueue_.pop();
    }
    // Facilities that are required or have not changed stay where they are and take no part in the
    // queue.
    int32_t fixed = 0;
    // Packs facility and site into one queue value, in 64 bits because the product can exceed 32.
    // With n = 1000, facility 3 and site 17 become 3017; division and remainder by n give them
    // back.
    const auto pair = [this](int32_t i, int32_t l) {
        return static_cast<uint64_t>(i) * static_cast<uint64_t>(n_) + static_cast<uint64_t>(l);
    };
    for (uint32_t c = 0; c < chosen_.count(); ++c) {
        const auto i = static_cast<int32_t>(chosen_[c]);
        const FacilityState& state = facilities_[chosen_[c]];
        if (state.required || !state.changed) {
            ++fixed;
            continue;
        }
        if (!movable.append(static_cast<uint32_t>(i))) {
            return E_OUTOFMEMORY;
        }
        // The current cost is the first limit and the current site the first candidate, entered as
        // the pair of i with itself.
        limit[i] = state.cost;
        candidates[i] = 1;
        if (FAILED(relocationQueue_.push(state.cost, pair(i, i)))) {
            return E_OUTOFMEMORY;
        }
    }
    const int32_t free = p_ - fixed;
    // Sites are the outer loop, so each cost row is read once and priced for all movable
    // facilities.
    for (int32_t l = 0; l < n_ && movable.count() > 0; ++l) {
        HRESULT hr = ReadFullRow(l, row.data());
        if (FAILED(hr)) {
            return hr;
        }
        for (const uint32_t mi : movable) {
            const auto i = static_cast<int32_t>(mi);
            const FacilityState& state = facilities_[mi];
            if (!Overlaps(l, i) || state.used > records_[l].capacity) {
                continue;
            }
            double key = 0.0;
            bool reaches = true;
            // Stops at the first point the site cannot reach, since the points have to move
            // together.
            for (int32_t k = 0; k < state.count && reaches; ++k) {
                const uint32_t x = state.allocated[k];
                reaches = row[static_cast<int32_t>(x)] != defaultCost_;
                key += row[static_cast<int32_t>(x)] * weights_[x];
            }
            if (!reaches) {
                continue;
            }
            // A site dearer than those kept is accepted while the facility has few candidates, and
            // then raises the limit. With 2 free, that holds while 1 or 2 are counted; after that
            // a site must cost no more than the limit. This keeps the queue short.
            if (key > limit[i]) {
                if (candidates[i] > free) {
                    continue;
                }
                limit[i] = key;
            }
            ++candidates[i];
            if (FAILED(relocationQueue_.push(key, pair(i, l)))) {
                return E_OUTOFMEMORY;
            }
        }
    }
    for (int32_t remaining = free; remaining > 0 && !relocationQueue_.empty();) {
        const double key = relocationQueue_.top()->key;
        const uint64_t value = relocationQueue_.top()->value;
        relocationQueue_.pop();
        const auto i = static_cast<int32_t>(value / static_cast<uint64_t>(n_));
        const auto l = static_cast<int32_t>(value % static_cast<uint64_t>(n_));
        // Drops pairs whose facility is already settled or whose site is taken. A site where
        // another chosen facility stands is refused too, as its arrays would be overwritten.
        if (used[i] || used[l] || (l != i && facilities_[static_cast<uint32_t>(l)].chosen)) {
            continue;
        }
        used[i] = 1;
        used[l] = 1;
        // Staying put also settles a facility, so it is counted before that case is left.
        --remaining;
        if (l == i) {
            continue;
        }
        FacilityState& from = facilities_[static_cast<uint32_t>(i)];
        FacilityState& to = facilities_[static_cast<uint32_t>(l)];
        to.chosen = 1;
        to.changed = 1;
        to.allocated = from.allocated;
        to.costs = from.costs;
        to.count = from.count;
        to.used = from.used;
        // The key is the summed weighted cost of these points at the new site, so the total needs
        // no second pass.
        to.cost = key;
        from.allocated = nullptr;
        from.costs = nullptr;
        // The arrays now belong to the new site. Closing the old one before its pointers were
        // nulled would free them.
        CloseFacility(i);
        // The array that was handed over still holds the old site's costs and has to be replaced
        // before anything reads it.
        HRESULT hr = ReadFullRow(l, to.costs);
        if (FAILED(hr)) {
            return hr;
        }
        for (int32_t k = 0; k < to.count; ++k) {
            demands_[to.allocated[k]].allocatedCost = to.costs[to.allocated[k]];
        }
        // The entry is replaced in place, so the list may lose its index order until the next
        // Assign. The points' candidates also name the old site until then.
        for (uint32_t c = 0; c < chosen_.count(); ++c) {
            if (chosen_[c] == static_cast<uint32_t>(i)) {
                chosen_[c] = static_cast<uint32_t>(l);
            }
        }
    }
    Notify(Move::Relocate);
    return S_OK;
}

// Exchanges the weakest open facility for the closed one that could cover the most uncovered
// weight, if that looks better. The result is 0 after a swap and 1 when nothing changed, which is
// not an error. The opened facility gets no points here; an Assign has to follow.
HRESULT CapacitatedCoverageEngine::OpenCloseSwap(int32_t* result) noexcept {
    if (!result) {
        return E_POINTER;
    }
    *result = 1;
    if (!setUp_ || p_ == n_) {
        return S_OK;
    }
    ClockTimer timer(&times_.openCloseSeconds);
    if (!KeepGoing()) {
        return E_ABORT;
    }
    double covered = 0.0;
    for (uint32_t c = 0; c < chosen_.count(); ++c) {
        covered += facilities_[chosen_[c]].used;
    }
    // With all weight covered, opening another facility cannot add coverage.
    if (covered >= totalWeight_) {
        return S_OK;
    }

    struct Entry {
        uint32_t demand;
        double cost;
        double weight;
    };

    PagedTable<Entry> entries;
    if (!entries.ok()) {
        return E_OUTOFMEMORY;
    }
    int32_t open = -1;
    double openGain = 0.0;
    double openCost = 0.0;
    for (int32_t f = 0; f < n_; ++f) {
        if (facilities_[static_cast<uint32_t>(f)].chosen) {
            continue;
        }
        const HRESULT hr = ReadRow(store_, static_cast<uint32_t>(f), rowIndices_, rowCosts_, 0);
        if (FAILED(hr)) {
            return hr;
        }
        entries.clear();
        for (int32_t e = 0; e < rowIndices_.count(); ++e) {
            const uint32_t j = rowIndices_[e];
            // Counts only what is uncovered now. Indices beyond m_ are dropped before they reach
            // the bitmap and the weights.
            if (j < static_cast<uint32_t>(m_) && !allocated_->Get(j) && rowCosts_[e] != defaultCost_ &&
                !entries.append(Entry{j, rowCosts_[e], weights_[j]})) {
                return E_OUTOFMEMORY;
            }
        }
        if (entries.count() > 1) {
            entries.sort_by(0, static_cast<int32_t>(entries.count()) - 1, [](const Entry& a, const Entry& b) {
                return a.cost != b.cost ? Compare(a.cost, b.cost) : Compare(a.demand, b.demand);
            });
        }
        const double capacity = records_[f].capacity;
        double gain = 0.0;
        double gainCost = 0.0;
        // Greedy by cost, but a point that does not fit is skipped and later ones are still tried.
        // With capacity 10 and weights 4, 7, 5 the gain is 4 + 5 = 9.
        for (uint32_t e = 0; e < entries.count(); ++e) {
            if (gain + entries[e].weight <= capacity) {
                gain += entries[e].weight;
                gainCost += entries[e].weight * entries[e].cost;
            }
        }
        if (gain <= 0.0) {
            continue;
        }
        if (open >= 0) {
            const double currentCapacity = records_[open].capacity;
            // The present pick stays if it has more capacity and gains no less; this is settled
            // before cost is looked at.
            if (currentCapacity > capacity && openGain >= gain) {
                continue;
            }
            // More gain wins, then more capacity at nearly equal gain, then lower cost at exactly
            // equal gain.
            const bool better = gain > openGain ||
                                (std::fabs(gain - openGain) < kTau && capacity > currentCapacity) ||
                                (gain == openGain && gainCost < openCost);
            if (!better) {
                continue;
            }
        }
        open = f;
        openGain = gain;
        openCost = gainCost;
    }
    int32_t close = -1;
    for (uint32_t c = 0; c < chosen_.count(); ++c) {
        const auto f = static_cast<int32_t>(chosen_[c]);
        const FacilityState& state = facilities_[chosen_[c]];
        if (state.required) {
            continue;
        }
        if (close < 0) {
            close = f;
            continue;
        }
        const FacilityState& current = facilities_[static_cast<uint32_t>(close)];
        // Closes the facility with the least covered weight. At equal weight the more expensive
        // one goes, and at equal cost the later one in the list.
        if (state.used < current.used || (state.used == current.used && state.cost >= current.cost)) {
            close = f;
        }
    }
    // Nothing to open or nothing that may close: no swap.
    if (open < 0 || close < 0) {
        return S_OK;
    }
    const FacilityState& q = facilities_[static_cast<uint32_t>(close)];
    // Weight won against weight given up: a gain of 12 against 9 used is +3 and leads to a swap.
    // When the two are level, the new facility needs more capacity or a lower cost. Points freed
    // by the closing are not counted in the gain.
    const double delta = openGain - q.used;
    if (!(delta > kTau ||
          (std::fabs(delta) < kTau && (records_[open].capacity > q.capacity || q.cost > openCost)))) {
        return S_OK;
    }
    // The closed facility's points wait for the next assignment.
    for (int32_t k = 0; k < q.count; ++k) {
        Unallocate(q.allocated[k]);
    }
    FacilityState& from = facilities_[static_cast<uint32_t>(close)];
    FacilityState& to = facilities_[static_cast<uint32_t>(open)];
    to.chosen = 1;
    to.changed = 1;
    to.allocated = from.allocated;
    to.costs = from.costs;
    // The points were released above because their list belongs to these arrays; here the arrays
    // pass to the opened facility, and nulling the pointers keeps CloseFacility from freeing them.
    from.allocated = nullptr;
    from.costs = nullptr;
    CloseFacility(close);
    HRESULT hr = ReadFullRow(open, to.costs);
    if (FAILED(hr)) {
        return hr;
    }
    for (uint32_t c = 0; c < chosen_.count(); ++c) {
        if (chosen_[c] == static_cast<uint32_t>(close)) {
            chosen_[c] = static_cast<uint32_t>(open);
        }
    }
    *result = 0;
    Notify(Move::OpenClose);
    return S_OK;
}

// Reopens the best chosen set and assigns points afresh, not from the stored allocation. The
// working state may thus be worse than the best until the passes that follow improve it; the
// stored best itself is not touched.
HRESULT CapacitatedCoverageEngine::RestoreBest() noexcept {
    HeapArray<uint32_t> best{HeapArray<uint32_t>::NoBuffer{}};
    if (!best.reset(bestChosen_.count())) {
        return E_OUTOFMEMORY;
    }
    for (const uint32_t f : bestChosen_) {
        if (!best.append(f)) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT hr = PrepareSolution(best);
    if (FAILED(hr) || FAILED(hr = Assign(true))) {
        return hr;
    }
    Notify(Move::RestoreBest);
    return S_OK;
}

}  // namespace meridane
