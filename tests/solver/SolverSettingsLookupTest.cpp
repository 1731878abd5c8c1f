/*
 * Checks how a solver setting is resolved from three sources in order: an overrides property set,
 * a value under HKEY_CURRENT_USER, and the default that the caller passes. The precedence tests
 * are tables: each row seeds the sources through Overrides and Store, runs the lookup, and
 * compares both the returned number and what reached the record object. A value is expected in the
 * record only when it differs from the default, so result and record are separate columns. The
 * remaining tests cover locales, null arguments, a record that throws, and the floor put on the
 * minimum cost.
 */
#include "solver/SolverSettingsLookup.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/locale/locale.h"
#include "platform/os/registry.h"

#include "tests/support/CreateObject.h"

namespace meridane {
namespace {

using platform::registry::ScopedValue;

// The rows store under this key and the lookups read it. GetMultiAStarMinCost takes no key
// argument, so its test finds the stored values only while that method reads the same key.
constexpr const OLECHAR* kKey = kMultiAStarSettingsKey;

// Records every call, so a test sees exactly what the lookup asked to record.
class RecordedCalls final : public SolverOverridesRecord {
public:
    // The view need not outlive the call, so the name is copied into a string before it is kept.
    void RecordIntOverride(std::string_view name, int32_t value) override {
        ints.emplace_back(std::string(name), value);
    }

    void RecordDoubleOverride(std::string_view name, double value) override {
        doubles.emplace_back(std::string(name), value);
    }

    // Integers and doubles are kept apart so that a test can also show that a lookup of one type
    // made no record of the other.
    std::vector<std::pair<std::string, int32_t>> ints;
    std::vector<std::pair<std::string, double>> doubles;
};

// Fails every record call, with bad_alloc for integers and runtime_error for doubles. Neither type
// derives from the other, so a lookup that handled just one of them would let the other escape
// into the test.
class ThrowingRecord final : public SolverOverridesRecord {
public:
    void RecordIntOverride(std::string_view, int32_t) override { throw std::bad_alloc(); }

