/*
 * Answers a network attribute's properties from the dataset's current model, found by index at
 * each call, so a model published later shows without touching this object. Parameter values take
 * a second path: they wait in the shared DatasetState until Refresh compares them with the model's
 * own and publishes a new model that carries them.
 */
#include "host/network/NetworkAttributeObject.h"

#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"

namespace host {

LONG DataTypeCode(AttributeDataType type) noexcept {
    // Double shares the default label, so a value outside the enumeration is still answered, as a
    // double.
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
    // An object without its parameter list is dropped again, so a caller needs to test only for an
    // empty result.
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
    // Each pair is compared up to the shorter list: waiting values 50 and 3 against declared 50
    // and 4 set changed at the second.
    for (size_t i = 0; i < declared.size() && i < values.size(); ++i) {
        changed = changed || declared[i].value != values[i];
    }
    // Keeping the same model object when nothing differs matters, because the dataset's shared
    // locator is rebuilt whenever the model pointer changes.
    if (!changed) {
        return S_OK;
    }
    return Guarded(INetworkAttribute::kIid, [&] {
        // WithParameterValues runs before the assignment, so if it throws, the former model stays
        // published.
        state_->model = state_->model->WithParameterValues(index_, values);
        return S_OK;
    });
}

HRESULT NetworkAttributeObject::get_Name(BSTR* name) noexcept {
    if (const HRESULT hr = EnterChecked<"INetworkAttribute.get_Name", INetworkAttribute>(name); FAILED(hr)) {
        return hr;
    }
    return Guarded(INetworkAttribute::kIid,
                   [&] { return HandOutUtf8Text(Declared().name, name, INetworkAttribute::kIid); });
}

HRESULT NetworkAttributeObject::get_ID(LONG* id) noexcept {
    return AnswerValue<"INetworkAttribute.get_ID", INetworkAttribute>(id, Declared().id);
}

HRESULT NetworkAttributeObject::get_UsageType(LONG* usage) noexcept {
    return AnswerValue<"INetworkAttribute.get_UsageType", INetworkAttribute>(
        usage, static_cast<LONG>(Declared().usage));
}

HRESULT NetworkAttributeObject::get_Units(LONG* units) noexcept {
    return AnswerValue<"INetworkAttribute.get_Units", INetworkAttribute>(units,
                                                                         static_cast<LONG>(Declared().units));
}

HRESULT NetworkAttributeObject::get_DataType(LONG* type) noexcept {
    return AnswerValue<"INetworkAttribute.get_DataType", INetworkAttribute>(
        type, DataTypeCode(Declared().dataType));
}

HRESULT NetworkAttributeObject::get_UseByDefault(VARIANT_BOOL* useByDefault) noexcept {
    return AnswerValue<"INetworkAttribute.get_UseByDefault", INetworkAttribute>(
        useByDefault, Declared().useByDefault ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT NetworkAttributeObject::IsTimeDependent(LONG elementType, LONG* dependent) noexcept {
    if (const HRESULT hr =
            EnterChecked<"ITimeAwareAttribute.IsTimeDependent", ITimeAwareAttribute>(dependent);
        FAILED(hr)) {
        return hr;
    }
    *dependent = 0;
    // The answer is already 0 here, so a refused type leaves a defined value behind.
    if (elementType < ElementTypeCode::kJunction || elementType > ElementTypeCode::kTurn) {
        return Fail<ITimeAwareAttribute>(E_INVALIDARG, u"Unknown element type.");
    }
    // One profile over the element type is enough, whichever source or direction it covers.
    for (const TimeProfile& profile : Declared().profiles) {
        if (static_cast<LONG>(profile.elementType) == elementType) {
            *dependent = 1;
            break;
        }
    }
    return S_OK;
}

HRESULT NetworkAttributeObject::get_Parameters(IAttributeParameterList** parameters) noexcept {
    return AnswerHeldObject<"IParameterizedAttribute.get_Parameters", IParameterizedAttribute>(parameters,
                                                                                               parameters_);
}

}  // namespace host
