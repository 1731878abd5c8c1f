#pragma once

// Where a traversal result keeps its classes: the solve context it serves, kept weakly, since the context
// holds its traversal result (and so this object) strongly. A host context is held through a context
// reference, so once it has gone the storage answers no context; any other context object is kept as a plain
// pointer that its owner clears with putref_Context(null) before it goes.

#include "host/core/HostObject.h"
#include "host/interfaces/context.h"
#include "host/interfaces/result.h"

namespace host {

class TraversalStorage final : public HostObject<TraversalStorage, ITraversalStorage> {
public:
    TraversalStorage() noexcept = default;
    ~TraversalStorage() = default;

    // ITraversalStorage
    HRESULT putref_Context(ISolveContext* context) noexcept override;
    // S_OK with null when no context is set.
    HRESULT get_Context(ISolveContext** context) noexcept override;

private:
    ComPtr<IContextReference> reference_;
    ISolveContext* foreign_ = nullptr;  // not owned
};

}  // namespace host
