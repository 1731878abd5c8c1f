#pragma once

// RouteIndexHelper: tells a host whether a network dataset has a usable route index and which of the
// dataset's travel modes it serves. Each call reads the index's travel-mode table afresh (the registry of
// loaded indexes is not used) and compares every travel mode of the dataset with every indexed one. Only
// datasets in workspaces of the memory workspace factory A have route indexes. No state; no error
// information is raised.

#include <string>

#include "host/interfaces/network.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "com/Unknown.h"
#include "solver/interfaces/route_index_helper.h"

namespace meridane {

class RouteIndexHelper final : public Unknown,
                               public DelegatingInterface<RouteIndexHelper, IRouteIndexHelperImpl> {
public:
    explicit RouteIndexHelper(IUnknown* outer);

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"RouteIndexHelper"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase: the class raises no error information, so it offers no ISupportErrorInfo.
    const OLECHAR* GetErrorSource() const noexcept override { return nullptr; }

    // IRouteIndexHelperImpl
    HRESULT GetIndexedTravelModeNames(INetworkDataset* dataset,
                                      IUnknown* workspace,
                                      IStringArray** names,
                                      VARIANT_BOOL* usable) noexcept override;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;
};

// The route-index folder of a dataset from its workspace's name object: the workspace path, "/" and the
// dataset's name for a folder-like workspace, else the path cut at its last "."; then ".rix". S_FALSE for
// a dataset that is not a network dataset or a workspace of another factory; E_UNEXPECTED when the
// workspace's name, factory or path cannot be had or the path is empty.
[[nodiscard]] HRESULT GetRouteIndexFolderPathOfWorkspace(INetworkDataset* dataset,
                                                         IUnknown* workspace,
                                                         std::u16string* path) noexcept;

}  // namespace meridane
