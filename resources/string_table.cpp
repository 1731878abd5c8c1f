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
    {kMsgInvalidAttributeParameterName, u"Attribute name [%1] or parameter name [%2] is invalid."},
};

}  // namespace

std::span<const platform::resources::StringEntry> StringTable() noexcept {
    return kStringTable;
}

}  // namespace meridane
