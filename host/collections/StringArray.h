#pragma once

// The host's string array: texts in order, with the persistence and XML/JSON forms of ValueArray under the
// type name "ArrayOfString". One thread at a time.

#include "host/collections/ValueArray.h"
#include "host/core/storage.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"

namespace host {

class StringArray final : public ValueArray<StringArray, IStringArray, String> {
public:
    static constexpr const CLSID& kClassId = CLSID_StringArray;
    static constexpr const char16_t* kTypeName = u"ArrayOfString";
    static constexpr const char16_t* kItemName = u"String";

    StringArray() noexcept = default;
    ~StringArray() = default;

    // IStringArray
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT get_Element(LONG index, BSTR* element) noexcept override;
    HRESULT Add(BSTR element) noexcept override;
    HRESULT Insert(LONG index, BSTR element) noexcept override;
    HRESULT Remove(LONG index) noexcept override;
    HRESULT RemoveAll() noexcept override;

private:
    HRESULT InsertAt(size_t index, BSTR element) noexcept;
};

}  // namespace host
