// The solve of the VRP solver: the classes bound and the settings checked, the cost matrix prepared or taken
// from the caller, the input loaded into an engine folder on the stack, the engine set up and run, and the
// solution written back with the solve's closing messages.

#include <cwctype>

#include "platform/com/errorinfo.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "resources/string_table.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/solver/ODImpedanceCalc.h"
#include "vrp/solver/TQVRPResult.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

// Each of these three codes has its top bit set, so FAILED() is true for it. SolveBody therefore
// has to test kPreAssignedViolations by value where that outcome must not end the solve early.
constexpr HRESULT kContextInvalid = static_cast<HRESULT>(0x80045023);
constexpr HRESULT kPreAssignedViolations = static_cast<HRESULT>(0x800450DB);
constexpr HRESULT kNoOrdersRouted = static_cast<HRESULT>(0x800450E6);
// The codes of the solve's closing notes.
constexpr uint32_t kUnroutedOrdersCode = 0x45001;
constexpr uint32_t kDeprecationCode = 0;
constexpr uint32_t kWarningType = 50;
constexpr const char16_t* kRouteIndexHeading = u"Route index messages for VRP solver: ";

// The engine run's use of the tracker's progressor: taken off the tracker for the run, hidden and given back
// after it.
class RunProgress {
public:
    // A null tracker, a failed get_Progressor or a tracker with no progressor leaves progressor_
    // empty. Progressor() then returns null and GiveBack does nothing.
    explicit RunProgress(ITrackCancel* cancelTracker) noexcept : cancelTracker_(cancelTracker) {
        if (cancelTracker_ && SUCCEEDED(cancelTracker_->get_Progressor(progressor_.GetAddressOf())) &&
            progressor_) {
            (void)cancelTracker_->putref_Progressor(nullptr);
        }
    }

    RunProgress(const RunProgress&) = delete;
    RunProgress& operator=(const RunProgress&) = delete;

    IStepProgressor* Progressor() const noexcept { return progressor_.Get(); }

    // No destructor does this, so the owner must call it once the run has ended, whether the run
    // succeeded or failed.
    void GiveBack() noexcept {
        if (cancelTracker_ && progressor_) {
            (void)progressor_->Hide();
            (void)cancelTracker_->putref_Progressor(progressor_.Get());
        }
    }

private:
    // A plain pointer that holds no reference: the caller's tracker must outlive this object.
    ITrackCancel* cancelTracker_;
    ComPtr<IStepProgressor> progressor_;
};

// A list's message at a position with its text.
HRESULT MessageAt(IGPMessages* messages,
                  LONG index,
                  ComPtr<IGPMessage>* message,
                  HxCore::BString& text) noexcept {
    HRESULT hr = messages->get_Message(index, message->GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    BSTR description = nullptr;
    if (FAILED(hr = (*message)->get_Description(&description))) {
        return hr;
    }
    // The description comes back as a string the caller has to free, so text takes it over instead
    // of copying it.
    text.Attach(description);
    return S_OK;
}

// Compares one UTF-16 unit at a time, with case folded by the current C locale. The length test
// comes first, so the loop can index both texts with one counter.
bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A null list or a failed count reads as zero, so a loop bounded by the result never touches the
// pointer.
LONG CountOf(IGPMessages* messages) noexcept {
    LONG count = 0;
    return messages && SUCCEEDED(messages->get_Count(&count)) ? count : 0;
}

}  // namespace

