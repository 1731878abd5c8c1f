#pragma once

// The host's object array (also its "object list"): references to objects in order; an element may be
// null. Persistable when every element is: the stream holds i16 version 0, i32 count and one object record
// per element (an absent record for null). One thread at a time.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"

namespace host {

class ObjectArray final : public HostObject<ObjectArray, IObjectArray, IPersistStream> {
public:
    ObjectArray() noexcept = default;
    ~ObjectArray() = default;

    // IObjectArray
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT get_Element(LONG index, IUnknown** element) noexcept override;
    HRESULT Add(IUnknown* element) noexcept override;
    HRESULT Insert(LONG index, IUnknown* element) noexcept override;
    HRESULT Remove(LONG index) noexcept override;
    HRESULT RemoveAll() noexcept override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // IPersistStream
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

private:
    HRESULT InsertAt(size_t index, IUnknown* element) noexcept;
    HRESULT CheckIndex(LONG index, size_t limit) const noexcept;

    Vector<ComPtr<IUnknown>> elements_;
    bool dirty_ = false;
};

}  // namespace host
