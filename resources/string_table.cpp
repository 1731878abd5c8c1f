/*
 * Holds the English text of the library's messages, class names, status values and display names
 * as a constant array of id and UTF-16 text pairs, and hands that array out as a read-only span.
 * The texts are data only: nothing here looks up an id or fills in a placeholder, so a reader of
 * the span does both. Two placeholder styles occur side by side, printf style (%s, %d) and the
 * numbered inserts of FormatMessage (%1, %2!d!), and an entry's style has to match the formatter
 * its message is passed to. An edit must therefore keep the style, number and type of an entry's
 * placeholders, while the wording around them is free.
 */
#include "resources/string_table.h"

#include "resources/messages.h"

namespace meridane {

namespace {

// In ascending id order.
constexpr platform::resources::StringEntry kStringTable[] = {
    {kMsgUnableToFindAttribute, u"Unable to find attribute %s."},
    {kMsgInvalidAttributeUsageType, u"Invalid attribute usage type for %s."},
    {kMsgCacheStatistics,
     u"Cache statistics: performed %1!d! solves, used %2!d! pages, fetched %3!d! pages, dropped %4!d! pages, "
     u"reloaded %5!d! pages"},
    {kMsgLocationUnlocated, u"Location \"%1\" in \"%2\" is unlocated."},
    {kMsgLocationNotTraversable,
     u"Location \"%1\" in \"%2\" is on a non-traversable network element position."},
    {kMsgRestrictionParameterNeutralValue,
     u"The restriction attribute \"%1\" has an attribute parameter \"%2\" with a neutral value of one.  The "
     u"solver will ignore this attribute."},
    {kMsgFieldMissing, u"Field %1 missing in %2."},
    {kMsgNoEdgeElements, u"The network dataset has no edge elements. It may be unbuilt."},
    {kMsgNoNetwork, u"There is no network."},
    {kMsgTooFewValidLocations,
     u"%1!d! location(s) in \"%2\" are valid.  Need at least %3!d! valid location(s)."},
    {kMsgInvalidFieldValue, u"Invalid value in field %1 while loading %2 (ObjectID %3!d!)."},
    {kMsgInvalidContext, u"Invalid context."},
    {kMsgNotAConfigurationFile, u"The file is not a meridane configuration file."},
    {kMsgConfigurationParseError, u"%1(Line: %2!d!, Position: %3!d!)"},
    {kMsgNullContext, u"Invalid argument.  TQContext cannot be null."},
    {kMsgNullMessages, u"Invalid argument.  GPMessages cannot be null."},
    {kMsgNullIsPartialSolution, u"Invalid argument.  IsPartialSolution cannot be null."},
    {kMsgRouteSolverDisplayName, u"Route"},
    {kMsgClassStops, u"Stops"},
    {kMsgClassRoutes, u"Routes"},
    {kMsgClassPointBarriers, u"Point Barriers"},
    {kMsgClassClosestFacilityFacilities, u"Facilities"},
    {kMsgClassIncidents, u"Incidents"},
    {kMsgClassClosestFacilityRoutes, u"Routes"},
    {kMsgClassOrigins, u"Origins"},
    {kMsgClassDestinations, u"Destinations"},
    {kMsgClassODLines, u"Lines"},
    {kMsgLeftSide, u"Left Side"},
    {kMsgRightSide, u"Right Side"},
    {kMsgNoneCode, u"<None>"},
    {kMsgEitherSideOfVehicle, u"Either side of vehicle"},
    {kMsgRightSideOfVehicle, u"Right side of vehicle"},
    {kMsgLeftSideOfVehicle, u"Left side of vehicle"},
    {kMsgStatusOk, u"OK"},
    {kMsgClosestFacilityDisplayName, u"Closest Facility"},
    {kMsgStatusNotLocated, u"Not located"},
    {kMsgStatusElementNotLocated, u"Network element not located"},
    {kMsgODCostMatrixDisplayName, u"OD Cost Matrix"},
    {kMsgClassServiceAreaPolygons, u"Polygons"},
    {kMsgStatusElementNotTraversable, u"Element not traversable"},
    {kMsgClassServiceAreaLines, u"Lines"},
    {kMsgOutOfMemory, u"Out of memory."},
    {kMsgStatusInvalidFieldValues, u"Invalid field values"},
    {kMsgStatusNotReached, u"Not reached"},
    {kMsgStatusTimeWindowViolation, u"Time window violation"},
    {kMsgClassServiceAreaFacilities, u"Facilities"},
    {kMsgInvalidArgument, u"Invalid argument."},
    {kMsgSolveCancelled, u"Solve operation cancelled by user."},
    {kMsgUnexpectedError, u"Unexpected error."},
    {kMsgInvalidLocationsDetected, u"Invalid locations detected."},
    {kMsgUnableToConvertSolverInput, u"Unable to convert solver input to type required by the solver."},
    {kMsgNoFacilitiesFoundFor, u"No \"%1\" found for \"%2\" in \"%3\"."},
    {kMsgNoLinesFoundFor, u"No \"%1\" found for \"%2\" in \"%3\"."},
    {kMsgInvalidBreakValues, u"Invalid break values."},
    {kMsgSolveContextMustBeBound, u"Solve context must be bound to a Network Dataset."},
    {kMsgNoLineFeatureClasses,
     u"The network dataset does not have any line feature classes. Add a line feature class and build the "
     u"network dataset before performing analysis."},
    {kMsgNoSolutionFound, u"No solution found."},
    {kMsgContextOfAnotherSolver,
     u"Unable to perform the requested operation on the solver because the input network context was created "
     u"by a different solver instance."},
    {kMsgNegativeHierarchyLevelCount, u"Negative hierarchy level count."},
    {kMsgHierarchyLevelCountZero, u"Cannot use hierarchy when the hierarchy level count is zero."},
    {kMsgHierarchyLevelNotPositive, u"Hierarchy level must be greater than zero."},
    {kMsgHierarchySettingsError, u"General error in hierarchy settings."},
    {kMsgHierarchyMaxValueBelowOne, u"Max value for hierarchy level %d is less than one."},
    {kMsgHierarchyNumTransitionsBelowOne, u"Num transitions to hierarchy level %d is less than one."},
    {kMsgHierarchyMaxValueLevelTooHigh,
     u"Max value is meaningless for a hierarchy level greater than or equal to the hierarchy level count."},
    {kMsgHierarchyNumTransitionsLevelTooHigh,
     u"Num transitions is meaningless for a hierarchy level greater than or equal to the hierarchy level "
     u"count."},
    {kMsgHierarchyMaxValueNotIncreasing,
     u"Max value for hierarchy level %1!d! is smaller than or equal to max value for hierarchy level %2!d!."},
    {kMsgUnnamedLocation, u"Unnamed (ObjectID = %d)"},
    {kMsgInsufficientFacilitiesOrIncidents, u"Insufficient number of valid locations in \"%1\" or \"%2\"."},
    {kMsgInsufficientValidLocations, u"Insufficient number of valid locations in \"%1\" or \"%2\"."},
    {kMsgODLineShapeNotSupported,
     u"The OD Cost Matrix solver only supports no line shape or straight line shape"},
    {kMsgSolverDoesNotUseHierarchy, u"The %s does not use hierarchy"},
    {kMsgEmptyGeometryInOutput,
     u"One or more \"%1\" has an empty geometry due to an empty geometry in \"%2\"."},
    {kMsgInvalidAttributeParameterName, u"Attribute name [%1] or parameter name [%2] is invalid."},
    {kMsgUnableToSetAttributeParameterValue,
     u"Unable to set the attribute parameter value on the network dataset for \"%1 : %2\""},
    {kMsgLocationWithoutElement,
     u"Location \"%1\" in \"%2\" does not have a corresponding network element. The network dataset needs to "
     u"be rebuilt."},
    {kMsgResultInitializeDeprecated,
     u"ITQResult.Initialize has been deprecated and should not be called.  Use ITQResult2.Create instead."},
    {kMsgFalse, u"False"},
    {kMsgTrue, u"True"},
    {kMsgClassOrders, u"Orders"},
    {kMsgClassDepots, u"Depots"},
    {kMsgClassDepotVisits, u"Depot Visits"},
    {kMsgClassVRPRoutes, u"Routes"},
    {kMsgClassRouteZones, u"Route Zones"},
    {kMsgClassRouteSeedPoints, u"Route Seed Points"},
    {kMsgClassBreaks, u"Breaks"},
    {kMsgClassOrderPairs, u"Order Pairs"},
    {kMsgClassRouteRenewals, u"Route Renewals"},
    {kMsgClassSpecialties, u"Specialties"},
    {kMsgPopulateODLinesWithMatrixResult,
     u"Unable to Solve because PopulateODLines is True and MatrixResultType is not zantTQODCostMatrixNone.  "
     u"A Solve operation can populate the ODLines class or create a matrix result object, but not both."},
    {kMsgNoODLinesAndNoMatrixResult,
     u"Unable to Solve because PopulateODLines is False and MatrixResultType is zantTQODCostMatrixNone.  A "
     u"Solve operation must populate the ODLines class or create a matrix result object."},
    {kMsgLocationOnUnlocatableSource,
     u"Location \"%1\" in \"%2\" is located on an unlocatable network source."},
    {kMsgSourceMissingFromTraversalResult, u"The source name \"%1\" is missing from the traversal result."},
    {kMsgClassDemandPoints, u"Demand Points"},
    {kMsgClassLALines, u"Lines"},
    {kMsgOidDisplayName, u"OID %1"},
    {kMsgClassLocationAllocationFacilities, u"Facilities"},
    {kMsgLocationNotReached, u"Location \"%1\" in \"%2\" could not be reached on the network."},
    {kMsgNoUTurn, u"No U-turn"},
    {kMsgRestriction, u"Restriction"},
    {kMsgScaledCost, u"Scaled Cost"},
    {kMsgAddedCost, u"Added Cost"},
    {kMsgClassLineBarriers, u"Line Barriers"},
    {kMsgClassPolygonBarriers, u"Polygon Barriers"},
    {kMsgPointBarrierAddedCostFullEdge,
     u"Point barriers cannot have the field value combination of BarrierType = \"AddedCost\" and FullEdge = "
     u"\"True\"."},
    {kMsgPointBarrierScaledCost,
     u"Point barriers cannot have a field value of BarrierType = \"ScaledCost\"."},
    {kMsgLineBarrierAddedCost,
     u"Polyline/polygon barriers cannot have a field value of BarrierType = \"AddedCost\"."},
    {kMsgBarrierZeroScale,
     u"Barrier \"%1\" in \"%2\" has a scale value of zero for cost attribute \"%3\". Scaling cost attribute "
     u"values by "
     u"zero can lead to unexpected results."},
    {kMsgCannotBind3DTo2D,
     u"Cannot bind layer that references a 3D network dataset to a 2D network dataset."},
    {kMsgCannotBind2DTo3D,
     u"Cannot bind layer that references a 2D network dataset to a 3D network dataset."},
    {kMsgBarrierWithoutLocation, u"Barrier \"%1\" in \"%2\" has no associated network location information."},
    {kMsgTimeZoneConversionFailed, u"Unable to perform time zone conversion for %1 (ObjectID = %2!d!)."},
    {kMsgInvalidPointer, u"Invalid pointer."},
    {kMsgGeneralFunctionFailure, u"General function failure."},
    {kMsgDeprecatedMethod, u"This method has been deprecated and should no longer be used."},
    {kMsgTraversedSoftRestrictions,
     u"Network elements with avoid-restrictions are traversed in the output (restriction attribute names: "
     u"%1)."},
    {kMsgTimeOfDayBefore1970, u"TimeOfDay value is before Jan. 1, 1970."},
    {kMsgTimeOfDayAfter9999, u"TimeOfDay value is after Dec. 31, 9999."},
    {kMsgOriginsInDifferentTimeZones,
     u"Location \"%1\" in \"%2\" is in a different time zone from location \"%3\".  The OD cost matrix "
     u"solver does not support origins in different time zones when using TimeOfDay."},
    {kMsgODTimeOfDayAsEndTime,
     u"The OD cost matrix solver does not support using the TimeOfDay as an end time."},
    {kMsgOutputGeometryMaximumMTooLarge,
     u"The output geometry for \"%1\" in \"%2\" has no M values because the maximum M value is larger than "
     u"the largest M value that can be supported by the M domain."},
    {kMsgOutputGeometryMinimumMTooSmall,
     u"The output geometry for \"%1\" in \"%2\" has no M values because the Minimum M value is smaller than "
     u"the smallest M value that can be supported by the M domain."},
    {kMsgIncidentsStartInDifferentTimeZones,
     u"Location \"%1\" in \"%2\" is in a different time zone from location \"%3\".  The closest facility "
     u"solver does not support incidents in different time zones when using the TimeOfDay as a start time "
     u"from the incidents."},
    {kMsgIncidentsEndInDifferentTimeZones,
     u"Location \"%1\" in \"%2\" is in a different time zone from location \"%3\".  The closest facility "
     u"solver does not support incidents in different time zones when using the TimeOfDay as an end time at "
     u"the incidents."},
    {kMsgFacilitiesStartInDifferentTimeZones,
     u"Location \"%1\" in \"%2\" is in a different time zone from location \"%3\".  The closest facility "
     u"solver does not support facilities in different time zones when using the TimeOfDay as a start time "
     u"from the facilities."},
    {kMsgFacilitiesEndInDifferentTimeZones,
     u"Location \"%1\" in \"%2\" is in a different time zone from location \"%3\".  The closest facility "
     u"solver does not support facilities in different time zones when using the TimeOfDay as an end time at "
     u"the facilities."},
    {kMsgBarrierInvalidElement, u"Barrier \"%1\" in \"%2\" references an invalid network element id."},
    {kMsgRestrictionParameterZero,
     u"The restriction attribute \"%1\" has an attribute parameter \"%2\" with an invalid value of zero."},
    {kMsgStatusNotLocatedOnClosest, u"Not located on closest"},
    {kMsgLocationTypeStop, u"Stop"},
    {kMsgLocationTypeWaypoint, u"Waypoint"},
    {kMsgLocationTypeBreak, u"Break"},
    {kMsgLocationsRecalculated,
     u"All network location fields were recalculated because the network dataset has been rebuilt since the "
     u"last "
     u"time the location fields were calculated."},
};

}  // namespace

// The array has internal linkage, so other source files reach the entries through this function.
// Ids, not texts, identify an entry: "Routes", "Facilities" and "Lines" each stand under several
// ids, so a search by text would be ambiguous, and merging such entries would take away an id that
// a translation may need to word differently. Numbered inserts also let a translation change the
// order of the arguments. With 1, Stops and 2 as arguments, the text of kMsgTooFewValidLocations
// becomes: 1 location(s) in "Stops" are valid.  Need at least 2 valid location(s).
std::span<const platform::resources::StringEntry> StringTable() noexcept {
    // The span takes its pointer and length from the array, so an added or removed entry changes
    // the length with no count to maintain. Nothing is copied or allocated, which is what allows
    // noexcept. The array has static storage, so the span and the text pointers in it stay valid
    // as long as the module is loaded; a holder must not use them after the module is unloaded.
    return kStringTable;
}

}  // namespace meridane
