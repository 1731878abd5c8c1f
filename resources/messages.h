#pragma once

// The ids of the library's string-table messages, one named constant per text. The texts are in
// string_table.cpp; a localised table uses the same ids.

#include <cstdint>

namespace meridane {

// "Cache statistics: performed %1!d! solves, used %2!d! pages, fetched %3!d! pages, dropped %4!d! pages, ..."
inline constexpr uint16_t kMsgCacheStatistics = 205;
inline constexpr uint16_t kMsgLocationUnlocated = 206;  // "Location "%1" in "%2" is unlocated."
// "Location "%1" in "%2" is on a non-traversable network element position."
inline constexpr uint16_t kMsgLocationNotTraversable = 207;
// "The file is not a meridane configuration file."
inline constexpr uint16_t kMsgNotAConfigurationFile = 236;
inline constexpr uint16_t kMsgConfigurationParseError = 237;  // "%1(Line: %2!d!, Position: %3!d!)"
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
inline constexpr uint16_t kMsgInvalidAttributeParameterName = 1131;  // "Attribute name [%1] or parameter ..."
// "Location "%1" in "%2" does not have a corresponding network element. The network dataset needs to be ..."
inline constexpr uint16_t kMsgLocationWithoutElement = 1133;
inline constexpr uint16_t kMsgFalse = 1136;                          // "False"
inline constexpr uint16_t kMsgTrue = 1137;                           // "True"
inline constexpr uint16_t kMsgOidDisplayName = 1390;                 // "OID %1"
// "Location "%1" in "%2" could not be reached on the network."
inline constexpr uint16_t kMsgLocationNotReached = 1394;
inline constexpr uint16_t kMsgNoUTurn = 1398;                        // "No U-turn"
inline constexpr uint16_t kMsgRestriction = 1399;                    // "Restriction"
inline constexpr uint16_t kMsgScaledCost = 1400;                     // "Scaled Cost"
inline constexpr uint16_t kMsgAddedCost = 1401;                      // "Added Cost"
inline constexpr uint16_t kMsgInvalidPointer = 1473;                 // "Invalid pointer."
// "The output geometry for "%1" in "%2" has no M values because the maximum M value is larger ..."
inline constexpr uint16_t kMsgOutputGeometryMaximumMTooLarge = 1488;
// "The output geometry for "%1" in "%2" has no M values because the Minimum M value is smaller ..."
inline constexpr uint16_t kMsgOutputGeometryMinimumMTooSmall = 1489;
inline constexpr uint16_t kMsgStatusNotLocatedOnClosest = 1503;  // "Not located on closest"

}  // namespace meridane
