#pragma once

// Class definitions (the schema a solver asks its context's in-memory classes to have), the per-class store
// that maps a context's classes to their definitions, and named sets. Slot numbers follow
// host/interfaces/messages.h.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct IFields;
struct IStringArray;
struct IUID;

namespace host {

// Usage flags of a field in a class definition.
struct FieldUsage {
    static constexpr LONG kInput = 1;
    static constexpr LONG kOutput = 2;
    static constexpr LONG kHidden = 4;
    static constexpr LONG kNotEditable = 8;
    // Kept as given; the host attaches no meaning to them.
    static constexpr LONG kReserved16 = 16;
    static constexpr LONG kReserved32 = 32;
};

}  // namespace host

// Objects by name, in insertion order (also the agents collection and the class-definition set). Names
// compare exactly.
struct INamedSet : IUnknown {
    MERIDANE_INTERFACE(INamedSet, "{2ABBD97C-B2A9-4A96-BC81-C795C04B24FA}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;
    // The name and object at index (either out may be null).
    virtual HRESULT GetItem(LONG index, BSTR* name, IUnknown** object) noexcept = 0;
    // S_FALSE with null when no entry has that name.
    virtual HRESULT get_ItemByName(BSTR name, IUnknown** object) noexcept = 0;
    // Adds the entry, or replaces the object in place when the name exists.
    virtual HRESULT Add(BSTR name, IUnknown* object) noexcept = 0;
    // S_FALSE when no entry has that name.
    virtual HRESULT Remove(BSTR name) noexcept = 0;
};

// The definition of one class of a solve context. ResetOutputs and ClearOnSolve are derived from the input
// and output flags.
struct IClassDefinition : IUnknown {
    MERIDANE_INTERFACE(IClassDefinition, "{BA1820DA-8C59-49CF-87D1-27891FE501F7}");
    // The field's usage flags (host::FieldUsage); 0 for a field without flags.
    virtual HRESULT get_FieldUsage(BSTR fieldName, LONG* usage) noexcept = 0;  // slot 6
    virtual HRESULT put_FieldUsage(BSTR fieldName, LONG usage) noexcept = 0;   // slot (7)
    // TRUE for input classes: their output fields and Status are reset before a solve.
    virtual HRESULT get_ResetOutputs(VARIANT_BOOL* reset) noexcept = 0;  // slot 11
    // TRUE for output classes that are not input classes: their rows are deleted before a solve.
    virtual HRESULT get_ClearOnSolve(VARIANT_BOOL* clear) noexcept = 0;  // slot 12
    virtual HRESULT put_Name(BSTR name) noexcept = 0;
    virtual HRESULT get_Name(BSTR* name) noexcept = 0;
    // The row class of the class to be made (plain row, plain feature, point-location or line-and-polygon
    // location feature); the definition keeps its own copy.
    virtual HRESULT putref_ClassID(IUID* classId) noexcept = 0;
    virtual HRESULT get_ClassID(IUID** classId) noexcept = 0;
    virtual HRESULT put_IsInput(VARIANT_BOOL input) noexcept = 0;
    virtual HRESULT get_IsInput(VARIANT_BOOL* input) noexcept = 0;
    virtual HRESULT put_IsOutput(VARIANT_BOOL output) noexcept = 0;
    virtual HRESULT get_IsOutput(VARIANT_BOOL* output) noexcept = 0;
    virtual HRESULT put_MinCount(LONG count) noexcept = 0;
    virtual HRESULT get_MinCount(LONG* count) noexcept = 0;
    virtual HRESULT put_MaxCount(LONG count) noexcept = 0;
    virtual HRESULT get_MaxCount(LONG* count) noexcept = 0;
    virtual HRESULT putref_Fields(IFields* fields) noexcept = 0;
    virtual HRESULT get_Fields(IFields** fields) noexcept = 0;
    // The candidate names matched to a field (S_OK with null when none were set).
    virtual HRESULT putref_MatchCandidates(BSTR fieldName, IStringArray* candidates) noexcept = 0;
    virtual HRESULT get_MatchCandidates(BSTR fieldName, IStringArray** candidates) noexcept = 0;
    // An object kept per field name, as given (S_OK with null when none was set).
    virtual HRESULT putref_FieldObject(BSTR fieldName, IUnknown* object) noexcept = 0;
    virtual HRESULT get_FieldObject(BSTR fieldName, IUnknown** object) noexcept = 0;
};

// Maps classes made from class definitions to their definitions. It holds no state of its own: any instance
// answers for any class.
struct IPerClassStore : IUnknown {
    MERIDANE_INTERFACE(IPerClassStore, "{A3DCB733-4C33-46A0-A5AA-1012BF723744}");
    // The definition the class was made from; changes go through to the class. S_FALSE with null for a
    // class not made from a definition.
    virtual HRESULT get_ClassDefinition(IUnknown* table,
                                        IClassDefinition** definition) noexcept = 0;  // slot 4
    // Deletes every row of the class.
    virtual HRESULT ClearClass(IUnknown* table) noexcept = 0;  // slot 5
    // Writes a changed definition back: fields added to or removed from it are added to or removed from
    // the class.
    virtual HRESULT putref_ClassDefinition(IUnknown* table, IClassDefinition* definition) noexcept = 0;
};
