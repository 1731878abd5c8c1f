#pragma once

// The ids of the library's string-table messages, one named constant per text. The texts are in
// string_table.cpp; a localised table uses the same ids.

#include <cstdint>

namespace meridane {

// "The file is not a meridane configuration file."
inline constexpr uint16_t kMsgNotAConfigurationFile = 236;
inline constexpr uint16_t kMsgConfigurationParseError = 237;      // "%1(Line: %2!d!, Position: %3!d!)"
inline constexpr uint16_t kMsgOutOfMemory = 1042;                 // "Out of memory."
inline constexpr uint16_t kMsgInvalidArgument = 1052;             // "Invalid argument."
inline constexpr uint16_t kMsgUnexpectedError = 1054;             // "Unexpected error."
inline constexpr uint16_t kMsgUnableToConvertSolverInput = 1058;  // "Unable to convert solver input to ..."
inline constexpr uint16_t kMsgInvalidAttributeParameterName = 1131;  // "Attribute name [%1] or parameter ..."
inline constexpr uint16_t kMsgInvalidPointer = 1473;                 // "Invalid pointer."
// "The output geometry for "%1" in "%2" has no M values because the maximum M value is larger ..."
inline constexpr uint16_t kMsgOutputGeometryMaximumMTooLarge = 1488;
// "The output geometry for "%1" in "%2" has no M values because the Minimum M value is smaller ..."
inline constexpr uint16_t kMsgOutputGeometryMinimumMTooSmall = 1489;

}  // namespace meridane
