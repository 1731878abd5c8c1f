/*
 * Describes one class of a solve: its name, identifier, input and output roles, count bounds,
 * fields and extra settings per field name. The free functions at the top copy fields through
 * their COM interfaces, so they also work on objects of other implementations. CopyTo builds on
 * them and is the base of both Clone and Assign, while SameAs decides equality on a narrower set
 * of properties. Settings per field live in one list of entries that ignores case; EntryFor adds
 * an entry when a setter needs it, and getters only look.
 */
#include "host/solve/ClassDefinition.h"

#include "host/collections/Uid.h"
#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/data/Field.h"
#include "host/data/FieldCollection.h"
#include "host/data/GeometryDef.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/case.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_ClassDefinition, &CreateInstance<ClassDefinition>});

// Answered only by ClassDefinition, with its own address: lets the host reach its own definitions behind
// an interface pointer.
constexpr IID kClassDefinitionSelf = platform::com::MakeGuid("{6F1C0B52-8E33-4B7D-9A4B-2C59D0E4A7F1}");

// VARIANT_TRUE is -1, so a plain conversion of true, which gives 1, would not compare equal to it.
VARIANT_BOOL Bool(bool value) noexcept {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Reads the whole source before writing to the new object, and sets the output only on success.
// The spatial reference is shared with the source, not copied.
HRESULT CopyGeometryDef(IGeometryDef* source, ComPtr<IGeometryDef>* copy) noexcept {
    ComPtr<GeometryDef> made = GeometryDef::Make();
    if (!made) {
        return RaiseOutOfMemory(IGeometryDef::kIid);
    }
    LONG type = 0;
    VARIANT_BOOL hasZ = VARIANT_FALSE;
    VARIANT_BOOL hasM = VARIANT_FALSE;
    ComPtr<ISpatialReference> reference;
    LONG grids = 0;
    if (const HRESULT hr = source->get_GeometryType(&type); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = source->get_HasZ(&hasZ); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = source->get_HasM(&hasM); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = source->get_SpatialReference(reference.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = source->get_GridCount(&grids); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = made->put_GeometryType(type);
    // From here on each step runs only if the ones before succeeded, so hr keeps the first
    // failure.
    hr = SUCCEEDED(hr) ? made->put_HasZ(hasZ) : hr;
    hr = SUCCEEDED(hr) ? made->put_HasM(hasM) : hr;
    hr = SUCCEEDED(hr) ? made->putref_SpatialReference(reference.Get()) : hr;
    hr = SUCCEEDED(hr) ? made->put_GridCount(grids) : hr;
    // Copies sizes 0 to grids - 1 and stops at the first failure; a count of 0 copies none.
    for (LONG i = 0; SUCCEEDED(hr) && i < grids; ++i) {
        double size = 0.0;
        hr = source->get_GridSize(i, &size);
        hr = SUCCEEDED(hr) ? made->put_GridSize(i, size) : hr;
    }
    if (FAILED(hr)) {
        return hr;
    }
    *copy = ComPtr<IGeometryDef>(made.Get());
    return S_OK;
}

}  // namespace

// A failure ends the chain and leaves the properties partly filled, so a caller must not use them
// then.
HRESULT GetFieldProperties(IField* field, FieldProperties* properties) noexcept {
    HRESULT hr = field->get_Name(&properties->name);
    hr = SUCCEEDED(hr) ? field->get_AliasName(&properties->alias) : hr;
    hr = SUCCEEDED(hr) ? field->get_Type(&properties->type) : hr;
    hr = SUCCEEDED(hr) ? field->get_Precision(&properties->precision) : hr;
    hr = SUCCEEDED(hr) ? field->get_Length(&properties->length) : hr;
    hr = SUCCEEDED(hr) ? field->get_DefaultValue(&properties->defaultValue) : hr;
    hr = SUCCEEDED(hr) ? field->get_Editable(&properties->editable) : hr;
    hr = SUCCEEDED(hr) ? field->get_IsNullable(&properties->nullable) : hr;
    hr = SUCCEEDED(hr) ? field->get_Required(&properties->required) : hr;
    return hr;
}

// A failure part way leaves the field with some values already changed. CopyField therefore writes
// to a new field that it can drop.
HRESULT PutFieldProperties(IField* field, const FieldProperties& properties) noexcept {
    HRESULT hr = field->put_Name(properties.name);
    hr = SUCCEEDED(hr) ? field->put_AliasName(properties.alias) : hr;
    hr = SUCCEEDED(hr) ? field->put_Type(properties.type) : hr;
    hr = SUCCEEDED(hr) ? field->put_Precision(properties.precision) : hr;
    hr = SUCCEEDED(hr) ? field->put_Length(properties.length) : hr;
    hr = SUCCEEDED(hr) ? field->put_DefaultValue(properties.defaultValue) : hr;
    hr = SUCCEEDED(hr) ? field->put_Editable(properties.editable) : hr;
    hr = SUCCEEDED(hr) ? field->put_IsNullable(properties.nullable) : hr;
    hr = SUCCEEDED(hr) ? field->put_Required(properties.required) : hr;
    return hr;
}

// Gives the copy its own geometry definition but shares the domain with the original, so a change
// to the domain object shows in both.
HRESULT CopyField(IField* field, ComPtr<IField>* copy) noexcept {
    ComPtr<Field> made = Field::Make();
    if (!made) {
        return RaiseOutOfMemory(IField::kIid);
    }
    FieldProperties properties;
    ComPtr<IDomain> domain;
    ComPtr<IGeometryDef> geometry;
    HRESULT hr = GetFieldProperties(field, &properties);
    hr = SUCCEEDED(hr) ? field->get_Domain(domain.GetAddressOf()) : hr;
    hr = SUCCEEDED(hr) ? field->get_GeometryDef(geometry.GetAddressOf()) : hr;
    if (FAILED(hr)) {
        return hr;
    }
    // A field without a geometry definition passes null on, and the copy has none either.
    if (geometry) {
        ComPtr<IGeometryDef> copied;
        if (const HRESULT copyHr = CopyGeometryDef(geometry.Get(), &copied); FAILED(copyHr)) {
            return copyHr;
        }
        geometry = copied;
    }
    hr = PutFieldProperties(made.Get(), properties);
    hr = SUCCEEDED(hr) ? made->putref_Domain(domain.Get()) : hr;
    hr = SUCCEEDED(hr) ? made->putref_GeometryDef(geometry.Get()) : hr;
    if (FAILED(hr)) {
        return hr;
    }
    *copy = ComPtr<IField>(made.Get());
    return S_OK;
}

HRESULT CopyFields(IFields* fields, ComPtr<IFields>* copy) noexcept {
    ComPtr<FieldCollection> made = FieldCollection::Make();
    if (!made) {
        return RaiseOutOfMemory(IFields::kIid);
    }
    const HRESULT hr = ForEachField(fields, [&](IField* field) {
        // One null entry fails the whole copy rather than being skipped, which would shift the
        // positions of the fields after it.
        if (!field) {
            return RaiseError(E_INVALIDARG, IFields::kIid, u"A field collection holds a null field.");
        }
        ComPtr<IField> copied;
        const HRESULT copiedHr = CopyField(field, &copied);
        return SUCCEEDED(copiedHr) ? made->AddField(copied.Get()) : copiedHr;
    });
    if (FAILED(hr)) {
        return hr;
    }
    *copy = ComPtr<IFields>(made.Get());
    return S_OK;
}

// Returns the object behind an interface pointer, or null when it is not a ClassDefinition. The
// result is borrowed: it carries no reference and is valid only as long as the caller holds the
// object.
ClassDefinition* ClassDefinition::From(IUnknown* object) noexcept {
    if (!object) {
        return nullptr;
    }
    void* self = nullptr;
    if (FAILED(object->QueryInterface(kClassDefinitionSelf, &self)) || !self) {
        return nullptr;
    }
    // The cast from void* is valid because QueryExtraInterface stores exactly a ClassDefinition
    // pointer, not one of its interfaces.
    ClassDefinition* definition = static_cast<ClassDefinition*>(self);
    // The caller keeps object, and with it the definition, alive.
    definition->Release();
    return definition;
}

HRESULT ClassDefinition::QueryExtraInterface(REFIID iid, void** object) noexcept {
    *object = nullptr;
    if (iid != kClassDefinitionSelf) {
        return E_NOINTERFACE;
    }
    // Follows the COM rule that a returned pointer carries a reference; From gives it back at
    // once. What is stored next must stay the plain this pointer, as From casts it back to this
    // type.
    AddRef();
    *object = this;
    return S_OK;
}

// Fills a new object and hands it over only when complete, so a failure leaves the output
// untouched. Fields are copied deeply, candidate lists are cloned where they can be, and field
// objects are shared.
HRESULT ClassDefinition::CopyTo(ComPtr<ClassDefinition>* copy) const noexcept {
    return Guarded(IClone::kIid, [&] {
        ComPtr<ClassDefinition> made = Make();
        if (!made) {
            return RaiseOutOfMemory(IClone::kIid);
        }
        if (fields_) {
            if (const HRESULT hr = CopyFields(fields_.Get(), &made->fields_); FAILED(hr)) {
                return hr;
            }
        }
        made->name_ = name_;
        made->hasClassId_ = hasClassId_;
        made->classId_ = classId_;
        made->isInput_ = isInput_;
        made->isOutput_ = isOutput_;
        made->minCount_ = minCount_;
        made->maxCount_ = maxCount_;
        for (const FieldEntry& entry : entries_) {
            // Starts out sharing the candidates and the object with the source; only the
            // candidates may be replaced below.
            FieldEntry copied{entry.name, entry.usage, entry.candidates, entry.object};
            ComPtr<IClone> source;
            ComPtr<IClone> clone;
            // Candidates that offer no IClone stay shared between the two definitions, which is
            // not an error.
            if (entry.candidates && SUCCEEDED(entry.candidates.As(&source))) {
                if (const HRESULT hr = source->Clone(clone.GetAddressOf()); FAILED(hr)) {
                    return hr;
                }
                copied.candidates.Reset();
                if (const HRESULT hr = clone.As(&copied.candidates); FAILED(hr)) {
                    return Fail<IClone>(E_FAIL, u"The match candidates cannot be copied.");
                }
            }
            made->entries_.push_back(std::move(copied));
        }
        *copy = std::move(made);
        return S_OK;
    });
}

// A linear search without regard to case. The pointer leads into entries_, so it is good only
// until an entry is added or the list is swapped.
const ClassDefinition::FieldEntry* ClassDefinition::FindEntry(std::u16string_view name) const noexcept {
    for (const FieldEntry& entry : entries_) {
        if (platform::text::EqualsNoCase(View(entry.name), name)) {
            return &entry;
        }
    }
    return nullptr;
}

// Gives the entry of the name, adding one with default values when there is none. Adding can
// throw, so the setters call it inside Guarded, and can move the list, so they use the reference
// at once.
ClassDefinition::FieldEntry& ClassDefinition::EntryFor(std::u16string_view name) {
    if (const FieldEntry* found = FindEntry(name)) {
        return const_cast<FieldEntry&>(*found);
    }
    FieldEntry entry;
    entry.name.assign(name);
    entries_.push_back(std::move(entry));
    return entries_.back();
}

HRESULT ClassDefinition::get_FieldUsage(BSTR fieldName, LONG* usage) noexcept {
    if (const HRESULT hr = EnterChecked<"IClassDefinition.get_FieldUsage", IClassDefinition>(usage);
        FAILED(hr)) {
        return hr;
    }
    const FieldEntry* entry = FindEntry(platform::com::BstrView(fieldName));
    *usage = entry ? entry->usage : 0;
    return S_OK;
}

HRESULT ClassDefinition::put_FieldUsage(BSTR fieldName, LONG usage) noexcept {
    if (const HRESULT hr = EnterOperation<"IClassDefinition.put_FieldUsage">(); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view name = platform::com::BstrView(fieldName);
    if (name.empty()) {
        return Fail(E_INVALIDARG, u"A field usage needs a field name.");
    }
    return Guarded(IClassDefinition::kIid, [&] {
        // The entry also holds the candidates and the object of the field, and setting one leaves
        // the others alone. "Name" and "NAME" reach the same entry, which keeps the spelling first
        // used.
        EntryFor(name).usage = usage;
        return S_OK;
    });
}

// Derived from the roles, not stored. A class that is input and output resets but does not clear,
// one that is output only clears but does not reset, and one with neither role does neither.
HRESULT ClassDefinition::get_ResetOutputs(VARIANT_BOOL* reset) noexcept {
    return AnswerValue<"IClassDefinition.get_ResetOutputs", IClassDefinition>(reset, Bool(isInput_));
}

HRESULT ClassDefinition::get_ClearOnSolve(VARIANT_BOOL* clear) noexcept {
    return AnswerValue<"IClassDefinition.get_ClearOnSolve", IClassDefinition>(clear,
                                                                              Bool(isOutput_ && !isInput_));
}

HRESULT ClassDefinition::put_Name(BSTR name) noexcept {
    return AssignText<"IClassDefinition.put_Name", IClassDefinition>(&name_, name);
}

HRESULT ClassDefinition::get_Name(BSTR* name) noexcept {
    return AnswerText<"IClassDefinition.get_Name", IClassDefinition>(name, View(name_));
}

// Keeps the value, not the object, so later changes to the passed identifier have no effect here.
// Null removes the identifier.
HRESULT ClassDefinition::putref_ClassID(IUID* classId) noexcept {
    if (const HRESULT hr = EnterOperation<"IClassDefinition.putref_ClassID">(); FAILED(hr)) {
        return hr;
    }
    if (!classId) {
        hasClassId_ = false;
        classId_ = GUID_NULL;
        return S_OK;
    }
    HxCore::BString text;
    if (const HRESULT hr = classId->get_Value(&text); FAILED(hr)) {
        return hr;
    }
    // Parsing comes before any member is changed, so a text that is not a GUID leaves the earlier
    // identifier in force.
    const std::optional<GUID> parsed = platform::com::GuidFromString(text.View());
    if (!parsed) {
        return Fail(E_INVALIDARG, u"The class identifier is not a GUID.");
    }
    hasClassId_ = true;
    classId_ = *parsed;
    return S_OK;
}

// Builds a new object on each call, so a caller may change it without touching the definition.
// Without an identifier the answer is null and success.
HRESULT ClassDefinition::get_ClassID(IUID** classId) noexcept {
    if (const HRESULT hr = EnterChecked<"IClassDefinition.get_ClassID", IClassDefinition>(classId);
        FAILED(hr)) {
        return hr;
    }
    *classId = nullptr;
    if (!hasClassId_) {
        return S_OK;
    }
    return Guarded(IClassDefinition::kIid, [&] {
        ComPtr<Uid> uid = Uid::Make();
        HxCore::BString text(platform::com::GuidToWideString(classId_));
        // Both allocations are checked together, before either result is used.
        if (!uid || !text.Get()) {
            return RaiseOutOfMemory(IClassDefinition::kIid);
        }
        if (const HRESULT hr = uid->put_Value(text.Get()); FAILED(hr)) {
            return hr;
        }
        *classId = static_cast<IUID*>(uid.Detach());
        return S_OK;
    });
}

HRESULT ClassDefinition::put_IsInput(VARIANT_BOOL input) noexcept {
    if (const HRESULT hr = EnterOperation<"IClassDefinition.put_IsInput">(); FAILED(hr)) {
        return hr;
    }
    // Any nonzero input counts as true and is read back as VARIANT_TRUE.
    isInput_ = input != VARIANT_FALSE;
    return S_OK;
}

HRESULT ClassDefinition::get_IsInput(VARIANT_BOOL* input) noexcept {
    return AnswerValue<"IClassDefinition.get_IsInput", IClassDefinition>(input, Bool(isInput_));
}

HRESULT ClassDefinition::put_IsOutput(VARIANT_BOOL output) noexcept {
    if (const HRESULT hr = EnterOperation<"IClassDefinition.put_IsOutput">(); FAILED(hr)) {
        return hr;
    }
    isOutput_ = output != VARIANT_FALSE;
    return S_OK;
}

HRESULT ClassDefinition::get_IsOutput(VARIANT_BOOL* output) noexcept {
    return AnswerValue<"IClassDefinition.get_IsOutput", IClassDefinition>(output, Bool(isOutput_));
}

HRESULT ClassDefinition::put_MinCount(LONG count) noexcept {
    if (const HRESULT hr = EnterOperation<"IClassDefinition.put_MinCount">(); FAILED(hr)) {
        return hr;
    }
    // Checked only against zero, not against maxCount_, so the two bounds can be set in either
    // order.
    if (count < 0) {
        return Fail(E_INVALIDARG, u"The minimum count cannot be negative.");
    }
    minCount_ = count;
    return S_OK;
}

HRESULT ClassDefinition::get_MinCount(LONG* count) noexcept {
    return AnswerValue<"IClassDefinition.get_MinCount", IClassDefinition>(count, minCount_);
}

HRESULT ClassDefinition::put_MaxCount(LONG count) noexcept {
    if (const HRESULT hr = EnterOperation<"IClassDefinition.put_MaxCount">(); FAILED(hr)) {
        return hr;
    }
    // -1 is the one negative value let through; -2 fails and the earlier bound stays.
    if (count < -1) {
        return Fail(E_INVALIDARG, u"The maximum count must be -1 (no bound) or at least 0.");
    }
    maxCount_ = count;
    return S_OK;
}

HRESULT ClassDefinition::get_MaxCount(LONG* count) noexcept {
    return AnswerValue<"IClassDefinition.get_MaxCount", IClassDefinition>(count, maxCount_);
}

// Holds the caller's own collection, so later changes to it show through this definition. Only
// CopyTo makes a separate one. Null removes the fields.
HRESULT ClassDefinition::putref_Fields(IFields* fields) noexcept {
    if (const HRESULT hr = EnterOperation<"IClassDefinition.putref_Fields">(); FAILED(hr)) {
        return hr;
    }
    fields_ = fields;
    return S_OK;
}

HRESULT ClassDefinition::get_Fields(IFields** fields) noexcept {
    return AnswerHeldObject<"IClassDefinition.get_Fields", IClassDefinition>(fields, fields_);
}

HRESULT ClassDefinition::putref_MatchCandidates(BSTR fieldName, IStringArray* candidates) noexcept {
    if (const HRESULT hr = EnterOperation<"IClassDefinition.putref_MatchCandidates">(); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view name = platform::com::BstrView(fieldName);
    if (name.empty()) {
        return Fail(E_INVALIDARG, u"Match candidates need a field name.");
    }
    return Guarded(IClassDefinition::kIid, [&] {
        // The array is kept by reference, not copied. Null clears the candidates but leaves the
        // entry in the list with its usage and object.
        EntryFor(name).candidates = candidates;
        return S_OK;
    });
}

HRESULT ClassDefinition::get_MatchCandidates(BSTR fieldName, IStringArray** candidates) noexcept {
    if (const HRESULT hr = EnterChecked<"IClassDefinition.get_MatchCandidates", IClassDefinition>(candidates);
        FAILED(hr)) {
        return hr;
    }
    *candidates = nullptr;
    const FieldEntry* entry = FindEntry(platform::com::BstrView(fieldName));
    // A field without an entry answers null with success, like a usage of 0 in get_FieldUsage.
    return entry ? entry->candidates.CopyTo(candidates) : S_OK;
}

HRESULT ClassDefinition::putref_FieldObject(BSTR fieldName, IUnknown* object) noexcept {
    if (const HRESULT hr = EnterOperation<"IClassDefinition.putref_FieldObject">(); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view name = platform::com::BstrView(fieldName);
    if (name.empty()) {
        return Fail(E_INVALIDARG, u"A field object needs a field name.");
    }
    return Guarded(IClassDefinition::kIid, [&] {
        // The object is held as given, and copies of the definition point to the same one.
        EntryFor(name).object = object;
        return S_OK;
    });
}

HRESULT ClassDefinition::get_FieldObject(BSTR fieldName, IUnknown** object) noexcept {
    if (const HRESULT hr = EnterChecked<"IClassDefinition.get_FieldObject", IClassDefinition>(object);
        FAILED(hr)) {
        return hr;
    }
    *object = nullptr;
    const FieldEntry* entry = FindEntry(platform::com::BstrView(fieldName));
    return entry ? entry->object.CopyTo(object) : S_OK;
}

// Detach passes the one reference held by the local pointer to the caller, so no AddRef is needed.
HRESULT ClassDefinition::Clone(IClone** clone) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
        return hr;
    }
    *clone = nullptr;
    ComPtr<ClassDefinition> copy;
    if (const HRESULT hr = CopyTo(&copy); FAILED(hr)) {
        return hr;
    }
    *clone = static_cast<IClone*>(copy.Detach());
    return S_OK;
}

// Makes a full copy first and then swaps it in, so a failed copy leaves this definition as it was.
HRESULT ClassDefinition::Assign(IClone* source) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Assign", IClone>(source); FAILED(hr)) {
        return hr;
    }
    const ClassDefinition* other = From(source);
    if (!other) {
        return Fail<IClone>(E_INVALIDARG, u"The source is not a class definition of this host.");
    }
    // Assigning to itself changes nothing, so the copying is skipped.
    if (other == this) {
        return S_OK;
    }
    ComPtr<ClassDefinition> copy;
    if (const HRESULT hr = other->CopyTo(&copy); FAILED(hr)) {
        return hr;
    }
    // No step from here on can fail. The old name, fields and entries move into the temporary copy
    // and are released with it on return.
    name_.swap(copy->name_);
    hasClassId_ = copy->hasClassId_;
    classId_ = copy->classId_;
    isInput_ = copy->isInput_;
    isOutput_ = copy->isOutput_;
    minCount_ = copy->minCount_;
    maxCount_ = copy->maxCount_;
    fields_.Swap(copy->fields_);
    entries_.swap(copy->entries_);
    return S_OK;
}

// Compares the plain members, the names and types of the fields in order, and the usages. Other
// field properties, match candidates and field objects do not count, so definitions that differ
// only there are the same. A field that cannot be read gives E_FAIL, not a difference.
HRESULT ClassDefinition::SameAs(const ClassDefinition& other, bool* same) const noexcept {
    *same = false;
    if (name_ != other.name_ || hasClassId_ != other.hasClassId_ || classId_ != other.classId_ ||
        isInput_ != other.isInput_ || isOutput_ != other.isOutput_ || minCount_ != other.minCount_ ||
        maxCount_ != other.maxCount_) {
        return S_OK;
    }
    LONG count = 0;
    LONG otherCount = 0;
    // No collection counts as 0 fields, so it equals an empty one. Equal counts above 0 mean both
    // collections exist, which the loop below relies on.
    if (fields_ && FAILED(fields_->get_FieldCount(&count))) {
        return E_FAIL;
    }
    if (other.fields_ && FAILED(other.fields_->get_FieldCount(&otherCount))) {
        return E_FAIL;
    }
    if (count != otherCount) {
        return S_OK;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IField> mine;
        ComPtr<IField> theirs;
        if (FAILED(fields_->get_Field(i, mine.GetAddressOf())) ||
            FAILED(other.fields_->get_Field(i, theirs.GetAddressOf())) || !mine || !theirs) {
            return E_FAIL;
        }
        LONG type = 0;
        LONG otherType = 0;
        HxCore::BString name;
        HxCore::BString otherName;
        if (FAILED(mine->get_Type(&type)) || FAILED(theirs->get_Type(&otherType)) ||
            FAILED(mine->get_Name(&name)) || FAILED(theirs->get_Name(&otherName))) {
            return E_FAIL;
        }
        // Field names must match exactly here, while usages are looked up without regard to case.
        if (type != otherType || name.View() != otherName.View()) {
            return S_OK;
        }
    }
    auto usageOf = [](const ClassDefinition& definition, std::u16string_view name) {
        const FieldEntry* entry = definition.FindEntry(name);
        // No entry counts as usage 0, so an entry made only for candidates does not make two
        // definitions differ.
        return entry ? entry->usage : 0;
    };
    for (const FieldEntry& entry : entries_) {
        if (entry.usage != usageOf(other, View(entry.name))) {
            return S_OK;
        }
    }
    // The second pass finds entries that only the other side has. If only other gives a field
    // usage 2, the first loop sees nothing, while here 2 meets 0.
    for (const FieldEntry& entry : other.entries_) {
        if (entry.usage != usageOf(*this, View(entry.name))) {
            return S_OK;
        }
    }
    *same = true;
    return S_OK;
}

HRESULT ClassDefinition::IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept {
    if (const HRESULT hr = EnterOperation<"IClone.IsEqual">(); FAILED(hr)) {
        return hr;
    }
    if (!other || !equal) {
        return NullPointer<IClone>();
    }
    *equal = VARIANT_FALSE;
    const ClassDefinition* definition = From(other);
    // Another kind of object is an ordinary "not equal" here, whereas Assign treats it as an
    // error.
    if (!definition) {
        return S_OK;
    }
    bool same = false;
    if (FAILED(SameAs(*definition, &same))) {
        return Fail<IClone>(E_FAIL, u"The fields of a class definition cannot be read.");
    }
    *equal = Bool(same);
    return S_OK;
}

// Asks about the identity of the object, not its content, so SameAs plays no part.
HRESULT ClassDefinition::IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept {
    return IsIdenticalObject(Identity(), other, same);
}

}  // namespace host
