/*
 * Provides the factories through which clients create in-memory workspaces. The ordinary and
 * scratch factories share MakeWorkspace and differ in the scratch flag and the class identity they
 * pass. That identity is stored in the workspace, so its name later leads back to the factory that
 * made it. The factories hold no state of their own, and opening from a file is refused by all of
 * them.
 */
#include "host/data/MemoryWorkspaceFactory.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/MemoryWorkspace.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

using FactoryA = MemoryWorkspaceFactory<CLSID_MemoryWorkspaceFactoryA>;
using FactoryB = MemoryWorkspaceFactory<CLSID_MemoryWorkspaceFactoryB>;

// Each entry pairs a class identity with the function that creates its factory. A and B are
// separate instances of one template, so each knows its own identity at compile time.
const ClassRegistrar kRegistrarA({CLSID_MemoryWorkspaceFactoryA, &CreateInstance<FactoryA>});
const ClassRegistrar kRegistrarB({CLSID_MemoryWorkspaceFactoryB, &CreateInstance<FactoryB>});
const ClassRegistrar kScratchRegistrar({CLSID_ScratchWorkspaceFactory,
                                        &CreateInstance<ScratchWorkspaceFactory>});

// Checks the output pointer itself, since the callers pass it on unchecked. Create answers null
// for its failures, which are reported as out of memory. On success Detach moves the sole
// reference to the caller.
HRESULT MakeWorkspace(BSTR name, bool scratch, REFCLSID factory, IWorkspace** workspace) noexcept {
    if (!workspace) {
        return RaiseError(E_POINTER, IWorkspaceFactory::kIid, u"Null pointer.");
    }
    *workspace = nullptr;
    ComPtr<MemoryWorkspace> made = MemoryWorkspace::Create(platform::com::BstrView(name), scratch, factory);
    if (!made) {
        return RaiseOutOfMemory(IWorkspaceFactory::kIid);
    }
    *workspace = static_cast<IWorkspace*>(made.Detach());
    return S_OK;
}

// Tolerates a null output, because the answer is an error either way; a given output is still
// cleared so that the caller holds no stale pointer.
HRESULT RefuseOpen(IWorkspace** workspace) noexcept {
    if (workspace) {
        *workspace = nullptr;
    }
    return RaiseError(E_NOTIMPL, IWorkspaceFactory::kIid, u"Memory workspaces are created, not opened.");
}

}  // namespace

template <const CLSID& Clsid>
HRESULT MemoryWorkspaceFactory<Clsid>::Create(BSTR name, IWorkspace** workspace) noexcept {
    if (const HRESULT hr = EnterOperation<"IWorkspaceFactory.Create">(); FAILED(hr)) {
        return hr;
    }
    // Passing Clsid instead of leaving the default is what makes factory B's workspaces report B.
    return MakeWorkspace(name, false, Clsid, workspace);
}

template <const CLSID& Clsid>
HRESULT MemoryWorkspaceFactory<Clsid>::OpenFromFile(BSTR, IWorkspace** workspace) noexcept {
    return RefuseOpen(workspace);
}

template <const CLSID& Clsid>
HRESULT MemoryWorkspaceFactory<Clsid>::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return RaiseError(E_POINTER, IPersist::kIid, u"Null pointer.");
    }
    *clsid = Clsid;
    return S_OK;
}

// The template's members are defined in this source file, so both identities are instantiated
// here. A further identity needs its own line, or other files that use it will not link.
template class MemoryWorkspaceFactory<CLSID_MemoryWorkspaceFactoryA>;
template class MemoryWorkspaceFactory<CLSID_MemoryWorkspaceFactoryB>;

HRESULT ScratchWorkspaceFactory::CreateScratchWorkspace(BSTR name, IWorkspace** workspace) noexcept {
    if (const HRESULT hr = EnterOperation<"IScratchWorkspaceFactory.CreateScratchWorkspace">(); FAILED(hr)) {
        return hr;
    }
    return MakeWorkspace(name, true, CLSID_ScratchWorkspaceFactory, workspace);
}

// Gives a scratch workspace through the general factory interface too, so a caller that knows only
// IWorkspaceFactory gets the same result as from CreateScratchWorkspace.
HRESULT ScratchWorkspaceFactory::Create(BSTR name, IWorkspace** workspace) noexcept {
    if (const HRESULT hr = EnterOperation<"IWorkspaceFactory.Create">(); FAILED(hr)) {
        return hr;
    }
    return MakeWorkspace(name, true, CLSID_ScratchWorkspaceFactory, workspace);
}

HRESULT ScratchWorkspaceFactory::OpenFromFile(BSTR, IWorkspace** workspace) noexcept {
    return RefuseOpen(workspace);
}

HRESULT ScratchWorkspaceFactory::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return RaiseError(E_POINTER, IPersist::kIid, u"Null pointer.");
    }
    *clsid = CLSID_ScratchWorkspaceFactory;
    return S_OK;
}

}  // namespace host
