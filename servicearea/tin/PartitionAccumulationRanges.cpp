/*
 * Holds an index and a counted reference to an array of doubles, and hands both out through a COM
 * interface. The array is shared, not copied, so its holders see each other's changes.
 */
#include "servicearea/tin/PartitionAccumulationRanges.h"

#include "com/clsids.h"

namespace meridane {

// Gives back the reference that SetRanges took.
PartitionAccumulationRanges::~PartitionAccumulationRanges() {
    if (Ranges != nullptr) {
        Ranges->Release();
    }
}

HRESULT PartitionAccumulationRanges::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_PartitionAccumulationRanges;
    return S_OK;
}

HRESULT PartitionAccumulationRanges::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IPartitionAccumulationRanges::kIid) {
        return ReturnInterface(static_cast<IPartitionAccumulationRanges*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

HRESULT PartitionAccumulationRanges::SetIndex(uint32_t index) noexcept {
    Index = index;
    return S_OK;
}

HRESULT PartitionAccumulationRanges::GetIndex(uint32_t* index) noexcept {
    if (!index) {
        return E_POINTER;
    }
    *index = Index;
    return S_OK;
}

HRESULT PartitionAccumulationRanges::SetRanges(IDoubleArray* ranges) noexcept {
    // Setting the array already held leaves its count alone. Otherwise the new array is stored
    // before the old one is released, so the member never points to a released array.
    if (ranges != Ranges) {
        if (ranges != nullptr) {
            ranges->AddRef();
        }
        IDoubleArray* old = Ranges;
        Ranges = ranges;
        if (old != nullptr) {
            old->Release();
        }
    }
    return S_OK;
}

// The caller receives a reference of its own and must release it; with no array set, the result is
// null and still S_OK.
HRESULT PartitionAccumulationRanges::GetRanges(IDoubleArray** ranges) noexcept {
    if (!ranges) {
        return E_POINTER;
    }
    *ranges = Ranges;
    if (Ranges != nullptr) {
        Ranges->AddRef();
    }
    return S_OK;
}

}  // namespace meridane
