/*
 * Checks how text files are read, how long tokens are cut for messages, and which build time a
 * network takes from its files. Tests that need real files use a fixture that makes a fresh
 * temporary directory for each test and removes it afterwards. The token test needs no directory
 * and has a suite name of its own, since GoogleTest does not let TEST and TEST_F share one.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "host/model/DimacsParser.h"
#include "host/model/HnetParser.h"
#include "host/model/text_file.h"

namespace host {
namespace {

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "textfile-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the
        // real directory name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        std::error_code ignored;
        // With an error_code, a failed removal does not throw out of TearDown.
        std::filesystem::remove_all(dir_, ignored);
    }

    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string path = (dir_ / name).string();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned. Binary mode keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(TextFileTest, ReadsRegularFilesOnlyAndNeverBlocks) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The mixed line ends must come back byte for byte.
    const std::string text = "network\r\nedge 1 1 2\n";

    struct Case {
        const char* name;
        std::string path;
        bool ok;
        std::string content;
        std::string error;
    };

    const Case cases[] = {
        {"text", Write("text.hnet", text), true, text, ""},
        {"empty file", Write("empty.hnet", ""), true, "", ""},
        {"missing file", (dir_ / "missing.hnet").string(), false, "",
         "cannot open " + (dir_ / "missing.hnet").string()},
        // Opening a FIFO without a writer must neither block nor read it.
        {"fifo without a writer", fifo, false, "", "cannot read " + fifo + ": not a regular file"},
        {"directory", dir_.string(), false, "", "cannot read " + dir_.string() + ": not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed read must leave this text alone, while reading an empty file must replace it
        // with nothing; the preset value tells the two apart.
        std::string content = "unchanged";
        std::string error;
        EXPECT_EQ(ReadTextFile(c.path, &content, &error), c.ok);
        EXPECT_EQ(content, c.ok ? c.content : "unchanged");
        EXPECT_EQ(error, c.error);
    }
}

TEST(TextFile, CutsLongTokensInMessagesAtACharacterBoundary) {
    struct Case {
        const char* name;
        std::string token;
        const char* quote;
        std::string message;
    };

    // Forty bytes is the longest token kept whole. A longer one keeps at most 37, which with the
    // three dots makes 40 again. In the case with a two-byte character, a cut at 37 would split
    // it, so 36 bytes stay, and the length given is that of the whole token: 36 + 2 + 10 = 48.
    const std::string forty(40, '4');
    const Case cases[] = {
        {"short, quoted", "fast", "'", "'fast'"},
        {"short, bare", "fast", "", "fast"},
        {"at the limit", forty, "'", "'" + forty + "'"},
        {"one byte past it", forty + "1", "'", "'" + std::string(37, '4') + "...' (41 bytes)"},
        // Bytes 36 and 37 are one character, which is kept out whole.
        {"a character across the cut", std::string(36, 'a') + "\xC3\xA9" + std::string(10, 'b'), "'",
         "'" + std::string(36, 'a') + "...' (48 bytes)"},
        {"fifty megabytes, bare", std::string(50 << 20, '7'), "",
         std::string(37, '7') + "... (52428800 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CutToken(c.token, c.quote), c.message);
    }
    EXPECT_EQ(QuotedToken("fast"), "'fast'");
}

// A network read from files is built when its files were last written, so reading them again gives the
// same build time (a route index built for the first read still fits); a network built in memory keeps the
// time of its build.
TEST_F(TextFileTest, NetworksReadFromFilesTakeTheirFilesLatestWriteTime) {
    const auto at = [](int64_t seconds) {
        // The epoch of file_clock is left to the standard library, so Unix seconds have to be
        // converted.
        return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
    };
    const std::string graph = Write("roads.gr", "p sp 2 1\na 1 2 5\n");
    const std::string coordinates = Write("roads.co", "p aux sp co 2\nv 1 0 0\nv 2 10 0\n");
    // Fixed times, 500 seconds apart, show which file's time was taken.
    std::filesystem::last_write_time(graph, at(1'700'000'000));
    std::filesystem::last_write_time(coordinates, at(1'700'000'500));
    // The latest time wins, and the empty entry does not disturb it. A missing file on its own
    // gives 0.
    EXPECT_EQ(FilesBuildTime({graph, coordinates, {}}), 1'700'000'500u);
    EXPECT_EQ(FilesBuildTime({(dir_ / "missing").string()}), 0u);

    for (int read = 0; read < 2; ++read) {
        const NetworkResult withCoordinates = LoadDimacsFiles(graph, coordinates);
        ASSERT_TRUE(withCoordinates.ok()) << withCoordinates.error.message;
        EXPECT_EQ(withCoordinates.network->BuildTime(), 1'700'000'500u);
        const NetworkResult alone = LoadDimacsFiles(graph);
        ASSERT_TRUE(alone.ok()) << alone.error.message;
        EXPECT_EQ(alone.network->BuildTime(), 1'700'000'000u);
    }
    const NetworkResult inMemory = ParseDimacs("p sp 2 1\na 1 2 5\n");
    ASSERT_TRUE(inMemory.ok()) << inMemory.error.message;
    // Holds as long as the machine's clock stands later than the time set on the coordinates file.
    EXPECT_GT(inMemory.network->BuildTime(), 1'700'000'500u);
}

}  // namespace
}  // namespace host
