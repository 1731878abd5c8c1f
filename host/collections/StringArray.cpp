#include "host/collections/StringArray.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/operations.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_StringArray, &CreateInstance<StringArray>, nullptr, nullptr,
                                 StringArray::kTypeName, StringArray::kTypeName});

// An array's count must stay a LONG.
constexpr size_t kMaxCount = 0x7FFFFFFF;

}  // namespace

HRESULT StringArray::get_Count(LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"IStringArray.get_Count">(); FAILED(hr)) {
        return hr;
    }
    if (!count) {
        return NullPointer();
    }
    *count = static_cast<LONG>(values_.size());
    return S_OK;
}

HRESULT StringArray::get_Element(LONG index, BSTR* element) noexcept {
    if (const HRESULT hr = EnterOperation<"IStringArray.get_Element">(); FAILED(hr)) {
        return hr;
    }
    if (!element) {
        return NullPointer();
    }
    *element = nullptr;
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
    if (const HRESULT hr = CheckIndex(index, values_.size() + 1); FAILED(hr)) {
        return hr;
    }
    return InsertAt(size_t(index), element);
}

HRESULT StringArray::InsertAt(size_t index, BSTR element) noexcept {
    if (values_.size() >= kMaxCount) {
        return Fail(E_INVALIDARG, u"The array is full.");
    }
    return Guarded(IStringArray::kIid, [&] {
        const std::u16string_view text = platform::com::BstrView(element);
        values_.insert(values_.begin() + ptrdiff_t(index), String(text.begin(), text.end()));
        dirty_ = true;
        return S_OK;
    });
}

HRESULT StringArray::Remove(LONG index) noexcept {
    if (const HRESULT hr = EnterOperation<"IStringArray.Remove">(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CheckIndex(index, values_.size()); FAILED(hr)) {
        return hr;
    }
    values_.erase(values_.begin() + index);
    dirty_ = true;
    return S_OK;
}

HRESULT StringArray::RemoveAll() noexcept {
    if (const HRESULT hr = EnterOperation<"IStringArray.RemoveAll">(); FAILED(hr)) {
        return hr;
    }
    values_.clear();
    dirty_ = true;
    return S_OK;
}

}  // namespace host
