#include "host/solve/ContextReference.h"

#include <utility>

#include "host/core/ClassRegistrar.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_ContextReference, &CreateInstance<ContextReference>});

}  // namespace

HRESULT ContextReference::get_Context(ISolveContext** context) noexcept {
    if (const HRESULT hr = EnterOperation<"IContextReference.get_Context">(); FAILED(hr)) {
        return hr;
    }
    if (!context) {
        return NullPointer();
    }
    *context = nullptr;
    if (!anchor_ || !anchor_->context) {
        return S_FALSE;
    }
    *context = anchor_->context;
    (*context)->AddRef();
    return S_OK;
}

HRESULT ContextReference::putref_Context(ISolveContext* context) noexcept {
    if (const HRESULT hr = EnterOperation<"IContextReferenceEdit.putref_Context">(); FAILED(hr)) {
        return hr;
    }
    if (!context) {
        anchor_.reset();
        return S_OK;
    }
    ComPtr<IContextAnchorSource> source;
    if (FAILED(context->QueryInterface(IID_PPV_ARGS(source.GetAddressOf()))) || !source) {
        return Fail<IContextReferenceEdit>(E_INVALIDARG, u"The context is not a host solve context.");
    }
    ContextAnchorPtr anchor;
    if (const HRESULT hr = source->GetAnchor(&anchor); FAILED(hr)) {
        return hr;
    }
    anchor_ = std::move(anchor);
    return S_OK;
}

HRESULT CreateContextReference(ISolveContext* context, IContextReference** reference) noexcept {
    if (!reference) {
        return RaiseError(E_POINTER, IContextReference::kIid, u"Null pointer.");
    }
    *reference = nullptr;
    ComPtr<ContextReference> made = ContextReference::Make();
    if (!made) {
        return RaiseOutOfMemory(IContextReference::kIid);
    }
    if (const HRESULT hr = made->putref_Context(context); FAILED(hr)) {
        return hr;
    }
    *reference = static_cast<IContextReference*>(made.Detach());
    return S_OK;
}

}  // namespace host
