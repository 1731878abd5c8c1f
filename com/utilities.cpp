/*
 * Creates host objects, converts VARIANT values, compares texts and objects, and searches a
 * parameter list. Conversions run through VariantToText: two wrappers pin its flags, one of them
 * its locale too, and CoerceVariantType adds the null rules and the solver error. Only VT_DATE to
 * VT_BSTR leaves the system conversion, for DateToText. Results go out through the caller's
 * pointers, while local ComPtr and HxCore holders release what an early return abandons.
 */
#include "com/utilities.h"

#include <string>

#include "host/interfaces/network.h"
#include "platform/com/bstr.h"
#include "platform/com/oledate.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/locale/locale.h"
#include "platform/text/case.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "resources/messages.h"

namespace meridane {

namespace {

constexpr HRESULT kConversionFailed = MakeHResult(0x8004502Eu);
constexpr int kLocaleTextCapacity = 100;
// Dates before 1601 are converted plainly, as the locale formatting calls do not take them.
constexpr DATE kFirstFormattedDate = -109205.0;

// Replaces destination's value by a new BSTR of text; destination is unchanged on failure.
HRESULT StoreText(VARIANT* destination, std::u16string_view text) noexcept {
    HxCore::Variant copy(text);
    if (copy.Type() != VT_BSTR) {
        return E_OUTOFMEMORY;
    }
    // The caller's value is replaced, as a conversion into destination replaces it.
    const HRESULT hr = VariantClear(destination);
    if (FAILED(hr)) {
        return hr;
    }
    return copy.Detach(destination);
}

// Tries the cases in order: out of range, before 1601, then a date with an optional time. With
// default US English formats 2.0 becomes "1/1/1900" and 2.5 becomes "1/1/1900 12:00:00 PM".
HRESULT DateToText(VARIANT* destination, const VARIANT* source, LCID lcid, USHORT flags) noexcept {
    // Read first, because source may be destination, whose value StoreText clears.
    const DATE value = source->date;
    if (value <= platform::oledate::kMinDate || value >= platform::oledate::kMaxDate) {
        return StoreText(destination, kUnrepresentableDateText);
    }
    if (value < kFirstFormattedDate) {
        return VariantChangeTypeEx(destination, source, lcid, flags, VT_BSTR);
    }
    SYSTEMTIME time{};
    if (!VariantTimeToSystemTime(value, &time)) {
        return E_FAIL;
    }
    OLECHAR localeName[kLocaleTextCapacity];
    if (LCIDToLocaleName(lcid, localeName, kLocaleTextCapacity, 0) == 0) {
        return E_INVALIDARG;
    }
    OLECHAR date[kLocaleTextCapacity];
    // The returned length counts the terminator: "1/1/1900" returns 9 and the view keeps 8
    // characters. Zero means failure.
    const int dateLength = GetDateFormatEx(localeName, 0, &time, nullptr, date, kLocaleTextCapacity, nullptr);
    if (dateLength == 0) {
        return E_FAIL;
    }
    std::u16string_view dateText(date, static_cast<size_t>(dateLength - 1));
    if (time.wHour == 0 && time.wMinute == 0 && time.wSecond == 0) {
        return StoreText(destination, dateText);
    }
    OLECHAR clock[kLocaleTextCapacity];
    const int clockLength = GetTimeFormatEx(localeName, 0, &time, nullptr, clock, kLocaleTextCapacity);
    if (clockLength == 0) {
        return E_FAIL;
    }
    // Each part has at most 99 characters without its terminator, so 99 + 1 + 99 = 199 fits in the
    // 200.
    OLECHAR joined[2 * kLocaleTextCapacity];
    size_t length = 0;
    for (char16_t unit : dateText) {
        joined[length++] = unit;
    }
    joined[length++] = u' ';
    for (int i = 0; i < clockLength - 1; ++i) {
        joined[length++] = clock[i];
    }
    return StoreText(destination, std::u16string_view(joined, length));
}

}  // namespace

// Asks for IUnknown first because OleRun works on that, and queries for iid only after OleRun
// succeeded. The local pointer drops its reference on return, so the caller owns the one from
// QueryInterface.
HRESULT CreateRunningInstance(REFCLSID clsid, REFIID iid, void** object) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    ComPtr<IUnknown> unknown;
    HRESULT hr = HxCreateInstance(clsid, nullptr, kHostClassContext, IID_IUnknown,
                                  reinterpret_cast<void**>(unknown.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    hr = OleRun(unknown.Get());
    if (FAILED(hr)) {
        return hr;
    }
    hr = unknown->QueryInterface(iid, object);
    if (FAILED(hr)) {
        *object = nullptr;
    }
    return hr;
}

HRESULT CoerceVariantType(VARIANT* value, VARTYPE expected) noexcept {
    if (!value) {
        return E_POINTER;
    }
    if (value->vt == VT_EMPTY) {
        // VT_EMPTY owns nothing, so changing the tag alone is enough.
        value->vt = VT_NULL;
        return S_OK;
    }
    if (value->vt == VT_NULL || value->vt == expected) {
        return S_OK;
    }
    // Converting in place works because source may equal destination. The invariant locale reads
    // the text "1.5" as 1.5 whatever the user's settings. The conversion's own failure code gives
    // way to kConversionFailed.
    if (FAILED(VariantToTextNoFlags(value, value, LOCALE_INVARIANT, 0, expected))) {
        ClearSolverError();
        return RaiseSolverErrorById(kConversionFailed, kMsgUnableToConvertSolverInput, &IID_ITQSolver);
    }
    return S_OK;
}

HRESULT VariantToText(
    VARIANT* destination, const VARIANT* source, LCID lcid, USHORT flags, VARTYPE vt) noexcept {
    if (!destination || !source) {
        return E_INVALIDARG;
    }
    if (vt == VT_BSTR && source->vt == VT_DATE) {
        return DateToText(destination, source, lcid, flags);
    }
    return VariantChangeTypeEx(destination, source, lcid, flags, vt);
}

HRESULT VariantToTextNoFlags(
    VARIANT* destination, const VARIANT* source, LCID lcid, USHORT, VARTYPE vt) noexcept {
    return VariantToText(destination, source, lcid, 0, vt);
}

HRESULT VariantDateToText(VARIANT* destination, const VARIANT* source, LCID, USHORT, VARTYPE vt) noexcept {
    return VariantToText(destination, source, LOCALE_USER_DEFAULT, 0, vt);
}

int CompareBStrNoCase(BSTR a, BSTR b) noexcept {
    const std::u16string_view left = platform::com::BstrView(a);
    const std::u16string_view right = platform::com::BstrView(b);
    // Settles the cases with an empty side before the real comparison: null against "a" gives -1,
    // the reverse 1, and null against "" 0.
    if (left.empty() || right.empty()) {
        return left.empty() ? (right.empty() ? 0 : -1) : 1;
    }
    return platform::text::CompareNoCase(left, right);
}

// Sets the outs to their not-found values, then walks the list by index up to the first match.
// S_OK alone does not mean a match, since an exhausted list returns it too. On a match the caller
// owns the name and must free it. An error on one element ends the search, even if a later one
// would match.
HRESULT FindParameterValueByUsage(IUnknown* attribute, BSTR* name, double* value) noexcept {
    if (!name || !value) {
        return E_POINTER;
    }
    *name = nullptr;
    *value = -1.0;
    if (!attribute) {
        return E_POINTER;
    }
    ComPtr<IParameterizedAttribute> parameterized;
    HRESULT hr = attribute->QueryInterface(IID_PPV_ARGS(parameterized.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IAttributeParameterList> parameters;
    hr = parameterized->get_Parameters(parameters.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // A successful call that yields no list counts as no match.
    if (!parameters) {
        return S_OK;
    }
    LONG count = 0;
    hr = parameters->get_Count(&count);
    if (FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        hr = parameters->get_Element(i, element.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (!element) {
            return E_UNEXPECTED;
        }
        ComPtr<IAttributeParameter> parameter;
        hr = element->QueryInterface(IID_PPV_ARGS(parameter.GetAddressOf()));
        if (FAILED(hr)) {
            return hr;
        }
        LONG usage = 0;
        hr = parameter->get_UsageType(&usage);
        if (FAILED(hr)) {
            return hr;
        }
        if (usage != kParameterUsageRestrictionFactor) {
            continue;
        }
        // The outs are written only once everything was read.
        HxCore::BString found;
        hr = parameter->get_Name(&found);
        if (FAILED(hr)) {
            return hr;
        }
        HxCore::Variant stored;
        hr = parameter->get_Value(&stored);
        if (FAILED(hr)) {
            return hr;
        }
        // A value that cannot become a double is no error: the name is still returned, with -1.0
        // beside it.
        if (!stored.IsEmptyOrNull() && SUCCEEDED(stored.ChangeType(VT_R8, LOCALE_USER_DEFAULT, 0))) {
            *value = stored.dblVal;
        }
        *name = found.Detach();
        return S_OK;
    }
    return S_OK;
}

// COM promises a stable pointer only for IUnknown. Other interface pointers to one object may
// differ, so comparing a and b directly could miss a match.
bool IsSameComObject(IUnknown* a, IUnknown* b) noexcept {
    ComPtr<IUnknown> left;
    ComPtr<IUnknown> right;
    return SUCCEEDED(a->QueryInterface(IID_PPV_ARGS(left.GetAddressOf()))) &&
           SUCCEEDED(b->QueryInterface(IID_PPV_ARGS(right.GetAddressOf()))) && left.Get() == right.Get();
}

}  // namespace meridane
