/*
 * Checks string tables looked up by module handle and id, both those registered from code and
 * those read from a JSON file. The fixture registers a built-in table for a made-up module, and
 * LoadStringW or LoadText reads from it. LoadLocalizedRes turns the current table file into a
 * second module that falls back to the built-in one, or gives null if the file is unusable. The
 * file is chosen by a scoped hook first and by an environment variable second. The language id
 * follows the same order and is tested without the fixture.
 */
#include "platform/hxcore/resources.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/platform/hxcore/ScopedEnvironment.h"

namespace {

using platform::resources::StringEntry;
using platform::testing::ScopedEnvironment;

// Id 3 is present but empty and id 4 is absent, so the tests can show that both read as no text.
// Id 7 holds a surrogate pair for the cutting test.
constexpr StringEntry kTable[] = {
    {1, u"Out of memory."},
    {2, u"Network %1 is missing."},
    {3, u""},
    {7, u"Stop \U0001F600 here"},
};

// Registers kTable before each test and removes it afterwards, together with the table files the
// test wrote. Tests may therefore replace the registration or write files without affecting the
// next one.
class Resources : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(platform::resources::RegisterModuleTable(module_, kTable), S_OK); }

    void TearDown() override {
        platform::resources::UnregisterModuleTable(module_);
        for (const std::string& file : files_) {
            std::remove(file.c_str());
        }
    }

    // Writes a table file and returns its path. The process id keeps parallel test processes
    // apart, and the number of files so far keeps the files of one test apart, so the path has to
    // be added to files_ before the next call.
    std::string WriteTable(const std::string& content) {
        const std::string path = ::testing::TempDir() + "strings-" + std::to_string(getpid()) + "-" +
                                 std::to_string(files_.size()) + ".json";
        FILE* file = std::fopen(path.c_str(), "wb");
        EXPECT_NE(file, nullptr);
        std::fputs(content.c_str(), file);
        std::fclose(file);
        files_.push_back(path);
        return path;
    }

    // Its address serves as the module handle: it is non-null and distinct from other objects.
    // Being static, it is the same in each test, which is why TearDown must unregister it.
    static inline int moduleAnchor_ = 0;
    HMODULE module_ = reinterpret_cast<HMODULE>(&moduleAnchor_);
    std::vector<std::string> files_;
};

TEST_F(Resources, LoadStringCopiesCutsOrPointsAtTheText) {
    WCHAR buffer[64];
    EXPECT_EQ(LoadStringW(module_, 2, buffer, 64), 22);
    EXPECT_EQ(std::u16string(buffer), u"Network %1 is missing.");

    // The size includes the terminator, so 8 units leave room for 7 characters.
    EXPECT_EQ(LoadStringW(module_, 2, buffer, 8), 7);
    EXPECT_EQ(std::u16string(buffer), u"Network");
    // A cut never keeps half of a surrogate pair.
    EXPECT_EQ(LoadStringW(module_, 7, buffer, 7), 5);
    EXPECT_EQ(std::u16string(buffer), u"Stop ");

    const WCHAR* address = nullptr;
    // With size 0 the buffer argument is taken as the place to store a pointer to the text, and
    // nothing is copied. The returned length gives the extent of the text.
    EXPECT_EQ(LoadStringW(module_, 1, reinterpret_cast<LPWSTR>(&address), 0), 14);
    EXPECT_EQ(std::u16string_view(address, 14), u"Out of memory.");

    struct Missing {
        const char* name;
        HMODULE module;
        UINT id;
    };

    int otherAnchor = 0;
    const Missing missing[] = {
        {"unknown id", module_, 4},
        {"empty text", module_, 3},
        {"unknown module", reinterpret_cast<HMODULE>(&otherAnchor), 1},
        {"null module", nullptr, 1},
    };
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.name);
        // The marker proves that a failed load still writes a terminator and does not leave old
        // text in the buffer.
        buffer[0] = u'#';
        EXPECT_EQ(LoadStringW(m.module, m.id, buffer, 64), 0);
        EXPECT_EQ(buffer[0], u'\0');
        EXPECT_EQ(platform::resources::LoadText(m.module, m.id), u"");
    }
    EXPECT_EQ(LoadStringW(module_, 1, nullptr, 64), 0);
    EXPECT_EQ(LoadStringW(module_, 1, buffer, -1), 0);
    EXPECT_EQ(platform::resources::LoadText(module_, 7), u"Stop \U0001F600 here");
}

TEST_F(Resources, BadTablesAreRefusedAndTheRegisteredOneKept) {
    const StringEntry duplicate[] = {{5, u"a"}, {6, u"b"}, {5, u"c"}};
    const StringEntry nullText[] = {{5, u"a"}, {6, nullptr}};
    EXPECT_EQ(platform::resources::RegisterModuleTable(module_, duplicate), E_INVALIDARG);
    EXPECT_EQ(platform::resources::RegisterModuleTable(module_, nullText), E_INVALIDARG);
    EXPECT_EQ(platform::resources::RegisterModuleTable(nullptr, kTable), E_INVALIDARG);
    EXPECT_EQ(platform::resources::LoadText(module_, 1), u"Out of memory.");
    // Id 5 came first in both refused tables, so this shows that no part of them was taken over.
    EXPECT_EQ(platform::resources::LoadText(module_, 5), u"");

    // A second registration replaces the first.
    const StringEntry replacement[] = {{5, u"five"}};
    ASSERT_EQ(platform::resources::RegisterModuleTable(module_, replacement), S_OK);
    EXPECT_EQ(platform::resources::LoadText(module_, 5), u"five");
    // The old table is replaced as a whole and not merged, so id 1 is gone.
    EXPECT_EQ(platform::resources::LoadText(module_, 1), u"");
}

