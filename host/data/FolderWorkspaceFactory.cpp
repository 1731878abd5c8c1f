/*
 * Opens a workspace over a folder: OpenFromFile checks the path text, asks the file system whether
 * it names a directory, and only then builds a FolderWorkspace for the caller. The factory holds
 * no data of its own, so no call depends on an earlier one. The registrar ties the class id to the
 * function that makes the factory.
 */
#include "host/data/FolderWorkspaceFactory.h"

#include <filesystem>
#include <system_error>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/data/FolderWorkspace.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/text/utf.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_FolderWorkspaceFactory, &CreateInstance<FolderWorkspaceFactory>});

}  // namespace

HRESULT FolderWorkspaceFactory::Create(BSTR, IWorkspace** workspace) noexcept {
    // The out pointer is cleared although the call fails, so a caller that releases it regardless
    // meets null.
    if (workspace) {
        *workspace = nullptr;
    }
    return Fail(E_NOTIMPL, u"Folder workspaces are opened, not created.");
}

HRESULT FolderWorkspaceFactory::OpenFromFile(BSTR path, IWorkspace** workspace) noexcept {
    if (const HRESULT hr = EnterChecked<"IWorkspaceFactory.OpenFromFile", IWorkspaceFactory>(workspace);
        FAILED(hr)) {
        return hr;
    }
    *workspace = nullptr;
    const std::u16string_view text = platform::com::BstrView(path);
    if (text.empty()) {
        return Fail(E_INVALIDARG, u"A folder workspace needs a folder.");
    }
    return Guarded(IWorkspaceFactory::kIid, [&] {
        const std::filesystem::path folder(platform::text::ToUtf8(text));
        // With an error code, is_directory answers false for a missing path instead of throwing,
        // so that case ends in the E_FAIL below.
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) {
            return Fail(E_FAIL, u"The folder does not exist.");
        }
        ComPtr<FolderWorkspace> made = FolderWorkspace::Create(folder);
        if (!made) {
            return RaiseOutOfMemory(IWorkspaceFactory::kIid);
        }
        *workspace = static_cast<IWorkspace*>(made.Detach());
        return S_OK;
    });
}

HRESULT FolderWorkspaceFactory::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return NullPointer<IPersist>();
    }
    *clsid = CLSID_FolderWorkspaceFactory;
    return S_OK;
}

}  // namespace host
