#pragma once

// The folder workspace factory: OpenFromFile(folder) gives a folder workspace over an existing folder;
// Create is not offered.

#include "host/core/HostObject.h"
#include "host/interfaces/data.h"
#include "platform/com/interfaces.h"

namespace host {

class FolderWorkspaceFactory final : public HostObject<FolderWorkspaceFactory, IWorkspaceFactory, IPersist> {
public:
    FolderWorkspaceFactory() noexcept = default;
    ~FolderWorkspaceFactory() = default;

    // IWorkspaceFactory
    HRESULT Create(BSTR name, IWorkspace** workspace) noexcept override;
    // E_INVALIDARG for an empty path, E_FAIL when it is not an existing folder.
    HRESULT OpenFromFile(BSTR path, IWorkspace** workspace) noexcept override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;
};

}  // namespace host
