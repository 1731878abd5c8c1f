#pragma once

// The per-class store: maps classes made from class definitions to their definitions. It holds no state:
// each class keeps its own definition (IDefinedClass), so any store object answers for any class.

#include "host/core/HostObject.h"
#include "host/data/DefinedClass.h"
#include "host/interfaces/schema.h"

namespace host {

// Records definition (kept as given) on the class and the names of its fields (raised failures).
HRESULT RecordDefinition(IDefinedClass* table, IClassDefinition* definition) noexcept;

class PerClassStore final : public HostObject<PerClassStore, IPerClassStore> {
public:
    PerClassStore() noexcept = default;
    ~PerClassStore() = default;

    // IPerClassStore: the definition handed out is the one the class keeps, so changes to it go through.
    HRESULT get_ClassDefinition(IUnknown* table, IClassDefinition** definition) noexcept override;
    // Deletes every row; object ids restart at 1.
    HRESULT ClearClass(IUnknown* table) noexcept override;
    // Fields the definition gained are added to the class (when it lacks them), fields it lost since the
    // last write-back are deleted from it; the class keeps the definition given. E_INVALIDARG for a class
    // that cannot keep a definition.
    HRESULT putref_ClassDefinition(IUnknown* table, IClassDefinition* definition) noexcept override;
};

}  // namespace host
