#include "resources/string_table.h"

#include "resources/messages.h"

namespace meridane {

namespace {

// In ascending id order.
constexpr platform::resources::StringEntry kStringTable[] = {
    {kMsgOutOfMemory, u"Out of memory."},
    {kMsgInvalidArgument, u"Invalid argument."},
    {kMsgUnexpectedError, u"Unexpected error."},
    {kMsgUnableToConvertSolverInput, u"Unable to convert solver input to type required by the solver."},
    {kMsgInvalidPointer, u"Invalid pointer."},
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
    {kMsgStatusInvalidFieldValues, u"Invalid field values"},
    {kMsgStatusNotReached, u"Not reached"},
    {kMsgStatusTimeWindowViolation, u"Time window violation"},
    {kMsgFalse, u"False"},
    {kMsgTrue, u"True"},
    {kMsgNoUTurn, u"No U-turn"},
    {kMsgRestriction, u"Restriction"},
    {kMsgScaledCost, u"Scaled Cost"},
    {kMsgAddedCost, u"Added Cost"},
    {kMsgStatusNotLocatedOnClosest, u"Not located on closest"},
};

}  // namespace

std::span<const platform::resources::StringEntry> StringTable() noexcept {
    return kStringTable;
}

}  // namespace meridane
