// The internal OD cost matrix of a VRP solve: the inner OD cost matrix solver and its context "Internal OD",
// made on the first solve of a context and found again through the context's TQVRPResult on the next, the
// settings the inner solver takes from this one, the route-index decision both inner solvers share, and
// the driver's steps that insert the depots and orders, locate them and solve the matrix.

#include <string_view>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"

#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "solver/LocationUtilities.h"
#include "solver/SolverSettingsLookup.h"
#include "vrp/solver/TQVRPResult.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

// These two codes replace whatever error an inner solver gave, so a caller sees which inner
// problem failed rather than its own code.
constexpr HRESULT kInternalODFailure = static_cast<HRESULT>(0x800450D4);
constexpr HRESULT kInternalRouteFailure = static_cast<HRESULT>(0x800450E5);
// The inner OD solver's answers that leave the loading going: some locations are invalid, or too few
// are valid; their rows carry their Status.
constexpr HRESULT kInvalidLocationsDetected = static_cast<HRESULT>(0x8004502C);
constexpr HRESULT kTooFewValidLocations = static_cast<HRESULT>(0x8004501D);

constexpr std::u16string_view kInternalODName = u"Internal OD";
constexpr ConstantBstr kCaller(u"TQVRPSolver::ProcessTQClasses()");
constexpr ConstantBstr kRouteIndexUsedNote(u"The route index was used.");
constexpr ConstantBstr kRouteIndexNotUsedNote(u"The route index was not used.");

// The context's result as a VRP result; null when it has none or one of another kind.
HRESULT VRPResultOf(ISolveContext* context,
                    ComPtr<ITQResult>* result,
                    ComPtr<ITQVRPResult>* vrpResult) noexcept {
    // A result of another kind is no error: the failed query is ignored, vrpResult stays null and
    // the call still succeeds. Callers must therefore test both pointers.
    const HRESULT hr = context->get_Result(result->ReleaseAndGetAddressOf());
    vrpResult->Reset();
    if (SUCCEEDED(hr) && *result) {
        (void)(*result)->QueryInterface(IID_PPV_ARGS(vrpResult->GetAddressOf()));
    }
    return hr;
}

// An empty message list, or the held one emptied.
HRESULT EmptyMessageList(ComPtr<IGPMessages>* messages) noexcept {
    return *messages ? (*messages)->RemoveAll() : CreateRunningInstance(CLSID_GPMessages, messages);
}

}  // namespace

// Runs in a fixed order: the earlier result is looked up, both inner contexts are made or found
// again from it, and only then is the route index decided, because that step calls both inner
// solvers.
HRESULT TQVRPSolver::PrepareInternalContexts(ISolveContext* context) noexcept {
    if (!context) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    ComPtr<ITQResult> result;
    ComPtr<ITQVRPResult> previous;
    HRESULT hr = VRPResultOf(context, &result, &previous);
    if (FAILED(hr)) {
        return hr;
    }
    // A null previous makes CreateODCostMatrixContext build a new solver and context; otherwise it
    // takes up those behind the earlier result.
    if (FAILED(CreateODCostMatrixContext(context, previous.Get()))) {
        return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
    }
    if (FAILED(CreateInternalRouteContext(context, previous.Get()))) {
        return RaiseInputError(kInternalRouteFailure, kMsgInternalRouteProblemFailed);
    }
    // Both lists must exist and be empty before DecideRouteIndexUse hands them to the solvers.
    if (FAILED(hr = EmptyMessageList(&internalODMessages_)) ||
        FAILED(hr = EmptyMessageList(&internalRouteMessages_)) || FAILED(hr = DecideRouteIndexUse())) {
        return hr;
    }
    if (!result) {
        return S_OK;
    }
    // The earlier solve's result stays the context's; it is valid again only once this solve's output is
    // written.
    if (FAILED(hr = result->put_IsValid(VARIANT_FALSE))) {
        return hr;
    }
    ComPtr<ITQVRPResultImpl> impl;
    // The earlier result lets go of its internal route context here; MarkVRPResultAsValid gives it
    // one again when the new output has stops.
    if (previous && SUCCEEDED(hr = previous->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf())))) {
        hr = impl->putref_InternalRouteContext(nullptr);
    }
    // Success codes other than S_OK are folded into S_OK, so callers see one kind of success.
    return FAILED(hr) ? hr : S_OK;
}

