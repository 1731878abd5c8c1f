#include "host/data/TableStore.h"

#include <algorithm>
#include <type_traits>

#include "host/collections/MemoryBlobStream.h"
#include "host/data/Field.h"
#include "host/data/FieldCollection.h"
#include "host/geometry/IndexedGeometry.h"
#include "host/geometry/ShapeValue.h"
#include "platform/com/interfaces.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/text/case.h"

namespace host {

namespace {

// Whether a value of type vt owns nothing (no text, object or array), so that copying its bytes copies it.
bool IsPlainValue(VARTYPE vt) noexcept {
    return vt != VT_BSTR && vt != VT_UNKNOWN && platform::com::IsSupportedScalarType(vt);
}

}  // namespace

// AddField moves the definition into reserved room once the field is in the collection: that must not throw.
static_assert(std::is_nothrow_move_constructible_v<TableStore::FieldDefinition>);

HRESULT TableStore::ReadDefinition(IField* field, FieldDefinition* definition, const char16_t** error) {
    definition->field = field;
    definition->hostField = dynamic_cast<const host::Field*>(field);
    // Read here rather than through FieldName, so a name that cannot be read is not taken for none.
    HxCore::BString name;
    if (const HRESULT hr = field->get_Name(&name); FAILED(hr)) {
        *error = hr == E_OUTOFMEMORY ? u"Out of memory." : u"A field's name cannot be read.";
        return hr;
    }
    definition->name.assign(name.View());
    if (definition->name.empty()) {
        *error = u"A field needs a name.";
        return E_INVALIDARG;
    }
    if (FAILED(field->get_Type(&definition->type)) || VarTypeOfField(definition->type) == VT_EMPTY) {
        *error = u"A field has an unknown type.";
        return E_INVALIDARG;
    }
    definition->varType = VarTypeOfField(definition->type);
    VARIANT_BOOL nullable = VARIANT_TRUE;
    if (FAILED(field->get_IsNullable(&nullable))) {
        nullable = VARIANT_TRUE;
    }
    definition->nullable = nullable != VARIANT_FALSE && definition->type != FieldType::kOID;
    VARIANT value;
    VariantInit(&value);
    // A default that cannot be copied out or converted for want of memory is not a missing or a bad one.
    if (const HRESULT hr = field->get_DefaultValue(&value); SUCCEEDED(hr)) {
        definition->defaultValue.Attach(&value);
    } else if (hr == E_OUTOFMEMORY) {
        *error = u"Out of memory.";
        return hr;
    }
    if (definition->defaultValue.IsEmptyOrNull()) {
        definition->defaultValue = HxCore::Variant::Null();
    } else if (definition->type != FieldType::kGeometry && definition->type != FieldType::kBlob) {
        if (const HRESULT hr = definition->defaultValue.ChangeType(definition->varType); FAILED(hr)) {
            *error = hr == E_OUTOFMEMORY ? u"Out of memory."
                                         : u"A field's default value does not convert to its type.";
            return hr == E_OUTOFMEMORY ? hr : E_INVALIDARG;
        }
    }
    return S_OK;
}

HRESULT TableStore::Load(IFields* fields, const char16_t** error) {
    *error = nullptr;
    if (!fields) {
        *error = u"A table needs fields.";
        return E_INVALIDARG;
    }
    LONG count = 0;
    if (const HRESULT hr = fields->get_FieldCount(&count); FAILED(hr)) {
        *error = u"The fields cannot be read.";
        return hr;
    }
    Vector<FieldDefinition> definitions;
    LONG oidField = -1;
    LONG shapeField = -1;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> field;
        if (const HRESULT hr = fields->get_Field(i, field.GetAddressOf()); FAILED(hr) || !field) {
            *error = u"The fields cannot be read.";
            return FAILED(hr) ? hr : E_INVALIDARG;
        }
        FieldDefinition definition;
        if (const HRESULT hr = ReadDefinition(field.Get(), &definition, error); FAILED(hr)) {
            return hr;
        }
        for (const FieldDefinition& other : definitions) {
            if (platform::text::EqualsNoCase(View(other.name), View(definition.name))) {
                *error = u"Two fields have the same name.";
                return E_INVALIDARG;
            }
        }
        LONG* unique = definition.type == FieldType::kOID        ? &oidField
                       : definition.type == FieldType::kGeometry ? &shapeField
                                                                 : nullptr;
        if (unique) {
            if (*unique >= 0) {
                *error = u"A table has at most one object-id field and one geometry field.";
                return E_INVALIDARG;
            }
            *unique = i;
        }
        definitions.push_back(std::move(definition));
    }
    // The table keeps its own collection, so that later changes to the caller's collection leave it alone.
    // A collection that cannot be cloned is shared, but not one whose clone ran out of memory: sharing it
    // would let the caller's later changes reach the table's schema behind the table's back.
    ComPtr<IFields> own(fields);
    ComPtr<IClone> source;
    ComPtr<IClone> clone;
    if (SUCCEEDED(fields->QueryInterface(IClone::kIid, reinterpret_cast<void**>(source.GetAddressOf())))) {
        if (const HRESULT hr = source->Clone(clone.GetAddressOf()); hr == E_OUTOFMEMORY) {
            *error = u"Out of memory.";
            return hr;
        } else if (FAILED(hr)) {
            clone.Reset();
        }
    }
    if (clone) {
        ComPtr<IFields> copy;
        if (FAILED(clone->QueryInterface(IFields::kIid, reinterpret_cast<void**>(copy.GetAddressOf())))) {
            *error = u"The fields cannot be copied.";
            return E_INVALIDARG;
        }
        own = copy;
    }
    fields_ = own;
    definitions_ = std::move(definitions);
    oidField_ = oidField;
    shapeField_ = shapeField;
    rows_.Clear();
    ++removals_;
    ++edits_;
    nextOid_ = 1;
    return S_OK;
}

