// The market-share drivers of the location-allocation solver: maximize market share (the best share of a
// given number of facilities) and target market share (the fewest facilities whose share reaches the
// target), over the gravity model of MarketShareEngine. Competitors are in every chosen list the engine
// sees; the counts of facilities to locate count only the others.

#include <algorithm>
#include <cmath>

#include "platform/hxcore/random.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/clock.h"

#include "com/error_helpers.h"
#include "locationallocation/LocationAllocationSolution.h"
#include "locationallocation/MarketShareEngine.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "resources/messages.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// The random generator kind of the market-share starts.
constexpr int32_t kStartGeneratorKind = 2;

// The engines report E_OUTOFMEMORY and E_UNEXPECTED without a message; the driver gives them one.
HRESULT MarketShareError(HRESULT hr) noexcept {
    // Codes outside these three, success included, come back unchanged, so a caller can pass on
    // whatever an engine call returned without losing its value.
    switch (hr) {
        case E_OUTOFMEMORY:
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        case E_UNEXPECTED:
            return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
        case E_INVALIDARG:
            return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
        default:
            return hr;
    }
}

// A null tracker means the solve can't be cancelled. A Continue call that fails counts as a stop,
// the same as an answer of VARIANT_FALSE.
bool StopRequested(ITrackCancel* cancelTracker) noexcept {
    if (!cancelTracker) {
        return false;
    }
    VARIANT_BOOL keepGoing = VARIANT_TRUE;
    return FAILED(cancelTracker->Continue(&keepGoing)) || keepGoing == VARIANT_FALSE;
}

// Whether a captured weight reaches the target weight. Shares of the same set summed in another order differ
// in the last bits; without the tolerance a count reaching the best share seen could be refused.
bool ReachesTarget(double captured, double target) noexcept {
    // The tolerance is relative for targets above 1 and absolute below, so a target of 0 still
    // gets some slack. Callers pass DBL_MAX to mean that there is no target to stop at.
    return captured >= target - TQLocationAllocationSolver::kCostTolerance * std::max(1.0, std::fabs(target));
}

// The base-2 logarithm rounded up, as the number of probes to expect from a bisection over n
// counts: 10 counts give 4, and 1 or fewer give 0. It only sizes the progress bar; the bisection
// doesn't depend on it.
int32_t LogSteps(int32_t n) noexcept {
    return n > 1 ? static_cast<int32_t>(std::ceil(std::log(static_cast<double>(n)) / std::log(2.0))) : 0;
}

// Room for the whole list is taken first, so that is the one step whose failure is reported, and
// the results of the appends can be ignored.
bool CopyList(const HeapArray<uint32_t>& from, HeapArray<uint32_t>& to) noexcept {
    if (!to.reset(from.count())) {
        return false;
    }
    for (const uint32_t value : from) {
        (void)to.append(value);
    }
    return true;
}

// A share as text in the user's locale.
HRESULT ShareText(double percent, HxCore::BString& text) noexcept {
    // The conversion happens in place: the variant goes in as a double and comes out holding the
    // text, which it also frees.
    HxCore::Variant value(percent);
    const HRESULT hr = value.ChangeType(VT_BSTR);
    if (FAILED(hr)) {
        return hr;
    }
    // A null BSTR is a valid empty string, but a string view can't be built from a null pointer,
    // hence the separate empty view.
    return text.Assign(value.bstrVal ? std::u16string_view(value.bstrVal) : std::u16string_view());
}

HRESULT AddShareMessage(IGPMessages* messages, uint16_t id, double percent, LONG type) noexcept {
    // Without a message collection there is nowhere to report to, and that is no failure of the
    // solve.
    if (!messages) {
        return S_OK;
    }
    HxCore::BString number;
    HxCore::String text;
    HxCore::BString description;
    HRESULT hr = ShareText(percent, number);
    if (FAILED(hr)) {
        return hr;
    }
    if (!text.FormatMessage(LoadMessageText(id), number.View()) || FAILED(description.Assign(text.View()))) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return AddSolverMessage(messages, static_cast<uint32_t>(S_OK), description, static_cast<uint32_t>(type));
}

}  // namespace