// The route index serves the inner solves only when both solvers answer exactly S_OK; the note of the
// decision goes to the internal route messages when LogIndexUsage asks for it.
HRESULT TQVRPSolver::DecideRouteIndexUse() noexcept {
    ComPtr<ITQRouteSolverImpl> routeImpl;
    ComPtr<INetworkDataset> network = networkDataset_;
    HRESULT hr = internalRouteSolver_->QueryInterface(IID_PPV_ARGS(routeImpl.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    // Both solvers are asked even when the first says no. Their answers are kept apart from hr
    // because a failure code here means only that the index is not used; it does not fail the
    // solve.
    const HRESULT odAnswer = internalODSolver_->CheckRouteIndexUse(network.Get(), internalODMessages_.Get());
    const HRESULT routeAnswer =
        routeImpl->CheckRouteIndexEligibility(network.Get(), internalRouteMessages_.Get());
    // Any other code counts as no, success codes included: S_OK with S_FALSE gives false.
    routeIndexUsed_ = odAnswer == S_OK && routeAnswer == S_OK;
    const VARIANT_BOOL use = routeIndexUsed_ ? VARIANT_TRUE : VARIANT_FALSE;
    // Both solvers get the same decision, also when it is no, so a reused solver does not keep the
    // setting of an earlier solve.
    if (FAILED(hr = internalODSolver_->put_UseRouteIndex(use)) ||
        FAILED(hr = routeImpl->SetAllowRouteIndex(use))) {
        return hr;
    }
    const SolverSettingsLookup settings(solverOverrides_.Get(), nullptr);
    // The default is 0, so without the setting no note is written.
    if (settings.GetSolverSettingInt(kRouteIndexSettingsKey, u"LogIndexUsage", 0) > 0) {
        hr = AddMessageTo(routeIndexUsed_ ? kRouteIndexUsedNote : kRouteIndexNotUsedNote,
                          internalRouteMessages_.Get());
    }
    return FAILED(hr) ? hr : S_OK;
}

// Gives back the inner solver's ITQSolver interface, a new context of the given name and its edit
// interface, already bound to the network. On failure the outputs may be partly filled, so the
// caller must give up on them.
HRESULT TQVRPSolver::CreateBoundInnerContext(IUnknown* innerSolver,
                                             std::u16string_view name,
                                             INetworkDataset* network,
                                             IGPMessages* messages,
                                             ComPtr<ITQSolver>* solver,
                                             ComPtr<ISolveContext>* context,
                                             ComPtr<ISolveContextEdit>* edit) noexcept {
    HxCore::BString text;
    HRESULT hr = S_OK;
    if (FAILED(hr = innerSolver->QueryInterface(IID_PPV_ARGS(solver->ReleaseAndGetAddressOf()))) ||
        FAILED(hr = text.Assign(name)) ||
        FAILED(
            hr = (*solver)->CreateContextFromDefinitions(network, text, context->ReleaseAndGetAddressOf()))) {
        return hr;
    }
    // A call that succeeds without giving a context is turned into an error here, so that later
    // steps need not test for null.
    if (!*context) {
        return E_UNEXPECTED;
    }
    if (FAILED(hr = EditOf(context->Get(), edit)) || FAILED(hr = (*edit)->Bind(network, messages))) {
        return hr;
    }
    return S_OK;
}

// Leaves internalODSolver_, internalODContext_, both inner classes and their field indexes set and
// belonging together. Without a previous VRP result it builds them; with one it takes the context
// out of that result and configures it anew.
HRESULT TQVRPSolver::CreateODCostMatrixContext(ISolveContext* context, ITQVRPResult* previous) noexcept {
    ComPtr<INetworkDataset> network;
    ComPtr<IGPMessages> messages;
    HRESULT hr = context->get_NetworkDataset(network.GetAddressOf());
    if (SUCCEEDED(hr) && !network) {
        hr = E_UNEXPECTED;
    }
    // This list serves only the building of the context; internalODMessages_ is prepared later by
    // PrepareInternalContexts.
    if (FAILED(hr) || FAILED(hr = CreateRunningInstance(CLSID_GPMessages, &messages))) {
        return hr;
    }
    ComPtr<ITQSolver> solver;
    ComPtr<ISolveContextEdit> edit;
    if (!previous) {
        ReleaseInternalODObjects();
        // The order matters: the context is created from the solver, the solver then gets this
        // solver's settings, and UpdateContext comes last so that it runs with those settings in
        // place.
        if (FAILED(hr = CreateRunningInstance(CLSID_TQODCostMatrixSolver, &internalODSolver_)) ||
            FAILED(hr = CreateBoundInnerContext(internalODSolver_.Get(), kInternalODName, network.Get(),
                                                messages.Get(), &solver, &internalODContext_, &edit)) ||
            FAILED(hr = ConfigureInternalODSolver(context)) ||
            FAILED(hr = solver->UpdateContext(internalODContext_.Get(), network.Get(), messages.Get()))) {
            return hr;
        }
        // The inner context locates as this one does: it takes a copy of its location settings.
        ComPtr<ILocationSettings> settings;
        ComPtr<IClone> source;
        ComPtr<IClone> copy;
        ComPtr<ILocationSettings> copied;
        if (FAILED(hr = context->get_LocationSettings(settings.GetAddressOf()))) {
            return hr;
        }
        // Null settings leave the inner context with its own. Otherwise a clone is set, so the two
        // contexts do not share one settings object.
        if (settings && (FAILED(hr = settings->QueryInterface(IID_PPV_ARGS(source.GetAddressOf()))) ||
                         FAILED(hr = source->Clone(copy.GetAddressOf())) ||
                         FAILED(hr = copy->QueryInterface(IID_PPV_ARGS(copied.GetAddressOf()))) ||
                         FAILED(hr = edit->putref_LocationSettings(copied.Get())))) {
            return hr;
        }
    } else {
        ComPtr<ITQODCostMatrix> matrix;
        ComPtr<ITQResult> matrixResult;
        ComPtr<IUnknown> owner;
        // A VRP result without a matrix is an error and does not fall back to building a new
        // context.
        if (FAILED(previous->get_InternalODCostMatrix(matrix.GetAddressOf())) || !matrix) {
            return FormatVRPError(
                E_UNEXPECTED,
                "CreateODCostMatrixContext: VRP result does not contain an internal cost matrix", __LINE__);
        }
        // The way back goes from the matrix to its result and from there to the context that owns
        // the result.
        ComPtr<ISolveContext> matrixContext;
        if (FAILED(hr = matrix->QueryInterface(IID_PPV_ARGS(matrixResult.GetAddressOf()))) ||
            FAILED(hr = matrixResult->get_Context(matrixContext.GetAddressOf()))) {
            return hr;
        }
        if (!matrixContext) {
            return E_UNEXPECTED;
        }
        // The old members are dropped only once the context is in hand. The local pointer keeps it
        // alive, even if internalODContext_ held the same object.
        ReleaseInternalODObjects();
        internalODContext_ = matrixContext;
        // The solver is taken from the context rather than created, so the two stay a matching
        // pair.
        if (FAILED(hr = internalODContext_->get_Solver(owner.GetAddressOf()))) {
            return hr;
        }
        if (!owner) {
            return E_UNEXPECTED;
        }
        // The settings are copied on every solve, because this solver's own may have changed since
        // the last one.
        if (FAILED(hr = owner->QueryInterface(IID_PPV_ARGS(internalODSolver_.GetAddressOf()))) ||
            FAILED(hr = owner->QueryInterface(IID_PPV_ARGS(solver.GetAddressOf()))) ||
            FAILED(hr = ConfigureInternalODSolver(context)) ||
            FAILED(hr = solver->UpdateContext(internalODContext_.Get(), network.Get(), messages.Get()))) {
            return hr;
        }
    }
    LONG indexes[5] = {-1, -1, -1, -1, -1};
    // The classes are fetched again on both paths, since ReleaseInternalODObjects cleared them.
    if (FAILED(hr = GetContextClass(internalODContext_.Get(), u"Origins", internalOrigins_.GetAddressOf())) ||
        FAILED(hr = GetContextClass(internalODContext_.Get(), u"Destinations",
                                    internalDestinations_.GetAddressOf()))) {
        return hr;
    }
    if (!internalOrigins_ || !internalDestinations_) {
        return E_UNEXPECTED;
    }
    // The indexes go to locals first; the members are set only when all five lookups succeeded, so
    // they never hold a half-filled set.
    if (FAILED(hr = FindFieldIndex(internalOrigins_.Get(), u"Status", &indexes[0])) ||
        FAILED(hr = FindFieldIndex(internalOrigins_.Get(), u"CurbApproach", &indexes[1])) ||
        FAILED(hr = FindFieldIndex(internalOrigins_.Get(), u"Name", &indexes[2])) ||
        FAILED(hr = FindFieldIndex(internalDestinations_.Get(), u"CurbApproach", &indexes[3])) ||
        FAILED(hr = FindFieldIndex(internalDestinations_.Get(), u"Name", &indexes[4]))) {
        return hr;
    }
    originsStatusField_ = indexes[0];
    originsCurbField_ = indexes[1];
    originsNameField_ = indexes[2];
    destinationsCurbField_ = indexes[3];
    destinationsNameField_ = indexes[4];
    // A reused context starts empty, as the result's clearing leaves its inner contexts.
    if (previous &&
        (FAILED(hr = EditOf(internalODContext_.Get(), &edit)) || FAILED(hr = edit->ClearRows()))) {
        return hr;
    }
    return S_OK;
}

// Shared by new and reused inner solvers. Invalid locations are ignored here, so that one bad
// depot or order does not end the inner solve; its status is brought back to the row by
// PrepareInternalLocations.
HRESULT TQVRPSolver::ConfigureInternalODSolver(ISolveContext* context) noexcept {
    ComPtr<ITQSolverDefinition> definition;
    ComPtr<ITQODCostMatrixSolver2> od;
    HRESULT hr = internalODSolver_->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf()));
    if (FAILED(hr) ||
        FAILED(hr = CopySolverDefinition(context, definition.Get(), VARIANT_TRUE, useHierarchy_)) ||
        FAILED(hr = internalODSolver_->QueryInterface(IID_PPV_ARGS(od.GetAddressOf())))) {
        return hr;
    }
    // The unsigned cast lets one comparison cover both ends: a negative type turns into a very
    // large number and is refused like one above kMatrixUpdate.
    if (static_cast<ULONG>(internalODCostMatrixType_) > kMatrixUpdate) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    // Only the matrix object is wanted, which SolveInternalODMatrix queries from the result, so
    // neither line rows nor line shapes are asked for.
    if (FAILED(hr = od->put_MatrixResultType(internalODCostMatrixType_)) ||
        FAILED(hr = od->put_PopulateODLines(VARIANT_FALSE)) || FAILED(hr = od->put_OutputLines(0))) {
        return hr;
    }
    return S_OK;
}

