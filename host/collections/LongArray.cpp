#include "host/collections/LongArray.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/operations.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_LongArray, &CreateInstance<LongArray>, nullptr, nullptr,
                                 LongArray::kTypeName, LongArray::kTypeName});

// An array's count must stay a LONG.
constexpr size_t kMaxCount = 0x7FFFFFFF;

}  // namespace

HRESULT LongArray::get_Count(LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"ILongArray.get_Count">(); FAILED(hr)) {
        return hr;
    }
    if (!count) {
        return NullPointer();
    }
    *count = static_cast<LONG>(values_.size());
    return S_OK;
}

HRESULT LongArray::get_Element(LONG index, LONG* element) noexcept {
    if (const HRESULT hr = EnterOperation<"ILongArray.get_Element">(); FAILED(hr)) {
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

HRESULT LongArray::Add(LONG element) noexcept {
    if (const HRESULT hr = EnterOperation<"ILongArray.Add">(); FAILED(hr)) {
        return hr;
    }
    if (values_.size() >= kMaxCount) {
        return Fail(E_INVALIDARG, u"The array is full.");
    }
    return Guarded(ILongArray::kIid, [&] {
        values_.push_back(element);
        dirty_ = true;
        return S_OK;
    });
}

HRESULT LongArray::Remove(LONG index) noexcept {
    if (const HRESULT hr = EnterOperation<"ILongArray.Remove">(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CheckIndex(index, values_.size()); FAILED(hr)) {
        return hr;
    }
    values_.erase(values_.begin() + index);
    dirty_ = true;
    return S_OK;
}

HRESULT LongArray::RemoveAll() noexcept {
    if (const HRESULT hr = EnterOperation<"ILongArray.RemoveAll">(); FAILED(hr)) {
        return hr;
    }
    values_.clear();
    dirty_ = true;
    return S_OK;
}

}  // namespace host
