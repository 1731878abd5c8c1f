// `meridane route-index build` run as a user runs it: the index folder beside the network, loadable and
// holding the travel mode asked for, replaced whole by a rebuild, and refused options or folders ending with
// exit code 2 and nothing left behind.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/interfaces/network.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "routeindex/RouteIndexRegistry.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/RunCommand.h"
#include "tools/CommandOptions.h"

namespace meridane::tools::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::filesystem::path kCommand = MERIDANE_CLI_PATH;
const std::filesystem::path kData = MERIDANE_DATA_DIR;

// A copy of the bundled sample in a folder of its own, where the index goes beside it.
class RouteIndexCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        StartHost();
        std::filesystem::copy_file(kData / "roads/monaco.gr", folder_.File("monaco.gr"));
        std::filesystem::copy_file(kData / "roads/monaco.co", folder_.File("monaco.co"));
    }

    std::vector<std::string> Build(const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> arguments = {"route-index",    "build",
                                              "--network",      folder_.File("monaco.gr").string(),
                                              "--coordinates",  folder_.File("monaco.co").string(),
                                              "--weight-units", "Meters",
                                              "--quiet"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // Loads the written index as the solvers' registry does and returns its travel-mode table.
    IndexedTravelModeTable LoadIndex() const {
        RouteIndexEntry entry;
        std::vector<std::u16string> messages;
        const std::u16string base = platform::text::FromUtf8(folder_.File("monaco.rix/monaco").string());
        EXPECT_TRUE(LoadRouteIndexFiles(entry, base, messages))
            << (messages.empty() ? "" : platform::text::ToUtf8(messages.front()));
        return std::move(entry.travel_modes);
    }

    static std::string ModeName(const IndexedTravelMode& mode) {
        HxCore::BString name;
        EXPECT_EQ(mode.travel_mode->get_Name(&name), S_OK);
        return platform::text::ToUtf8(name.View());
    }

    static LONG ModePolicy(const IndexedTravelMode& mode) {
        LONG policy = -1;
        EXPECT_EQ(mode.travel_mode->get_UTurnPolicy(&policy), S_OK);
        return policy;
    }

    // Only the network's files and, when expected, its index folder; no hidden folder left beside them.
    void ExpectEntries(bool withIndex) const {
        std::vector<std::string> expected = {"monaco.co", "monaco.gr"};
        if (withIndex) {
            expected.push_back("monaco.rix");
        }
        EXPECT_THAT(folder_.Entries(), ::testing::UnorderedElementsAreArray(expected));
    }

    host::testing::TempFolder folder_;
};

TEST_F(RouteIndexCommandTest, BuildsALoadableIndexAndARebuildReplacesIt) {
    const CommandResult first = RunCommand(kCommand, Build());
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ExpectEntries(true);
    {
        const IndexedTravelModeTable table = LoadIndex();
        ASSERT_EQ(table.modes.size(), 1u);
        EXPECT_EQ(ModeName(table.modes[0]), "Default");
        // The solvers' default U-turn policy, so a default index serves a default solve.
        EXPECT_EQ(ModePolicy(table.modes[0]), host::UTurnPolicy::kAlways);
        EXPECT_NE(table.build_time, 0u);
    }

    const CommandResult rebuilt =
        RunCommand(kCommand, Build({"--uturns", "none", "--travel-mode-name", "Strict"}));
    ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
    ExpectEntries(true);
    const IndexedTravelModeTable table = LoadIndex();
    ASSERT_EQ(table.modes.size(), 1u);
    EXPECT_EQ(ModeName(table.modes[0]), "Strict");
    EXPECT_EQ(ModePolicy(table.modes[0]), host::UTurnPolicy::kNever);
}

TEST_F(RouteIndexCommandTest, ProgressGoesToStderrUnlessQuiet) {
    std::vector<std::string> arguments = Build();
    arguments.pop_back();  // --quiet
    const CommandResult result = RunCommand(kCommand, arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("Building the route index: 100%"));
    EXPECT_THAT(result.err, HasSubstr("monaco.rix"));
}

TEST_F(RouteIndexCommandTest, BadOptionsExitWithTwoAndWriteNothing) {
    struct Case {
        std::vector<std::string> extra;
        std::string message;
    };

    const Case cases[] = {
        {{"--impedance", "Minutes"}, "no cost attribute 'Minutes'"},
        {{"--accumulate", "Oneway"}, "--accumulate"},
        {{"--restriction", "Weight"}, "--restriction"},
        {{"--uturns", "sometimes"}, "--uturns"},
        {{"--cost-field", "minutes"}, "apply to .geojson networks only"},
        {{"--no-such-option"}, "no-such-option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.front());
        const CommandResult result = RunCommand(kCommand, Build(c.extra));
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_THAT(result.err, HasSubstr(c.message));
        ExpectEntries(false);
    }
    const CommandResult noNetwork = RunCommand(kCommand, {"route-index", "build"});
    EXPECT_EQ(noNetwork.exitCode, 2);
    EXPECT_THAT(noNetwork.err, HasSubstr("--network"));
    const CommandResult noAction = RunCommand(kCommand, {"route-index"});
    EXPECT_EQ(noAction.exitCode, 2);
}

TEST_F(RouteIndexCommandTest, BadFilesExitWithTwoAndLeaveTheFolderAsItWas) {
    // A graph line that is not an arc is named with its file and line.
    const std::filesystem::path broken = folder_.Write("broken.gr", "p sp 2 1\na 1 2\n");
    const CommandResult badGraph =
        RunCommand(kCommand, {"route-index", "build", "--network", broken.string(), "--quiet"});
    EXPECT_EQ(badGraph.exitCode, 2);
    EXPECT_THAT(badGraph.err, HasSubstr("broken.gr"));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("broken.rix")));
    std::filesystem::remove(broken);

    // A file where the index folder goes, and a folder of the user's own files there, are kept.
    folder_.Write("monaco.rix", "mine");
    const CommandResult onAFile = RunCommand(kCommand, Build());
    EXPECT_EQ(onAFile.exitCode, 2);
    EXPECT_THAT(onAFile.err, HasSubstr("the route index " + folder_.File("monaco.rix").string() +
                                       ": exists and is not a folder"));
    ExpectEntries(true);
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_.File("monaco.rix")));
    std::filesystem::remove(folder_.File("monaco.rix"));

    std::filesystem::create_directory(folder_.File("monaco.rix"));
    folder_.Write("monaco.rix/notes.txt", "mine");
    const CommandResult onAFolder = RunCommand(kCommand, Build());
    EXPECT_EQ(onAFolder.exitCode, 2);
    ExpectEntries(true);
    EXPECT_TRUE(std::filesystem::exists(folder_.File("monaco.rix/notes.txt")));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("monaco.rix/monaco.tix")));
    EXPECT_THAT(onAFolder.err, HasSubstr("--overwrite"));
    // Asked to, the build replaces that folder whole.
    const CommandResult overwritten = RunCommand(kCommand, Build({"--overwrite"}));
    ASSERT_EQ(overwritten.exitCode, 0) << overwritten.err;
    EXPECT_FALSE(std::filesystem::exists(folder_.File("monaco.rix/notes.txt")));
    EXPECT_EQ(LoadIndex().modes.size(), 1u);
}

