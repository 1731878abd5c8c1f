#pragma once

// The ids of the library's string-table messages, one named constant per text. The texts are in
// string_table.cpp; a localised table uses the same ids.

#include <cstdint>

namespace meridane {

inline constexpr uint16_t kMsgUnableToFindAttribute = 203;      // "Unable to find attribute %s."
inline constexpr uint16_t kMsgInvalidAttributeUsageType = 204;  // "Invalid attribute usage type for %s."
// "Cache statistics: performed %1!d! solves, used %2!d! pages, fetched %3!d! pages, dropped %4!d! pages, ..."
inline constexpr uint16_t kMsgCacheStatistics = 205;
inline constexpr uint16_t kMsgLocationUnlocated = 206;  // "Location "%1" in "%2" is unlocated."
// "Location "%1" in "%2" is on a non-traversable network element position."
inline constexpr uint16_t kMsgLocationNotTraversable = 207;
inline constexpr uint16_t kMsgNoRouteBetweenLocations =
    210;  // "No route from location "%1" to location "%2"."
// "The restriction attribute "%1" has an attribute parameter "%2" with a neutral value of one.  The sol..."
inline constexpr uint16_t kMsgRestrictionParameterNeutralValue = 211;
inline constexpr uint16_t kMsgFieldMissing = 213;          // "Field %1 missing in %2."
inline constexpr uint16_t kMsgNoAccumulationRanges = 218;  // "No accumulation ranges were provided."
// "The network partition attribute must be of type integer."
inline constexpr uint16_t kMsgPartitionAttributeNotInteger = 219;
// "There is insufficient available memory to make allocation polygons."
inline constexpr uint16_t kMsgAllocationPolygonsOutOfMemory = 220;
inline constexpr uint16_t kMsgUnableToCreateTin = 221;  // "Unable to create TIN."
// "One of the network sources is not a feature class."
inline constexpr uint16_t kMsgSourceNotFeatureClass = 222;
// "The network dataset has no edge elements. It may be unbuilt."
inline constexpr uint16_t kMsgNoEdgeElements = 223;
inline constexpr uint16_t kMsgNoNetwork = 224;  // "There is no network."
// "Time windows can only be used with a time-based impedance attribute."
inline constexpr uint16_t kMsgTimeWindowsNeedTimeImpedance = 225;
// "Location "%1" in "%2" has a time window with start value later than end value."
inline constexpr uint16_t kMsgTimeWindowStartAfterEnd = 226;
// "No route from first location "%s" to all other locations."
inline constexpr uint16_t kMsgFirstStopReachesNoStop = 227;
// "%1!d! location(s) in "%2" are valid.  Need at least %3!d! valid location(s)."
inline constexpr uint16_t kMsgTooFewValidLocations = 229;
// "Invalid value in field %1 while loading %2 (ObjectID %3!d!)."
inline constexpr uint16_t kMsgInvalidFieldValue = 234;
inline constexpr uint16_t kMsgInvalidContext = 235;  // "Invalid context."
// "The file is not a meridane configuration file."
inline constexpr uint16_t kMsgNotAConfigurationFile = 236;
inline constexpr uint16_t kMsgConfigurationParseError = 237;  // "%1(Line: %2!d!, Position: %3!d!)"
// "Invalid argument.  TQContext cannot be null."
inline constexpr uint16_t kMsgNullContext = 238;
// "Invalid argument.  GPMessages cannot be null."
inline constexpr uint16_t kMsgNullMessages = 239;
// "Invalid argument.  IsPartialSolution cannot be null."
inline constexpr uint16_t kMsgNullIsPartialSolution = 240;
inline constexpr uint16_t kMsgRouteSolverDisplayName = 1002;  // "Route"
inline constexpr uint16_t kMsgClassStops = 1003;              // "Stops"
inline constexpr uint16_t kMsgClassRoutes = 1004;             // "Routes"
inline constexpr uint16_t kMsgClassPointBarriers = 1005;      // "Point Barriers"
// "Cannot preserve first location "%1" in "%2" because it is invalid."
inline constexpr uint16_t kMsgCannotPreserveFirstStop = 1007;
inline constexpr uint16_t kMsgClassClosestFacilityFacilities = 1008;  // "Facilities"
// "For route "%1", cannot preserve first location "%2" in "%3" because it is invalid."
inline constexpr uint16_t kMsgCannotPreserveFirstStopOfRoute = 1009;
inline constexpr uint16_t kMsgClassIncidents = 1010;              // "Incidents"
inline constexpr uint16_t kMsgClassClosestFacilityRoutes = 1011;  // "Routes"
// "Cannot preserve last location "%1" in "%2" because it is invalid."
inline constexpr uint16_t kMsgCannotPreserveLastStop = 1012;
// "For route "%1", cannot preserve last location "%2" in "%3" because it is invalid."
inline constexpr uint16_t kMsgCannotPreserveLastStopOfRoute = 1013;
// "Multi-day route found.  All stop time windows are interpreted to be for the first day."
inline constexpr uint16_t kMsgMultiDayRoute = 1014;
inline constexpr uint16_t kMsgClassOrigins = 1015;       // "Origins"
inline constexpr uint16_t kMsgClassDestinations = 1016;  // "Destinations"
inline constexpr uint16_t kMsgClassODLines = 1017;       // "Lines"
// "Multi-day route for "%s".  All stop time windows are interpreted to be for the first day."
inline constexpr uint16_t kMsgMultiDayRouteOf = 1018;
// "Failure while working with internal OD cost matrix problem instance."
inline constexpr uint16_t kMsgInternalODSolveFailed = 1019;
inline constexpr uint16_t kMsgNoRouteBetweenAllStops = 1020;       // "No route between all valid stops."
inline constexpr uint16_t kMsgLeftSide = 1021;                     // "Left Side"
inline constexpr uint16_t kMsgRightSide = 1022;                    // "Right Side"
inline constexpr uint16_t kMsgNoneCode = 1023;                     // "<None>"
inline constexpr uint16_t kMsgEitherSideOfVehicle = 1024;          // "Either side of vehicle"
inline constexpr uint16_t kMsgRightSideOfVehicle = 1025;           // "Right side of vehicle"
inline constexpr uint16_t kMsgLeftSideOfVehicle = 1026;            // "Left side of vehicle"
inline constexpr uint16_t kMsgStatusOk = 1027;                     // "OK"
inline constexpr uint16_t kMsgClosestFacilityDisplayName = 1028;   // "Closest Facility"
inline constexpr uint16_t kMsgStatusNotLocated = 1029;             // "Not located"
inline constexpr uint16_t kMsgServiceAreaDisplayName = 1030;       // "Service Area"
inline constexpr uint16_t kMsgStatusElementNotLocated = 1031;      // "Network element not located"
inline constexpr uint16_t kMsgODCostMatrixDisplayName = 1032;      // "OD Cost Matrix"
inline constexpr uint16_t kMsgClassServiceAreaPolygons = 1033;     // "Polygons"
inline constexpr uint16_t kMsgStatusElementNotTraversable = 1036;  // "Element not traversable"
inline constexpr uint16_t kMsgClassServiceAreaLines = 1037;        // "Lines"
inline constexpr uint16_t kMsgWritingPolygonsFor = 1039;           // "Writing "%1" for "%2""
// "All network edges were excluded from line/polygon generation for "%1" in "%2"."
inline constexpr uint16_t kMsgAllEdgesExcluded = 1040;
inline constexpr uint16_t kMsgWritingPolygons = 1041;             // "Writing "%s""
inline constexpr uint16_t kMsgOutOfMemory = 1042;                 // "Out of memory."
inline constexpr uint16_t kMsgStatusInvalidFieldValues = 1043;    // "Invalid field values"
inline constexpr uint16_t kMsgStatusNotReached = 1044;            // "Not reached"
inline constexpr uint16_t kMsgStatusTimeWindowViolation = 1045;   // "Time window violation"
inline constexpr uint16_t kMsgClassServiceAreaFacilities = 1046;  // "Facilities"
inline constexpr uint16_t kMsgAllFacilities = 1048;               // "all facilities"
inline constexpr uint16_t kMsgLocationUnreached = 1049;           // "Location "%s" was unreached."
// "For route "%1", location "%2" was unreached."
inline constexpr uint16_t kMsgLocationOfRouteUnreached = 1050;
inline constexpr uint16_t kMsgComputingServiceArea = 1051;  // "Computing service area"
inline constexpr uint16_t kMsgInvalidArgument = 1052;       // "Invalid argument."
inline constexpr uint16_t kMsgSolveCancelled = 1053;        // "Solve operation cancelled by user."
inline constexpr uint16_t kMsgUnexpectedError = 1054;       // "Unexpected error."
// "No route from first location "%1" to last location "%2"."
inline constexpr uint16_t kMsgNoRouteFirstToLast = 1055;
inline constexpr uint16_t kMsgInvalidLocationsDetected = 1056;    // "Invalid locations detected."
inline constexpr uint16_t kMsgUnableToConvertSolverInput = 1058;  // "Unable to convert solver input to ..."
inline constexpr uint16_t kMsgNoFacilitiesFoundFor = 1060;        // "No "%1" found for "%2" in "%3"."
inline constexpr uint16_t kMsgNoLinesFoundFor = 1061;             // "No "%1" found for "%2" in "%3"."
inline constexpr uint16_t kMsgInvalidBreakValues = 1062;          // "Invalid break values."
// "There is insufficient available memory to make the route shape."
inline constexpr uint16_t kMsgRouteShapeOutOfMemory = 1063;
// "Solve context must be bound to a Network Dataset."
inline constexpr uint16_t kMsgSolveContextMustBeBound = 1064;
// "The network dataset does not have any line feature classes. Add a line feature class and build the n..."
inline constexpr uint16_t kMsgNoLineFeatureClasses = 1065;
// "Location "%1" in "%2" has a time window start value without date."
inline constexpr uint16_t kMsgTimeWindowStartWithoutDate = 1066;
// "Location "%1" in "%2" has a time window end value without date."
inline constexpr uint16_t kMsgTimeWindowEndWithoutDate = 1067;
// "For route "%1", location "%2" in "%3" has a time window with dates but location "%4" does not hav..."
inline constexpr uint16_t kMsgMixedDatedTimeWindowsOfRoute = 1068;
// "Location "%1" in "%2" has a time window with dates but location "%3" does not have dates."
inline constexpr uint16_t kMsgMixedDatedTimeWindows = 1069;
inline constexpr uint16_t kMsgNoValidRouteInput = 1070;  // ""%s" does not contain valid input for any route."
// "Location "%1" in "%2" has a time window start value before Jan. 1, 1970."
inline constexpr uint16_t kMsgTimeWindowStartBefore1970 = 1071;
// "Location "%1" in "%2" has a time window end value before Jan. 1, 1970."
inline constexpr uint16_t kMsgTimeWindowEndBefore1970 = 1072;
// "Route "%1" does not have a start date but location "%2" in "%3" has a time window with dates."
inline constexpr uint16_t kMsgRouteWithoutStartDateOfRoute = 1073;
// "Route does not have a start date but location "%1" in "%2" has a time window with dates."
inline constexpr uint16_t kMsgRouteWithoutStartDate = 1074;
inline constexpr uint16_t kMsgNoSolutionFound = 1075;  // "No solution found."
// "No route for "%1" from location "%2" to location "%3"."
inline constexpr uint16_t kMsgNoRouteBetweenLocationsOfRoute = 1076;
inline constexpr uint16_t kMsgNeedTwoValidStops = 1081;  // "Need at least 2 valid stops."
// "Need at least 2 valid stops for route "%s"."
inline constexpr uint16_t kMsgNeedTwoValidStopsForRoute = 1082;
// "No route for "%s" between all valid stops."
inline constexpr uint16_t kMsgNoRouteBetweenAllStopsOfRoute = 1084;
// "No route for "%1" from first location "%2" to last location "%3"."
inline constexpr uint16_t kMsgNoRouteFirstToLastOfRoute = 1085;
// "No route for "%1" from first location "%2" to all other locations."
inline constexpr uint16_t kMsgFirstStopOfRouteReachesNoStop = 1086;
// "No route to last location "%s" from all other locations."
inline constexpr uint16_t kMsgNoStopReachesLastStop = 1087;
// "No route for "%1" to last location "%2" from all other locations."
inline constexpr uint16_t kMsgNoStopReachesLastStopOfRoute = 1088;
// "Unable to perform the requested operation on the solver because the input network context was create..."
inline constexpr uint16_t kMsgContextOfAnotherSolver = 1089;
inline constexpr uint16_t kMsgNegativeHierarchyLevelCount = 1091;  // "Negative hierarchy level count."
// "Cannot use hierarchy when the hierarchy level count is zero."
inline constexpr uint16_t kMsgHierarchyLevelCountZero = 1092;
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
// "Max value for hierarchy level %1!d! is smaller than or equal to max value for hierarchy level %2!d!."
inline constexpr uint16_t kMsgHierarchyMaxValueNotIncreasing = 1099;
// "The time windows of all valid locations in "%s" do not have dates.  These time windows are interp..."
inline constexpr uint16_t kMsgUndatedTimeWindows = 1100;
inline constexpr uint16_t kMsgRouteStartBefore1970 = 1101;  // "Route start time is before Jan. 1, 1970."
inline constexpr uint16_t kMsgUnnamedLocation = 1102;       // "Unnamed (ObjectID = %d)"
// "Insufficient number of valid locations in "%1" or "%2"."
inline constexpr uint16_t kMsgInsufficientFacilitiesOrIncidents = 1103;
// "Insufficient number of valid locations in "%1" or "%2"."
inline constexpr uint16_t kMsgInsufficientValidLocations = 1104;
inline constexpr uint16_t kMsgInsufficientValidLocationsIn =
    1105;  // "Insufficient number of valid locations in "%s"."
// "For route "%1", the time windows of all valid locations in "%2" do not have dates.  These time wi..."
inline constexpr uint16_t kMsgUndatedTimeWindowsOfRoute = 1106;
// "The OD Cost Matrix solver only supports no line shape or straight line shape"
inline constexpr uint16_t kMsgODLineShapeNotSupported = 1107;
// "The Service Area solver only supports no line shape, true line shape or true line shape with measure"
inline constexpr uint16_t kMsgServiceAreaLineShapeNotSupported = 1108;
inline constexpr uint16_t kMsgSolverDoesNotUseHierarchy = 1109;  // "The %s does not use hierarchy"
inline constexpr uint16_t kMsgComputing = 1110;                  // "Computing "%s""
inline constexpr uint16_t kMsgComputingFor = 1111;               // "Computing "%1" for "%2""
inline constexpr uint16_t kMsgWritingRouteShapes = 1112;         // "Writing "%s""
inline constexpr uint16_t kMsgComputingRoutesFor = 1113;         // "Computing "%1" for "%2""
inline constexpr uint16_t kMsgWritingRoutes = 1114;              // "Writing "%s""
inline constexpr uint16_t kMsgComputingSourceFor = 1115;         // "Computing "%1" for "%2""
inline constexpr uint16_t kMsgWritingClass = 1116;               // "Writing "%s""
inline constexpr uint16_t kMsgComputingServiceAreaFor = 1117;    // "Computing service area for "%s""
inline constexpr uint16_t kMsgWritingClassFor = 1118;            // "Writing "%1" for "%2""
inline constexpr uint16_t kMsgWritingServiceAreaClass = 1119;    // "Writing "%s""
inline constexpr uint16_t kMsgBuildingFor = 1120;                // "Building "%1" for "%2""
inline constexpr uint16_t kMsgBuildingClass = 1121;              // "Building "%s""
inline constexpr uint16_t kMsgTrimmingClassFor = 1122;           // "Trimming "%1" for "%2""
inline constexpr uint16_t kMsgTrimmingClass = 1123;              // "Trimming "%s""
inline constexpr uint16_t kMsgInferringEdgeGeometry = 1124;      // "Inferring traversed edge geometry"
inline constexpr uint16_t kMsgProcessingOf = 1125;               // "Processing "%1" (%2!d! of %3!d!)"
// "The delay impedance of "%1" in "%2" exceeds the cutoff impedance."
inline constexpr uint16_t kMsgDelayExceedsCutoff = 1126;
// "The solver could not generate the geometry for one or more features in "%s". The network dataset needs
// ..."
inline constexpr uint16_t kMsgRouteGeometryNotGenerated = 1127;
// "One or more "%1" has an empty geometry due to an empty geometry in "%2"."
inline constexpr uint16_t kMsgEmptyGeometryInOutput = 1128;
// "No output options have been set on the service area solver.  The solver must return polygons, lines or..."
inline constexpr uint16_t kMsgServiceAreaNoOutput = 1130;
inline constexpr uint16_t kMsgInvalidAttributeParameterName = 1131;  // "Attribute name [%1] or parameter ..."
// "Unable to set the attribute parameter value on the network dataset for "%1 : %2""
inline constexpr uint16_t kMsgUnableToSetAttributeParameterValue = 1132;
// "Location "%1" in "%2" does not have a corresponding network element. The network dataset needs to be ..."
inline constexpr uint16_t kMsgLocationWithoutElement = 1133;
// "No polygon or line output options have been set on the service area solver."
inline constexpr uint16_t kMsgServiceAreaNoPolygonOrLineOutput = 1134;
// "ITQResult.Initialize has been deprecated and should not be called.  Use ITQResult2.Create instead."
inline constexpr uint16_t kMsgResultInitializeDeprecated = 1135;
inline constexpr uint16_t kMsgFalse = 1136;              // "False"
inline constexpr uint16_t kMsgTrue = 1137;               // "True"
inline constexpr uint16_t kMsgDepotVisitStart = 1138;    // "Start"
inline constexpr uint16_t kMsgDepotVisitEnd = 1139;      // "End"
inline constexpr uint16_t kMsgDepotVisitRenewal = 1140;  // "Renewal"
inline constexpr uint16_t kMsgOrderRuleExclude = 1141;   // "Exclude"
inline constexpr uint16_t kMsgOrderRulePreserveRouteAndSequence =
    1142;                                                     // "Preserve route and relative sequence"
inline constexpr uint16_t kMsgOrderRulePreserveRoute = 1143;  // "Preserve route"
inline constexpr uint16_t kMsgOrderRuleOverride = 1144;       // "Override"
inline constexpr uint16_t kMsgRouteRuleExclude = 1145;        // "Exclude"
inline constexpr uint16_t kMsgRouteRuleInclude = 1146;        // "Include"
inline constexpr uint16_t kMsgSeedPointStatic = 1147;         // "Static"
inline constexpr uint16_t kMsgSeedPointDynamic = 1148;        // "Dynamic"
inline constexpr uint16_t kMsgVRPDisplayName = 1150;          // "Vehicle Routing Problem"
inline constexpr uint16_t kMsgUnitsNotTimeBased = 1151;       // "Input attribute units are not time-based."
inline constexpr uint16_t kMsgUnitsNotDistanceBased =
    1152;  // "Input attribute units are not distance-based."
// "Impedance attribute is not time-based."
inline constexpr uint16_t kMsgImpedanceNotTimeBased = 1153;
// "The VRP solver supports only one accumulate attribute."
inline constexpr uint16_t kMsgOneAccumulateAttributeOnly = 1154;
// "Accumulate attribute is not distance-based."
inline constexpr uint16_t kMsgAccumulateNotDistanceBased = 1155;
// "No OD cost matrix is specified."
inline constexpr uint16_t kMsgNoODCostMatrix = 1157;
// "Both internal and external OD cost matrices are specified."
inline constexpr uint16_t kMsgBothODCostMatrices = 1158;
inline constexpr uint16_t kMsgDefaultDateBefore1970 = 1159;  // "DefaultDate value is before Jan. 1, 1970."
inline constexpr uint16_t kMsgDefaultDateAfter9999 = 1160;   // "DefaultDate value is after Dec. 31, 9999."
// "Only no-line shape or straight-line shape can be used with an external OD cost matrix."
inline constexpr uint16_t kMsgExternalMatrixTrueShape = 1161;
inline constexpr uint16_t kMsgCapacityCountNotPositive = 1162;  // "Capacity count must be positive."
// "Penalty factor for time window violations must be zero or positive."
inline constexpr uint16_t kMsgTimeWindowPenaltyNegative = 1163;
// "Penalty factor for time window violations cannot be greater than one billion."
inline constexpr uint16_t kMsgTimeWindowPenaltyTooLarge = 1164;
// "Invalid input in the TQ classes."
inline constexpr uint16_t kMsgInvalidTQInput = 1165;
// "%s class is empty."
inline constexpr uint16_t kMsgDepotsClassEmpty = 1166;
// "%s class is empty."
inline constexpr uint16_t kMsgRoutesClassEmpty = 1167;
// "%s class is empty."
inline constexpr uint16_t kMsgOrdersClassEmpty = 1168;
// "No valid %s."
inline constexpr uint16_t kMsgNoValidRoutes = 1169;
// "No valid %s."
inline constexpr uint16_t kMsgNoValidOrders = 1170;
// "Insufficient valid input in the TQ classes."
inline constexpr uint16_t kMsgInsufficientTQInput = 1171;
// "%1, %2, %3 and %4 contain a mixture of time windows with dates and time windows without dates."
inline constexpr uint16_t kMsgMixedDatedWindows = 1172;
// "Failure while working with internal OD cost matrix problem instance."
inline constexpr uint16_t kMsgInternalODProblemFailed = 1173;
// "%1 (%2) is unlocated."
inline constexpr uint16_t kMsgRowUnlocated = 1174;
// "%1 (%2) location does not have a corresponding network element.  The network dataset needs to be rebuilt."
inline constexpr uint16_t kMsgBarrierWithoutNetworkElement = 1175;
// "%1 (%2) location is on a non-traversable network element position."
inline constexpr uint16_t kMsgLocationOnNonTraversableElement = 1176;
// "%1 (%2) has an invalid CurbApproach value."
inline constexpr uint16_t kMsgRowInvalidCurbApproach = 1177;
// "%1 (%2) location is not in the ExternalODCostMatrix input object."
inline constexpr uint16_t kMsgLocationNotInExternalMatrix = 1178;
// "%1 (%2) does not have a Name value."
inline constexpr uint16_t kMsgRowWithoutName = 1179;
// "%1 (ObjectID = %2!d!) has the same Name value as (ObjectID = %3!d!)."
inline constexpr uint16_t kMsgRowDuplicateName = 1180;
// "%1 (%2) has an empty geometry."
inline constexpr uint16_t kMsgRowEmptyGeometry = 1181;
// "%1 (%2) does not have a RouteName value."
inline constexpr uint16_t kMsgRowWithoutRouteName = 1182;
// "%1 (%2) has a RouteName value for an unknown route."
inline constexpr uint16_t kMsgOrderUnknownRoute = 1183;
// "%1 (%2) has a %3 value before Jan. 1, 1970."
inline constexpr uint16_t kMsgStartBefore1970 = 1184;
// "%1 (%2) has a %3 value after Dec. 31, 9999."
inline constexpr uint16_t kMsgStartAfter9999 = 1185;
// "%1 (%2) has a %3 value before Jan. 1, 1970."
inline constexpr uint16_t kMsgEndBefore1970 = 1186;
// "%1 (%2) has a %3 value after Dec. 31, 9999."
inline constexpr uint16_t kMsgEndAfter9999 = 1187;
// "%1 (%2) has a negative %3 value."
inline constexpr uint16_t kMsgNegativeDuration = 1188;
// "%1 (%2) has a %3 value longer than one year."
inline constexpr uint16_t kMsgDurationOverOneYear = 1189;
// "%1 (%2) has a %3 value with a date but a %4 value without a date."
inline constexpr uint16_t kMsgDatedAndUndatedWindow = 1190;
// "%1 (%2) has a %3 value later than its %4 value."
inline constexpr uint16_t kMsgWindowStartAfterEnd = 1191;
// "%1 (%2) has a first time window that ends after the beginning of the second time window."
inline constexpr uint16_t kMsgWindowsOverlap = 1193;
// "%1 (%2) has an invalid AssignmentRule value, which will be treated as Override."
inline constexpr uint16_t kMsgOrderInvalidAssignmentRule = 1194;
// "%1 (%2) does not have an AssignmentRule value of ExcludeFromSolve but has a RouteName value for an
// excluded route."
inline constexpr uint16_t kMsgOrderIncludedOnExcludedRoute = 1195;
// "%1 (%2) has an AssignmentRule value of ExcludeFromSolve but has a RouteName value for a non-excluded
// route."
inline constexpr uint16_t kMsgOrderExcludedOnIncludedRoute = 1196;
// "%1 (%2) has an AssignmentRule value of PreserveRoute or PreserveRouteAndRelativeSequence but does not have
// a RouteName value."
inline constexpr uint16_t kMsgOrderPreservedWithoutRoute = 1197;
// "%1 (%2) has a negative Sequence value."
inline constexpr uint16_t kMsgOrderNegativeSequence = 1198;
// "%1 (%2) has a RouteName value but does not have a Sequence value."
inline constexpr uint16_t kMsgOrderRouteWithoutSequence = 1199;
// "%1 (%2) has a Sequence value but does not have a RouteName value."
inline constexpr uint16_t kMsgOrderSequenceWithoutRoute = 1200;
// "%1 (Name = "%2") has the same Sequence value as (Name = "%3")."
inline constexpr uint16_t kMsgOrderSameSequence = 1201;
// "%1 (Name = "%2") has the same Sequence value as %3 (RouteName = "%4", Precedence = %5!d!)."
inline constexpr uint16_t kMsgOrderSequenceOfBreak = 1202;
// "%1 (%2) has a negative ServiceTime value."
inline constexpr uint16_t kMsgOrderNegativeServiceTime = 1203;
// "%1 (%2) has a ServiceTime value longer than one year."
inline constexpr uint16_t kMsgOrderServiceTimeOverOneYear = 1204;
// "%1 (%2) has a DeliveryQuantities string containing non-numeric values."
inline constexpr uint16_t kMsgDeliveryNonNumeric = 1205;
// "%1 (%2) has a DeliveryQuantities string containing too many values."
inline constexpr uint16_t kMsgDeliveryTooMany = 1206;
// "%1 (%2) has a DeliveryQuantities string containing negative values."
inline constexpr uint16_t kMsgDeliveryNegative = 1207;
// "%1 (%2) has a PickupQuantities string containing non-numeric values."
inline constexpr uint16_t kMsgPickupNonNumeric = 1208;
// "%1 (%2) has a PickupQuantities string containing too many values."
inline constexpr uint16_t kMsgPickupTooMany = 1209;
// "%1 (%2) has a PickupQuantities string containing negative values."
inline constexpr uint16_t kMsgPickupNegative = 1210;
// "%1 (%2) has a negative Revenue value."
inline constexpr uint16_t kMsgOrderNegativeRevenue = 1211;
// "%1 (%2) has a Revenue value greater than one billion."
inline constexpr uint16_t kMsgOrderRevenueOverBillion = 1212;
// "%1 (%2) has a SpecialtyNames string containing unknown specialties."
inline constexpr uint16_t kMsgOrderUnknownSpecialties = 1213;
// "%1 (%2) has an invalid AssignmentRule value, which will be treated as Include."
inline constexpr uint16_t kMsgRouteInvalidAssignmentRule = 1214;
// "%1 (%2) does not have a StartDepotName value but has a StartDepotServiceTime value."
inline constexpr uint16_t kMsgStartServiceWithoutDepot = 1215;
// "%1 (%2) has a StartDepotName value for an unknown depot."
inline constexpr uint16_t kMsgUnknownStartDepot = 1216;
// "%1 (%2) does not have an EndDepotName value but has an EndDepotServiceTime value."
inline constexpr uint16_t kMsgEndServiceWithoutDepot = 1217;
// "%1 (%2) has an EndDepotName value for an unknown depot."
inline constexpr uint16_t kMsgUnknownEndDepot = 1218;
// "%1 (%2) has a negative StartDepotServiceTime value."
inline constexpr uint16_t kMsgNegativeStartDepotServiceTime = 1219;
// "%1 (%2) has a StartDepotServiceTime value longer than one year."
inline constexpr uint16_t kMsgStartDepotServiceTimeOverOneYear = 1220;
// "%1 (%2) has a negative EndDepotServiceTime value."
inline constexpr uint16_t kMsgNegativeEndDepotServiceTime = 1221;
// "%1 (%2) has an EndDepotServiceTime value longer than one year."
inline constexpr uint16_t kMsgEndDepotServiceTimeOverOneYear = 1222;
// "%1 (%2) has an EarliestStartTime value before Jan. 1, 1970."
inline constexpr uint16_t kMsgEarliestStartBefore1970 = 1223;
// "%1 (%2) has an EarliestStartTime value after Dec. 31, 9999."
inline constexpr uint16_t kMsgEarliestStartAfter9999 = 1224;
// "%1 (%2) has a LatestStartTime value before Jan. 1, 1970."
inline constexpr uint16_t kMsgLatestStartBefore1970 = 1225;
// "%1 (%2) has a LatestStartTime value after Dec. 31, 9999."
inline constexpr uint16_t kMsgLatestStartAfter9999 = 1226;
// "%1 (%2) has an EarliestStartTime value later than its LatestStartTime value."
inline constexpr uint16_t kMsgEarliestStartAfterLatest = 1227;
// "%1 (%2) has a Capacities string containing non-numeric values."
inline constexpr uint16_t kMsgCapacitiesNonNumeric = 1228;
// "%1 (%2) has a Capacities string containing too many values."
inline constexpr uint16_t kMsgCapacitiesTooMany = 1229;
// "%1 (%2) has a Capacities string containing negative values."
inline constexpr uint16_t kMsgCapacitiesNegative = 1230;
// "%1 (%2) has a negative FixedCost value."
inline constexpr uint16_t kMsgNegativeFixedCost = 1231;
// "%1 (%2) has a FixedCost value greater than one billion."
inline constexpr uint16_t kMsgFixedCostOverBillion = 1232;
// "%1 (%2) has a zero or negative CostPerUnitTime value."
inline constexpr uint16_t kMsgCostPerUnitTimeNotPositive = 1233;
// "%1 (%2) has a CostPerUnitTime value greater than one billion."
inline constexpr uint16_t kMsgCostPerUnitTimeOverBillion = 1234;
// "%1 (%2) has a negative CostPerUnitDistance value."
inline constexpr uint16_t kMsgNegativeCostPerUnitDistance = 1235;
// "%1 (%2) has a CostPerUnitDistance value greater than one billion."
inline constexpr uint16_t kMsgCostPerUnitDistanceOverBillion = 1236;
// "%1 (%2) has a negative OvertimeStartTime value."
inline constexpr uint16_t kMsgNegativeOvertimeStartTime = 1237;
// "%1 (%2) has an OvertimeStartTime value longer than one year."
inline constexpr uint16_t kMsgOvertimeStartTimeOverOneYear = 1238;
// "%1 (%2) has a negative CostPerUnitOvertime value."
inline constexpr uint16_t kMsgNegativeCostPerUnitOvertime = 1239;
// "%1 (%2) has a CostPerUnitOvertime value greater than one billion."
inline constexpr uint16_t kMsgCostPerUnitOvertimeOverBillion = 1240;
// "%1 (%2) has a CostPerUnitOvertime value smaller than its CostPerUnitTime value."
inline constexpr uint16_t kMsgOvertimeCostBelowTimeCost = 1241;
// "%1 (%2) does not have a StartDepotName value nor an EndDepotName value."
inline constexpr uint16_t kMsgRouteWithoutDepots = 1242;
// "%1 (%2) has a zero or negative MaxOrderCount value."
inline constexpr uint16_t kMsgMaxOrderCountNotPositive = 1243;
// "%1 (%2) has a zero or negative MaxTotalTravelTime value."
inline constexpr uint16_t kMsgMaxTotalTravelTimeNotPositive = 1244;
// "%1 (%2) has a MaxTotalTravelTime value longer than one year."
inline constexpr uint16_t kMsgMaxTotalTravelTimeOverOneYear = 1245;
// "%1 (%2) has a zero or negative MaxTotalDistance value."
inline constexpr uint16_t kMsgMaxTotalDistanceNotPositive = 1246;
// "%1 (%2) has a MaxTotalDistance value greater than one million kilometers."
inline constexpr uint16_t kMsgMaxTotalDistanceTooLarge = 1247;
// "%1 (%2) has a zero or negative MaxTotalTime value."
inline constexpr uint16_t kMsgMaxTotalTimeNotPositive = 1248;
// "%1 (%2) has a MaxTotalTime value longer than one year."
inline constexpr uint16_t kMsgMaxTotalTimeOverOneYear = 1249;
// "%1 (%2) has a MaxTotalTime value smaller than its MaxTotalTravelTime value."
inline constexpr uint16_t kMsgMaxTotalTimeBelowTravelTime = 1250;
// "%1 (%2) has a SpecialtyNames string containing unknown specialties."
inline constexpr uint16_t kMsgRouteUnknownSpecialties = 1251;
// "%1 (%2) has a CurbApproach value of NoUTurn."
inline constexpr uint16_t kMsgDepotNoUTurn = 1252;
// "%1 (ObjectID = %2!d!) has the same RouteName and Precedence values as (ObjectID = %3!d!)."
inline constexpr uint16_t kMsgBreakSamePrecedence = 1253;
// "%1 (%2) has a zero or negative Sequence value."
inline constexpr uint16_t kMsgBreakSequenceNotPositive = 1254;
// "%1 (%2) has a zero or negative ServiceTime value."
inline constexpr uint16_t kMsgBreakServiceTimeNotPositive = 1255;
// "%1 (%2) has a ServiceTime value longer than one year."
inline constexpr uint16_t kMsgBreakServiceTimeOverOneYear = 1256;
// "%1 (%2) has a zero or negative Precedence value."
inline constexpr uint16_t kMsgBreakPrecedenceNotPositive = 1257;
// "%1 (%2) has a Precedence value greater than %3!d!."
inline constexpr uint16_t kMsgBreakPrecedenceTooLarge = 1258;
// "%1 does not have a row with RouteName = %2 and Precedence = %3!d!."
inline constexpr uint16_t kMsgBreakPrecedenceMissing = 1259;
// "%1 (RouteName = "%2", Precedence = %3!d!) precedes (RouteName = "%4", Precedence = %5!d!) but has a ..."
inline constexpr uint16_t kMsgBreakLaterWindow = 1260;
// "%1 (RouteName = "%2", Precedence = %3!d!) and (RouteName = "%4", Precedence = %5!d!) have overlappin..."
inline constexpr uint16_t kMsgBreakWindowsOverlap = 1261;
// "The time window plus ServiceTime value of %1 (RouteName = "%2", Precedence = %3!d!) overlaps the tim..."
inline constexpr uint16_t kMsgBreakServiceOverlapsWindow = 1262;
// "%1 (RouteName = "%2", Precedence = %3!d!) precedes (RouteName = "%4", Precedence = %5!d!) but has a ..."
inline constexpr uint16_t kMsgBreakLargerWorkTime = 1263;
// "The MaxCumulWorkTime value plus ServiceTime value of %1 (RouteName = "%2", Precedence = %3!d!) is la..."
inline constexpr uint16_t kMsgBreakWorkTimePlusService = 1264;
// "%1 (RouteName = "%2", Precedence = %3!d!) precedes (RouteName = "%4", Precedence = %5!d!) but has a ..."
inline constexpr uint16_t kMsgBreakLargerSequence = 1265;
// "%1 (RouteName = "%2", Precedence = %3!d!) has a Sequence value but (RouteName = "%4", Precedence = %..."
inline constexpr uint16_t kMsgBreakWindowSequenceMissing = 1266;
// "%1 (RouteName = "%2", Precedence = %3!d!) has a Sequence value but (RouteName = "%4", Precedence = %..."
inline constexpr uint16_t kMsgBreakMaxSequenceMissing = 1267;
// "%1 (ObjectID = %2!d!) has the same RouteName value as (ObjectID = %3!d!)."
inline constexpr uint16_t kMsgSecondRouteZone = 1268;
// "%1 (ObjectID = %2!d!) has the same RouteName value as (ObjectID = %3!d!)."
inline constexpr uint16_t kMsgSecondSeedPoint = 1269;
// "%1 (%2) has an invalid SeedPointType value."
inline constexpr uint16_t kMsgInvalidSeedPointType = 1270;
// "%1 (%2) has a static SeedPointType value but does not have a geometry."
inline constexpr uint16_t kMsgStaticSeedPointWithoutGeometry = 1271;
// "%1 (%2) does not have a DepotName value."
inline constexpr uint16_t kMsgRenewalWithoutDepotName = 1272;
// "%1 (%2) has a DepotName value for an unknown depot."
inline constexpr uint16_t kMsgRenewalUnknownDepot = 1273;
// "%1 (ObjectID = %2!d!) has the same RouteName and DepotName values as (ObjectID = %3!d!)."
inline constexpr uint16_t kMsgRenewalSameDepot = 1274;
// "%1 (%2) has a negative ServiceTime value."
inline constexpr uint16_t kMsgRenewalNegativeServiceTime = 1275;
// "%1 (%2) has a ServiceTime value longer than one year."
inline constexpr uint16_t kMsgRenewalServiceTimeOverOneYear = 1276;
// "%1 (%2) has a Sequences string containing non-numeric values."
inline constexpr uint16_t kMsgRenewalSequencesNonNumeric = 1277;
// "%1 (%2) has a Sequences string containing zero or negative values."
inline constexpr uint16_t kMsgRenewalSequencesNotPositive = 1278;
// "%1 (%2) has a Sequences string containing duplicate values."
inline constexpr uint16_t kMsgRenewalSequencesDuplicate = 1279;
// "%1 (RouteName = "%2", DepotName = "%3") has a Sequences string containing values found in (RouteName..."
inline constexpr uint16_t kMsgRenewalSequenceOfRenewal = 1280;
// "%1 (RouteName = "%2", DepotName = "%3") has a Sequences string containing the Sequence value of %4 (..."
inline constexpr uint16_t kMsgRenewalSequenceOfBreak = 1281;
// "%1 (RouteName = "%2", DepotName = "%3") has a Sequences string containing the Sequence value of %4 (..."
inline constexpr uint16_t kMsgRenewalSequenceOfOrder = 1282;
// "%1 (%2) does not have a FirstOrderName value."
inline constexpr uint16_t kMsgPairWithoutFirstOrder = 1283;
// "%1 (%2) has a FirstOrderName value for an unknown order."
inline constexpr uint16_t kMsgPairUnknownFirstOrder = 1284;
// "%1 (%2) has a FirstOrderName value for an order that is already paired."
inline constexpr uint16_t kMsgPairFirstOrderPaired = 1285;
// "%1 (%2) does not have a SecondOrderName value."
inline constexpr uint16_t kMsgPairWithoutSecondOrder = 1286;
// "%1 (%2) has a SecondOrderName value for an unknown order."
inline constexpr uint16_t kMsgPairUnknownSecondOrder = 1287;
// "%1 (%2) has a SecondOrderName value for an order that is already paired."
inline constexpr uint16_t kMsgPairSecondOrderPaired = 1288;
// "%1 (%2) has a FirstOrderName value for an order with a nonzero DeliveryQuantities value."
inline constexpr uint16_t kMsgPairFirstOrderDelivers = 1289;
// "%1 (%2) has a SecondOrderName value for an order with a nonzero PickupQuantities value."
inline constexpr uint16_t kMsgPairSecondOrderPicksUp = 1290;
// "%1 (%2) has orders where the PickupQuantities value is not equal to the DeliveryQuantities value."
inline constexpr uint16_t kMsgPairQuantitiesDiffer = 1291;
// "%1 (%2) has a pre-assigned second order but not a pre-assigned first order."
inline constexpr uint16_t kMsgPairOnlySecondPreassigned = 1292;
// "%1 (%2) has a pre-assigned first order but not a pre-assigned second order."
inline constexpr uint16_t kMsgPairOnlyFirstPreassigned = 1293;
// "%1 (%2) has orders that are pre-assigned to separate routes."
inline constexpr uint16_t kMsgPairSeparateRoutes = 1294;
// "%1 (%2) has pre-assigned orders that violate order precedence."
inline constexpr uint16_t kMsgPairPrecedenceViolated = 1295;
// "%1 (%2) has a zero or negative MaxTransitTime value."
inline constexpr uint16_t kMsgPairTransitTimeNotPositive = 1296;
// "%1 (%2) has a MaxTransitTime value longer than one year."
inline constexpr uint16_t kMsgPairTransitTimeOverOneYear = 1297;
// "Penalty factor for excess transit time must be zero or positive."
inline constexpr uint16_t kMsgTransitTimePenaltyNegative = 1328;
// "Penalty factor for excess transit time cannot be greater than one billion."
inline constexpr uint16_t kMsgTransitTimePenaltyTooLarge = 1329;
// "%1 (Name = "%2") does not have a seed point defined."
inline constexpr uint16_t kMsgRouteWithoutSeedPoint = 1330;
// "%1 contains both static and dynamic seed points."
inline constexpr uint16_t kMsgMixedSeedPointTypes = 1331;
// "%1 and %2 are both non-empty."
inline constexpr uint16_t kMsgZonesAndSeedPoints = 1332;
inline constexpr uint16_t kMsgClassOrders = 1334;           // "Orders"
inline constexpr uint16_t kMsgClassDepots = 1335;           // "Depots"
inline constexpr uint16_t kMsgClassDepotVisits = 1336;      // "Depot Visits"
inline constexpr uint16_t kMsgClassVRPRoutes = 1337;        // "Routes"
inline constexpr uint16_t kMsgClassRouteZones = 1338;       // "Route Zones"
inline constexpr uint16_t kMsgClassRouteSeedPoints = 1339;  // "Route Seed Points"
inline constexpr uint16_t kMsgClassBreaks = 1340;           // "Breaks"
inline constexpr uint16_t kMsgClassOrderPairs = 1341;       // "Order Pairs"
inline constexpr uint16_t kMsgClassRouteRenewals = 1342;    // "Route Renewals"
inline constexpr uint16_t kMsgClassSpecialties = 1343;      // "Specialties"
// "%1 (%2) has a Name value that contains white space."
inline constexpr uint16_t kMsgNameWithWhiteSpace = 1344;
// "The external OD cost matrix does not have identical sets of origins and destinations."
inline constexpr uint16_t kMsgExternalMatrixNotSquare = 1345;
// "Unable to Solve because PopulateODLines is True and MatrixResultType is not zantTQODCostMatrixNone.  ..."
inline constexpr uint16_t kMsgPopulateODLinesWithMatrixResult = 1346;
// "Unable to Solve because PopulateODLines is False and MatrixResultType is zantTQODCostMatrixNone.  A S..."
inline constexpr uint16_t kMsgNoODLinesAndNoMatrixResult = 1347;
// "%s class must be empty for a context that has an unknown coordinate system."
inline constexpr uint16_t kMsgClassNeedsKnownCoordinateSystem = 1348;
inline constexpr uint16_t kMsgViolationMaxOrderCount = 1349;         // "MaxOrderCount exceeded"
inline constexpr uint16_t kMsgViolationCapacities = 1350;            // "Capacities exceeded"
inline constexpr uint16_t kMsgViolationMaxTotalTime = 1351;          // "MaxTotalTime exceeded"
inline constexpr uint16_t kMsgViolationMaxTotalTravelTime = 1352;    // "MaxTotalTravelTime exceeded"
inline constexpr uint16_t kMsgViolationMaxTotalDistance = 1353;      // "MaxTotalDistance exceeded"
inline constexpr uint16_t kMsgViolationHardTimeWindow = 1354;        // "Hard time window"
inline constexpr uint16_t kMsgViolationUnmatchedSpecialty = 1355;    // "Unmatched specialty"
inline constexpr uint16_t kMsgViolationHardRouteZone = 1356;         // "Hard route zone"
inline constexpr uint16_t kMsgViolationOrderPairTransitTime = 1357;  // "Order pair MaxTransitTime exceeded"
inline constexpr uint16_t kMsgViolationOrderPair = 1358;             // "Order pair violation"
inline constexpr uint16_t kMsgViolationUnreachable = 1359;           // "Unreachable"
inline constexpr uint16_t kMsgViolationBreaks = 1360;                // "Cannot insert required break(s)"
inline constexpr uint16_t kMsgViolationRenewals = 1361;              // "Cannot insert required renewal(s)"
inline constexpr uint16_t kMsgViolationTravelTimeBetweenBreaks =
    1362;  // "MaxTravelTimeBetweenBreaks exceeded"
// "Failure while working with internal route problem instance."
inline constexpr uint16_t kMsgInternalRouteProblemFailed = 1363;
// "%1 (%2) has a non-null CostPerUnitDistance value even though there is no distance attribute."
inline constexpr uint16_t kMsgCostPerUnitDistanceWithoutAttribute = 1364;
// "%1 (%2) has a non-null MaxTotalDistance value even though there is no distance attribute."
inline constexpr uint16_t kMsgMaxTotalDistanceWithoutAttribute = 1365;
// "The VRP solver requires a cost attribute with time units to be present on the network dataset."
inline constexpr uint16_t kMsgVRPNeedsTimeCost = 1371;
inline constexpr uint16_t kMsgBreakStopName = 1372;  // "Break"
// "Location "%1" in "%2" is located on an unlocatable network source."
inline constexpr uint16_t kMsgLocationOnUnlocatableSource = 1374;
// "The source name "%1" is missing from the traversal result."
inline constexpr uint16_t kMsgSourceMissingFromTraversalResult = 1375;
inline constexpr uint16_t kMsgFacilityTypeCandidate = 1376;   // "Candidate"
inline constexpr uint16_t kMsgFacilityTypeRequired = 1377;    // "Required"
inline constexpr uint16_t kMsgFacilityTypeCompetitor = 1378;  // "Competitor"
inline constexpr uint16_t kMsgClassDemandPoints = 1379;       // "Demand Points"
inline constexpr uint16_t kMsgClassLALines = 1380;            // "Lines"
// "The number of %1 to locate exceeds the valid %1 count."
inline constexpr uint16_t kMsgFacilitiesToLocateExceedValid = 1381;
// "The number of required %1 exceeds the number of %1 to locate."
inline constexpr uint16_t kMsgRequiredFacilitiesExceedToLocate = 1382;
// "%1 (Name = "%2") has a weight that is less than or equal to zero."
inline constexpr uint16_t kMsgWeightNotPositive = 1383;
// "%1 (Name = "%2") has a cutoff that is less than zero."
inline constexpr uint16_t kMsgCutoffNegative = 1384;
// "Refining number of %1 needed to cover %2 (iteration %3)"
inline constexpr uint16_t kMsgRefiningFacilityCount = 1385;
inline constexpr uint16_t kMsgLocating = 1386;  // "Locating %1"
// "Estimating number of %1 needed to cover %2"
inline constexpr uint16_t kMsgEstimatingFacilityCount = 1387;
// "Only %1 %2 are present in the solution set.  Locating %3 %4 will not result in a better solution because
// some %5 have locations that are redundant."
inline constexpr uint16_t kMsgFewerFacilitiesInSolution = 1388;
inline constexpr uint16_t kMsgOidDisplayName = 1390;  // "OID %1"
// "%1 (Name = "%2") has a facility type of competitor and was excluded from the problem."
inline constexpr uint16_t kMsgCompetitorExcluded = 1391;
// "A default cutoff is required, or a cutoff must be present for every entry in "%1"."
inline constexpr uint16_t kMsgDefaultCutoffRequired = 1392;
inline constexpr uint16_t kMsgClassLocationAllocationFacilities = 1393;  // "Facilities"
// "Location "%1" in "%2" could not be reached on the network."
inline constexpr uint16_t kMsgLocationNotReached = 1394;
// "The location-allocation transformation parameter cannot be zero."
inline constexpr uint16_t kMsgTransformationParameterZero = 1395;
inline constexpr uint16_t kMsgLocationAllocationDisplayName = 1397;  // "Location-Allocation"
inline constexpr uint16_t kMsgNoUTurn = 1398;                        // "No U-turn"
inline constexpr uint16_t kMsgRestriction = 1399;                    // "Restriction"
inline constexpr uint16_t kMsgScaledCost = 1400;                     // "Scaled Cost"
inline constexpr uint16_t kMsgAddedCost = 1401;                      // "Added Cost"
inline constexpr uint16_t kMsgClassLineBarriers = 1402;              // "Line Barriers"
inline constexpr uint16_t kMsgClassPolygonBarriers = 1403;           // "Polygon Barriers"
inline constexpr uint16_t kMsgFacilityTypeChosen = 1404;             // "Chosen"
// "Point barriers cannot have the field value combination of BarrierType = "AddedCost" and FullEdge =
// "True"."
inline constexpr uint16_t kMsgPointBarrierAddedCostFullEdge = 1405;
// "Point barriers cannot have a field value of BarrierType = "ScaledCost"."
inline constexpr uint16_t kMsgPointBarrierScaledCost = 1406;
// "Polyline/polygon barriers cannot have a field value of BarrierType = "AddedCost"."
inline constexpr uint16_t kMsgLineBarrierAddedCost = 1407;
inline constexpr uint16_t kMsgTransformationLinear = 1408;       // "Linear"
inline constexpr uint16_t kMsgTransformationPower = 1409;        // "Power"
inline constexpr uint16_t kMsgTransformationExponential = 1410;  // "Exponential"
// "Demand groups are not used when solving a target marketshare problem or a market share maximization pr..."
inline constexpr uint16_t kMsgDemandGroupsNotUsed = 1411;
// "%1 (Name = "%2") has an invalid impedance transformation type."
inline constexpr uint16_t kMsgInvalidTransformationType = 1412;
// "%1 (Name = "%2") has an invalid impedance transformation parameter of zero."
inline constexpr uint16_t kMsgInvalidTransformationParameter = 1413;
// "%1 (%2) has an EarliestStartTime value without date but a LatestStartTime value with date."
inline constexpr uint16_t kMsgEarliestUndatedLatestDated = 1414;
// "%1 (%2) has a LatestStartTime value without date but an EarliestStartTime value with date."
inline constexpr uint16_t kMsgLatestUndatedEarliestDated = 1415;
// "%1 (%2) has a time window with dates but (%3) has a time window without dates."
inline constexpr uint16_t kMsgClassMixedDatedWindows = 1416;
// "%1, %2, %3 and %4 contain time windows with dates but the DefaultDate value does not have a date."
inline constexpr uint16_t kMsgDatedWindowsWeekdayDefaultDate = 1417;
inline constexpr uint16_t kMsgRouteStartAfter9999 = 1418;  // "Route start time is after Dec. 31, 9999."
// "Location "%1" in "%2" has a time window start value after Dec. 31, 9999."
inline constexpr uint16_t kMsgTimeWindowStartAfter9999 = 1419;
// "Location "%1" in "%2" has a time window end value after Dec. 31, 9999."
inline constexpr uint16_t kMsgTimeWindowEndAfter9999 = 1420;
// "The target market share must be greater than 0.0 and up to 100.0."
// "Some entries in "%1" were excluded from the problem because no entries in "%2" were within the specified
// cutoff."
inline constexpr uint16_t kMsgDemandExcludedBeyondCutoff = 1421;
inline constexpr uint16_t kMsgTargetMarketShareRange = 1422;
// "Market share attained: %1 percent."
inline constexpr uint16_t kMsgMarketShareAttained = 1423;
inline constexpr uint16_t kMsgClassHasNoEntries = 1424;  // "%1 contains no entries."
// "One or more stops have an empty "RouteName" field value and have not been assigned to any route."
inline constexpr uint16_t kMsgStopsWithoutRouteName = 1425;
// "Unable to obtain the requested market share of %1 percent."
inline constexpr uint16_t kMsgMarketShareNotObtained = 1426;
// "One or more locations in "%1" could not be reached by one or more locations in "%2".  The network may
// have areas that are disconnected, ..."
inline constexpr uint16_t kMsgLocationsNotReachedByAll = 1427;
// "Location "%1" in "%2" could not be reached by one or more entries in "%3"."
inline constexpr uint16_t kMsgLocationNotReachedByAll = 1428;
// "Some weighted impedances could not be calculated because they are too large.  ..."
// "Sum of allocated weight in "%1": %2."
inline constexpr uint16_t kMsgAllocatedWeightSum = 1429;
// "Sum of allocated weighted impedance in "%1": %2."
inline constexpr uint16_t kMsgAllocatedWeightedImpedanceSum = 1430;
// "Sum of valid unallocated weight in "%1": %2."
inline constexpr uint16_t kMsgUnallocatedWeightSum = 1431;
// "Number of chosen facilities in solution: %1."
inline constexpr uint16_t kMsgChosenFacilityCount = 1432;
inline constexpr uint16_t kMsgWeightedImpedanceTooLarge = 1433;
// "Location "%1" in "%2" is in a different time zone from location "%3".  The time zone for the rout..."
inline constexpr uint16_t kMsgStopInOtherTimeZone = 1435;
// "For route "%1", location "%2" in "%3" is in a different time zone from location "%4".  The time z..."
inline constexpr uint16_t kMsgStopInOtherTimeZoneOfRoute = 1436;
// "%1 and %2 have depots and orders that are in different time zones and %3 has routes with virtual start
// depots.  The time zone for the start time of each of those routes is ambiguous since it depends on the
// first assigned order."
inline constexpr uint16_t kMsgVirtualStartDepotTimeZone = 1437;
// "%1 (%2) has a %3 value but does not have a %4 value."
inline constexpr uint16_t kMsgDurationWithoutEnd = 1438;
// "%1 (%2) has a zero or negative MaxTravelTimeBetweenBreaks value."
inline constexpr uint16_t kMsgBreakTravelTimeNotPositive = 1439;
// "%1 (%2) has a MaxTravelTimeBetweenBreaks value longer than one year."
inline constexpr uint16_t kMsgBreakTravelTimeOverOneYear = 1440;
// "%1 (%2) has a zero or negative MaxCumulWorkTime value."
inline constexpr uint16_t kMsgBreakWorkTimeNotPositive = 1441;
// "%1 (%2) has a MaxCumulWorkTime value longer than one year."
inline constexpr uint16_t kMsgBreakWorkTimeOverOneYear = 1442;
// "%1 (%2) does not have a time window, MaxTravelTimeBetweenBreaks value, or a MaxCumulWorkTime value
// specified."
inline constexpr uint16_t kMsgBreakWithoutKind = 1443;
// "%1 (%2) has both a time window and a MaxTravelTimeBetweenBreaks value specified."
inline constexpr uint16_t kMsgBreakWindowAndTravelTime = 1444;
// "%1 (%2) has both a time window and a MaxCumulWorkTime value specified."
inline constexpr uint16_t kMsgBreakWindowAndWorkTime = 1445;
// "%1 (%2) has both a MaxTravelTimeBetweenBreaks value and a MaxCumulWorkTime value specified."
inline constexpr uint16_t kMsgBreakTravelAndWorkTime = 1446;
// "%1 (%2) has a time window but (%3) has a MaxTravelTimeBetweenBreaks value.  A route cannot have both..."
inline constexpr uint16_t kMsgBreaksWindowAndTravelKinds = 1447;
// "%1 (%2) has a time window but (%3) has a MaxCumulWorkTime value.  A route cannot have both time wind..."
inline constexpr uint16_t kMsgBreaksWindowAndWorkKinds = 1448;
// "%1 (%2) has a MaxTravelTimeBetweenBreaks value but (%3) has a MaxCumulWorkTime value.  A route canno..."
inline constexpr uint16_t kMsgBreaksTravelAndWorkKinds = 1449;
// "%1 (%2) has a negative ArriveDepartDelay value."
inline constexpr uint16_t kMsgNegativeArriveDepartDelay = 1451;
// "%1 (%2) has an ArriveDepartDelay value longer than one year."
inline constexpr uint16_t kMsgArriveDepartDelayOverOneYear = 1452;
inline constexpr uint16_t kMsgViolationBreakCumulWorkTime = 1453;  // "Break MaxCumulWorkTime exceeded"
// "Editing OD Cost Matrix values for use in Location-Allocation problem type."
inline constexpr uint16_t kMsgEditingODMatrix = 1454;
// "No entries in "%1" could reach any entry in "%2", possibly due to the presence of a cutoff."
inline constexpr uint16_t kMsgNoEntryWithinCutoff = 1455;
// "Barrier "%1" in "%2" has a scale value of zero for cost attribute "%3". Scaling cost attribute value..."
inline constexpr uint16_t kMsgBarrierZeroScale = 1456;
// "%1 (%2) has a MaxOrderCount value greater than one thousand."
inline constexpr uint16_t kMsgMaxOrderCountOverThousand = 1459;
// "%1 (%2) has a %3 value that is more than one year after the %4 value of %5 (%6).  The VRP solver does not
// support solving across a time span that exceeds one year."
inline constexpr uint16_t kMsgDatesOverOneYear = 1460;
// "Cannot bind layer that references a 3D network dataset to a 2D network dataset."
inline constexpr uint16_t kMsgCannotBind3DTo2D = 1461;
// "Cannot bind layer that references a 2D network dataset to a 3D network dataset."
inline constexpr uint16_t kMsgCannotBind2DTo3D = 1462;
inline constexpr uint16_t kMsgNoEdgesTraversed = 1463;  // "No edges were traversed."
// "%1 (%2) has a CurbApproach value of NoUTurn.  This is not supported when using an external OD cost
// matrix."
inline constexpr uint16_t kMsgNoUTurnWithExternalMatrix = 1464;
// "The external OD cost matrix references the wrong network dataset ("%1")."
inline constexpr uint16_t kMsgExternalMatrixWrongNetwork = 1465;
// "The external OD cost matrix does not contain any cost attributes."
inline constexpr uint16_t kMsgExternalMatrixNoAttributes = 1466;
// "The external OD cost matrix does not have the impedance attribute."
inline constexpr uint16_t kMsgExternalMatrixNoImpedance = 1467;
// "The external OD cost matrix does not have the accumulate attribute."
inline constexpr uint16_t kMsgExternalMatrixNoAccumulate = 1468;
// "%1 (%2) has a TimeWindowEnd value but does not have a TimeWindowStart value.  Half-open time windows..."
inline constexpr uint16_t kMsgBreakEndWithoutStart = 1469;
// "%1 (%2) has a TimeWindowStart value but does not have a TimeWindowEnd value.  Half-open time windows..."
inline constexpr uint16_t kMsgBreakStartWithoutEnd = 1470;
// "Barrier "%1" in "%2" has no associated network location information."
inline constexpr uint16_t kMsgBarrierWithoutLocation = 1471;
// "Unable to perform time zone conversion for %1 (ObjectID = %2!d!)."
inline constexpr uint16_t kMsgTimeZoneConversionFailed = 1472;
inline constexpr uint16_t kMsgInvalidPointer = 1473;          // "Invalid pointer."
inline constexpr uint16_t kMsgGeneralFunctionFailure = 1474;  // "General function failure."
// "This method has been deprecated and should no longer be used."
inline constexpr uint16_t kMsgDeprecatedMethod = 1475;
// "Unable to solve because polygon type is detailed and hierarchy is enabled."
inline constexpr uint16_t kMsgDetailedPolygonsWithHierarchy = 1476;
// "Unable to create service area polygon(s) for Location "%1"."
inline constexpr uint16_t kMsgUnableToCreatePolygonsForLocation = 1478;
// "Network elements with avoid-restrictions are traversed in the output (restriction attribute names: %1)."
inline constexpr uint16_t kMsgTraversedSoftRestrictions = 1479;
inline constexpr uint16_t kMsgTimeOfDayBefore1970 = 1480;  // "TimeOfDay value is before Jan. 1, 1970."
inline constexpr uint16_t kMsgTimeOfDayAfter9999 = 1481;   // "TimeOfDay value is after Dec. 31, 9999."
// "Location "%1" in "%2" is in a different time zone from location "%3".  The service area solver does..."
inline constexpr uint16_t kMsgFacilitiesInDifferentTimeZones = 1485;
// "Location "%1" in "%2" is in a different time zone from location "%3".  The OD cost matrix solver does..."
inline constexpr uint16_t kMsgOriginsInDifferentTimeZones = 1486;
// "The OD cost matrix solver does not support using the TimeOfDay as an end time."
inline constexpr uint16_t kMsgODTimeOfDayAsEndTime = 1487;
// "The output geometry for "%1" in "%2" has no M values because the maximum M value is larger ..."
inline constexpr uint16_t kMsgOutputGeometryMaximumMTooLarge = 1488;
// "The output geometry for "%1" in "%2" has no M values because the Minimum M value is smaller ..."
inline constexpr uint16_t kMsgOutputGeometryMinimumMTooSmall = 1489;
// "Some entries in "%1" have no M values because they are larger than the largest M value that can be ..."
inline constexpr uint16_t kMsgMValuesOutsideDomain = 1490;
// "Location "%1" in "%2" is in a different time zone from location "%3".  The closest facility solver..."
inline constexpr uint16_t kMsgIncidentsStartInDifferentTimeZones = 1492;
// "Location "%1" in "%2" is in a different time zone from location "%3".  The closest facility solver..."
inline constexpr uint16_t kMsgIncidentsEndInDifferentTimeZones = 1493;
// "Location "%1" in "%2" is in a different time zone from location "%3".  The closest facility solver..."
inline constexpr uint16_t kMsgFacilitiesStartInDifferentTimeZones = 1494;
// "Location "%1" in "%2" is in a different time zone from location "%3".  The closest facility solver..."
inline constexpr uint16_t kMsgFacilitiesEndInDifferentTimeZones = 1495;
// "Barrier "%1" in "%2" references an invalid network element id."
inline constexpr uint16_t kMsgBarrierInvalidElement = 1496;
// "The restriction attribute "%1" has an attribute parameter "%2" with an invalid value of zero."
inline constexpr uint16_t kMsgRestrictionParameterZero = 1498;
// "The default capacity must be greater than 0.0."
inline constexpr uint16_t kMsgDefaultCapacityNotPositive = 1500;
// "%1 (Name = "%2") has a capacity that is less than or equal to zero."
inline constexpr uint16_t kMsgCapacityNotPositive = 1501;
// "No feasible solution can be found due to group name constraint."
inline constexpr uint16_t kMsgGroupConstraintInfeasible = 1502;
inline constexpr uint16_t kMsgStatusNotLocatedOnClosest = 1503;  // "Not located on closest"
inline constexpr uint16_t kMsgAllEdgeSourcesExcluded =
    1504;  // "All edge sources are excluded from polygon generation."
// "InboundArriveTime or OutboundDepartTime order violation"
inline constexpr uint16_t kMsgViolationInboundOutbound = 1505;
// "%1 (%2) has an InboundArriveTime value before Jan. 1, 1970."
inline constexpr uint16_t kMsgInboundBefore1970 = 1506;
// "%1 (%2) has an InboundArriveTime value after Dec. 31, 9999."
inline constexpr uint16_t kMsgInboundAfter9999 = 1507;
// "%1 (%2) has a OutboundDepartTime value before Jan. 1, 1970."
inline constexpr uint16_t kMsgOutboundBefore1970 = 1508;
// "%1 (%2) has a OutboundDepartTime value after Dec. 31, 9999."
inline constexpr uint16_t kMsgOutboundAfter9999 = 1509;
// "%1 (%2) has an InboundArriveTime value without date but an OutboundDepartTime value with date."
inline constexpr uint16_t kMsgInboundUndatedOutboundDated = 1510;
// "%1 (%2) has a OutboundDepartTime value without date but an InboundArriveTime value with date."
inline constexpr uint16_t kMsgOutboundUndatedInboundDated = 1511;
// "%1 (%2) has an InboundArriveTime value that is later than its OutboundDepartTime value."
inline constexpr uint16_t kMsgInboundAfterOutbound = 1512;
// "%1 (%2) has a %3 value but does not have a %4 value."
inline constexpr uint16_t kMsgSecondWindowPartMissing = 1513;
// "%1 (%2) has a second time window but does not have a %3 value. The first time window will be interpreted
// as having a hard end time."
inline constexpr uint16_t kMsgSecondWindowSoftFirst = 1514;
// "%1 (%2) has a FirstOrderName value for an order with an InboundArriveTime or an OutboundDepartTime value."
inline constexpr uint16_t kMsgPairFirstOrderInboundOutbound = 1517;
// "%1 (%2) has a SecondOrderName value for an order with an InboundArriveTime or an OutboundDepartTime
// value."
inline constexpr uint16_t kMsgPairSecondOrderInboundOutbound = 1518;
inline constexpr uint16_t kMsgOrderRuleAnchorFirst = 1520;  // "Anchor first"
inline constexpr uint16_t kMsgOrderRuleAnchorLast = 1521;   // "Anchor last"
inline constexpr uint16_t kMsgViolationAnchor = 1522;       // "Cannot anchor first/last"
// "%1 (%2) has a first order with an anchor first/last AssignmentRule."
inline constexpr uint16_t kMsgPairFirstOrderAnchored = 1523;
// "%1 (%2) has a second order with an anchor first/last AssignmentRule."
inline constexpr uint16_t kMsgPairSecondOrderAnchored = 1524;
// "Invalid combination of local route start time and UTC stop time windows."
inline constexpr uint16_t kMsgLocalStartWithUTCWindows = 1525;
// "Location "%1" in "%2" has a time window start value in local time, but without a date.  This is n..."
inline constexpr uint16_t kMsgLocalTimeWindowStartWithoutDate = 1526;
// "Location "%1" in "%2" has a time window end value in local time, but without a date.  This is not..."
inline constexpr uint16_t kMsgLocalTimeWindowEndWithoutDate = 1527;
inline constexpr uint16_t kMsgLocationTypeStop = 1528;      // "Stop"
inline constexpr uint16_t kMsgLocationTypeWaypoint = 1529;  // "Waypoint"
inline constexpr uint16_t kMsgLocationTypeBreak = 1530;     // "Break"
// "%1 and %2 have depots and orders that are in different time zones and %3 has breaks with time windows. The
// time zone for each time-window break is ambiguous since it depends on the location of the break."
inline constexpr uint16_t kMsgBreakWindowTimeZone = 1531;
// "All network location fields were recalculated because the network dataset has been rebuilt since the..."
inline constexpr uint16_t kMsgLocationsRecalculated = 1532;

// The VRP engine run and the solve's outcome.
// "Constraint violations detected on %s in their empty state."
inline constexpr uint16_t kMsgRoutesEmptyStateViolations = 1300;
// "%1 (Name = "%2") has a MaxTotalTime violation in its empty state."
inline constexpr uint16_t kMsgEmptyRouteMaxTotalTime = 1301;
// "%1 (Name = "%2") has a MaxTotalTravelTime violation in its empty state."
inline constexpr uint16_t kMsgEmptyRouteMaxTotalTravelTime = 1302;
// "%1 (Name = "%2") has a MaxTotalDistance violation in its empty state."
inline constexpr uint16_t kMsgEmptyRouteMaxTotalDistance = 1303;
// "%1 (Name = "%2") has a %3 or %4 hard time window violation in its empty state."
inline constexpr uint16_t kMsgEmptyRouteHardTimeWindow = 1304;
// "%1 (Name = "%2") has an end depot that is unreachable from the start depot."
inline constexpr uint16_t kMsgEmptyRouteEndDepotUnreachable = 1305;
// "Constraint violations detected while loading pre-assigned %1, %2 and %3."
inline constexpr uint16_t kMsgPreAssignedViolations = 1307;
// "%1 (Name = "%2") has a pre-assigned %3 (Name = "%4") whose DeliveryQuantities value or PickupQuan..."
inline constexpr uint16_t kMsgPreAssignedOrderCapacity = 1308;
// "%1 (Name = "%2") has a pre-assigned %3 (Name = "%4") whose SpecialtyNames value is incompatible."
inline constexpr uint16_t kMsgPreAssignedOrderSpecialty = 1309;
// "%1 (Name = "%2") has a pre-assigned %3 (Name = "%4") that is incompatible with its RouteZone."
inline constexpr uint16_t kMsgPreAssignedOrderRouteZone = 1310;
// "%1 (Name = "%2") has a pre-assignment where %3 (Name = "%4") is unreachable from the preceding stop."
inline constexpr uint16_t kMsgPreAssignedOrderUnreachable = 1312;
// "%1 (Name = "%2") has a pre-assignment where %3 (RouteName = "%4", DepotName = "%5", Sequence = %6..."
inline constexpr uint16_t kMsgPreAssignedRenewalUnreachable = 1314;
// "%1 (Name = "%2") has a pre-assignment where the end depot is unreachable from the preceding stop."
inline constexpr uint16_t kMsgPreAssignedEndDepotUnreachable = 1316;
// "%1 (Name = "%2") has a pre-assignment that exceeds its MaxOrderCount value."
inline constexpr uint16_t kMsgPreAssignedMaxOrderCount = 1317;
// "%1 (Name = "%2") has a pre-assignment that exceeds its Capacities value."
inline constexpr uint16_t kMsgPreAssignedCapacities = 1318;
// "%1 (Name = "%2") has a pre-assignment that exceeds its MaxTotalTime value."
inline constexpr uint16_t kMsgPreAssignedMaxTotalTime = 1319;
// "%1 (Name = "%2") has a pre-assignment that exceeds its MaxTotalTravelTime value."
inline constexpr uint16_t kMsgPreAssignedMaxTotalTravelTime = 1320;
// "%1 (Name = "%2") has a pre-assignment that exceeds its MaxTotalDistance value."
inline constexpr uint16_t kMsgPreAssignedMaxTotalDistance = 1321;
// "%1 (Name = "%2") has a pre-assignment where some %3, %4, %5 or %6 have hard time window violations."
inline constexpr uint16_t kMsgPreAssignedHardTimeWindows = 1322;
// "%1 (Name = "%2") has a pre-assignment where some %3 violate their MaxTransitTime values."
inline constexpr uint16_t kMsgPreAssignedMaxTransitTime = 1323;
// "%1 (Name = "%2") has a pre-assignment where inserting %3 causes violations."
inline constexpr uint16_t kMsgPreAssignedBreakViolations = 1324;
// "%1 (Name = "%2") has a pre-assignment where inserting %3 causes violations."
inline constexpr uint16_t kMsgPreAssignedRenewalViolations = 1325;
// "%1 (Name = "%2") has a pre-assignment where some %3 have MaxTravelTimeBetweenBreaks violations."
inline constexpr uint16_t kMsgPreAssignedMaxTravelTimeBetweenBreaks = 1326;
// "%1 (Name = "%2") has a pre-assignment where some %3 have MaxCumulWorkTime violations."
inline constexpr uint16_t kMsgPreAssignedMaxCumulWorkTime = 1327;
inline constexpr uint16_t kMsgLoadingInitialSolution = 1366;  // "Loading initial solution."
inline constexpr uint16_t kMsgInsertingOrders = 1367;         // "Inserting orders."
inline constexpr uint16_t kMsgImprovingSolution = 1368;       // "Improving solution."
inline constexpr uint16_t kMsgNoOrdersRouted = 1369;          // "No orders routed."
// "The solver property GenerateInternalRouteContext has been deprecated.  An internal route context ..."
inline constexpr uint16_t kMsgGenerateInternalRouteContextDeprecated = 1370;
// "Some orders could not be routed due to violated constraints."
inline constexpr uint16_t kMsgSomeOrdersNotRouted = 1373;
// "%1 (Name = "%2") has a pre-assigned %3 (Name = "%4") whose InboundArriveTime or OutboundDepartTim..."
inline constexpr uint16_t kMsgPreAssignedOrderInboundOutbound = 1515;
// "%1 (Name = "%2") has a pre-assignment where some %3 violate their InboundArriveTime or OutboundDe..."
inline constexpr uint16_t kMsgPreAssignedInboundOutbound = 1516;

}  // namespace meridane
