#pragma once

// The COM interfaces of the solver framework's own classes.

#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

// One value of one parameter of one network attribute, held in its declared variant type.
struct ITQAttributeParameterValue : IUnknown {
    MERIDANE_INTERFACE(ITQAttributeParameterValue, "{16DFF835-E7B7-4D9A-B6C9-178A533F1F74}");
    virtual HRESULT put_AttributeName(BSTR name) noexcept = 0;   // slot 3
    virtual HRESULT get_AttributeName(BSTR* name) noexcept = 0;  // slot 4
    virtual HRESULT put_ParameterName(BSTR name) noexcept = 0;   // slot 5
    virtual HRESULT get_ParameterName(BSTR* name) noexcept = 0;  // slot 6
    virtual HRESULT put_VarType(VARTYPE type) noexcept = 0;      // slot 7
    virtual HRESULT get_VarType(VARTYPE* type) noexcept = 0;     // slot 8
    virtual HRESULT put_Value(VARIANT value) noexcept = 0;       // slot 9
    virtual HRESULT get_Value(VARIANT* value) noexcept = 0;      // slot 10
};

// An ordered list of attribute parameter values with look-up by attribute and parameter name.
struct ITQAttributeParameterValueArray : IUnknown {
    MERIDANE_INTERFACE(ITQAttributeParameterValueArray, "{3DC7EC28-E70F-44FE-B0B1-D95F122ACBDB}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;                                         // slot 3
    virtual HRESULT get_Element(LONG index, ITQAttributeParameterValue** element) noexcept = 0;  // slot 4
    virtual HRESULT Remove(LONG index) noexcept = 0;                                             // slot 5
    virtual HRESULT RemoveAll() noexcept = 0;                                                    // slot 6
    virtual HRESULT Add(ITQAttributeParameterValue* element) noexcept = 0;                       // slot 7
    // Inserts before index; -1 appends.
    virtual HRESULT Insert(LONG index, ITQAttributeParameterValue* element) noexcept = 0;           // slot 8
    virtual HRESULT GetValue(BSTR attributeName, BSTR parameterName, VARIANT* value) noexcept = 0;  // slot 9
    // S_FALSE when a new element was appended for the pair.
    virtual HRESULT PutValue(BSTR attributeName, BSTR parameterName, VARIANT value) noexcept = 0;  // slot 10
};

// The object view of an array of COM objects.
struct IXMLObjectArrayImpl : IUnknown {
    MERIDANE_INTERFACE(IXMLObjectArrayImpl, "{58BE990A-06A3-40B2-B96B-0796F7156EE0}");
    virtual HRESULT get_Count(LONG* count) noexcept = 0;                       // slot 3
    virtual HRESULT get_Element(LONG index, IUnknown** element) noexcept = 0;  // slot 4
    // Removes the first element that is the same COM object; S_FALSE when there is none.
    virtual HRESULT RemoveObject(IUnknown* object) noexcept = 0;  // slot 5
};

inline constexpr const IID& IID_ITQAttributeParameterValue = ITQAttributeParameterValue::kIid;
inline constexpr const IID& IID_ITQAttributeParameterValueArray = ITQAttributeParameterValueArray::kIid;
inline constexpr const IID& IID_IXMLObjectArrayImpl = IXMLObjectArrayImpl::kIid;
