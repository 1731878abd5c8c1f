// VarCmp, VarBstrCmp and the value equality of the foundation Variant.
//
// Texts compare by UTF-16 code units (case-insensitively with NORM_IGNORECASE); locale collation is not
// emulated. Numbers compare exactly, so two 64-bit integers that round to the same double still differ.

#include <cmath>
#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/locale/locale.h"
#include "platform/text/case.h"

namespace {

// A numeric operand: EMPTY (as 0), the integer kinds, BOOL (-1/0), R4, R8, DATE.
struct Number {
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

bool NumberOf(const VARIANT& value, bool emptyIsZero, Number* number) noexcept {
    using Kind = Number::Kind;
    switch (value.vt) {
        case VT_EMPTY:
            if (!emptyIsZero) {
                return false;
            }
            *number = {.kind = Kind::Signed, .i = 0};
            return true;
        case VT_BOOL:
            *number = {.kind = Kind::Signed, .i = value.boolVal ? -1 : 0};
            return true;
        case VT_I1:
            *number = {.kind = Kind::Signed, .i = static_cast<int8_t>(value.cVal)};
            return true;
        case VT_I2:
            *number = {.kind = Kind::Signed, .i = value.iVal};
            return true;
        case VT_I4:
            *number = {.kind = Kind::Signed, .i = value.lVal};
            return true;
        case VT_INT:
            *number = {.kind = Kind::Signed, .i = value.intVal};
            return true;
        case VT_I8:
            *number = {.kind = Kind::Signed, .i = value.llVal};
            return true;
        case VT_UI1:
            *number = {.kind = Kind::Unsigned, .u = value.bVal};
            return true;
        case VT_UI2:
            *number = {.kind = Kind::Unsigned, .u = value.uiVal};
            return true;
        case VT_UI4:
            *number = {.kind = Kind::Unsigned, .u = value.ulVal};
            return true;
        case VT_UINT:
            *number = {.kind = Kind::Unsigned, .u = value.uintVal};
            return true;
        case VT_UI8:
            *number = {.kind = Kind::Unsigned, .u = value.ullVal};
            return true;
        case VT_R4:
            *number = {.kind = Kind::Floating, .d = value.fltVal};
            return true;
        case VT_R8:
            *number = {.kind = Kind::Floating, .d = value.dblVal};
            return true;
        case VT_DATE:
            *number = {.kind = Kind::Floating, .d = value.date};
            return true;
        default:
            return false;
    }
}

template <typename T>
int Order(T a, T b) noexcept {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// An integer against a finite double, exactly: the double's floor decides, its fraction breaks a tie.
int CompareSignedToDouble(int64_t a, double b) noexcept {
    constexpr double kTwo63 = 9223372036854775808.0;
    if (b >= kTwo63) {
        return -1;
    }
    if (b < -kTwo63) {
        return 1;
    }
    const double floor = std::floor(b);
    const auto whole = static_cast<int64_t>(floor);
    if (a != whole) {
        return Order(a, whole);
    }
    return b > floor ? -1 : 0;
}

int CompareUnsignedToDouble(uint64_t a, double b) noexcept {
    constexpr double kTwo64 = 18446744073709551616.0;
    if (b < 0.0) {
        return 1;
    }
    if (b >= kTwo64) {
        return -1;
    }
    const double floor = std::floor(b);
    const auto whole = static_cast<uint64_t>(floor);
    if (a != whole) {
        return Order(a, whole);
    }
    return b > floor ? -1 : 0;
}

// Exact order of two numbers. NaN sorts above every number and equals NaN, so sorting stays a total order.
int CompareNumbers(const Number& a, const Number& b) noexcept {
    using Kind = Number::Kind;
    if (a.kind == Kind::Floating && b.kind == Kind::Floating) {
        const bool nanA = std::isnan(a.d);
        const bool nanB = std::isnan(b.d);
        if (nanA || nanB) {
            return nanA == nanB ? 0 : (nanA ? 1 : -1);
        }
        return Order(a.d, b.d);
    }
    if (a.kind == Kind::Floating) {
        return -CompareNumbers(b, a);
    }
    if (b.kind == Kind::Floating) {
        if (std::isnan(b.d)) {
            return -1;
        }
        return a.kind == Kind::Signed ? CompareSignedToDouble(a.i, b.d) : CompareUnsignedToDouble(a.u, b.d);
    }
    if (a.kind == Kind::Signed && b.kind == Kind::Signed) {
        return Order(a.i, b.i);
    }
    if (a.kind == Kind::Unsigned && b.kind == Kind::Unsigned) {
        return Order(a.u, b.u);
    }
    if (a.kind == Kind::Signed) {
        return a.i < 0 ? -1 : Order(static_cast<uint64_t>(a.i), b.u);
    }
    return b.i < 0 ? 1 : Order(a.u, static_cast<uint64_t>(b.i));
}

HRESULT ToVarCmp(int order) noexcept {
    return order < 0 ? VARCMP_LT : (order > 0 ? VARCMP_GT : VARCMP_EQ);
}

int CompareTexts(BSTR left, BSTR right, ULONG flags) noexcept {
    const std::u16string_view a = platform::com::BstrView(left);
    const std::u16string_view b = platform::com::BstrView(right);
    return (flags & NORM_IGNORECASE) ? platform::text::CompareNoCase(a, b)
                                     : platform::text::CompareOrdinal(a, b);
}

}  // namespace

HRESULT VarBstrCmp(BSTR left, BSTR right, LCID lcid, ULONG flags) noexcept {
    platform::locale::ResolvedLocale locale{};
    const HRESULT hr = platform::locale::ResolveLocale(lcid, true, &locale);
    if (FAILED(hr)) {
        return hr;
    }
    return ToVarCmp(CompareTexts(left, right, flags));
}

HRESULT VarCmp(const VARIANT* left, const VARIANT* right, LCID lcid, ULONG flags) noexcept {
    if (!left || !right) {
        return E_INVALIDARG;
    }
    if (!platform::com::IsSupportedVariantType(left->vt) ||
        !platform::com::IsSupportedVariantType(right->vt)) {
        return DISP_E_BADVARTYPE;
    }
    platform::locale::ResolvedLocale locale{};
    const HRESULT hr = platform::locale::ResolveLocale(lcid, true, &locale);
    if (FAILED(hr)) {
        return hr;
    }
    if (left->vt == VT_NULL || right->vt == VT_NULL) {
        return VARCMP_NULL;
    }
    const bool leftText = left->vt == VT_BSTR;
    const bool rightText = right->vt == VT_BSTR;
    Number a;
    Number b;
    const bool leftNumber = NumberOf(*left, true, &a);
    const bool rightNumber = NumberOf(*right, true, &b);
    if (leftText || rightText) {
        // EMPTY reads as the empty text against a text; a text is greater than any number.
        const bool leftTextual = leftText || left->vt == VT_EMPTY;
        const bool rightTextual = rightText || right->vt == VT_EMPTY;
        if (leftTextual && rightTextual) {
            return ToVarCmp(CompareTexts(leftText ? left->bstrVal : nullptr,
                                         rightText ? right->bstrVal : nullptr, flags));
        }
        if (leftText && rightNumber) {
            return VARCMP_GT;
        }
        if (rightText && leftNumber) {
            return VARCMP_LT;
        }
        return DISP_E_TYPEMISMATCH;
    }
    if (leftNumber && rightNumber) {
        return ToVarCmp(CompareNumbers(a, b));
    }
    return DISP_E_TYPEMISMATCH;
}

namespace platform::com {

bool VariantValuesEqual(const VARIANT& a, const VARIANT& b) noexcept {
    if (a.vt == VT_NULL || b.vt == VT_NULL) {
        return a.vt == b.vt;
    }
    if (a.vt == VT_EMPTY || b.vt == VT_EMPTY) {
        return a.vt == b.vt;
    }
    if (a.vt == VT_BSTR || b.vt == VT_BSTR) {
        return a.vt == b.vt && BstrView(a.bstrVal) == BstrView(b.bstrVal);
    }
    Number x;
    Number y;
    if (!NumberOf(a, false, &x) || !NumberOf(b, false, &y)) {
        return false;
    }
    // NaN equals nothing here, as two doubles compare.
    if ((x.kind == Number::Kind::Floating && std::isnan(x.d)) ||
        (y.kind == Number::Kind::Floating && std::isnan(y.d))) {
        return false;
    }
    return CompareNumbers(x, y) == 0;
}

}  // namespace platform::com
