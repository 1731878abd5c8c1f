#include "host/network/NetworkHandle.h"

namespace host {

HRESULT CreateNetworkDataset(std::shared_ptr<const NetworkModel>,
                             IWorkspace*,
                             std::u16string_view,
                             INetworkDataset** dataset) noexcept {
    if (!dataset) {
        return E_POINTER;
    }
    *dataset = nullptr;
    return E_NOTIMPL;
}

}  // namespace host
