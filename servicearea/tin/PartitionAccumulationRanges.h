#pragma once

// PartitionAccumulationRanges: the break values of one facility, or of every facility together, as the
// service-area solver hands them to its polygon and line builders. Index is the facility's ObjectID or
// 0xFFFFFFFF; Ranges holds distinct values in ascending order, which its readers rely on. Library code may
// read and write the two members directly. No error information of its own.

#include <cstdint>

#include "host/interfaces/collections.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "com/Unknown.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"

namespace meridane {

class PartitionAccumulationRanges final
    : public Unknown,
      public DelegatingInterface<PartitionAccumulationRanges, IPartitionAccumulationRanges> {
public:
    static constexpr uint32_t kAllFacilities = 0xFFFFFFFFu;

    explicit PartitionAccumulationRanges(IUnknown* outer) noexcept : Unknown(outer) {}

    ~PartitionAccumulationRanges() override;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"PartitionAccumulationRanges"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase: no error source, so no ISupportErrorInfo.
    const OLECHAR* GetErrorSource() const noexcept override { return nullptr; }

    // IPartitionAccumulationRanges
    HRESULT SetIndex(uint32_t index) noexcept override;
    HRESULT GetIndex(uint32_t* index) noexcept override;
    HRESULT SetRanges(IDoubleArray* ranges) noexcept override;
    HRESULT GetRanges(IDoubleArray** ranges) noexcept override;

    uint32_t Index = kAllFacilities;
    // Owned reference, or null.
    IDoubleArray* Ranges = nullptr;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;
};

}  // namespace meridane