// Copies this solver's settings to an inner solver. Invalid-location handling and hierarchy use
// are parameters because the caller decides them for its target; the rest comes from the members
// and the context's barrier classes. A failure in the middle leaves the target partly configured.
HRESULT TQVRPSolver::CopySolverDefinition(ISolveContext* context,
                                          ITQSolverDefinition* target,
                                          VARIANT_BOOL ignoreInvalidLocations,
                                          VARIANT_BOOL useHierarchy) noexcept {
    if (!context || !target) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    // A solver without a restriction list gives an empty one, which every target takes.
    ComPtr<IStringArray> restrictions = restrictionAttributeNames_;
    HRESULT hr = restrictions ? S_OK : CreateRunningInstance(CLSID_StringArray, &restrictions);
    // Each setter runs only if the ones before it succeeded, so hr holds the first error.
    if (FAILED(hr) || FAILED(hr = target->put_ImpedanceAttributeName(impedanceAttributeName_)) ||
        FAILED(hr = target->put_AccumulateAttributeNames(accumulateAttributeNames_.Get())) ||
        FAILED(hr = target->put_RestrictionAttributeNames(restrictions.Get())) ||
        FAILED(hr = target->put_RestrictUTurns(restrictUTurns_)) ||
        FAILED(hr = target->put_IgnoreInvalidLocations(ignoreInvalidLocations)) ||
        FAILED(hr = target->put_HierarchyAttributeName(hierarchyAttributeName_)) ||
        FAILED(hr = target->put_UseHierarchy(useHierarchy))) {
        return hr;
    }
    // Without hierarchy the target's level values are left alone. With it the level count must be
    // set before any level's value, since setting it fills the levels with defaults.
    if (useHierarchy != VARIANT_FALSE) {
        if (FAILED(hr = target->put_HierarchyLevelCount(hierarchyLevelCount_))) {
            return hr;
        }
        // The level count gave the target every level's defaults; a default maximum is one a setter
        // refuses, so only values other than the defaults are copied.
        for (LONG level = 1; level < hierarchyLevelCount_; ++level) {
            // The loop stops below the level count: with three levels it handles levels 1 and 2,
            // and the third gets no values.
            const int32_t maxValue = HierarchyMaxValueOrDefault(level);
            const int32_t transitions = HierarchyNumTransitionsOrDefault(level);
            // The two values are judged separately, so a level with a changed maximum and default
            // transitions has only its maximum set.
            if ((maxValue != DefaultLevelValue(true, level) &&
                 FAILED(hr = target->put_HierarchyMaxValue(level, maxValue))) ||
                (transitions != DefaultLevelValue(false, level) &&
                 FAILED(hr = target->put_HierarchyNumTransitions(level, transitions)))) {
                return hr;
            }
        }
    }
    ComPtr<ITQSolverDefinitionImpl> definitionImpl;
    ComPtr<ITQSolverImpl> solverImpl;
    ComPtr<ITQSolverOverrides> overrides;
    ComPtr<ITable> points;
    ComPtr<ITable> polylines;
    ComPtr<ITable> polygons;
    // The barrier tables are those of the outer context and not copies, so barrier rows need not
    // be loaded a second time for the inner solve. The solver overrides are passed on last.
    if (FAILED(hr = target->put_ResetHierarchyRangesOnBind(resetHierarchyRangesOnBind_)) ||
        FAILED(hr = target->QueryInterface(IID_PPV_ARGS(definitionImpl.GetAddressOf()))) ||
        FAILED(hr = definitionImpl->put_AttributeParameterValues(attributeParameterValues_.Get())) ||
        FAILED(hr = GetContextClass(context, u"Barriers", points.GetAddressOf())) ||
        FAILED(hr = GetContextClass(context, u"PolylineBarriers", polylines.GetAddressOf())) ||
        FAILED(hr = GetContextClass(context, u"PolygonBarriers", polygons.GetAddressOf())) ||
        FAILED(hr = target->QueryInterface(IID_PPV_ARGS(solverImpl.GetAddressOf()))) ||
        FAILED(hr = solverImpl->SetBarrierClasses(points.Get(), polylines.Get(), polygons.Get())) ||
        FAILED(hr = target->QueryInterface(IID_PPV_ARGS(overrides.GetAddressOf()))) ||
        FAILED(hr = overrides->put_SolverOverrides(solverOverrides_.Get()))) {
        return hr;
    }
    return S_OK;
}

