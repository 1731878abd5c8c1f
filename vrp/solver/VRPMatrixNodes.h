#pragma once

// How the VRP solver finds the node of the OD cost matrix that stands for a depot or an order: the row's
// network location and its curb approach, looked up among the matrix's origins.

#include "host/interfaces/data.h"
#include "host/interfaces/network.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"

#include "solver/interfaces/od_cost_matrix.h"

namespace meridane {

// The location's index in the matrix with that curb approach, -1 when it has none. The OD solve keys a
// location by the curb approach it searched with: an either-side location on an edge it can leave one way
// only is searched from that side, so that side answers when the location's own does not.
[[nodiscard]] HRESULT MatrixIndexOf(ITQODCostMatrix* matrix,
                                    INetworkLocation* location,
                                    LONG curb,
                                    LONG* index) noexcept;

// The row's network location, filled into a location object of the caller's.
[[nodiscard]] HRESULT ReadLocation(IRow* row, INetworkLocation** location) noexcept;

}  // namespace meridane
