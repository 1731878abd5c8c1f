/*
 * Sets up an OD cost matrix solver and its context for use inside another solver's run.
 * CreateInternalODContext makes the solver, has it create the context, binds that to the outer
 * network, and then brings over settings, barrier classes and location settings. Each step runs
 * only while the earlier ones have succeeded. The results are gathered in a local object and
 * handed to the caller at the end, so a failure part way releases everything made so far.
 */
#include "solver/InternalODContext.h"

#include <string_view>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"

#include "com/clsids.h"
#include "com/utilities.h"
#include "solver/interfaces/od_cost_matrix.h"

namespace meridane::solver {

namespace {

constexpr std::u16string_view kContextName = u"Internal OD";

// The context's class of that name, or null when it has none.
HRESULT FindClass(ISolveContext* context, std::u16string_view name, ComPtr<ITable>* table) noexcept {
    // Cleared first, because a class that is not found is reported as S_OK with this pointer still
    // null.
    table->Reset();
    ComPtr<IClassContainer> classes;
    ComPtr<IUnknown> found;
    HxCore::BString text;
    HRESULT hr = context->get_Classes(classes.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = text.Assign(name);
    }
    if (SUCCEEDED(hr)) {
        hr = classes->get_ClassByName(text, found.GetAddressOf());
    }
    if (FAILED(hr) || !found) {
        return FAILED(hr) ? hr : S_OK;
    }
    return found->QueryInterface(IID_PPV_ARGS(table->GetAddressOf()));
}

// The inner solver's settings: the outer solver's definition, then the matrix the inner solve keeps.
HRESULT ApplySettings(ITQSolverImpl* outerSolver,
                      ITQSolver* solver,
                      const InternalODSettings& settings) noexcept {
    ComPtr<ITQSolverDefinition> definition;
    ComPtr<ITQODCostMatrixSolver2> od;
    ComPtr<IStringArray> noNames;
    HRESULT hr = solver->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        hr = solver->QueryInterface(IID_PPV_ARGS(od.GetAddressOf()));
    }
    // The copy has to come before the settings below, which replace single values of the
    // definition; the other way round it could overwrite them.
    if (SUCCEEDED(hr)) {
        hr = outerSolver->CopyDefinitionTo(definition.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_ImpedanceAttributeName(settings.impedanceAttributeName);
    }
    // Null means no accumulated attributes, but the copied definition may carry the outer
    // solver's. An empty array is therefore set in place of skipping the call; noNames keeps it
    // alive until the function returns.
    IStringArray* accumulate = settings.accumulateAttributeNames;
    if (SUCCEEDED(hr) && !accumulate) {
        hr = CreateRunningInstance(CLSID_StringArray, &noNames);
        accumulate = noNames.Get();
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_AccumulateAttributeNames(accumulate);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_IgnoreInvalidLocations(settings.ignoreInvalidLocations);
    }
    if (SUCCEEDED(hr)) {
        hr = od->put_MatrixResultType(1);
    }
    if (SUCCEEDED(hr)) {
        hr = od->put_PopulateODLines(VARIANT_FALSE);
    }
    if (SUCCEEDED(hr)) {
        hr = od->put_OutputLines(0);
    }
    return hr;
}

// The outer context's barrier classes (each may be missing) take the place of the inner context's own.
HRESULT ShareBarriers(ISolveContext* outerContext, ITQSolver* solver) noexcept {
    ComPtr<ITable> points;
    ComPtr<ITable> polylines;
    ComPtr<ITable> polygons;
    ComPtr<ITQSolverImpl> impl;
    // A class that the outer context lacks stays null and is passed on as null, so the inner
    // solver is told about all three kinds in one call.
    HRESULT hr = FindClass(outerContext, u"Barriers", &points);
    if (SUCCEEDED(hr)) {
        hr = FindClass(outerContext, u"PolylineBarriers", &polylines);
    }
    if (SUCCEEDED(hr)) {
        hr = FindClass(outerContext, u"PolygonBarriers", &polygons);
    }
    if (SUCCEEDED(hr)) {
        hr = solver->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf()));
    }
    return SUCCEEDED(hr) ? impl->SetBarrierClasses(points.Get(), polylines.Get(), polygons.Get()) : hr;
}

// The inner context locates as the outer one does: it takes a copy of its location settings.
HRESULT ShareLocationSettings(ISolveContext* outerContext, ISolveContextEdit* edit) noexcept {
    ComPtr<ILocationSettings> settings;
    ComPtr<IClone> source;
    ComPtr<IClone> copy;
    ComPtr<ILocationSettings> copied;
    HRESULT hr = outerContext->get_LocationSettings(settings.GetAddressOf());
    // Without settings on the outer context the inner one keeps its own, and the step counts as
    // done.
    if (FAILED(hr) || !settings) {
        return hr;
    }
    // The settings are cloned so that the two contexts do not share one object, where a change
    // made for one solve would show in the other.
    hr = settings->QueryInterface(IID_PPV_ARGS(source.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        hr = source->Clone(copy.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = copy->QueryInterface(IID_PPV_ARGS(copied.GetAddressOf()));
    }
    return SUCCEEDED(hr) ? edit->putref_LocationSettings(copied.Get()) : hr;
}

}  // namespace

HRESULT CreateInternalODContext(ITQSolverImpl* outerSolver,
                                ISolveContext* outerContext,
                                const InternalODSettings& settings,
                                InternalODContext* inner) noexcept {
    *inner = {};
    // The result has been emptied by now, so even refused arguments leave nothing old in it.
    if (!outerSolver || !outerContext) {
        return E_INVALIDARG;
    }
    ComPtr<INetworkDataset> network;
    ComPtr<IGPMessages> messages;
    InternalODContext made;
    ComPtr<ISolveContextEdit> edit;
    HxCore::BString name;
    HRESULT hr = outerContext->get_NetworkDataset(network.GetAddressOf());
    if (SUCCEEDED(hr)) {
        // The inner solve gets a message object of its own, used for both binding and updating, so
        // the outer solver's messages are not passed to it.
        hr = CreateRunningInstance(CLSID_GPMessages, &messages);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_TQODCostMatrixSolver, &made.solver);
    }
    if (SUCCEEDED(hr)) {
        hr = name.Assign(kContextName);
    }
    if (SUCCEEDED(hr)) {
        hr = made.solver->CreateContextFromDefinitions(network.Get(), name, made.context.GetAddressOf());
    }
    // A success without a context would lead to a null call in the next step, so it is turned into
    // an error here.
    if (SUCCEEDED(hr) && !made.context) {
        hr = E_UNEXPECTED;
    }
    if (SUCCEEDED(hr)) {
        hr = made.context->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = edit->Bind(network.Get(), messages.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = ApplySettings(outerSolver, made.solver.Get(), settings);
    }
    if (SUCCEEDED(hr)) {
        hr = ShareBarriers(outerContext, made.solver.Get());
    }
    // The update follows the settings and barrier classes so that it runs on the solver as
    // configured. The location settings are put in after it, so they replace whatever the context
    // holds by then.
    if (SUCCEEDED(hr)) {
        hr = made.solver->UpdateContext(made.context.Get(), network.Get(), messages.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = ShareLocationSettings(outerContext, edit.Get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    *inner = std::move(made);
    return S_OK;
}

}  // namespace meridane::solver
