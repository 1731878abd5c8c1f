#pragma once

// The rules every VRP input loader shares for reading one row: names (blank texts count as missing, names
// compare after upper-casing only), the label that names a row in messages, and the quantity and
// specialty lists, whose items are separated by spaces.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"

#include "containers/HeapArray.h"
#include "containers/StringKeyHashTable.h"

namespace meridane {

// A value as a 32-bit integer or a double whatever its type, as the platform's conversion gives it: the
// fallback, or NaN, when it converts to none.
int32_t VariantAsInteger(const VARIANT& value, int32_t fallback) noexcept;
double VariantAsDouble(const VARIANT& value) noexcept;

// The string of a VT_BSTR value that holds a character other than white space; null otherwise.
BSTR NonBlankText(const VARIANT& value) noexcept;

// The NonBlankText of value, with its whole text upper-cased into upper (white space kept); null and an
// empty upper when there is none. False when upper cannot be had.
[[nodiscard]] bool ReadUpperCaseName(const VARIANT& value, HxCore::String* upper, BSTR* name) noexcept;

// `<field> = "<name>"` for a non-blank name (as read), else `ObjectID = <oid>`. False when the text
// cannot be had.
[[nodiscard]] bool FormatRowLabel(std::u16string_view nameField,
                                  const VARIANT& name,
                                  int32_t objectId,
                                  HxCore::String* label) noexcept;

// The items of a quantity text (split at single spaces, items trimmed, empty ones dropped) into
// components, which the call first sets to 0. *count becomes the item count; when it is not above the
// components' count every item must read whole as a number in the C locale ("." decimal point), else
// *count is -1. NaN never reads as a number. E_OUTOFMEMORY when the items cannot be had.
[[nodiscard]] HRESULT ParseQuantityList(std::u16string_view text,
                                        std::span<double> components,
                                        int32_t* count) noexcept;

// The ids of the upper-cased names of a specialty list, in order and with repeats, appended to the
// emptied ids; *count becomes the item count, or -1 at the first name the table does not hold (the ids
// found before it stay). E_OUTOFMEMORY when the items or ids cannot be had.
[[nodiscard]] HRESULT ParseSpecialtyNames(std::u16string_view upperText,
                                          const StringKeyHashTable<int32_t>& specialties,
                                          HeapArray<int32_t>* ids,
                                          int32_t* count) noexcept;

// What a list of route positions holds (a renewal's Sequences).
enum class SequenceListProblem {
    kNone,
    // A token without a number, or one outside the 32-bit range.
    kNonNumeric,
    kNotPositive,
    kDuplicate,
};

// The positions of a sequence text, split at spaces as the quantity lists are. Each item is read as a
// decimal integer after an optional sign, what follows the digits ignored ("4x" is 4); items are examined
// in order and the first bad one ends the examination with its problem. values holds the positions read
// before it. E_OUTOFMEMORY when the items or values cannot be had.
[[nodiscard]] HRESULT ParseSequenceList(std::u16string_view text,
                                        std::vector<int32_t>* values,
                                        SequenceListProblem* problem) noexcept;

}  // namespace meridane