// Fills the cost store with coverage costs for the demand points marked in subset, whatever
// problem type is being solved. It changes cost members that the rest of the solve reads, so the
// caller has to save and restore them, as RefineMarketShareByCoverage does.
HRESULT TQLocationAllocationSolver::EditWeightedCostsForSubset(const HxCore::BitSet& subset) noexcept {
    // The build empties the store first: a row left from an earlier subset would keep its costs.
    const HRESULT hr = BuildWeightedCostStore(zantTQLAPTMaximizeCoverage, &subset);
    if (FAILED(hr)) {
        return hr;
    }
    // Twice the largest cost keeps the mark for an infinite cost clearly apart from real ones:
    // with a largest cost of 40 the mark is 80. It has to follow the build, which renews
    // largestCost_.
    infiniteCost_ = 2.0 * largestCost_;
    return S_OK;
}

// Takes over the result as the solver's current solution. The two lists are moved out, so the
// caller must not read them afterwards, while captured stays readable. A captured value of -1,
// which marks a search without any start, becomes an objective of 0.
void TQLocationAllocationSolver::KeepMarketShareResult(MarketShareResult& result) noexcept {
    objective_ = std::max(result.captured, 0.0);
    chosenFacilities_ = std::move(result.chosen);
    allocationList_ = std::move(result.allocation);
}

// Tries to place the facilities outside the fixed list better by solving a coverage problem over
// the demand points in subset alone. The list that comes out is then scored with the gravity model
// over all demand, so its share can be compared directly with the one the swaps reached. The
// result is filled even when there was nothing to re-locate; it then describes the list passed in.
HRESULT TQLocationAllocationSolver::RefineMarketShareByCoverage(ITrackCancel* cancelTracker,
                                                                const HeapArray<uint32_t>& chosen,
                                                                const HeapArray<uint32_t>& fixed,
                                                                const HeapArray<uint32_t>& subset,
                                                                const HeapArray<double>& weights,
                                                                MarketShareResult* result) noexcept {
    if (!result) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolver);
    }
    const int32_t n = matrixFacilities_.count();
    const int32_t m = matrixDemandPoints_.count();
    HeapArray<uint32_t> located{HeapArray<uint32_t>::NoBuffer{}};
    // The engine's own list is left alone. The copy is also the fallback that gets scored when the
    // coverage step is skipped or its solution is not used.
    if (!CopyList(chosen, located)) {
        return MarketShareError(E_OUTOFMEMORY);
    }
    HRESULT hr = S_OK;
    // Without a demand point to cover every choice covers the same nothing: the list stays.
    if (chosen.count() > fixed.count() && subset.count() > 0) {
        HxCore::BitSet marked;
        if (FAILED(hr = marked.SetSize(m))) {
            return MarketShareError(E_OUTOFMEMORY);
        }
        // The subset holds positions in matrixDemandPoints_, which serve directly as bit numbers;
        // the set is therefore sized by m and not by the length of the subset.
        for (const uint32_t d : subset) {
            marked.Set(d);
        }
        // The coverage build rescales the solver's costs; the market-share edit's values come back after.
        const double multiplier = unreachableMultiplier_;
        const double largest = largestCost_;
        const double infinite = infiniteCost_;
        PMedianResult coverage;
        hr = EditWeightedCostsForSubset(marked);
        // The count asked for is that of the whole list, fixed facilities included, because the
        // fixed ones are handed over as part of the solution.
        if (SUCCEEDED(hr)) {
            hr = SolvePMedian(cancelTracker, 32, static_cast<uint32_t>(n), chosen.count(), &fixed, true,
                              DBL_MAX, &coverage);
        }
        // The values come back before hr is looked at, so a failed or cancelled coverage run can't
        // leave the solver with the wrong scale. Only these three numbers are restored here; the
        // rows of the cost store are not rebuilt.
        unreachableMultiplier_ = multiplier;
        largestCost_ = largest;
        infiniteCost_ = infinite;
        if (FAILED(hr)) {
            return hr;
        }
        // A solution of another size would make the comparison of shares meaningless, since it
        // would locate more or fewer facilities than were asked for. In that case the list passed
        // in is scored instead.
        if (coverage.chosen.count() == chosen.count()) {
            located = std::move(coverage.chosen);
        }
    }
    MarketShareEngine engine(cancelTracker);
    double captured = 0.0;
    if (FAILED(hr = engine.Initialize(n, m, matrixFacilities_.data(), &attractiveness_, weights.data(),
                                      located.data(), located.count(), &captured)) ||
        FAILED(hr = engine.WriteAllocation(result->allocation))) {
        return MarketShareError(hr);
    }
    // These two are set last, when nothing can fail any more. After a failure captured still has
    // the caller's value, although the allocation may already have been written to.
    result->captured = captured;
    result->chosen = std::move(located);
    return S_OK;
}

