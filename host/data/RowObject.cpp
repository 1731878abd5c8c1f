/*
 * Serves one row of a table over COM from a private list of values held in field order. Access by
 * index, the shape methods and the location methods work on values_, while the table's store
 * supplies the field types, the shape and id positions and the conversions. Changes reach the
 * table when Store puts a copy of the whole list under oid_; Delete removes that id from the table
 * and leaves the object as it is. The table's fields can change while a row is held, so the index
 * and shape methods check a position against the row's own length before using it.
 */
#include "host/data/RowObject.h"

#include <typeinfo>

#include "host/collections/MemoryBlobStream.h"
#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/DomainCheck.h"
#include "host/data/InMemoryTable.h"
#include "host/data/LocationFieldBinding.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"

namespace host {

namespace {

// The plain feature row class is only described: the library finds it by its ProgID when it creates a
// feature class, and rows are made by their tables, never by CLSID.
const ClassRegistrar kSimpleFeature({CLSID_Feature, nullptr, kProgIdSimpleFeature});

}  // namespace

// table must not be null: the reference taken here, and given back in the destructor, keeps the
// raw pointer valid for as long as the row lives.
RowObject::RowObject(InMemoryTable* table, LONG oid, TableStore::Row values)
    : table_(table),
      oid_(oid),
      values_(std::move(values)) {
    table_->AddRef();
}

RowObject::~RowObject() {
    table_->Release();
}

// The answer follows the present state, since oid_ and the table's shape field are read at each
// call. With a shape field, id 7 gives IRow and IFeature but not IFeatureBuffer, and id 0 gives
// only IFeatureBuffer of the three; without one, id 7 gives IRow alone. An interface not tested
// here, such as IRowBuffer, is accepted.
bool RowObject::OffersInterface(REFIID iid) const noexcept {
    const bool feature = table_->Store().ShapeField() >= 0;
    if (iid == IRow::kIid) {
        return oid_ != 0;
    }
    if (iid == IFeature::kIid) {
        return oid_ != 0 && feature;
    }
    if (iid == IFeatureBuffer::kIid) {
        return oid_ == 0 && feature;
    }
    if (iid == INetworkLocationRow::kIid || iid == ISnapRow::kIid) {
        return AnswersNetworkLocation(table_->RowClass());
    }
    if (iid == ILocationRangesRow::kIid) {
        return AnswersLocationRanges(table_->RowClass());
    }
    if (iid == ITraversalRow::kIid) {
        return AnswersTraversalRow(table_->Store());
    }
    return true;
}

RowObject* RowObject::FromBuffer(IRowBuffer* buffer) noexcept {
    // The null test must come first: typeid of a dereferenced null pointer throws, which would end
    // the process in a noexcept function.
    if (!buffer || typeid(*buffer) != typeid(RowObject)) {
        return nullptr;
    }
    // RowObject is final, so the complete object behind buffer is the row itself.
    return static_cast<RowObject*>(dynamic_cast<void*>(buffer));
}

void RowObject::Reposition(LONG oid, const TableStore::Row& values) {
    // The copy goes into the room the previous row left, so that a walk allocates no row per step.
    spare_.assign(values.begin(), values.end());
    // A value that could not be copied shows as VT_ERROR rather than as an exception. The check
    // runs before oid_ and values_ change, so after a throw the row still stands on its previous
    // id with its previous values.
    for (const HxCore::Variant& value : spare_) {
        if (value.vt == VT_ERROR) {
            spare_.clear();
            throw std::bad_alloc();
        }
    }
    oid_ = oid;
    values_.swap(spare_);
    spare_.clear();
}

HRESULT RowObject::get_Value(LONG index, VARIANT* value) noexcept {
    if (const HRESULT hr = EnterChecked<"IRowBuffer.get_Value", IRowBuffer>(value); FAILED(hr)) {
        return hr;
    }
    VariantInit(value);
    if (index < 0 || static_cast<size_t>(index) >= values_.size()) {
        return Fail<IRowBuffer>(E_INVALIDARG, u"Field index out of range.");
    }
    const HxCore::Variant& held = values_[static_cast<size_t>(index)];
    const TableStore& store = table_->Store();
    // The field count is tested apart from values_.size() because a row read before a field was
    // removed can be longer than the store's list. A BLOB field holding null, or an object in a
    // field of another type, skips this block and goes through VariantCopy.
    if (held.vt == VT_UNKNOWN && held.punkVal && static_cast<size_t>(index) < store.FieldCount() &&
        store.Field(static_cast<size_t>(index)).type == FieldType::kBlob) {
        // Each read of a BLOB hands out a new stream over a copy, so writing to it leaves the row alone.
        ComPtr<IStream> stream;
        if (FAILED(held.punkVal->QueryInterface(IID_PPV_ARGS(stream.GetAddressOf())))) {
            return Fail<IRowBuffer>(E_FAIL, u"The BLOB value is not a stream.");
        }
        ComPtr<MemoryBlobStream> copy;
        if (const HRESULT hr = MemoryBlobStream::CopyOf(stream.Get(), &copy); FAILED(hr)) {
            return hr;
        }
        value->vt = VT_UNKNOWN;
        value->punkVal = static_cast<IMemoryBlobStream*>(copy.Detach());
        return S_OK;
    }
    // For an object this only adds a reference, so a shape read by index is the row's own object,
    // not a copy.
    if (const HRESULT hr = VariantCopy(value, &held); FAILED(hr)) {
        return Fail<IRowBuffer>(hr, u"The value cannot be copied.");
    }
    return S_OK;
}

// The new value is converted and checked in a local variant and swapped in last, so each failure
// leaves the field's old value in place. The domain check gets the converted value, since that is
// what the row will hold.
HRESULT RowObject::put_Value(LONG index, VARIANT value) noexcept {
    if (const HRESULT hr = EnterOperation<"IRowBuffer.put_Value">(); FAILED(hr)) {
        return hr;
    }
    const TableStore& store = table_->Store();
    if (index < 0 || static_cast<size_t>(index) >= values_.size() ||
        static_cast<size_t>(index) >= store.FieldCount()) {
        return Fail<IRowBuffer>(E_INVALIDARG, u"Field index out of range.");
    }
    // A table with no id field gives a negative position here, which no index that passed the
    // range test can equal.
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
    if (const HRESULT domainHr = CheckDomain(store.Field(static_cast<size_t>(index)), converted);
        FAILED(domainHr)) {
        return domainHr;
    }
    values_[static_cast<size_t>(index)].Swap(converted);
    return S_OK;
}

HRESULT RowObject::get_Fields(IFields** fields) noexcept {
    if (const HRESULT hr = EnterChecked<"IRowBuffer.get_Fields", IRowBuffer>(fields); FAILED(hr)) {
        return hr;
    }
    *fields = table_->Store().Fields();
    (*fields)->AddRef();
    return S_OK;
}

// The answer comes from the table's fields, not from oid_, so it tells whether the table has an id
// field.
HRESULT RowObject::get_HasOID(VARIANT_BOOL* hasOid) noexcept {
    return AnswerValue<"IRow.get_HasOID", IFeature>(
        hasOid, table_->Store().OidField() >= 0 ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT RowObject::get_OID(LONG* oid) noexcept {
    return AnswerValue<"IRow.get_OID", IFeature>(oid, oid_);
}

HRESULT RowObject::get_Table(ITable** table) noexcept {
    if (const HRESULT hr = EnterChecked<"IRow.get_Table", IFeature>(table); FAILED(hr)) {
        return hr;
    }
    return table_->QueryInterface(ITable::kIid, reinterpret_cast<void**>(table));
}

HRESULT RowObject::Store() noexcept {
    if (const HRESULT hr = EnterOperation<"IRow.Store">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(IRow::kIid, [&] {
        TableStore& store = table_->Store();
        // Values match fields by position, so a list of another length must not be written: a row
        // read with five fields is refused once the table has six.
        if (values_.size() != store.FieldCount()) {
            return Fail(E_FAIL, u"The table's fields changed after the row was read.");
        }
        // Put receives its own copy, so later edits to this row stay private until the next Store.
        store.Put(oid_, TableStore::Row(values_));
        // The id value in the row is set to oid_ after the put, so a read through get_Value agrees
        // with get_OID.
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
    // Erase reports whether the id was there, so a second Delete of the same row fails with
    // E_FAIL.
    if (!table_->Store().Erase(oid_)) {
        return Fail(E_FAIL, u"Row not found.");
    }
    return S_OK;
}

HRESULT RowObject::get_ShapeCopy(IGeometry** shape) noexcept {
    if (const HRESULT hr = EnterChecked<"IFeature.get_ShapeCopy", IFeature>(shape); FAILED(hr)) {
        return hr;
    }
    *shape = nullptr;
    ComPtr<IGeometry> held;
    // A row without a shape leaves here with S_OK and a null result, since get_Shape succeeds with
    // null in that case.
    if (const HRESULT hr = get_Shape(held.ReleaseAndGetAddressOf()); FAILED(hr) || !held) {
        return hr;
    }
    ComPtr<IClone> source;
    ComPtr<IClone> copy;
    // Unlike PutShape, which keeps a shape that has no IClone, this fails, because handing out the
    // row's own object would let the caller change the row.
    if (FAILED(
            held->QueryInterface(IClone::kIid, reinterpret_cast<void**>(source.ReleaseAndGetAddressOf())))) {
        return Fail<IFeature>(E_FAIL, u"The shape cannot be copied.");
    }
    if (const HRESULT hr = source->Clone(copy.ReleaseAndGetAddressOf()); FAILED(hr)) {
        return hr;
    }
    return copy->QueryInterface(IGeometry::kIid, reinterpret_cast<void**>(shape));
}

HRESULT RowObject::putref_Shape(IGeometry* shape) noexcept {
    return PutShape(shape, true);
}

HRESULT RowObject::AdoptShape(IGeometry* shape) noexcept {
    return PutShape(shape, false);
}

// What the row keeps depends on the case. With copy set and IClone present, it is the clone; with
// copy set and no IClone, it is the pointer as given; with copy clear, it is the caller's own
// object through its IUnknown. A null shape stores a null value. Each failure returns before the
// final swap, so the old shape remains.
HRESULT RowObject::PutShape(IGeometry* shape, bool copy) noexcept {
    if (const HRESULT hr = EnterOperation<"IFeature.putref_Shape">(); FAILED(hr)) {
        return hr;
    }
    const LONG index = table_->Store().ShapeField();
    if (index < 0 || static_cast<size_t>(index) >= values_.size()) {
        return Fail<IFeature>(E_FAIL, u"The class has no shape field.");
    }
    HxCore::Variant value = HxCore::Variant::Null();
    if (shape) {
        ComPtr<IUnknown> kept(shape);
        ComPtr<IClone> source;
        ComPtr<IClone> made;
        if (copy && SUCCEEDED(shape->QueryInterface(
                        IClone::kIid, reinterpret_cast<void**>(source.ReleaseAndGetAddressOf())))) {
            if (const HRESULT hr = source->Clone(made.ReleaseAndGetAddressOf()); FAILED(hr)) {
                return hr;
            }
            kept.Reset();
            if (FAILED(made->QueryInterface(IID_IUnknown,
                                            reinterpret_cast<void**>(kept.ReleaseAndGetAddressOf())))) {
                return Fail<IFeature>(E_FAIL, u"The shape cannot be copied.");
            }
        } else if (!copy) {
            // The row's shape is its controlling IUnknown, as a copy's would be.
            kept.Reset();
            if (FAILED(shape->QueryInterface(IID_IUnknown,
                                             reinterpret_cast<void**>(kept.ReleaseAndGetAddressOf())))) {
                return Fail<IFeature>(E_FAIL, u"The shape cannot be kept.");
            }
        }
        value = HxCore::Variant(kept.Get());
    }
    values_[static_cast<size_t>(index)].Swap(value);
    return S_OK;
}

HRESULT RowObject::get_Shape(IGeometry** shape) noexcept {
    if (const HRESULT hr = EnterChecked<"IFeature.get_Shape", IFeature>(shape); FAILED(hr)) {
        return hr;
    }
    *shape = nullptr;
    const LONG index = table_->Store().ShapeField();
    if (index < 0 || static_cast<size_t>(index) >= values_.size()) {
        return Fail<IFeature>(E_FAIL, u"The class has no shape field.");
    }
    const VARIANT& value = values_[static_cast<size_t>(index)];
    // A value that is no object, or a null pointer, counts as an empty shape and not as an error:
    // the caller gets S_OK and null.
    if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal) {
        return S_OK;
    }
    // The caller gets the row's own object with a reference added, so edits to it show in the row;
    // get_ShapeCopy avoids that.
    if (FAILED(value.punkVal->QueryInterface(IGeometry::kIid, reinterpret_cast<void**>(shape)))) {
        return Fail<IFeature>(E_FAIL, u"The shape field holds an object that is no geometry.");
    }
    return S_OK;
}

// The helper gets the table's store and the address of the row's list, so it can write the values
// in place. The location setters below follow the same pattern, while the getters pass the list
// itself.
HRESULT RowObject::putref_NetworkLocation(INetworkLocation* location) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkLocationRow.putref_NetworkLocation">(); FAILED(hr)) {
        return hr;
    }
    return PutRowNetworkLocation(table_->Store(), &values_, location);
}

HRESULT RowObject::get_NetworkLocation(INetworkLocation** location) noexcept {
    if (const HRESULT hr =
            EnterChecked<"INetworkLocationRow.get_NetworkLocation", INetworkLocationRow>(location);
        FAILED(hr)) {
        return hr;
    }
    return GetRowNetworkLocation(table_->Store(), values_, location);
}

HRESULT RowObject::SetSnap(IPoint* point, double distance) noexcept {
    if (const HRESULT hr = EnterOperation<"ISnapRow.SetSnap">(); FAILED(hr)) {
        return hr;
    }
    return SetRowSnap(table_->Store(), &values_, point, distance);
}

HRESULT RowObject::ClearSnap() noexcept {
    if (const HRESULT hr = EnterOperation<"ISnapRow.ClearSnap">(); FAILED(hr)) {
        return hr;
    }
    return ClearRowSnap(table_->Store(), &values_);
}

HRESULT RowObject::putref_Ranges(ILocationRanges* ranges) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocationRangesRow.putref_Ranges">(); FAILED(hr)) {
        return hr;
    }
    return PutRowRanges(table_->Store(), &values_, ranges);
}

HRESULT RowObject::get_Ranges(ILocationRanges** ranges) noexcept {
    if (const HRESULT hr = EnterChecked<"ILocationRangesRow.get_Ranges", ILocationRangesRow>(ranges);
        FAILED(hr)) {
        return hr;
    }
    return GetRowRanges(table_->Store(), values_, ranges);
}

// This getter and the four after it name their field by text at each call and keep no position in
// the row; the ids are delivered as LONG and the positions as double.
HRESULT RowObject::get_SourceID(LONG* id) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalRow.get_SourceID", ITraversalRow>(id); FAILED(hr)) {
        return hr;
    }
    return GetRowInteger(table_->Store(), values_, u"SourceID", id);
}

HRESULT RowObject::get_SourceOID(LONG* oid) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalRow.get_SourceOID", ITraversalRow>(oid); FAILED(hr)) {
        return hr;
    }
    return GetRowInteger(table_->Store(), values_, u"SourceOID", oid);
}

HRESULT RowObject::get_EID(LONG* eid) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalRow.get_EID", ITraversalRow>(eid); FAILED(hr)) {
        return hr;
    }
    return GetRowInteger(table_->Store(), values_, u"EID", eid);
}

HRESULT RowObject::get_FromPosition(double* position) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalRow.get_FromPosition", ITraversalRow>(position);
        FAILED(hr)) {
        return hr;
    }
    return GetRowDouble(table_->Store(), values_, u"FromPosition", position);
}

HRESULT RowObject::get_ToPosition(double* position) noexcept {
    if (const HRESULT hr = EnterChecked<"ITraversalRow.get_ToPosition", ITraversalRow>(position);
        FAILED(hr)) {
        return hr;
    }
    return GetRowDouble(table_->Store(), values_, u"ToPosition", position);
}

}  // namespace host
