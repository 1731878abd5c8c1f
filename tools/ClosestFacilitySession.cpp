/*
 * Binds a solver object to its closest facility interface and passes the chosen settings on to it.
 * Create must succeed first, since applying settings uses the interface pointer without a check.
 */
#include "tools/ClosestFacilitySession.h"

#include "platform/hxcore/variant.h"

namespace meridane::tools {

std::unique_ptr<ClosestFacilitySession> ClosestFacilitySession::Create(
    IUnknown* solver, const ClosestFacilitySettings& settings) {
    auto session = std::make_unique<ClosestFacilitySession>(settings);
    session->closest_ = QueryOrNull<ITQClosestFacilitySolver>(solver);
    // Both the shared attachment and the specific interface are required; otherwise the session is
    // destroyed and null returned.
    if (!session->Attach(solver) || !session->closest_) {
        return nullptr;
    }
    return session;
}

HRESULT ClosestFacilitySession::ApplySolverSettings(const ResolvedSettings& settings) {
    const SolverSettings& options = settings.options;
    // Traversal is set on every call, while the optional values below are sent only when given,
    // leaving the solver's own value otherwise. The first failure skips the remaining setters and
    // is returned.
    HRESULT hr = closest_->put_CreateTraversalResult(AsVariantBool(settings_.traversal));
    if (SUCCEEDED(hr) && options.defaultCutoff) {
        hr = closest_->put_DefaultCutoff(HxCore::Variant(*options.defaultCutoff));
    }
    if (SUCCEEDED(hr) && options.targetCount) {
        hr = closest_->put_DefaultTargetFacilityCount(*options.targetCount);
    }
    if (SUCCEEDED(hr) && settings_.travelDirection) {
        hr = closest_->put_TravelDirection(*settings_.travelDirection);
    }
    if (SUCCEEDED(hr) && options.outputLines) {
        hr = closest_->put_OutputLines(*options.outputLines);
    }
    return hr;
}

}  // namespace meridane::tools
