/*
 * Checks filling the registry from JSON, given as text or as a file. A seed is an object of roots,
 * each an object of key paths, each an object of values; the tests load one and then inspect the
 * tree with ReadValue and KeyExists. A valid seed is merged into what is there, while a seed with
 * an error must leave the tree untouched. The tree outlives a single test, so the fixture clears
 * it before and after each one.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/registry.h"
#include "platform/text/utf.h"

namespace {

using platform::registry::ReadValue;
using platform::registry::Value;

constexpr const char16_t* kKey = u"Software\\ZANT\\Meridane\\ODCostMatrix\\MultiAStarAlgo";

class RegistryJsonTest : public ::testing::Test {
protected:
    void SetUp() override { platform::registry::Clear(); }

    void TearDown() override { platform::registry::Clear(); }
};

TEST_F(RegistryJsonTest, SeedStoresNumbersBooleansAndTexts) {
    // In a raw string both backslashes reach the parser, where they are the JSON escape for one.
    // Roots may be given by their long name, as here, or by a short one such as HKLM.
    const char* seed = R"({
        "HKEY_CURRENT_USER": {
            "Software\\ZANT\\Meridane\\ODCostMatrix\\MultiAStarAlgo": {
                "NumTransitions": 24, "HierarchyScaleFactor": "10.0", "MinCosts_": -3,
                "Big": 4294967295, "On": true, "Off": false, "": "default", "Name": "Zürich"
            }
        },
        "HKLM": {"Software\\ZANT": {"Flag": 1}},
        "HKCR": {"CLSID\\{0}": {}}
    })";
    std::string error;
    ASSERT_TRUE(platform::registry::LoadFromJsonText(seed, &error)) << error;

    struct Expected {
        const char16_t* name;
        Value value;
    };

    // Whole numbers become a DWORD, and a negative one keeps its two's complement bits: -3 is
    // stored as 2^32 - 3 = 0xFFFFFFFD. Booleans become 1 and 0. A quoted number stays text, and
    // the empty name is the key's default value.
    const Expected expected[] = {
        {u"NumTransitions", DWORD{24}},
        {u"HierarchyScaleFactor", u"10.0"},
        {u"MinCosts_", DWORD{0xFFFFFFFDu}},
        {u"Big", DWORD{0xFFFFFFFFu}},
        {u"On", DWORD{1}},
        {u"Off", DWORD{0}},
        {u"", u"default"},
        {u"Name", u"Z\u00FCrich"},
    };
    for (const Expected& row : expected) {
        SCOPED_TRACE(platform::text::ToUtf8(row.name));
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, kKey, row.name), row.value);
    }
    // The seed spells these Software\ZANT and Flag; lookup ignores case in both the key path and
    // the value name.
    EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\zant", u"flag"), Value(DWORD{1}));
    // A key listed without values is still created.
    EXPECT_TRUE(platform::registry::KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{0}"));

    // A later seed adds to the tree and replaces what it names.
    ASSERT_TRUE(platform::registry::LoadFromJsonText(
        R"({"HKCU": {"software\\zant\\meridane\\odcostmatrix\\multiastaralgo": {"numtransitions": 5}}})",
        &error))
        << error;
    // The second seed is all in lower case, yet it replaces the 24 stored before. On is not named
    // in it and stays.
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, kKey, u"NumTransitions"), Value(DWORD{5}));
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, kKey, u"On"), Value(DWORD{1}));
}

TEST_F(RegistryJsonTest, MalformedSeedFailsWithAMessageAndChangesNothing) {
    std::string error;
    // The state that every refused seed must leave behind: Kept is 1, while most of the seeds
    // below try to set it to 2.
    ASSERT_TRUE(platform::registry::LoadFromJsonText(R"({"HKCU": {"Software\\ZANT": {"Kept": 1}}})", &error));

    struct Case {
        const char* name;
        const char* text;
        // Only this part of the message is compared, so the words around it are free to change.
        const char* messagePart;
    };

    // Each seed but the last row's offending value is valid, so a partial load would show.
    static const Case kCases[] = {
        {"not JSON", R"({"HKCU": {"Software\\ZANT": {"Kept": 2}})", "not valid JSON"},
        {"not an object", R"([1, 2])", "object of roots"},
        {"unknown root", R"({"HKCU": {"Software\\ZANT": {"Kept": 2}}, "HKEY_USERS": {}})",
         "unknown registry root"},
        {"root not an object", R"({"HKCU": {"Software\\ZANT": {"Kept": 2}}, "HKLM": 3})", "object of keys"},
        {"key not an object", R"({"HKCU": {"Software\\ZANT": {"Kept": 2}, "Other": "x"}})",
         "object of values"},
        {"fractional number", R"({"HKCU": {"Software\\ZANT": {"Kept": 2, "Scale": 10.5}}})", "32 bits"},
        {"number too large", R"({"HKCU": {"Software\\ZANT": {"Kept": 2, "N": 4294967296}}})", "32 bits"},
        {"number too small", R"({"HKCU": {"Software\\ZANT": {"Kept": 2, "N": -2147483649}}})", "32 bits"},
        {"null", R"({"HKCU": {"Software\\ZANT": {"Kept": 2, "N": null}}})", "32 bits"},
        {"array value", R"({"HKCU": {"Software\\ZANT": {"Kept": 2, "N": [1]}}})", "32 bits"},
        {"nested object value", R"({"HKCU": {"Software\\ZANT": {"Kept": 2, "N": {"a": 1}}}})", "32 bits"},
        {"empty path component", R"({"HKCU": {"Software\\ZANT": {"Kept": 2}, "A\\\\B": {"N": 1}}})",
         "invalid registry key path"},
        {"leading separator", R"({"HKCU": {"Software\\ZANT": {"Kept": 2}, "\\A": {"N": 1}}})",
         "invalid registry key path"},
        {"deep nesting",
         R"({"HKCU": {"Software\\ZANT": {"Kept": 2, "N": [[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]}}})",
         "32 bits"},
        {"invalid UTF-8", "{\"HKCU\": {\"Software\\\\ZANT\": {\"Kept\": 2, \"N\": \"\xC3\x28\"}}}",
         "not valid JSON"},
        {"empty text", "", "not valid JSON"},
        // The parser's range errors are refusals like its syntax errors, not exceptions.
        {"number beyond double range", R"({"HKCU": {"Software\\ZANT": {"Kept": 2, "N": 1e999}}})",
         "number overflow"},
        {"negative number beyond double range", R"({"HKCU": {"Other": {"N": -1e999}}})", "number overflow"},
        {"array of roots after a valid root", R"({"HKCU": {"Other": {"N": 1}}, "HKLM": [1]})",
         "object of keys"},
    };
    // A loader that stored values as it went would leave Kept at 2, or the key Other or A behind,
    // when the error comes later in the seed. The numeric limits are tested one step outside:
    // 4294967296 is one above the largest DWORD, and -2147483649 is one below the smallest signed
    // 32-bit number.
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        // Without this, a row that sets no message could pass on the one left by the row before.
        error.clear();
        EXPECT_FALSE(platform::registry::LoadFromJsonText(row.text, &error));
        EXPECT_NE(error.find(row.messagePart), std::string::npos) << error;
        EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"Software\\ZANT", u"Kept"), Value(DWORD{1}));
        EXPECT_FALSE(platform::registry::KeyExists(HKEY_CURRENT_USER, u"Other"));
        EXPECT_FALSE(platform::registry::KeyExists(HKEY_CURRENT_USER, u"A"));
    }
}

TEST_F(RegistryJsonTest, SeedFileIsReadOrRefusedWithItsName) {
    // The process id keeps test runs going on at the same time from using the same file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("registry-seed-" + std::to_string(::getpid()) + ".json");
    {
        // The block ends the stream's life, which flushes and closes the file before the loader
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out << R"({"HKCU": {"Software\\ZANT\\Meridane": {"WriteStats": 1, "LogFolder": "/tmp/"}}})";
    }
    std::string error;
    EXPECT_TRUE(platform::registry::LoadFromJsonFile(path.string(), &error)) << error;
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane", u"LogFolder"), Value(u"/tmp/"));
    // Removed before the next load, so that the same path then serves as the missing file.
    std::filesystem::remove(path);

    EXPECT_FALSE(platform::registry::LoadFromJsonFile(path.string(), &error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    // A folder exists but cannot be read as a seed, and is refused as well.
    EXPECT_FALSE(
        platform::registry::LoadFromJsonFile(std::filesystem::temp_directory_path().string(), &error));
}

}  // namespace
