/*
 * Holds a table's selected object ids as one sorted vector without repeats and turns it into
 * cursors on request. Add keeps the order that the header promises, and Search lets the table
 * prepare the filter, then gives a new search cursor the ids and the clause, so a row must pass
 * both. The table reference taken in the constructor is given back in the destructor.
 */
#include "host/data/SelectionSet.h"

#include <algorithm>

#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/InMemoryTable.h"
#include "host/data/TableCursor.h"
#include "host/data/WhereClause.h"

namespace host {

SelectionSet::SelectionSet(InMemoryTable* table) noexcept : table_(table) {
    table_->AddRef();
}

SelectionSet::~SelectionSet() {
    table_->Release();
}

HRESULT SelectionSet::Add(LONG oid) noexcept {
    if (const HRESULT hr = EnterOperation<"ISelectionSet.Add">(); FAILED(hr)) {
        return hr;
    }
    if (oid <= 0) {
        return Fail(E_INVALIDARG, u"Object ids are positive.");
    }
    return Guarded(ISelectionSet::kIid, [&] {
        // Ids usually come in ascending order, which appends.
        if (oids_.empty() || oid > oids_.back()) {
            oids_.push_back(oid);
            return S_OK;
        }
        // Here oid is at most the last id, so lower_bound cannot return end() and *at is readable.
        // With {2, 5, 9}, adding 7 inserts before 9, while adding 5 finds 5 and changes nothing.
        const auto at = std::lower_bound(oids_.begin(), oids_.end(), oid);
        if (*at != oid) {
            oids_.insert(at, oid);
        }
        return S_OK;
    });
}

HRESULT SelectionSet::get_Count(LONG* count) noexcept {
    return AnswerValue<"ISelectionSet.get_Count", ISelectionSet>(count, static_cast<LONG>(oids_.size()));
}

HRESULT SelectionSet::Search(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** cursor) noexcept {
    if (const HRESULT hr = EnterChecked<"ISelectionSet.Search", ISelectionSet>(cursor); FAILED(hr)) {
        return hr;
    }
    *cursor = nullptr;
    WhereClause clause;
    if (const HRESULT hr = table_->PrepareFilter(filter, &clause); FAILED(hr)) {
        return hr;
    }
    return Guarded(ISelectionSet::kIid, [&] {
        // The cursor gets its own copy, so a later Add does not change a running search.
        Vector<LONG> oids(oids_);
        ComPtr<TableCursor> made =
            TableCursor::Make(table_, TableCursor::Kind::Search, recycling != VARIANT_FALSE, false);
        if (!made) {
            return RaiseOutOfMemory(ISelectionSet::kIid);
        }
        made->SetOids(std::move(oids));
        made->SetClause(std::move(clause));
        *cursor = static_cast<ICursor*>(made.Detach());
        return S_OK;
    });
}

}  // namespace host
