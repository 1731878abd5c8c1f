// The optimisation drivers of the location-allocation solver: the iteration count of the problem type, the
// p-median driver (minimize weighted impedance and maximize attendance) and the coverage drivers (maximize
// coverage; fewest facilities covering all coverable demand, by a binary search then a refinement; the
// capacitated coverage driver is in TQLocationAllocationSolver_capacitated.cpp), with the
// progressor they step and the clean-up of the stores after them.

#include <algorithm>
#include <cmath>

#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/os/clock.h"

#include "com/error_helpers.h"
#include "locationallocation/LocationAllocationMetaheuristic.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "resources/messages.h"

namespace meridane {

namespace {

// The engines report E_OUTOFMEMORY and E_UNEXPECTED (no facility can be chosen) without a message; the
// driver gives them one. Cancellation and the engines' other errors pass unchanged.
HRESULT DriverError(HRESULT hr) noexcept {
    // Success codes fall through the default branch too, so a caller may wrap a result it has not
    // tested yet, as SolvePMedian does after SolveSingleFacility.
    switch (hr) {
        case E_OUTOFMEMORY:
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        case E_UNEXPECTED:
            return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
        default:
            return hr;
    }
}

// Without a tracker the solve cannot be cancelled and this is false. A failing Continue counts as
// a stop, so a tracker that no longer answers ends the work instead of letting it run on.
bool ShouldStop(ITrackCancel* cancelTracker) noexcept {
    if (!cancelTracker) {
        return false;
    }
    VARIANT_BOOL keepGoing = VARIANT_TRUE;
    return FAILED(cancelTracker->Continue(&keepGoing)) || keepGoing == VARIANT_FALSE;
}

// The base-2 logarithm rounded up, about the number of halvings a bisection over n counts takes;
// it sizes the progress range only. For n = 100 the logarithm is 6.64, which gives 7; for n of 1
// or less it is 0.
int32_t LogSteps(int32_t n) noexcept {
    return n > 1 ? static_cast<int32_t>(std::ceil(std::log(static_cast<double>(n)) / std::log(2.0))) : 0;
}

}  // namespace

// Picks the registry value that belongs to the problem type and raises it to a lower bound before
// handing it out unsigned. The count is written only on success, so a caller must not read it
// after a failure.
HRESULT TQLocationAllocationSolver::LocationAllocationIterations(int32_t p, uint32_t* count) noexcept {
    if (!count) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolver);
    }
    // Only the sign of p matters here; no branch below makes the count depend on it. The driver
    // passes 0 for the types that find the number of facilities themselves.
    if (p < 0) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    // In 64 bits: a 32-bit product wraps on large problems and would pick the small-problem defaults.
    const int64_t cells = static_cast<int64_t>(matrixFacilities_.count()) * matrixDemandPoints_.count();
    // The bound is applied while the value is still signed: with a floor of 8 a stored -5 gives 8,
    // where casting first would turn it into a huge count.
    auto atLeast = [](int32_t value, int32_t floor) {
        return static_cast<uint32_t>(std::max(value, floor));
    };
    switch (problemType_) {
        case zantTQLAPTMinimizeWeightedImpedance:
            *count = atLeast(GetRegInt(kLASolverKey, u"MinimizeWeightedImpedanceIterations", 128), 8);
            return S_OK;
        case zantTQLAPTMaximizeCoverage:
            *count = atLeast(GetRegInt(kLASolverKey, u"MaximizeCoverageIterations", 128), 8);
            return S_OK;
        case zantTQLAPTMaximizeCoverageMinimizeFacilities:
            *count = atLeast(GetRegInt(kLASolverKey, u"MinimizeFacilitiesIterations", 128), 8);
            return S_OK;
        case zantTQLAPTMaximizeAttendance:
            *count = atLeast(GetRegInt(kLASolverKey, u"MaximizeAttendanceIterations", 128), 8);
            return S_OK;
        // The size changes only the default, not a stored value. 100 facilities by 99 demand
        // points make 9,900 cells and get 64; 100 by 100 make 10,000 and get 8.
        case zantTQLAPTMaximizeMarketShare:
            *count =
                atLeast(GetRegInt(kLASolverKey, u"MaximizeMarketShareIterations", cells < 10000 ? 64 : 8), 1);
            return S_OK;
        case zantTQLAPTTargetMarketShare:
            *count =
                atLeast(GetRegInt(kLASolverKey, u"TargetMarketShareIterations", cells < 10000 ? 64 : 8), 1);
            return S_OK;
        // Larger problems get fewer runs by default: 2,000 facilities by 1,500 demand points are
        // 3,000,000 cells, above the second bound but not the first, so 32.
        case zantTQLAPTMaximizeCapacitatedCoverage:
            // Taken as stored, but at least one run: 0 would leave no solution and a negative value, read
            // unsigned, billions of runs.
            *count = atLeast(GetRegInt(kLASolverKey, u"CapacitatedCoveringIterations",
                                       cells > 4000000   ? 16
                                       : cells > 2000000 ? 32
                                                         : 64),
                             1);
            return S_OK;
        default:
            return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
}

