/*
 * Looks up a location among the matrix's origins and reads the location from a row.
 */
#include "vrp/solver/VRPMatrixNodes.h"

#include "platform/com/unknown.h"

namespace meridane {

HRESULT MatrixIndexOf(ITQODCostMatrix* matrix, INetworkLocation* location, LONG curb, LONG* index) noexcept {
    const LONG sides[] = {curb, 1, 2};
    const int tries = curb == 0 ? 3 : 1;
    *index = -1;
    HRESULT hr = S_OK;
    // Curb 0 tries 0, 1, 2 and stops at the first index found; any other curb is tried once, and a
    // failure ends the search.
    for (int i = 0; i < tries && *index < 0 && SUCCEEDED(hr); ++i) {
        hr = matrix->GetOriginIndex(location, sides[i], index);
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT ReadLocation(IRow* row, INetworkLocation** location) noexcept {
    ComPtr<INetworkLocationRow> locationRow;
    HRESULT hr = row->QueryInterface(IID_PPV_ARGS(locationRow.GetAddressOf()));
    return FAILED(hr) ? hr : locationRow->get_NetworkLocation(location);
}

}  // namespace meridane
