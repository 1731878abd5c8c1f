/*
 * Turns raw row values into names, numbers, labels and lists for the loaders. NonBlankText decides
 * what counts as a name, and both ReadUpperCaseName and FormatRowLabel build on it. The list
 * parsers split text at spaces and keep two kinds of trouble apart: a failed HRESULT means the
 * work could not be done, while bad content returns S_OK and is told through the count or the
 * problem. Callers must therefore check both.
 */
#include "vrp/solver/VRPRowRules.h"

#include <climits>
#include <cmath>
#include <cwctype>
#include <new>
#include <set>

#include "platform/com/bstr.h"
#include "platform/hxcore/delimited.h"
#include "platform/hxcore/variant.h"
#include "platform/text/numparse.h"

namespace meridane {

namespace {

constexpr std::u16string_view kListDelimiter = u" ";
constexpr const char16_t* kNamedRowLabel = u"%s = \"%s\"";
constexpr const char16_t* kObjectIdRowLabel = u"%s = %ld";
constexpr const char16_t* kObjectIdField = u"ObjectID";

}  // namespace

// The result points into value's own string, so it must not be freed and lasts only as long as
// value does. An empty string never enters the loop's body and gives null.
BSTR NonBlankText(const VARIANT& value) noexcept {
    if (value.vt != VT_BSTR || value.bstrVal == nullptr) {
        return nullptr;
    }
    for (const char16_t unit : platform::com::BstrView(value.bstrVal)) {
        if (!std::iswspace(static_cast<wint_t>(unit))) {
            return value.bstrVal;
        }
    }
    return nullptr;
}

bool ReadUpperCaseName(const VARIANT& value, HxCore::String* upper, BSTR* name) noexcept {
    *name = NonBlankText(value);
    // Cleared before the blank test, so a reused string does not keep the name of an earlier row.
    upper->Clear();
    if (!*name) {
        return true;
    }
    if (!upper->Assign(platform::com::BstrView(*name))) {
        return false;
    }
    upper->ToUpper();
    return true;
}

int32_t VariantAsInteger(const VARIANT& value, int32_t fallback) noexcept {
    HxCore::Variant converted;
    // A null does not convert and gives the fallback.
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_I4))) {
        return fallback;
    }
    return converted.lVal;
}

double VariantAsDouble(const VARIANT& value) noexcept {
    HxCore::Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_R8))) {
        // NaN fails every ordered comparison, so callers must test for it explicitly.
        return std::nan("");
    }
    return converted.dblVal;
}

bool FormatRowLabel(std::u16string_view nameField,
                    const VARIANT& name,
                    int32_t objectId,
                    HxCore::String* label) noexcept {
    if (const BSTR text = NonBlankText(name)) {
        return label->Format(kNamedRowLabel, nameField, platform::com::BstrView(text));
    }
    return label->Format(kObjectIdRowLabel, kObjectIdField, static_cast<long>(objectId));
}

HRESULT ParseQuantityList(std::u16string_view text, std::span<double> components, int32_t* count) noexcept {
    for (double& component : components) {
        component = 0.0;
    }
    HxCore::DelimitedList items;
    const HRESULT hr = items.Assign(text, kListDelimiter, true, true);
    if (FAILED(hr)) {
        return hr;
    }
    *count = items.Count();
    // Too many items is left to the caller to notice: "1 2 3" for two components gives a count of
    // 3, S_OK, and both components still 0.
    if (static_cast<size_t>(items.Count()) > components.size()) {
        return S_OK;
    }
    for (int32_t i = 0; i < items.Count(); ++i) {
        const std::u16string_view item = items[i];
        size_t consumed = 0;
        const double value = platform::text::ParseDoublePrefix(item, &consumed);
        // "5kg" is refused because only one of its three characters is consumed. Components read
        // before the bad item keep their values, so they mean nothing when the count is -1.
        if (consumed == 0 || consumed != item.size() || std::isnan(value)) {
            *count = -1;
            return S_OK;
        }
        components[static_cast<size_t>(i)] = value;
    }
    return S_OK;
}

// Does not upper-case anything itself: text in another case would miss the table's keys.
HRESULT ParseSpecialtyNames(std::u16string_view upperText,
                            const StringKeyHashTable<int32_t>& specialties,
                            HeapArray<int32_t>* ids,
                            int32_t* count) noexcept {
    ids->release();
    HxCore::DelimitedList items;
    HRESULT hr = items.Assign(upperText, kListDelimiter, true, true);
    if (FAILED(hr)) {
        return hr;
    }
    *count = items.Count();
    for (int32_t i = 0; i < items.Count(); ++i) {
        HxCore::String key;
        // The item is a view into the list, while the look-up takes a C string, so it is copied
        // first.
        if (!key.Assign(items[i])) {
            return E_OUTOFMEMORY;
        }
        int32_t id = -1;
        if (!specialties.find(key.c_str(), &id)) {
            *count = -1;
            return S_OK;
        }
        if (!ids->append(id)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

namespace {

// The leading integer of an item as "%ld" reads it: false without digits or outside the 32-bit range.
bool ReadLeadingInteger(std::u16string_view item, int32_t* value) noexcept {
    size_t i = 0;
    while (i < item.size() && std::iswspace(static_cast<wint_t>(item[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < item.size() && (item[i] == u'+' || item[i] == u'-')) {
        negative = item[i] == u'-';
        ++i;
    }
    const size_t first = i;
    int64_t magnitude = 0;
    // One more than INT32_MAX, so that the digits of -2147483648 pass. Stopping above it also
    // keeps magnitude from overflowing on a long run of digits.
    constexpr int64_t kLimit = int64_t{INT32_MAX} + 1;
    for (; i < item.size() && item[i] >= u'0' && item[i] <= u'9'; ++i) {
        magnitude = magnitude * 10 + (item[i] - u'0');
        if (magnitude > kLimit) {
            return false;
        }
    }
    // A lone sign or an item that starts with a letter has no digits.
    if (i == first) {
        return false;
    }
    const int64_t signedValue = negative ? -magnitude : magnitude;
    // Catches 2147483648 without a minus sign, which the loop lets through.
    if (signedValue > INT32_MAX || signedValue < INT32_MIN) {
        return false;
    }
    *value = static_cast<int32_t>(signedValue);
    return true;
}

}  // namespace

HRESULT ParseSequenceList(std::u16string_view text,
                          std::vector<int32_t>* values,
                          SequenceListProblem* problem) noexcept {
    values->clear();
    *problem = SequenceListProblem::kNone;
    HxCore::DelimitedList items;
    const HRESULT hr = items.Assign(text, kListDelimiter, true, true);
    if (FAILED(hr)) {
        return hr;
    }
    // The set and the vector can throw, and an exception leaving this noexcept function would end
    // the process.
    try {
        // The values seen, for the duplicate test in logarithmic time whatever the text's length.
        std::set<int32_t> seen;
        values->reserve(static_cast<size_t>(items.Count()));
        for (int32_t i = 0; i < items.Count(); ++i) {
            int32_t value = 0;
            if (!ReadLeadingInteger(items[i], &value)) {
                *problem = SequenceListProblem::kNonNumeric;
            } else if (value < 1) {
                *problem = SequenceListProblem::kNotPositive;
            } else if (!seen.insert(value).second) {
                *problem = SequenceListProblem::kDuplicate;
            }
            // "3 1 3" leaves 3 and 1 in values with kDuplicate. Duplicates go by the number read,
            // so "4 4x" is one too.
            if (*problem != SequenceListProblem::kNone) {
                return S_OK;
            }
            values->push_back(value);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace meridane
