#include "host/core/clone_support.h"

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
    ComPtr<IUnknown> identity;
    other->QueryInterface(IID_PPV_ARGS(identity.GetAddressOf()));
    *same = identity.Get() == self ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT AnswerClassId(REFCLSID own, CLSID* clsid) noexcept {
    if (const HRESULT hr = EnterOperation<"IPersist.GetClassID">(); FAILED(hr)) {
        return hr;
    }
    if (!clsid) {
        return RaiseError(E_POINTER, IPersist::kIid, u"Null pointer.");
    }
    *clsid = own;
    return S_OK;
}

}  // namespace host
