#include "host/network/NetworkAttributeObject.h"

#include "host/core/errors.h"
#include "host/core/operations.h"

namespace host {

LONG DataTypeCode(AttributeDataType type) noexcept {
    switch (type) {
        case AttributeDataType::Boolean:
            return AttributeDataTypeCode::kBoolean;
        case AttributeDataType::Integer:
            return AttributeDataTypeCode::kInteger;
        case AttributeDataType::Double:
        default:
            return AttributeDataTypeCode::kDouble;
    }
}

ComPtr<NetworkAttributeObject> NetworkAttributeObject::Create(const std::shared_ptr<DatasetState>& state,
                                                              int32_t index) noexcept {
    ComPtr<NetworkAttributeObject> made = Make(state, index);
    if (made) {
        made->parameters_ = AttributeParameterList::Create(state, index);
        if (!made->parameters_) {
            made.Reset();
        }
    }
    return made;
}

HRESULT NetworkAttributeObject::Refresh() noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkAttribute.Refresh">(); FAILED(hr)) {
        return hr;
    }
    const std::vector<ParameterValue>& values = state_->parameterValues[static_cast<size_t>(index_)];
    const std::vector<AttributeParameter>& declared = Declared().parameters;
    bool changed = false;
    for (size_t i = 0; i < declared.size() && i < values.size(); ++i) {
        changed = changed || declared[i].value != values[i];
    }
    if (!changed) {
        return S_OK;
    }
    return Guarded(INetworkAttribute::kIid, [&] {
        state_->model = state_->model->WithParameterValues(index_, values);
        return S_OK;
    });
}

HRESULT NetworkAttributeObject::get_Name(BSTR* name) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkAttribute.get_Name">(); FAILED(hr)) {
        return hr;
    }
    if (!name) {
        return NullPointer();
    }
    return Guarded(INetworkAttribute::kIid,
                   [&] { return HandOutUtf8Text(Declared().name, name, INetworkAttribute::kIid); });
}

HRESULT NetworkAttributeObject::get_ID(LONG* id) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkAttribute.get_ID">(); FAILED(hr)) {
        return hr;
    }
    if (!id) {
        return NullPointer();
    }
    *id = Declared().id;
    return S_OK;
}

HRESULT NetworkAttributeObject::get_UsageType(LONG* usage) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkAttribute.get_UsageType">(); FAILED(hr)) {
        return hr;
    }
    if (!usage) {
        return NullPointer();
    }
    *usage = static_cast<LONG>(Declared().usage);
    return S_OK;
}

HRESULT NetworkAttributeObject::get_Units(LONG* units) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkAttribute.get_Units">(); FAILED(hr)) {
        return hr;
    }
    if (!units) {
        return NullPointer();
    }
    *units = static_cast<LONG>(Declared().units);
    return S_OK;
}

HRESULT NetworkAttributeObject::get_DataType(LONG* type) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkAttribute.get_DataType">(); FAILED(hr)) {
        return hr;
    }
    if (!type) {
        return NullPointer();
    }
    *type = DataTypeCode(Declared().dataType);
    return S_OK;
}

HRESULT NetworkAttributeObject::get_UseByDefault(VARIANT_BOOL* useByDefault) noexcept {
    if (const HRESULT hr = EnterOperation<"INetworkAttribute.get_UseByDefault">(); FAILED(hr)) {
        return hr;
    }
    if (!useByDefault) {
        return NullPointer();
    }
    *useByDefault = Declared().useByDefault ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT NetworkAttributeObject::IsTimeDependent(LONG elementType, LONG* dependent) noexcept {
    if (const HRESULT hr = EnterOperation<"ITimeAwareAttribute.IsTimeDependent">(); FAILED(hr)) {
        return hr;
    }
    if (!dependent) {
        return NullPointer<ITimeAwareAttribute>();
    }
    *dependent = 0;
    if (elementType < ElementTypeCode::kJunction || elementType > ElementTypeCode::kTurn) {
        return Fail<ITimeAwareAttribute>(E_INVALIDARG, u"Unknown element type.");
    }
    for (const TimeProfile& profile : Declared().profiles) {
        if (static_cast<LONG>(profile.elementType) == elementType) {
            *dependent = 1;
            break;
        }
    }
    return S_OK;
}

HRESULT NetworkAttributeObject::get_Parameters(IAttributeParameterList** parameters) noexcept {
    if (const HRESULT hr = EnterOperation<"IParameterizedAttribute.get_Parameters">(); FAILED(hr)) {
        return hr;
    }
    if (!parameters) {
        return NullPointer<IParameterizedAttribute>();
    }
    *parameters = ComPtr<IAttributeParameterList>(parameters_.Get()).Detach();
    return S_OK;
}

}  // namespace host
