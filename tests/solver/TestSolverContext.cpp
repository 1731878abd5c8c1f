// The test solver's context slots: built through the base with the test solver's class definitions.

#include "tests/solver/TestSolver.h"

namespace meridane::testing {

HRESULT TestSolver::CreateContext(INamedSet** definitions) noexcept {
    if (definitions) {
        *definitions = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT TestSolver::Bind(ISolveContext* /*context*/,
                         INetworkDataset* /*network*/,
                         IGPMessages* /*messages*/) noexcept {
    return E_NOTIMPL;
}

HRESULT TestSolver::BuildContext(INetworkDataset* /*network*/,
                                 BSTR /*contextName*/,
                                 LONG /*version*/,
                                 VARIANT_BOOL /*hierarchyFlag*/,
                                 ISolveContext** context) noexcept {
    if (context) {
        *context = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT TestSolver::UpdateContextSchema(ISolveContext* /*context*/,
                                        INetworkDataset* /*network*/,
                                        LONG /*version*/,
                                        IGPMessages* /*messages*/) noexcept {
    return E_NOTIMPL;
}

HRESULT TestSolver::BuildContext(INetworkDataset* /*network*/,
                                 BSTR /*contextName*/,
                                 IWorkspace* /*workspace*/,
                                 ISolveContext* /*existing*/,
                                 ISolveContext** context) noexcept {
    if (context) {
        *context = nullptr;
    }
    return E_NOTIMPL;
}

}  // namespace meridane::testing
