#include "host/data/Field.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_Field, &CreateInstance<Field>});

}  // namespace

VARTYPE VarTypeOfField(LONG fieldType) noexcept {
    switch (fieldType) {
        case FieldType::kSmallInteger:
            return VT_I2;
        case FieldType::kInteger:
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
    if (const HRESULT hr = EnterOperation<"IField.put_Name">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(IField::kIid, [&] {
        name_.assign(platform::com::BstrView(name));
        return S_OK;
    });
}

HRESULT Field::get_Name(BSTR* name) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.get_Name">(); FAILED(hr)) {
        return hr;
    }
    if (!name) {
        return NullPointer();
    }
    return CopyToBstr(View(name_), name);
}

HRESULT Field::put_AliasName(BSTR name) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_AliasName">(); FAILED(hr)) {
        return hr;
    }
    return Guarded(IField::kIid, [&] {
        alias_.assign(platform::com::BstrView(name));
        return S_OK;
    });
}

HRESULT Field::get_AliasName(BSTR* name) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.get_AliasName">(); FAILED(hr)) {
        return hr;
    }
    if (!name) {
        return NullPointer();
    }
    return CopyToBstr(View(alias_), name);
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
    if (const HRESULT hr = EnterOperation<"IField.get_Type">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer();
    }
    *value = type_;
    return S_OK;
}

HRESULT Field::put_Precision(LONG value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_Precision">(); FAILED(hr)) {
        return hr;
    }
    if (value < 0) {
        return Fail(E_INVALIDARG, u"Invalid field precision.");
    }
    precision_ = value;
    return S_OK;
}

HRESULT Field::get_Precision(LONG* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.get_Precision">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer();
    }
    *value = precision_;
    return S_OK;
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
    if (const HRESULT hr = EnterOperation<"IField.get_Length">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer();
    }
    *value = length_;
    return S_OK;
}

HRESULT Field::put_DefaultValue(VARIANT value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_DefaultValue">(); FAILED(hr)) {
        return hr;
    }
    HxCore::Variant copy;
    if (const HRESULT hr = VariantCopy(&copy, &value); FAILED(hr)) {
        return Fail(hr, u"The default value cannot be copied.");
    }
    default_.Swap(copy);
    return S_OK;
}

HRESULT Field::get_DefaultValue(VARIANT* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.get_DefaultValue">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer();
    }
    VariantInit(value);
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
    editable_ = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT Field::get_Editable(VARIANT_BOOL* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.get_Editable">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer();
    }
    *value = editable_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Field::put_IsNullable(VARIANT_BOOL value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_IsNullable">(); FAILED(hr)) {
        return hr;
    }
    nullable_ = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT Field::get_IsNullable(VARIANT_BOOL* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.get_IsNullable">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer();
    }
    *value = nullable_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Field::put_Required(VARIANT_BOOL value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.put_Required">(); FAILED(hr)) {
        return hr;
    }
    required_ = value != VARIANT_FALSE;
    return S_OK;
}

HRESULT Field::get_Required(VARIANT_BOOL* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.get_Required">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer();
    }
    *value = required_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Field::putref_Domain(IDomain* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.putref_Domain">(); FAILED(hr)) {
        return hr;
    }
    domain_ = value;
    return S_OK;
}

HRESULT Field::get_Domain(IDomain** value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.get_Domain">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer();
    }
    return domain_.CopyTo(value);
}

HRESULT Field::putref_GeometryDef(IGeometryDef* value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.putref_GeometryDef">(); FAILED(hr)) {
        return hr;
    }
    geometryDef_ = value;
    return S_OK;
}

HRESULT Field::get_GeometryDef(IGeometryDef** value) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.get_GeometryDef">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer();
    }
    return geometryDef_.CopyTo(value);
}

HRESULT Field::get_VarType(LONG* type) noexcept {
    if (const HRESULT hr = EnterOperation<"IField.get_VarType">(); FAILED(hr)) {
        return hr;
    }
    if (!type) {
        return NullPointer();
    }
    *type = VarTypeOfField(type_);
    return S_OK;
}

}  // namespace host