// The context loses its result first. If that fails, the method returns with the members still
// held, so context and solver do not fall out of step.
HRESULT TQVRPSolver::ReleaseInternalContexts(ISolveContext* context) noexcept {
    if (!context) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    ComPtr<ISolveContextEdit> edit;
    HRESULT hr = EditOf(context, &edit);
    if (FAILED(hr) || FAILED(hr = edit->putref_Result(nullptr))) {
        return hr;
    }
    ReleaseInternalODObjects();
    return ReleaseInternalObjects();
}

// Clears the field indexes together with the classes, because an index means nothing without the
// table it was looked up in. Both paths of CreateODCostMatrixContext call this before setting the
// members again.
void TQVRPSolver::ReleaseInternalODObjects() noexcept {
    internalODSolver_.Reset();
    internalODContext_.Reset();
    internalOrigins_.Reset();
    internalDestinations_.Reset();
    // -1 marks an index as not looked up.
    originsStatusField_ = -1;
    originsCurbField_ = -1;
    originsNameField_ = -1;
    destinationsCurbField_ = -1;
    destinationsNameField_ = -1;
}

// Keeps a result the context already has and makes one only when there is none. In both cases it
// then hands the inner context over, so PrepareInternalContexts must have run before.
HRESULT TQVRPSolver::CreateVRPResult(ISolveContext* context) noexcept {
    if (!context) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    ComPtr<ITQResult> result;
    HRESULT hr = context->get_Result(result.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!result) {
        HxCore::BString name;
        ComPtr<IContextReference> reference;
        ComPtr<IContextReferenceEdit> referenceEdit;
        ComPtr<ITQResult2> created;
        ComPtr<ISolveContextEdit> edit;
        // The new result refers to its context through a ContextReference object. It is marked
        // invalid before the context receives it, so nobody can find it there looking finished.
        if (FAILED(hr = context->get_Name(&name)) ||
            FAILED(hr = CreateRunningInstance(CLSID_ContextReference, &reference)) ||
            FAILED(hr = reference->QueryInterface(IID_PPV_ARGS(referenceEdit.GetAddressOf()))) ||
            FAILED(hr = referenceEdit->putref_Context(context)) ||
            FAILED(hr = CreateRunningInstance(CLSID_TQVRPResult, &created)) ||
            FAILED(hr = created->Create(name, reference.Get())) ||
            FAILED(hr = created->put_IsValid(VARIANT_FALSE)) || FAILED(hr = EditOf(context, &edit)) ||
            FAILED(hr = edit->putref_Result(created.Get()))) {
            return hr;
        }
        result = std::move(created);
    }
    // Tested for old and new results alike, since a result without an inner matrix context would
    // make the next solve fail.
    if (!internalODContext_) {
        return FormatVRPError(E_UNEXPECTED, "CreateVRPResult: missing internal OD cost matrix context",
                              __LINE__);
    }
    ComPtr<ITQVRPResultImpl> impl;
    if (FAILED(hr = result->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf())))) {
        return hr;
    }
    // This link is what lets the next solve find the inner context again instead of building one.
    return impl->putref_InternalODContext(internalODContext_.Get());
}

