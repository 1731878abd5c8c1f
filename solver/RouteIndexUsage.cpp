#include "solver/RouteIndexUsage.h"

#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

#include "host/interfaces/data.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "solver/solver_messages.h"

namespace meridane {

namespace {

constexpr std::u16string_view kFolderExtension = u".rix";

// Adds the note when logging is on.
HRESULT NoteWhenLogging(bool logging, const char16_t* text, IGPMessages* messages) noexcept {
    if (!logging) {
        return S_OK;
    }
    HxCore::BString note;
    const HRESULT hr = note.Assign(text);
    return FAILED(hr) ? hr : AddMessageTo(note, messages);
}

bool IsDirectory(std::u16string_view path) noexcept {
    try {
        std::error_code error;
        return std::filesystem::is_directory(platform::text::ToUtf8(path), error);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

HRESULT GetRouteIndexFolderPath(INetworkDataset* network, std::u16string* path) noexcept {
    ComPtr<IDatasetView> view;
    if (!network || !path || FAILED(network->QueryInterface(IID_PPV_ARGS(view.GetAddressOf())))) {
        return E_INVALIDARG;
    }
    ComPtr<IWorkspace> workspace;
    HRESULT hr = view->get_Workspace(workspace.GetAddressOf());
    if (FAILED(hr) || !workspace) {
        return E_INVALIDARG;
    }
    HxCore::BString folder;
    HxCore::BString name;
    VARIANT_BOOL folderLike = VARIANT_FALSE;
    hr = workspace->get_PathName(&folder);
    if (SUCCEEDED(hr)) {
        hr = workspace->get_IsFolderLike(&folderLike);
    }
    if (SUCCEEDED(hr)) {
        hr = network->get_Name(&name);
    }
    if (FAILED(hr)) {
        return hr;
    }
    try {
        std::u16string built(folder.View());
        if (folderLike == VARIANT_TRUE) {
            built.append(u"/").append(name.View());
        } else if (const size_t dot = built.find_last_of(u'.'); dot != std::u16string::npos) {
            built.resize(dot);
        }
        built.append(kFolderExtension);
        *path = std::move(built);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CheckRouteIndexUsage(const SolverSettingsLookup& settings,
                             INetworkDataset* network,
                             IGPMessages* messages,
                             RouteIndexIdList* first,
                             RouteIndexIdList* second) noexcept {
    if (first) {
        first->clear();
    }
    if (second) {
        second->clear();
    }
    const bool logging = settings.GetSolverSettingInt(kRouteIndexSettingsKey, u"LogIndexUsage", 0) >= 1;
    std::u16string folder;
    const HRESULT hr = GetRouteIndexFolderPath(network, &folder);
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    if (FAILED(hr) || !IsDirectory(folder)) {
        return NoteWhenLogging(logging, kNoRouteIndexFilesNote, messages);
    }
    LONG state = host::BuildState::kUnbuilt;
    if (FAILED(network->get_BuildState(&state)) || state != host::BuildState::kBuilt) {
        return NoteWhenLogging(logging, kUnbuiltNetworkNote, messages);
    }
    // No route-index files reader in this build: the index is not opened.
    return S_OK;
}

HRESULT AddRouteIndexDecisionNote(IGPMessages* notes, bool logging, bool ignore, bool* inUse) noexcept {
    const char16_t* note = nullptr;
    if (logging) {
        note = !*inUse ? u"The route index was not used."
                       : (ignore ? u"Route Index was available but is disabled for this analysis."
                                 : u"The route index was used.");
    } else if (ignore && *inUse) {
        note = u"Route Index was available but is disabled for this analysis.";
    }
    if (note) {
        HxCore::BString text;
        HRESULT hr = text.Assign(note);
        if (SUCCEEDED(hr)) {
            hr = AddMessageTo(text, notes);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (ignore) {
        *inUse = false;
    }
    return S_OK;
}

}  // namespace meridane
