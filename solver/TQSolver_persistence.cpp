#include "solver/TQSolver.h"

namespace meridane {

HRESULT TQSolver::LoadSolverSettings(LONG /*level*/,
                                     IStream* /*stream*/,
                                     IPropertySet** derivedSettings) noexcept {
    if (derivedSettings) {
        *derivedSettings = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT TQSolver::SaveSolverSettings(LONG /*level*/,
                                     IStream* /*stream*/,
                                     BOOL /*clearDirty*/,
                                     IPropertySet* /*derivedSettings*/) noexcept {
    return E_NOTIMPL;
}

HRESULT TQSolver::Serialize(IXMLSerializeData* /*data*/) noexcept {
    return E_NOTIMPL;
}

HRESULT TQSolver::Deserialize(IXMLSerializeData* /*data*/) noexcept {
    return E_NOTIMPL;
}

HRESULT TQSolver::Serialize(IUnknown* /*context*/, IJSONObjectWriter* /*writer*/) noexcept {
    return E_NOTIMPL;
}

HRESULT TQSolver::Deserialize(IUnknown* /*context*/, IJSONObjectReader* /*reader*/) noexcept {
    return E_NOTIMPL;
}

}  // namespace meridane
