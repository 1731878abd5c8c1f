/*
 * Carries out the long array's interface calls through base helpers, once EnterOperation has
 * succeeded under the call's own name. No call here overwrites a value in place: a caller removes
 * the old one and adds the new one, which is inserted at the end.
 */
#include "host/collections/LongArray.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/operations.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_LongArray, &CreateInstance<LongArray>, nullptr, nullptr,
                                 LongArray::kTypeName, LongArray::kTypeName});

}  // namespace

HRESULT LongArray::get_Count(LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"ILongArray.get_Count">(); FAILED(hr)) {
        return hr;
    }
    return CountValues(count);
}

HRESULT LongArray::get_Element(LONG index, LONG* element) noexcept {
    if (const HRESULT hr = EnterOperation<"ILongArray.get_Element">(); FAILED(hr)) {
        return hr;
    }
    return ValueAt(index, element);
}

HRESULT LongArray::Add(LONG element) noexcept {
    if (const HRESULT hr = EnterOperation<"ILongArray.Add">(); FAILED(hr)) {
        return hr;
    }
    // The current size is the position after the last value, so with three values held the new one
    // goes in at 3.
    return InsertValue(values_.size(), [&] { return element; });
}

HRESULT LongArray::Remove(LONG index) noexcept {
    if (const HRESULT hr = EnterOperation<"ILongArray.Remove">(); FAILED(hr)) {
        return hr;
    }
    return RemoveValue(index);
}

HRESULT LongArray::RemoveAll() noexcept {
    if (const HRESULT hr = EnterOperation<"ILongArray.RemoveAll">(); FAILED(hr)) {
        return hr;
    }
    RemoveAllValues();
    return S_OK;
}

}  // namespace host
