#pragma once

// The host's COM accessors that hold no logic of their own, each written once. A getter enters the named
// operation (counted, and failing when a test plans it), refuses a null out-pointer with E_POINTER
// "Null pointer." raised against Interface, then hands out the answer; a setter enters the operation, then
// stores the value:
//
//     HRESULT Field::get_Type(LONG* type) noexcept {
//         return AnswerValue<"IField.get_Type", IField>(type, type_);
//     }
//
// A method that checks arguments or state of its own keeps the long form.

#include <string_view>
#include <type_traits>

#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/core/storage.h"
#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace host {

// The entry hook, then E_POINTER "Null pointer." (raised against Interface) when pointer is null: how every
// answer starts, and any method whose one pointer argument must not be null; S_OK when the method may go on.
template <OperationName Name, typename Interface>
HRESULT EnterChecked(const void* pointer) noexcept {
    if (const HRESULT hr = EnterOperation<Name>(); FAILED(hr)) {
        return hr;
    }
    return pointer ? S_OK : RaiseError(E_POINTER, Interface::kIid, u"Null pointer.");
}

// *out = value.
template <OperationName Name, typename Interface, typename T>
HRESULT AnswerValue(T* out, const std::type_identity_t<T>& value) noexcept {
    const HRESULT hr = EnterChecked<Name, Interface>(out);
    if (SUCCEEDED(hr)) {
        *out = value;
    }
    return hr;
}

// A new reference to the held object into *out (null when none is held).
template <OperationName Name, typename Interface, typename T>
HRESULT AnswerHeldObject(T** out, const ComPtr<std::type_identity_t<T>>& held) noexcept {
    const HRESULT hr = EnterChecked<Name, Interface>(out);
    return SUCCEEDED(hr) ? held.CopyTo(out) : hr;
}

// A new BSTR holding text into *out; E_OUTOFMEMORY, raised against Interface, when it cannot be made.
template <OperationName Name, typename Interface>
HRESULT AnswerText(BSTR* out, std::u16string_view text) noexcept {
    const HRESULT hr = EnterChecked<Name, Interface>(out);
    return SUCCEEDED(hr) ? HandOutText(text, out, Interface::kIid) : hr;
}

// *slot = value.
template <OperationName Name, typename T>
HRESULT AssignValue(T* slot, const std::type_identity_t<T>& value) noexcept {
    const HRESULT hr = EnterOperation<Name>();
    if (SUCCEEDED(hr)) {
        *slot = value;
    }
    return hr;
}

// *slot takes a copy of value (null: empty); E_OUTOFMEMORY, raised against Interface, leaves it as it was.
template <OperationName Name, typename Interface>
HRESULT AssignText(String* slot, BSTR value) noexcept {
    if (const HRESULT hr = EnterOperation<Name>(); FAILED(hr)) {
        return hr;
    }
    return Guarded(Interface::kIid, [&] {
        slot->assign(platform::com::BstrView(value));
        return S_OK;
    });
}

}  // namespace host