    void RecordDoubleOverride(std::string_view, double) override { throw std::runtime_error("full"); }
};

// An overrides property set holding one property, or none.
ComPtr<IPropertySet> Overrides(std::u16string_view name, const std::optional<HxCore::Variant>& value) {
    // The class has to be registered before the object can be created by its CLSID. This runs for
    // every row that has an override, so registering again must also answer S_OK.
    EXPECT_EQ(host::RegisterClasses(), S_OK);
    ComPtr<IPropertySet> set;
    EXPECT_EQ(host::testing::CreateObject(CLSID_PropertySet, &set), S_OK);
    // If the object could not be created, the check above has already reported it, and the write
    // is skipped because there is nothing to call.
    if (set && value) {
        const HxCore::BString propertyName(name);
        EXPECT_EQ(set->SetProperty(propertyName, *value), S_OK);
    }
    return set;
}

// What the registry holds under the value's name: nothing, a REG_DWORD or a REG_SZ.
using Stored = std::variant<std::monostate, int32_t, std::u16string>;

// Puts the row's value into the registry; std::monostate writes nothing and leaves the optional
// empty. The caller owns the optional, so the stored value stays in place while the lookup runs
// and goes away with the caller's scope.
void Store(const OLECHAR* key,
           std::u16string_view name,
           const Stored& stored,
           std::optional<ScopedValue>& value) {
    if (const auto* number = std::get_if<int32_t>(&stored)) {
        value.emplace(HKEY_CURRENT_USER, key, name, *number);
    } else if (const auto* text = std::get_if<std::u16string>(&stored)) {
        value.emplace(HKEY_CURRENT_USER, key, name, *text);
    }
}

HxCore::Variant Text(std::u16string_view text) {
    return HxCore::Variant(text);
}

// The default is 16 in every row. In "text override" the text 24 beats the stored 99 and is
// recorded. In "override equal to default" the override 16 still beats 99, but since it equals the
// default nothing is recorded.
TEST(SolverSettingsLookup, IntegerPrecedenceAndRecording) {
    struct Case {
        const char* name;
        std::optional<HxCore::Variant> override;  // none: the solver holds no overrides property set
        Stored stored;
        int32_t expected;
        bool recorded;
    };

    // A double is rounded, not cut: 3.6 gives 4. A date converts through its day count, so 2.0
    // gives 2. The override 1e12 is far above the 32-bit limit of 2147483647, so it counts as
    // unusable, and with nothing stored the default 16 comes back. The "empty property set" row
    // does create a set and writes a default-constructed variant under the name.
    const Case kCases[] = {
        // Nothing set anywhere: the default, not recorded.
        {"nothing set", std::nullopt, std::monostate{}, 16, false},
        {"empty property set", std::optional<HxCore::Variant>(HxCore::Variant()), std::monostate{}, 16,
         false},
        // A usable override wins over the registry.
        {"text override", Text(u"24"), int32_t{99}, 24, true},
        {"short override", HxCore::Variant(int16_t{-3}), int32_t{99}, -3, true},
        {"double override rounds", HxCore::Variant(3.6), std::monostate{}, 4, true},
        {"date override", HxCore::Variant::Date(2.0), std::monostate{}, 2, true},
        {"override equal to default", HxCore::Variant(int32_t{16}), int32_t{99}, 16, false},
        // Unusable or unconvertible overrides fall through to the registry.
        {"boolean override", HxCore::Variant(true), int32_t{7}, 7, true},
        {"null override", HxCore::Variant::Null(), int32_t{7}, 7, true},
        {"text that is not a number", Text(u"many"), int32_t{7}, 7, true},
        {"override out of range", HxCore::Variant(1e12), std::monostate{}, 16, false},
        // The registry: a number, a decimal text, the default value stored.
        {"registry number", std::nullopt, int32_t{32}, 32, true},
        {"registry text", std::nullopt, std::u16string(u"40"), 40, true},
        {"registry holds the default", std::nullopt, int32_t{16}, 16, false},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        // Declared inside the loop so that each row starts without the value of the row before.
        // The row "override out of range" depends on this: it stores nothing and expects 16, right
        // after a row that stored 7.
        std::optional<ScopedValue> stored;
        Store(kKey, u"NumTransitions", row.stored, stored);
        const ComPtr<IPropertySet> overrides =
            row.override ? Overrides(u"NumTransitions", *row.override) : ComPtr<IPropertySet>();
        // The lookup is given plain pointers to the property set and the record, so both are
        // declared before it and outlive it.
        RecordedCalls record;
        const SolverSettingsLookup lookup(overrides.Get(), &record);
        EXPECT_EQ(lookup.GetSolverSettingInt(kKey, u"NumTransitions", 16), row.expected);
        using Ints = std::vector<std::pair<std::string, int32_t>>;
        // The record must hold the value that was returned, under the setting's name in narrow
        // characters, exactly once.
        const Ints expectedRecord = row.recorded ? Ints{{"NumTransitions", row.expected}} : Ints{};
        EXPECT_EQ(record.ints, expectedRecord);
        EXPECT_TRUE(record.doubles.empty());

        // Metrics off: the same value, nothing recorded.
        EXPECT_EQ(
            SolverSettingsLookup(overrides.Get(), nullptr).GetSolverSettingInt(kKey, u"NumTransitions", 16),
            row.expected);
    }
    // Checked after the loop, when the rows' own stored values are gone, so a key left open by a
    // lookup in one of the rows would show up here.
    EXPECT_EQ(platform::registry::OpenHandleCount(), 0u);
}

// The default is 2.5. Text that is not a number is treated differently by source: as an override
// it falls through to the registry, but as a registry value it gives 0.0, which is recorded
// because it differs from 2.5. An empty registry text counts as nothing stored and gives the
// default.
TEST(SolverSettingsLookup, DoublePrecedenceAndRecording) {
    struct Case {
        const char* name;
        std::optional<HxCore::Variant> override;
        Stored stored;
        double expected;
        bool recorded;
    };

    const Case kCases[] = {
        {"nothing set", std::nullopt, std::monostate{}, 2.5, false},
        // Overrides: a text always reads with a decimal point.
        {"text override", Text(u"10.5"), std::u16string(u"7"), 10.5, true},
        {"integer override", HxCore::Variant(int32_t{3}), std::monostate{}, 3.0, true},
        {"override equal to default", HxCore::Variant(2.5), std::u16string(u"7"), 2.5, false},
        {"boolean override", HxCore::Variant(false), std::u16string(u"7"), 7.0, true},
        {"text that is not a number", Text(u"fast"), std::u16string(u"7"), 7.0, true},
        // The registry text goes through the text-to-number conversion, number or not.
        {"registry text", std::nullopt, std::u16string(u"0.125"), 0.125, true},
        {"registry number", std::nullopt, int32_t{-4}, -4.0, true},
        {"registry text not a number", std::nullopt, std::u16string(u"fast"), 0.0, true},
        {"registry leading number", std::nullopt, std::u16string(u"12.5 km"), 12.5, true},
        {"registry empty text", std::nullopt, std::u16string(), 2.5, false},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        std::optional<ScopedValue> stored;
        Store(kKey, u"RouteCutoff", row.stored, stored);
        const ComPtr<IPropertySet> overrides =
            row.override ? Overrides(u"RouteCutoff", *row.override) : ComPtr<IPropertySet>();
        RecordedCalls record;
        const SolverSettingsLookup lookup(overrides.Get(), &record);
        // Exact comparison works because the expected numbers, such as 10.5 and 0.125, have exact
        // binary forms.
        EXPECT_EQ(lookup.GetSolverSettingDouble(kKey, u"RouteCutoff", 2.5), row.expected);
        using Doubles = std::vector<std::pair<std::string, double>>;
        const Doubles expectedRecord = row.recorded ? Doubles{{"RouteCutoff", row.expected}} : Doubles{};
        EXPECT_EQ(record.doubles, expectedRecord);
        EXPECT_TRUE(record.ints.empty());
    }
    EXPECT_EQ(platform::registry::OpenHandleCount(), 0u);
}

// Integers convert under the user's locale, doubles under English (United States) whatever the user's locale
// and separators.
TEST(SolverSettingsLookup, OverrideTextsConvertUnderTheirLocales) {
    struct Case {
        const char* name;
        // 1033 is English (United States) and 1031 is German (Germany).
        LCID userLocale;
        std::u16string text;
        int32_t expectedInt;  // -1: the conversion fails and the default (-1) stays
        // -1.0 means that the text does not read as a number under English (United States), where
        // the comma groups digits, and the default stays.
        double expectedDouble;
    };

    // Under the German locale "10,5" is ten and a half, and the integer conversion brings it to
    // 10.
    const Case kCases[] = {
        {"point, English user", 1033, u"10.5", 10, 10.5},
        // A misplaced group separator under the German locale: no integer, as the user's locale reads it.
        {"point, German user", 1031, u"10.5", -1, 10.5},
        {"comma, German user", 1031, u"10,5", 10, -1.0},
        {"comma, English user", 1033, u"10,5", -1, -1.0},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        const platform::locale::ScopedUserLocale user(row.userLocale);
        const ComPtr<IPropertySet> overrides = Overrides(u"Setting", Text(row.text));
        const SolverSettingsLookup lookup(overrides.Get(), nullptr);
        // The null key keeps the registry out of the answer, so a failed conversion can only show
        // as the default and not as some stored value.
        EXPECT_EQ(lookup.GetSolverSettingInt(nullptr, u"Setting", -1), row.expectedInt);
        EXPECT_EQ(lookup.GetSolverSettingDouble(nullptr, u"Setting", -1.0), row.expectedDouble);
    }
    // The user's own decimal separator does not reach a double override either.
    const platform::locale::ScopedUserOverrides separators({.decimal = u',', .group = u'.'});
    // With the comma as decimal and the point as group separator, the user's own settings would
    // not read this text as ten and a half.
    const ComPtr<IPropertySet> overrides = Overrides(u"Setting", Text(u"10.5"));
    EXPECT_EQ(
        SolverSettingsLookup(overrides.Get(), nullptr).GetSolverSettingDouble(nullptr, u"Setting", -1.0),
        10.5);
}

TEST(SolverSettingsLookup, NullKeyOrNameSkipsWhatNeedsThem) {
    // A value under the root itself is what a null key would read: the lookup must not reach it.
    const ScopedValue rootInt(HKEY_CURRENT_USER, u"", u"Setting", 5);
    RecordedCalls record;
    const SolverSettingsLookup noOverrides(nullptr, &record);
    // Without overrides and without a key only the default is left. It equals itself, so the
    // record must stay empty too.
    EXPECT_EQ(noOverrides.GetSolverSettingInt(nullptr, u"Setting", 1), 1);
    EXPECT_EQ(noOverrides.GetSolverSettingDouble(nullptr, u"Setting", 1.5), 1.5);
    EXPECT_TRUE(record.ints.empty());
    EXPECT_TRUE(record.doubles.empty());

    // A null name never asks the overrides.
    const ComPtr<IPropertySet> overrides = Overrides(u"", Text(u"8"));
    EXPECT_EQ(SolverSettingsLookup(overrides.Get(), nullptr).GetSolverSettingInt(nullptr, nullptr, 1), 1);
    EXPECT_EQ(platform::registry::OpenHandleCount(), 0u);
}

// Both results differ from their defaults, so recording is attempted and throws. One value comes
// from the overrides and the other from the registry, which covers both sources.
TEST(SolverSettingsLookup, FailedRecordLeavesTheResult) {
    const ComPtr<IPropertySet> overrides = Overrides(u"NumTransitions", Text(u"24"));
    const ScopedValue stored(HKEY_CURRENT_USER, kKey, u"RouteCutoff", u"3.5");
    ThrowingRecord record;
    const SolverSettingsLookup lookup(overrides.Get(), &record);
    EXPECT_EQ(lookup.GetSolverSettingInt(kKey, u"NumTransitions", 16), 24);
    EXPECT_EQ(lookup.GetSolverSettingDouble(kKey, u"RouteCutoff", 0.0), 3.5);
}

// The floor applies after the source has been chosen: the override -2.0 gives 0.0 and does not
// fall back to the stored 1.5. The record still gets -2.0.
TEST(SolverSettingsLookup, MultiAStarMinCostIsNeverNegative) {
    struct Case {
        const char* name;
        std::optional<HxCore::Variant> override;
        Stored stored;
        double expected;
        std::optional<double> recorded;  // the value looked up, before the floor at 0.0
    };

    const Case kCases[] = {
        {"nothing set", std::nullopt, std::monostate{}, 0.0, std::nullopt},
        {"registry negative", std::nullopt, std::u16string(u"-3"), 0.0, -3.0},
        {"registry positive", std::nullopt, std::u16string(u"1.5"), 1.5, 1.5},
        {"override negative", HxCore::Variant(-2.0), std::u16string(u"1.5"), 0.0, -2.0},
        {"override positive", Text(u"0.25"), std::u16string(u"1.5"), 0.25, 0.25},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        std::optional<ScopedValue> stored;
        // The unit passed to GetMultiAStarMinCost becomes the end of the setting's name: "Minutes"
        // reads "MinCosts_Minutes".
        Store(kKey, u"MinCosts_Minutes", row.stored, stored);
        const ComPtr<IPropertySet> overrides =
            row.override ? Overrides(u"MinCosts_Minutes", *row.override) : ComPtr<IPropertySet>();
        RecordedCalls record;
        EXPECT_EQ(SolverSettingsLookup(overrides.Get(), &record).GetMultiAStarMinCost(u"Minutes"),
                  row.expected);
        using Doubles = std::vector<std::pair<std::string, double>>;
        const Doubles expectedRecord =
            row.recorded ? Doubles{{"MinCosts_Minutes", *row.recorded}} : Doubles{};
        EXPECT_EQ(record.doubles, expectedRecord);
    }
}

}  // namespace
}  // namespace meridane
