#include "host/data/RangeDomain.h"

#include <cmath>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_RangeDomain, &CreateInstance<RangeDomain>});

// value as a finite double; false when it does not convert.
bool ToDouble(const VARIANT& value, double* number) noexcept {
    // The common numeric cases directly; they convert to these same values.
    if (value.vt == VT_R8 || value.vt == VT_I4) {
        *number = value.vt == VT_R8 ? value.dblVal : static_cast<double>(value.lVal);
        return std::isfinite(*number);
    }
    // A VT_R8 result owns no memory, so converted needs no VariantClear. The user's locale decides
    // how a string such as "1,5" is read.
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeTypeEx(&converted, &value, LOCALE_USER_DEFAULT, 0, VT_R8))) {
        return false;
    }
    *number = converted.dblVal;
    return std::isfinite(*number);
}

}  // namespace

bool RangeDomain::IsMemberValue(const VARIANT& value) const noexcept {
    double number = 0.0;
    if (!ToDouble(value, &number)) {
        return false;
    }
    double bound = 0.0;
    // The VT_EMPTY test comes first because an empty variant converts to 0 and would otherwise act
    // as a limit of 0. Both ends are inclusive: with 0 and 10 set, 10 passes and 10.5 fails.
    if (min_.vt != VT_EMPTY && ToDouble(min_, &bound) && number < bound) {
        return false;
    }
    if (max_.vt != VT_EMPTY && ToDouble(max_, &bound) && number > bound) {
        return false;
    }
    return true;
}

void RangeDomain::CopyDefinition(const RangeDomain& other) {
    HxCore::Variant min(other.min_);
    HxCore::Variant max(other.max_);
    // A variant whose copy failed is marked VT_ERROR; testing both copies before either swap keeps
    // the old pair together on a throw.
    if (min.vt == VT_ERROR || max.vt == VT_ERROR) {
        throw std::bad_alloc();
    }
    min_.Swap(min);
    max_.Swap(max);
}

bool RangeDomain::SameDefinition(const RangeDomain& other) const noexcept {
    return platform::com::VariantValuesEqual(min_, other.min_) &&
           platform::com::VariantValuesEqual(max_, other.max_);
}

HRESULT RangeDomain::PutBound(const VARIANT& value, HxCore::Variant* bound) noexcept {
    HxCore::Variant copy;
    if (value.vt != VT_EMPTY) {
        double number = 0.0;
        if (!ToDouble(value, &number)) {
            return Fail<IRangeDomain>(E_INVALIDARG, u"A range bound must be a finite number.");
        }
        if (const HRESULT hr = VariantCopy(&copy, &value); FAILED(hr)) {
            return Fail<IRangeDomain>(hr, u"The bound cannot be copied.");
        }
    }
    bound->Swap(copy);
    return S_OK;
}

HRESULT RangeDomain::get_MinValue(VARIANT* value) noexcept {
    if (const HRESULT hr = EnterChecked<"IRangeDomain.get_MinValue", IRangeDomain>(value); FAILED(hr)) {
        return hr;
    }
    VariantInit(value);
    return VariantCopy(value, &min_);
}

HRESULT RangeDomain::put_MinValue(VARIANT value) noexcept {
    if (const HRESULT hr = EnterOperation<"IRangeDomain.put_MinValue">(); FAILED(hr)) {
        return hr;
    }
    return PutBound(value, &min_);
}

HRESULT RangeDomain::get_MaxValue(VARIANT* value) noexcept {
    if (const HRESULT hr = EnterChecked<"IRangeDomain.get_MaxValue", IRangeDomain>(value); FAILED(hr)) {
        return hr;
    }
    VariantInit(value);
    return VariantCopy(value, &max_);
}

HRESULT RangeDomain::put_MaxValue(VARIANT value) noexcept {
    if (const HRESULT hr = EnterOperation<"IRangeDomain.put_MaxValue">(); FAILED(hr)) {
        return hr;
    }
    return PutBound(value, &max_);
}

}  // namespace host