namespace {

// EqualsNoCase with the ASCII units folded here: field names are looked up on every traversal getter and
// location read, and nearly all of them are ASCII. Any other unit goes to the full case mapping.
bool FieldNameEquals(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        char16_t y = b[i];
        if (x >= 0x80 || y >= 0x80) {
            return platform::text::EqualsNoCase(a.substr(i), b.substr(i));
        }
        x = x >= u'A' && x <= u'Z' ? static_cast<char16_t>(x + (u'a' - u'A')) : x;
        y = y >= u'A' && y <= u'Z' ? static_cast<char16_t>(y + (u'a' - u'A')) : y;
        if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

LONG TableStore::FindField(std::u16string_view name) const noexcept {
    for (size_t i = 0; i < definitions_.size(); ++i) {
        if (FieldNameEquals(View(definitions_[i].name), name)) {
            return static_cast<LONG>(i);
        }
    }
    return -1;
}

HRESULT TableStore::Convert(size_t index, const VARIANT& value, HxCore::Variant* out) const noexcept {
    const FieldDefinition& definition = definitions_[index];
    HxCore::Variant converted;
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        if (!definition.nullable) {
            return E_INVALIDARG;
        }
        converted.vt = VT_NULL;
    } else if (definition.type == FieldType::kGeometry) {
        // Shapes are kept as given.
        if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) {
            return E_INVALIDARG;
        }
        if (const HRESULT hr = VariantCopy(&converted, &value); FAILED(hr)) {
            return hr;
        }
    } else if (definition.type == FieldType::kBlob) {
        if (value.vt == (VT_ARRAY | VT_UI1)) {
            if (const HRESULT hr = VariantCopy(&converted, &value); FAILED(hr)) {
                return hr;
            }
        } else {
            // A stream is copied, so that later writes to the caller's stream leave the row alone.
            ComPtr<IStream> stream;
            if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal ||
                FAILED(value.punkVal->QueryInterface(IID_PPV_ARGS(stream.GetAddressOf())))) {
                return E_INVALIDARG;
            }
            ComPtr<MemoryBlobStream> copy;
            if (const HRESULT hr = MemoryBlobStream::CopyOf(stream.Get(), &copy); FAILED(hr)) {
                return hr;
            }
            converted.vt = VT_UNKNOWN;
            converted.punkVal = static_cast<IMemoryBlobStream*>(copy.Detach());
        }
    } else if (value.vt == definition.varType) {
        // A value of the field's own type converts to a copy of itself; the copy skips the locale look-up,
        // and a number, date or boolean, which owns nothing, is copied as it is.
        if (IsPlainValue(value.vt)) {
            static_cast<VARIANT&>(converted) = value;
        } else if (const HRESULT hr = VariantCopy(&converted, &value); FAILED(hr)) {
            return hr == E_OUTOFMEMORY ? hr : E_INVALIDARG;
        }
    } else {
        const HRESULT hr =
            VariantChangeTypeEx(&converted, &value, LOCALE_USER_DEFAULT, 0, definition.varType);
        if (hr == E_OUTOFMEMORY) {
            return hr;
        }
        if (FAILED(hr)) {
            return E_INVALIDARG;
        }
    }
    out->Swap(converted);
    return S_OK;
}

TableStore::Stamp TableStore::CurrentStamp() const noexcept {
    return {edits_, IndexedGeometryEdits()};
}

void TableStore::SpatialCandidates(size_t field,
                                   const platform::geom::Envelope& bounds,
                                   Vector<LONG>* oids) const {
    if (indexField_ != static_cast<LONG>(field) || indexStamp_ != CurrentStamp()) {
        indexField_ = -1;
        unindexed_.clear();
        // Taken before the shapes are read: an edit made while they are read makes the next call build anew.
        const Stamp stamp = CurrentStamp();
        Vector<SpatialIndex::Entry> entries;
        entries.reserve(rows_.size());
        for (const auto& [oid, row] : rows_) {
            if (field >= row.size()) {
                continue;
            }
            const VARIANT& value = row[field];
            if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal) {
                continue;
            }
            const platform::geom::Geometry* shape = ReadIndexedGeometry(value.punkVal);
            if (!shape) {
                unindexed_.push_back(oid);
                continue;
            }
            SpatialIndex::Entry entry;
            entry.bounds = platform::geom::QueryEnvelope(*shape);
            entry.oid = oid;
            if (!entry.bounds.IsEmpty()) {
                entries.push_back(entry);
            }
        }
        index_.Build(std::move(entries));
        indexField_ = static_cast<LONG>(field);
        indexStamp_ = stamp;
    }
    const size_t first = oids->size();
    index_.Query(bounds, oids);
    oids->insert(oids->end(), unindexed_.begin(), unindexed_.end());
    std::sort(oids->begin() + static_cast<std::ptrdiff_t>(first), oids->end());
}

