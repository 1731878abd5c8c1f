/*
 * Turns setting names into enumeration values and back by scanning small constant tables. Each
 * parser hands its own table and a view of its string to LookUpEnumerationName, which does the
 * comparing, and EnumerationValueName walks a table in the other direction. No state is kept, so
 * calls may come in any order.
 */
#include "solver/enumeration_names.h"

#include "platform/com/hresult.h"

namespace meridane {

int32_t LookUpEnumerationName(std::span<const EnumerationName> table, std::u16string_view name) noexcept {
    // Refused before the scan, so no row could ever match an empty name.
    if (name.empty()) {
        return E_FAIL;
    }
    for (const EnumerationName& entry : table) {
        if (entry.name == name) {
            return entry.value;
        }
    }
    // E_FAIL is 0x80004005, which is negative as an int32_t, so it cannot be mistaken for a table
    // value, all of which are 0 or more.
    return E_FAIL;
}

std::u16string_view EnumerationValueName(std::span<const EnumerationName> table, int32_t value) noexcept {
    for (const EnumerationName& entry : table) {
        if (entry.value == value) {
            return entry.name;
        }
    }
    return {};
}

int32_t UnitsFromName(HxCore::BString name) noexcept {
    // The result is a plain number, so nothing refers to the string once the parameter is
    // destroyed.
    return LookUpEnumerationName(kUnitsNames, name.View());
}

int32_t TQUnitsFromName(HxCore::BString name) noexcept {
    // The two unit tables share values but not names: "zantMiles" gives 5 in UnitsFromName and
    // E_FAIL here, where 5 is "zantTQUMiles".
    return LookUpEnumerationName(kTQUnitsNames, name.View());
}

int32_t BacktrackFromName(HxCore::BString name) noexcept {
    return LookUpEnumerationName(kBacktrackNames, name.View());
}

int32_t TimeOfDayUsageFromName(HxCore::BString name) noexcept {
    return LookUpEnumerationName(kTimeOfDayUsageNames, name.View());
}

int32_t DateTimeSynchronizeFromName(HxCore::BString name) noexcept {
    return LookUpEnumerationName(kDateTimeSynchronizeNames, name.View());
}

int32_t ODCostMatrixTypeFromName(HxCore::BString name) noexcept {
    return LookUpEnumerationName(kODCostMatrixTypeNames, name.View());
}

int32_t OutputLineFromName(HxCore::BString name) noexcept {
    return LookUpEnumerationName(kOutputLineNames, name.View());
}

int32_t OutputPolygonFromName(HxCore::BString name) noexcept {
    return LookUpEnumerationName(kOutputPolygonNames, name.View());
}

int32_t TravelDirectionFromName(HxCore::BString name) noexcept {
    return LookUpEnumerationName(kTravelDirectionNames, name.View());
}

int32_t ImpedanceTransformationFromName(HxCore::BString name) noexcept {
    return LookUpEnumerationName(kImpedanceTransformationNames, name.View());
}

int32_t LocationAllocationProblemTypeFromName(HxCore::BString name) noexcept {
    return LookUpEnumerationName(kLocationAllocationProblemTypeNames, name.View());
}

}  // namespace meridane