// Fetches the tracker's progressor into stepProgressor_ and sets its range so that one Step per
// iteration fills it. Without a tracker it returns S_FALSE, which callers testing FAILED take as
// leave to go on.
HRESULT TQLocationAllocationSolver::SetUpStepProgressor(ITrackCancel* cancelTracker,
                                                        int32_t steps,
                                                        std::u16string_view text) noexcept {
    if (!cancelTracker) {
        return S_FALSE;
    }
    // The old progressor is dropped first, so that a failed or empty fetch does not leave a stale
    // one for SolveCoverage to step.
    stepProgressor_.Reset();
    HRESULT hr = cancelTracker->get_Progressor(stepProgressor_.GetAddressOf());
    // The result may be a success here: a tracker that has no progressor is no error. Users of
    // stepProgressor_ therefore test it before each call.
    if (FAILED(hr) || !stepProgressor_) {
        return hr;
    }
    if (!text.empty() && FAILED(hr = stepProgressor_->put_Message(HxCore::BString(text)))) {
        return hr;
    }
    if (FAILED(hr = stepProgressor_->put_MinRange(0)) || FAILED(hr = stepProgressor_->put_MaxRange(steps)) ||
        FAILED(hr = stepProgressor_->put_Position(0)) || FAILED(hr = stepProgressor_->put_StepValue(1)) ||
        FAILED(hr = stepProgressor_->Show())) {
        return hr;
    }
    return S_OK;
}

// Gives the tracker its progressor back, which matters because SolveCoverage detaches it, then
// hides it and drops the solver's own reference. The hand-back must come before the Reset, which
// leaves nothing to return.
void TQLocationAllocationSolver::ReturnStepProgressor(ITrackCancel* cancelTracker) noexcept {
    if (cancelTracker && stepProgressor_) {
        (void)cancelTracker->putref_Progressor(stepProgressor_.Get());
        (void)stepProgressor_->Hide();
    }
    stepProgressor_.Reset();
}

// The arrays are moved, so the result is spent afterwards. Objective, chosen facilities and both
// allocations are replaced together, because they describe one and the same answer and must not be
// mixed with those of an earlier one.
void TQLocationAllocationSolver::KeepPMedianResult(PMedianResult& result) noexcept {
    objective_ = result.objective;
    chosenFacilities_ = std::move(result.chosen);
    bestAllocation_ = std::move(result.best);
    secondAllocation_ = std::move(result.second);
}