// The order of the steps matters: the settings are checked before any matrix work, the unit factor
// is set before the rows are loaded, and the route calculators are bound before the engine runs.
// Each failure returns at once, except the two that still need work: failed input and violated
// pre-assignments.
HRESULT TQVRPSolver::SolveBody(ISolveContext* context,
                               IGPMessages* messages,
                               ITrackCancel* cancelTracker,
                               VARIANT_BOOL* isPartialSolution) noexcept {
    BeginPerformanceMetrics();
    internalODTimer_.Reset();
    insertionTimer_.Reset();
    improvementTimer_.Reset();
    timers_[kSolveTimer].Reset();
    timers_[kSolveTimer].Start();

    HRESULT hr = BindVRPClasses(context);
    if (FAILED(hr) || FAILED(hr = BeginSolve(context, messages, cancelTracker))) {
        return hr;
    }
    // ValidateVRPSettings can succeed and still leave valid false: the problems are then in the
    // messages, and only here do they become an error code.
    VARIANT_BOOL valid = VARIANT_FALSE;
    if (FAILED(hr = ValidateVRPSettings(context, &valid))) {
        return hr;
    }
    if (valid == VARIANT_FALSE) {
        return RaiseSolverErrorById(kContextInvalid, kMsgInvalidContext, &IID_ITQSolver);
    }
    if (FAILED(hr = PrepareStreetDirectionsAgent(context))) {
        return hr;
    }
    // With the caller's matrix the internal contexts have no use and are released. Without it they
    // are prepared, because BindMatrix later takes the matrix from the internal OD context.
    hr = externalODCostMatrix_ ? ReleaseInternalContexts(context) : PrepareInternalContexts(context);
    if (FAILED(hr) || FAILED(hr = SetSpatialUnitFactor(context))) {
        return hr;
    }

    // The folder is given this object's address, so it is declared first and destroyed after the
    // folder.
    TrackCancelInterrupt interrupt(cancelTracker);
    // The calculators outlive the folder whose routes refer to them.
    RouteCalculators calculators;
    VRP::Folder folder(static_cast<int32_t>(CoordinateSystemKind()), capacityCount_, 0, &interrupt);
    // A constructor cannot return an HRESULT, so its outcome is asked for before the folder is
    // first used.
    if (!folder.usable()) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    if (FAILED(hr = SetVRPRoutesHeuristic(folder))) {
        return hr;
    }
    bool partialInput = false;
    if (FAILED(hr = ProcessTQClasses(&folder, &partialInput, &calculators))) {
        return DetachResultAfterFailedInput(context, hr);
    }
    if (FAILED(hr = BindMatrix(context)) || FAILED(hr = FinishVRPFolderSetup(folder))) {
        return hr;
    }

    RunProgress progress(cancelTracker);
    hr = SolveVRP(folder, progress.Progressor());
    // Called before hr is looked at, so that a failed run also returns the progressor to the
    // tracker.
    progress.GiveBack();
    // Violated pre-assignments are a failure code, but their output is still written.
    // WriteSolveOutput is told of them by a flag and returns the same code at its end.
    if (FAILED(hr) && hr != kPreAssignedViolations) {
        return hr;
    }
    return WriteSolveOutput(context, hr == kPreAssignedViolations, partialInput, isPartialSolution);
}

HRESULT TQVRPSolver::DetachResultAfterFailedInput(ISolveContext* context, HRESULT failure) noexcept {
    HRESULT hr = S_OK;
    if (internalODContext_) {
        ComPtr<ITQResult> result;
        hr = internalODContext_->get_Result(result.GetAddressOf());
    } else {
        ComPtr<ISolveContextEdit> edit;
        if (SUCCEEDED(hr = EditOf(context, &edit))) {
            hr = edit->putref_Result(nullptr);
        }
    }
    // The input's failure is what the caller gets, unless a step here failed too, in which case
    // the later code replaces it.
    return FAILED(hr) ? hr : failure;
}

// Gives the route calculators their matrix. The caller's matrix is used as it is and the method
// ends there; on the internal path the matrix is the OD context's result, and the VRP result is
// created only after the calculators have accepted it.
HRESULT TQVRPSolver::BindMatrix(ISolveContext* context) noexcept {
    if (externalODCostMatrix_) {
        return InitializeRouteCalculators(externalODCostMatrix_.Get());
    }
    ComPtr<ITQResult> result;
    HRESULT hr = internalODContext_ ? internalODContext_->get_Result(result.GetAddressOf()) : S_OK;
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ITQODCostMatrix> matrix;
    // A missing internal context also ends here: hr is then S_OK and result is null, which is
    // reported as an unexpected error.
    if (!result || FAILED(result->QueryInterface(IID_PPV_ARGS(matrix.GetAddressOf()))) || !matrix) {
        return FormatVRPError(E_UNEXPECTED, "ProcessTQClasses: no matrix result object", __LINE__);
    }
    if (FAILED(hr = InitializeRouteCalculators(matrix.Get()))) {
        return hr;
    }
    return CreateVRPResult(context);
}

