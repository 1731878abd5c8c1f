/*
 * Walks a table's rows for reading, updating and deleting, or takes in new rows, depending on the
 * kind given at construction. NextRow asks Advance for the next match, which comes from a given id
 * list, from spatial candidates or from a walk over the whole store. The position is kept as an
 * object id or a list index, not as an iterator, so rows may come and go between calls. Inserted
 * rows go straight to the store or wait in pending_ until Flush or the destructor puts them there.
 */
#include "host/data/TableCursor.h"

#include <algorithm>

#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/InMemoryTable.h"
#include "host/data/RowObject.h"

namespace host {

TableCursor::TableCursor(InMemoryTable* table, Kind kind, bool recycling, bool buffered) noexcept
    : table_(table),
      kind_(kind),
      recycling_(recycling),
      buffered_(buffered) {
    table_->AddRef();
    // The table is told of each insert cursor here and again in the destructor, so the two
    // conditions must stay the same.
    if (kind_ == Kind::Insert) {
        table_->InsertCursorOpened();
    }
}

TableCursor::~TableCursor() {
    // A buffered cursor's rows become visible when it is released.
    for (auto& [oid, row] : pending_) {
        // The try block sits inside the loop, so one row that cannot be stored does not keep the
        // later ones from being written.
        try {
            table_->Store().Put(oid, std::move(row));
        } catch (...) {
            // Nothing can report a failure from here; the row is lost as an unflushed write would be.
        }
    }
    pending_.clear();
    if (kind_ == Kind::Insert) {
        table_->InsertCursorClosed();
    }
    // The table is released last because the steps above still use it and this may be its last
    // reference.
    table_->Release();
}

// A table without a shape field refuses IFeatureCursor only; the answer for other interfaces does
// not depend on the table.
bool TableCursor::OffersInterface(REFIID iid) const noexcept {
    return iid != IFeatureCursor::kIid || table_->Store().ShapeField() >= 0;
}

HRESULT TableCursor::FindField(BSTR name, LONG* index) noexcept {
    return AnswerValue<"ICursor.FindField", ICursor>(
        index, table_->Store().FindField(platform::com::BstrView(name)));
}

// True means the question is answered, with a null *row for the end of the walk. False means that
// Advance must walk the whole store itself.
bool TableCursor::AdvanceOverCandidates(const TableStore::Row** row, LONG* oid) {
    const TableStore& store = table_->Store();
    if (walk_ == Walk::Unchosen) {
        if (!clause_.HasShapeBounds()) {
            walk_ = Walk::AllRows;
            return false;
        }
        candidatesStamp_ = store.CurrentStamp();
        candidates_.clear();
        store.SpatialCandidates(clause_.ShapeBoundsField(), clause_.ShapeBounds(), &candidates_);
        walk_ = Walk::Candidates;
    }
    // The switch to AllRows is final: a changed stamp means the candidates may lack rows that now
    // match, and they are not taken again.
    if (walk_ != Walk::Candidates || store.CurrentStamp() != candidatesStamp_) {
        walk_ = Walk::AllRows;
        candidates_.clear();
        return false;
    }
    // The rows between candidates fail the clause; last_ moves as a walk over every row would move it.
    while (nextCandidate_ < candidates_.size()) {
        const LONG candidate = candidates_[nextCandidate_++];
        const TableStore::Row* values = store.Find(candidate);
        // The position moves even when the candidate is gone or fails the clause, so a later
        // switch to the full walk resumes behind it.
        started_ = true;
        last_ = candidate;
        if (values && clause_.Matches(values->data(), values->size())) {
            *oid = candidate;
            *row = values;
            return true;
        }
    }
    // At the end the position jumps to the table's last id. With candidates 3 and 8 in a table
    // ending at 10, a row 11 added later is still found, but 9 is not visited again.
    started_ = true;
    if (!store.AllRows().empty()) {
        last_ = store.AllRows().LastOid();
    }
    *row = nullptr;
    return true;
}

const TableStore::Row* TableCursor::Advance(LONG* oid) {
    const TableStore& store = table_->Store();
    if (const TableStore::Row* row = nullptr; !useOids_ && AdvanceOverCandidates(&row, oid)) {
        return row;
    }
    // An id list keeps its given order and does not use the spatial candidates, but the clause is
    // still tested on each row. Ids no longer in the store are passed over.
    if (useOids_) {
        while (nextIndex_ < oids_.size()) {
            const LONG candidate = oids_[nextIndex_++];
            const TableStore::Row* row = store.Find(candidate);
            if (row && clause_.Matches(row->data(), row->size())) {
                *oid = candidate;
                return row;
            }
        }
        return nullptr;
    }
    // The walk goes on after the last row it reached, as the rows are then; finding that place costs
    // nothing for the ids the store keeps in its vector.
    const TableStore::Rows& rows = store.AllRows();
    // upper_bound finds the first id above last_, so the walk goes on correctly even if the row at
    // last_ has been deleted.
    for (auto it = started_ ? rows.upper_bound(last_) : rows.begin(); it != rows.end(); ++it) {
        const auto [candidate, values] = *it;
        started_ = true;
        last_ = candidate;
        if (clause_.Matches(values.data(), values.size())) {
            *oid = candidate;
            return &values;
        }
    }
    // Needed for an empty table, where the loop never ran: last_ is then 0, and rows with positive
    // ids added later are still reached.
    started_ = true;
    return nullptr;
}

HRESULT TableCursor::NextRow(IRow** row) noexcept {
    if (const HRESULT hr = EnterChecked<"ICursor.NextRow", ICursor>(row); FAILED(hr)) {
        return hr;
    }
    *row = nullptr;
    if (kind_ == Kind::Insert) {
        return Fail<ICursor>(E_FAIL, u"An insert cursor reads no rows.");
    }
    return Guarded(ICursor::kIid, [&] {
        LONG oid = 0;
        const TableStore::Row* values = Advance(&oid);
        if (!values) {
            // Past the end there is no current row, so DeleteRow fails instead of deleting the row
            // given last.
            current_ = 0;
            return S_FALSE;
        }
        // From the second row on, a recycling cursor moves the object it already gave out, so a
        // caller still holding it sees the new row's values.
        if (recycling_ && recycled_) {
            recycled_->Reposition(oid, *values);
        } else {
            ComPtr<RowObject> made = RowObject::Make(table_, oid, TableStore::Row(*values));
            if (!made) {
                return RaiseOutOfMemory(ICursor::kIid);
            }
            // A copied value marked VT_ERROR is taken as a failed allocation, and the row is not
            // handed out with a hole in it.
            for (const HxCore::Variant& value : made->Values()) {
                if (value.vt == VT_ERROR) {
                    return RaiseOutOfMemory(ICursor::kIid);
                }
            }
            if (recycling_) {
                recycled_ = made;
            }
            *row = static_cast<IRow*>(made.Detach());
            current_ = oid;
            return S_OK;
        }
        *row = static_cast<IRow*>(recycled_.Get());
        (*row)->AddRef();
        current_ = oid;
        return S_OK;
    });
}

HRESULT TableCursor::UpdateRow(IRow* row) noexcept {
    if (const HRESULT hr = EnterChecked<"ICursor.UpdateRow", ICursor>(row); FAILED(hr)) {
        return hr;
    }
    if (kind_ != Kind::Update) {
        return Fail<ICursor>(E_FAIL, u"Only an update cursor writes rows back.");
    }
    LONG oid = 0;
    // The row's own id decides what is overwritten, not the cursor's position, so current_ plays
    // no part and stays as it is.
    if (const HRESULT hr = row->get_OID(&oid); FAILED(hr)) {
        return hr;
    }
    if (!table_->Store().Find(oid)) {
        return Fail<ICursor>(E_FAIL, u"Row not found.");
    }
    return Guarded(ICursor::kIid, [&] {
        TableStore::Row values;
        if (const HRESULT hr = table_->ReadValues(row, &values); FAILED(hr)) {
            return hr;
        }
        table_->Store().Put(oid, std::move(values));
        return S_OK;
    });
}

HRESULT TableCursor::DeleteRow() noexcept {
    if (const HRESULT hr = EnterOperation<"ICursor.DeleteRow">(); FAILED(hr)) {
        return hr;
    }
    if (kind_ != Kind::Update) {
        return Fail<ICursor>(E_FAIL, u"Only an update cursor deletes rows.");
    }
    if (current_ == 0 || !table_->Store().Erase(current_)) {
        return Fail<ICursor>(E_FAIL, u"The cursor is on no row.");
    }
    // A second DeleteRow without a NextRow between fails. last_ is untouched, so the walk
    // continues after the deleted row.
    current_ = 0;
    return S_OK;
}

HRESULT TableCursor::get_Fields(IFields** fields) noexcept {
    if (const HRESULT hr = EnterChecked<"ICursor.get_Fields", ICursor>(fields); FAILED(hr)) {
        return hr;
    }
    *fields = table_->Store().Fields();
    (*fields)->AddRef();
    return S_OK;
}

HRESULT TableCursor::InsertRow(IRowBuffer* buffer, VARIANT* oid) noexcept {
    if (const HRESULT hr = EnterChecked<"ICursor.InsertRow", ICursor>(buffer); FAILED(hr)) {
        return hr;
    }
    if (kind_ != Kind::Insert) {
        return Fail<ICursor>(E_FAIL, u"Only an insert cursor inserts rows.");
    }
    return Guarded(ICursor::kIid, [&] {
        TableStore::Row values;
        if (const HRESULT hr = table_->ReadValues(buffer, &values); FAILED(hr)) {
            return hr;
        }
        TableStore& store = table_->Store();
        // Room for the row before its object id is taken, so that keeping it cannot fail afterwards; the
        // room grows by doubling, so that a long buffered insert does not move every pending row each time.
        if (buffered_ && pending_.size() == pending_.capacity()) {
            // The capacity goes from 0 to 16, then 32, then 64.
            pending_.reserve(std::max<size_t>(16, 2 * pending_.capacity()));
        }
        // A direct write takes its object id only once the row is stored, so a failed one leaves no gap.
        const LONG newOid = buffered_ ? store.ReserveOid() : store.NextOid();
        if (buffered_) {
            // A waiting row gets its id written into the object id column here; a negative index
            // means that the table has no such column.
            if (store.OidField() >= 0) {
                values[static_cast<size_t>(store.OidField())] = HxCore::Variant(static_cast<int32_t>(newOid));
            }
            pending_.emplace_back(newOid, std::move(values));
        } else {
            store.Put(newOid, std::move(values));
            store.ReserveOid();
        }
        // The id is optional output. VariantInit overwrites the caller's variant without freeing
        // it, so it must own nothing on entry.
        if (oid) {
            VariantInit(oid);
            oid->vt = VT_I4;
            oid->lVal = newOid;
        }
        return S_OK;
    });
}

HRESULT TableCursor::Flush() noexcept {
    if (const HRESULT hr = EnterOperation<"ICursor.Flush">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(ICursor::kIid, [&] {
        TableStore& store = table_->Store();
        size_t written = 0;
        try {
            for (; written < pending_.size(); ++written) {
                store.Put(pending_[written].first, std::move(pending_[written].second));
            }
        } catch (...) {
            // Rows already stored leave the queue, so a later Flush does not put them again. If
            // the third of five throws, written is 2 and three stay pending.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written));
            throw;
        }
        pending_.clear();
        // Reached only when no Put threw. A direct insert cursor has nothing pending but still
        // reports its flush to the table.
        if (kind_ == Kind::Insert) {
            table_->InsertCursorFlushed();
        }
        return S_OK;
    });
}

}  // namespace host
