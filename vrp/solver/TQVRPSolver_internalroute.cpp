// The street-directions agent the solver keeps as a setting, and the internal route context "Internal
// Route": a route solver in fixed stop order with time windows and a start time, through which the output
// traces the true shapes of the solved routes. The agent's state reaches the agent of every new internal
// route context, and flows back from the one an earlier solve's result keeps.

#include <string_view>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/solver_contract.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "solver/LocationUtilities.h"
#include "solver/interfaces/time_aware_solver.h"
#include "vrp/solver/TQVRPResult.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPInputBinding.h"

namespace meridane {

namespace {

constexpr std::u16string_view kInternalRouteName = u"Internal Route";

}  // namespace

// Binds the solver's own agent to a network and a context, making the agent on the first call and
// reusing it afterwards, so state already gathered in it survives repeated calls. Both arguments
// are required; a null one is refused before anything is created.
HRESULT TQVRPSolver::AttachStreetDirectionsAgent(INetworkDataset* network, ISolveContext* context) noexcept {
    if (!network || !context) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    HRESULT hr = S_OK;
    // Without an agent there is nothing to bind: the failure to make one is the step's.
    if (!streetDirectionsAgent_ &&
        FAILED(hr = CreateRunningInstance(CLSID_StreetDirectionsAgent, &streetDirectionsAgent_))) {
        // Leaves the member empty after a failed creation, so the next call tries again instead of
        // working with a half-made agent.
        streetDirectionsAgent_.Reset();
        // Only running out of memory is turned into a solver error with a message; other creation
        // failures go back with their original code.
        return hr == E_OUTOFMEMORY ? RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver)
                                   : hr;
    }
    // The agent is not handed the context itself but a reference object that has been pointed at
    // it, so the reference has to be filled before Bind is called.
    ComPtr<IContextReference> reference;
    ComPtr<IContextReferenceEdit> referenceEdit;
    ComPtr<ITQAgent> agent;
    if (FAILED(hr = CreateRunningInstance(CLSID_ContextReference, &reference)) ||
        FAILED(hr = reference->QueryInterface(IID_PPV_ARGS(referenceEdit.GetAddressOf()))) ||
        FAILED(hr = referenceEdit->putref_Context(context)) ||
        FAILED(hr = streetDirectionsAgent_->QueryInterface(IID_PPV_ARGS(agent.GetAddressOf())))) {
        return hr;
    }
    return agent->Bind(network, reference.Get());
}

