/*
 * Keeps the fields of a schema in order and finds them by name, ignoring case. The collection
 * stores references to the field objects and no names of its own: every look-up goes through
 * IndexOf, which asks each field for its name through FieldName. AddField uses that look-up to
 * refuse duplicates and DeleteField to find what to remove. Clone and Assign copy the references,
 * not the fields, so a change to a field shows in every collection that holds it.
 */
#include "host/data/FieldCollection.h"

#include <new>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/text/case.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_Fields, &CreateInstance<FieldCollection>});

// The collection behind an IClone of this class, or null.
FieldCollection* AsCollection(IClone* clone) noexcept {
    if (!clone) {
        return nullptr;
    }
    // IFields may have other implementations, so the cast decides whether this is one of ours. The
    // reference is dropped on return, and the raw pointer lasts only as long as the caller holds
    // the clone.
    ComPtr<IFields> fields;
    if (FAILED(clone->QueryInterface(IFields::kIid, reinterpret_cast<void**>(fields.GetAddressOf())))) {
        return nullptr;
    }
    return dynamic_cast<FieldCollection*>(fields.Get());
}

}  // namespace

String FieldName(IField* field) {
    String name;
    HxCore::BString text;
    // S_FALSE counts as success, so a null field falls through to the assignment below and gets
    // the empty text.
    const HRESULT hr = field ? field->get_Name(&text) : S_FALSE;
    if (hr == E_OUTOFMEMORY) {
        // An unread name is not an empty one: a look-up must not answer "no such field".
        throw std::bad_alloc();
    }
    if (SUCCEEDED(hr)) {
        name.assign(text.View());
    }
    return name;
}

HRESULT FieldCollection::get_FieldCount(LONG* count) noexcept {
    return AnswerValue<"IFields.get_FieldCount", IFields>(count, static_cast<LONG>(fields_.size()));
}

HRESULT FieldCollection::get_Field(LONG index, IField** field) noexcept {
    if (const HRESULT hr = EnterChecked<"IFields.get_Field", IFields>(field); FAILED(hr)) {
        return hr;
    }
    *field = nullptr;
    // The sign is tested before the cast, since -1 as size_t would be a huge number; with three
    // fields, 0 to 2 pass.
    if (index < 0 || static_cast<size_t>(index) >= fields_.size()) {
        return Fail(E_INVALIDARG, u"Field index out of range.");
    }
    return fields_[static_cast<size_t>(index)].CopyTo(field);
}

HRESULT FieldCollection::FindField(BSTR name, LONG* index) noexcept {
    if (const HRESULT hr = EnterChecked<"IFields.FindField", IFields>(index); FAILED(hr)) {
        return hr;
    }
    // Comparing names can run out of memory, hence the guard. A name that is not found is no
    // error: the index is -1 and the result S_OK.
    return Guarded(IFields::kIid, [&] {
        *index = IndexOf(platform::com::BstrView(name));
        return S_OK;
    });
}

HRESULT FieldCollection::AddField(IField* field) noexcept {
    if (const HRESULT hr = EnterChecked<"IFields.AddField", IFields>(field); FAILED(hr)) {
        return hr;
    }
    return Guarded(IFields::kIid, [&] {
        // Read here rather than through FieldName, so a name that cannot be read is not taken for none.
        HxCore::BString text;
        if (const HRESULT hr = field->get_Name(&text); FAILED(hr)) {
            return hr == E_OUTOFMEMORY ? RaiseOutOfMemory(IFields::kIid) : hr;
        }
        const String name(text.View());
        if (name.empty()) {
            return Fail(E_INVALIDARG, u"A field needs a name.");
        }
        // The comparison ignores case, so "shape" is refused once "Shape" is there. This test
        // keeps a name from matching two fields at the time of adding.
        if (IndexOf(View(name)) >= 0) {
            return Fail(E_INVALIDARG, u"A field of that name exists already.");
        }
        fields_.emplace_back(field);
        return S_OK;
    });
}

HRESULT FieldCollection::DeleteField(IField* field) noexcept {
    if (const HRESULT hr = EnterChecked<"IFields.DeleteField", IFields>(field); FAILED(hr)) {
        return hr;
    }
    return Guarded(IFields::kIid, [&] {
        // The field is matched by name, not by pointer: passing a different object with the same
        // name removes the one held here.
        const LONG index = IndexOf(View(FieldName(field)));
        if (index < 0) {
            return S_FALSE;
        }
        fields_.erase(fields_.begin() + index);
        return S_OK;
    });
}

HRESULT FieldCollection::Clone(IClone** clone) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
        return hr;
    }
    *clone = nullptr;
    return Guarded(IClone::kIid, [&] {
        // The smart pointer owns the copy until Detach. If copying the references throws, it
        // releases the unfinished copy and the caller's pointer stays null.
        ComPtr<FieldCollection> copy = Make();
        if (!copy) {
            return RaiseOutOfMemory(IClone::kIid);
        }
        copy->fields_ = fields_;
        *clone = static_cast<IClone*>(copy.Detach());
        return S_OK;
    });
}

HRESULT FieldCollection::Assign(IClone* source) noexcept {
    if (const HRESULT hr = EnterOperation<"IClone.Assign">(); FAILED(hr)) {
        return hr;
    }
    const FieldCollection* other = AsCollection(source);
    if (!other) {
        return Fail<IClone>(E_INVALIDARG, u"The source is not a field collection.");
    }
    return Guarded(IClone::kIid, [&] {
        if (other != this) {
            // Replaces the whole list; the source keeps its own list and shares the field objects.
            fields_ = other->fields_;
        }
        return S_OK;
    });
}

HRESULT FieldCollection::IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.IsEqual", IClone>(equal); FAILED(hr)) {
        return hr;
    }
    // Equality means the same field objects in the same order, since the smart pointers compare by
    // address. Two collections with separately made fields of equal names are not equal, while a
    // fresh clone is.
    const FieldCollection* collection = AsCollection(other);
    *equal = collection && collection->fields_ == fields_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Stricter than IsEqual: only this very collection qualifies, so a clone gives VARIANT_FALSE, and
// so does null.
HRESULT FieldCollection::IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.IsIdentical", IClone>(same); FAILED(hr)) {
        return hr;
    }
    *same = AsCollection(other) == this ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Names are read afresh on each call, so a field renamed after it was added is found under its new
// name. The cost is one get_Name per field passed, up to the first match.
LONG FieldCollection::IndexOf(std::u16string_view name) const {
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (platform::text::EqualsNoCase(View(FieldName(fields_[i].Get())), name)) {
            return static_cast<LONG>(i);
        }
    }
    return -1;
}

}  // namespace host
