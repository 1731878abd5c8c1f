// Applying a travel mode to the solver's settings, and reading back the one applied.

#include "host/interfaces/agents.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/ConstantBstr.h"
#include "com/utilities.h"
#include "solver/TQSolver.h"

namespace meridane {

namespace {

constexpr ConstantBstr kStreetDirectionsAgentName(u"StreetDirectionsAgent");
// The name is looked up in the context's agents by FindStreetDirectionsAgent, which treats a miss
// as "no agent" and reports nothing. Checking it against the host's own constant at compile time
// turns a spelling difference into a build error.
static_assert(kStreetDirectionsAgentName.View() == std::u16string_view(host::kStreetDirectionsAgentName));

// The first travel mode of the network whose name equals name, ignoring case; null when none does.
HRESULT FindNetworkTravelMode(INetworkDataset* network, BSTR name, ComPtr<ITravelMode>* found) noexcept {
    LONG count = 0;
    HRESULT hr = network->get_TravelModeCount(&count);
    // The first match ends the search: with three modes and a match at index 1, index 2 is not
    // read. A null entry is skipped, but a mode or name that cannot be read stops the loop and its
    // error is returned.
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<ITravelMode> mode;
        HxCore::BString modeName;
        hr = network->get_TravelMode(i, mode.GetAddressOf());
        if (SUCCEEDED(hr) && mode) {
            hr = mode->get_Name(&modeName);
        }
        if (SUCCEEDED(hr) && mode && CompareBStrNoCase(modeName, name) == 0) {
            *found = std::move(mode);
            return S_OK;
        }
    }
    // Reached with a success code when nothing matched, so callers must test found as well as the
    // result. It is not written here and has to come in empty.
    return hr;
}

// A new travel mode holding the JSON text of source.
HRESULT CopyTravelMode(ITravelMode* source, ComPtr<ITravelMode>* copy) noexcept {
    HxCore::BString json;
    HRESULT hr = source->ToJSON(&json);
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_TravelMode, copy);
    }
    if (SUCCEEDED(hr)) {
        hr = (*copy)->LoadFromJSON(json);
    }
    return hr;
}

}  // namespace

