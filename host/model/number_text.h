#pragma once

// Numbers in the network text formats and messages: the shortest text that reads back to the same double,
// and strict parsers over whole tokens, independent of the process locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// Appends the shortest round-trip text of the value ("1.5", "0.1", "1e-07", "-1").
void AppendNumber(std::string& text, double value);

std::string NumberText(double value);

// The whole token must be a decimal number (sign, digits, point, exponent); false otherwise, or for a value
// out of range, "inf" or "nan".
bool ParseDouble(std::string_view token, double* value) noexcept;

// The whole token must be a decimal integer within the 32-bit (64-bit) range.
bool ParseInt32(std::string_view token, int32_t* value) noexcept;

bool ParseInt64(std::string_view token, int64_t* value) noexcept;

}  // namespace host
