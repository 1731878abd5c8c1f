#pragma once

// The process's catalog of network datasets, by workspace path and dataset name, so that a dataset-name
// object can reopen a dataset that is still alive. The catalog does not keep datasets: each dataset
// registers itself when it is made and unregisters itself when it goes. Ids are positive and never reused.
// Every call takes the catalog's lock. Open hands out a new reference to a dataset that its own thread may be
// releasing; like every host object a dataset serves one thread at a time, so a dataset is reopened on the
// thread that uses it.

#include <string_view>

#include "platform/com/types.h"

struct INetworkDataset;

namespace host {

class DatasetCatalog {
public:
    // Enters the dataset under (path, name) and gives its id in *id; a later dataset of the same path and
    // name is found first. E_OUTOFMEMORY when the entry cannot be made.
    static HRESULT Register(std::u16string_view workspacePath,
                            std::u16string_view name,
                            INetworkDataset* dataset,
                            LONG* id) noexcept;

    // Removes the entry of that id (nothing when there is none).
    static void Unregister(LONG id) noexcept;

    // The live dataset of that path and name, with a new reference; E_FAIL (with null) when there is none.
    static HRESULT Open(std::u16string_view workspacePath,
                        std::u16string_view name,
                        INetworkDataset** dataset) noexcept;
};

}  // namespace host