// The od command finds the index beside the network and uses it: its ODLines are those of the engine; the
// flags set the registry values, whose notes come out as warnings; a network file written after the index
// was built is another build, so the engine solves.
TEST_F(RouteIndexCommandTest, TheOdCommandUsesTheIndexBesideTheNetwork) {
    ASSERT_EQ(RunCommand(kCommand, Build()).exitCode, 0);
    const auto od = [&](const std::string& output, std::vector<std::string> flags) {
        std::vector<std::string> arguments = {"od",
                                              "--network",
                                              folder_.File("monaco.gr").string(),
                                              "--coordinates",
                                              folder_.File("monaco.co").string(),
                                              "--weight-units",
                                              "Meters",
                                              "--origins",
                                              (kData / "od/monaco-origins.csv").string(),
                                              "--destinations",
                                              (kData / "od/monaco-destinations.csv").string(),
                                              "--output",
                                              folder_.File(output).string(),
                                              "--quiet"};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        return RunCommand(kCommand, arguments);
    };
    const auto lines = [&](const std::string& output) {
        std::ifstream in(folder_.File(output) / "ODLines.csv");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const CommandResult indexed = od("indexed", {"--log-index-usage"});
    ASSERT_EQ(indexed.exitCode, 0) << indexed.err;
    EXPECT_THAT(indexed.err, HasSubstr("The route index was used."));
    const CommandResult engine = od("engine", {"--log-index-usage", "--ignore-route-index"});
    ASSERT_EQ(engine.exitCode, 0) << engine.err;
    EXPECT_THAT(engine.err, HasSubstr("Route Index was available but is disabled for this analysis."));
    EXPECT_FALSE(lines("engine").empty());
    EXPECT_EQ(lines("indexed"), lines("engine"));
    const CommandResult silent = od("silent", {});
    ASSERT_EQ(silent.exitCode, 0) << silent.err;
    EXPECT_THAT(silent.err, Not(HasSubstr("route index")));

    // The network's file written again, a second later: the index no longer fits.
    const std::filesystem::path graph = folder_.File("monaco.gr");
    std::filesystem::last_write_time(graph,
                                     std::filesystem::last_write_time(graph) + std::chrono::seconds(2));
    const CommandResult stale = od("stale", {"--log-index-usage"});
    ASSERT_EQ(stale.exitCode, 0) << stale.err;
    EXPECT_THAT(stale.err, HasSubstr("The build time for current network does not match"));
    EXPECT_EQ(lines("stale"), lines("engine"));
}

}  // namespace
}  // namespace meridane::tools::testing
