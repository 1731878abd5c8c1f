#pragma once

// The host's small collections: property sets, string, integer, double and object arrays, and unique-id
// objects. Indexes run from 0; an index outside the collection is E_INVALIDARG. Slot numbers follow
// host/interfaces/messages.h; none of these methods has a fixed number.

#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

// Named VARIANT values. Names compare exactly (case-sensitive); the order of insertion is kept.
struct IPropertySet : IUnknown {
    MERIDANE_INTERFACE(IPropertySet, "{CD411A40-1CF6-448F-99EE-6DF80C4CE432}");
    // Inserts the value, or replaces it in place when the name exists. The value is copied.
    virtual HRESULT SetProperty(BSTR name, VARIANT value) noexcept = 0;
    // A copy of the value; a name that is not there gives S_OK with VT_EMPTY. value must hold an
    // initialised VARIANT, which is cleared first.
    virtual HRESULT GetProperty(BSTR name, VARIANT* value) noexcept = 0;
    virtual HRESULT get_Count(LONG* count) noexcept = 0;
    // Every name (VT_ARRAY | VT_BSTR) and value (VT_ARRAY | VT_VARIANT), in insertion order; the caller owns
    // both arrays. Both VARIANTs must be initialised.
    virtual HRESULT GetAllProperties(VARIANT* names, VARIANT* values) noexcept = 0;
    // S_FALSE when the name is not there.
    virtual HRESULT RemoveProperty(BSTR name) noexcept = 0;
};

struct IStringArray : IUnknown {
    MERIDANE_INTERFACE(IStringArray, "{58A2AEF5-8B79-4175-ABE0-38420F80FE26}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;
    virtual HRESULT get_Element(LONG index, BSTR* element) noexcept = 0;
    virtual HRESULT Add(BSTR element) noexcept = 0;
    // Inserts before index; index = count appends.
    virtual HRESULT Insert(LONG index, BSTR element) noexcept = 0;
    virtual HRESULT Remove(LONG index) noexcept = 0;
    virtual HRESULT RemoveAll() noexcept = 0;
};

struct ILongArray : IUnknown {
    MERIDANE_INTERFACE(ILongArray, "{316C54F3-FF17-4194-9E4C-DBE642A2CFCD}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;
    virtual HRESULT get_Element(LONG index, LONG* element) noexcept = 0;
    virtual HRESULT Add(LONG element) noexcept = 0;
    virtual HRESULT Remove(LONG index) noexcept = 0;
    virtual HRESULT RemoveAll() noexcept = 0;
};

struct IDoubleArray : IUnknown {
    MERIDANE_INTERFACE(IDoubleArray, "{5102A00D-F006-4D45-8A87-071F5867572B}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;
    virtual HRESULT get_Element(LONG index, double* element) noexcept = 0;
    virtual HRESULT put_Element(LONG index, double element) noexcept = 0;
    virtual HRESULT Add(double element) noexcept = 0;
    virtual HRESULT Remove(LONG index) noexcept = 0;
    virtual HRESULT RemoveAll() noexcept = 0;
};

// An ordered list of objects (also the host's "object list"); each element is kept by reference and may be
// null.
struct IObjectArray : IUnknown {
    MERIDANE_INTERFACE(IObjectArray, "{EF4568CA-B6C2-4DB6-A152-D077BAC1EC5E}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;
    virtual HRESULT get_Element(LONG index, IUnknown** element) noexcept = 0;
    virtual HRESULT Add(IUnknown* element) noexcept = 0;
    // Inserts before index; index = count appends.
    virtual HRESULT Insert(LONG index, IUnknown* element) noexcept = 0;
    virtual HRESULT Remove(LONG index) noexcept = 0;
    virtual HRESULT RemoveAll() noexcept = 0;
};

// A GUID held as its braced text (upper case, as the registry writes it).
struct IUID : IUnknown {
    MERIDANE_INTERFACE(IUID, "{5134D97D-A4C5-49F9-843C-DB911994A367}");
    // The braced text (braces optional on input, any case); E_INVALIDARG for any other text.
    virtual HRESULT put_Value(BSTR text) noexcept = 0;
    // The braced text; GUID_NULL's text while nothing was set.
    virtual HRESULT get_Value(BSTR* text) noexcept = 0;
    // A new random GUID.
    virtual HRESULT Generate() noexcept = 0;
};
