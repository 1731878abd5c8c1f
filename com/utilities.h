#pragma once

// Small COM utilities shared by every solver: creating host objects by CLSID, converting a held interface,
// VARIANT coercion and locale-aware text conversion, case-insensitive BSTR comparison, and the look-up of a
// network attribute's parameter by usage.

#include "platform/com/classregistry.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace meridane {

// The class context every host object is created with.
inline constexpr DWORD kHostClassContext = CLSCTX_ALL;

// Dates outside the years 100 to 9999 are shown as this text instead of failing.
inline constexpr const OLECHAR* kUnrepresentableDateText = u"<?>";

// Creates a host object by CLSID (no outer object, class context 23), starts it with OleRun and queries it
// for iid. On any failure *object is null and the failing HRESULT is returned.
[[nodiscard]] HRESULT CreateRunningInstance(REFCLSID clsid, REFIID iid, void** object) noexcept;

// The same into a held pointer, whose previous reference is released first.
template <typename I>
[[nodiscard]] HRESULT CreateRunningInstance(REFCLSID clsid, ComPtr<I>* object) noexcept {
    return CreateRunningInstance(clsid, I::kIid, reinterpret_cast<void**>(object->ReleaseAndGetAddressOf()));
}

// Queries the held source for To: the target then holds the answer, or null, after releasing what it held;
// the source is released and cleared. A null source gives E_NOINTERFACE and a null target.
template <typename To, typename From>
HRESULT ConvertInterface(ComPtr<From>* source, ComPtr<To>* target) noexcept {
    target->Reset();
    if (!*source) {
        return E_NOINTERFACE;
    }
    const HRESULT hr = (*source)->QueryInterface(IID_PPV_ARGS(target->GetAddressOf()));
    if (FAILED(hr)) {
        target->Reset();
    }
    source->Reset();
    return hr;
}

// Makes an input value usable as the expected type: VT_EMPTY becomes VT_NULL, VT_NULL and the expected type
// stay, anything else is converted in place under the invariant locale. A failed conversion raises
// 0x8004502E with message 1058 against ITQSolver.
HRESULT CoerceVariantType(VARIANT* value, VARTYPE expected) noexcept;

// VariantChangeTypeEx, except that a date becoming text is written with the locale's date and time formats
// (date alone at midnight, "<?>" outside the years 100 to 9999). destination may equal source.
HRESULT VariantToText(
    VARIANT* destination, const VARIANT* source, LCID lcid, USHORT flags, VARTYPE vt) noexcept;
// VariantToText with flags 0, whatever flags is.
HRESULT VariantToTextNoFlags(
    VARIANT* destination, const VARIANT* source, LCID lcid, USHORT flags, VARTYPE vt) noexcept;
// VariantToText in the user's default locale with flags 0; the locale and flags given are not used.
HRESULT VariantDateToText(
    VARIANT* destination, const VARIANT* source, LCID lcid, USHORT flags, VARTYPE vt) noexcept;

// Case-insensitive comparison in which null and empty texts are equal: negative, 0 or positive.
int CompareBStrNoCase(BSTR a, BSTR b) noexcept;

// The name and value of the first parameter of usage 1 of a network attribute. The name comes back null and
// the value -1.0 when there is none, and the value stays -1.0 when it is empty, null or not a number.
HRESULT FindParameterValueByUsage(IUnknown* attribute, BSTR* name, double* value) noexcept;

// The usage code of the parameter FindParameterValueByUsage looks for.
inline constexpr LONG kParameterUsageRestrictionFactor = 1;

// Whether a and b (both non-null) are the same COM object, compared through IUnknown; false when either
// does not answer.
bool IsSameComObject(IUnknown* a, IUnknown* b) noexcept;

}  // namespace meridane