// Carries the agent state kept by an earlier solve's result into the solver's own agent.
// CreateInternalRouteContext later copies from that agent into a new route context, so this has to
// run first for the earlier state to reach it. Having no agent is a normal case and succeeds with
// nothing done.
HRESULT TQVRPSolver::PrepareStreetDirectionsAgent(ISolveContext* context) noexcept {
    if (!streetDirectionsAgent_) {
        return S_OK;
    }
    if (!context) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    ComPtr<ITQResult> result;
    ComPtr<ITQVRPResult> vrpResult;
    HRESULT hr = context->get_Result(result.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // The query's outcome is ignored on purpose: a missing result, or one that is not a VRP
    // result, just leaves vrpResult null.
    if (result) {
        (void)result->QueryInterface(IID_PPV_ARGS(vrpResult.GetAddressOf()));
    }
    ComPtr<ITQAgent> previous;
    if (FAILED(hr = GetResultStreetDirectionsAgent(vrpResult.Get(), previous.GetAddressOf()))) {
        return hr;
    }
    // The source comes first and the target second. Without a previous agent, the solver's agent
    // keeps the state it has.
    if (previous && FAILED(hr = CopyObjectState(previous.Get(), streetDirectionsAgent_.Get()))) {
        return hr;
    }
    return S_OK;
}

// Sets up the route solver, its context and the table members for tracing routes, either by taking
// over the context of the previous result or by building a new one. The caller must pass a
// non-null context, while previous may be null. A failure can leave the members partly set, so
// they are usable only after success.
HRESULT TQVRPSolver::CreateInternalRouteContext(ISolveContext* context, ITQVRPResult* previous) noexcept {
    ComPtr<INetworkDataset> network;
    ComPtr<IGPMessages> messages;
    HRESULT hr = context->get_NetworkDataset(network.GetAddressOf());
    // A context that reports success but has no network is treated as a failure here, because the
    // steps below all depend on the network.
    if (SUCCEEDED(hr) && !network) {
        hr = E_UNEXPECTED;
    }
    if (FAILED(hr) || FAILED(hr = CreateRunningInstance(CLSID_GPMessages, &messages))) {
        return hr;
    }
    ComPtr<ISolveContext> kept;
    // kept stays null when there is no earlier result or when that result holds no route context;
    // both cases lead to the new context further down.
    if (previous && FAILED(hr = previous->get_InternalRouteContext(kept.GetAddressOf()))) {
        return hr;
    }
    ComPtr<ITQSolver> solver;
    ComPtr<ISolveContextEdit> edit;
    if (kept) {
        // The context of the earlier solve and its solver; its agent keeps its own state.
        ComPtr<IUnknown> owner;
        internalRouteSolver_.Reset();
        internalRouteContext_ = kept;
        if (FAILED(hr = kept->get_Solver(owner.GetAddressOf()))) {
            return hr;
        }
        if (owner) {
            (void)owner->QueryInterface(IID_PPV_ARGS(internalRouteSolver_.GetAddressOf()));
        }
        // Covers two cases with one check: the kept context has no solver, or its solver does not
        // offer the route interface that the configuration step needs.
        if (!internalRouteSolver_) {
            return E_NOINTERFACE;
        }
        // The settings are applied before UpdateContext so that the update sees the current ones.
        // The fields are looked up again since positions from an earlier solve may no longer hold,
        // and the old rows and traversal are cleared last, leaving the reused context empty for
        // the new routes.
        if (FAILED(hr = internalRouteSolver_->QueryInterface(IID_PPV_ARGS(solver.GetAddressOf()))) ||
            FAILED(hr = ConfigureInternalRouteSolver(context)) ||
            FAILED(hr = solver->UpdateContext(kept.Get(), network.Get(), messages.Get())) ||
            FAILED(hr = FindInternalRouteFields()) || FAILED(hr = EditOf(kept.Get(), &edit)) ||
            FAILED(hr = edit->ClearRows()) || FAILED(hr = edit->ClearTraversalResult())) {
            return hr;
        }
        return S_OK;
    }
    // The solver is created first because the context is built around it; CreateBoundInnerContext
    // then fills the context member along with the solver and edit interfaces used here.
    internalRouteSolver_.Reset();
    if (FAILED(hr = CreateRunningInstance(CLSID_TQRouteSolver, &internalRouteSolver_)) ||
        FAILED(hr = CreateBoundInnerContext(internalRouteSolver_.Get(), kInternalRouteName, network.Get(),
                                            messages.Get(), &solver, &internalRouteContext_, &edit)) ||
        FAILED(hr = ConfigureInternalRouteSolver(context)) ||
        FAILED(hr = solver->UpdateContext(internalRouteContext_.Get(), network.Get(), messages.Get()))) {
        return hr;
    }
    // Done for a new context only, and after UpdateContext. A context without such an agent is
    // accepted and skipped.
    if (streetDirectionsAgent_) {
        ComPtr<ITQAgent> agent;
        if (FAILED(hr = GetContextStreetDirectionsAgent(internalRouteContext_.Get(), agent.GetAddressOf())) ||
            (agent && FAILED(hr = CopyObjectState(streetDirectionsAgent_.Get(), agent.Get())))) {
            return hr;
        }
    }
    return FindInternalRouteFields();
}

// Caches the tables and field positions of the current internal route context, so
// internalRouteContext_ must be set beforehand. Both paths of CreateInternalRouteContext end up
// here after their UpdateContext call.
HRESULT TQVRPSolver::FindInternalRouteFields() noexcept {
    ISolveContext* const context = internalRouteContext_.Get();
    HRESULT hr = S_OK;
    if (FAILED(hr = GetContextClass(context, u"Stops", internalStops_.ReleaseAndGetAddressOf())) ||
        FAILED(hr = GetContextClass(context, u"Routes", internalRoutes_.ReleaseAndGetAddressOf())) ||
        FAILED(hr = GetContextClass(context, u"Barriers", internalBarriers_.ReleaseAndGetAddressOf()))) {
        return hr;
    }
    if (!internalStops_ || !internalRoutes_ || !internalBarriers_) {
        return E_UNEXPECTED;
    }
    // The last stop field is named after the impedance attribute: an attribute called Minutes
    // gives Attr_Minutes. The string has to outlive the array below, which holds only a view of
    // it.
    HxCore::String impedanceField;
    if (!impedanceField.Assign(u"Attr_") || !impedanceField.Append(impedanceAttributeName_.View())) {
        return E_OUTOFMEMORY;
    }
    // The order here fixes the meaning of each slot in stopFields_: slot 0 is Name, slot 3 is
    // Sequence and slot 6 is the impedance field. Reordering the list changes what readers of
    // stopFields_ get.
    const std::u16string_view stopFields[kStopFieldCount] = {
        u"Name",          u"CurbApproach",      u"RouteName", u"Sequence", u"TimeWindowStart",
        u"TimeWindowEnd", impedanceField.View()};
    for (int32_t i = 0; i < kStopFieldCount; ++i) {
        LONG index = -1;
        if (FAILED(hr = FindFieldIndex(internalStops_.Get(), stopFields[i], &index))) {
            return hr;
        }
        stopFields_[i] = index;
    }
    // Both positions are looked up into locals first, so the two members change together or not at
    // all.
    LONG firstStop = -1;
    LONG curb = -1;
    if (FAILED(hr = FindFieldIndex(internalRoutes_.Get(), u"FirstStopID", &firstStop)) ||
        FAILED(hr = FindFieldIndex(internalBarriers_.Get(), u"CurbApproach", &curb))) {
        return hr;
    }
    routesFirstStopField_ = firstStop;
    barriersCurbField_ = curb;
    return S_OK;
}

// Applies the VRP solver's settings to internalRouteSolver_, which must already be set. The calls
// form one chain that stops at the first failure, leaving the remaining settings untouched.
HRESULT TQVRPSolver::ConfigureInternalRouteSolver(ISolveContext* context) noexcept {
    ComPtr<ITQSolverDefinition> definition;
    ComPtr<ITQTimeAwareSolverSettings3> time;
    ComPtr<ITQSolverOutputGeneralization> generalization;
    ITQRouteSolver2* const route = internalRouteSolver_.Get();
    HRESULT hr = route->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf()));
    if (FAILED(hr) ||
        FAILED(hr = CopySolverDefinition(context, definition.Get(), VARIANT_FALSE, useHierarchy_)) ||
        FAILED(hr = route->put_FindBestSequence(VARIANT_FALSE)) ||
        FAILED(hr = route->put_PreserveFirstStop(VARIANT_FALSE)) ||
        FAILED(hr = route->put_PreserveLastStop(VARIANT_FALSE)) ||
        FAILED(hr = route->put_UseTimeWindows(VARIANT_TRUE)) ||
        FAILED(hr = route->put_CreateTraversalResult(VARIANT_TRUE)) ||
        FAILED(hr = route->put_UseStartTime(VARIANT_TRUE)) ||
        FAILED(hr = route->put_StartTime(defaultDate_)) ||
        FAILED(hr = route->QueryInterface(IID_PPV_ARGS(time.GetAddressOf()))) ||
        FAILED(hr = time->put_TimeOfDayIsUTC(inputDateTimeFieldsAreUTC_)) ||
        FAILED(hr = time->put_InputDateTimeFieldsAreUTC(inputDateTimeFieldsAreUTC_)) ||
        FAILED(hr = route->QueryInterface(IID_PPV_ARGS(generalization.GetAddressOf())))) {
        return hr;
    }
    // The precision travels as the Variant it is held in: not set is empty.
    HxCore::Variant precision;
    // A set precision of 10, for instance, travels as a Variant holding 10, while the not-set
    // marker itself is not passed on.
    if (outputGeometryPrecision_ != kPrecisionNotSet) {
        precision = HxCore::Variant(outputGeometryPrecision_);
    }
    if (FAILED(hr = generalization->put_OutputGeometryPrecision(precision)) ||
        FAILED(hr = generalization->put_OutputGeometryPrecisionUnits(outputGeometryPrecisionUnits_))) {
        return hr;
    }
    return S_OK;
}

// Drops the cached solver, context and tables, and puts the field positions back to -1, since a
// position means something only for the table it was looked up in.
HRESULT TQVRPSolver::ReleaseInternalObjects() noexcept {
    internalRouteSolver_.Reset();
    internalRouteContext_.Reset();
    internalStops_.Reset();
    internalRoutes_.Reset();
    for (int32_t& index : stopFields_) {
        index = -1;
    }
    routesFirstStopField_ = -1;
    barriersCurbField_ = -1;
    return S_OK;
}

}  // namespace meridane
