#pragma once

// A layer wrapping a solve context, as a map document holds it: it keeps the context strongly and takes
// the context's name when the context is set. Tests and the command-line host wrap contexts in it so the
// library can tell its own context from another's. One thread at a time.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/context.h"
#include "platform/com/unknown.h"

namespace host {

class ContextLayer final : public HostObject<ContextLayer, IContextLayer> {
public:
    ContextLayer() noexcept = default;
    ~ContextLayer() = default;

    // IContextLayer: the name is empty while no context is set; get_Context gives S_OK with null then.
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT get_Context(ISolveContext** context) noexcept override;
    // Null clears the layer.
    HRESULT putref_Context(ISolveContext* context) noexcept override;

private:
    String name_;
    ComPtr<ISolveContext> context_;
};

}  // namespace host