// Runs one search for p facilities over weightedCosts_ and facilityReach_, takes the cheapest
// solution of its pool and works out each demand point's best two facilities from it. The answer
// goes to result and not to the members, so that SolveCoverage can throw away an attempt that does
// not cover; only the statistics are written directly.
HRESULT TQLocationAllocationSolver::SolvePMedian(ITrackCancel* cancelTracker,
                                                 int32_t iterations,
                                                 uint32_t seedBase,
                                                 int32_t p,
                                                 const HeapArray<uint32_t>* fixed,
                                                 bool useElitePool,
                                                 double coverageTarget,
                                                 PMedianResult* result) noexcept {
    const int32_t n = matrixFacilities_.count();
    const int32_t m = matrixDemandPoints_.count();
    HeapArray<uint8_t> required{HeapArray<uint8_t>::NoBuffer{}};
    if (!required.reset(n)) {
        return DriverError(E_OUTOFMEMORY);
    }
    // The count serves the shortcut below, where p equal to the number of required facilities
    // leaves no choice. With a list in fixed, the facilities' own required flags are ignored and
    // that shortcut is not taken.
    int32_t requiredCount = 0;
    for (int32_t j = 0; j < n; ++j) {
        const bool isRequired =
            fixed ? std::find(fixed->begin(), fixed->end(), static_cast<uint32_t>(j)) != fixed->end()
                  : matrixFacilities_[j].required != 0;
        requiredCount += isRequired ? 1 : 0;
        if (!required.append(isRequired ? 1 : 0)) {
            return DriverError(E_OUTOFMEMORY);
        }
    }
    // Nothing to choose: one iteration finds the only answer.
    if (p == n || (!fixed && p == requiredCount)) {
        iterations = 1;
    }
    LocationAllocationMetaheuristic search;
    HRESULT hr = search.Initialize(p, seedBase, iterations, n, required.data(), m, &weightedCosts_,
                                   &facilityReach_, cancelTracker);
    if (FAILED(hr)) {
        return DriverError(hr);
    }
    search.set_relinking(useElitePool);
    search.set_coverage_target(coverageTarget);
    search.set_statistics(&statistics_);
    statistics_.elitePoolSize = static_cast<uint32_t>(search.elite_pool_size());
    // DBL_MAX stands for no answer yet; LocationAllocationDriver compares against it before it
    // keeps a result.
    result->objective = DBL_MAX;
    // A single facility needs no pool and no Run. There can be no second-best facility either, so
    // that allocation is released instead of keeping what the caller's result held before.
    if (p == 1) {
        hr = search.SolveSingleFacility(result->best, result->chosen, &result->objective);
        result->second.release();
        return DriverError(hr);
    }
    // The statistics are shared by the repeated searches of SolveCoverage, so just the growth of
    // runTime is added to the total. With 2.0 before, 3.5 after and 250 clock ticks for the
    // assignments, totalTime grows by 1.5 + 0.25 = 1.75.
    const double runBefore = statistics_.runTime;
    if (FAILED(hr = search.Run())) {
        return DriverError(hr);
    }
    // A negative index means the pool holds no solution, and it must be caught before it is used
    // as a subscript.
    const int32_t cheapest = search.pool().Cheapest();
    if (cheapest < 0) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    const int64_t start = platform::crt::clock();
    // This refers into the pool owned by search, so the facilities are copied out before search
    // goes out of scope.
    const EliteSolution& answer = search.pool()[cheapest];
    if (!result->chosen.reset(answer.facilities.count())) {
        return DriverError(E_OUTOFMEMORY);
    }
    for (const uint32_t facility : answer.facilities) {
        if (!result->chosen.append(facility)) {
            return DriverError(E_OUTOFMEMORY);
        }
    }
    // Every demand point's allocation is kept or the solve fails: none is dropped for want of memory.
    if (FAILED(hr = ComputeBestTwoAssignments(search.cursors(), result->chosen, n, result->best,
                                              result->second))) {
        return DriverError(hr);
    }
    result->objective = answer.cost;
    statistics_.totalTime +=
        statistics_.runTime - runBefore + static_cast<double>(platform::crt::clock() - start) / 1000.0;
    return S_OK;
}

// Tells whether each demand point is served within its limit, judged on the raw matrix cost and
// not on the stored weighted one. Finding an uncovered point is a success with covers false; a
// failure code means the test could not be made. Entry k of best must belong to demand point k of
// the matrix.
HRESULT TQLocationAllocationSolver::AllocationCoversDemand(const HeapArray<FacilityAssignment>& best,
                                                           bool* covers) noexcept {
    *covers = false;
    HeapArray<DemandPointRecord> demand{HeapArray<DemandPointRecord>::NoBuffer{}};
    HRESULT hr = S_OK;
    // The records are fetched for their cutoffs, which are compared for this problem type alone;
    // for another type the list stays empty.
    if (problemType_ == zantTQLAPTMaximizeCoverageMinimizeFacilities &&
        FAILED(hr = ListDemandRecords(&demand))) {
        return hr;
    }
    for (int32_t k = 0; k < best.count(); ++k) {
        // A pruned demand point keeps the coverage limit as its cost and counts as covered.
        if (best[k].cost == coverageCostLimit_) {
            continue;
        }
        // A negative facility marks a demand point with no assignment, and it could not be used to
        // index matrixFacilities_ either.
        if (best[k].facility < 0) {
            return S_OK;
        }
        double cost = infiniteCost_;
        if (FAILED(hr = ReadPairCost(best[k].facility, k, &cost))) {
            return hr;
        }
        if (cost < 0.0) {
            return S_OK;
        }
        // A cost over the cutoff by no more than the tolerance still counts as covered, so
        // rounding in the path cost does not turn a facility down.
        if (problemType_ == zantTQLAPTMaximizeCoverageMinimizeFacilities && k < demand.count() &&
            cost > demand[k].cutoff + kCostTolerance) {
            return S_OK;
        }
    }
    *covers = true;
    return S_OK;
}

