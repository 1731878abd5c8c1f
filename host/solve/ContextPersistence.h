#pragma once

// The stream form of a solve context: its name, the name of the network dataset it is bound to, its
// classes in container order (each with the class definition it was made from, its fields, its rows under
// their own object ids and its next-object-id counter), its solver and its current result. The traversal
// result, the agents and the location settings are not part of it.
//
// Load builds everything in a PersistedContext of its own, with the classes in a new memory workspace, so a
// stream that is refused part-way leaves the context that reads it as it was.

#include "host/core/storage.h"
#include "platform/com/interfaces.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct INetworkDataset;
struct ISolveContext;
struct ITQResult;
struct IWorkspace;

namespace host {

// What a solve context persists; Save fills it from the context, Load from the stream.
struct PersistedContext {
    struct Class {
        String name;  // the name in the class container
        ComPtr<IUnknown> table;
    };

    String name;
    ComPtr<INetworkDataset> dataset;  // null: unbound, or the saved dataset is no longer open
    Vector<Class> classes;
    ComPtr<IUnknown> solver;
    ComPtr<ITQResult> result;
    ComPtr<IWorkspace> workspace;  // Load: the memory workspace that holds the loaded classes
};

// Writes context; clearDirty is passed to the solver's and the result's Save. Only the host's in-memory
// classes can be written (E_FAIL for any other class), and the solver and the result must persist
// themselves (E_NOINTERFACE). Failures are raised against IPersistStream.
HRESULT WriteContext(const PersistedContext& context, IStream* stream, BOOL clearDirty) noexcept;

// Reads a context into *context (empty on entry). A saved dataset that the catalog no longer holds loads as
// unbound. A truncated stream, an unknown version (E_FAIL) or a count beyond the bytes left (E_FAIL, before
// anything is allocated) is refused; failures are raised against IPersistStream.
HRESULT ReadContext(IStream* stream, PersistedContext* context) noexcept;

// Points a loaded result back at its context: a new context reference on context (ITQResult2 slot 11),
// then the context itself (slot 12); when that changed the valid flag read before, the flag read before is
// put back. A result without ITQResult2 is left as loaded. The first failure is returned.
HRESULT ReattachResult(ITQResult* result, ISolveContext* context) noexcept;

}  // namespace host