// The counterpart of the step in PrepareInternalContexts that marks the result invalid; to be
// called only once the output has been written.
HRESULT TQVRPSolver::MarkVRPResultAsValid(ISolveContext* context) noexcept {
    if (!context) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    ComPtr<ITQResult> result;
    HRESULT hr = context->get_Result(result.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!result) {
        return FormatVRPError(E_UNEXPECTED, "MarkVRPResultAsValid: no VRP result", __LINE__);
    }
    // Returns here both on a failure and when there is no internal route context to attach; in the
    // second case hr is already a success.
    if (FAILED(hr = result->put_IsValid(VARIANT_TRUE)) || !internalRouteContext_) {
        return hr;
    }
    // The internal route context stays with the result only when the output fed it routes.
    LONG stops = 0;
    ComPtr<ITQVRPResultImpl> impl;
    // A missing stops class leaves hr at success, so the return below turns that case into
    // E_UNEXPECTED.
    if (!internalStops_ || FAILED(hr = internalStops_->RowCount(nullptr, &stops)) ||
        FAILED(hr = result->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf())))) {
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    // With no stops a null is set, so the result does not keep a route context that has nothing in
    // it.
    return impl->putref_InternalRouteContext(stops > 0 ? internalRouteContext_.Get() : nullptr);
}

