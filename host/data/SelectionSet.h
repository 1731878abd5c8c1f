#pragma once

// A selection set of an in-memory table: a set of object ids, searched in ascending object id. The set
// keeps its table alive. Ids of rows deleted after they were added stay in the set and count, and their
// rows are skipped by Search. Made by the table's Select only.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/data.h"

namespace host {

class InMemoryTable;

class SelectionSet final : public HostObject<SelectionSet, ISelectionSet> {
public:
    explicit SelectionSet(InMemoryTable* table) noexcept;
    ~SelectionSet();

    // Replaces the ids by these, given in ascending order without repeats.
    void AssignAscending(Vector<LONG> oids) noexcept { oids_ = std::move(oids); }

    // ISelectionSet. Add takes positive ids (E_INVALIDARG otherwise); an id already in the set changes
    // nothing. Search prepares filter (null: every selected row) as the table's Search does.
    HRESULT Add(LONG oid) noexcept override;
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) noexcept override;

private:
    InMemoryTable* table_;  // one reference held
    Vector<LONG> oids_;     // ascending, no repeats
};

}  // namespace host
