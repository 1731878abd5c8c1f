/*
 * Hands out a solve context through the shared anchor instead of an owning pointer, so a lookup
 * sees whatever the anchor holds at that moment. Setting and loading both turn the context into
 * its anchor first and replace the members only when that has worked. Loading also takes ownership
 * of the context it made, and a later re-pointing gives that ownership up. Saving reads the
 * context through the anchor, so a reference whose context has gone is written like one that
 * refers to none.
 */
#include "host/solve/ContextReference.h"

#include <cstdint>
#include <utility>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/collection_stream.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/persist.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_ContextReference, &CreateInstance<ContextReference>});

constexpr int16_t kStreamVersion = 0;

}  // namespace

HRESULT ContextReference::get_Context(ISolveContext** context) noexcept {
    if (const HRESULT hr = EnterChecked<"IContextReference.get_Context", IContextReference>(context);
        FAILED(hr)) {
        return hr;
    }
    *context = nullptr;
    // Two different states answer S_FALSE: a reference to no context has no anchor at all, while
    // one whose context was destroyed still shares an anchor with an empty pointer.
    if (!anchor_ || !anchor_->context) {
        return S_FALSE;
    }
    *context = anchor_->context;
    (*context)->AddRef();
    return S_OK;
}

HRESULT ContextReference::AnchorOf(ISolveContext* context, ContextAnchorPtr* anchor) noexcept {
    anchor->reset();
    if (!context) {
        return S_OK;
    }
    // Only a context that answers this interface empties its anchor on destruction; any other
    // would leave a bare pointer behind, so it is refused.
    ComPtr<IContextAnchorSource> source;
    if (FAILED(context->QueryInterface(IID_PPV_ARGS(source.GetAddressOf()))) || !source) {
        return Fail<IContextReferenceEdit>(E_INVALIDARG, u"The context is not a host solve context.");
    }
    return source->GetAnchor(anchor);
}

HRESULT ContextReference::putref_Context(ISolveContext* context) noexcept {
    if (const HRESULT hr = EnterOperation<"IContextReferenceEdit.putref_Context">(); FAILED(hr)) {
        return hr;
    }
    // Taken into a local first, so a refused context leaves the reference pointing where it did.
    ContextAnchorPtr anchor;
    if (const HRESULT hr = AnchorOf(context, &anchor); FAILED(hr)) {
        return hr;
    }
    anchor_ = std::move(anchor);
    // Released last: the reference may be re-pointed at the very context it loaded.
    ComPtr<ISolveContext> previous;
    previous.Swap(loaded_);
    return S_OK;
}

// IPersist

HRESULT ContextReference::GetClassID(CLSID* clsid) noexcept {
    return AnswerClassId(CLSID_ContextReference, clsid);
}

// IPersistStream

HRESULT ContextReference::IsDirty() noexcept {
    return AnswerDirty(true);
}

HRESULT ContextReference::Load(IStream* stream) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Load", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = ReadFormatVersion(stream, kStreamVersion, u"Unknown context reference format.");
        FAILED(hr)) {
        return hr;
    }
    ComPtr<ISolveContext> context;
    if (const HRESULT hr = LoadObject(context.GetAddressOf(), stream); FAILED(hr)) {
        return hr;
    }
    ContextAnchorPtr anchor;
    if (const HRESULT hr = AnchorOf(context.Get(), &anchor); FAILED(hr)) {
        return hr;
    }
    // Both members change only after the last step that can fail. The swap leaves a previously
    // loaded context in the local, which releases it on return.
    anchor_ = std::move(anchor);
    loaded_.Swap(context);
    return S_OK;
}

HRESULT ContextReference::Save(IStream* stream, BOOL clearDirty) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.Save", IPersistStream>(stream); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = HxStreamWrite(stream, kStreamVersion);
    if (SUCCEEDED(hr)) {
        hr = SaveObject(anchor_ ? anchor_->context : nullptr, stream, clearDirty);
    }
    return hr;
}

HRESULT ContextReference::GetSizeMax(ULARGE_INTEGER* size) noexcept {
    if (const HRESULT hr = EnterChecked<"IPersistStream.GetSizeMax", IPersistStream>(size); FAILED(hr)) {
        return hr;
    }
    size->QuadPart = 0;
    return E_NOTIMPL;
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
    // On failure the new object is released and *reference stays null.
    if (const HRESULT hr = made->putref_Context(context); FAILED(hr)) {
        return hr;
    }
    *reference = static_cast<IContextReference*>(made.Detach());
    return S_OK;
}

}  // namespace host
