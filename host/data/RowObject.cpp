#include "host/data/RowObject.h"

#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/InMemoryTable.h"

namespace host {

RowObject::RowObject(InMemoryTable* table, LONG oid, TableStore::Row values)
    : table_(table), oid_(oid), values_(std::move(values)) {
    table_->AddRef();
}

RowObject::~RowObject() {
    table_->Release();
}

void RowObject::Reposition(LONG oid, const TableStore::Row& values) {
    TableStore::Row copy(values);
    for (const HxCore::Variant& value : copy) {
        if (value.vt == VT_ERROR) {
            throw std::bad_alloc();
        }
    }
    oid_ = oid;
    values_.swap(copy);
}

HRESULT RowObject::get_Value(LONG index, VARIANT* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IRowBuffer.get_Value">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer<IRowBuffer>();
    }
    VariantInit(value);
    if (index < 0 || static_cast<size_t>(index) >= values_.size()) {
        return Fail<IRowBuffer>(E_INVALIDARG, u"Field index out of range.");
    }
    if (const HRESULT hr = VariantCopy(value, &values_[static_cast<size_t>(index)]); FAILED(hr)) {
        return Fail<IRowBuffer>(hr, u"The value cannot be copied.");
    }
    return S_OK;
}

HRESULT RowObject::put_Value(LONG index, VARIANT value) noexcept {
    if (const HRESULT hr = EnterOperation<"IRowBuffer.put_Value">(); FAILED(hr)) {
        return hr;
    }
    const TableStore& store = table_->Store();
    if (index < 0 || static_cast<size_t>(index) >= values_.size() || static_cast<size_t>(index) >= store.FieldCount()) {
        return Fail<IRowBuffer>(E_INVALIDARG, u"Field index out of range.");
    }
    if (index == store.OidField()) {
        return Fail<IRowBuffer>(E_INVALIDARG, u"The object id of a row cannot be set.");
    }
    HxCore::Variant converted;
    const HRESULT hr = store.Convert(static_cast<size_t>(index), value, &converted);
    if (hr == E_OUTOFMEMORY) {
        return RaiseOutOfMemory(IRowBuffer::kIid);
    }
    if (FAILED(hr)) {
        return Fail<IRowBuffer>(hr, value.vt == VT_EMPTY || value.vt == VT_NULL
                                        ? u"The field does not take null values."
                                        : u"The value does not convert to the field's type.");
    }
    values_[static_cast<size_t>(index)].Swap(converted);
    return S_OK;
}

HRESULT RowObject::get_Fields(IFields** fields) noexcept {
    if (const HRESULT hr = EnterOperation<"IRowBuffer.get_Fields">(); FAILED(hr)) {
        return hr;
    }
    if (!fields) {
        return NullPointer<IRowBuffer>();
    }
    *fields = table_->Store().Fields();
    (*fields)->AddRef();
    return S_OK;
}

HRESULT RowObject::get_HasOID(VARIANT_BOOL* hasOid) noexcept {
    if (const HRESULT hr = EnterOperation<"IRow.get_HasOID">(); FAILED(hr)) {
        return hr;
    }
    if (!hasOid) {
        return NullPointer();
    }
    *hasOid = table_->Store().OidField() >= 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT RowObject::get_OID(LONG* oid) noexcept {
    if (const HRESULT hr = EnterOperation<"IRow.get_OID">(); FAILED(hr)) {
        return hr;
    }
    if (!oid) {
        return NullPointer();
    }
    *oid = oid_;
    return S_OK;
}

HRESULT RowObject::get_Table(ITable** table) noexcept {
    if (const HRESULT hr = EnterOperation<"IRow.get_Table">(); FAILED(hr)) {
        return hr;
    }
    if (!table) {
        return NullPointer();
    }
    return table_->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table));
}

HRESULT RowObject::Store() noexcept {
    if (const HRESULT hr = EnterOperation<"IRow.Store">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(IRow::kIid, [&] {
        TableStore& store = table_->Store();
        if (values_.size() != store.FieldCount()) {
            return Fail(E_FAIL, u"The table's fields changed after the row was read.");
        }
        store.Put(oid_, values_);
        if (store.OidField() >= 0) {
            values_[static_cast<size_t>(store.OidField())] = HxCore::Variant(static_cast<int32_t>(oid_));
        }
        return S_OK;
    });
}

HRESULT RowObject::Delete() noexcept {
    if (const HRESULT hr = EnterOperation<"IRow.Delete">(); FAILED(hr)) {
        return hr;
    }
    if (!table_->Store().Erase(oid_)) {
        return Fail(E_FAIL, u"Row not found.");
    }
    return S_OK;
}

}  // namespace host
