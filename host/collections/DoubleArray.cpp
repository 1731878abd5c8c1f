/*
 * Carries out the double array's interface calls on top of the ValueArray base. Each call first
 * runs EnterOperation under its own name and hands a failure back before touching the values.
 * Counting, reading, inserting and removing then go to base helpers, while put_Element writes into
 * values_ itself.
 */
#include "host/collections/DoubleArray.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/operations.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_DoubleArray, &CreateInstance<DoubleArray>, nullptr, nullptr,
                                 DoubleArray::kTypeName, DoubleArray::kTypeName});

}  // namespace

HRESULT DoubleArray::get_Count(LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.get_Count">(); FAILED(hr)) {
        return hr;
    }
    return CountValues(count);
}

HRESULT DoubleArray::get_Element(LONG index, double* element) noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.get_Element">(); FAILED(hr)) {
        return hr;
    }
    return ValueAt(index, element);
}

HRESULT DoubleArray::put_Element(LONG index, double element) noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.put_Element">(); FAILED(hr)) {
        return hr;
    }
    // Must precede the write, since the cast below would turn an index of -1 into a huge position.
    if (const HRESULT hr = CheckIndex(index, values_.size()); FAILED(hr)) {
        return hr;
    }
    values_[size_t(index)] = element;
    // Set only after the store, so a rejected index leaves the flag as it was.
    dirty_ = true;
    return S_OK;
}

HRESULT DoubleArray::Add(double element) noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.Add">(); FAILED(hr)) {
        return hr;
    }
    return InsertValue(values_.size(), [&] { return element; });
}

HRESULT DoubleArray::Remove(LONG index) noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.Remove">(); FAILED(hr)) {
        return hr;
    }
    return RemoveValue(index);
}

HRESULT DoubleArray::RemoveAll() noexcept {
    if (const HRESULT hr = EnterOperation<"IDoubleArray.RemoveAll">(); FAILED(hr)) {
        return hr;
    }
    RemoveAllValues();
    return S_OK;
}

}  // namespace host
