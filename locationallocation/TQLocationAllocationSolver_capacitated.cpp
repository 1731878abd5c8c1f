// The capacitated coverage driver of the location-allocation solver: multi-start runs of the capacitated
// coverage engine over the coverage-cost store, greedy starts from the facility scores with a growing
// randomisation, random starts where the greedy one has little to rank, keeping the run that covers the most
// weight and, among equal coverage, costs the least.

#include <cmath>

#include "platform/hxcore/random.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "locationallocation/CapacitatedCoverageEngine.h"
#include "locationallocation/LocationAllocationSolution.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "resources/messages.h"

namespace meridane {

namespace {

// The random generator kind of the starts.
constexpr int32_t kStartGeneratorKind = 2;
// Four generators, seeded 1 x, 2 x, 3 x and 4 x the seed base: one per band of the greedy randomisation, so
// each band draws its own sequence however many runs the others make.
constexpr int32_t kGeneratorCount = 4;

// The engine reports E_OUTOFMEMORY, E_UNEXPECTED and E_INVALIDARG without a message; the driver gives them
// one. Cancellation and the store's errors pass unchanged.
HRESULT CapacitatedError(HRESULT hr) noexcept {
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

// The greedy randomisation of run k of iterations and the generator of its band.
void StartBand(int32_t k, int32_t iterations, double* alpha, int32_t* generator) noexcept {
    const double share = static_cast<double>(k) / static_cast<double>(iterations);
    *generator = share <= 0.4 ? 0 : share <= 0.7 ? 1 : share <= 0.9 ? 2 : 3;
    if (k == 0) {
        *alpha = 0.0;
    } else if (iterations < 8) {
        *alpha = 0.2;
    } else {
        *alpha = 0.1 * static_cast<double>(*generator + 1);
    }
}

// Whether a run's result replaces the kept one: more coverage beyond the tolerance, or the same coverage at
// a smaller cost.
bool Replaces(const CoverageResult& result, const CoverageResult& kept) noexcept {
    if (result.covered > kept.covered + kCapacityTolerance) {
        return true;
    }
    return std::fabs(result.covered - kept.covered) <= kCapacityTolerance && result.cost < kept.cost;
}

}  // namespace

HRESULT TQLocationAllocationSolver::SolveCapacitatedCoverage(ITrackCancel* cancelTracker,
                                                             int32_t iterations,
                                                             uint32_t seedBase,
                                                             int32_t p) noexcept {
    const int32_t n = matrixFacilities_.count();
    const int32_t m = matrixDemandPoints_.count();
    HeapArray<FacilityRecord> facilityRecords{HeapArray<FacilityRecord>::NoBuffer{}};
    HeapArray<DemandPointRecord> demandRecords{HeapArray<DemandPointRecord>::NoBuffer{}};
    HRESULT hr = S_OK;
    if (FAILED(hr = ListFacilityRecords(&facilityRecords)) ||
        FAILED(hr = ListDemandRecords(&demandRecords))) {
        return hr;
    }
    HeapArray<CapacitatedFacility> facilities{HeapArray<CapacitatedFacility>::NoBuffer{}};
    HeapArray<uint8_t> required{HeapArray<uint8_t>::NoBuffer{}};
    HeapArray<double> weights{HeapArray<double>::NoBuffer{}};
    if (!facilities.reset(n) || !required.reset(n) || !weights.reset(m)) {
        return CapacitatedError(E_OUTOFMEMORY);
    }
    int32_t requiredCount = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t isRequired = matrixFacilities_[i].required != 0 ? 1 : 0;
        requiredCount += isRequired;
        (void)required.append(isRequired);
        (void)facilities.append(CapacitatedFacility{isRequired, facilityRecords[i].capacity});
    }
    for (const DemandPointRecord& record : demandRecords) {
        (void)weights.append(record.weight);
    }
    if (p < 1 || p > n || p < requiredCount) {
        return CapacitatedError(E_INVALIDARG);
    }
    // Nothing to rank when the choice is fixed or single: one run from a random start.
    const bool single = p == 1 || p == n || p == requiredCount;
    if (single) {
        iterations = 1;
    }
    PagedTable<CapacitatedFacilityScore> scores;
    if (!single && FAILED(hr = CapacitatedFacilityScores(&coverageCosts_, n, m, facilities.data(),
                                                         weights.data(), scores))) {
        return CapacitatedError(hr);
    }
    HxCore::String text;
    if (!text.FormatMessage(LoadMessageText(kMsgLocating), facilitiesClassName_.c_str())) {
        return CapacitatedError(E_OUTOFMEMORY);
    }
    if (FAILED(hr = SetUpStepProgressor(cancelTracker, iterations, text))) {
        return hr;
    }
    // Only the driver steps the progressor; the engine finds none on the cancellation object.
    if (cancelTracker) {
        (void)cancelTracker->putref_Progressor(nullptr);
    }
    // The seeds wrap in 32 bits for large seed bases.
    HxCore::RandomGenerator generators[kGeneratorCount] = {{seedBase, kStartGeneratorKind},
                                                           {2U * seedBase, kStartGeneratorKind},
                                                           {3U * seedBase, kStartGeneratorKind},
                                                           {4U * seedBase, kStartGeneratorKind}};
    bool kept = false;
    CoverageResult best;
    HeapArray<uint32_t> start{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<CoverageAllocation> allocation{HeapArray<CoverageAllocation>::NoBuffer{}};
    for (int32_t k = 0; k < iterations; ++k) {
        CapacitatedCoverageEngine engine(cancelTracker);
        if (FAILED(hr = engine.Setup(p, n, m, &coverageCosts_, facilityOverlap_.get(), facilities.data(),
                                     weights.data(), nullptr))) {
            return CapacitatedError(hr);
        }
        double alpha = 0.0;
        int32_t g = 0;
        StartBand(k, iterations, &alpha, &g);
        CoverageResult result;
        if (p == 1) {
            hr = engine.SolveSingleFacility(&result);
        } else {
            hr = single || p > n / 2 ? RandomStart(n, p, required.data(), generators[g], start)
                                     : CapacitatedCoverageEngine::Construct(
                                           n, p, required.data(), generators[g], alpha, scores, start);
            if (SUCCEEDED(hr)) {
                hr = engine.Improve(start, &result);
            }
        }
        if (FAILED(hr)) {
            return CapacitatedError(hr);
        }
        if (stepProgressor_) {
            (void)stepProgressor_->Step();
        }
        if (kept && !Replaces(result, best)) {
            continue;
        }
        if (FAILED(hr = engine.ExportBest(&best, chosen, allocation))) {
            return CapacitatedError(hr);
        }
        kept = true;
    }
    if (!kept) {
        return S_OK;
    }
    HeapArray<FacilityAssignment> assignments{HeapArray<FacilityAssignment>::NoBuffer{}};
    if (!assignments.reset(m)) {
        return CapacitatedError(E_OUTOFMEMORY);
    }
    for (const CoverageAllocation& a : allocation) {
        (void)assignments.append(FacilityAssignment{a.facility, a.facility >= 0 ? a.weightedCost : 0.0});
    }
    objective_ = best.cost;
    chosenFacilities_ = std::move(chosen);
    bestAllocation_ = std::move(assignments);
    secondAllocation_.release();
    return S_OK;
}

}  // namespace meridane
