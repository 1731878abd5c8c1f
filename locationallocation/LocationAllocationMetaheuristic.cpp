/*
 * Searches for p facilities that serve the demand points at low total cost by running many
 * independent starts and keeping the good results in a pool. Initialize must come first: it opens
 * one row cursor per demand point, and everything later reads costs through these. Run then
 * computes the starting gains once, if the greedy construction is used, and each iteration builds
 * a start, improves it by local search and either offers it to the pool or first walks between it
 * and a pool member. The pool is the only search result carried from one iteration to the next.
 * SolveSingleFacility stands apart: it compares total costs directly and uses neither the
 * iterations nor the pool.
 */
#include "locationallocation/LocationAllocationMetaheuristic.h"

#include <algorithm>
#include <cmath>

#include "platform/hxcore/registry_access.h"
#include "platform/os/clock.h"
#include "platform/os/memory.h"

namespace meridane {

namespace {

// The target is reset before the source is read, so the two must be different arrays.
HRESULT Copy(const HeapArray<uint32_t>& from, HeapArray<uint32_t>& to) noexcept {
    if (!to.reset(from.count())) {
        return E_OUTOFMEMORY;
    }
    for (const uint32_t value : from) {
        if (!to.append(value)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// n bytes, 1 for each facility of the list; E_INVALIDARG for a facility outside [0, n).
HRESULT MarkMembers(int32_t n, const HeapArray<uint32_t>& list, HeapArray<uint8_t>& members) noexcept {
    if (!members.reset(n)) {
        return E_OUTOFMEMORY;
    }
    for (int32_t j = 0; j < n; ++j) {
        if (!members.append(0)) {
            return E_OUTOFMEMORY;
        }
    }
    for (const uint32_t facility : list) {
        // The comparison is made unsigned, before the cast to a signed index, so a huge value
        // cannot turn into a negative index. A facility listed twice just sets the same byte
        // again.
        if (facility >= static_cast<uint32_t>(n)) {
            return E_INVALIDARG;
        }
        members[static_cast<int32_t>(facility)] = 1;
    }
    return S_OK;
}

// Keeps the order of the source list and adds to what the target already holds; it does not empty
// it. Facilities are not range-checked here, so each must be below the length of the membership
// bytes.
HRESULT AppendMissing(const HeapArray<uint32_t>& from,
                      const HeapArray<uint8_t>& members,
                      HeapArray<uint32_t>& to) noexcept {
    for (const uint32_t facility : from) {
        if (!members[static_cast<int32_t>(facility)] && !to.append(facility)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// A snapshot of a facility's gain for one round of the construction. It is sorted in place of the
// gain array, which has to stay indexed by facility.
struct GraspCandidate {
    uint32_t facility;
    double gain;
};

// A demand point whose current cost the chosen facility lowered, with the cost before.
struct LoweredCost {
    int32_t demand;
    double before;
};

}  // namespace

// Gives the moves that turn solution a into solution b: with a = {1, 4, 7} and b = {1, 5, 7},
// bNotA is {5} and aNotB is {4}. Two solutions of equal size without duplicates give lists of
// equal length, which the relinking walk relies on.
HRESULT SolutionDifference(int32_t n,
                           const HeapArray<uint32_t>& a,
                           const HeapArray<uint32_t>& b,
                           HeapArray<uint32_t>& bNotA,
                           HeapArray<uint32_t>& aNotB) noexcept {
    HeapArray<uint8_t> inA{HeapArray<uint8_t>::NoBuffer{}};
    HeapArray<uint8_t> inB{HeapArray<uint8_t>::NoBuffer{}};
    HRESULT hr = S_OK;
    // Both lists are validated before the outputs are emptied, so a facility out of range leaves
    // the outputs as they were.
    if (FAILED(hr = MarkMembers(n, a, inA)) || FAILED(hr = MarkMembers(n, b, inB))) {
        return hr;
    }
    bNotA.release();
    aNotB.release();
    if (FAILED(hr = AppendMissing(b, inA, bNotA)) || FAILED(hr = AppendMissing(a, inB, aNotB))) {
        return hr;
    }
    return S_OK;
}

// Distance is the number of chosen facilities that a member lacks: {0, 1, 2, 3, 4} against {0, 1,
// 2, 8, 9} gives 2. The two list outputs may be null, the other four may not.
HRESULT ElitePool::FindFarthest(const HeapArray<uint32_t>& chosen,
                                int32_t n,
                                int32_t* index,
                                int32_t* distance,
                                HeapArray<uint32_t>* insertion,
                                HeapArray<uint32_t>* removal,
                                uint8_t* close,
                                uint8_t* identical) const noexcept {
    if (!index || !distance || !close || !identical) {
        return E_POINTER;
    }
    *close = 0;
    *identical = 0;
    *index = -1;
    *distance = 0;
    if (insertion) {
        insertion->release();
    }
    if (removal) {
        removal->release();
    }
    HeapArray<uint8_t> inChosen{HeapArray<uint8_t>::NoBuffer{}};
    HeapArray<uint8_t> inMember{HeapArray<uint8_t>::NoBuffer{}};
    HRESULT hr = MarkMembers(n, chosen, inChosen);
    // The chosen list is validated even when the pool is empty; in that case the call succeeds
    // with index -1.
    if (FAILED(hr) || members_.count() == 0) {
        return hr;
    }
    // Marking an empty list is used to get n zero bytes, which are then reused for each member in
    // turn.
    if (FAILED(hr = MarkMembers(n, HeapArray<uint32_t>{HeapArray<uint32_t>::NoBuffer{}}, inMember))) {
        return hr;
    }
    // Starting below zero lets even a member at distance 0 set the index, so a successful call on
    // a pool with members gives an index that Offer can use without a check.
    int32_t largest = -1;
    for (int32_t k = 0; k < members_.count(); ++k) {
        const HeapArray<uint32_t>& facilities = members_[k]->facilities;
        for (const uint32_t facility : facilities) {
            if (facility < static_cast<uint32_t>(n)) {
                inMember[static_cast<int32_t>(facility)] = 1;
            }
        }
        int32_t d = 0;
        for (const uint32_t facility : chosen) {
            d += inMember[static_cast<int32_t>(facility)] ? 0 : 1;
        }
        // The strict comparison keeps the first of several members at the same distance.
        if (d > largest) {
            largest = d;
            *index = k;
            if (insertion && FAILED(hr = AppendMissing(facilities, inChosen, *insertion))) {
                return hr;
            }
            if (removal && FAILED(hr = AppendMissing(chosen, inMember, *removal))) {
                return hr;
            }
        }
        // Only the bytes this member set are cleared, which makes the array all zero for the next
        // member without touching all n bytes. The range test has to match the one used for
        // marking.
        for (const uint32_t facility : facilities) {
            if (facility < static_cast<uint32_t>(n)) {
                inMember[static_cast<int32_t>(facility)] = 0;
            }
        }
        if (largest < kEliteCloseDistance) {
            (d == 0 ? *identical : *close) = 1;
            if (insertion) {
                insertion->release();
            }
            if (removal) {
                removal->release();
            }
            if (d == 0) {
                *distance = largest;
                return S_FALSE;
            }
        }
    }
    *distance = largest;
    return S_OK;
}

// Stores its own copy of the solution, so the caller may go on changing the list. S_FALSE reports
// an identical member; S_OK covers both a solution that entered and one turned away for its cost.
HRESULT ElitePool::Offer(int32_t n,
                         int32_t capacity,
                         const HeapArray<uint32_t>& chosen,
                         double cost,
                         LocationAllocationStatistics* statistics) noexcept {
    int32_t index = -1;
    int32_t distance = 0;
    uint8_t close = 0;
    uint8_t identical = 0;
    // The first solution has nothing to be compared with and enters at any cost.
    if (members_.count() > 0) {
        const HRESULT hr = FindFarthest(chosen, n, &index, &distance, nullptr, nullptr, &close, &identical);
        if (FAILED(hr)) {
            return hr;
        }
        if (identical) {
            return S_FALSE;
        }
        // Close to the pool: only a solution cheaper than the farthest member enters.
        if ((distance < kEliteCloseDistance || close) && cost >= members_[index]->cost) {
            return S_OK;
        }
    }
    EliteSolution* entry = platform::mem::New<EliteSolution>();
    if (!entry) {
        return E_OUTOFMEMORY;
    }
    // The entry is complete before the pool is touched, so running out of memory here leaves the
    // members unchanged.
    entry->cost = cost;
    if (FAILED(Copy(chosen, entry->facilities))) {
        platform::mem::Delete(entry);
        return E_OUTOFMEMORY;
    }
    if (members_.count() < capacity) {
        bool appended = false;
        // The method is noexcept, so an exception leaving append would end the process; it is
        // turned into a failed append, and the entry, not yet owned by the pool, is deleted.
        try {
            appended = members_.append(entry);
        } catch (...) {
            appended = false;
        }
        if (!appended) {
            platform::mem::Delete(entry);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // The worst member: the first of greatest cost when that cost is positive, else the first.
    int32_t worst = 0;
    double worstCost = 0.0;
    // For costs 5, 9 and 9 this settles on position 1, as an equal cost does not displace an
    // earlier one.
    for (int32_t k = 0; k < members_.count(); ++k) {
        if (members_[k]->cost > worstCost) {
            worstCost = members_[k]->cost;
            worst = k;
        }
    }
    // The pool owns its members, so the old one is deleted before its slot is overwritten. A
    // reference to a member obtained before the call may be dangling afterwards.
    platform::mem::Delete(members_[worst]);
    members_[worst] = entry;
    if (statistics) {
        ++statistics->eliteReplacements;
    }
    return S_OK;
}

// Returns a position, not a cost: the first of the cheapest members, or -1 for an empty pool.
int32_t ElitePool::Cheapest() const noexcept {
    int32_t cheapest = -1;
    for (int32_t k = 0; k < members_.count(); ++k) {
        if (cheapest < 0 || members_[k]->cost < members_[cheapest]->cost) {
            cheapest = k;
        }
    }
    return cheapest;
}

// The array holds plain pointers, so the members have to be deleted before it is released, or they
// would leak.
void ElitePool::Clear() noexcept {
    for (EliteSolution* member : members_) {
        platform::mem::Delete(member);
    }
    members_.release();
}

// Starts from the required facilities and adds one facility a round until p are chosen, picking
// among those of highest gain. After each pick, only the rows of demand points whose cost fell are
// read again, so the gains stay current without being summed afresh. An alpha of 0 is purely
// greedy; a larger one widens the choice.
HRESULT GraspConstruct(int32_t n,
                       int32_t p,
                       const uint8_t* required,
                       HxCore::RandomGenerator& generator,
                       const HeapArray<DemandRowCursor>& cursors,
                       const HeapArray<FacilityReach>& reach,
                       double alpha,
                       const HeapArray<double>& initialGain,
                       const HeapArray<double>& initialCost,
                       HeapArray<uint32_t>& chosen) noexcept {
    // Stated as a negated range so that NaN is rejected too.
    if (!(alpha >= 0.0 && alpha <= 1.0)) {
        return E_UNEXPECTED;
    }
    const int32_t m = cursors.count();
    // p may not exceed n: this guarantees that each round below finds at least one candidate left,
    // so taking the pick from the list is valid.
    if (n < 1 || p < 1 || p > n || reach.count() < n || initialGain.count() < n || initialCost.count() < m) {
        return E_INVALIDARG;
    }
    HeapArray<uint8_t> flagged{HeapArray<uint8_t>::NoBuffer{}};
    HeapArray<double> gain{HeapArray<double>::NoBuffer{}};
    HeapArray<double> current{HeapArray<double>::NoBuffer{}};
    HeapArray<GraspCandidate> candidates{HeapArray<GraspCandidate>::NoBuffer{}};
    HeapArray<LoweredCost> lowered{HeapArray<LoweredCost>::NoBuffer{}};
    HeapArray<uint32_t> indices{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<double> costs{HeapArray<double>::NoBuffer{}};
    if (!flagged.reset(n) || !gain.reset(n) || !current.reset(m) || !candidates.reset(n) ||
        !chosen.reset(p)) {
        return E_OUTOFMEMORY;
    }
    // Required facilities are only flagged and listed here; gains and costs are not adjusted for
    // them. The initial arrays must therefore already count them as open, as PrepareGrasp
    // arranges.
    for (int32_t j = 0; j < n; ++j) {
        const bool isRequired = required && required[j];
        if (!flagged.append(isRequired ? 1 : 0) || !gain.append(initialGain[j]) ||
            (isRequired && !chosen.append(static_cast<uint32_t>(j)))) {
            return E_OUTOFMEMORY;
        }
    }
    // More required facilities than places cannot be met, so the call fails instead of dropping
    // some.
    if (chosen.count() > p) {
        return E_INVALIDARG;
    }
    for (int32_t u = 0; u < m; ++u) {
        if (!current.append(initialCost[u])) {
            return E_OUTOFMEMORY;
        }
    }
    while (chosen.count() < p) {
        candidates.release();
        for (int32_t j = 0; j < n; ++j) {
            if (!flagged[j] && !candidates.append(GraspCandidate{static_cast<uint32_t>(j), gain[j]})) {
                return E_OUTOFMEMORY;
            }
        }
        // Long runs of equal gains are common; ordering them by facility keeps runs repeatable.
        std::sort(candidates.begin(), candidates.end(), [](const GraspCandidate& a, const GraspCandidate& b) {
            return a.gain != b.gain ? a.gain > b.gain : a.facility < b.facility;
        });
        int32_t pick = 0;
        if (alpha > 0.0) {
            // With 40 candidates and alpha 0.2, last is 8; with alpha 1.0 the product 40 is cut to
            // 39, the last valid position. When alpha is 0 nothing is drawn from the generator and
            // the top candidate is taken.
            const int32_t last =
                std::min(static_cast<int32_t>(candidates.count() * alpha), candidates.count() - 1);
            pick = generator.Integer(0, last);
        }
        const uint32_t f = candidates[pick].facility;
        lowered.release();
        const FacilityReach& entry = reach[static_cast<int32_t>(f)];
        if (entry.reach) {
            // The recorded range is clamped to the demand points present, and the bitmap inside it
            // tells which of them to price. A facility without a bitmap is still chosen, but
            // changes no cost.
            for (int32_t u = std::max(entry.lowest, 0); u <= std::min(entry.highest, m - 1); ++u) {
                if (!entry.reach->test(static_cast<uint32_t>(u))) {
                    continue;
                }
                const double c = cursors[u].store->CursorCost(cursors[u], static_cast<int32_t>(f));
                if (c < current[u]) {
                    // The old cost is saved before it is overwritten, because the gain update
                    // needs both. Points whose cost is merely equalled are not recorded, as no
                    // gain depends on them.
                    if (!lowered.append(LoweredCost{u, current[u]})) {
                        return E_OUTOFMEMORY;
                    }
                    current[u] = c;
                }
            }
        }
        // The gain of a facility for a demand point is what it would save below the point's current cost.
        for (const LoweredCost& change : lowered) {
            const HRESULT hr = ReadStoredRow(cursors[change.demand], indices, costs);
            if (FAILED(hr)) {
                return hr;
            }
            const double now = current[change.demand];
            for (int32_t k = 0; k < indices.count(); ++k) {
                const int32_t j = static_cast<int32_t>(indices[k]);
                if (j >= n) {
                    continue;
                }
                // The old contribution is taken out and the new one put in, each only if positive.
                // For a point that fell from 10 to 6, a facility at cost 4 loses 6 and gets back
                // 2; one at cost 8 loses 2 and gets nothing.
                if (change.before - costs[k] > 0) {
                    gain[j] -= change.before - costs[k];
                }
                if (now - costs[k] > 0) {
                    gain[j] += now - costs[k];
                }
            }
        }
        // The flag keeps the facility out of the later rounds, so no facility is chosen twice.
        flagged[static_cast<int32_t>(f)] = 1;
        if (!chosen.append(f)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Deletes the pool's members and gives back the references held on the progressor and the cancel
// tracker.
LocationAllocationMetaheuristic::~LocationAllocationMetaheuristic() {
    pool_.Clear();
    if (progressor_) {
        progressor_->Release();
    }
    if (cancelTracker_) {
        cancelTracker_->Release();
    }
}

// The reach list and the required flags are kept as pointers, not copied, so they must outlive the
// search. Zero demand points are accepted. A failure part way leaves some members already set, so
// the object should not be run after it.
HRESULT LocationAllocationMetaheuristic::Initialize(int32_t p,
                                                    uint32_t seedBase,
                                                    int32_t iterations,
                                                    int32_t n,
                                                    const uint8_t* required,
                                                    int32_t m,
                                                    const SparseODCostStore* store,
                                                    const HeapArray<FacilityReach>* reach,
                                                    ITrackCancel* cancelTracker) noexcept {
    if (!store || !reach || p < 1 || n < 1 || m < 0 || reach->count() < n) {
        return E_INVALIDARG;
    }
    p_ = p;
    seedBase_ = seedBase;
    iterations_ = iterations;
    facilityCount_ = n;
    reach_ = reach;
    if (!cursors_.reset(m)) {
        return E_OUTOFMEMORY;
    }
    for (int32_t u = 0; u < m; ++u) {
        DemandRowCursor cursor;
        cursor.user = 1.0;
        const HRESULT hr = store->BeginRowScan(cursor, u);
        if (FAILED(hr)) {
            return hr;
        }
        if (!cursors_.append(cursor)) {
            return E_OUTOFMEMORY;
        }
    }
    // A null list means that no facility is required. It is replaced by n zero bytes owned by this
    // object, because later steps index the flags without a null test.
    if (!required) {
        if (!noneRequired_.reset(n)) {
            return E_OUTOFMEMORY;
        }
        for (int32_t j = 0; j < n; ++j) {
            if (!noneRequired_.append(0)) {
                return E_OUTOFMEMORY;
            }
        }
        required = noneRequired_.data();
    }
    required_ = required;
    requiredCount_ =
        static_cast<int32_t>(std::count_if(required, required + n, [](uint8_t v) { return v != 0; }));
    // Initialize may be called again, so references from an earlier call are released before new
    // ones are stored.
    if (cancelTracker_) {
        cancelTracker_->Release();
    }
    if (progressor_) {
        progressor_->Release();
        progressor_ = nullptr;
    }
    cancelTracker_ = cancelTracker;
    if (cancelTracker_) {
        cancelTracker_->AddRef();
        // Only this search steps the progressor while it runs.
        if (SUCCEEDED(cancelTracker_->get_Progressor(&progressor_)) && progressor_) {
            cancelTracker_->putref_Progressor(nullptr);
        }
    }
    // The registry may change the pool size, with the member's present value as the default, but
    // not below 4: a setting of 2 gives 4. Offer relies on a positive capacity when it replaces a
    // member.
    elitePoolSize_ = std::max(4, GetRegInt(kLASolverKey, u"ElitePoolSize", elitePoolSize_));
    return S_OK;
}

// The first iteration is purely greedy and later ones grow more random in steps. With 20
// iterations, iterations 1 to 5 get 0.1, iteration 6 (6 / 20 * 0.4 = 0.12) gets 0.2, iteration 12
// (0.24) gets 0.3 and iteration 19 (0.38) gets 0.4. Runs shorter than 8 use 0.2 throughout after
// the first.
double LocationAllocationMetaheuristic::GraspAlpha(int32_t iteration, int32_t iterations) noexcept {
    if (iteration == 0) {
        return 0.0;
    }
    if (iterations < 8) {
        return 0.2;
    }
    const double done = static_cast<double>(iteration) / iterations * 0.4;
    return done <= 0.1 ? 0.1 : done <= 0.2 ? 0.2 : done <= 0.3 ? 0.3 : 0.4;
}

// The registry numbers differ from those the generator takes: 1 becomes 2, 2 becomes 0, and
// anything else, including the default 0, becomes 1.
int32_t LocationAllocationMetaheuristic::GeneratorKind(int32_t registryType) noexcept {
    switch (registryType) {
        case 1:
            return 2;
        case 2:
            return 0;
        default:
            return 1;
    }
}

// The caller names the statistics field through a member pointer. Times are added to the field, so
// they build up over the iterations; without a statistics object nothing is recorded.
void LocationAllocationMetaheuristic::AddSeconds(double LocationAllocationStatistics::*member,
                                                 int64_t start) const noexcept {
    if (statistics_) {
        statistics_->*member += static_cast<double>(platform::crt::clock() - start) / 1000.0;
    }
}

// Computes the state that each greedy construction starts from. It depends only on the required
// facilities and the costs, so once per run is enough; GraspConstruct copies the arrays and leaves
// them intact.
HRESULT LocationAllocationMetaheuristic::PrepareGrasp() noexcept {
    const int32_t n = facilityCount_;
    const int32_t m = cursors_.count();
    HeapArray<uint32_t> requiredList{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<FacilityAssignment> best{HeapArray<FacilityAssignment>::NoBuffer{}};
    HeapArray<FacilityAssignment> second{HeapArray<FacilityAssignment>::NoBuffer{}};
    HeapArray<uint32_t> indices{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<double> costs{HeapArray<double>::NoBuffer{}};
    HRESULT hr = S_OK;
    if (!requiredList.reset(requiredCount_) || !initialGain_.reset(n) || !initialCost_.reset(m)) {
        return E_OUTOFMEMORY;
    }
    for (int32_t j = 0; j < n; ++j) {
        if (required_[j] && !requiredList.append(static_cast<uint32_t>(j))) {
            return E_OUTOFMEMORY;
        }
    }
    // A demand point starts at its nearest required facility, or at its default when none is required.
    if (requiredCount_ > 0 &&
        FAILED(hr = ComputeBestTwoAssignments(cursors_, requiredList, n, best, second))) {
        return hr;
    }
    for (int32_t u = 0; u < m; ++u) {
        if (!initialCost_.append(requiredCount_ > 0 ? best[u].cost : cursors_[u].rowDefault)) {
            return E_OUTOFMEMORY;
        }
    }
    for (int32_t j = 0; j < n; ++j) {
        if (!initialGain_.append(0.0)) {
            return E_OUTOFMEMORY;
        }
    }
    for (int32_t u = 0; u < m; ++u) {
        if (FAILED(hr = ReadStoredRow(cursors_[u], indices, costs))) {
            return hr;
        }
        for (int32_t k = 0; k < indices.count(); ++k) {
            const int32_t j = static_cast<int32_t>(indices[k]);
            // Only savings count: from a starting cost of 10, a stored cost of 7 adds 3 to the
            // facility's gain and one of 12 adds nothing.
            if (j < n && initialCost_[u] - costs[k] > 0) {
                initialGain_[j] += initialCost_[u] - costs[k];
            }
        }
    }
    return S_OK;
}

// The choice between greedy and random starts is made once and holds for all iterations. Without a
// registry value the cutoff is 2.5% of the facilities, rounded down: 25 for 1,000 facilities, 0
// for 39.
HRESULT LocationAllocationMetaheuristic::Run() noexcept {
    if (facilityCount_ < 1 || !reach_) {
        return E_INVALIDARG;
    }
    const int64_t start = platform::crt::clock();
    const int32_t cutoff =
        GetRegInt(kLASolverKey, u"GRASPCutoff", static_cast<int32_t>(facilityCount_ * 0.025));
    const bool grasp = UsesGrasp(p_, cutoff);
    if (statistics_) {
        statistics_->graspUsed = grasp ? 1 : 0;
    }
    HRESULT hr = S_OK;
    if (grasp && FAILED(hr = PrepareGrasp())) {
        return hr;
    }
    for (int32_t it = 0; it < iterations_; ++it) {
        // Steps fall between iterations, with one more after the loop, so a full run of 10
        // iterations makes 9 + 1 = 10 steps. A failing iteration returns without the last step and
        // without adding to the run time.
        if (it > 0 && progressor_) {
            progressor_->Step();
        }
        bool stop = false;
        if (FAILED(hr = RunIteration(it, grasp, &stop))) {
            return hr;
        }
        if (stop) {
            break;
        }
    }
    if (progressor_) {
        progressor_->Step();
    }
    AddSeconds(&LocationAllocationStatistics::runTime, start);
    return S_OK;
}

// Each iteration makes its own generator, seeded with its number plus one times the base: base 7
// gives 7, 14, 21. Its draws therefore do not depend on how many numbers earlier iterations used.
// The list "current" runs through all the stages, first as the start, then as the improved
// solution.
HRESULT LocationAllocationMetaheuristic::RunIteration(int32_t iteration, bool grasp, bool* stop) noexcept {
    const int32_t kind = GeneratorKind(GetRegInt(kLASolverKey, u"RandomGeneratorType", 0));
    // The seed wraps in 32 bits for large seed bases.
    HxCore::RandomGenerator generator(static_cast<uint32_t>(iteration + 1) * seedBase_, kind);
    HeapArray<uint32_t> current{HeapArray<uint32_t>::NoBuffer{}};
    int64_t clock = platform::crt::clock();
    HRESULT hr = grasp
                     ? GraspConstruct(facilityCount_, p_, required_, generator, cursors_, *reach_,
                                      GraspAlpha(iteration, iterations_), initialGain_, initialCost_, current)
                     : RandomStart(facilityCount_, p_, required_, generator, current);
    // The time is added before the result is checked, so a failed construction is counted too; the
    // later stages do the same.
    AddSeconds(&LocationAllocationStatistics::constructionTime, clock);
    if (FAILED(hr)) {
        return hr;
    }
    LocationAllocationSolution solution(cancelTracker_, statistics_);
    double cost = 0.0;
    clock = platform::crt::clock();
    hr = solution.Initialize(facilityCount_, required_, &cursors_, reach_, current, &cost);
    AddSeconds(&LocationAllocationStatistics::setUpTime, clock);
    if (FAILED(hr)) {
        return hr;
    }
    clock = platform::crt::clock();
    hr = solution.ImproveAndExport(current, &cost);
    AddSeconds(&LocationAllocationStatistics::localSearchTime, clock);
    if (FAILED(hr)) {
        return hr;
    }
    // Relink makes its own offers to the pool. On this path stop stays false, so the coverage test
    // does not end the run early.
    if (relinking_) {
        return Relink(solution, current, &cost);
    }
    // A duplicate comes back as S_FALSE, which is not a failure; the iteration goes on to the
    // coverage test.
    if (FAILED(hr = pool_.Offer(facilityCount_, elitePoolSize_, current, cost, statistics_))) {
        return hr;
    }
    *stop = coverageTarget_ != DBL_MAX && CoversAllDemand(current);
    return S_OK;
}

// Looks for better solutions on the way between the current solution and a pool member. The walk
// starts from the cheaper end, and the better of that end and the walk's result becomes the
// current solution offered to the pool.
HRESULT LocationAllocationMetaheuristic::Relink(LocationAllocationSolution& solution,
                                                HeapArray<uint32_t>& current,
                                                double* cost) noexcept {
    HeapArray<uint32_t> insertion{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<uint32_t> removal{HeapArray<uint32_t>::NoBuffer{}};
    int32_t partner = -1;
    HRESULT hr = S_OK;
    // With an empty pool or p of 4 or less, partner stays -1 and the solution is offered without a
    // walk.
    if (pool_.count() > 0 && p_ > 4) {
        int32_t distance = 0;
        uint8_t near = 0;
        // One byte receives both the close and the identical flag, since either one leads to the
        // same early return.
        if (FAILED(hr = pool_.FindFarthest(current, facilityCount_, &partner, &distance, &insertion, &removal,
                                           &near, &near))) {
            return hr;
        }
        // Close to or the same as a member: neither relinked nor offered.
        if (near) {
            return S_OK;
        }
    }
    if (partner < 0) {
        hr = pool_.Offer(facilityCount_, elitePoolSize_, current, *cost, statistics_);
        return FAILED(hr) ? hr : S_OK;
    }
    // This refers to an entry inside the pool, which a later Offer may delete, so it must not be
    // read after the offer at the end.
    const EliteSolution& guide = pool_[partner];
    if (guide.cost <= *cost) {
        // The partner is at least as good: walk from it towards the current solution.
        int64_t clock = platform::crt::clock();
        // The walk starts from the partner, so it needs a solution object of its own; the one
        // passed in is set up for the current facilities.
        LocationAllocationSolution walker(cancelTracker_, statistics_);
        double partnerCost = 0.0;
        hr = walker.Initialize(facilityCount_, required_, &cursors_, reach_, guide.facilities, &partnerCost);
        AddSeconds(&LocationAllocationStatistics::partnerSetUpTime, clock);
        if (FAILED(hr)) {
            return hr;
        }
        clock = platform::crt::clock();
        // The lists are rebuilt because the direction is reversed: now the current solution's own
        // facilities are inserted and the partner's are removed.
        if (FAILED(hr = SolutionDifference(facilityCount_, guide.facilities, current, insertion, removal))) {
            return hr;
        }
        // Each insertion is matched by a removal so that the number of facilities stays at p;
        // unequal lists mean the two solutions differ in size.
        if (insertion.count() != removal.count()) {
            return E_INVALIDARG;
        }
        walker.ResetSwapCount();
        // The objective is refreshed after the walk, before it is compared with the partner's
        // cost.
        if (FAILED(hr = walker.LocalSearch(insertion, removal)) || FAILED(hr = walker.RefreshObjective())) {
            return hr;
        }
        walker.RecordStatistics();
        const bool better = walker.objective() < partnerCost;
        // If the walk found nothing cheaper, the partner itself becomes the current solution,
        // together with its cost.
        hr = Copy(better ? walker.chosen() : guide.facilities, current);
        *cost = better ? walker.objective() : partnerCost;
        AddSeconds(&LocationAllocationStatistics::relinkingTime, clock);
    } else {
        // The current solution is better: walk from it towards the partner.
        const int64_t clock = platform::crt::clock();
        if (insertion.count() != removal.count()) {
            return E_INVALIDARG;
        }
        // This object has already been through its own local search, so the swap count is
        // restarted for the walk.
        solution.ResetSwapCount();
        if (FAILED(hr = solution.LocalSearch(insertion, removal)) ||
            FAILED(hr = solution.RefreshObjective())) {
            return hr;
        }
        solution.RecordStatistics();
        // A walk that ends no cheaper is dropped: the list and cost still hold the result of the
        // local search.
        if (solution.objective() < *cost) {
            *cost = solution.objective();
            hr = Copy(solution.chosen(), current);
        }
        AddSeconds(&LocationAllocationStatistics::relinkingTime, clock);
    }
    // The first test catches a failed copy from either branch, so a list that was only partly
    // copied is not offered.
    if (FAILED(hr) || FAILED(hr = pool_.Offer(facilityCount_, elitePoolSize_, current, *cost, statistics_))) {
        return hr;
    }
    return S_OK;
}

// Tries each facility alone and takes the one with the least total cost, which needs one pass over
// the demand points per facility. The chosen list, allocation and objective are written only once
// a facility has been found.
HRESULT LocationAllocationMetaheuristic::SolveSingleFacility(HeapArray<FacilityAssignment>& allocation,
                                                             HeapArray<uint32_t>& chosen,
                                                             double* objective) noexcept {
    if (!objective) {
        return E_POINTER;
    }
    const int32_t n = facilityCount_;
    const int32_t m = cursors_.count();
    if (n < 1) {
        return E_UNEXPECTED;
    }
    // The sum includes default costs, while eligible turns true once one point has another cost.
    // With defaults of 100 and costs of 100 and 30, the sum is 130 and the facility is eligible.
    auto total = [&](int32_t k, bool* eligible) {
        double sum = 0.0;
        for (const DemandRowCursor& cursor : cursors_) {
            const double c = cursor.store->CursorCost(cursor, k);
            *eligible = *eligible || c != cursor.rowDefault;
            sum += c;
        }
        return sum;
    };
    int32_t facility = -1;
    double least = 0.0;
    // The first required facility is taken without comparison, even if each demand point has only
    // its default cost there.
    if (requiredCount_ > 0) {
        facility = static_cast<int32_t>(
            std::find_if(required_, required_ + n, [](uint8_t v) { return v != 0; }) - required_);
        bool eligible = false;
        least = total(facility, &eligible);
    } else {
        // A facility no demand point reaches at other than its default cost cannot win, whatever its total.
        for (int32_t k = 0; k < n; ++k) {
            bool eligible = false;
            const double sum = total(k, &eligible);
            // On equal totals the facility with the lower index stays.
            if (eligible && (facility < 0 || sum < least)) {
                facility = k;
                least = sum;
            }
        }
        // Also reached when there are no demand points, because then no facility becomes eligible.
        if (facility < 0) {
            return E_UNEXPECTED;
        }
    }
    if (!chosen.reset(1) || !chosen.append(static_cast<uint32_t>(facility)) || !allocation.reset(m)) {
        return E_OUTOFMEMORY;
    }
    for (const DemandRowCursor& cursor : cursors_) {
        const double c = cursor.store->CursorCost(cursor, facility);
        // A point at its default cost is listed as unassigned with cost 0, yet its default is part
        // of the objective. The allocated costs can therefore add up to less than the objective:
        // 30 against 130 in the case of costs 100 and 30.
        if (!allocation.append(c != cursor.rowDefault ? FacilityAssignment{facility, c}
                                                      : FacilityAssignment{-1, 0.0})) {
            return E_OUTOFMEMORY;
        }
    }
    *objective = least;
    return S_OK;
}

// Answers false when the assignments cannot be computed, so the run simply continues instead of
// failing. With no demand points the answer is true.
bool LocationAllocationMetaheuristic::CoversAllDemand(const HeapArray<uint32_t>& chosen) noexcept {
    HeapArray<FacilityAssignment> best{HeapArray<FacilityAssignment>::NoBuffer{}};
    HeapArray<FacilityAssignment> second{HeapArray<FacilityAssignment>::NoBuffer{}};
    if (FAILED(ComputeBestTwoAssignments(cursors_, chosen, facilityCount_, best, second))) {
        return false;
    }
    for (int32_t u = 0; u < best.count(); ++u) {
        // A point whose best cost is still its row default counts as uncovered, unless that cost
        // equals the target: with target and default both 50, a best cost of 50 is covered.
        if (best[u].cost != coverageTarget_ && best[u].cost == cursors_[u].rowDefault) {
            return false;
        }
    }
    return true;
}

}  // namespace meridane
