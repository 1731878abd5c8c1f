#pragma once

// The host's double array: doubles in order, with the persistence and XML/JSON forms of ValueArray
// under the type name "ArrayOfDouble". One thread at a time.

#include "host/collections/ValueArray.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"

namespace host {

class DoubleArray final : public ValueArray<DoubleArray, IDoubleArray, double> {
public:
    static constexpr const CLSID& kClassId = CLSID_DoubleArray;
    static constexpr const char16_t* kTypeName = u"ArrayOfDouble";
    static constexpr const char16_t* kItemName = u"Double";

    DoubleArray() noexcept = default;
    ~DoubleArray() = default;

    // IDoubleArray
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT get_Element(LONG index, double* element) noexcept override;
    HRESULT put_Element(LONG index, double element) noexcept override;
    HRESULT Add(double element) noexcept override;
    HRESULT Remove(LONG index) noexcept override;
    HRESULT RemoveAll() noexcept override;
};

}  // namespace host
