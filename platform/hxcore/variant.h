#pragma once

// HxCore::Variant, the foundation library's owner of one VARIANT.
//
// It is a VARIANT (same layout, so &variant can be passed wherever a VARIANT* is expected) that frees what it
// holds when it ends. A copy that cannot be made (allocation failure) leaves VT_ERROR with E_OUTOFMEMORY, so
// a failed copy is visible instead of silently empty; Copy() reports the failure instead. One thread at a
// time.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct IStream;

namespace HxCore {

class Variant : public VARIANT {
public:
    // Inline, as VariantInit: values are made, copied and dropped by the million in table walks.
    Variant() noexcept { std::memset(static_cast<VARIANT*>(this), 0, sizeof(VARIANT)); }

    Variant(const Variant& other) noexcept : Variant() { CopyOrMarkError(other); }

    Variant(Variant&& other) noexcept : VARIANT(other) {
        std::memset(static_cast<VARIANT*>(&other), 0, sizeof(VARIANT));
    }

    explicit Variant(const VARIANT& other) noexcept : Variant() { CopyOrMarkError(other); }

    explicit Variant(int16_t value) noexcept : Variant() {
        vt = VT_I2;
        iVal = value;
    }

    explicit Variant(int32_t value) noexcept : Variant() {
        vt = VT_I4;
        lVal = value;
    }

    explicit Variant(float value) noexcept : Variant() {
        vt = VT_R4;
        fltVal = value;
    }

    explicit Variant(double value) noexcept : Variant() {
        vt = VT_R8;
        dblVal = value;
    }

    // VT_BOOL with VARIANT_TRUE (-1) or VARIANT_FALSE.
    explicit Variant(bool value) noexcept : Variant() {
        vt = VT_BOOL;
        boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }

    // VT_BSTR holding a copy of text.
    explicit Variant(std::u16string_view text) noexcept : Variant() {
        BSTR copy = platform::com::AllocBstr(text);
        if (!copy) {
            MarkError(E_OUTOFMEMORY);
            return;
        }
        vt = VT_BSTR;
        bstrVal = copy;
    }

    explicit Variant(const char16_t* text) noexcept
        : Variant(text ? std::u16string_view(text) : std::u16string_view()) {}

    // VT_UNKNOWN holding a new reference (a null pointer is kept as null).
    explicit Variant(IUnknown* object) noexcept : Variant() {
        vt = VT_UNKNOWN;
        punkVal = object;
        if (object) {
            object->AddRef();
        }
    }

    static Variant Date(DATE value) noexcept {
        Variant v;
        v.vt = VT_DATE;
        v.date = value;
        return v;
    }

    static Variant Null() noexcept {
        Variant v;
        v.vt = VT_NULL;
        return v;
    }

    ~Variant() {
        if (!HoldsPlainValue(vt)) {
            VariantClear(this);
        }
    }

    Variant& operator=(const Variant& other) noexcept {
        if (this != &other) {
            Variant copy(other);
            Swap(copy);
        }
        return *this;
    }

    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            Variant taken(std::move(other));
            Swap(taken);
        }
        return *this;
    }

    void Swap(Variant& other) noexcept {
        std::swap(static_cast<VARIANT&>(*this), static_cast<VARIANT&>(other));
    }

    VARTYPE Type() const noexcept { return vt; }

    bool IsEmptyOrNull() const noexcept { return vt == VT_EMPTY || vt == VT_NULL; }

    HRESULT Clear() noexcept { return VariantClear(this); }

    // Deep copy of source; on failure this value is unchanged.
    HRESULT Copy(const VARIANT* source) noexcept { return VariantCopy(this, source); }

    // Takes over what source holds; source is left VT_EMPTY.
    HRESULT Attach(VARIANT* source) noexcept {
        if (!source) {
            return E_POINTER;
        }
        const HRESULT hr = Clear();
        if (FAILED(hr)) {
            return hr;
        }
        static_cast<VARIANT&>(*this) = *source;
        VariantInit(source);
        return S_OK;
    }

    // Hands what this value holds to destination, which must not own anything; this value becomes VT_EMPTY.
    HRESULT Detach(VARIANT* destination) noexcept {
        if (!destination) {
            return E_POINTER;
        }
        *destination = *this;
        VariantInit(this);
        return S_OK;
    }

    // VariantChangeTypeEx in place; the value is unchanged on failure.
    HRESULT ChangeType(VARTYPE type, LCID lcid = LOCALE_USER_DEFAULT, USHORT flags = 0) noexcept {
        return VariantChangeTypeEx(this, this, lcid, flags, type);
    }

    // The value as a 32-bit integer under the user locale; 0 when it is NULL, EMPTY or does not convert.
    LONG ToLong() const noexcept {
        VARIANT converted;
        VariantInit(&converted);
        if (FAILED(VariantChangeTypeEx(&converted, this, LOCALE_USER_DEFAULT, 0, VT_I4))) {
            return 0;
        }
        return converted.lVal;
    }

    // Value equality (platform::com::VariantValuesEqual), not identity of type.
    bool operator==(const VARIANT& other) const noexcept {
        return platform::com::VariantValuesEqual(*this, other);
    }

    // The Variant record of the object streams.
    HRESULT Write(IStream* stream) const noexcept;
    HRESULT Read(IStream* stream) noexcept;

private:
    void MarkError(HRESULT hr) noexcept {
        vt = VT_ERROR;
        scode = hr;
    }

    // Types whose value is the VARIANT's bits alone, which copying and freeing leave to the bits (as
    // VariantCopy and VariantClear do for them).
    static constexpr bool HoldsPlainValue(VARTYPE type) noexcept {
        switch (type) {
            case VT_EMPTY:
            case VT_NULL:
            case VT_I1:
            case VT_I2:
            case VT_I4:
            case VT_I8:
            case VT_UI1:
            case VT_UI2:
            case VT_UI4:
            case VT_UI8:
            case VT_INT:
            case VT_UINT:
            case VT_R4:
            case VT_R8:
            case VT_DATE:
            case VT_BOOL:
            case VT_ERROR:
                return true;
            default:
                return false;
        }
    }

    // Called on a new (empty) variant only.
    void CopyOrMarkError(const VARIANT& source) noexcept {
        if (HoldsPlainValue(source.vt)) {
            static_cast<VARIANT&>(*this) = source;
            return;
        }
        const HRESULT hr = VariantCopy(this, &source);
        if (FAILED(hr)) {
            MarkError(hr);
        }
    }
};

static_assert(sizeof(Variant) == sizeof(VARIANT));

}  // namespace HxCore
