#pragma once

// The ids of the library's string-table messages, one named constant per text. The texts are in
// string_table.cpp; a localised table uses the same ids.

#include <cstdint>

namespace meridane {

inline constexpr uint16_t kMsgOutOfMemory = 1042;                 // "Out of memory."
inline constexpr uint16_t kMsgInvalidArgument = 1052;             // "Invalid argument."
inline constexpr uint16_t kMsgUnexpectedError = 1054;             // "Unexpected error."
inline constexpr uint16_t kMsgUnableToConvertSolverInput = 1058;  // "Unable to convert solver input to ..."
inline constexpr uint16_t kMsgInvalidPointer = 1473;              // "Invalid pointer."
inline constexpr uint16_t kMsgInvalidAttributeParameterName = 1131;  // "Attribute name [%1] or parameter ..."

}  // namespace meridane
