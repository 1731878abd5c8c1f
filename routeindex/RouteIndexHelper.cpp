/*
 * Answers which indexed travel modes match those of a network dataset, and whether its index can
 * be used at all. A call goes from the workspace to its name object, from there to the index
 * folder, then to the travel-mode table file, whose entries are matched against the dataset's
 * modes. S_FALSE means that route indexes do not apply to the input, while S_OK with usable false
 * means that the table is absent or unreadable. The entry points are noexcept, so code that may
 * throw runs inside try blocks that turn exceptions into HRESULTs.
 */
#include "routeindex/RouteIndexHelper.h"

#include <exception>
#include <filesystem>
#include <new>
#include <set>
#include <system_error>
#include <vector>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "routeindex/IndexedTravelModeTable.h"
#include "routeindex/RouteIndexRegistry.h"
#include "routeindex/route_index_files.h"
#include "routeindex/travel_mode_comparison.h"

namespace meridane {

namespace {

constexpr DWORD kClassContext = 23;

// The workspace-name object of a workspace, or of a dataset in it.
HRESULT WorkspaceNameOf(IUnknown* workspace, ComPtr<IWorkspaceName>* name) noexcept {
    ComPtr<IWorkspace> direct;
    // The dataset interface is tried first; only an object without it is asked for the workspace
    // interface. A dataset that yields no workspace is an error and does not fall through to the
    // second attempt.
    if (ComPtr<IDataset> dataset;
        SUCCEEDED(workspace->QueryInterface(IID_PPV_ARGS(dataset.GetAddressOf())))) {
        if (FAILED(dataset->get_Workspace(direct.GetAddressOf())) || !direct) {
            return E_UNEXPECTED;
        }
    } else if (FAILED(workspace->QueryInterface(IID_PPV_ARGS(direct.GetAddressOf())))) {
        return E_UNEXPECTED;
    }
    if (FAILED(direct->get_WorkspaceName(name->GetAddressOf())) || !*name) {
        return E_UNEXPECTED;
    }
    return S_OK;
}

bool FileExists(const std::u16string& path) {
    // The error_code overload reports a file system error as false instead of throwing, so an
    // inaccessible path counts as a missing file.
    std::error_code error;
    return std::filesystem::is_regular_file(platform::text::ToUtf8(path), error);
}

// The names of the indexed travel modes that match one of the dataset's, each once, in text order.
HRESULT MatchingNames(INetworkDataset* dataset,
                      const IndexedTravelModeTable& table,
                      std::set<std::u16string>* set) {
    LONG count = 0;
    if (const HRESULT hr = dataset->get_TravelModeCount(&count); FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<ITravelMode> mode;
        // A travel mode the dataset cannot hand out has nothing to compare.
        if (FAILED(dataset->get_TravelMode(i, mode.GetAddressOf())) || !mode) {
            continue;
        }
        std::vector<std::u16string> names;
        FindMatchingIndexedTravelModes(table, mode.Get(), names);
        // Two dataset modes may match the same indexed name; the set keeps one copy and fixes the
        // order of the returned array.
        set->insert(names.begin(), names.end());
    }
    return S_OK;
}

}  // namespace

RouteIndexHelper::RouteIndexHelper(IUnknown* outer) : Unknown(outer) {}

HRESULT RouteIndexHelper::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_RouteIndexHelper;
    return S_OK;
}

