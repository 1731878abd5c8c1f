/*
 * Checks how GetRegInt and GetRegString turn stored registry values into numbers and text, and
 * when they give the caller's default. ScopedValue puts a value in place for a limited scope, and
 * the getters then look it up by key, name and root. Both tests end by checking that no registry
 * handle stays open.
 */
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "platform/hxcore/registry_access.h"
#include "platform/os/registry.h"

namespace {

constexpr const char16_t* kKey = u"Software\\ZANT\\Meridane";

using Stored = std::variant<std::monostate, int32_t, std::u16string>;

TEST(RegistryAccess, SettingsReadWithTheirDefaults) {
    struct Case {
        const char* name;
        Stored stored;  // monostate: no value
        int32_t expectedInt;
        std::u16string expectedText;
    };

    // Defaults used below: 77 and u"fallback".
    static const Case kCases[] = {
        // Numbers.
        {"number", 24, 24, u"24"},
        {"negative number", -3, -3, u"-3"},
        {"smallest number", INT32_MIN, INT32_MIN, u"-2147483648"},
        // Texts holding decimal integers, trimmed.
        {"decimal text", u"42", 42, u"42"},
        {"text with white space", u"  -7\t", -7, u"  -7\t"},
        {"signed text", u"+8", 8, u"+8"},
        {"largest text", u"2147483647", INT32_MAX, u"2147483647"},
        {"smallest text", u"-2147483648", INT32_MIN, u"-2147483648"},
        // Texts that are no 32-bit integer give the default number and stay texts.
        {"text too large", u"2147483648", 77, u"2147483648"},
        {"fractional text", u"10.0", 77, u"10.0"},
        {"hex text", u"0x10", 77, u"0x10"},
        {"sign only", u"-", 77, u"-"},
        {"empty text", u"", 77, u""},
        // Nothing stored.
        {"missing", std::monostate{}, 77, u"fallback"},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        // Lives for one iteration, so a row does not see the value of the row before. The missing
        // row leaves it empty and stores nothing.
        std::optional<platform::registry::ScopedValue> value;
        if (const auto* number = std::get_if<int32_t>(&row.stored)) {
            value.emplace(HKEY_CURRENT_USER, kKey, u"Setting", *number);
        } else if (const auto* text = std::get_if<std::u16string>(&row.stored)) {
            value.emplace(HKEY_CURRENT_USER, kKey, u"Setting", *text);
        }
        // The value is stored as Setting but read as setting and SETTING, so the lookup must
        // ignore case.
        EXPECT_EQ(GetRegInt(kKey, u"setting", 77), row.expectedInt);
        EXPECT_EQ(GetRegString(kKey, u"SETTING", u"fallback"), row.expectedText);
    }
    EXPECT_EQ(platform::registry::OpenHandleCount(), 0u);
}

TEST(RegistryAccess, RootKeyAndNameSelectTheValue) {
    platform::registry::ScopedValue user(HKEY_CURRENT_USER, kKey, u"WriteStats", 1);
    platform::registry::ScopedValue machine(HKEY_LOCAL_MACHINE, kKey, u"WriteStats", 2);
    platform::registry::ScopedValue keyDefault(HKEY_CURRENT_USER, kKey, u"", u"default value");
    // Without a root argument the current user's value is read, although the machine root holds
    // the same name.
    EXPECT_EQ(GetRegInt(kKey, u"WriteStats", 0), 1);
    EXPECT_EQ(GetRegInt(kKey, u"WriteStats", 0, HKEY_LOCAL_MACHINE), 2);
    EXPECT_EQ(GetRegInt(kKey, u"WriteStats", 0, HKEY_CLASSES_ROOT), 0);
    EXPECT_EQ(GetRegInt(u"Software\\ZANT\\Other", u"WriteStats", 5), 5);
    // A null name reads the value stored under the empty name. A null default, as in the next
    // check, becomes empty text.
    EXPECT_EQ(GetRegString(kKey, nullptr, nullptr), u"default value");
    EXPECT_EQ(GetRegString(kKey, u"Missing", nullptr), u"");
    // The path holds two separators in a row and gives the default, just as an absent key does.
    EXPECT_EQ(GetRegInt(u"Software\\\\Bad", u"WriteStats", 9), 9);
    // The scoped values are still alive here, so they hold no counted handle themselves.
    EXPECT_EQ(platform::registry::OpenHandleCount(), 0u);
}

}  // namespace
