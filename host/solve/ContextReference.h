#pragma once

// The context holder: a weak reference to a solve context. Contexts and their references share a small
// control block, the anchor; the context empties it when it is destroyed, so a reference then answers
// S_FALSE with null instead of a dangling pointer, and the cycle context -> result -> holder -> context
// cannot keep anything alive. Only the host's own contexts can be referred to: they answer the internal
// IContextAnchorSource. One thread at a time.

#include <memory>

#include "host/core/HostObject.h"
#include "host/interfaces/context.h"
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

class ContextReference final : public HostObject<ContextReference, IContextReference, IContextReferenceEdit> {
public:
    ContextReference() noexcept = default;
    ~ContextReference() = default;

    // IContextReference
    HRESULT get_Context(ISolveContext** context) noexcept override;

    // IContextReferenceEdit: a context that is not one of the host's is E_INVALIDARG.
    HRESULT putref_Context(ISolveContext* context) noexcept override;

private:
    ContextAnchorPtr anchor_;
};

// A new reference to the context (null: a reference to none), for host code that keeps a context weakly.
HRESULT CreateContextReference(ISolveContext* context, IContextReference** reference) noexcept;

}  // namespace host
