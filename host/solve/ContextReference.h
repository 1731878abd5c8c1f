#pragma once

// The context holder: a weak reference to a solve context. Contexts and their references share a small
// control block, the anchor; the context empties it when it is destroyed, so a reference then answers
// S_FALSE with null instead of a dangling pointer, and the cycle context -> result -> holder -> context
// cannot keep anything alive. Only the host's own contexts can be referred to: they answer the internal
// IContextAnchorSource. One thread at a time.

#include <memory>

#include "host/core/HostObject.h"
#include "host/interfaces/context.h"
#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"

namespace host {

// Shared by a context and every reference to it. context is the context's ISolveContext, not kept alive;
// null once the context has gone.
struct ContextAnchor {
    ISolveContext* context = nullptr;
};

using ContextAnchorPtr = std::shared_ptr<ContextAnchor>;

}  // namespace host

// Internal to the host: answered by the host's solve contexts.
struct IContextAnchorSource : IUnknown {
    MERIDANE_INTERFACE(IContextAnchorSource, "{11654891-4AA2-4EB6-BD2A-6C1745A252C7}");
    // The context's anchor, made on first use; E_OUTOFMEMORY when it cannot be made.
    virtual HRESULT GetAnchor(host::ContextAnchorPtr* anchor) noexcept = 0;
};

namespace host {

// Persisted as the context it refers to (an absent object record when there is none). A reference loaded
// from a stream is the only holder of the context it loaded, so it keeps that context alive until it is
// pointed elsewhere.
class ContextReference final
    : public HostObject<ContextReference, IContextReference, IContextReferenceEdit, IPersistStream> {
public:
    ContextReference() noexcept = default;
    ~ContextReference() = default;

    // IContextReference
    HRESULT get_Context(ISolveContext** context) noexcept override;

    // IContextReferenceEdit: a context that is not one of the host's is E_INVALIDARG.
    HRESULT putref_Context(ISolveContext* context) noexcept override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // IPersistStream: i16 version 0, then the context's object record. IsDirty is always S_OK;
    // GetSizeMax is E_NOTIMPL.
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

private:
    // The anchor of context into *anchor (null for null); E_INVALIDARG for a context not of the host.
    static HRESULT AnchorOf(ISolveContext* context, ContextAnchorPtr* anchor) noexcept;

    ContextAnchorPtr anchor_;
    ComPtr<ISolveContext> loaded_;  // the context Load made, kept alive while referred to
};

// A new reference to the context (null: a reference to none), for host code that keeps a context weakly.
HRESULT CreateContextReference(ISolveContext* context, IContextReference** reference) noexcept;

}  // namespace host
