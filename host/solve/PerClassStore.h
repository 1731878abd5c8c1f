#pragma once

// The per-class store: maps classes made from class definitions to their definitions. It holds no state:
// each class keeps its own definition (IDefinedClass), so any store object answers for any class.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/schema.h"

namespace host {

// What a class made from a definition keeps: its definition (a copy of the caller's) and the names of the
// definition's fields when it was last written back, so a later write-back can tell which fields the
// definition lost.
struct DefinitionRecord {
    ComPtr<IClassDefinition> definition;
    Vector<String> fieldNames;
};

}  // namespace host

// Answered by the host's classes that can keep a class definition. The record lives as long as the class.
struct IDefinedClass : IUnknown {
    MERIDANE_INTERFACE(IDefinedClass, "{0E6B7C41-5D2A-4F6E-9C83-71A4B2D9E5C0}");
    virtual host::DefinitionRecord* DefinitionRecordOf() noexcept = 0;
};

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
