/*
 * Checks path joining, file existence, the temporary folder and the install folder. The first and
 * third tests run tables of cases; the file test makes a real folder on disk and removes it at the
 * end. ScopedEnvironment sets or unsets one variable for a block, so the environment cases do not
 * run into each other.
 */
#include "platform/hxcore/sxs.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/text/utf.h"

#include "tests/platform/hxcore/ScopedEnvironment.h"

namespace {

using HxCore::FileSystemPath;
using platform::testing::ScopedEnvironment;

TEST(FileSystemPath, AppendsOneComponentAtATime) {
    struct Case {
        const char* name;
        std::u16string path;
        std::u16string component;
        bool appended;
        std::u16string expected;
    };

    // Refused components must leave the path as it was. The nul case passes its length of 3
    // because a plain literal would end at the nul and test only "b".
    const Case cases[] = {
        {"folder", u"/opt/meridane", u"Resources", true, u"/opt/meridane/Resources"},
        {"folder with slash", u"/opt/meridane/", u"Resources", true, u"/opt/meridane/Resources"},
        {"empty path", u"", u"TQSolverConfiguration.xml", true, u"TQSolverConfiguration.xml"},
        {"dots inside a name", u"/a", u"..x.", true, u"/a/..x."},
        {"two components", u"/a", u"b/c", false, u"/a"},
        {"parent", u"/a", u"..", false, u"/a"},
        {"current", u"/a", u".", false, u"/a"},
        {"empty component", u"/a", u"", false, u"/a"},
        {"nul", u"/a", std::u16string(u"b\0c", 3), false, u"/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string path = c.path;
        EXPECT_EQ(FileSystemPath::AppendFile(path, c.component), c.appended);
        EXPECT_EQ(path, c.expected);
    }
}

TEST(File, ExistsOnlyForRegularFiles) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "meridane-sxs-test";
    std::filesystem::create_directories(folder);
    // The accented letter makes the check depend on a correct conversion between the UTF-8 file
    // name and the UTF-16 argument.
    const std::filesystem::path file = folder / "present \u00e9.txt";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before Exists looks for it.
    std::ofstream(file) << "x";
    EXPECT_TRUE(HxCore::File::Exists(platform::text::FromUtf8(file.string())));
    EXPECT_FALSE(HxCore::File::Exists(platform::text::FromUtf8(folder.string())));
    EXPECT_FALSE(HxCore::File::Exists(platform::text::FromUtf8((folder / "absent.txt").string())));
    EXPECT_FALSE(HxCore::File::Exists(u""));
    std::filesystem::remove_all(folder);
}

TEST(ZantOSDir, TempPathEndsWithOneSlash) {
    struct Case {
        const char* tmpdir;
        std::u16string expected;
    };

    // A null tmpdir means that the variable is unset. Trailing slashes shrink to one, and the root
    // folder stays "/" instead of becoming "//".
    const Case cases[] = {
        {nullptr, u"/tmp/"},
        {"/var/scratch", u"/var/scratch/"},
        {"/var/scratch//", u"/var/scratch/"},
        {"/", u"/"},
        // Only an absolute folder is taken.
        {"relative/dir", u"/tmp/"},
        {"", u"/tmp/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir ? c.tmpdir : "unset");
        ScopedEnvironment tmpdir("TMPDIR", c.tmpdir);
        EXPECT_EQ(HxCore::ZantOSDir::GetTempPathW(), c.expected);
    }
}

TEST(ZANTSxS, InstallDirComesFromTheEnvironmentFirst) {
    {
        // The inner block ends this setting before the variable is unset for the second half.
        ScopedEnvironment home("MERIDANE_HOME", "/opt/meridane");
        EXPECT_EQ(HxCore::ZANTSxS::GetCurrentInstallDir(), u"/opt/meridane");
    }
    // Without it, the folder of the product module or, in a test without one, of the test executable.
    ScopedEnvironment home("MERIDANE_HOME", nullptr);
    const std::u16string folder = HxCore::ZANTSxS::GetCurrentInstallDir();
    // Stops the test here on an empty result, since front() on an empty string is undefined.
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::is_directory(platform::text::ToUtf8(folder)));
    EXPECT_EQ(folder.front(), u'/');
}

}  // namespace
