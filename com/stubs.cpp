/*
 * Constant answers that touch no state and ignore the caller.
 */
#include "com/stubs.h"

namespace meridane {

HRESULT OkStub() noexcept {
    return S_OK;
}

void NoOpStub() noexcept {}

HRESULT NotImplementedStub() noexcept {
    return E_NOTIMPL;
}

}  // namespace meridane