TEST_F(Resources, LocalizedTableFallsBackToTheBuiltInText) {
    const std::string path =
        WriteTable(R"({"1": "Kein Speicher.", "7": "Halt \u00e9 hier", "9": "Neu", "3": ""})");
    platform::resources::ScopedLocalizedTableFile table(path);
    const HMODULE localized = HxCore::ZANTLocale::LoadLocalizedRes(module_);
    ASSERT_NE(localized, nullptr);
    EXPECT_NE(localized, module_);

    struct Case {
        const char* name;
        UINT id;
        std::u16string_view text;
    };

    const Case cases[] = {
        {"localised", 1, u"Kein Speicher."},
        {"localised UTF-8", 7, u"Halt \u00E9 hier"},
        {"only in the localised table", 9, u"Neu"},
        {"missing there: the built-in text", 2, u"Network %1 is missing."},
        {"missing in both", 4, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WCHAR buffer[64];
        // The return value can be ignored because a missing text still leaves an empty, terminated
        // buffer.
        LoadStringW(localized, c.id, buffer, 64);
        EXPECT_EQ(std::u16string_view(buffer), c.text);
    }
    // The built-in module itself is unchanged.
    EXPECT_EQ(platform::resources::LoadText(module_, 1), u"Out of memory.");
    // The same file again gives the same module; a changed file a new one.
    EXPECT_EQ(HxCore::ZANTLocale::LoadLocalizedRes(module_), localized);
    const std::string other = WriteTable(R"({"1": "Autre"})");
    // The hook set last wins while both are alive.
    platform::resources::ScopedLocalizedTableFile otherTable(other);
    const HMODULE second = HxCore::ZANTLocale::LoadLocalizedRes(module_);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, localized);
    EXPECT_EQ(platform::resources::LoadText(second, 1), u"Autre");
    // Loading another file leaves the earlier handle valid and with its own texts.
    EXPECT_EQ(platform::resources::LoadText(localized, 1), u"Kein Speicher.");
}

TEST_F(Resources, FilesThatAreNotTablesGiveNoLocalizedModule) {
    struct Case {
        const char* name;
        const char* content;
    };

    // One bad entry refuses the whole file. Ids are compared as numbers, so "1" and "01" clash,
    // and 4294967296 is 2^32, one more than a UINT can hold.
    const Case cases[] = {
        {"not JSON", "{\"1\": "},
        {"an array", "[\"a\"]"},
        {"an id that is not a number", R"({"one": "a"})"},
        {"a negative id", R"({"-1": "a"})"},
        {"an id beyond 32 bits", R"({"4294967296": "a"})"},
        {"a text that is a number", R"({"1": 5})"},
        {"the same id twice", R"({"1": "a", "01": "b"})"},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::resources::ScopedLocalizedTableFile table(WriteTable(c.content));
        EXPECT_EQ(HxCore::ZANTLocale::LoadLocalizedRes(module_), nullptr);
    }
    // Brackets nested 100000 deep are well-formed JSON, but a parser that recurses without a limit
    // could run out of stack on them.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    {
        platform::resources::ScopedLocalizedTableFile table(WriteTable(deep));
        EXPECT_EQ(HxCore::ZANTLocale::LoadLocalizedRes(module_), nullptr);
    }
    platform::resources::ScopedLocalizedTableFile missing(::testing::TempDir() + "no-such-strings.json");
    EXPECT_EQ(HxCore::ZANTLocale::LoadLocalizedRes(module_), nullptr);
}

TEST_F(Resources, TheEnvironmentNamesTheTableUnlessATestDoes) {
    const std::string fromEnvironment = WriteTable(R"({"1": "env"})");
    const std::string fromHook = WriteTable(R"({"1": "hook"})");
    {
        // The variable is removed first, so a value set outside the test run cannot supply a
        // table.
        ScopedEnvironment unset("MERIDANE_STRINGS", nullptr);
        EXPECT_EQ(HxCore::ZANTLocale::LoadLocalizedRes(module_), nullptr);
    }
    ScopedEnvironment environment("MERIDANE_STRINGS", fromEnvironment.c_str());
    EXPECT_EQ(platform::resources::LoadText(HxCore::ZANTLocale::LoadLocalizedRes(module_), 1), u"env");
    // The variable is still set here, so reading hook shows that the scoped file takes precedence.
    platform::resources::ScopedLocalizedTableFile table(fromHook);
    EXPECT_EQ(platform::resources::LoadText(HxCore::ZANTLocale::LoadLocalizedRes(module_), 1), u"hook");
}

TEST(ResourcesLanguage, LanguageIdIsEnglishUnlessChosen) {
    struct Case {
        const char* name;
        const char* environment;
        LANGID expected;
    };

    // An unusable value gives 9 and is not cut to size: 70000 reduced to 16 bits would be 4464.
    const Case cases[] = {
        {"unset", nullptr, 9},          {"set", "17", 17}, {"not a number", "ja", 9}, {"zero", "0", 9},
        {"beyond 16 bits", "70000", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment("MERIDANE_LANGID", c.environment);
        EXPECT_EQ(HxCore::ZANTLocale::GetLangID(), c.expected);
        {
            platform::resources::ScopedLanguageId chosen(1031);
            EXPECT_EQ(HxCore::ZANTLocale::GetLangID(), 1031);
        }
        // Once the scoped choice ends, the environment decides again.
        EXPECT_EQ(HxCore::ZANTLocale::GetLangID(), c.expected);
    }
}

}  // namespace