// Runs up to the given number of random starts with exactly p facilities besides the competitors
// and keeps the best. A start is scored, improved by swaps, then offered a coverage re-location,
// and the better of the two shares counts. The search ends early as soon as a start reaches
// target.
HRESULT TQLocationAllocationSolver::MaximizeMarketShare(ITrackCancel* cancelTracker,
                                                        int32_t iterations,
                                                        uint32_t seedBase,
                                                        int32_t p,
                                                        const HeapArray<double>& weights,
                                                        double target,
                                                        MarketShareResult* result) noexcept {
    if (!result) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, &IID_ITQSolver);
    }
    if (p < 1) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    const int32_t n = matrixFacilities_.count();
    const int32_t m = matrixDemandPoints_.count();
    // The starts draw among the candidates (the facilities that are not competitors), by candidate index.
    HeapArray<uint32_t> candidates{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<uint32_t> competitors{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<uint8_t> required{HeapArray<uint8_t>::NoBuffer{}};
    int32_t requiredCount = 0;
    for (int32_t j = 0; j < n; ++j) {
        const MatrixFacility& facility = matrixFacilities_[j];
        // The candidates and required lists grow together, so required[c] always describes
        // candidates[c]; RandomStart relies on that pairing. Competitors go to their own list and
        // take no part in the draw.
        const bool appended = facility.competitor != 0 ? competitors.append(static_cast<uint32_t>(j))
                                                       : candidates.append(static_cast<uint32_t>(j)) &&
                                                             required.append(facility.required != 0 ? 1 : 0);
        if (!appended) {
            return MarketShareError(E_OUTOFMEMORY);
        }
        requiredCount += facility.competitor == 0 && facility.required != 0 ? 1 : 0;
    }
    // The valid range runs from the required facilities to all candidates: with 6 candidates of
    // which 2 are required, p may be 2 to 6. Below that the required ones would not fit, above it
    // the draw would run out.
    if (p > candidates.count() || p < requiredCount) {
        return MarketShareError(E_INVALIDARG);
    }
    // Nothing to choose: one start is the answer.
    if (p == candidates.count() || p == requiredCount) {
        iterations = 1;
    }
    // Starting at -1 lets the first start be kept even if it captures nothing. If iterations is 0
    // or less, this value is also what the caller gets back, with success.
    result->captured = -1.0;
    HRESULT hr = S_OK;
    HeapArray<uint32_t> drawn{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<uint32_t> start{HeapArray<uint32_t>::NoBuffer{}};
    // The seed depends only on the start number and the base. With a base of 50 the seeds are 50,
    // 100, 150 and so on, so a longer run for the same p begins with the seeds of a shorter one
    // and adds new ones after them.
    for (int32_t k = 0; k < iterations; ++k) {
        // The seed wraps in 32 bits for large seed bases.
        HxCore::RandomGenerator generator(static_cast<uint32_t>(k + 1) * seedBase, kStartGeneratorKind);
        if (FAILED(hr = RandomStart(candidates.count(), p, required.data(), generator, drawn))) {
            return MarketShareError(hr);
        }
        if (!start.reset(drawn.count() + competitors.count())) {
            return MarketShareError(E_OUTOFMEMORY);
        }
        // The draw yields candidate indexes; the engine wants positions in matrixFacilities_, so
        // they are translated here before the competitors are added.
        for (const uint32_t c : drawn) {
            (void)start.append(candidates[static_cast<int32_t>(c)]);
        }
        for (const uint32_t c : competitors) {
            (void)start.append(c);
        }
        MarketShareEngine engine(cancelTracker);
        double captured = 0.0;
        double total = 0.0;
        // The engine is brought up in this order: load the chosen list, prepare it, then compute
        // the attraction from the weights. Only then does ComputeShare have something to sum.
        if (FAILED(hr = engine.Load(n, m, matrixFacilities_.data(), &attractiveness_, start.data(),
                                    start.count())) ||
            FAILED(hr = engine.PrepareChosen()) || FAILED(hr = engine.ComputeAttraction(weights.data()))) {
            return MarketShareError(hr);
        }
        engine.ComputeShare(&captured, &total);
        MarketShareResult refined;
        // A start that already reaches the target needs no improvement. For a target search this
        // skips the costly part, as only the count of facilities matters there.
        if (!ReachesTarget(captured, target)) {
            HeapArray<uint32_t> contested{HeapArray<uint32_t>::NoBuffer{}};
            HeapArray<uint32_t> uncontested{HeapArray<uint32_t>::NoBuffer{}};
            HeapArray<uint32_t> uncontestedDemand{HeapArray<uint32_t>::NoBuffer{}};
            const int64_t swapStart = platform::crt::clock();
            if (FAILED(hr = engine.ImproveBySwaps(&statistics_.swaps))) {
                return MarketShareError(hr);
            }
            // The swaps changed the chosen list, so the share computed before them is out of date.
            // The new value is the one the re-location has to beat.
            engine.ComputeShare(&captured, &total);
            const int64_t relocationStart = platform::crt::clock();
            statistics_.marketShareSwapTime += static_cast<double>(relocationStart - swapStart) / 1000.0;
            // The facilities are sorted by the state after the swaps. The contested ones stay
            // fixed in the re-location, and the uncontested demand is what the others may be moved
            // to cover.
            if (FAILED(hr = engine.ClassifyFacilities(contested, uncontested, uncontestedDemand))) {
                return MarketShareError(hr);
            }
            if (FAILED(hr = RefineMarketShareByCoverage(cancelTracker, engine.chosen(), contested,
                                                        uncontestedDemand, weights, &refined))) {
                return hr;
            }
            statistics_.marketShareRelocationTime +=
                static_cast<double>(platform::crt::clock() - relocationStart) / 1000.0;
        }
        ++statistics_.marketShareStarts;
        if (stepProgressor_) {
            (void)stepProgressor_->Step();
        }
        // The re-location is kept only when it captures more than the swaps' local optimum.
        const bool relocated = refined.captured > captured;
        const double reached = relocated ? refined.captured : captured;
        // The comparison is strict, so among starts with equal shares the earliest is kept.
        if (reached > result->captured) {
            if (relocated) {
                *result = std::move(refined);
            } else {
                // The engine lives only for this round of the loop, so its chosen list has to be
                // copied out and its allocation written before it goes.
                if (!CopyList(engine.chosen(), result->chosen) ||
                    FAILED(hr = engine.WriteAllocation(result->allocation))) {
                    // A failed list copy leaves hr at success, hence the explicit out-of-memory
                    // code for that case.
                    return MarketShareError(FAILED(hr) ? hr : E_OUTOFMEMORY);
                }
                result->captured = captured;
            }
        }
        // Earlier starts fell short of the target, so the one that reaches it has just been kept
        // as the best and the loop can end without another look.
        if (ReachesTarget(reached, target)) {
            break;
        }
    }
    return S_OK;
}

// Looks for the smallest count whose share reaches the target, in two stages. A bisection with
// very short searches finds a rough count, then a walk downwards with growing effort confirms or
// lowers it. The solution is left in the solver's members by KeepMarketShareResult, not returned.
HRESULT TQLocationAllocationSolver::SolveTargetMarketShare(ITrackCancel* cancelTracker,
                                                           int32_t iterations,
                                                           const HeapArray<double>& weights,
                                                           double total) noexcept {
    const int32_t n = matrixFacilities_.count();
    int32_t competitorCount = 0;
    int32_t requiredCount = 0;
    for (const MatrixFacility& facility : matrixFacilities_) {
        competitorCount += facility.competitor != 0 ? 1 : 0;
        requiredCount += facility.competitor == 0 && facility.required != 0 ? 1 : 0;
    }
    const int32_t candidates = n - competitorCount;
    // At least one facility is tried even if none is required, because MaximizeMarketShare refuses
    // a count below 1.
    const int32_t least = std::max(requiredCount, 1);
    // The percentage becomes an amount of weight, the unit of the captured values: 40 percent of a
    // total weight of 250 is 100.
    double target = targetMarketSharePercentage_ * total / 100.0;
    if (StopRequested(cancelTracker)) {
        return E_ABORT;
    }
    if (cancelTracker) {
        (void)cancelTracker->putref_Progressor(nullptr);
    }
    // This happens only when the facilities are all competitors. Nothing can be located, so the
    // objective stays at the 0 that SolveMarketShare set.
    if (candidates < least) {
        return S_OK;
    }
    HRESULT hr = S_OK;
    // These two span both bisections and remember the best probe whether or not it reached the
    // target. They supply the fallback when the target is out of reach.
    double bestCaptured = -1.0;
    int32_t bestCount = 0;
    // The least count whose short searches reach the target over [from, candidates], by bisection. Every
    // count up to all candidates is tried: without competitors the target may need every facility.
    auto bisect = [&](int32_t from, int32_t runs, int32_t first, int32_t* found) -> HRESULT {
        // Counts below lo are taken to fall short and counts above hi to succeed. With counts 2 to
        // 12 and a first probe of 4 that misses, 8 succeeds, 6 misses and 7 succeeds, so 7 is
        // found. The short random searches can misjudge a count, which is why the result is
        // refined later.
        int32_t lo = from;
        int32_t hi = candidates;
        for (int32_t p = first; lo <= hi && p >= 1; p = static_cast<int32_t>((lo + hi) * 0.5)) {
            MarketShareResult result;
            HRESULT failed = MaximizeMarketShare(cancelTracker, runs, static_cast<uint32_t>(n), p, weights,
                                                 target, &result);
            if (FAILED(failed)) {
                return failed;
            }
            if (result.captured > bestCaptured) {
                bestCaptured = result.captured;
                bestCount = p;
            }
            if (!ReachesTarget(result.captured, target)) {
                lo = p + 1;
            } else {
                // After a success hi drops below p, so a later success in the same bisection has a
                // smaller count and may simply replace this one.
                KeepMarketShareResult(result);
                hi = p - 1;
                *found = p;
            }
            if (stepProgressor_) {
                (void)stepProgressor_->Step();
            }
        }
        return S_OK;
    };
    // The first probe lies a fifth of the way up, where searches are cheaper: 5 to 30 gives 10 and
    // not 17. If the range is so short that this falls on the lower end, the midpoint is used, as
    // with 3 to 6, which gives 4.
    int32_t first = static_cast<int32_t>((candidates - least) / 5.0 + least);
    if (first <= least || first > candidates) {
        first = static_cast<int32_t>((least + candidates) * 0.5);
    }
    int32_t found = 0;
    if (FAILED(hr = bisect(least, 1, first, &found))) {
        return hr;
    }
    int32_t refinement = 2;
    if (found == 0) {
        // Out of reach: aim at the best share seen instead, and look again over the upper half with
        // longer searches.
        target = bestCaptured;
        // The first probe captures more than -1, so bestCount is a real count here and the
        // refinement below has a place to start.
        found = bestCount;
        const int32_t half = static_cast<int32_t>(candidates * 0.5);
        // Looking over the upper half can only help if the best count lies above its lower end,
        // and if that end is itself above the least count allowed.
        if (half < bestCount && least < half) {
            HxCore::String text;
            if (!text.FormatMessage(LoadMessageText(kMsgEstimatingFacilityCount),
                                    facilitiesClassName_.c_str(), demandPointsClassName_.c_str())) {
                return MarketShareError(E_OUTOFMEMORY);
            }
            if (cancelTracker && stepProgressor_) {
                (void)cancelTracker->putref_Progressor(stepProgressor_.Get());
            }
            if (FAILED(hr = SetUpStepProgressor(cancelTracker, LogSteps(candidates - half), text))) {
                return hr;
            }
            if (cancelTracker) {
                (void)cancelTracker->putref_Progressor(nullptr);
            }
            int32_t upper = 0;
            if (FAILED(hr = bisect(half, 4, static_cast<int32_t>((half + candidates) * 0.5), &upper))) {
                return hr;
            }
            // The second bisection may settle on a larger count than the one already known, which
            // would be no gain.
            if (upper > 0 && upper < found) {
                found = upper;
            }
            refinement = 8;
        }
    }
    // Downwards from the count found: a count whose search reaches the target is accepted, one that does
    // not is retried with doubled iterations up to the configured count.
    int32_t acceptedCount = -1;
    int32_t acceptedIterations = 0;
    double acceptedCaptured = -1.0;
    bool restarted = false;
    HxCore::String text;
    // With 7 found and 20 iterations configured, 7 is accepted at 2 starts. If 6 misses at 2, 4, 8
    // and 16, doubling again would pass 20, so 7 is run once more with 20 and the loop ends. The
    // effort is not lowered again when p goes down.
    for (int32_t p = found, pass = 1; p >= least && p >= 1; ++pass) {
        if (!text.FormatMessage(LoadMessageText(kMsgRefiningFacilityCount), facilitiesClassName_.c_str(),
                                demandPointsClassName_.c_str(), pass)) {
            return MarketShareError(E_OUTOFMEMORY);
        }
        if (cancelTracker && stepProgressor_) {
            (void)cancelTracker->putref_Progressor(stepProgressor_.Get());
        }
        if (FAILED(hr = SetUpStepProgressor(cancelTracker, refinement, text))) {
            return hr;
        }
        if (cancelTracker) {
            (void)cancelTracker->putref_Progressor(nullptr);
        }
        MarketShareResult result;
        // DBL_MAX turns off the early stop: the starts are all run, to get the best share for this
        // count and not merely one that suffices.
        if (FAILED(hr = MaximizeMarketShare(cancelTracker, refinement, static_cast<uint32_t>(n), p, weights,
                                            DBL_MAX, &result))) {
            return hr;
        }
        // The first count is accepted even if this search misses the target, so that there is a
        // solution to return.
        if (ReachesTarget(result.captured, target) || p == found) {
            // A repeat of the accepted count replaces the stored solution only if its share is at
            // least as good. Equality counts, so that the higher effort is recorded.
            if (p != acceptedCount || result.captured >= acceptedCaptured) {
                statistics_.facilitiesLocated = p;
                acceptedCount = p;
                acceptedIterations = refinement;
                acceptedCaptured = result.captured;
                KeepMarketShareResult(result);
                // An acceptance at the configured effort is final, and no lower count is tried
                // after it.
                if (refinement == iterations) {
                    break;
                }
            }
        } else if (refinement * 2 <= iterations) {
            refinement *= 2;
            continue;
        } else if (!restarted && acceptedCount == found && acceptedIterations < iterations) {
            // Once: the count found again with the configured effort.
            restarted = true;
            refinement = iterations;
            p = found;
            continue;
        } else {
            break;
        }
        --p;
    }
    return S_OK;
}

// Prepares the demand weights, runs the search that fits the problem type and reports the share
// reached as a percentage of all demand weight. Both searches leave their solution in the members,
// from which the output is written later.
HRESULT TQLocationAllocationSolver::SolveMarketShare(ITrackCancel* cancelTracker,
                                                     IGPMessages* messages,
                                                     int32_t iterations) noexcept {
    const bool target = problemType_ == zantTQLAPTTargetMarketShare;
    const int32_t n = matrixFacilities_.count();
    int32_t competitorCount = 0;
    for (const MatrixFacility& facility : matrixFacilities_) {
        competitorCount += facility.competitor != 0 ? 1 : 0;
    }
    objective_ = 0.0;
    HxCore::String text;
    const bool formatted =
        target ? text.FormatMessage(LoadMessageText(kMsgEstimatingFacilityCount),
                                    facilitiesClassName_.c_str(), demandPointsClassName_.c_str())
               : text.FormatMessage(LoadMessageText(kMsgLocating), facilitiesClassName_.c_str());
    if (!formatted) {
        return MarketShareError(E_OUTOFMEMORY);
    }
    // Maximizing steps once per start; the target search is sized by the expected number of
    // bisection probes.
    HRESULT hr =
        SetUpStepProgressor(cancelTracker, target ? LogSteps(n - competitorCount) : iterations, text);
    if (FAILED(hr)) {
        return hr;
    }
    // Only the driver steps the progressor; the engines find none on the cancellation object.
    if (cancelTracker) {
        (void)cancelTracker->putref_Progressor(nullptr);
    }
    HeapArray<double> weights{HeapArray<double>::NoBuffer{}};
    if (!weights.reset(matrixDemandPoints_.count())) {
        return MarketShareError(E_OUTOFMEMORY);
    }
    double total = 0.0;
    // The weights follow the order of matrixDemandPoints_, because the engine looks them up by
    // position. A demand point without a record counts with weight 1.
    for (const MatrixDemandPoint& d : matrixDemandPoints_) {
        DemandPointRecord record;
        const double weight =
            demandRecords_.find(static_cast<uint32_t>(d.objectId), &record) ? record.weight : 1.0;
        (void)weights.append(weight);
        total += weight;
    }
    if (target) {
        if (FAILED(hr = SolveTargetMarketShare(cancelTracker, iterations, weights, total))) {
            return hr;
        }
    } else {
        MarketShareResult result;
        if (FAILED(hr = MaximizeMarketShare(cancelTracker, iterations, static_cast<uint32_t>(n),
                                            numberFacilitiesToLocate_, weights, DBL_MAX, &result))) {
            return hr;
        }
        KeepMarketShareResult(result);
    }
    // A captured weight of 90 out of 250 is a share of 36 percent. Without any demand weight the
    // share is 0, which avoids dividing by zero.
    const double share = total > 0.0 ? objective_ * 100.0 / total : 0.0;
    const bool missed = target && targetMarketSharePercentage_ > share;
    // A missed target gives two warnings, first the share asked for, then the share attained.
    // Otherwise only the attained share is reported, as information.
    if (missed && FAILED(hr = AddShareMessage(messages, kMsgMarketShareNotObtained,
                                              targetMarketSharePercentage_, host::MessageType::kWarning))) {
        return hr;
    }
    return AddShareMessage(messages, kMsgMarketShareAttained, share,
                           missed ? host::MessageType::kWarning : host::MessageType::kInformative);
}

}  // namespace meridane
