/*
 * Binds a session to a location-allocation solver and writes the chosen settings to it. Create
 * must succeed first, since ApplySolverSettings uses la_ without testing it. Two sources feed the
 * solver: settings_, fixed when the session was made, and the shared options that arrive with the
 * call.
 */
#include "tools/LocationAllocationSession.h"

#include "platform/hxcore/variant.h"

namespace meridane::tools {

std::unique_ptr<LocationAllocationSession> LocationAllocationSession::Create(
    IUnknown* solver, const LocationAllocationSettings& settings) {
    auto session = std::make_unique<LocationAllocationSession>(settings);
    session->la_ = QueryOrNull<ITQLocationAllocationSolver2>(solver);
    // Both the base class and this one must find their interfaces; otherwise the half-made session
    // is destroyed here and the caller gets null.
    if (!session->Attach(solver) || !session->la_) {
        return nullptr;
    }
    return session;
}

HRESULT LocationAllocationSession::ApplySolverSettings(const ResolvedSettings& settings) {
    const SolverSettings& options = settings.options;
    // The problem type is written on each call, the rest only when set. The first failing put
    // skips those after it and its code is returned; values already put stay on the solver.
    HRESULT hr = la_->put_ProblemType(settings_.problemType);
    if (SUCCEEDED(hr) && settings_.facilitiesToChoose) {
        hr = la_->put_NumberFacilitiesToLocate(*settings_.facilitiesToChoose);
    }
    if (SUCCEEDED(hr) && options.defaultCutoff) {
        hr = la_->put_DefaultCutoff(HxCore::Variant(*options.defaultCutoff));
    }
    if (SUCCEEDED(hr) && settings_.travelDirection) {
        hr = la_->put_TravelDirection(*settings_.travelDirection);
    }
    if (SUCCEEDED(hr) && settings_.impedanceTransformation) {
        hr = la_->put_ImpedanceTransformation(*settings_.impedanceTransformation);
    }
    if (SUCCEEDED(hr) && settings_.transformationParameter) {
        hr = la_->put_TransformationParameter(*settings_.transformationParameter);
    }
    if (SUCCEEDED(hr) && settings_.targetMarketShare) {
        hr = la_->put_TargetMarketSharePercentage(*settings_.targetMarketShare);
    }
    if (SUCCEEDED(hr) && settings_.defaultCapacity) {
        hr = la_->put_DefaultCapacity(*settings_.defaultCapacity);
    }
    if (SUCCEEDED(hr) && options.outputLines) {
        hr = la_->put_OutputLines(static_cast<LONG>(*options.outputLines));
    }
    return hr;
}

}  // namespace meridane::tools
