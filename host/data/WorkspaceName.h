#pragma once

// The name of a workspace: the identity of the factory that makes (or opens) it, its path and whether it is a
// folder. get_Factory makes a new factory of that identity, so callers compare identities through
// IPersist::GetClassID. Created by CLSID empty (no factory); workspaces hand out filled ones.

#include <string_view>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/data.h"

namespace host {

class WorkspaceName final : public HostObject<WorkspaceName, IWorkspaceName> {
public:
    WorkspaceName() noexcept = default;
    ~WorkspaceName() = default;

    // IWorkspaceName. get_Factory is E_FAIL for a name that names no factory.
    HRESULT get_Factory(IWorkspaceFactory** factory) noexcept override;
    HRESULT get_PathName(BSTR* path) noexcept override;
    HRESULT get_IsFolderLike(VARIANT_BOOL* folderLike) noexcept override;

private:
    friend HRESULT MakeWorkspaceName(REFCLSID, std::u16string_view, bool, IWorkspaceName**) noexcept;

    CLSID factory_ = GUID_NULL;
    String path_;
    bool folderLike_ = false;
};

// A name of the workspace made by the factory of that identity.
HRESULT MakeWorkspaceName(REFCLSID factory,
                          std::u16string_view path,
                          bool folderLike,
                          IWorkspaceName** name) noexcept;

}  // namespace host
