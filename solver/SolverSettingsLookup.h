#pragma once

#include <cstdint>
#include <string_view>

#include "host/interfaces/collections.h"
#include "platform/com/types.h"

namespace meridane {

// Registry keys under HKEY_CURRENT_USER that hold the tuning values read through the lookup.
inline constexpr const OLECHAR* kMeridaneSettingsKey = u"Software\\ZANT\\Meridane";
inline constexpr const OLECHAR* kRouteIndexSettingsKey = u"Software\\ZANT\\Meridane\\RouteIndex";
inline constexpr const OLECHAR* kMultiAStarSettingsKey =
    u"Software\\ZANT\\Meridane\\ODCostMatrix\\MultiAStarAlgo";
inline constexpr const OLECHAR* kVrpSolverSettingsKey = u"Software\\ZANT\\Meridane\\VRPSolver";

// Where the lookup records each value that differs from its default while performance metrics are on: the
// solver's recorded settings. The record keeps the first value of a name and ignores later ones. Names are
// UTF-8. A record may throw; the lookup swallows it.
class SolverOverridesRecord {
public:
    virtual void RecordIntOverride(std::string_view name, int32_t value) = 0;
    virtual void RecordDoubleOverride(std::string_view name, double value) = 0;

protected:
    ~SolverOverridesRecord() = default;
};

// Looks up a tuning value by name: the solver's overrides property set first, then the value of that name in
// the registry under HKEY_CURRENT_USER, then the caller's default. Built by the solver for one call or one
// solve over its own state, which it keeps alive meanwhile; solving thread only. The lookup never fails.
class SolverSettingsLookup {
public:
    // overrides: the solver's overrides property set, null when it holds none. record: the solver's recorded
    // settings while performance metrics are on, null while they are off.
    SolverSettingsLookup(IPropertySet* overrides, SolverOverridesRecord* record) noexcept
        : overrides_(overrides),
          record_(record) {}

    // An override converts under the user's locale. A null key skips the registry.
    int32_t GetSolverSettingInt(const OLECHAR* key, const OLECHAR* name, int32_t def) const noexcept;
    // As GetSolverSettingInt; a value outside minimum .. maximum gives def and is logged
    // (LogRegistryValueRefused).
    int32_t GetSolverSettingIntInRange(const OLECHAR* key,
                                       const OLECHAR* name,
                                       int32_t def,
                                       int32_t minimum,
                                       int32_t maximum) const noexcept;
    // An override converts under English (United States) without the user's separators, so "10.5" always
    // reads with a decimal point. A registry text is read with String::AsDouble; an empty one gives def.
    double GetSolverSettingDouble(const OLECHAR* key, const OLECHAR* name, double def) const noexcept;
    // "MinCosts_" followed by the impedance attribute's name, never below 0.0.
    double GetMultiAStarMinCost(std::u16string_view impedanceAttributeName) const noexcept;

private:
    // The override of that name converted to vt under lcid and flags; false when there is no usable one.
    bool ConvertOverride(
        const OLECHAR* name, LCID lcid, USHORT flags, VARTYPE vt, VARIANT* converted) const noexcept;

    IPropertySet* overrides_;
    SolverOverridesRecord* record_;
};

}  // namespace meridane
