#pragma once

// Where a traversal result keeps its classes: the solve context it serves. The context is kept weakly, as a
// raw pointer: the context holds its traversal result (and so this object) strongly, and clears the pointer
// with putref_Context(null) before it goes, so nothing here keeps a context alive.

#include "host/core/HostObject.h"
#include "host/interfaces/context.h"
#include "host/interfaces/result.h"

namespace host {

class TraversalStorage final : public HostObject<TraversalStorage, ITraversalStorage> {
public:
    TraversalStorage() noexcept = default;
    ~TraversalStorage() = default;

    // The context as given, without a reference; null when none.
    ISolveContext* Context() const noexcept { return context_; }

    // ITraversalStorage
    HRESULT putref_Context(ISolveContext* context) noexcept override;
    // S_OK with null when no context is set.
    HRESULT get_Context(ISolveContext** context) noexcept override;

private:
    ISolveContext* context_ = nullptr;  // not owned
};

}  // namespace host
