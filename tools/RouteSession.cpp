/*
 * Wraps a route solver object in a session and writes the route settings to it. Create fills both
 * interface pointers or returns no session, so ApplySolverSettings uses them without a check; a
 * session made through the constructor alone lacks them.
 */
#include "tools/RouteSession.h"

namespace meridane::tools {

std::unique_ptr<RouteSession> RouteSession::Create(IUnknown* solver, const RouteSettings& settings) {
    auto session = std::make_unique<RouteSession>(settings);
    session->route_ = QueryOrNull<ITQRouteSolver>(solver);
    session->time_ = QueryOrNull<ITQTimeAwareSolverSettings3>(solver);
    if (!session->Attach(solver) || !session->route_ || !session->time_) {
        return nullptr;
    }
    return session;
}

// The first failing setter stops the chain and its code is returned. Unset optional values are not
// sent, so the solver keeps its own.
HRESULT RouteSession::ApplySolverSettings(const ResolvedSettings& settings) {
    HRESULT hr = route_->put_FindBestSequence(AsVariantBool(settings_.findBestSequence));
    if (SUCCEEDED(hr) && settings_.preserveFirstStop) {
        hr = route_->put_PreserveFirstStop(AsVariantBool(*settings_.preserveFirstStop));
    }
    if (SUCCEEDED(hr) && settings_.preserveLastStop) {
        hr = route_->put_PreserveLastStop(AsVariantBool(*settings_.preserveLastStop));
    }
    if (SUCCEEDED(hr)) {
        hr = route_->put_UseTimeWindows(AsVariantBool(settings_.useTimeWindows));
    }
    if (SUCCEEDED(hr)) {
        hr = time_->put_InputDateTimeFieldsAreUTC(AsVariantBool(settings_.timeWindowsUtc));
    }
    if (SUCCEEDED(hr)) {
        hr = route_->put_CreateTraversalResult(AsVariantBool(settings_.traversal));
    }
    // This value comes from the shared resolved settings, not from RouteSettings.
    if (SUCCEEDED(hr) && settings.options.outputLines) {
        hr = route_->put_OutputLines(static_cast<ULONG>(*settings.options.outputLines));
    }
    return hr;
}

}  // namespace meridane::tools