// Runs in a fixed order: PrepareTravelModeCopy builds a private copy and records its JSON,
// ApplyTravelModeNames sets impedance, restrictions and directions text from it, and
// ApplyTravelModeSettings sets the rest. The first failure ends the sequence, and settings already
// put are not rolled back. Either argument may be null, but not both.
HRESULT TQSolver::ApplyTravelMode(ISolveContext* context, ITravelMode* travelMode) noexcept {
    if (!context && !travelMode) {
        return E_INVALIDARG;
    }
    ComPtr<INetworkDataset> network;
    if (context) {
        const HRESULT hr = context->get_NetworkDataset(network.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Cleared before anything is applied, so that applying no mode, or failing to prepare one,
    // makes get_AppliedTravelMode answer S_FALSE instead of returning the previous mode.
    appliedTravelModeJSON_.Clear();
    ComPtr<ITravelMode> copy;
    HRESULT hr = S_OK;
    if (!travelMode) {
        if (network) {
            hr = ApplyNetworkTravelModeDefaults(network.Get());
        }
    } else {
        hr = PrepareTravelModeCopy(network.Get(), travelMode, &copy);
        if (SUCCEEDED(hr)) {
            hr = ApplyTravelModeNames(context, copy.Get());
        }
    }
    // Also runs without a travel mode. The copy is then null, and the settings fall back to the
    // defaults held in ApplyTravelModeSettings.
    if (SUCCEEDED(hr)) {
        hr = ApplyTravelModeSettings(network.Get(), copy.Get());
    }
    // Success codes such as S_FALSE from the calls above are folded into S_OK.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT TQSolver::PrepareTravelModeCopy(INetworkDataset* network,
                                        ITravelMode* travelMode,
                                        ComPtr<ITravelMode>* copy) noexcept {
    ComPtr<ITravelModeService> service;
    HxCore::BString name;
    HxCore::BString lookupName;
    HxCore::BString secondName;
    VARIANT_BOOL found = VARIANT_FALSE;
    HRESULT hr = travelMode->get_Name(&name);
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_TravelModeService, &service);
    }
    if (SUCCEEDED(hr)) {
        // Lookup supplies both names used below: lookupName to search the network, and secondName
        // as the new name when that search finds nothing.
        hr = service->Lookup(name, &lookupName, &secondName, &found);
    }
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ITravelMode> source(travelMode);
    if (found != VARIANT_TRUE && network && lookupName.Length() > 0) {
        // Kept: a mode named like one of the network's (case ignored) is replaced by the network's own.
        ComPtr<ITravelMode> networkMode;
        hr = FindNetworkTravelMode(network, lookupName, &networkMode);
        if (FAILED(hr)) {
            return hr;
        }
        if (networkMode) {
            source = std::move(networkMode);
        } else {
            // The rename has to come before CopyTravelMode, which takes its JSON from this same
            // object; that is how secondName reaches the copy and the recorded text.
            hr = travelMode->put_Name(secondName);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    hr = CopyTravelMode(source.Get(), copy);
    // Align gets the copy and the network dataset together in one list, so the step is skipped
    // when there is no network.
    if (SUCCEEDED(hr) && network) {
        ComPtr<IObjectArray> list;
        hr = CreateRunningInstance(CLSID_ObjectArray, &list);
        if (SUCCEEDED(hr)) {
            hr = list->Add(copy->Get());
        }
        if (SUCCEEDED(hr)) {
            hr = list->Add(network);
        }
        if (SUCCEEDED(hr)) {
            hr = service->Align(list.Get(), -1, VARIANT_FALSE, VARIANT_TRUE);
        }
    }
    // Taken after Align, so the recorded text describes the copy in the state in which its
    // settings are then applied.
    if (SUCCEEDED(hr)) {
        hr = (*copy)->ToJSON(&appliedTravelModeJSON_);
    }
    return hr;
}

HRESULT TQSolver::ApplyTravelModeNames(ISolveContext* context, ITravelMode* copy) noexcept {
    ITQSolverDefinition* definition = this;
    HxCore::BString impedance;
    ComPtr<IStringArray> restrictions;
    HRESULT hr = copy->get_ImpedanceAttributeName(&impedance);
    if (SUCCEEDED(hr)) {
        hr = definition->put_ImpedanceAttributeName(impedance);
    }
    if (SUCCEEDED(hr)) {
        hr = copy->get_RestrictionAttributeNames(restrictions.GetAddressOf());
    }
    // A mode without a restriction list restricts nothing.
    if (SUCCEEDED(hr) && !restrictions) {
        // An empty array is put rather than skipping the call, so restrictions set by an earlier
        // mode do not stay in force.
        hr = CreateRunningInstance(CLSID_StringArray, &restrictions);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_RestrictionAttributeNames(restrictions.Get());
    }
    HxCore::BString directions;
    if (SUCCEEDED(hr)) {
        hr = copy->get_DirectionsAttributeText(&directions);
    }
    // Empty directions text leaves the agent's current text as it is.
    if (FAILED(hr) || directions.Length() == 0 || !context) {
        return hr;
    }
    ComPtr<IStreetDirectionsAgent> agent = FindStreetDirectionsAgent(context);
    // Having no street directions agent is not an error; the mode is applied without one.
    return agent ? agent->put_DirectionsAttributeText(directions) : S_OK;
}

// Asks the solver's controlling object first and searches the context's agents by name only if
// that yields nothing. Failures on either route are swallowed, so a null result is the only sign
// that no agent was found.
ComPtr<IStreetDirectionsAgent> TQSolver::FindStreetDirectionsAgent(ISolveContext* context) noexcept {
    ComPtr<IStreetDirectionsAgent> agent;
    ComPtr<IDirectionsAgentProvider> provider;
    if (SUCCEEDED(ControllingUnknown()->QueryInterface(IID_PPV_ARGS(provider.GetAddressOf()))) &&
        SUCCEEDED(provider->get_StreetDirectionsAgent(agent.GetAddressOf())) && agent) {
        return agent;
    }
    ComPtr<INamedSet> agents;
    ComPtr<IUnknown> item;
    // The comparison with S_OK is deliberately narrower than SUCCEEDED: a success code such as
    // S_FALSE counts as not found.
    if (SUCCEEDED(context->get_Agents(agents.GetAddressOf())) && agents &&
        agents->get_ItemByName(kStreetDirectionsAgentName, item.GetAddressOf()) == S_OK && item) {
        item->QueryInterface(IID_PPV_ARGS(agent.ReleaseAndGetAddressOf()));
    }
    return agent;
}

HRESULT TQSolver::ApplyTravelModeSettings(INetworkDataset* network, ITravelMode* copy) noexcept {
    ITQSolverDefinition* definition = this;
    ITQSolverOutputGeneralization* generalization = this;
    // Old parameter values go first, then the network's are reconciled, and the mode's own values
    // are put last. Changing this order could let values of a previous mode survive or wipe out
    // those of the new one.
    HRESULT hr = attributeParameterValues_ ? attributeParameterValues_->RemoveAll() : S_OK;
    if (SUCCEEDED(hr) && network) {
        hr = ReconcileTravelModeParameterValues(network);
    }
    // These initial values are what the setters below receive when copy is null: no hierarchy, the
    // default U-turn policy, an empty precision and units of 0.
    VARIANT_BOOL useHierarchy = VARIANT_FALSE;
    LONG policy = kDefaultRestrictUTurns;
    HxCore::Variant precision;
    LONG units = 0;
    if (SUCCEEDED(hr) && copy) {
        hr = ApplyTravelModeParameterValues(copy);
        if (SUCCEEDED(hr)) {
            hr = copy->get_UseHierarchy(&useHierarchy);
        }
        if (SUCCEEDED(hr)) {
            hr = copy->get_UTurnPolicy(&policy);
        }
        if (SUCCEEDED(hr)) {
            hr = copy->get_OutputGeometryPrecision(&precision);
        }
        if (SUCCEEDED(hr)) {
            hr = copy->get_OutputGeometryPrecisionUnits(&units);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_UseHierarchy(useHierarchy);
    }
    if (SUCCEEDED(hr)) {
        hr = definition->put_RestrictUTurns(policy);
    }
    if (SUCCEEDED(hr)) {
        hr = generalization->put_OutputGeometryPrecision(precision);
    }
    if (SUCCEEDED(hr)) {
        hr = generalization->put_OutputGeometryPrecisionUnits(units);
    }
    return hr;
}

HRESULT TQSolver::ApplyTravelModeParameterValues(ITravelMode* copy) noexcept {
    ITQSolverDefinition* definition = this;
    LONG count = 0;
    HRESULT hr = copy->get_AttributeParameterValueCount(&count);
    // A count of 0 puts nothing. A failure at index 2 stops the loop with the values from indexes
    // 0 and 1 already stored.
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::BString attribute;
        HxCore::BString parameter;
        HxCore::Variant value;
        hr = copy->GetAttributeParameterValue(i, &attribute, &parameter, &value);
        if (SUCCEEDED(hr)) {
            hr = definition->put_AttributeParameterValue(attribute, parameter, value);
        }
    }
    return hr;
}

// Builds a new object from the recorded JSON on each call, so a caller may change the result
// without affecting the solver. The caller owns the returned reference.
HRESULT TQSolver::get_AppliedTravelMode(ITravelMode** travelMode) noexcept {
    if (!travelMode) {
        return E_POINTER;
    }
    *travelMode = nullptr;
    if (appliedTravelModeJSON_.Length() == 0) {
        return S_FALSE;
    }
    ComPtr<ITravelMode> mode;
    HRESULT hr = CreateRunningInstance(CLSID_TravelMode, &mode);
    if (SUCCEEDED(hr)) {
        hr = mode->LoadFromJSON(appliedTravelModeJSON_);
    }
    // On failure the output stays null and the partly loaded object is released with the local
    // pointer.
    if (FAILED(hr)) {
        return hr;
    }
    *travelMode = mode.Detach();
    return S_OK;
}

}  // namespace meridane
