/*
 * Checks how a locale number or name leads to a locale record and its separators, and how the user
 * locale can be swapped for a while. The scoped objects change process-wide state and put the old
 * state back when they end, so their nesting order matters. Tests that depend on the user locale
 * set it first. The Win32-style query and conversion calls are held to the same records, and the
 * last test covers the choice made from the environment.
 */
#include "platform/locale/locale.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/hresult.h"

namespace {

using platform::locale::ResolvedLocale;
using platform::locale::ResolveLocale;
using platform::locale::ScopedUserLocale;
using platform::locale::ScopedUserOverrides;
using platform::locale::UserOverrides;

// The count includes the terminator, hence written - 1. An item that exists but is empty returns 1
// and gives an empty string, which keeps it apart from a failure.
std::u16string LocaleInfo(LCID lcid, LCTYPE type) {
    char16_t buffer[16] = {};
    const int written = GetLocaleInfoW(lcid, type, buffer, 16);
    return written > 0 ? std::u16string(buffer, static_cast<size_t>(written - 1)) : u"<failed>";
}

TEST(Locale, LcidResolvesToARecordOrFails) {
    // Fixes the user locale, so the rows for the default locales do not depend on the environment
    // of the test run.
    ScopedUserLocale english(1033);

    struct Case {
        const char* name;
        LCID lcid;
        HRESULT hr;
        LCID record;
    };

    // The first three rows name no locale of their own and end at the user locale, here 1033. In
    // 0x10400 the low 16 bits are those of LOCALE_USER_DEFAULT, but the sort id above them makes
    // it a different number, which is refused and not stripped.
    const Case cases[] = {
        {"user default", LOCALE_USER_DEFAULT, S_OK, 1033},
        {"system default", LOCALE_SYSTEM_DEFAULT, S_OK, 1033},
        {"neutral", LOCALE_NEUTRAL, S_OK, 1033},
        {"invariant", LOCALE_INVARIANT, S_OK, 127},
        {"english", 1033, S_OK, 1033},
        {"german", 1031, S_OK, 1031},
        {"french is not modelled", 1036, E_INVALIDARG, 0},
        {"user default with a sort id", 0x10400, E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResolvedLocale resolved{};
        // This has to be an ASSERT, because the record pointer is read just below and is only
        // filled in on success.
        ASSERT_EQ(ResolveLocale(c.lcid, false, &resolved), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(resolved.record->lcid, c.record);
        }
    }
    EXPECT_EQ(ResolveLocale(1033, false, nullptr), E_POINTER);
}

TEST(Locale, UserLocaleFollowsTheScopedHookAndIsRestored) {
    ScopedUserLocale english(1033);
    {
        ScopedUserLocale german(1031);
        ResolvedLocale resolved{};
        ASSERT_EQ(ResolveLocale(LOCALE_USER_DEFAULT, false, &resolved), S_OK);
        EXPECT_EQ(resolved.record->lcid, 1031u);
        EXPECT_EQ(resolved.separators.decimal, u',');
        {
            ScopedUserLocale invariant(127);
            EXPECT_EQ(platform::locale::UserLocale().lcid, 127u);
            // 1036 has no record, so this object leaves the current locale, 127, in place. It is
            // destroyed before the invariant one, and the chain must still lead back to 1031.
            ScopedUserLocale unknown(1036);
            EXPECT_EQ(platform::locale::UserLocale().lcid, 127u);
        }
        EXPECT_EQ(platform::locale::UserLocale().lcid, 1031u);
    }
    EXPECT_EQ(platform::locale::UserLocale().lcid, 1033u);
}

TEST(Locale, OverridesApplyToTheUserLocaleUnlessRefused) {
    ScopedUserLocale english(1033);
    // The overrides belong to the user locale in force at this point, so they must be created
    // after the English one.
    ScopedUserOverrides overrides(UserOverrides{.decimal = u',', .group = u' ', .list = u'|'});

    struct Case {
        const char* name;
        LCID lcid;
        bool ignoreOverrides;
        char16_t decimal;
        char16_t group;
        char16_t list;
    };

    // What counts is the locale that results, not how it was asked for: 1033 gets the overrides
    // just as LOCALE_USER_DEFAULT does, because it is the user locale. 1031 and the invariant
    // locale keep their own separators even when overrides are allowed.
    const Case cases[] = {
        {"user default", LOCALE_USER_DEFAULT, false, u',', u' ', u'|'},
        {"user default refusing overrides", LOCALE_USER_DEFAULT, true, u'.', u',', u','},
        {"the user locale by number", 1033, false, u',', u' ', u'|'},
        {"the user locale refusing overrides", 1033, true, u'.', u',', u','},
        {"another locale keeps its own", 1031, false, u',', u'.', u';'},
        {"invariant keeps its own", LOCALE_INVARIANT, false, u'.', u',', u','},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResolvedLocale resolved{};
        ASSERT_EQ(ResolveLocale(c.lcid, c.ignoreOverrides, &resolved), S_OK);
        EXPECT_EQ(resolved.separators.decimal, c.decimal);
        EXPECT_EQ(resolved.separators.group, c.group);
        EXPECT_EQ(resolved.separators.list, c.list);
    }
    // A new user locale comes without the overrides; they return with the old one.
    {
        ScopedUserLocale german(1031);
        EXPECT_FALSE(platform::locale::CurrentUserOverrides().decimal.has_value());
    }
    EXPECT_EQ(platform::locale::CurrentUserOverrides().decimal, u',');
}

TEST(Locale, GetLocaleInfoGivesSeparatorsAndPictures) {
    EXPECT_EQ(LocaleInfo(LOCALE_INVARIANT, LOCALE_SLIST), u",");
    EXPECT_EQ(LocaleInfo(1033, LOCALE_SLIST), u",");
    EXPECT_EQ(LocaleInfo(1031, LOCALE_SLIST), u";");
    EXPECT_EQ(LocaleInfo(1031, LOCALE_SDECIMAL), u",");
    EXPECT_EQ(LocaleInfo(1031, LOCALE_STHOUSAND), u".");
    EXPECT_EQ(LocaleInfo(1033, LOCALE_SSHORTDATE), u"M/d/yyyy");
    EXPECT_EQ(LocaleInfo(1031, LOCALE_STIMEFORMAT), u"HH:mm:ss");
    EXPECT_EQ(LocaleInfo(1033, LOCALE_S2359), u"PM");
    EXPECT_EQ(LocaleInfo(1031, LOCALE_S1159), u"");
    EXPECT_EQ(LocaleInfo(1031, LOCALE_SNAME), u"de-DE");
    {
        ScopedUserLocale german(1031);
        EXPECT_EQ(LocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SLIST), u";");
        // Only the list separator is replaced, and the flag in the last call reaches past it to
        // the semicolon of the German record.
        ScopedUserOverrides overrides(UserOverrides{.list = u'#'});
        EXPECT_EQ(LocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SLIST), u"#");
        EXPECT_EQ(LocaleInfo(LOCALE_USER_DEFAULT, LOCALE_SLIST | LOCALE_NOUSEROVERRIDE), u";");
    }
    // The Win32 buffer rules: size query, too small, unknown item or locale.
    char16_t small[1] = {u'x'};
    // M/d/yyyy has eight characters, and the terminator makes 9. The size query needs both a null
    // buffer and a size of 0.
    EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SSHORTDATE, nullptr, 0), 9);
    EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SSHORTDATE, small, 1), 0);
    EXPECT_EQ(GetLocaleInfoW(1033, 0x9999, small, 1), 0);
    EXPECT_EQ(GetLocaleInfoW(1036, LOCALE_SLIST, small, 1), 0);
    EXPECT_EQ(GetLocaleInfoW(1033, LOCALE_SLIST, small, -1), 0);
}

