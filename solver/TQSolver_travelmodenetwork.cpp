// TQSolver: the steps of ApplyTravelMode that read the network dataset: the network's defaults when no
// travel mode is given, and the attribute parameter values brought in line with the network.

#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"

#include "com/utilities.h"
#include "solver/TQSolver.h"
#include "solver/attribute_lookup.h"

namespace meridane {

HRESULT TQSolver::ApplyNetworkTravelModeDefaults(INetworkDataset* network) noexcept {
    ComPtr<IDataElement> dataElement;
    HRESULT hr = GetDataElement(network, dataElement.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = InitHierarchyFromNetwork(dataElement.Get(), VARIANT_TRUE);
    }
    if (SUCCEEDED(hr)) {
        const HxCore::BString empty{std::u16string_view()};
        hr = put_ImpedanceAttributeName(empty);
    }
    if (SUCCEEDED(hr)) {
        hr = ChooseImpedanceAttribute(dataElement.Get(), nullptr);
    }
    if (SUCCEEDED(hr) && !restrictionAttributeNames_) {
        hr = CreateRunningInstance(CLSID_StringArray, &restrictionAttributeNames_);
    }
    if (SUCCEEDED(hr)) {
        hr = CollectDefaultRestrictions(dataElement.Get(), restrictionAttributeNames_.Get());
    }
    return hr;
}

HRESULT TQSolver::ReconcileTravelModeParameterValues(INetworkDataset* network) noexcept {
    ComPtr<IDataElement> dataElement;
    const HRESULT hr = GetDataElement(network, dataElement.GetAddressOf());
    return FAILED(hr) ? hr : SyncAttributeParameterValues(dataElement.Get());
}

}  // namespace meridane