HRESULT TQVRPSolver::WriteSolveOutput(ISolveContext* context,
                                      bool preAssignmentFailed,
                                      bool partialInput,
                                      VARIANT_BOOL* isPartialSolution) noexcept {
    // The run's error stands after a failed pre-assignment; the output steps may raise their own meanwhile.
    ComPtr<IErrorInfo> runError;
    (void)GetErrorInfo(0, runError.GetAddressOf());

    bool someOrderRouted = false;
    bool someOrderUnrouted = false;
    HRESULT hr = S_OK;
    bool anyRouted = false;
    // One routed order is enough, so the scan stops at the first. Entries without an order are
    // passed over.
    for (int32_t i = 0; i < preAssignedOrders_.count() && !anyRouted; ++i) {
        const VRP::Order* const order = preAssignedOrders_[i]->order;
        anyRouted = order && order->is_routed();
    }
    // With nothing routed, InitializeOutput still runs but no output is written, and the solve
    // fails with kNoOrdersRouted unless InitializeOutput fails first. After a failed
    // pre-assignment this exit is skipped, so the output is written even when no order was routed.
    if (!preAssignmentFailed && !anyRouted) {
        hr = InitializeOutput(preAssignmentFailed, &someOrderRouted, &someOrderUnrouted);
        return FAILED(hr) ? hr : RaiseInputError(kNoOrdersRouted, kMsgNoOrdersRouted);
    }
    // What can be cancelled runs before the first row is written, so that a cancel writes nothing.
    OutputState state;
    if (FAILED(hr = PrepareVRPOutput(context, &state)) ||
        FAILED(hr = InitializeOutput(preAssignmentFailed, &someOrderRouted, &someOrderUnrouted))) {
        return hr;
    }
    // With the caller's matrix there is nothing to mark, since BindMatrix creates the VRP result
    // only on the internal path.
    if (FAILED(hr = WriteVRPOutput(&state)) ||
        (!externalODCostMatrix_ && FAILED(hr = MarkVRPResultAsValid(context)))) {
        return hr;
    }
    // Stopped before the diagnostics are written, so that writing them does not count as solve
    // time.
    timers_[kSolveTimer].Stop();
    WriteSolveDiagnostics(context);

    // This return comes before the partial flag and the closing notes: isPartialSolution is left
    // as the caller passed it.
    if (preAssignmentFailed) {
        (void)SetErrorInfo(0, runError.Get());
        return kPreAssignedViolations;
    }
    *isPartialSolution = VARIANT_FALSE;
    // Unrouted orders set the flag and add a note. Partial input alone sets only the flag, and
    // when both hold the one note covers them.
    if (someOrderUnrouted) {
        *isPartialSolution = VARIANT_TRUE;
        if (FAILED(hr = AddSolveNote(kUnroutedOrdersCode, kMsgSomeOrdersNotRouted))) {
            return hr;
        }
    } else if (partialInput) {
        *isPartialSolution = VARIANT_TRUE;
    }
    if (!externalODCostMatrix_ && generateInternalRouteContext_ != VARIANT_FALSE &&
        outputLines_ == zantTQOutputLineNone &&
        FAILED(hr = AddSolveNote(kDeprecationCode, kMsgGenerateInternalRouteContextDeprecated))) {
        return hr;
    }
    return AddRouteIndexMessages();
}

HRESULT TQVRPSolver::AddSolveNote(uint32_t code, uint16_t id) noexcept {
    HxCore::BString text;
    if (FAILED(text.Assign(LoadMessageText(id)))) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    // The note goes to the list the solve was started with, as a warning, whatever its code.
    return AddSolverMessage(messages_.Get(), code, text.Get(), kWarningType);
}

// Copies the OD solver's messages in full under one heading, then those of the route solver that
// differ. With OD messages A, B and route messages a, C, D the list receives the heading, A, B, C
// and D: a matches A at position 0, C differs from B, and D has no counterpart.
HRESULT TQVRPSolver::AddRouteIndexMessages() noexcept {
    IGPMessages* const od = internalODMessages_.Get();
    IGPMessages* const route = internalRouteMessages_.Get();
    const LONG odCount = CountOf(od);
    HRESULT hr = S_OK;
    for (LONG i = 0; i < odCount; ++i) {
        if (i == 0) {
            HxCore::BString heading;
            if (FAILED(heading.Assign(kRouteIndexHeading))) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
            }
            if (FAILED(hr = AddSolverMessage(messages_.Get(), kRouteIndexNoteCode, heading.Get(),
                                             kWarningType))) {
                return hr;
            }
        }
        ComPtr<IGPMessage> message;
        if (FAILED(hr = od->get_Message(i, message.GetAddressOf())) ||
            FAILED(hr = messages_->Add(message.Get()))) {
            return hr;
        }
    }
    // The route solver repeats what the OD solver said of the same index; a repeat at the same position is
    // left out.
    const LONG routeCount = CountOf(route);
    for (LONG i = 0; i < routeCount; ++i) {
        ComPtr<IGPMessage> message;
        HxCore::BString text;
        if (FAILED(hr = MessageAt(route, i, &message, text))) {
            return hr;
        }
        // Only positions that exist in both lists are compared. A route message past the end of
        // the OD list is added without a test.
        if (i < odCount) {
            ComPtr<IGPMessage> odMessage;
            HxCore::BString same;
            if (FAILED(hr = MessageAt(od, i, &odMessage, same))) {
                return hr;
            }
            if (EqualIgnoringCase(same.View(), text.View())) {
                continue;
            }
        }
        if (FAILED(hr = messages_->Add(message.Get()))) {
            return hr;
        }
    }
    return S_OK;
}

}  // namespace meridane
