#include "closestfacility/TQDissolvePathAgent.h"

namespace meridane {

HRESULT TQDissolvePathAgent::PrepareDissolve(
    ISolveContext*, BSTR, VARIANT_BOOL, VARIANT_BOOL, ITrackCancel*) noexcept {
    return E_NOTIMPL;
}

HRESULT TQDissolvePathAgent::GetNextDissolvedPath(ITrackCancel*, VARIANT*, IGeometry**) noexcept {
    if (!edgeRows_) {
        return E_UNEXPECTED;
    }
    return E_NOTIMPL;
}

}  // namespace meridane
