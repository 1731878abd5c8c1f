#include "host/network/Locator.h"

#include "platform/com/types.h"

namespace host {

HRESULT CreateLocatingObject(ILocator** locator) noexcept {
    if (!locator) {
        return E_POINTER;
    }
    *locator = nullptr;
    return E_NOTIMPL;
}

}  // namespace host
