/*
 * Holds a workspace's factory identity, path and folder flag, and creates a factory from that
 * identity on request. MakeWorkspaceName fills the private fields as a friend; no setter is
 * defined here, so a name created by CLSID keeps its empty defaults.
 */
#include "host/data/WorkspaceName.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_WorkspaceName, &CreateInstance<WorkspaceName>});

}  // namespace

HRESULT WorkspaceName::get_Factory(IWorkspaceFactory** factory) noexcept {
    if (const HRESULT hr = EnterChecked<"IWorkspaceName.get_Factory", IWorkspaceName>(factory); FAILED(hr)) {
        return hr;
    }
    *factory = nullptr;
    // GUID_NULL is the default, so this is the answer for a name created by CLSID.
    if (factory_ == GUID_NULL) {
        return Fail(E_FAIL, u"The workspace name names no factory.");
    }
    return HxCreateInstance(factory_, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory));
}

HRESULT WorkspaceName::get_PathName(BSTR* path) noexcept {
    return AnswerText<"IWorkspaceName.get_PathName", IWorkspaceName>(path, View(path_));
}

HRESULT WorkspaceName::get_IsFolderLike(VARIANT_BOOL* folderLike) noexcept {
    return AnswerValue<"IWorkspaceName.get_IsFolderLike", IWorkspaceName>(
        folderLike, folderLike_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT MakeWorkspaceName(REFCLSID factory,
                          std::u16string_view path,
                          bool folderLike,
                          IWorkspaceName** name) noexcept {
    if (!name) {
        return RaiseError(E_POINTER, IWorkspace::kIid, u"Null pointer.");
    }
    *name = nullptr;
    ComPtr<WorkspaceName> made = WorkspaceName::Make();
    if (!made) {
        return RaiseOutOfMemory(IWorkspace::kIid);
    }
    // Copying the path may allocate and throw, which must not leave a noexcept function.
    try {
        made->path_.assign(path);
    } catch (...) {
        return RaiseOutOfMemory(IWorkspace::kIid);
    }
    made->factory_ = factory;
    made->folderLike_ = folderLike;
    *name = made.Detach();
    return S_OK;
}

}  // namespace host