TEST(Locale, LcidAndLocaleNameConvert) {
    char16_t name[LOCALE_NAME_MAX_LENGTH] = {};
    EXPECT_EQ(LCIDToLocaleName(1033, name, LOCALE_NAME_MAX_LENGTH, 0), 6);
    EXPECT_EQ(std::u16string(name), u"en-US");
    // The invariant locale has an empty name, so success is a count of 1 for the terminator alone.
    // The buffer held en-US before, which shows that the terminator was really written.
    EXPECT_EQ(LCIDToLocaleName(LOCALE_INVARIANT, name, LOCALE_NAME_MAX_LENGTH, 0), 1);
    EXPECT_EQ(std::u16string(name), u"");
    {
        ScopedUserLocale german(1031);
        EXPECT_EQ(LCIDToLocaleName(LOCALE_USER_DEFAULT, name, LOCALE_NAME_MAX_LENGTH, 0), 6);
        EXPECT_EQ(std::u16string(name), u"de-DE");
        // A null name stands for the user locale, while the empty name further down means the
        // invariant one, 127.
        EXPECT_EQ(LocaleNameToLCID(nullptr, 0), 1031u);
    }
    EXPECT_EQ(LCIDToLocaleName(1031, nullptr, 0, 0), 6);
    // de-DE has five characters, so a buffer of 5 lacks room for the terminator.
    EXPECT_EQ(LCIDToLocaleName(1031, name, 5, 0), 0);
    EXPECT_EQ(LCIDToLocaleName(1036, name, LOCALE_NAME_MAX_LENGTH, 0), 0);
    EXPECT_EQ(LocaleNameToLCID(u"DE-de", 0), 1031u);
    EXPECT_EQ(LocaleNameToLCID(u"", 0), 127u);
    EXPECT_EQ(LocaleNameToLCID(u"fr-FR", 0), 0u);
}

// The environment is read once, at the first use of the user locale; a death-test child starts fresh.
TEST(LocaleDeathTest, EnvironmentChoosesTheUserLocaleOnce) {
    // The threadsafe style starts the test program anew for the child. A merely forked child would
    // inherit a user locale that earlier tests had already caused to be read, and setenv would
    // then come too late.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, which is 0 only if the first setting took effect
    // and the second did not. Its setenv calls leave the environment of the parent untouched.
    EXPECT_EXIT(
        {
            setenv("MERIDANE_LOCALE", "de-DE", 1);
            const bool german = platform::locale::UserLocale().lcid == 1031;
            setenv("MERIDANE_LOCALE", "en-US", 1);
            const bool stillGerman = platform::locale::UserLocale().lcid == 1031;
            std::exit(german && stillGerman ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The style is a global flag, so it is put back for later death tests. EXPECT_EXIT does not
    // leave the function on failure, so this line is still reached.
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
