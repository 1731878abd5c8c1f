#pragma once

// The memory workspace factories: Create makes a new in-memory workspace of that name; OpenFromFile is not
// offered. Two class identities (A and B) make the same workspaces; GetClassID answers the identity the
// factory was created as, which is how callers tell them apart.

#include "host/core/HostObject.h"
#include "host/interfaces/data.h"
#include "platform/com/interfaces.h"

namespace host {

template <const CLSID& Clsid>
class MemoryWorkspaceFactory final
    : public HostObject<MemoryWorkspaceFactory<Clsid>, IWorkspaceFactory, IPersist> {
public:
    MemoryWorkspaceFactory() noexcept = default;
    ~MemoryWorkspaceFactory() = default;

    // IWorkspaceFactory
    HRESULT Create(BSTR name, IWorkspace** workspace) noexcept override;
    HRESULT OpenFromFile(BSTR path, IWorkspace** workspace) noexcept override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;
};

// The scratch workspace factory: scratch in-memory workspaces, from either interface.
class ScratchWorkspaceFactory final
    : public HostObject<ScratchWorkspaceFactory, IScratchWorkspaceFactory, IWorkspaceFactory, IPersist> {
public:
    ScratchWorkspaceFactory() noexcept = default;
    ~ScratchWorkspaceFactory() = default;

    // IScratchWorkspaceFactory
    HRESULT CreateScratchWorkspace(BSTR name, IWorkspace** workspace) noexcept override;

    // IWorkspaceFactory
    HRESULT Create(BSTR name, IWorkspace** workspace) noexcept override;
    HRESULT OpenFromFile(BSTR path, IWorkspace** workspace) noexcept override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;
};

}  // namespace host
