#pragma once

// A parameter of a network attribute and the list of an attribute's parameters. A parameter object is a
// view of the dataset's current value of that parameter (DatasetState::parameterValues): put_Value writes
// there, and the attribute's Refresh publishes it to the elements. The value keeps the parameter's VARIANT
// type: VT_R8, VT_BOOL or VT_BSTR as the network declared it (its value, else its default value); a
// parameter declared without either takes a number (as VT_R8), a boolean or a text. One thread at a time.

#include <memory>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/network.h"
#include "host/network/DatasetState.h"

namespace host {

// The VARIANT type of a parameter value; VT_EMPTY for no value.
VARTYPE VarTypeOfParameterValue(const ParameterValue& value) noexcept;

// The value as a VARIANT (VT_EMPTY for no value) into *out, which must be initialised.
HRESULT ParameterValueToVariant(const ParameterValue& value, VARIANT* out) noexcept;

class AttributeParameterObject final : public HostObject<AttributeParameterObject, IAttributeParameter> {
public:
    AttributeParameterObject(std::shared_ptr<DatasetState> state,
                             int32_t attribute,
                             int32_t parameter) noexcept
        : state_(std::move(state)),
          attribute_(attribute),
          parameter_(parameter) {}

    ~AttributeParameterObject() = default;

    // IAttributeParameter
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT get_Value(VARIANT* value) noexcept override;
    HRESULT put_Value(VARIANT value) noexcept override;
    HRESULT get_UsageType(LONG* usage) noexcept override;
    HRESULT get_VarType(LONG* type) noexcept override;
    HRESULT get_DefaultValue(VARIANT* value) noexcept override;

private:
    const AttributeParameter& Declared() const noexcept;
    VARTYPE DeclaredType() const noexcept;

    std::shared_ptr<DatasetState> state_;
    int32_t attribute_;
    int32_t parameter_;
};

class AttributeParameterList final : public HostObject<AttributeParameterList, IAttributeParameterList> {
public:
    AttributeParameterList() noexcept = default;
    ~AttributeParameterList() = default;

    // The list of the attribute's parameters, made once; empty when it cannot be made.
    static ComPtr<AttributeParameterList> Create(const std::shared_ptr<DatasetState>& state,
                                                 int32_t attribute) noexcept;

    // IAttributeParameterList
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT get_Element(LONG index, IUnknown** element) noexcept override;

private:
    Vector<ComPtr<AttributeParameterObject>> parameters_;
};

}  // namespace host
