/*
 * Gives access to one network attribute parameter and lists an attribute's parameters in
 * declaration order. Name, usage type, VARIANT type and default value come from the declaration in
 * the shared model, while the current value lives in the dataset state at [attribute][parameter],
 * so objects made for the same pair see each other's writes. ParameterValueToVariant carries
 * values out; VariantChangeType and then FromVariant carry them in. Both indexes must be valid for
 * the model and for the value table, as the accessors use them directly.
 */
#include "host/network/AttributeParameterObject.h"

#include <string>

#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

namespace host {

VARTYPE VarTypeOfParameterValue(const ParameterValue& value) noexcept {
    if (std::holds_alternative<double>(value)) {
        return VT_R8;
    }
    if (std::holds_alternative<bool>(value)) {
        return VT_BOOL;
    }
    if (std::holds_alternative<std::string>(value)) {
        return VT_BSTR;
    }
    return VT_EMPTY;
}

// The result is built in a local first, so a failed string allocation returns with *out untouched.
HRESULT ParameterValueToVariant(const ParameterValue& value, VARIANT* out) noexcept {
    HxCore::Variant made;
    if (const double* number = std::get_if<double>(&value)) {
        made = HxCore::Variant(*number);
    } else if (const bool* flag = std::get_if<bool>(&value)) {
        made = HxCore::Variant(*flag);
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
        made.vt = VT_BSTR;
        if (FAILED(platform::com::BstrFromUtf8(*text, &made.bstrVal))) {
            return E_OUTOFMEMORY;
        }
    }
    // Frees what the caller's VARIANT held, because the plain copy that follows overwrites it
    // without releasing a string or object.
    VariantClear(out);
    *out = made;
    // A BSTR now belongs to *out. Setting made back to VT_EMPTY keeps its destructor from freeing
    // the same string.
    VariantInit(&made);
    return S_OK;
}

namespace {

// value (already of an accepted type) as a parameter value; throws std::bad_alloc.
ParameterValue FromVariant(const VARIANT& value) {
    switch (value.vt) {
        case VT_R8:
            return value.dblVal;
        case VT_BOOL:
            // Every non-zero boolVal counts as true, so 1 is taken as well as VARIANT_TRUE, which
            // is -1.
            return value.boolVal != VARIANT_FALSE;
        case VT_BSTR:
            return platform::text::ToUtf8(platform::com::BstrView(value.bstrVal));
        default:
            // put_Value does not get here, since its target is VT_R8, VT_BOOL or VT_BSTR and the
            // converted type must equal it.
            return std::monostate{};
    }
}

}  // namespace

const AttributeParameter& AttributeParameterObject::Declared() const noexcept {
    return state_->model->Attribute(attribute_).parameters[static_cast<size_t>(parameter_)];
}

// Looks at the declaration and not at the current value. A parameter declared with only a default
// of 5.0 is VT_R8; one declared with neither stays VT_EMPTY even after put_Value has stored a
// text, so it can take a number next.
VARTYPE AttributeParameterObject::DeclaredType() const noexcept {
    const AttributeParameter& declared = Declared();
    const VARTYPE type = VarTypeOfParameterValue(declared.value);
    return type != VT_EMPTY ? type : VarTypeOfParameterValue(declared.defaultValue);
}

HRESULT AttributeParameterObject::get_Name(BSTR* name) noexcept {
    if (const HRESULT hr = EnterChecked<"IAttributeParameter.get_Name", IAttributeParameter>(name);
        FAILED(hr)) {
        return hr;
    }
    return Guarded(IAttributeParameter::kIid,
                   [&] { return HandOutUtf8Text(Declared().name, name, IAttributeParameter::kIid); });
}

HRESULT AttributeParameterObject::get_Value(VARIANT* value) noexcept {
    if (const HRESULT hr = EnterChecked<"IAttributeParameter.get_Value", IAttributeParameter>(value);
        FAILED(hr)) {
        return hr;
    }
    // Reads the dataset state's table, so a value set by put_Value shows here at once, before any
    // Refresh.
    const HRESULT hr = ParameterValueToVariant(
        state_->parameterValues[static_cast<size_t>(attribute_)][static_cast<size_t>(parameter_)], value);
    return FAILED(hr) ? RaiseOutOfMemory(IAttributeParameter::kIid) : S_OK;
}

HRESULT AttributeParameterObject::put_Value(VARIANT value) noexcept {
    if (const HRESULT hr = EnterOperation<"IAttributeParameter.put_Value">(); FAILED(hr)) {
        return hr;
    }
    VARTYPE target = DeclaredType();
    if (target == VT_EMPTY) {
        // An untyped parameter keeps booleans and texts as they are and takes every other value as a number.
        target = value.vt == VT_BOOL || value.vt == VT_BSTR ? value.vt : VARTYPE(VT_R8);
    }
    HxCore::Variant converted;
    // VT_EMPTY would convert without error to 0, False or an empty text, so a missing value is
    // refused before the conversion. For a VT_R8 parameter the text "25" becomes 25.0, while "abc"
    // fails and leaves the stored value as it was.
    if (value.vt == VT_EMPTY || value.vt == VT_NULL ||
        FAILED(VariantChangeType(&converted, &value, 0, target)) || converted.vt != target) {
        return Fail(E_INVALIDARG, u"The value does not convert to the parameter's type.");
    }
    // FromVariant completes before the assignment, so running out of memory while copying a text
    // keeps the old value. Guarded is needed because that copy can throw and this method is
    // noexcept.
    return Guarded(IAttributeParameter::kIid, [&] {
        state_->parameterValues[static_cast<size_t>(attribute_)][static_cast<size_t>(parameter_)] =
            FromVariant(converted);
        return S_OK;
    });
}

HRESULT AttributeParameterObject::get_UsageType(LONG* usage) noexcept {
    return AnswerValue<"IAttributeParameter.get_UsageType", IAttributeParameter>(usage, Declared().usage);
}

HRESULT AttributeParameterObject::get_VarType(LONG* type) noexcept {
    return AnswerValue<"IAttributeParameter.get_VarType", IAttributeParameter>(type, DeclaredType());
}

HRESULT AttributeParameterObject::get_DefaultValue(VARIANT* value) noexcept {
    if (const HRESULT hr = EnterChecked<"IAttributeParameter.get_DefaultValue", IAttributeParameter>(value);
        FAILED(hr)) {
        return hr;
    }
    const HRESULT hr = ParameterValueToVariant(Declared().defaultValue, value);
    return FAILED(hr) ? RaiseOutOfMemory(IAttributeParameter::kIid) : S_OK;
}

// Makes one object per declared parameter, each sharing the dataset state. The result is either
// complete or empty, never partial.
ComPtr<AttributeParameterList> AttributeParameterList::Create(const std::shared_ptr<DatasetState>& state,
                                                              int32_t attribute) noexcept {
    ComPtr<AttributeParameterList> list = Make();
    if (!list) {
        return list;
    }
    const size_t count = state->model->Attribute(attribute).parameters.size();
    try {
        list->parameters_.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            ComPtr<AttributeParameterObject> parameter =
                AttributeParameterObject::Make(state, attribute, static_cast<int32_t>(i));
            if (!parameter) {
                // A list that skipped one object would shift the later ones, and get_Element's
                // index has to equal the parameter's index in the model.
                list.Reset();
                return list;
            }
            list->parameters_.push_back(std::move(parameter));
        }
    } catch (...) {
        list.Reset();
    }
    return list;
}

HRESULT AttributeParameterList::get_Count(LONG* count) noexcept {
    return AnswerValue<"IAttributeParameterList.get_Count", IAttributeParameterList>(
        count, static_cast<LONG>(parameters_.size()));
}

HRESULT AttributeParameterList::get_Element(LONG index, IUnknown** element) noexcept {
    if (const HRESULT hr =
            EnterChecked<"IAttributeParameterList.get_Element", IAttributeParameterList>(element);
        FAILED(hr)) {
        return hr;
    }
    *element = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= parameters_.size()) {
        return Fail(E_INVALIDARG, u"Parameter index out of range.");
    }
    // The list keeps its own reference; the AddRef makes a second one that the caller must
    // release.
    IUnknown* identity = parameters_[static_cast<size_t>(index)]->Identity();
    identity->AddRef();
    *element = identity;
    return S_OK;
}

}  // namespace host
