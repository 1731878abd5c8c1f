#pragma once

// HxCore::SafeArray: a view of an array of elements {type, pointer, count}.
//
// When type includes VT_ARRAY the pointer is a SAFEARRAY (with VT_BYREF as well, the address of a SAFEARRAY
// pointer) that the holder keeps locked while it lives, so nobody can destroy it under the holder; count is
// then the array's element count. Otherwise the pointer is a plain array of count elements of that type. The
// holder owns neither the array nor its elements, only the lock.

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/variant.h"

namespace HxCore {

class SafeArray {
public:
    SafeArray() noexcept = default;

    // A plain array of count elements of type (type without VT_ARRAY), or a SAFEARRAY as described above
    // (count is then taken from the array). A SAFEARRAY that cannot be locked leaves the holder empty.
    SafeArray(VARTYPE type, void* pointer, ULONG count) noexcept
        : type_(type),
          pointer_(pointer),
          count_(count) {
        if ((type & VT_ARRAY) == 0) {
            return;
        }
        SAFEARRAY* array = nullptr;
        if (pointer) {
            array = (type & VT_BYREF) ? *static_cast<SAFEARRAY**>(pointer) : static_cast<SAFEARRAY*>(pointer);
        }
        if (!array || FAILED(SafeArrayLock(array))) {
            type_ = VT_EMPTY;
            pointer_ = nullptr;
            count_ = 0;
            return;
        }
        locked_ = array;
        count_ = platform::com::SafeArrayElementCount(array);
    }

    // The array held by an array VARIANT (VT_ARRAY, optionally with VT_BYREF); any other value gives an empty
    // holder. The VARIANT must outlive the holder.
    explicit SafeArray(const VARIANT& value) noexcept
        : SafeArray((value.vt & VT_ARRAY) ? value.vt : VARTYPE{VT_EMPTY},
                    (value.vt & VT_ARRAY) ? ((value.vt & VT_BYREF) ? static_cast<void*>(value.pparray)
                                                                   : static_cast<void*>(value.parray))
                                          : nullptr,
                    0) {}

    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;

    // Unlocks the array locked at construction. The locked array itself is remembered, so a VT_BYREF owner
    // that has since replaced its pointer does not make the holder unlock the wrong array.
    virtual ~SafeArray() {
        if (locked_) {
            (void)SafeArrayUnlock(locked_);
        }
    }

    VARTYPE Type() const noexcept { return type_; }

    // The element type, without VT_ARRAY and VT_BYREF.
    VARTYPE ElementType() const noexcept { return static_cast<VARTYPE>(type_ & VT_TYPEMASK); }

    void* Pointer() const noexcept { return pointer_; }

    ULONG Count() const noexcept { return count_; }

    // The locked SAFEARRAY, or null for a plain array.
    SAFEARRAY* Array() const noexcept { return locked_; }

    // The first element: the SAFEARRAY's data or the plain array.
    void* Data() const noexcept {
        return locked_ ? locked_->pvData : ((type_ & VT_ARRAY) ? nullptr : pointer_);
    }

    // A new VARIANT of type VT_ARRAY | element type holding copies of the elements; out must not own
    // anything. An empty holder is E_INVALIDARG.
    HRESULT ToVariant(VARIANT* out) const noexcept {
        if (!out) {
            return E_POINTER;
        }
        VARTYPE element = ElementType();
        SAFEARRAY* copy = nullptr;
        HRESULT hr = S_OK;
        if (locked_) {
            hr = SafeArrayGetVartype(locked_, &element);
            if (SUCCEEDED(hr)) {
                hr = SafeArrayCopy(locked_, &copy);
            }
        } else if (type_ != VT_EMPTY) {
            hr = platform::com::SafeArrayFromElements(element, pointer_, count_, &copy);
        }
        if (FAILED(hr)) {
            return hr;
        }
        if (!copy) {
            return E_INVALIDARG;
        }
        VariantInit(out);
        out->vt = static_cast<VARTYPE>(VT_ARRAY | element);
        out->parray = copy;
        return S_OK;
    }

private:
    VARTYPE type_ = VT_EMPTY;
    void* pointer_ = nullptr;
    ULONG count_ = 0;
    SAFEARRAY* locked_ = nullptr;
};

}  // namespace HxCore
