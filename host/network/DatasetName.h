#pragma once

// The persistable name of a network dataset: the dataset's name and its workspace's path. Open reopens
// the dataset through the process's dataset catalog, so it works only while the dataset is alive.
// Stream form: i16 version 0, the name and the path as texts. One thread at a time.

#include <string_view>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/network.h"
#include "platform/com/interfaces.h"

namespace host {

class DatasetName final : public HostObject<DatasetName, IDatasetName, IPersistStream> {
public:
    DatasetName() noexcept = default;
    ~DatasetName() = default;

    // A new name object; empty when it cannot be made.
    static ComPtr<DatasetName> Create(std::u16string_view name, std::u16string_view workspacePath) noexcept;

    // IDatasetName
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT get_WorkspacePath(BSTR* path) noexcept override;
    HRESULT Open(INetworkDataset** dataset) noexcept override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // IPersistStream
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

private:
    String name_;
    String path_;
    bool dirty_ = false;
};

}  // namespace host
