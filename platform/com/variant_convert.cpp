// VariantChangeTypeEx: the conversion table of the supported types under the locale model.
//
// Every conversion builds its result in a local VARIANT; the destination is cleared and replaced only once
// the result stands, so a failure leaves it unchanged and converting in place (destination == source) is
// safe.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/oledate.h"
#include "platform/com/variant.h"
#include "platform/locale/locale.h"
#include "platform/text/case.h"

namespace {

using platform::locale::ResolvedLocale;
using platform::locale::ShortText;

// A numeric value taken from a VARIANT: an exact integer of either sign, or a floating value.
struct Numeric {
    enum class Kind {
        Signed,
        Unsigned,
        Floating,
    };
    Kind kind = Kind::Signed;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0.0;
};

Numeric Signed(int64_t value) noexcept {
    return {.kind = Numeric::Kind::Signed, .i = value};
}

Numeric Unsigned(uint64_t value) noexcept {
    return {.kind = Numeric::Kind::Unsigned, .u = value};
}

Numeric Floating(double value) noexcept {
    return {.kind = Numeric::Kind::Floating, .d = value};
}

bool IsIntegerType(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
        case VT_INT:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

bool IsUnsignedType(VARTYPE vt) noexcept {
    return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8 || vt == VT_UINT;
}

// The range of an integer type, as a signed minimum and an unsigned maximum.
void IntegerRange(VARTYPE vt, int64_t* minimum, uint64_t* maximum) noexcept {
    switch (vt) {
        case VT_I1:
            *minimum = std::numeric_limits<int8_t>::min();
            *maximum = std::numeric_limits<int8_t>::max();
            return;
        case VT_I2:
            *minimum = std::numeric_limits<int16_t>::min();
            *maximum = std::numeric_limits<int16_t>::max();
            return;
        case VT_I4:
        case VT_INT:
            *minimum = std::numeric_limits<int32_t>::min();
            *maximum = std::numeric_limits<int32_t>::max();
            return;
        case VT_I8:
            *minimum = std::numeric_limits<int64_t>::min();
            *maximum = std::numeric_limits<int64_t>::max();
            return;
        case VT_UI1:
            *minimum = 0;
            *maximum = std::numeric_limits<uint8_t>::max();
            return;
        case VT_UI2:
            *minimum = 0;
            *maximum = std::numeric_limits<uint16_t>::max();
            return;
        case VT_UI4:
        case VT_UINT:
            *minimum = 0;
            *maximum = std::numeric_limits<uint32_t>::max();
            return;
        default:
            *minimum = 0;
            *maximum = std::numeric_limits<uint64_t>::max();
            return;
    }
}

// The integer value of an integer-typed VARIANT.
Numeric IntegerOf(const VARIANT& value) noexcept {
    switch (value.vt) {
        case VT_I1:
            return Signed(static_cast<int8_t>(value.cVal));
        case VT_I2:
            return Signed(value.iVal);
        case VT_I4:
            return Signed(value.lVal);
        case VT_I8:
            return Signed(value.llVal);
        case VT_INT:
            return Signed(value.intVal);
        case VT_UI1:
            return Unsigned(value.bVal);
        case VT_UI2:
            return Unsigned(value.uiVal);
        case VT_UI4:
            return Unsigned(value.ulVal);
        case VT_UINT:
            return Unsigned(value.uintVal);
        default:
            return Unsigned(value.ullVal);
    }
}

// Round half to even, in our own code so the floating-point environment never matters.
double RoundHalfEven(double value) noexcept {
    const double floor = std::floor(value);
    const double rest = value - floor;
    if (rest > 0.5) {
        return floor + 1.0;
    }
    if (rest < 0.5) {
        return floor;
    }
    return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

// The numeric value of a source, as the number conversions read it: EMPTY is 0, BOOL -1 or 0, a text is read
// as a number in the locale.
HRESULT NumericOf(const VARIANT& value, const ResolvedLocale& locale, Numeric* numeric) noexcept {
    switch (value.vt) {
        case VT_EMPTY:
            *numeric = Signed(0);
            return S_OK;
        case VT_BOOL:
            *numeric = Signed(value.boolVal ? -1 : 0);
            return S_OK;
        case VT_R4:
            *numeric = Floating(value.fltVal);
            return S_OK;
        case VT_R8:
            *numeric = Floating(value.dblVal);
            return S_OK;
        case VT_DATE:
            *numeric = Floating(value.date);
            return S_OK;
        case VT_BSTR: {
            platform::locale::ParsedNumber parsed;
            const HRESULT hr = platform::locale::ParseNumber(platform::com::BstrView(value.bstrVal),
                                                             locale.separators, &parsed);
            if (FAILED(hr)) {
                return hr;
            }
            if (!parsed.exactInteger) {
                *numeric = Floating(parsed.value);
            } else if (!parsed.negative) {
                *numeric = Unsigned(parsed.magnitude);
            } else if (parsed.magnitude <= uint64_t{1} << 63) {
                *numeric = Signed(static_cast<int64_t>(0 - parsed.magnitude));
            } else {
                *numeric = Floating(parsed.value);
            }
            return S_OK;
        }
        default:
            if (IsIntegerType(value.vt)) {
                *numeric = IntegerOf(value);
                return S_OK;
            }
            return DISP_E_TYPEMISMATCH;
    }
}

double AsDouble(const Numeric& numeric) noexcept {
    switch (numeric.kind) {
        case Numeric::Kind::Signed:
            return static_cast<double>(numeric.i);
        case Numeric::Kind::Unsigned:
            return static_cast<double>(numeric.u);
        default:
            return numeric.d;
    }
}

void StoreInteger(VARTYPE vt, int64_t signedValue, uint64_t unsignedValue, VARIANT* result) noexcept {
    result->vt = vt;
    switch (vt) {
        case VT_I1:
            result->cVal = static_cast<CHAR>(signedValue);
            break;
        case VT_I2:
            result->iVal = static_cast<SHORT>(signedValue);
            break;
        case VT_I4:
            result->lVal = static_cast<LONG>(signedValue);
            break;
        case VT_INT:
            result->intVal = static_cast<INT>(signedValue);
            break;
        case VT_I8:
            result->llVal = signedValue;
            break;
        case VT_UI1:
            result->bVal = static_cast<BYTE>(unsignedValue);
            break;
        case VT_UI2:
            result->uiVal = static_cast<USHORT>(unsignedValue);
            break;
        case VT_UI4:
            result->ulVal = static_cast<ULONG>(unsignedValue);
            break;
        case VT_UINT:
            result->uintVal = static_cast<UINT>(unsignedValue);
            break;
        default:
            result->ullVal = unsignedValue;
            break;
    }
}

HRESULT ToInteger(const Numeric& numeric, VARTYPE vt, VARIANT* result) noexcept {
    int64_t minimum = 0;
    uint64_t maximum = 0;
    IntegerRange(vt, &minimum, &maximum);
    const bool targetUnsigned = IsUnsignedType(vt);
    switch (numeric.kind) {
        case Numeric::Kind::Signed:
            if (numeric.i < minimum || (numeric.i >= 0 && static_cast<uint64_t>(numeric.i) > maximum)) {
                return DISP_E_OVERFLOW;
            }
            StoreInteger(vt, numeric.i, static_cast<uint64_t>(numeric.i), result);
            return S_OK;
        case Numeric::Kind::Unsigned:
            if (numeric.u > maximum) {
                return DISP_E_OVERFLOW;
            }
            StoreInteger(vt, static_cast<int64_t>(numeric.u), numeric.u, result);
            return S_OK;
        default:
            break;
    }
    if (std::isnan(numeric.d)) {
        return DISP_E_OVERFLOW;
    }
    const double rounded = RoundHalfEven(numeric.d);
    // 2^63 and 2^64 are exact doubles; every finite double below them converts without overflow.
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    if (targetUnsigned) {
        if (rounded < 0.0 || rounded >= kTwo64) {
            return DISP_E_OVERFLOW;
        }
        return ToInteger(Unsigned(static_cast<uint64_t>(rounded)), vt, result);
    }
    if (rounded < -kTwo63 || rounded >= kTwo63) {
        return DISP_E_OVERFLOW;
    }
    return ToInteger(Signed(static_cast<int64_t>(rounded)), vt, result);
}

HRESULT ToReal(const Numeric& numeric, VARTYPE vt, VARIANT* result) noexcept {
    const double value = AsDouble(numeric);
    if (vt == VT_R8) {
        result->vt = VT_R8;
        result->dblVal = value;
        return S_OK;
    }
    const auto narrowed = static_cast<float>(value);
    if (std::isinf(narrowed) && std::isfinite(value)) {
        return DISP_E_OVERFLOW;
    }
    result->vt = VT_R4;
    result->fltVal = narrowed;
    return S_OK;
}

HRESULT StoreText(std::u16string_view text, VARIANT* result) noexcept {
    BSTR copy = platform::com::AllocBstr(text);
    if (!copy) {
        return E_OUTOFMEMORY;
    }
    result->vt = VT_BSTR;
    result->bstrVal = copy;
    return S_OK;
}

// Decimal separators follow the resolved locale; digits are never grouped.
HRESULT ToText(const VARIANT& source, const ResolvedLocale& locale, USHORT flags, VARIANT* result) noexcept {
    const char16_t decimal = locale.separators.decimal;
    switch (source.vt) {
        case VT_EMPTY:
            return StoreText(u"", result);
        case VT_BOOL:
            if (flags & VARIANT_ALPHABOOL) {
                return StoreText(source.boolVal ? u"True" : u"False", result);
            }
            return StoreText(source.boolVal ? u"-1" : u"0", result);
        case VT_R4:
            return StoreText(platform::locale::FormatDouble(source.fltVal, 7, decimal).View(), result);
        case VT_R8:
            return StoreText(platform::locale::FormatDouble(source.dblVal, 15, decimal).View(), result);
        case VT_DATE: {
            ShortText text;
            const HRESULT hr = platform::locale::FormatDateText(source.date, *locale.record, &text);
            if (FAILED(hr)) {
                return hr;
            }
            return StoreText(text.View(), result);
        }
        default:
            break;
    }
    if (!IsIntegerType(source.vt)) {
        return DISP_E_TYPEMISMATCH;
    }
    const Numeric numeric = IntegerOf(source);
    const ShortText text = numeric.kind == Numeric::Kind::Signed
                               ? platform::locale::FormatInteger(numeric.i)
                               : platform::locale::FormatUnsigned(numeric.u);
    return StoreText(text.View(), result);
}

HRESULT ToDate(const VARIANT& source, const ResolvedLocale& locale, VARIANT* result) noexcept {
    double value = 0.0;
    if (source.vt == VT_BSTR) {
        const HRESULT hr =
            platform::locale::ParseDateText(platform::com::BstrView(source.bstrVal), *locale.record, &value);
        if (FAILED(hr)) {
            return hr;
        }
    } else {
        Numeric numeric;
        const HRESULT hr = NumericOf(source, locale, &numeric);
        if (FAILED(hr)) {
            return hr;
        }
        value = AsDouble(numeric);
        if (!platform::oledate::IsValidDate(value)) {
            return DISP_E_OVERFLOW;
        }
    }
    result->vt = VT_DATE;
    result->date = value;
    return S_OK;
}

HRESULT ToBool(const VARIANT& source, const ResolvedLocale& locale, VARIANT* result) noexcept {
    if (source.vt == VT_BSTR) {
        const std::u16string_view text = platform::text::Trim(platform::com::BstrView(source.bstrVal));
        const bool isTrue = platform::text::EqualsNoCase(text, u"True");
        if (isTrue || platform::text::EqualsNoCase(text, u"False")) {
            result->vt = VT_BOOL;
            result->boolVal = isTrue ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
    }
    Numeric numeric;
    const HRESULT hr = NumericOf(source, locale, &numeric);
    if (FAILED(hr)) {
        return hr;
    }
    bool nonZero = false;
    switch (numeric.kind) {
        case Numeric::Kind::Signed:
            nonZero = numeric.i != 0;
            break;
        case Numeric::Kind::Unsigned:
            nonZero = numeric.u != 0;
            break;
        default:
            // NaN is not zero, so it is TRUE.
            nonZero = numeric.d != 0.0;
            break;
    }
    result->vt = VT_BOOL;
    result->boolVal = nonZero ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT Convert(
    const VARIANT& source, VARTYPE vt, const ResolvedLocale& locale, USHORT flags, VARIANT* result) noexcept {
    if (vt == VT_EMPTY) {
        return S_OK;
    }
    if (!platform::com::IsSupportedVariantType(vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (source.vt == vt) {
        return VariantCopy(result, &source);
    }
    if (vt == VT_NULL) {
        if (source.vt != VT_EMPTY) {
            return DISP_E_TYPEMISMATCH;
        }
        result->vt = VT_NULL;
        return S_OK;
    }
    // An array reached through VT_BYREF converts as the array it points at.
    if ((source.vt & (VT_ARRAY | VT_BYREF)) == (VT_ARRAY | VT_BYREF) && vt == (source.vt & ~VT_BYREF)) {
        if (!source.pparray) {
            return E_INVALIDARG;
        }
        SAFEARRAY* copy = nullptr;
        const HRESULT hr = SafeArrayCopy(*source.pparray, &copy);
        if (FAILED(hr)) {
            return hr;
        }
        result->vt = vt;
        result->parray = copy;
        return S_OK;
    }
    const bool sourceConvertible = source.vt != VT_NULL && source.vt != VT_UNKNOWN && source.vt != VT_ERROR &&
                                   (source.vt & VT_ARRAY) == 0;
    if (!sourceConvertible || vt == VT_UNKNOWN || vt == VT_ERROR || (vt & VT_ARRAY) != 0) {
        return DISP_E_TYPEMISMATCH;
    }
    switch (vt) {
        case VT_BSTR:
            return ToText(source, locale, flags, result);
        case VT_DATE:
            return ToDate(source, locale, result);
        case VT_BOOL:
            return ToBool(source, locale, result);
        default:
            break;
    }
    Numeric numeric;
    const HRESULT hr = NumericOf(source, locale, &numeric);
    if (FAILED(hr)) {
        return hr;
    }
    if (vt == VT_R4 || vt == VT_R8) {
        return ToReal(numeric, vt, result);
    }
    return ToInteger(numeric, vt, result);
}

}  // namespace

HRESULT VariantChangeTypeEx(
    VARIANTARG* destination, const VARIANTARG* source, LCID lcid, USHORT flags, VARTYPE vt) noexcept {
    if (!destination || !source) {
        return E_INVALIDARG;
    }
    if (!platform::com::IsSupportedVariantType(source->vt)) {
        return DISP_E_BADVARTYPE;
    }
    ResolvedLocale locale{};
    HRESULT hr = platform::locale::ResolveLocale(lcid, (flags & VARIANT_NOUSEROVERRIDE) != 0, &locale);
    if (FAILED(hr)) {
        return hr;
    }
    VARIANT result;
    VariantInit(&result);
    hr = Convert(*source, vt, locale, flags, &result);
    if (FAILED(hr)) {
        (void)VariantClear(&result);
        return hr;
    }
    hr = VariantClear(destination);
    if (FAILED(hr)) {
        (void)VariantClear(&result);
        return hr;
    }
    *destination = result;
    return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* destination,
                          const VARIANTARG* source,
                          USHORT flags,
                          VARTYPE vt) noexcept {
    return VariantChangeTypeEx(destination, source, LOCALE_USER_DEFAULT, flags, vt);
}
