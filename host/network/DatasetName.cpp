/*
 * Holds a dataset's name and workspace path as an object that can be saved to a stream and later
 * used to reach the dataset again. Create or Load supplies the two texts, and Open looks them up
 * in DatasetCatalog, so it succeeds only while a matching dataset is registered. Save, Load and
 * GetSizeMax share one layout and have to change together: version, name, path.
 */
#include "host/network/DatasetName.h"

#include <cstdint>
#include <string>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/collection_stream.h"
#include "host/core/errors.h"
#include "host/interfaces/host_guids.h"
#include "host/network/DatasetCatalog.h"
#include "host/network/DatasetState.h"
#include "platform/hxcore/persist.h"

namespace host {

namespace {

// Ties the class id that GetClassID reports to the function that makes an empty object, which Load
// can then fill.
const ClassRegistrar kRegistrar({CLSID_DatasetName, &CreateInstance<DatasetName>});

// The type matters as well as the value: Save writes it as it stands and GetSizeMax counts it as
// an int16_t.
constexpr int16_t kStreamVersion = 0;

}  // namespace

ComPtr<DatasetName> DatasetName::Create(std::u16string_view name,
                                        std::u16string_view workspacePath) noexcept {
    ComPtr<DatasetName> made = Make();
    if (!made) {
        return made;
    }
    try {
        made->name_.assign(name);
        made->path_.assign(workspacePath);
    } catch (...) {
        made.Reset();
    }
    return made;
}

HRESULT DatasetName::get_Name(BSTR* name) noexcept {
    return AnswerText<"IDatasetName.get_Name", IDatasetName>(name, View(name_));
}

HRESULT DatasetName::get_WorkspacePath(BSTR* path) noexcept {
    return AnswerText<"IDatasetName.get_WorkspacePath", IDatasetName>(path, View(path_));
}

HRESULT DatasetName::Open(INetworkDataset** dataset) noexcept {
    if (const HRESULT hr = EnterChecked<"IDatasetName.Open", IDatasetName>(dataset); FAILED(hr)) {
        return hr;
    }
    const HRESULT hr = DatasetCatalog::Open(View(path_), View(name_), dataset);
    if (FAILED(hr)) {
        return Fail(hr, u"The network dataset is no longer open.");
    }
    return S_OK;
}

HRESULT DatasetName::GetClassID(CLSID* clsid) noexcept {
    return AnswerClassId(CLSID_DatasetName, clsid);
}

HRESULT DatasetName::IsDirty() noexcept {
    return AnswerDirty(dirty_);
}

HRESULT DatasetName::Load(IStream* stream) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Load", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = ReadFormatVersion(stream, kStreamVersion, u"Unknown dataset name format.");
    if (FAILED(hr)) {
        return hr;
    }
    // Both texts are read into locals, so a stream that ends early leaves the object's name, path
    // and dirty flag as they were.
    std::u16string name;
    std::u16string path;
    hr = ReadString(stream, &name);
    if (SUCCEEDED(hr)) {
        hr = ReadString(stream, &path);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The two copies can throw, but the swaps cannot. Making both copies first means that name and
    // path change together or not at all.
    return Guarded(IPersistStream::kIid, [&] {
        String newName(name.begin(), name.end());
        String newPath(path.begin(), path.end());
        name_.swap(newName);
        path_.swap(newPath);
        dirty_ = false;
        return S_OK;
    });
}

HRESULT DatasetName::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Save", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = HxStreamWrite(stream, kStreamVersion);
    if (SUCCEEDED(hr)) {
        hr = WriteString(stream, View(name_));
    }
    if (SUCCEEDED(hr)) {
        hr = WriteString(stream, View(path_));
    }
    // The flag is cleared only after everything has been written, so an object whose save failed
    // still counts as unsaved.
    if (SUCCEEDED(hr) && clearDirty) {
        dirty_ = false;
    }
    return hr;
}

HRESULT DatasetName::GetSizeMax(ULARGE_INTEGER* size) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.GetSizeMax", IPersistStream>(size); FAILED(hr)) {
        return hr;
    }
    // Two bytes for the version, four for each of the two int32_t fields and two for each UTF-16
    // unit: a name of 5 units and a path of 10 give 2 + 8 + 30 = 40.
    size->QuadPart = sizeof(int16_t) + 2 * sizeof(int32_t) + 2 * (name_.size() + path_.size());
    return S_OK;
}

}  // namespace host
