#pragma once

// How host objects reach the plain model behind a network dataset. The dataset object answers the host's
// internal interface IHostNetwork; forward stars, element objects, the locator and the traversal result read
// the model through it, never through a second copy.

#include <memory>
#include <string_view>

#include "host/model/NetworkModel.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

struct INetworkDataset;
struct IWorkspace;

// Internal to the host: the library never sees it.
struct IHostNetwork : IUnknown {
    MERIDANE_INTERFACE(IHostNetwork, "{33483BB0-8207-4F02-9D79-8E155EB13793}");
    virtual std::shared_ptr<const host::NetworkModel> Model() const noexcept = 0;
};

namespace host {

// The model behind a dataset (or any object answering IHostNetwork); null for null or a foreign object.
inline std::shared_ptr<const NetworkModel> ModelOf(IUnknown* object) noexcept {
    if (!object) {
        return nullptr;
    }
    ComPtr<IHostNetwork> network;
    if (FAILED(object->QueryInterface(IID_PPV_ARGS(network.GetAddressOf()))) || !network) {
        return nullptr;
    }
    return network->Model();
}

// Publishes the model as a network dataset named name in the workspace (null: a memory workspace of its
// own) and registers it in the process's dataset catalog, so that dataset-name objects can reopen it.
HRESULT CreateNetworkDataset(std::shared_ptr<const NetworkModel> model,
                             IWorkspace* workspace,
                             std::u16string_view name,
                             INetworkDataset** dataset) noexcept;

}  // namespace host
