#pragma once

// The host's named set (also the agents collection and the class-definition set): objects by exact name,
// in insertion order; adding a name again replaces its object in place. Persistable when every object is:
// the stream holds i16 version 0, i32 count and per entry the name (a text) and an object record. One
// thread at a time.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"

namespace host {

class NamedSet final : public HostObject<NamedSet, INamedSet, IPersistStream> {
public:
    NamedSet() noexcept = default;
    ~NamedSet() = default;

    // INamedSet
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT GetItem(LONG index, BSTR* name, IUnknown** object) noexcept override;
    HRESULT get_ItemByName(BSTR name, IUnknown** object) noexcept override;
    HRESULT Add(BSTR name, IUnknown* object) noexcept override;
    HRESULT Remove(BSTR name) noexcept override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // IPersistStream
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

private:
    struct Entry {
        String name;
        ComPtr<IUnknown> object;
    };

    // The index of the entry of that name, or -1.
    ptrdiff_t Find(std::u16string_view name) const noexcept;

    Vector<Entry> entries_;
    bool dirty_ = false;
};

}  // namespace host
