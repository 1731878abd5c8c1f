#include "platform/com/variant.h"

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace platform::com {

bool IsSupportedScalarType(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_R8:
        case VT_DATE:
        case VT_BSTR:
        case VT_BOOL:
        case VT_ERROR:
        case VT_UNKNOWN:
            return true;
        default:
            return false;
    }
}

bool IsSupportedVariantType(VARTYPE vt) noexcept {
    if ((vt & VT_ARRAY) == 0) {
        return (vt & VT_BYREF) == 0 && IsSupportedScalarType(vt);
    }
    if ((vt & ~(VT_ARRAY | VT_BYREF | VT_TYPEMASK)) != 0) {
        return false;
    }
    const auto element = static_cast<VARTYPE>(vt & VT_TYPEMASK);
    return element == VT_VARIANT ||
           (element != VT_EMPTY && element != VT_NULL && IsSupportedScalarType(element));
}

ULONG ScalarSize(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
            return 8;
        default:
            return 0;
    }
}

}  // namespace platform::com

void VariantInit(VARIANTARG* value) noexcept {
    if (value) {
        std::memset(static_cast<void*>(value), 0, sizeof(VARIANT));
    }
}

HRESULT VariantClear(VARIANTARG* value) noexcept {
    if (!value) {
        return E_INVALIDARG;
    }
    if (!platform::com::IsSupportedVariantType(value->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (value->vt == VT_BSTR) {
        SysFreeString(value->bstrVal);
    } else if (value->vt == VT_UNKNOWN) {
        if (value->punkVal) {
            value->punkVal->Release();
        }
    } else if ((value->vt & VT_ARRAY) && (value->vt & VT_BYREF) == 0 && value->parray) {
        const HRESULT hr = SafeArrayDestroy(value->parray);
        if (FAILED(hr)) {
            return hr;
        }
    }
    VariantInit(value);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* destination, const VARIANTARG* source) noexcept {
    if (!destination || !source) {
        return E_INVALIDARG;
    }
    if (destination == source) {
        return S_OK;
    }
    if (!platform::com::IsSupportedVariantType(source->vt)) {
        return DISP_E_BADVARTYPE;
    }
    VARIANT copy = *source;
    if (source->vt == VT_BSTR && source->bstrVal) {
        // By bytes, so an odd byte length and embedded zeros survive.
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal),
                                             SysStringByteLen(source->bstrVal));
        if (!copy.bstrVal) {
            return E_OUTOFMEMORY;
        }
    } else if (source->vt == VT_UNKNOWN) {
        if (copy.punkVal) {
            copy.punkVal->AddRef();
        }
    } else if ((source->vt & VT_ARRAY) && (source->vt & VT_BYREF) == 0 && source->parray) {
        const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
        if (FAILED(hr)) {
            return hr;
        }
    }
    const HRESULT hr = VariantClear(destination);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *destination = copy;
    return S_OK;
}
