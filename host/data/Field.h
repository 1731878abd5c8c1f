#pragma once

// A field of a table's schema: name, type, nullability, default value, domain and, for the shape field, its
// geometry definition. The type fixes the VARIANT type that the field's values take (get_VarType). A field
// made by CLSID starts as a nullable, editable double.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/data.h"
#include "platform/hxcore/variant.h"

namespace host {

// The VARIANT type of values of a host::FieldType; VT_EMPTY for an unknown type.
VARTYPE VarTypeOfField(LONG fieldType) noexcept;

class Field final : public HostObject<Field, IField> {
public:
    Field() noexcept = default;
    ~Field() = default;

    // IField
    HRESULT put_Name(BSTR name) noexcept override;
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT put_AliasName(BSTR name) noexcept override;
    HRESULT get_AliasName(BSTR* name) noexcept override;
    HRESULT put_Type(LONG type) noexcept override;
    HRESULT get_Type(LONG* type) noexcept override;
    HRESULT put_Precision(LONG precision) noexcept override;
    HRESULT get_Precision(LONG* precision) noexcept override;
    HRESULT put_Length(LONG length) noexcept override;
    HRESULT get_Length(LONG* length) noexcept override;
    HRESULT put_DefaultValue(VARIANT value) noexcept override;
    HRESULT get_DefaultValue(VARIANT* value) noexcept override;
    HRESULT put_Editable(VARIANT_BOOL editable) noexcept override;
    HRESULT get_Editable(VARIANT_BOOL* editable) noexcept override;
    HRESULT put_IsNullable(VARIANT_BOOL nullable) noexcept override;
    HRESULT get_IsNullable(VARIANT_BOOL* nullable) noexcept override;
    HRESULT put_Required(VARIANT_BOOL required) noexcept override;
    HRESULT get_Required(VARIANT_BOOL* required) noexcept override;
    HRESULT putref_Domain(IDomain* domain) noexcept override;
    HRESULT get_Domain(IDomain** domain) noexcept override;
    HRESULT putref_GeometryDef(IGeometryDef* definition) noexcept override;
    HRESULT get_GeometryDef(IGeometryDef** definition) noexcept override;
    HRESULT get_VarType(LONG* type) noexcept override;

    // The domain as held (null: none), for the table's own checks, which need no reference of their own.
    IDomain* HeldDomain() const noexcept { return domain_.Get(); }

private:
    String name_;
    String alias_;
    LONG type_ = FieldType::kDouble;
    LONG precision_ = 0;
    LONG length_ = 0;
    HxCore::Variant default_;
    bool editable_ = true;
    bool nullable_ = true;
    bool required_ = false;
    ComPtr<IDomain> domain_;
    ComPtr<IGeometryDef> geometryDef_;
};

}  // namespace host
