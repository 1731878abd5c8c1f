#include "resources/string_table.h"

#include "resources/messages.h"

namespace meridane {

namespace {

// In ascending id order.
constexpr platform::resources::StringEntry kStringTable[] = {
    {kMsgNotAConfigurationFile, u"The file is not a meridane configuration file."},
    {kMsgConfigurationParseError, u"%1(Line: %2!d!, Position: %3!d!)"},
    {kMsgNullContext, u"Invalid argument.  TQContext cannot be null."},
    {kMsgNullMessages, u"Invalid argument.  GPMessages cannot be null."},
    {kMsgNullIsPartialSolution, u"Invalid argument.  IsPartialSolution cannot be null."},
    {kMsgLeftSide, u"Left Side"},
    {kMsgRightSide, u"Right Side"},
    {kMsgNoneCode, u"<None>"},
    {kMsgEitherSideOfVehicle, u"Either side of vehicle"},
    {kMsgRightSideOfVehicle, u"Right side of vehicle"},
    {kMsgLeftSideOfVehicle, u"Left side of vehicle"},
    {kMsgStatusOk, u"OK"},
    {kMsgStatusNotLocated, u"Not located"},
    {kMsgStatusElementNotLocated, u"Network element not located"},
    {kMsgStatusElementNotTraversable, u"Element not traversable"},
    {kMsgOutOfMemory, u"Out of memory."},
    {kMsgStatusInvalidFieldValues, u"Invalid field values"},
    {kMsgStatusNotReached, u"Not reached"},
    {kMsgStatusTimeWindowViolation, u"Time window violation"},
    {kMsgInvalidArgument, u"Invalid argument."},
    {kMsgUnexpectedError, u"Unexpected error."},
    {kMsgUnableToConvertSolverInput, u"Unable to convert solver input to type required by the solver."},
    {kMsgNegativeHierarchyLevelCount, u"Negative hierarchy level count."},
    {kMsgHierarchyLevelNotPositive, u"Hierarchy level must be greater than zero."},
    {kMsgHierarchySettingsError, u"General error in hierarchy settings."},
    {kMsgHierarchyMaxValueBelowOne, u"Max value for hierarchy level %d is less than one."},
    {kMsgHierarchyNumTransitionsBelowOne, u"Num transitions to hierarchy level %d is less than one."},
    {kMsgHierarchyMaxValueLevelTooHigh,
     u"Max value is meaningless for a hierarchy level greater than or equal to the hierarchy level count."},
    {kMsgHierarchyNumTransitionsLevelTooHigh,
     u"Num transitions is meaningless for a hierarchy level greater than or equal to the hierarchy level "
     u"count."},
    {kMsgSolverDoesNotUseHierarchy, u"The %s does not use hierarchy"},
    {kMsgInvalidAttributeParameterName, u"Attribute name [%1] or parameter name [%2] is invalid."},
    {kMsgFalse, u"False"},
    {kMsgTrue, u"True"},
    {kMsgNoUTurn, u"No U-turn"},
    {kMsgRestriction, u"Restriction"},
    {kMsgScaledCost, u"Scaled Cost"},
    {kMsgAddedCost, u"Added Cost"},
    {kMsgInvalidPointer, u"Invalid pointer."},
    {kMsgDeprecatedMethod, u"This method has been deprecated and should no longer be used."},
    {kMsgOutputGeometryMaximumMTooLarge,
     u"The output geometry for \"%1\" in \"%2\" has no M values because the maximum M value is larger than "
     u"the largest M value that can be supported by the M domain."},
    {kMsgOutputGeometryMinimumMTooSmall,
     u"The output geometry for \"%1\" in \"%2\" has no M values because the Minimum M value is smaller than "
     u"the smallest M value that can be supported by the M domain."},
    {kMsgStatusNotLocatedOnClosest, u"Not located on closest"},
};

}  // namespace

std::span<const platform::resources::StringEntry> StringTable() noexcept {
    return kStringTable;
}

}  // namespace meridane
