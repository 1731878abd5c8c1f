/*
 * Ties classes to the definitions they were made from and carries later edits of a definition back
 * into the fields of the class. The record on each class holds the definition and the field names
 * it had when last recorded; those old names tell a field the definition lost from one the class
 * got in some other way. A write-back reads the new names, deletes the lost fields, adds the
 * missing ones and records the definition last, so the next write-back compares against what was
 * just applied.
 */
#include "host/solve/PerClassStore.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/FieldCollection.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/solve/ClassDefinition.h"
#include "platform/hxcore/string.h"
#include "platform/text/case.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_PerClassStore, &CreateInstance<PerClassStore>});

// The names of the fields of a definition, in order (throws std::bad_alloc; read failures returned).
HRESULT DefinitionFieldNames(IClassDefinition* definition, Vector<String>* names) {
    // Position i in names is also the field's index in the definition; putref_ClassDefinition
    // relies on this when it fetches a field to copy.
    names->clear();
    ComPtr<IFields> fields;
    if (const HRESULT hr = definition->get_Fields(fields.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    return ForEachField(fields.Get(), [&](IField* field) {
        if (!field) {
            return RaiseError(E_INVALIDARG, IPerClassStore::kIid,
                              u"The class definition holds a null field.");
        }
        HxCore::BString name;
        if (const HRESULT hr = field->get_Name(&name); FAILED(hr)) {
            return hr == E_OUTOFMEMORY ? RaiseOutOfMemory(IPerClassStore::kIid) : hr;
        }
        names->emplace_back(name.View());
        return S_OK;
    });
}

// Ignores case, so names that differ only in case count as the same field.
bool Contains(const Vector<String>& names, std::u16string_view name) noexcept {
    for (const String& candidate : names) {
        if (platform::text::EqualsNoCase(View(candidate), name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

HRESULT RecordDefinition(IDefinedClass* table, IClassDefinition* definition) noexcept {
    return Guarded(IPerClassStore::kIid, [&] {
        Vector<String> names;
        if (const HRESULT hr = DefinitionFieldNames(definition, &names); FAILED(hr)) {
            return hr;
        }
        // The names are complete before the record is touched, so a failed read or a lack of
        // memory leaves the old definition and its names together.
        DefinitionRecord* record = table->DefinitionRecordOf();
        record->definition = definition;
        record->fieldNames.swap(names);
        return S_OK;
    });
}

HRESULT PerClassStore::get_ClassDefinition(IUnknown* table, IClassDefinition** definition) noexcept {
    if (const HRESULT hr = EnterChecked<"IPerClassStore.get_ClassDefinition", IPerClassStore>(definition);
        FAILED(hr)) {
        return hr;
    }
    *definition = nullptr;
    if (!table) {
        return Fail(E_INVALIDARG, u"No class given.");
    }
    ComPtr<IDefinedClass> defined;
    // S_FALSE with null covers both a class that cannot keep a definition and, below, one that has
    // none recorded yet.
    if (FAILED(table->QueryInterface(IID_PPV_ARGS(defined.GetAddressOf())))) {
        return S_FALSE;
    }
    const ComPtr<IClassDefinition>& kept = defined->DefinitionRecordOf()->definition;
    if (!kept) {
        return S_FALSE;
    }
    return kept.CopyTo(definition);
}

HRESULT PerClassStore::ClearClass(IUnknown* table) noexcept {
    if (const HRESULT hr = EnterOperation<"IPerClassStore.ClearClass">(); FAILED(hr)) {
        return hr;
    }
    if (!table) {
        return Fail(E_INVALIDARG, u"No class given.");
    }
    // Only ITable is needed, so this also works for classes that cannot keep a definition.
    ComPtr<ITable> rows;
    if (FAILED(table->QueryInterface(IID_PPV_ARGS(rows.GetAddressOf())))) {
        return Fail(E_INVALIDARG, u"The object is not a class.");
    }
    return rows->Truncate();
}

HRESULT PerClassStore::putref_ClassDefinition(IUnknown* table, IClassDefinition* definition) noexcept {
    if (const HRESULT hr = EnterOperation<"IPerClassStore.putref_ClassDefinition">(); FAILED(hr)) {
        return hr;
    }
    if (!table || !definition) {
        return Fail(E_INVALIDARG, u"A class and a class definition are needed.");
    }
    ComPtr<IDefinedClass> defined;
    ComPtr<IClass> schema;
    if (FAILED(table->QueryInterface(IID_PPV_ARGS(defined.GetAddressOf()))) ||
        FAILED(table->QueryInterface(IID_PPV_ARGS(schema.GetAddressOf())))) {
        return Fail(E_INVALIDARG, u"The class cannot keep a class definition.");
    }
    return Guarded(IPerClassStore::kIid, [&] {
        ComPtr<IFields> wanted;
        if (const HRESULT hr = definition->get_Fields(wanted.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
        // All names are read before the first change, so a definition with a null field or an
        // unreadable name is refused with the class untouched.
        Vector<String> names;
        if (const HRESULT hr = DefinitionFieldNames(definition, &names); FAILED(hr)) {
            return hr;
        }
        // Fields the definition lost since the last write-back go first, so a field dropped and added
        // again under another case of its name ends up as the definition has it.
        for (const String& old : defined->DefinitionRecordOf()->fieldNames) {
            // With Name and Cost on record and Name and Speed in the new definition, Name is
            // skipped here, Cost is deleted, and the second loop adds Speed if the class lacks it.
            if (Contains(names, View(old))) {
                continue;
            }
            const HxCore::BString name = TextOrThrow(View(old));
            LONG index = -1;
            if (const HRESULT hr = schema->FindField(name, &index); FAILED(hr)) {
                return hr;
            }
            // The class may have lost the field by another route, which leaves nothing to delete.
            if (index < 0) {
                continue;
            }
            // Fetched again on each pass, because a deletion changes the fields and index must be
            // used on the same state that FindField searched.
            ComPtr<IFields> present;
            ComPtr<IField> field;
            if (const HRESULT hr = schema->get_Fields(present.GetAddressOf()); FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = present->get_Field(index, field.GetAddressOf()); FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = schema->DeleteField(field.Get()); FAILED(hr)) {
                return hr;
            }
        }
        for (size_t i = 0; i < names.size(); ++i) {
            const HxCore::BString name = TextOrThrow(View(names[i]));
            LONG index = -1;
            if (const HRESULT hr = schema->FindField(name, &index); FAILED(hr)) {
                return hr;
            }
            // A field the class already has is left as it is, even if the definition now describes
            // it differently.
            if (index >= 0) {
                continue;
            }
            ComPtr<IField> field;
            ComPtr<IField> copy;
            if (const HRESULT hr = wanted->get_Field(static_cast<LONG>(i), field.GetAddressOf());
                FAILED(hr)) {
                return hr;
            }
            if (!field) {
                return Fail(E_INVALIDARG, u"The class definition holds a null field.");
            }
            // The class gets a copy, so it does not share a field object with the definition.
            if (const HRESULT hr = CopyField(field.Get(), &copy); FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = schema->AddField(copy.Get()); FAILED(hr)) {
                return hr;
            }
        }
        // Reached only when each deletion and addition has worked. After a failure the old names
        // stay on record while the fields changed so far stay changed; a repeated call finds those
        // already gone or already present and carries on with the rest.
        return RecordDefinition(defined.Get(), definition);
    });
}

}  // namespace host