// With a given count one pass of the loop at the end is enough. For the fewest facilities, short
// searches first bisect for a covering count, then the loop searches harder and walks p down by
// one after each covering answer. Each accepted answer overwrites the one before, so the members
// end with the smallest count that was shown to cover.
HRESULT TQLocationAllocationSolver::SolveCoverage(ITrackCancel* cancelTracker, int32_t iterations) noexcept {
    const bool fewest = problemType_ == zantTQLAPTMaximizeCoverageMinimizeFacilities;
    const int32_t n = matrixFacilities_.count();
    HxCore::String text;
    const bool formatted =
        fewest ? text.FormatMessage(LoadMessageText(kMsgEstimatingFacilityCount),
                                    facilitiesClassName_.c_str(), demandPointsClassName_.c_str())
               : text.FormatMessage(LoadMessageText(kMsgLocating), facilitiesClassName_.c_str());
    if (!formatted) {
        return DriverError(E_OUTOFMEMORY);
    }
    HRESULT hr = SetUpStepProgressor(cancelTracker, fewest ? LogSteps(n) : iterations, text);
    if (FAILED(hr)) {
        return hr;
    }
    // The tracker goes into the searches, so its progressor is detached for the bisection, where
    // the loop below makes one step per midpoint itself. The reference in stepProgressor_ keeps it
    // alive.
    if (cancelTracker) {
        (void)cancelTracker->putref_Progressor(nullptr);
    }
    int32_t requiredCount = 0;
    for (const MatrixFacility& facility : matrixFacilities_) {
        requiredCount += facility.required ? 1 : 0;
    }
    // No count below the number of required facilities is tried, and none below one.
    const int32_t lo = std::max(requiredCount, 1);
    int32_t p = numberFacilitiesToLocate_;
    int32_t refinement = iterations;
    if (fewest) {
        if (ShouldStop(cancelTracker)) {
            return E_ABORT;
        }
        // The least p whose short search covers all coverable demand, by bisection.
        int32_t low = lo;
        int32_t high = n;
        int32_t covering = -1;
        while (low <= high) {
            // The half is cut off: low 3 and high 8 give 5.5 and so 5.
            const int32_t mid = static_cast<int32_t>((low + high) * 0.5);
            // Taking all n facilities needs no search. This is reached when no smaller count
            // covered: with n = 4 and low 1, counts 2 and 3 fail, low becomes 4 and the loop ends
            // with high still 4.
            if (mid == n || mid == 0) {
                break;
            }
            PMedianResult result;
            // The seed is made from n and mid, so it changes with the count tried; the unsigned
            // product wraps where a signed one would overflow. These trial searches run 32
            // iterations without the elite pool's relinking.
            if (FAILED(hr = SolvePMedian(cancelTracker, 32,
                                         static_cast<uint32_t>(n) * static_cast<uint32_t>(mid), mid, nullptr,
                                         false, coverageCostLimit_, &result))) {
                return hr;
            }
            bool covers = false;
            if (FAILED(hr = AllocationCoversDemand(result.best, &covers))) {
                return hr;
            }
            // A covering count sends the bisection lower and any other sends it higher, as if more
            // facilities never covered less. The searches are heuristic and can miss a covering
            // set, which is why the refinement below tests again.
            if (covers) {
                KeepPMedianResult(result);
                covering = mid;
                high = mid - 1;
            } else {
                low = mid + 1;
            }
            if (stepProgressor_) {
                (void)stepProgressor_->Step();
            }
        }
        // The kept allocation decides the starting count. If no midpoint covered, high was never
        // moved and p starts at n.
        bool stillCovers = false;
        if (covering > 0 && FAILED(hr = AllocationCoversDemand(bestAllocation_, &stillCovers))) {
            return hr;
        }
        p = covering > 0 && stillCovers ? covering : high;
        refinement = 32;
    }
    for (int32_t pass = 1; p >= lo; ++pass) {
        // This must precede SetUpStepProgressor, which asks the tracker for its progressor and
        // would otherwise not get back the one detached above.
        if (cancelTracker && stepProgressor_) {
            (void)cancelTracker->putref_Progressor(stepProgressor_.Get());
        }
        const bool passText =
            fewest ? text.FormatMessage(LoadMessageText(kMsgRefiningFacilityCount),
                                        facilitiesClassName_.c_str(), demandPointsClassName_.c_str(), pass)
                   : text.FormatMessage(LoadMessageText(kMsgLocating), facilitiesClassName_.c_str());
        if (!passText) {
            return DriverError(E_OUTOFMEMORY);
        }
        if (FAILED(hr = SetUpStepProgressor(cancelTracker, refinement, text))) {
            return hr;
        }
        PMedianResult result;
        if (FAILED(hr = SolvePMedian(cancelTracker, refinement, static_cast<uint32_t>(n), p, nullptr, true,
                                     DBL_MAX, &result))) {
            return hr;
        }
        // With a given count the best answer stands whether it covers or not. With p equal to n
        // there are no more facilities to add, so the coverage test is skipped too.
        bool accept = !fewest || p == n;
        if (!accept && FAILED(hr = AllocationCoversDemand(result.best, &accept))) {
            return hr;
        }
        if (!accept) {
            // Not covering: retry the same count with more iterations, up to the configured count.
            if (refinement < iterations) {
                // The same p is tried again and pass still goes up. The last doubling may go past
                // the configured count: with 100 the tries use 32, 64 and 128. The raised value
                // also stays in force for smaller counts of p.
                refinement *= 2;
                continue;
            }
            break;
        }
        statistics_.facilitiesLocated = p;
        KeepPMedianResult(result);
        if (!fewest) {
            break;
        }
        --p;
    }
    return S_OK;
}

