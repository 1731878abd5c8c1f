#include "host/data/CodedValueDomain.h"

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_CodedValueDomain, &CreateInstance<CodedValueDomain>});

// value converted to the VARIANT type of fieldType into *out; false when it does not convert.
bool ConvertTo(LONG fieldType, const VARIANT& value, HxCore::Variant* out) noexcept {
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        return false;
    }
    return SUCCEEDED(VariantChangeTypeEx(out, &value, LOCALE_USER_DEFAULT, 0, VarTypeOfField(fieldType)));
}

}  // namespace

LONG CodedValueDomain::FindCode(const VARIANT& value) const noexcept {
    HxCore::Variant converted;
    if (!ConvertTo(FieldTypeOfDomain(), value, &converted)) {
        return -1;
    }
    for (size_t i = 0; i < codes_.size(); ++i) {
        HxCore::Variant code;
        if (ConvertTo(FieldTypeOfDomain(), codes_[i].value, &code) &&
            platform::com::VariantValuesEqual(code, converted)) {
            return static_cast<LONG>(i);
        }
    }
    return -1;
}

bool CodedValueDomain::IsMemberValue(const VARIANT& value) const noexcept {
    return FindCode(value) >= 0;
}

void CodedValueDomain::CopyDefinition(const CodedValueDomain& other) {
    Vector<Code> codes;
    codes.reserve(other.codes_.size());
    for (const Code& code : other.codes_) {
        codes.push_back(Code{code.value, code.name});
        if (codes.back().value.vt == VT_ERROR) {
            throw std::bad_alloc();
        }
    }
    codes_.swap(codes);
}

bool CodedValueDomain::SameDefinition(const CodedValueDomain& other) const noexcept {
    if (codes_.size() != other.codes_.size()) {
        return false;
    }
    for (size_t i = 0; i < codes_.size(); ++i) {
        if (codes_[i].name != other.codes_[i].name ||
            !platform::com::VariantValuesEqual(codes_[i].value, other.codes_[i].value)) {
            return false;
        }
    }
    return true;
}

HRESULT CodedValueDomain::get_CodeCount(LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"ICodedValueDomain.get_CodeCount">(); FAILED(hr)) {
        return hr;
    }
    if (!count) {
        return NullPointer<ICodedValueDomain>();
    }
    *count = static_cast<LONG>(codes_.size());
    return S_OK;
}

HRESULT CodedValueDomain::get_Name(LONG index, BSTR* name) noexcept {
    if (const HRESULT hr = EnterOperation<"ICodedValueDomain.get_Name">(); FAILED(hr)) {
        return hr;
    }
    if (!name) {
        return NullPointer<ICodedValueDomain>();
    }
    *name = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= codes_.size()) {
        return Fail<ICodedValueDomain>(E_INVALIDARG, u"Code index out of range.");
    }
    return CopyToBstr(View(codes_[static_cast<size_t>(index)].name), name);
}

HRESULT CodedValueDomain::get_Value(LONG index, VARIANT* value) noexcept {
    if (const HRESULT hr = EnterOperation<"ICodedValueDomain.get_Value">(); FAILED(hr)) {
        return hr;
    }
    if (!value) {
        return NullPointer<ICodedValueDomain>();
    }
    VariantInit(value);
    if (index < 0 || static_cast<size_t>(index) >= codes_.size()) {
        return Fail<ICodedValueDomain>(E_INVALIDARG, u"Code index out of range.");
    }
    return VariantCopy(value, &codes_[static_cast<size_t>(index)].value);
}

HRESULT CodedValueDomain::AddCode(VARIANT value, BSTR name) noexcept {
    if (const HRESULT hr = EnterOperation<"ICodedValueDomain.AddCode">(); FAILED(hr)) {
        return hr;
    }
    HxCore::Variant converted;
    if (!ConvertTo(FieldTypeOfDomain(), value, &converted)) {
        return Fail<ICodedValueDomain>(E_INVALIDARG,
                                       u"The code does not convert to the domain's field type.");
    }
    if (platform::com::BstrView(name).empty()) {
        return Fail<ICodedValueDomain>(E_INVALIDARG, u"A code needs a name.");
    }
    if (FindCode(converted) >= 0) {
        return Fail<ICodedValueDomain>(E_INVALIDARG, u"The domain has that code already.");
    }
    return Guarded(ICodedValueDomain::kIid, [&] {
        Code code;
        code.value.Swap(converted);
        code.name.assign(platform::com::BstrView(name));
        codes_.push_back(std::move(code));
        return S_OK;
    });
}

HRESULT CodedValueDomain::DeleteCode(VARIANT value) noexcept {
    if (const HRESULT hr = EnterOperation<"ICodedValueDomain.DeleteCode">(); FAILED(hr)) {
        return hr;
    }
    const LONG index = FindCode(value);
    if (index < 0) {
        return S_FALSE;
    }
    codes_.erase(codes_.begin() + index);
    return S_OK;
}

}  // namespace host
