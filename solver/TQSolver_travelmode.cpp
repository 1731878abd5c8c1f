#include "solver/TQSolver.h"

namespace meridane {

HRESULT TQSolver::ApplyTravelMode(ISolveContext* /*context*/, ITravelMode* /*travelMode*/) noexcept {
    return E_NOTIMPL;
}

HRESULT TQSolver::get_AppliedTravelMode(ITravelMode** travelMode) noexcept {
    if (!travelMode) {
        return E_POINTER;
    }
    *travelMode = nullptr;
    return E_NOTIMPL;
}

}  // namespace meridane