// ---- The driver's internal-matrix steps

HRESULT TQVRPSolver::OpenInternalODInserts() noexcept {
    if (!internalOrigins_ || !internalDestinations_) {
        return E_UNEXPECTED;
    }
    // The cursors and buffers are collected in a local first and handed over only when all four
    // are there; on a failure they are released on return and internalODInserts_ stays as it was.
    InternalODInserts inserts;
    HRESULT hr = S_OK;
    if (FAILED(hr = internalOrigins_->Insert(VARIANT_TRUE, inserts.origins.GetAddressOf())) ||
        FAILED(hr = internalOrigins_->CreateRowBuffer(inserts.originBuffer.GetAddressOf())) ||
        FAILED(hr = internalDestinations_->Insert(VARIANT_TRUE, inserts.destinations.GetAddressOf())) ||
        FAILED(hr = internalDestinations_->CreateRowBuffer(inserts.destinationBuffer.GetAddressOf()))) {
        return hr;
    }
    UseInternalODInserts(std::move(inserts));
    return S_OK;
}

// Ends the insert phase, lets the inner solver locate the depots and orders, and carries the
// outcome back. Faulty locations only raise flags for CheckInputFlags; the method itself fails
// only when a step cannot be done.
HRESULT TQVRPSolver::PrepareInternalLocations(InputFlags* flags) noexcept {
    // The buffered inserts reach the classes before the inner solver reads them.
    InternalODInserts& od = internalODInserts_;
    HRESULT hr = S_OK;
    // A cursor that was not opened is skipped.
    if ((od.origins && FAILED(hr = od.origins->Flush())) ||
        (od.destinations && FAILED(hr = od.destinations->Flush()))) {
        return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
    }
    // Handing over an empty set drops the cursors and row buffers, so none is still open on the
    // classes while the inner solver works on them.
    UseInternalODInserts({});
    ComPtr<IGPMessages> messages;
    VARIANT_BOOL partial = VARIANT_FALSE;
    if (!internalODSolver_ || FAILED(CreateRunningInstance(CLSID_GPMessages, &messages))) {
        return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
    }
    // This call prepares the locations without solving; the matrix follows in
    // SolveInternalODMatrix after all checks.
    hr = internalODSolver_->PrepareSolve(internalODContext_.Get(), messages.Get(), cancelTracker_.Get(),
                                         &partial);
    // These two codes are failures by value but expected here. The error left behind is cleared so
    // that a later success does not carry its text along.
    if (hr == kInvalidLocationsDetected || hr == kTooFewValidLocations) {
        ClearSolverError();
    } else if (FAILED(hr)) {
        return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
    }
    // Barriers can be judged only now that the inner solver has prepared its locations;
    // ValidateBarrierRows looked at them before that step.
    if (FAILED(hr = CheckBarrierLocations(&flags->barrierLocationsInvalid))) {
        return hr;
    }
    // The depots and orders were inserted as origins, so the origins' status is what tells which
    // of them could not be located.
    if (FAILED(CopyOriginsStatusToDepotsAndOrders(flags))) {
        return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
    }
    return S_OK;
}

