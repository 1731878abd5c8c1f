/*
 * Checks the two steps that turn text into a file path inside a chosen folder: SafeFileName
 * rewrites text into a single UTF-8 path component, and JoinUnder joins a relative path to a
 * folder or returns nothing if the result would not lie below it. The last loop chains the two.
 * The tests create no files or folders.
 */
#include "platform/os/paths.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using platform::os::JoinUnder;
using platform::os::SafeFileName;

TEST(SafeFileName, TurnsAnyTextIntoOneComponent) {
    struct Case {
        const char* name;
        // A string rather than a pointer, so that a row can hold an embedded zero; the nul row
        // passes its length of 3 for that.
        std::u16string text;
        std::string expected;
    };

    // Each separator or control character becomes one underscore. Dots are kept unless the whole
    // name is . or .., which would name a folder. A lone surrogate becomes U+FFFD, which is EF BF
    // BD in UTF-8.
    const Case cases[] = {
        {"plain", u"Facility 1", "Facility 1"},
        {"slashes", u"a/b\\c", "a_b_c"},
        {"escape attempt", u"../../etc/passwd", ".._.._etc_passwd"},
        {"parent", u"..", "_"},
        {"current", u".", "_"},
        {"empty", u"", "_"},
        {"control characters", u"a\tb\nc\u007f\u0085", "a_b_c__"},
        {"nul", std::u16string(u"a\0b", 3), "a_b"},
        {"non-ascii", u"Stra\u00dfe \u6771\u4eac",
         "Stra\xC3\x9F"
         "e \xE6\x9D\xB1\xE4\xBA\xAC"},
        {"lone surrogate", std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
        {"dots inside", u"...", "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SafeFileName(c.text), c.expected);
    }
    // The UTF-8 overload mends its input as well: the stray byte FF becomes U+FFFD.
    EXPECT_EQ(SafeFileName(std::string_view("x/\xFFy")), "x_\xEF\xBF\xBDy");
}

TEST(SafeFileName, CutsLongNamesAtACharacterBoundary) {
    // The limit is 200 bytes of UTF-8, not 200 characters.
    EXPECT_EQ(SafeFileName(std::u16string(300, u'a')), std::string(200, 'a'));
    // 199 one-byte characters, then two-byte ones: the first of those would end at byte 201.
    const std::string cut = SafeFileName(std::u16string(199, u'a') + std::u16string(5, u'\u00e9'));
    EXPECT_EQ(cut, std::string(199, 'a'));
    const std::string even = SafeFileName(std::u16string(198, u'a') + std::u16string(5, u'\u00e9'));
    // 198 bytes leave room for exactly one two-byte character.
    EXPECT_EQ(even.size(), 200u);
}

TEST(JoinUnder, KeepsPathsInsideTheFolder) {
    struct Case {
        const char* name;
        const char* folder;
        const char* component;
        std::optional<std::string> expected;
    };

    // Paths are judged after . and .. are resolved: d/../a.tin ends inside and passes, d/../../x
    // climbs out. ../outside/x leads to /tmp/outside/x, which a plain text compare with the prefix
    // /tmp/out would let through.
    const Case cases[] = {
        {"file", "/tmp/out", "a.tin", "/tmp/out/a.tin"},
        {"folder with slash", "/tmp/out/", "a.tin", "/tmp/out/a.tin"},
        {"sub folder", "/tmp/out", "d/a.tin", "/tmp/out/d/a.tin"},
        {"back inside", "/tmp/out", "d/../a.tin", "/tmp/out/a.tin"},
        {"parent", "/tmp/out", "..", std::nullopt},
        {"escape", "/tmp/out", "../x", std::nullopt},
        {"deep escape", "/tmp/out", "d/../../x", std::nullopt},
        {"sibling with the folder's prefix", "/tmp/out", "../outside/x", std::nullopt},
        {"absolute", "/tmp/out", "/etc/passwd", std::nullopt},
        {"the folder itself", "/tmp/out", ".", std::nullopt},
        {"empty", "/tmp/out", "", std::nullopt},
        {"a made-safe name", "/tmp/out", "..__etc", "/tmp/out/..__etc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::filesystem::path> joined = JoinUnder(c.folder, c.component);
        // An ASSERT, so that c.expected is dereferenced below only when it holds a value.
        ASSERT_EQ(joined.has_value(), c.expected.has_value());
        if (joined) {
            EXPECT_EQ(joined->string(), *c.expected);
        }
    }
    // System calls end a path at the first zero, so this name would reach them as just a.
    EXPECT_FALSE(JoinUnder("/tmp/out", std::string_view("a\0b", 3)));
    // Whatever SafeFileName makes stays inside.
    for (const char16_t* text : {u"..", u"../..", u"/etc/passwd", u"a\\..\\..\\b"}) {
        EXPECT_TRUE(JoinUnder("/tmp/out", SafeFileName(std::u16string_view(text))));
    }
}

}  // namespace
