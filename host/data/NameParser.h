#pragma once

// The host's name parser for table names. In-memory names are unqualified: Split answers two empty
// qualifiers and the whole name as the table part, and Qualify answers the table part alone. An empty
// table name is refused. Stateless.

#include "host/core/HostObject.h"
#include "host/interfaces/data.h"

namespace host {

// The two operations, shared by the name parser and the memory workspaces (which answer INameParser too).
HRESULT SplitUnqualifiedName(BSTR qualified, BSTR* qualifier1, BSTR* qualifier2, BSTR* table) noexcept;
HRESULT QualifyUnqualifiedName(BSTR table, BSTR* qualified) noexcept;

class NameParser final : public HostObject<NameParser, INameParser> {
public:
    NameParser() noexcept = default;
    ~NameParser() = default;

    // INameParser
    HRESULT Split(BSTR qualified, BSTR* qualifier1, BSTR* qualifier2, BSTR* table) noexcept override;
    HRESULT Qualify(BSTR qualifier1, BSTR qualifier2, BSTR table, BSTR* qualified) noexcept override;
};

}  // namespace host