// Expects located origins and destinations from PrepareInternalLocations. Its last act is to give
// the depots and orders their node ids from the solved matrix.
HRESULT TQVRPSolver::SolveInternalODMatrix() noexcept {
    ComPtr<IGPMessages> messages;
    ComPtr<ITQSolverImpl> impl;
    VARIANT_BOOL partial = VARIANT_FALSE;
    // The caller's name is set before the solve, so the inner solver knows on whose behalf it
    // runs.
    if (!internalODSolver_ || FAILED(CreateRunningInstance(CLSID_GPMessages, &messages)) ||
        FAILED(internalODSolver_->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf()))) ||
        FAILED(impl->put_Caller(kCaller))) {
        return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
    }
    internalODTimer_.Start();
    HRESULT hr = impl->ExecuteSolve(internalODContext_.Get(), messages.Get(), cancelTracker_.Get(), &partial);
    // Stopped before the outcome is looked at, so failed and cancelled solves are timed as well.
    internalODTimer_.Stop();
    // A cancel is passed on unchanged; wrapped into kInternalODFailure it would look like a fault
    // of the matrix.
    if (hr == E_ABORT) {
        return hr;
    }
    ComPtr<ITQResult> result;
    if (FAILED(hr) || FAILED(internalODContext_->get_Result(result.GetAddressOf()))) {
        return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
    }
    ComPtr<ITQODCostMatrix> matrix;
    // A result that is missing or is no matrix is an internal error and gets its own text, unlike
    // the solve failures above.
    if (!result || FAILED(result->QueryInterface(IID_PPV_ARGS(matrix.GetAddressOf())))) {
        return FormatVRPError(E_UNEXPECTED, "ProcessTQClasses: no matrix object", __LINE__);
    }
    // The ids exist only in the solved matrix, so this cannot move ahead of the solve.
    if (FAILED(SetDepotNodeIDs(matrix.Get())) || FAILED(SetOrderNodeIDs(matrix.Get()))) {
        return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
    }
    return S_OK;
}

}  // namespace meridane
