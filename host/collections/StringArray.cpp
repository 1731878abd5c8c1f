/*
 * Puts the IStringArray calls on top of the value array in the base class, turning BSTRs into
 * String values on the way in and copying texts out as BSTRs. Each public method first enters its
 * named operation and returns a failure from that unchanged, before any value is touched. Add and
 * Insert meet in InsertAt.
 */
#include "host/collections/StringArray.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/operations.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_StringArray, &CreateInstance<StringArray>, nullptr, nullptr,
                                 StringArray::kTypeName, StringArray::kTypeName});

}  // namespace

HRESULT StringArray::get_Count(LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"IStringArray.get_Count">(); FAILED(hr)) {
        return hr;
    }
    return CountValues(count);
}

HRESULT StringArray::get_Element(LONG index, BSTR* element) noexcept {
    if (const HRESULT hr = EnterChecked<"IStringArray.get_Element", IStringArray>(element); FAILED(hr)) {
        return hr;
    }
    *element = nullptr;
    // The element is already null here, so a bad index does not leave the caller with a stale
    // pointer.
    if (const HRESULT hr = CheckIndex(index, values_.size()); FAILED(hr)) {
        return hr;
    }
    if (FAILED(CopyToBstr(View(values_[size_t(index)]), element))) {
        return RaiseOutOfMemory(IStringArray::kIid);
    }
    return S_OK;
}

HRESULT StringArray::Add(BSTR element) noexcept {
    if (const HRESULT hr = EnterOperation<"IStringArray.Add">(); FAILED(hr)) {
        return hr;
    }
    return InsertAt(values_.size(), element);
}

HRESULT StringArray::Insert(LONG index, BSTR element) noexcept {
    if (const HRESULT hr = EnterOperation<"IStringArray.Insert">(); FAILED(hr)) {
        return hr;
    }
    // The bound is one past the last value: with 3 values, index 3 appends and 4 is refused. The
    // cast to size_t below relies on this check.
    if (const HRESULT hr = CheckIndex(index, values_.size() + 1); FAILED(hr)) {
        return hr;
    }
    return InsertAt(size_t(index), element);
}

HRESULT StringArray::InsertAt(size_t index, BSTR element) noexcept {
    // The String is built inside the callable, not before the call, so InsertValue controls when
    // the allocation, which can throw, takes place.
    return InsertValue(index, [&] {
        const std::u16string_view text = platform::com::BstrView(element);
        return String(text.begin(), text.end());
    });
}

HRESULT StringArray::Remove(LONG index) noexcept {
    if (const HRESULT hr = EnterOperation<"IStringArray.Remove">(); FAILED(hr)) {
        return hr;
    }
    return RemoveValue(index);
}

HRESULT StringArray::RemoveAll() noexcept {
    if (const HRESULT hr = EnterOperation<"IStringArray.RemoveAll">(); FAILED(hr)) {
        return hr;
    }
    RemoveAllValues();
    return S_OK;
}

}  // namespace host
