#pragma once

// A query filter: a where clause and a sub-field list, both kept as text. The table parses and validates
// them when it searches, so a filter can be prepared before the table exists.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/data.h"

namespace host {

// The two texts of a query filter and their operations, shared by the query and spatial filters. Failures
// are raised with IQueryFilter's IID.
class FilterTexts {
public:
    HRESULT PutWhereClause(BSTR clause) noexcept;
    HRESULT GetWhereClause(BSTR* clause) const noexcept;
    HRESULT PutSubFields(BSTR fields) noexcept;
    HRESULT GetSubFields(BSTR* fields) const noexcept;
    // Appends the name to the sub-field list (a list of "*" or "" becomes the name alone).
    HRESULT AddField(BSTR name) noexcept;

private:
    String where_;
    String subFields_;
};

class QueryFilter final : public HostObject<QueryFilter, IQueryFilter> {
public:
    QueryFilter() noexcept = default;
    ~QueryFilter() = default;

    // IQueryFilter
    HRESULT put_WhereClause(BSTR clause) noexcept override { return texts_.PutWhereClause(clause); }

    HRESULT get_WhereClause(BSTR* clause) noexcept override { return texts_.GetWhereClause(clause); }

    HRESULT put_SubFields(BSTR fields) noexcept override { return texts_.PutSubFields(fields); }

    HRESULT get_SubFields(BSTR* fields) noexcept override { return texts_.GetSubFields(fields); }

    HRESULT AddField(BSTR name) noexcept override { return texts_.AddField(name); }

private:
    FilterTexts texts_;
};

}  // namespace host
