/*
 * Binds a session to an OD cost matrix solver and puts the cutoff, destination count and output
 * lines on it. Create must have succeeded before the settings are applied, as od_ is used
 * untested.
 */
#include "tools/ODSession.h"

#include "platform/hxcore/variant.h"

namespace meridane::tools {

std::unique_ptr<ODSession> ODSession::Create(IUnknown* solver) {
    auto session = std::make_unique<ODSession>();
    session->od_ = QueryOrNull<ITQODCostMatrixSolver2>(solver);
    if (!session->Attach(solver) || !session->od_) {
        return nullptr;
    }
    return session;
}

HRESULT ODSession::ApplySolverSettings(const ResolvedSettings& settings) {
    const SolverSettings& options = settings.options;
    // Starts as success, so a command that sets none of these returns S_OK.
    HRESULT hr = S_OK;
    if (options.defaultCutoff) {
        hr = od_->put_DefaultCutoff(HxCore::Variant(*options.defaultCutoff));
    }
    if (SUCCEEDED(hr) && options.targetCount) {
        hr = od_->put_DefaultTargetDestinationCount(
            HxCore::Variant(static_cast<int32_t>(*options.targetCount)));
    }
    if (SUCCEEDED(hr) && options.outputLines) {
        hr = od_->put_OutputLines(*options.outputLines);
    }
    return hr;
}

}  // namespace meridane::tools
