/*
 * Makes a locating object and passes its reference to the caller as ILocator, answering null and
 * an out-of-memory error if that fails.
 */
#include "host/network/Locator.h"

#include "host/core/errors.h"
#include "host/network/LocatingObject.h"

namespace host {

HRESULT CreateLocatingObject(ILocator** locator) noexcept {
    if (!locator) {
        return E_POINTER;
    }
    *locator = nullptr;
    ComPtr<LocatingObject> made = LocatingObject::Make();
    if (!made) {
        return RaiseOutOfMemory(ILocator::kIid);
    }
    *locator = made.Detach();
    return S_OK;
}

}  // namespace host
