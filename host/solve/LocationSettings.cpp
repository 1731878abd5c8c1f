/*
 * Keeps three tolerances in one value struct behind plain getters and setters, and the setters
 * share a single check. Assigning from and comparing with another object goes through that
 * object's public getters, so a different implementation of the interface works too. Only cloning
 * copies the struct directly.
 */
#include "host/solve/LocationSettings.h"

#include <cmath>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_LocationSettings, &CreateInstance<LocationSettings>});

}  // namespace

// Zero is accepted. The isfinite test is needed beside the sign test because NaN < 0.0 is false
// and would let NaN through. For example, -0.5 is refused and the target keeps its old value.
HRESULT LocationSettings::Put(double tolerance, double* target) noexcept {
    if (!std::isfinite(tolerance) || tolerance < 0.0) {
        return Fail(E_INVALIDARG, u"A tolerance must be a finite value of at least 0.");
    }
    *target = tolerance;
    return S_OK;
}

HRESULT LocationSettings::put_SearchTolerance(double tolerance) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocationSettings.put_SearchTolerance">(); FAILED(hr)) {
        return hr;
    }
    return Put(tolerance, &values_.search);
}

HRESULT LocationSettings::get_SearchTolerance(double* tolerance) noexcept {
    return AnswerValue<"ILocationSettings.get_SearchTolerance", ILocationSettings>(tolerance, values_.search);
}

HRESULT LocationSettings::put_JunctionSnapTolerance(double tolerance) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocationSettings.put_JunctionSnapTolerance">(); FAILED(hr)) {
        return hr;
    }
    return Put(tolerance, &values_.junctionSnap);
}

HRESULT LocationSettings::get_JunctionSnapTolerance(double* tolerance) noexcept {
    return AnswerValue<"ILocationSettings.get_JunctionSnapTolerance", ILocationSettings>(
        tolerance, values_.junctionSnap);
}

HRESULT LocationSettings::put_RangesTolerance(double tolerance) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocationSettings.put_RangesTolerance">(); FAILED(hr)) {
        return hr;
    }
    return Put(tolerance, &values_.ranges);
}

HRESULT LocationSettings::get_RangesTolerance(double* tolerance) noexcept {
    return AnswerValue<"ILocationSettings.get_RangesTolerance", ILocationSettings>(tolerance, values_.ranges);
}

HRESULT LocationSettings::Clone(IClone** clone) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
        return hr;
    }
    *clone = nullptr;
    ComPtr<LocationSettings> copy = Make();
    if (!copy) {
        return RaiseOutOfMemory(IClone::kIid);
    }
    // The copy was made with the default tolerances and takes all three here. Nothing is shared,
    // so later changes to one object do not reach the other.
    copy->values_ = values_;
    *clone = static_cast<IClone*>(copy.Detach());
    return S_OK;
}

HRESULT LocationSettings::Assign(IClone* source) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Assign", IClone>(source); FAILED(hr)) {
        return hr;
    }
    // Filled aside, so a getter that fails half-way leaves the current tolerances as they were.
    Values values;
    const HRESULT hr = ReadOther(source, &values);
    if (hr == E_NOINTERFACE) {
        return Fail<IClone>(E_INVALIDARG, u"The source is not a location settings object.");
    }
    if (FAILED(hr)) {
        return hr;
    }
    values_ = values;
    return S_OK;
}

// Equality is exact, without a rounding margin: 0.01 against 0.0100001 gives VARIANT_FALSE.
HRESULT LocationSettings::IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept {
    if (const HRESULT hr = EnterOperation<"IClone.IsEqual">(); FAILED(hr)) {
        return hr;
    }
    if (!other || !equal) {
        return NullPointer<IClone>();
    }
    *equal = VARIANT_FALSE;
    Values values;
    const HRESULT hr = ReadOther(other, &values);
    // An object of another kind is simply not equal, so the call succeeds with the false set
    // above, whereas Assign turns the same answer into an argument error.
    if (hr == E_NOINTERFACE) {
        return S_OK;
    }
    if (FAILED(hr)) {
        return hr;
    }
    *equal = values == values_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT LocationSettings::IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept {
    return IsIdenticalObject(Identity(), other, same);
}

// The reads stop at the first failure, which can leave values partly filled. Callers therefore
// pass a local and drop it when this fails.
HRESULT LocationSettings::ReadOther(IUnknown* other, Values* values) noexcept {
    ComPtr<ILocationSettings> settings;
    if (FAILED(other->QueryInterface(IID_PPV_ARGS(settings.GetAddressOf()))) || !settings) {
        return E_NOINTERFACE;
    }
    HRESULT hr = settings->get_SearchTolerance(&values->search);
    if (SUCCEEDED(hr)) {
        hr = settings->get_JunctionSnapTolerance(&values->junctionSnap);
    }
    if (SUCCEEDED(hr)) {
        hr = settings->get_RangesTolerance(&values->ranges);
    }
    return hr;
}

}  // namespace host
