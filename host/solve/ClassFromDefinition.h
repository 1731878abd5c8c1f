#pragma once

// In-memory classes made from class definitions: the fields of the definition in order, the row behaviour
// chosen by the definition's class identifier (plain rows, plain features, point-location features,
// line-and-polygon location features). The class remembers a copy of its definition for the per-class store.

#include "platform/com/hresult.h"

struct IClassDefinition;
struct ITable;
struct IWorkspace;

namespace host {

// A new class in the workspace (null: a memory workspace of its own), named by the definition.
HRESULT CreateClassFromDefinition(IClassDefinition* definition,
                                  IWorkspace* workspace,
                                  ITable** table) noexcept;

}  // namespace host
