#pragma once

// Number texts independent of the process locale: "." is the only decimal point, there is no grouping, and
// hexadecimal forms, "inf" and "nan" are not numbers.
//
// The decimal grammar, after optional leading white space:
//   [+-] (digits [. [digits]] | . digits) [(e|E) [+-] digits]
// An exponent letter that no digit follows is not part of the number.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::text {

// The number at the start of text and the units it spans, leading white space included. consumed is 0 when
// text does not start with a number or when its value is beyond the double range (a value too small for a
// double reads as zero).
double ParseDoublePrefix(std::u16string_view text, size_t* consumed) noexcept;
double ParseDoublePrefix(std::string_view text, size_t* consumed) noexcept;

// The number at the start of text, or 0.0 when there is none: "abc" gives 0.0 and "2,5" gives 2.0.
double AsDouble(std::u16string_view text) noexcept;
double AsDouble(std::string_view text) noexcept;

// Whole texts in the decimal grammar above, without white space; false (value unchanged) when the text is
// anything else or its value is beyond the double range, too large or too small to be told from zero.
bool ParseDouble(std::string_view text, double& value) noexcept;

// The shortest text that reads back to the same double, "." as decimal point, the exponent written as
// "e-05" when that form is shorter; infinities and NaN give "inf", "-inf" and "nan".
std::string ValueToText(double value);
std::u16string ValueToUSString(double value);
// Appends the text of ValueToText to text, for writers of many numbers.
void AppendValueText(std::string& text, double value);

// Whole texts of decimal digits with an optional sign and no white space; false (value unchanged) when the
// text is anything else or out of range.
bool ParseInt32(std::u16string_view text, int32_t& value) noexcept;
bool ParseInt32(std::string_view text, int32_t& value) noexcept;
bool ParseUInt32(std::u16string_view text, uint32_t& value) noexcept;
bool ParseUInt32(std::string_view text, uint32_t& value) noexcept;
bool ParseInt64(std::string_view text, int64_t& value) noexcept;

}  // namespace platform::text

namespace platform::crt {

// wcstod over the grammar above. end receives the unit after the number, or text itself when nothing was
// read (no number, or a value beyond the double range, which then gives 0.0). A null text gives 0.0.
double wcstod(const char16_t* text, const char16_t** end) noexcept;

}  // namespace platform::crt
