/*
 * Drives a vehicle-routing solver through ITQVRPSolver on top of the shared solver session. Create
 * binds the session to the solver object, ApplySolverSettings pushes the settings that were given,
 * and Solve hands over an external matrix, if there is one, before the base class solves.
 * ApplySolverSettings also stores the impedance name that Solve needs to build the matrix, so it
 * has to run before Solve.
 */
#include "tools/VRPSession.h"

namespace meridane::tools {

namespace {

// The top bit is set, so as a signed HRESULT the value is negative and FAILED is true for it.
constexpr HRESULT kPreAssignedViolations = static_cast<HRESULT>(0x800450DB);
// InternalODCostMatrixType: no internal matrix.
constexpr LONG kNoInternalMatrix = 0;

}  // namespace

std::unique_ptr<VRPSession> VRPSession::Create(IUnknown* solver,
                                               const VRPSettings& settings,
                                               std::optional<double> defaultDate) {
    auto session = std::make_unique<VRPSession>(settings, defaultDate);
    session->vrp_ = QueryOrNull<ITQVRPSolver>(solver);
    // ApplySolverSettings and Solve use vrp_ without a null check, so an object lacking the
    // interface has to be turned away here.
    if (!session->Attach(solver) || !session->vrp_) {
        return nullptr;
    }
    return session;
}

bool VRPSession::KeepsOutputOf(HRESULT hr) const {
    return hr == kPreAssignedViolations;
}

HRESULT VRPSession::Solve(ISolveContext* context,
                          IGPMessages* messages,
                          ITrackCancel* cancel,
                          VARIANT_BOOL* partial) {
    if (settings_.matrix) {
        const ComPtr<ITQODCostMatrix> matrix =
            BuildExternalMatrix(context, *settings_.matrix, impedance_, settings_.maker);
        HRESULT hr = vrp_->put_InternalODCostMatrixType(kNoInternalMatrix);
        // The || sets the external matrix only after the internal one was switched off; if either
        // call fails, its code is returned and the base solve is not started.
        if (FAILED(hr) || FAILED(hr = vrp_->putref_ExternalODCostMatrix(matrix.Get()))) {
            return hr;
        }
    }
    return TQSolverSession::Solve(context, messages, cancel, partial);
}

HRESULT VRPSession::ApplySolverSettings(const ResolvedSettings& settings) {
    impedance_ = settings.impedance;
    HRESULT hr = S_OK;
    // The first failure skips the remaining setters but undoes nothing: if put_CapacityCount
    // fails, units and default date are already on the solver and the penalty factors are not.
    if (settings_.timeFieldUnits) {
        hr = vrp_->put_TimeFieldUnits(*settings_.timeFieldUnits);
    }
    if (SUCCEEDED(hr) && settings_.distanceFieldUnits) {
        hr = vrp_->put_DistanceFieldUnits(*settings_.distanceFieldUnits);
    }
    if (SUCCEEDED(hr) && defaultDate_) {
        hr = vrp_->put_DefaultDate(*defaultDate_);
    }
    if (SUCCEEDED(hr) && settings_.capacityCount) {
        hr = vrp_->put_CapacityCount(*settings_.capacityCount);
    }
    if (SUCCEEDED(hr) && settings_.timeWindowViolationPenaltyFactor) {
        hr = vrp_->put_TimeWindowViolationPenaltyFactor(*settings_.timeWindowViolationPenaltyFactor);
    }
    if (SUCCEEDED(hr) && settings_.excessTransitTimePenaltyFactor) {
        hr = vrp_->put_ExcessTransitTimePenaltyFactor(*settings_.excessTransitTimePenaltyFactor);
    }
    // Unlike the values above, this one comes from the resolved settings passed in, not from
    // settings_.
    if (SUCCEEDED(hr) && settings.options.outputLines) {
        hr = vrp_->put_OutputLines(static_cast<LONG>(*settings.options.outputLines));
    }
    return hr;
}

}  // namespace meridane::tools
