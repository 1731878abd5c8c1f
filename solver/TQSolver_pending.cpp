// Placeholders for the operations that read the network dataset and check a context's owner, until their
// own files define them; each answers E_NOTIMPL.

#include "solver/TQSolver.h"

namespace meridane {

HRESULT TQSolver::ApplyNetworkTravelModeDefaults(INetworkDataset* /*network*/) noexcept {
    return E_NOTIMPL;
}

HRESULT TQSolver::ReconcileTravelModeParameterValues(INetworkDataset* /*network*/) noexcept {
    return E_NOTIMPL;
}

HRESULT TQSolver::ValidateContextOwner(ISolveContext* /*context*/) noexcept {
    return E_NOTIMPL;
}

}  // namespace meridane
