#pragma once

// A query filter: a where clause and a sub-field list, both kept as text. The table parses and validates
// them when it searches, so a filter can be prepared before the table exists.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/data.h"

namespace host {

class QueryFilter final : public HostObject<QueryFilter, IQueryFilter> {
public:
    QueryFilter() noexcept = default;
    ~QueryFilter() = default;

    // IQueryFilter
    HRESULT put_WhereClause(BSTR clause) noexcept override;
    HRESULT get_WhereClause(BSTR* clause) noexcept override;
    HRESULT put_SubFields(BSTR fields) noexcept override;
    HRESULT get_SubFields(BSTR* fields) noexcept override;
    // Appends the name to the sub-field list (a list of "*" or "" becomes the name alone).
    HRESULT AddField(BSTR name) noexcept override;

private:
    String where_;
    String subFields_;
};

}  // namespace host
