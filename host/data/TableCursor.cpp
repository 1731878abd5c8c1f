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
    if (kind_ == Kind::Insert) {
        table_->InsertCursorOpened();
    }
}

TableCursor::~TableCursor() {
    // A buffered cursor's rows become visible when it is released.
    for (auto& [oid, row] : pending_) {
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
    table_->Release();
}

bool TableCursor::OffersInterface(REFIID iid) const noexcept {
    return iid != IFeatureCursor::kIid || table_->Store().ShapeField() >= 0;
}

HRESULT TableCursor::FindField(BSTR name, LONG* index) noexcept {
    return AnswerValue<"ICursor.FindField", ICursor>(
        index, table_->Store().FindField(platform::com::BstrView(name)));
}

const TableStore::Row* TableCursor::Advance(LONG* oid) noexcept {
    const TableStore& store = table_->Store();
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
    const TableStore::Rows& rows = store.AllRows();
    auto it = rows.begin();
    if (started_) {
        it = positioned_ && positionRemovals_ == store.Removals() ? std::next(position_)
                                                                  : rows.upper_bound(last_);
    }
    for (; it != rows.end(); ++it) {
        started_ = true;
        last_ = it->first;
        position_ = it;
        positionRemovals_ = store.Removals();
        positioned_ = true;
        if (clause_.Matches(it->second.data(), it->second.size())) {
            *oid = it->first;
            return &it->second;
        }
    }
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
            current_ = 0;
            return S_FALSE;
        }
        if (recycling_ && recycled_) {
            recycled_->Reposition(oid, *values);
        } else {
            ComPtr<RowObject> made = RowObject::Make(table_, oid, TableStore::Row(*values));
            if (!made) {
                return RaiseOutOfMemory(ICursor::kIid);
            }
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
            pending_.reserve(std::max<size_t>(16, 2 * pending_.capacity()));
        }
        // A direct write takes its object id only once the row is stored, so a failed one leaves no gap.
        const LONG newOid = buffered_ ? store.ReserveOid() : store.NextOid();
        if (buffered_) {
            if (store.OidField() >= 0) {
                values[static_cast<size_t>(store.OidField())] = HxCore::Variant(static_cast<int32_t>(newOid));
            }
            pending_.emplace_back(newOid, std::move(values));
        } else {
            store.Put(newOid, std::move(values));
            store.ReserveOid();
        }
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
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written));
            throw;
        }
        pending_.clear();
        if (kind_ == Kind::Insert) {
            table_->InsertCursorFlushed();
        }
        return S_OK;
    });
}

}  // namespace host