HRESULT RouteIndexHelper::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IRouteIndexHelperImpl::kIid) {
        return ReturnInterface(static_cast<IRouteIndexHelperImpl*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

HRESULT RouteIndexHelper::GetIndexedTravelModeNames(INetworkDataset* dataset,
                                                    IUnknown* workspace,
                                                    IStringArray** names,
                                                    VARIANT_BOOL* usable) noexcept {
    // Each output that was supplied is cleared before any check can return, so the early exits
    // below leave null and false behind.
    if (names) {
        *names = nullptr;
    }
    if (usable) {
        *usable = VARIANT_FALSE;
    }
    if (!names || !usable) {
        return E_POINTER;
    }
    if (!dataset || !workspace) {
        return E_INVALIDARG;
    }
    try {
        std::u16string folder;
        // Comparing with S_OK rather than using FAILED also stops on S_FALSE, where folder has not
        // been filled.
        if (const HRESULT hr = GetRouteIndexFolderPathOfWorkspace(dataset, workspace, &folder); hr != S_OK) {
            return hr;
        }
        HxCore::BString datasetName;
        if (const HRESULT hr = dataset->get_Name(&datasetName); FAILED(hr)) {
            return hr;
        }
        const std::u16string path = BuildRouteIndexBasePath(folder, datasetName.View()) + u".tix";
        if (!FileExists(path)) {
            return S_OK;
        }
        IndexedTravelModeTable table;
        try {
            (void)ReadIndexedTravelModes(table, path);
        } catch (...) {
            // An index whose table cannot be read is not usable; that is an answer, not a failure.
            return S_OK;
        }
        std::set<std::u16string> matching;
        if (const HRESULT hr = MatchingNames(dataset, table, &matching); FAILED(hr)) {
            return hr;
        }
        ComPtr<IStringArray> array;
        if (const HRESULT hr = platform::com::CreateRunning(CLSID_StringArray, &array, kClassContext);
            FAILED(hr)) {
            return hr;
        }
        // With no matching mode the loop adds nothing, and the caller gets an empty array with
        // usable true: the index is readable but serves none of the dataset's modes.
        for (const std::u16string& name : matching) {
            HxCore::BString text;
            HRESULT hr = text.Assign(name);
            if (SUCCEEDED(hr)) {
                hr = array->Add(text);
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
        *usable = VARIANT_TRUE;
        // The query gives the caller a reference of its own, which outlives the local pointer's
        // release.
        return array->QueryInterface(IID_PPV_ARGS(names));
    } catch (const std::bad_alloc&) {
        *usable = VARIANT_FALSE;
        return E_OUTOFMEMORY;
    } catch (...) {
        *usable = VARIANT_FALSE;
        return E_FAIL;
    }
}

HRESULT GetRouteIndexFolderPathOfWorkspace(INetworkDataset* dataset,
                                           IUnknown* workspace,
                                           std::u16string* path) noexcept {
    // A dataset whose type cannot be read is treated like one of another type: S_FALSE, not an
    // error.
    LONG type = 0;
    if (FAILED(dataset->get_DatasetType(&type)) || type != host::DatasetType::kNetworkDataset) {
        return S_FALSE;
    }
    ComPtr<IWorkspaceName> name;
    if (const HRESULT hr = WorkspaceNameOf(workspace, &name); FAILED(hr)) {
        return hr;
    }
    // The name object does not give the factory's class directly, so the factory is asked for its
    // class id through IPersist.
    ComPtr<IWorkspaceFactory> factory;
    ComPtr<IPersist> identity;
    CLSID factoryClass{};
    if (FAILED(name->get_Factory(factory.GetAddressOf())) || !factory ||
        FAILED(factory->QueryInterface(IID_PPV_ARGS(identity.GetAddressOf()))) ||
        FAILED(identity->GetClassID(&factoryClass))) {
        return E_UNEXPECTED;
    }
    if (factoryClass != CLSID_MemoryWorkspaceFactoryA) {
        return S_FALSE;
    }
    VARIANT_BOOL folderLike = VARIANT_FALSE;
    HxCore::BString workspacePath;
    // An empty path is refused here, which is also what makes the back() call below valid.
    if (FAILED(name->get_IsFolderLike(&folderLike)) || FAILED(name->get_PathName(&workspacePath)) ||
        workspacePath.View().empty()) {
        return E_UNEXPECTED;
    }
    try {
        std::u16string built(workspacePath.View());
        // For a dataset Roads, a folder-like workspace /data/net gives /data/net/Roads.rix, and
        // /data/net/ gives the same because the separator is added only when absent. A workspace
        // /data/city.db that is not folder-like gives /data/city.rix, without the dataset's name;
        // a path with no dot is kept whole before the suffix.
        if (folderLike == VARIANT_TRUE) {
            HxCore::BString datasetName;
            if (const HRESULT hr = dataset->get_Name(&datasetName); FAILED(hr)) {
                return hr;
            }
            if (built.back() != u'/') {
                built.push_back(u'/');
            }
            built.append(datasetName.View());
        } else if (const size_t dot = built.find_last_of(u'.'); dot != std::u16string::npos) {
            built.resize(dot);
        }
        // The path is assembled in a local string and moved out only when complete, so a failure
        // leaves the caller's string untouched.
        built.append(u".rix");
        *path = std::move(built);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace meridane
