#pragma once

// The interface of RouteIndexHelper, through which a host asks which travel modes of a network dataset a
// route index serves, without a solve.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct INetworkDataset;
struct IStringArray;

struct IRouteIndexHelperImpl : IUnknown {
    MERIDANE_INTERFACE(IRouteIndexHelperImpl, "{BE4CC453-583B-4052-B93C-DBE0B534317A}");
    // workspace is the dataset's workspace, or a dataset of it. usable is VARIANT_TRUE when the route
    // index's travel-mode table could be read; names then lists the indexed travel modes that match one of
    // the dataset's. S_FALSE for a dataset or workspace of a kind the index does not support, S_OK without
    // names when there is no readable index; E_POINTER, E_INVALIDARG, E_UNEXPECTED as their cases say.
    virtual HRESULT GetIndexedTravelModeNames(INetworkDataset* dataset,
                                              IUnknown* workspace,
                                              IStringArray** names,
                                              VARIANT_BOOL* usable) noexcept = 0;  // slot 3
};

inline constexpr const IID& IID_IRouteIndexHelperImpl = IRouteIndexHelperImpl::kIid;
