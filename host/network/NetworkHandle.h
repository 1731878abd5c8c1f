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

namespace host {
class NetworkLocator;
}

// Internal to the host: the library never sees it.
struct IHostNetwork : IUnknown {
    MERIDANE_INTERFACE(IHostNetwork, "{33483BB0-8207-4F02-9D79-8E155EB13793}");
    virtual std::shared_ptr<const host::NetworkModel> Model() const noexcept = 0;
    // The locator over Model(), kept with it so that every context on the network shares one spatial index
    // (built on the first request, again after the model changes); null when the object keeps none.
    // E_OUTOFMEMORY when it cannot be built.
    virtual HRESULT SharedLocator(std::shared_ptr<const host::NetworkLocator>* locator) noexcept = 0;
};

// Internal to the host: how a rebuilt network reaches an existing dataset.
struct IHostNetworkRebuild : IUnknown {
    MERIDANE_INTERFACE(IHostNetworkRebuild, "{91631D5F-5D9F-426C-8D50-69F0DF68CC32}");
    // See host::RebuildNetworkDataset.
    virtual HRESULT Republish(std::shared_ptr<const host::NetworkModel> rebuilt) noexcept = 0;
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

// Publishes a new build of the dataset's network, as a rebuild after edits does: from now on the dataset
// answers the rebuilt model, whose build hash is new, and its next cache update flushes. The rebuilt model
// keeps the network's sources, attributes and spatial reference (its elements, geometry and values may
// differ); the parameter values the dataset published stay. Forward stars and elements made before keep
// the model they were made with; locators index the new model at their next call; the sources' feature
// classes are made again from it on the next request. E_INVALIDARG (with error information) for an object
// that is not a host dataset, a model that is not a new build or one that changes the sources or
// attributes; the dataset is then unchanged.
HRESULT RebuildNetworkDataset(IUnknown* dataset, std::shared_ptr<const NetworkModel> rebuilt) noexcept;

}  // namespace host
