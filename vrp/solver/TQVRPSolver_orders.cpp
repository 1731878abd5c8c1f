// The loaders of Orders and OrderPairs.

#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

HRESULT TQVRPSolver::ProcessOrders(InputFlags*) noexcept {
    return S_OK;
}

HRESULT TQVRPSolver::PopulateOrderFromRow(
    IRow*, VRPOrderRecord*, std::u16string_view, bool*, bool*, bool*) noexcept {
    return S_OK;
}

HRESULT TQVRPSolver::ProcessOrderPairs(InputFlags*) noexcept {
    return S_OK;
}

}  // namespace meridane
