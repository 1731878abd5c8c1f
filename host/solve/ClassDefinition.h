#pragma once

// The definition of one class of a solve context: name, row class, input and output flags, minimum and
// maximum row counts, the field collection and, per field name (ignoring case), the usage flags, the match
// candidates and one object. The fields are kept as given (the library hands the class's own collection
// back after a schema change); a clone copies them deeply, so a class made from a definition keeps a copy
// nobody else changes. One thread at a time.

#include <string_view>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/schema.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

namespace host {

// The plain properties of a field (all but its domain and geometry definition).
struct FieldProperties {
    HxCore::BString name;
    HxCore::BString alias;
    LONG type = 0;
    LONG precision = 0;
    LONG length = 0;
    HxCore::Variant defaultValue;
    VARIANT_BOOL editable = VARIANT_TRUE;
    VARIANT_BOOL nullable = VARIANT_TRUE;
    VARIANT_BOOL required = VARIANT_FALSE;
};

// The plain properties of field, read in declaration order; the first failure ends the read.
HRESULT GetFieldProperties(IField* field, FieldProperties* properties) noexcept;

// Sets the plain properties on field in declaration order; the first failure ends the writes (the field
// object checks each value).
HRESULT PutFieldProperties(IField* field, const FieldProperties& properties) noexcept;

// A new field with the properties of field (its geometry definition copied, its domain shared).
HRESULT CopyField(IField* field, ComPtr<IField>* copy) noexcept;

// A new collection of copies of the fields (null fields give an empty collection).
HRESULT CopyFields(IFields* fields, ComPtr<IFields>* copy) noexcept;

class ClassDefinition final : public HostObject<ClassDefinition, IClassDefinition, IClone> {
public:
    ClassDefinition() noexcept = default;
    ~ClassDefinition() = default;

    // The host's definition behind an object, or null for any other object (no reference taken).
    static ClassDefinition* From(IUnknown* object) noexcept;

    // A deep copy (raised failures).
    HRESULT CopyTo(ComPtr<ClassDefinition>* copy) const noexcept;

    HRESULT QueryExtraInterface(REFIID iid, void** object) noexcept;

    // IClassDefinition
    HRESULT get_FieldUsage(BSTR fieldName, LONG* usage) noexcept override;
    HRESULT put_FieldUsage(BSTR fieldName, LONG usage) noexcept override;
    HRESULT get_ResetOutputs(VARIANT_BOOL* reset) noexcept override;
    HRESULT get_ClearOnSolve(VARIANT_BOOL* clear) noexcept override;
    HRESULT put_Name(BSTR name) noexcept override;
    HRESULT get_Name(BSTR* name) noexcept override;
    // Null clears the class identifier; get_ClassID then answers S_OK with null.
    HRESULT putref_ClassID(IUID* classId) noexcept override;
    HRESULT get_ClassID(IUID** classId) noexcept override;
    HRESULT put_IsInput(VARIANT_BOOL input) noexcept override;
    HRESULT get_IsInput(VARIANT_BOOL* input) noexcept override;
    HRESULT put_IsOutput(VARIANT_BOOL output) noexcept override;
    HRESULT get_IsOutput(VARIANT_BOOL* output) noexcept override;
    HRESULT put_MinCount(LONG count) noexcept override;
    HRESULT get_MinCount(LONG* count) noexcept override;
    HRESULT put_MaxCount(LONG count) noexcept override;
    HRESULT get_MaxCount(LONG* count) noexcept override;
    HRESULT putref_Fields(IFields* fields) noexcept override;
    HRESULT get_Fields(IFields** fields) noexcept override;
    HRESULT putref_MatchCandidates(BSTR fieldName, IStringArray* candidates) noexcept override;
    HRESULT get_MatchCandidates(BSTR fieldName, IStringArray** candidates) noexcept override;
    HRESULT putref_FieldObject(BSTR fieldName, IUnknown* object) noexcept override;
    HRESULT get_FieldObject(BSTR fieldName, IUnknown** object) noexcept override;

    // IClone: Assign and IsEqual take only the host's definitions. Equal definitions have the same name,
    // row class, flags, counts, field names and types in order, and usage flags per field.
    HRESULT Clone(IClone** clone) noexcept override;
    HRESULT Assign(IClone* source) noexcept override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override;

private:
    // What a definition keeps for one field name.
    struct FieldEntry {
        String name;
        LONG usage = 0;
        ComPtr<IStringArray> candidates;
        ComPtr<IUnknown> object;
    };

    const FieldEntry* FindEntry(std::u16string_view name) const noexcept;
    // The entry of that name, added when missing (throws std::bad_alloc).
    FieldEntry& EntryFor(std::u16string_view name);
    HRESULT SameAs(const ClassDefinition& other, bool* same) const noexcept;

    String name_;
    bool hasClassId_ = false;
    CLSID classId_ = GUID_NULL;
    bool isInput_ = false;
    bool isOutput_ = false;
    LONG minCount_ = 0;
    LONG maxCount_ = -1;  // -1: no upper bound
    ComPtr<IFields> fields_;
    Vector<FieldEntry> entries_;
};

}  // namespace host
