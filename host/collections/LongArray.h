#pragma once

// The host's integer array: 32-bit values in order, with the persistence and XML/JSON forms of ValueArray
// under the type name "ArrayOfInt". One thread at a time.

#include "host/collections/ValueArray.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"

namespace host {

class LongArray final : public ValueArray<LongArray, ILongArray, LONG> {
public:
    static constexpr const CLSID& kClassId = CLSID_LongArray;
    static constexpr const char16_t* kTypeName = u"ArrayOfInt";
    static constexpr const char16_t* kItemName = u"Int";

    LongArray() noexcept = default;
    ~LongArray() = default;

    // ILongArray
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT get_Element(LONG index, LONG* element) noexcept override;
    HRESULT Add(LONG element) noexcept override;
    HRESULT Remove(LONG index) noexcept override;
    HRESULT RemoveAll() noexcept override;
};

}  // namespace host
