#include "host/collections/DoubleArray.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/operations.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_DoubleArray, &CreateInstance<DoubleArray>, nullptr, nullptr,
                                 DoubleArray::kTypeName, DoubleArray::kTypeName});

// An array's count must stay a LONG.
constexpr size_t kMaxCount = 0x7FFFFFFF;

}  // namespace

HRESULT DoubleArray::get_Count(LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.get_Count">(); FAILED(hr)) {
        return hr;
    }
    if (!count) {
        return NullPointer();
    }
    *count = static_cast<LONG>(values_.size());
    return S_OK;
}

HRESULT DoubleArray::get_Element(LONG index, double* element) noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.get_Element">(); FAILED(hr)) {
        return hr;
    }
    if (!element) {
        return NullPointer();
    }
    if (const HRESULT hr = CheckIndex(index, values_.size()); FAILED(hr)) {
        return hr;
    }
    *element = values_[size_t(index)];
    return S_OK;
}

HRESULT DoubleArray::put_Element(LONG index, double element) noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.put_Element">(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CheckIndex(index, values_.size()); FAILED(hr)) {
        return hr;
    }
    values_[size_t(index)] = element;
    dirty_ = true;
    return S_OK;
}

HRESULT DoubleArray::Add(double element) noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.Add">(); FAILED(hr)) {
        return hr;
    }
    if (values_.size() >= kMaxCount) {
        return Fail(E_INVALIDARG, u"The array is full.");
    }
    return Guarded(IDoubleArray::kIid, [&] {
        values_.push_back(element);
        dirty_ = true;
        return S_OK;
    });
}

HRESULT DoubleArray::Remove(LONG index) noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.Remove">(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CheckIndex(index, values_.size()); FAILED(hr)) {
        return hr;
    }
    values_.erase(values_.begin() + index);
    dirty_ = true;
    return S_OK;
}

HRESULT DoubleArray::RemoveAll() noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.RemoveAll">(); FAILED(hr)) {
        return hr;
    }
    values_.clear();
    dirty_ = true;
    return S_OK;
}

}  // namespace host
