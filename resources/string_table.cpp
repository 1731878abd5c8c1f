#include "resources/string_table.h"

#include "resources/messages.h"

namespace meridane {

namespace {

// In ascending id order.
constexpr platform::resources::StringEntry kStringTable[] = {
    {kMsgCacheStatistics,
     u"Cache statistics: performed %1!d! solves, used %2!d! pages, fetched %3!d! pages, dropped %4!d! pages, "
     u"reloaded %5!d! pages"},
    {kMsgLocationUnlocated, u"Location \"%1\" in \"%2\" is unlocated."},
    {kMsgLocationNotTraversable,
     u"Location \"%1\" in \"%2\" is on a non-traversable network element position."},
    {kMsgNotAConfigurationFile, u"The file is not a meridane configuration file."},
    {kMsgConfigurationParseError, u"%1(Line: %2!d!, Position: %3!d!)"},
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
    {kMsgInvalidAttributeParameterName, u"Attribute name [%1] or parameter name [%2] is invalid."},
    {kMsgLocationWithoutElement,
     u"Location \"%1\" in \"%2\" does not have a corresponding network element. The network dataset needs to "
     u"be rebuilt."},
    {kMsgFalse, u"False"},
    {kMsgTrue, u"True"},
    {kMsgOidDisplayName, u"OID %1"},
    {kMsgLocationNotReached, u"Location \"%1\" in \"%2\" could not be reached on the network."},
    {kMsgNoUTurn, u"No U-turn"},
    {kMsgRestriction, u"Restriction"},
    {kMsgScaledCost, u"Scaled Cost"},
    {kMsgAddedCost, u"Added Cost"},
    {kMsgInvalidPointer, u"Invalid pointer."},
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
