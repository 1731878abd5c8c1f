#pragma once

// The ids of the library's string-table messages, one named constant per text. The texts are in
// string_table.cpp; a localised table uses the same ids.

#include <cstdint>

namespace meridane {

// "The file is not a meridane configuration file."
inline constexpr uint16_t kMsgNotAConfigurationFile = 236;
inline constexpr uint16_t kMsgConfigurationParseError = 237;  // "%1(Line: %2!d!, Position: %3!d!)"
// "Invalid argument.  TQContext cannot be null."
inline constexpr uint16_t kMsgNullContext = 238;
// "Invalid argument.  GPMessages cannot be null."
inline constexpr uint16_t kMsgNullMessages = 239;
// "Invalid argument.  IsPartialSolution cannot be null."
inline constexpr uint16_t kMsgNullIsPartialSolution = 240;
inline constexpr uint16_t kMsgLeftSide = 1021;                     // "Left Side"
inline constexpr uint16_t kMsgRightSide = 1022;                    // "Right Side"
inline constexpr uint16_t kMsgNoneCode = 1023;                     // "<None>"
inline constexpr uint16_t kMsgEitherSideOfVehicle = 1024;          // "Either side of vehicle"
inline constexpr uint16_t kMsgRightSideOfVehicle = 1025;           // "Right side of vehicle"
inline constexpr uint16_t kMsgLeftSideOfVehicle = 1026;            // "Left side of vehicle"
inline constexpr uint16_t kMsgStatusOk = 1027;                     // "OK"
inline constexpr uint16_t kMsgStatusNotLocated = 1029;             // "Not located"
inline constexpr uint16_t kMsgStatusElementNotLocated = 1031;      // "Network element not located"
inline constexpr uint16_t kMsgStatusElementNotTraversable = 1036;  // "Element not traversable"
inline constexpr uint16_t kMsgOutOfMemory = 1042;                  // "Out of memory."
inline constexpr uint16_t kMsgStatusInvalidFieldValues = 1043;     // "Invalid field values"
inline constexpr uint16_t kMsgStatusNotReached = 1044;             // "Not reached"
inline constexpr uint16_t kMsgStatusTimeWindowViolation = 1045;    // "Time window violation"
inline constexpr uint16_t kMsgInvalidArgument = 1052;              // "Invalid argument."
inline constexpr uint16_t kMsgUnexpectedError = 1054;              // "Unexpected error."
inline constexpr uint16_t kMsgUnableToConvertSolverInput = 1058;   // "Unable to convert solver input to ..."
inline constexpr uint16_t kMsgNegativeHierarchyLevelCount = 1091;  // "Negative hierarchy level count."
// "Hierarchy level must be greater than zero."
inline constexpr uint16_t kMsgHierarchyLevelNotPositive = 1093;
inline constexpr uint16_t kMsgHierarchySettingsError = 1094;  // "General error in hierarchy settings."
// "Max value for hierarchy level %d is less than one."
inline constexpr uint16_t kMsgHierarchyMaxValueBelowOne = 1095;
// "Num transitions to hierarchy level %d is less than one."
inline constexpr uint16_t kMsgHierarchyNumTransitionsBelowOne = 1096;
// "Max value is meaningless for a hierarchy level greater than or equal to the hierarchy level count."
inline constexpr uint16_t kMsgHierarchyMaxValueLevelTooHigh = 1097;
// "Num transitions is meaningless for a hierarchy level greater than or equal to the hierarchy level count."
inline constexpr uint16_t kMsgHierarchyNumTransitionsLevelTooHigh = 1098;
inline constexpr uint16_t kMsgSolverDoesNotUseHierarchy = 1109;      // "The %s does not use hierarchy"
inline constexpr uint16_t kMsgInvalidAttributeParameterName = 1131;  // "Attribute name [%1] or parameter ..."
inline constexpr uint16_t kMsgFalse = 1136;                          // "False"
inline constexpr uint16_t kMsgTrue = 1137;                           // "True"
inline constexpr uint16_t kMsgNoUTurn = 1398;                        // "No U-turn"
inline constexpr uint16_t kMsgRestriction = 1399;                    // "Restriction"
inline constexpr uint16_t kMsgScaledCost = 1400;                     // "Scaled Cost"
inline constexpr uint16_t kMsgAddedCost = 1401;                      // "Added Cost"
inline constexpr uint16_t kMsgInvalidPointer = 1473;                 // "Invalid pointer."
// "This method has been deprecated and should no longer be used."
inline constexpr uint16_t kMsgDeprecatedMethod = 1475;
// "The output geometry for "%1" in "%2" has no M values because the maximum M value is larger ..."
inline constexpr uint16_t kMsgOutputGeometryMaximumMTooLarge = 1488;
// "The output geometry for "%1" in "%2" has no M values because the Minimum M value is smaller ..."
inline constexpr uint16_t kMsgOutputGeometryMinimumMTooSmall = 1489;
inline constexpr uint16_t kMsgStatusNotLocatedOnClosest = 1503;  // "Not located on closest"

}  // namespace meridane
