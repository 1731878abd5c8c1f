/*
 * Gives the shared answers about COM identity, class identity and unsaved changes, each entered as
 * a named operation whose planned failure is returned before any answer is made.
 */
#include "host/core/clone_support.h"

#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"

namespace host {

HRESULT IsIdenticalObject(IUnknown* self, IClone* other, VARIANT_BOOL* same) noexcept {
    if (const HRESULT hr = EnterOperation<"IClone.IsIdentical">(); FAILED(hr)) {
        return hr;
    }
    if (!other || !same) {
        return RaiseError(E_POINTER, IClone::kIid, u"Null pointer.");
    }
    // identity starts null, so an object that gives no IUnknown compares unequal to a live self.
    ComPtr<IUnknown> identity;
    other->QueryInterface(IID_PPV_ARGS(identity.GetAddressOf()));
    *same = identity.Get() == self ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT AnswerClassId(REFCLSID own, CLSID* clsid) noexcept {
    return AnswerValue<"IPersist.GetClassID", IPersist>(clsid, own);
}

HRESULT AnswerDirty(bool dirty) noexcept {
    if (const HRESULT hr = EnterOperation<"IPersistStream.IsDirty">(); FAILED(hr)) {
        return hr;
    }
    return dirty ? S_OK : S_FALSE;
}

}  // namespace host
