#pragma once

// The host's unique-id object: one GUID, read and written as its braced upper-case text. Clonable and
// persistable (the 16 bytes of the GUID). One thread at a time.

#include "host/core/HostObject.h"
#include "host/interfaces/collections.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"

namespace host {

class Uid final : public HostObject<Uid, IUID, IClone, IPersistStream> {
public:
    Uid() noexcept = default;
    ~Uid() = default;

    // IUID
    HRESULT put_Value(BSTR text) noexcept override;
    HRESULT get_Value(BSTR* text) noexcept override;
    HRESULT Generate() noexcept override;

    // IClone
    HRESULT Clone(IClone** clone) noexcept override;
    HRESULT Assign(IClone* source) noexcept override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // IPersistStream
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

private:
    // The GUID of another unique-id object (through its text).
    static HRESULT ReadOther(IUnknown* other, GUID* value) noexcept;

    GUID value_ = GUID_NULL;
    bool dirty_ = false;
};

}  // namespace host
