// The skeleton every solve runs through: argument checks, a snapshot transaction around the solve, the
// network locations made to fit the network, the derived body, and the context's post-solve notifications.
// A failing step's error information is taken from the thread before the clean-up and given back after it,
// so that the caller reads the message of the step that failed. And the navigator a host asks for.

#include "host/interfaces/solver_contract.h"
#include "platform/com/errorinfo.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/TQSolver.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "solver/interfaces/navigator.h"

namespace meridane {

namespace {

constexpr HRESULT kNullContext = static_cast<HRESULT>(0x80045046);
constexpr HRESULT kNullMessages = static_cast<HRESULT>(0x80045047);
constexpr HRESULT kNullPartialSolution = static_cast<HRESULT>(0x80045048);
// The largest deviation from straight on, in degrees, that the navigator follows.
constexpr double kNavigatorAngleTolerance = 30.0;

// The thread's error information, held across a clean-up and given back.
class KeptErrorInfo {
public:
    KeptErrorInfo() noexcept { (void)GetErrorInfo(0, error_.GetAddressOf()); }

    void Restore() noexcept {
        if (error_) {
            (void)SetErrorInfo(0, error_.Get());
        }
    }

private:
    ComPtr<IErrorInfo> error_;
};

}  // namespace

HRESULT TQSolver::ExecuteSolve(ISolveContext* context,
                               IGPMessages* messages,
                               ITrackCancel* cancelTracker,
                               VARIANT_BOOL* isPartialSolution) noexcept {
    HRESULT hr = ClearSolverError();
    if (FAILED(hr)) {
        return hr;
    }
    if (!context) {
        return RaiseSolverErrorById(kNullContext, kMsgNullContext, &IID_ITQSolver);
    }
    if (!messages) {
        return RaiseSolverErrorById(kNullMessages, kMsgNullMessages, &IID_ITQSolver);
    }
    if (!isPartialSolution) {
        return RaiseSolverErrorById(kNullPartialSolution, kMsgNullIsPartialSolution, &IID_ITQSolver);
    }
    ComPtr<ITransactionInSnapshotIsolationModeImpl> transaction;
    if (FAILED(hr = CreateRunningInstance(CLSID_TransactionInSnapshotIsolationMode, &transaction))) {
        return hr;
    }
    if (FAILED(hr = transaction->Begin(context))) {
        return hr;
    }
    *isPartialSolution = VARIANT_FALSE;

    ComPtr<ILocator> locator;
    ComPtr<ILocatingSwitch> locatingSwitch;
    if (SUCCEEDED(context->get_Locating(locator.GetAddressOf())) && locator) {
        (void)locator->QueryInterface(IID_PPV_ARGS(locatingSwitch.GetAddressOf()));
    }
    VARIANT_BOOL savedSwitch = VARIANT_TRUE;
    if (locatingSwitch) {
        (void)locatingSwitch->get_CheckExisting(&savedSwitch);
        (void)locatingSwitch->put_CheckExisting(VARIANT_TRUE);
    }
    const ULONG savedHash = networkBuildHash_;
    ComPtr<ISolveContextEdit> edit;
    (void)context->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf()));

    hr = PrepareNetworkLocations(context, messages);
    if (locatingSwitch) {
        (void)locatingSwitch->put_CheckExisting(savedSwitch);
    }
    if (FAILED(hr)) {
        networkBuildHash_ = savedHash;
        KeptErrorInfo error;
        if (edit) {
            (void)edit->NotifyPostSolve1();
        }
        error.Restore();
        // Releasing the transaction object ends the transaction it opened.
        return hr;
    }

    hr = SolveBody(context, messages, cancelTracker, isPartialSolution);
    if (FAILED(hr)) {
        networkBuildHash_ = savedHash;
        KeptErrorInfo error;
        if (edit) {
            (void)edit->NotifyPostSolve1();
            (void)edit->NotifyPostSolve2();
        }
        (void)transaction->End();
        error.Restore();
        return hr;
    }

    ComPtr<ITQResult> result;
    VARIANT_BOOL valid = VARIANT_FALSE;
    const bool hasResult = SUCCEEDED(context->get_Result(result.GetAddressOf())) && result;
    if (hasResult) {
        (void)result->get_IsValid(&valid);
    }
    if (edit) {
        (void)edit->NotifyPostSolve1();
    }
    if (hasResult) {
        (void)result->put_IsValid(valid);
    }
    if (edit) {
        (void)edit->NotifyPostSolve2();
    }
    (void)transaction->End();
    (void)ClearSolverError();
    return hr;
}

HRESULT TQSolver::CreateNavigator(ISolveContext* context, IUnknown** navigator) noexcept {
    if (!navigator) {
        return RaiseInvalidPointer();
    }
    *navigator = nullptr;
    ComPtr<IForwardStar> forwardStar;
    HRESULT hr = static_cast<ITQSolverForwardStar*>(this)->CreateForwardStar(context, VARIANT_TRUE,
                                                                             forwardStar.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!forwardStar) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    (void)forwardStar->put_Backtrack(0);
    ComPtr<ITQNavigator> made;
    if (FAILED(hr = CreateRunningInstance(CLSID_TQNavigator, &made))) {
        return hr;
    }
    if (FAILED(hr = made->Initialize(forwardStar.Get(), impedanceAttributeId_, kNavigatorAngleTolerance))) {
        return hr;
    }
    *navigator = made.Detach();
    return S_OK;
}

}  // namespace meridane