// Settles the iteration count, clears the statistics and hands over to the solver of the problem
// type. The cost stores must already be built, since the searches read them and nothing here fills
// them.
HRESULT TQLocationAllocationSolver::LocationAllocationDriver(ITrackCancel* cancelTracker,
                                                             IGPMessages* messages) noexcept {
    const bool noCount = problemType_ == zantTQLAPTMaximizeCoverageMinimizeFacilities ||
                         problemType_ == zantTQLAPTTargetMarketShare;
    // A type that finds its own count starts from 0, which passes the sign test of the iteration
    // count and leaves facilitiesLocated at 0 until its solver sets it.
    const int32_t p = noCount ? 0 : numberFacilitiesToLocate_;
    HRESULT hr = LocationAllocationIterations(p, &iterationCount_);
    if (FAILED(hr)) {
        return hr;
    }
    // The totals are added to during the solve, so without a fresh start they would carry over
    // from the last one.
    statistics_ = LocationAllocationStatistics{};
    statistics_.facilitiesLocated = p;
    // Capped at the largest signed value, so that the cast cannot come out negative.
    const int32_t iterations = static_cast<int32_t>(std::min<uint32_t>(iterationCount_, 0x7FFFFFFF));
    switch (problemType_) {
        case zantTQLAPTMinimizeWeightedImpedance:
        case zantTQLAPTMaximizeAttendance: {
            HxCore::String text;
            if (!text.FormatMessage(LoadMessageText(kMsgLocating), facilitiesClassName_.c_str())) {
                return DriverError(E_OUTOFMEMORY);
            }
            if (FAILED(hr = SetUpStepProgressor(cancelTracker, iterations, text))) {
                return hr;
            }
            PMedianResult result;
            hr = SolvePMedian(cancelTracker, iterations, static_cast<uint32_t>(matrixFacilities_.count()),
                              numberFacilitiesToLocate_, nullptr, true, DBL_MAX, &result);
            // An objective still at DBL_MAX means no solution was found, and the members then keep
            // what they held. Attendance objectives are sums of negative costs and pass this test
            // as well.
            if (SUCCEEDED(hr) && result.objective < DBL_MAX) {
                KeepPMedianResult(result);
            }
            return hr;
        }
        case zantTQLAPTMaximizeCoverage:
        case zantTQLAPTMaximizeCoverageMinimizeFacilities:
            return SolveCoverage(cancelTracker, iterations);
        case zantTQLAPTMaximizeMarketShare:
        case zantTQLAPTTargetMarketShare:
            return SolveMarketShare(cancelTracker, messages, iterations);
        case zantTQLAPTMaximizeCapacitatedCoverage:
            return SolveCapacitatedCoverage(cancelTracker, iterations,
                                            static_cast<uint32_t>(matrixFacilities_.count()),
                                            numberFacilitiesToLocate_);
        default:
            return E_UNEXPECTED;
    }
}

// The reach maps go through FreeFacilityReach because the array holds plain pointers, and emptying
// it alone would leak them.
void TQLocationAllocationSolver::ReleaseSolveMatrices() noexcept {
    weightedCosts_.Clear();
    attractiveness_.Clear();
    FreeFacilityReach();
    facilityOverlap_.reset();
}

}  // namespace meridane