TableStore::Row TableStore::NewRow() const {
    Row row;
    row.reserve(definitions_.size());
    for (const FieldDefinition& definition : definitions_) {
        row.push_back(definition.defaultValue);
        if (row.back().vt == VT_ERROR) {
            throw std::bad_alloc();
        }
    }
    return row;
}

void TableStore::Put(LONG oid, Row&& row) {
    // A copy that could not be made is marked VT_ERROR; no stored value has that type otherwise.
    for (const HxCore::Variant& value : row) {
        if (value.vt == VT_ERROR) {
            throw std::bad_alloc();
        }
    }
    // The slot is made before the row is taken, so a failed allocation leaves the caller's row whole (a
    // buffered cursor flushes it again later).
    ++edits_;
    Row& slot = rows_.SlotFor(oid);
    if (oidField_ >= 0 && static_cast<size_t>(oidField_) < row.size()) {
        row[static_cast<size_t>(oidField_)] = HxCore::Variant(static_cast<int32_t>(oid));
    }
    slot.swap(row);
}

const TableStore::Row* TableStore::Find(LONG oid) const noexcept {
    return rows_.Find(oid);
}

bool TableStore::Erase(LONG oid) noexcept {
    if (!rows_.Erase(oid)) {
        return false;
    }
    ++removals_;
    ++edits_;
    return true;
}

void TableStore::Truncate() noexcept {
    rows_.Clear();
    ++removals_;
    ++edits_;
    nextOid_ = 1;
}

HRESULT TableStore::AddField(IField* field, const char16_t** error) {
    *error = nullptr;
    FieldDefinition definition;
    if (const HRESULT hr = ReadDefinition(field, &definition, error); FAILED(hr)) {
        return hr;
    }
    if (FindField(View(definition.name)) >= 0) {
        *error = u"A field of that name exists already.";
        return E_INVALIDARG;
    }
    if ((definition.type == FieldType::kOID && oidField_ >= 0) ||
        (definition.type == FieldType::kGeometry && shapeField_ >= 0)) {
        *error = u"A table has at most one object-id field and one geometry field.";
        return E_INVALIDARG;
    }
    // Everything that allocates comes before the field joins the collection, and a failure undoes the
    // values given so far: the collection, the schema and the rows hold the field all or not at all.
    ++edits_;
    definitions_.reserve(definitions_.size() + 1);
    for (auto&& [oid, row] : rows_) {
        row.reserve(definitions_.size() + 1);
    }
    const auto dropAdded = [&] {
        for (auto&& [oid, row] : rows_) {
            if (row.size() > definitions_.size()) {
                row.pop_back();
            }
        }
    };
    for (auto&& [oid, row] : rows_) {
        row.push_back(definition.defaultValue);
        // A copy that could not be made is marked VT_ERROR.
        if (row.back().vt == VT_ERROR) {
            dropAdded();
            *error = u"Out of memory.";
            return E_OUTOFMEMORY;
        }
    }
    if (const HRESULT hr = fields_->AddField(field); FAILED(hr)) {
        dropAdded();
        *error = u"The field cannot be added to the fields.";
        return hr;
    }
    const LONG index = static_cast<LONG>(definitions_.size());
    if (definition.type == FieldType::kOID) {
        oidField_ = index;
    } else if (definition.type == FieldType::kGeometry) {
        shapeField_ = index;
    }
    definitions_.push_back(std::move(definition));
    return S_OK;
}

HRESULT TableStore::DeleteField(std::u16string_view name, const char16_t** error) {
    *error = nullptr;
    const LONG index = FindField(name);
    if (index < 0) {
        return S_FALSE;
    }
    if (index == oidField_) {
        *error = u"The object-id field cannot be deleted.";
        return E_INVALIDARG;
    }
    if (const HRESULT hr = fields_->DeleteField(definitions_[static_cast<size_t>(index)].field.Get());
        FAILED(hr)) {
        *error = u"The field cannot be removed from the fields.";
        return hr;
    }
    ++edits_;
    definitions_.erase(definitions_.begin() + index);
    for (auto&& [oid, row] : rows_) {
        row.erase(row.begin() + index);
    }
    auto shift = [index](LONG& slot) {
        if (slot == index) {
            slot = -1;
        } else if (slot > index) {
            --slot;
        }
    };
    shift(oidField_);
    shift(shapeField_);
    return S_OK;
}

}  // namespace host
