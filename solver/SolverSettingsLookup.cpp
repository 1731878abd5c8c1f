#include "solver/SolverSettingsLookup.h"

#include <string>

#include "platform/com/variant.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

namespace meridane {
namespace {

// English (United States): a double override reads with a decimal point whatever the user's locale.
constexpr LCID kEnglishUnitedStates = 1033;

// The override types the lookup converts; anything else (missing, empty, null, boolean, objects, arrays)
// falls through to the registry.
bool IsUsableOverrideType(VARTYPE vt) noexcept {
    switch (vt) {
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_DATE:
        case VT_BSTR:
            return true;
        default:
            return false;
    }
}

std::u16string_view NameView(const OLECHAR* name) noexcept {
    return name ? std::u16string_view(name) : std::u16string_view();
}

// Records a value that differs from its default while metrics are on (record not null). A failed record
// leaves the recorded settings without this value; the lookup's result stands.
template <typename T>
void RecordIfDifferent(SolverOverridesRecord* record,
                       void (SolverOverridesRecord::*add)(std::string_view, T),
                       const OLECHAR* name,
                       T value,
                       T def) noexcept {
    if (!record || value == def) {
        return;
    }
    try {
        (record->*add)(platform::text::ToUtf8(NameView(name)), value);
    } catch (...) {
    }
}

}  // namespace

int32_t SolverSettingsLookup::GetSolverSettingInt(const OLECHAR* key,
                                                  const OLECHAR* name,
                                                  int32_t def) const noexcept {
    HxCore::Variant converted;
    // The user's locale reads integers, so a German user's "10.5" (a misplaced group separator) is refused.
    if (ConvertOverride(name, LOCALE_USER_DEFAULT, 0, VT_I4, &converted)) {
        RecordIfDifferent(record_, &SolverOverridesRecord::RecordIntOverride, name, converted.lVal, def);
        return converted.lVal;
    }
    if (!key) {
        return def;
    }
    const int32_t value = GetRegInt(key, name, def, HKEY_CURRENT_USER);
    RecordIfDifferent(record_, &SolverOverridesRecord::RecordIntOverride, name, value, def);
    return value;
}

int32_t SolverSettingsLookup::GetSolverSettingIntInRange(
    const OLECHAR* key, const OLECHAR* name, int32_t def, int32_t minimum, int32_t maximum) const noexcept {
    const int32_t value = GetSolverSettingInt(key, name, def);
    if (value >= minimum && value <= maximum) {
        return value;
    }
    try {
        const std::string text = std::to_string(value) + " is outside " + std::to_string(minimum) + " to " +
                                 std::to_string(maximum);
        LogRegistryValueRefused(key, name, std::u16string(text.begin(), text.end()), def);
    } catch (...) {
    }
    return def;
}

double SolverSettingsLookup::GetSolverSettingDouble(const OLECHAR* key,
                                                    const OLECHAR* name,
                                                    double def) const noexcept {
    HxCore::Variant converted;
    if (ConvertOverride(name, kEnglishUnitedStates, VARIANT_NOUSEROVERRIDE, VT_R8, &converted)) {
        RecordIfDifferent(record_, &SolverOverridesRecord::RecordDoubleOverride, name, converted.dblVal, def);
        return converted.dblVal;
    }
    if (!key) {
        return def;
    }
    try {
        const HxCore::String text(GetRegString(key, name, u"", HKEY_CURRENT_USER));
        if (text.IsEmpty()) {
            return def;
        }
        // Kept: a text that is not a number still gives what the conversion makes of it, not the default.
        const double value = text.AsDouble();
        RecordIfDifferent(record_, &SolverOverridesRecord::RecordDoubleOverride, name, value, def);
        return value;
    } catch (...) {
        // Out of memory while reading the text: the lookup answers the default rather than fail.
        return def;
    }
}

double SolverSettingsLookup::GetMultiAStarMinCost(std::u16string_view impedanceAttributeName) const noexcept {
    std::u16string name;
    try {
        name = u"MinCosts_";
        name += impedanceAttributeName;
    } catch (...) {
        return 0.0;
    }
    const double value = GetSolverSettingDouble(kMultiAStarSettingsKey, name.c_str(), 0.0);
    return value < 0.0 ? 0.0 : value;
}

bool SolverSettingsLookup::ConvertOverride(
    const OLECHAR* name, LCID lcid, USHORT flags, VARTYPE vt, VARIANT* converted) const noexcept {
    if (!name || !overrides_) {
        return false;
    }
    const HxCore::BString propertyName(name);
    if (propertyName.IsNull()) {
        return false;
    }
    HxCore::Variant property;
    if (FAILED(overrides_->GetProperty(propertyName, &property)) || !IsUsableOverrideType(property.vt)) {
        return false;
    }
    return SUCCEEDED(VariantChangeTypeEx(converted, &property, lcid, flags, vt));
}

}  // namespace meridane
