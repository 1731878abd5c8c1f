/*
 * Keeps the attributes of one schema field and answers them through IField. Setters that can
 * refuse a value test it before storing, so a refused call leaves the old value standing. No
 * setter reads another attribute, so they can be called in any order. The type reaches furthest:
 * VarTypeOfField turns it into the VARIANT type of the field's values, and the same mapping
 * decides which types put_Type accepts and helps decide which ones a domain can hold.
 */
#include "host/data/Field.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

// Built during static initialization, this ties CLSID_Field to the function that creates a Field.
const ClassRegistrar kRegistrar({CLSID_Field, &CreateInstance<Field>});

}  // namespace

// VT_EMPTY doubles as the mark of an unknown type, and callers test for it. A new field type
// therefore needs a case here before put_Type will take it.
VARTYPE VarTypeOfField(LONG fieldType) noexcept {
    switch (fieldType) {
        case FieldType::kSmallInteger:
            return VT_I2;
        case FieldType::kInteger:
        // Object ids travel as 32-bit integers, so the VARIANT type alone cannot tell them from
        // kInteger.
        case FieldType::kOID:
            return VT_I4;
        case FieldType::kSingle:
            return VT_R4;
        case FieldType::kDouble:
            return VT_R8;
        case FieldType::kString:
            return VT_BSTR;
        case FieldType::kDate:
            return VT_DATE;
        case FieldType::kGeometry:
        case FieldType::kBlob:
            return VT_UNKNOWN;
        default:
            return VT_EMPTY;
    }
}

HRESULT Field::put_Name(BSTR name) noexcept {
    return AssignText<"IField.put_Name", IField>(&name_, name);
}

HRESULT Field::get_Name(BSTR* name) noexcept {
    return AnswerText<"IField.get_Name", IField>(name, View(name_));
}

HRESULT Field::put_AliasName(BSTR name) noexcept {
    return AssignText<"IField.put_AliasName", IField>(&alias_, name);
}

HRESULT Field::get_AliasName(BSTR* name) noexcept {
    return AnswerText<"IField.get_AliasName", IField>(name, View(alias_));
}

HRESULT Field::put_Type(LONG value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_Type">(); FAILED(hr)) {
        return hr;
    }
    if (VarTypeOfField(value) == VT_EMPTY) {
        return Fail(E_INVALIDARG, u"Invalid field type.");
    }
    type_ = value;
    return S_OK;
}

HRESULT Field::get_Type(LONG* value) noexcept {
    return AnswerValue<"IField.get_Type", IField>(value, type_);
}

HRESULT Field::put_Precision(LONG value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_Precision">(); FAILED(hr)) {
        return hr;
    }
    // Zero passes, and it is also what a new field starts with.
    if (value < 0) {
        return Fail(E_INVALIDARG, u"Invalid field precision.");
    }
    precision_ = value;
    return S_OK;
}

HRESULT Field::get_Precision(LONG* value) noexcept {
    return AnswerValue<"IField.get_Precision", IField>(value, precision_);
}

HRESULT Field::put_Length(LONG value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_Length">(); FAILED(hr)) {
        return hr;
    }
    if (value < 0) {
        return Fail(E_INVALIDARG, u"Invalid field length.");
    }
    length_ = value;
    return S_OK;
}

HRESULT Field::get_Length(LONG* value) noexcept {
    return AnswerValue<"IField.get_Length", IField>(value, length_);
}

HRESULT Field::put_DefaultValue(VARIANT value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_DefaultValue">(); FAILED(hr)) {
        return hr;
    }
    // The value is copied into a local first, so a failed copy leaves the present default
    // untouched. The swap then moves the new value in and leaves the old one to the local, which
    // goes at the end of the method.
    HxCore::Variant copy;
    if (const HRESULT hr = VariantCopy(&copy, &value); FAILED(hr)) {
        return Fail(hr, u"The default value cannot be copied.");
    }
    default_.Swap(copy);
    return S_OK;
}

HRESULT Field::get_DefaultValue(VARIANT* value) noexcept {
    if (const HRESULT hr = EnterChecked<"IField.get_DefaultValue", IField>(value); FAILED(hr)) {
        return hr;
    }
    // The caller's VARIANT may be uninitialized, so it is initialized, not cleared: clearing could
    // release a garbage pointer.
    VariantInit(value);
    // A default that was never set is VT_EMPTY inside but is reported as VT_NULL. A default
    // explicitly set to empty reads back as null in the same way.
    if (default_.vt == VT_EMPTY) {
        value->vt = VT_NULL;
        return S_OK;
    }
    return VariantCopy(value, &default_);
}

HRESULT Field::put_Editable(VARIANT_BOOL value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_Editable">(); FAILED(hr)) {
        return hr;
    }
    // Any nonzero value counts as true and is normalized: putting 1 reads back as VARIANT_TRUE,
    // which is -1. IsNullable and Required work alike.
    editable_ = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT Field::get_Editable(VARIANT_BOOL* value) noexcept {
    return AnswerValue<"IField.get_Editable", IField>(value, editable_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT Field::put_IsNullable(VARIANT_BOOL value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_IsNullable">(); FAILED(hr)) {
        return hr;
    }
    nullable_ = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT Field::get_IsNullable(VARIANT_BOOL* value) noexcept {
    return AnswerValue<"IField.get_IsNullable", IField>(value, nullable_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT Field::put_Required(VARIANT_BOOL value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_Required">(); FAILED(hr)) {
        return hr;
    }
    required_ = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT Field::get_Required(VARIANT_BOOL* value) noexcept {
    return AnswerValue<"IField.get_Required", IField>(value, required_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT Field::putref_Domain(IDomain* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.putref_Domain">(); FAILED(hr)) {
        return hr;
    }
    // Null takes the domain away, after which CheckDomain lets every value of this field through.
    domain_ = value;
    return S_OK;
}

HRESULT Field::get_Domain(IDomain** value) noexcept {
    return AnswerHeldObject<"IField.get_Domain", IField>(value, domain_);
}

HRESULT Field::putref_GeometryDef(IGeometryDef* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.putref_GeometryDef">(); FAILED(hr)) {
        return hr;
    }
    geometryDef_ = value;
    return S_OK;
}

HRESULT Field::get_GeometryDef(IGeometryDef** value) noexcept {
    return AnswerHeldObject<"IField.get_GeometryDef", IField>(value, geometryDef_);
}

HRESULT Field::get_VarType(LONG* type) noexcept {
    // Worked out from the type on each call, so it cannot fall out of step with put_Type. A new
    // field, being a double, answers VT_R8.
    return AnswerValue<"IField.get_VarType", IField>(type, VarTypeOfField(type_));
}

}  // namespace host
