// The command itself, run as a user runs it: help texts, exit codes, messages that name the file and line,
// and an output folder that is written whole or not at all.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "tests/tools/RunCommand.h"

namespace meridane::tools::testing {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

const std::filesystem::path kCommand = MERIDANE_CLI_PATH;
const std::filesystem::path kData = MERIDANE_DATA_DIR;

constexpr char kHnet[] =
    "network name=Streets kind=2 sr=projected:9\n"
    "attribute Minutes cost units=21\n"
    "attribute Oneway restriction default=1\n"
    "junction 1 0 0\n"
    "junction 2 100 0\n"
    "junction 3 100 100\n"
    "edge 1 1 2 Minutes=1/1 Oneway=0/1\n"
    "edge 2 2 3 Minutes=2/2\n";

constexpr char kLines[] = R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"minutes": 2, "oneway": "yes"},
 "geometry": {"type": "LineString", "coordinates": [[7.40, 43.73], [7.41, 43.73]]}}
]})";

constexpr char kOrigins[] = "name,x,y,TargetDestinationCount\nA,0,0,1\nB,100,100,\n";
constexpr char kDestinationsJson[] = R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"Name": "C", "CurbApproach": 0}, "geometry": {"type": "Point", "coordinates": [100, 0]}}
]})";

// A folder with a small network, points and the paths a run writes to.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        network_ = folder_.Write("streets.hnet", kHnet);
        origins_ = folder_.Write("origins.csv", kOrigins);
        destinations_ = folder_.Write("destinations.geojson", kDestinationsJson);
        output_ = folder_.File("out");
    }

    std::vector<std::string> OdArguments(const std::filesystem::path& network,
                                         const std::filesystem::path& origins,
                                         const std::filesystem::path& destinations) const {
        return {"od",
                "--network",
                network.string(),
                "--origins",
                origins.string(),
                "--destinations",
                destinations.string(),
                "--output",
                output_.string(),
                "--quiet"};
    }

    // Nothing under the output's name, and no temporary folder left beside it.
    void ExpectNothingWritten() const {
        EXPECT_FALSE(std::filesystem::exists(output_));
        for (const std::string& name : folder_.Entries()) {
            EXPECT_THAT(name, Not(HasSubstr(".out."))) << "left behind";
        }
    }

    host::testing::TempFolder folder_;
    std::filesystem::path network_;
    std::filesystem::path origins_;
    std::filesystem::path destinations_;
    std::filesystem::path output_;
};

TEST_F(CommandTest, HelpSaysWhatEveryOptionDoes) {
    const CommandResult top = RunCommand(kCommand, {"--help"});
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_THAT(top.out, AllOf(HasSubstr("od"), HasSubstr("Exit codes: 0 success, 1 the solve failed")));
    const CommandResult od = RunCommand(kCommand, {"od", "--help"});
    EXPECT_EQ(od.exitCode, 0);
    for (const char* option : {"--network",
                               "--coordinates",
                               "--weight-units",
                               "--cost-field",
                               "--oneway-field",
                               "--restriction-field",
                               "--origins",
                               "--destinations",
                               "--x-field",
                               "--y-field",
                               "--search-tolerance",
                               "--output",
                               "--format",
                               "--registry",
                               "MERIDANE_REGISTRY",
                               "--quiet",
                               "--impedance",
                               "--accumulate",
                               "--restriction",
                               "--no-restrictions",
                               "--default-cutoff",
                               "--target-count",
                               "--hierarchy",
                               "--uturns",
                               "--time-of-day",
                               "--time-of-day-utc",
                               "--output-lines",
                               "--ignore-invalid-locations",
                               "OriginID, DestinationID, DestinationRank and Total_<attribute>"}) {
        EXPECT_THAT(od.out, HasSubstr(option));
    }
}

TEST_F(CommandTest, UsageErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"route"},
        {"od", "--network", network_.string()},
        {"od", "--bogus"},
        {"od", "--network", network_.string(), "--origins", origins_.string(), "--destinations",
         destinations_.string(), "--output", output_.string(), "--uturns", "sometimes"},
        {"od", "--network", network_.string(), "--origins", origins_.string(), "--destinations",
         destinations_.string(), "--output", output_.string(), "--default-cutoff", "-3"},
        {"od", "--network", network_.string(), "--origins", origins_.string(), "--destinations",
         destinations_.string(), "--output", output_.string(), "--target-count", "two"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const CommandResult result = RunCommand(kCommand, arguments);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_FALSE(result.err.empty());
        ExpectNothingWritten();
    }
}

// Each case replaces one input of a good run, or adds options; the message must name the file and line.
TEST_F(CommandTest, BadInputNamesTheFileAndLineAndWritesNothing) {
    struct Case {
        std::string name;
        std::string file;
        std::string text;
        // "network", "origins" or "destinations": which input the file replaces.
        std::string role;
        std::vector<std::string> extra;
        std::string message;
    };

    const std::string missing = folder_.File("missing.csv").string();
    const Case cases[] = {
        {"missing origins", "", "", "", {"--origins", missing}, "cannot open " + missing},
        {"network format", "roads.txt", "x", "network", {}, "unknown network format '.txt'"},
        {"missing network",
         "",
         "",
         "",
         {"--network", folder_.File("missing.gr").string()},
         "meridane: cannot open " + folder_.File("missing.gr").string() + "\n"},
        {"hnet line",
         "bad.hnet",
         "network name=N\njunction 1 0\n",
         "network",
         {},
         "bad.hnet: line 2, column"},
        {"gr line", "bad.gr", "p sp 2 1\na 1 x 3\n", "network", {}, "bad.gr: line 2, column 5"},
        {"co line", "ok.gr", "p sp 2 1\na 1 2 3\n", "network", {"--coordinates", "bad.co"}, "bad.co: line 2"},
        {"geojson network line",
         "bad.geojson",
         std::string(kLines).replace(std::string(kLines).find("2,"), 1, "\"x\""),
         "network",
         {"--cost-field", "minutes"},
         "bad.geojson: line 2, column 1: feature 1: the cost property 'minutes'"},
        {"csv cell count",
         "o.csv",
         "X,Y,Name\n0,0,a\n1,1\n",
         "origins",
         {},
         "o.csv line 3: the row has 2 cells"},
        {"csv coordinate", "o.csv", "X,Y\n0,0\nten,1\n", "origins", {}, "o.csv line 3: the X value 'ten'"},
        {"csv quote",
         "o.csv",
         "X,Y,Name\n0,0,\"open\n",
         "origins",
         {},
         "o.csv line 2: a quoted cell is not closed"},
        {"csv no coordinates", "o.csv", "A,B\n0,0\n", "origins", {}, "o.csv line 1: no column named X"},
        {"unknown x field",
         "o.csv",
         "X,Y\n0,0\n",
         "origins",
         {"--x-field", "Easting"},
         "--x-field names the column 'Easting'"},
        {"geojson point",
         "d.geojson",
         "{\"type\": \"FeatureCollection\", \"features\": [\n{\"geometry\": {\"type\": \"LineString\"}}]}",
         "destinations",
         {},
         "d.geojson line 2: feature 1: the geometry is not a Point"},
        {"point property kind",
         "d.geojson",
         "{\"type\": \"FeatureCollection\", \"features\": [\n{\"geometry\": {\"type\": \"Point\", "
         "\"coordinates\": [0, 0]}, \"properties\": {\"Name\": [1]}}]}",
         "destinations",
         {},
         "d.geojson line 2: feature 1: the property 'Name' is an object or an array"},
        {"unknown impedance",
         "",
         "",
         "",
         {"--impedance", "Meters"},
         "--impedance: the network has no cost attribute 'Meters' (its cost attributes: Minutes)"},
        {"unknown restriction",
         "",
         "",
         "",
         {"--restriction", "Minutes"},
         "--restriction: the network has no restriction attribute 'Minutes'"},
        {"geojson options on hnet",
         "",
         "",
         "",
         {"--cost-field", "minutes"},
         "apply to .geojson networks only"},
        {"registry",
         "registry.json",
         "{\"HKCU\": {\"Software\\\\ZANT\": {\"Value\": [1]}}}",
         "",
         {"--registry", "registry.json"},
         "registry.json: "},
        {"time of day",
         "",
         "",
         "",
         {"--time-of-day", "2026-02-30 08:00"},
         "--time-of-day: '2026-02-30 08:00' is not"},
        {"output parent", "", "", "", {"--output", folder_.File("no/such/out").string()}, "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path network = network_;
        std::filesystem::path origins = origins_;
        std::filesystem::path destinations = destinations_;
        if (!c.file.empty()) {
            const std::filesystem::path file = folder_.Write(c.file, c.text);
            if (c.role == "network") {
                network = file;
            } else if (c.role == "origins") {
                origins = file;
            } else if (c.role == "destinations") {
                destinations = file;
            }
        }
        if (c.name == "co line") {
            folder_.Write("bad.co", "p aux sp co 2\nv 1 x 2\n");
        }
        std::vector<std::string> arguments = OdArguments(network, origins, destinations);
        for (size_t i = 0; i < c.extra.size(); i += 2) {
            std::string value = c.extra[i + 1];
            if (value == "bad.co" || value == "registry.json") {
                value = folder_.File(value).string();
            }
            // An option of the good run takes the case's value; any other is added.
            const auto given = std::find(arguments.begin(), arguments.end(), c.extra[i]);
            if (given != arguments.end()) {
                *(given + 1) = value;
            } else {
                arguments.insert(arguments.end(), {c.extra[i], value});
            }
        }
        const CommandResult result = RunCommand(kCommand, arguments);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message));
        ExpectNothingWritten();
    }
}

TEST_F(CommandTest, RegistryFileFromTheEnvironmentIsRead) {
    const std::filesystem::path registry = folder_.Write("registry.json", "not json");
    const CommandResult result = RunCommand(kCommand, OdArguments(network_, origins_, destinations_),
                                            {"MERIDANE_REGISTRY=" + registry.string()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr(registry.string()));
}

// Every network and point format loads, the settings resolve and the solve runs: exit code 0, the summary
// on stdout, and the output folder replaced whole by the ODLines of the solve.
TEST_F(CommandTest, GoodInputsSolveAndReplaceTheOutputFolder) {
    const std::filesystem::path lines = folder_.Write("lines.geojson", kLines);
    const std::filesystem::path lineOrigins = folder_.Write("lo.csv", "Lon,Lat\n7.40,43.73\n");
    const std::filesystem::path registry =
        folder_.Write("registry.json", R"({"HKCU": {"Software\\ZANT\\Meridane": {"LogIndexUsage": 1}}})");
    const std::string monacoGr = (kData / "roads/monaco.gr").string();
    const std::string monacoCo = (kData / "roads/monaco.co").string();
    const std::string sampleOrigins = (kData / "od/monaco-origins.csv").string();
    const std::string sampleDestinations = (kData / "od/monaco-destinations.csv").string();
    const std::string rome = (kData / "roads/rome99.gr").string();
    const std::string out = output_.string();
    const std::vector<std::vector<std::string>> cases = {
        {"od",
         "--network",
         network_.string(),
         "--origins",
         origins_.string(),
         "--destinations",
         destinations_.string(),
         "--output",
         out,
         "--registry",
         registry.string(),
         "--impedance",
         "minutes",
         "--target-count",
         "2",
         "--uturns",
         "dead-ends",
         "--time-of-day",
         "2026-12-27T08:30",
         "--time-of-day-utc",
         "--search-tolerance",
         "50",
         "--output-lines",
         "straight",
         "--format",
         "geojson"},
        {"od", "--network", monacoGr, "--coordinates", monacoCo, "--weight-units", "meters", "--origins",
         sampleOrigins, "--destinations", sampleDestinations, "--output", out, "--no-restrictions"},
        {"od", "--network", rome, "--origins", origins_.string(), "--destinations", origins_.string(),
         "--output", out, "--restriction", "Oneway", "--default-cutoff", "5000",
         "--ignore-invalid-locations"},
        {"od", "--network", lines.string(), "--cost-field", "minutes:Minutes", "--oneway-field", "oneway",
         "--origins", lineOrigins.string(), "--destinations", lineOrigins.string(), "--output", out},
    };
    std::filesystem::create_directory(output_);
    folder_.Write("out/keep.txt", "earlier run");
    // What each case writes: its file and its number of lines. In the first, A (target count 1) and B (on
    // junction 3, at the end of the two-way edge 2) both reach C on junction 2.
    const std::vector<std::string> files = {"ODLines.geojson", "ODLines.csv", "ODLines.csv", "ODLines.csv"};
    const std::vector<int> rows = {2, 24, 2, 1};
    for (size_t c = 0; c < cases.size(); ++c) {
        const std::vector<std::string>& arguments = cases[c];
        SCOPED_TRACE(arguments[2]);
        const CommandResult result = RunCommand(kCommand, arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(result.out, AllOf(HasSubstr("Output written to " + out), HasSubstr(files[c])));
        // The new output replaced the folder whole.
        std::vector<std::string> written;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(output_)) {
            written.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(written, std::vector<std::string>{files[c]});
        const std::string text = host::testing::TempFolder::Read(output_ / files[c]);
        EXPECT_THAT(text, HasSubstr(c == 0 ? "\"Total_Minutes\"" : "OriginID,DestinationID,DestinationRank"));
        EXPECT_THAT(result.out, HasSubstr(std::to_string(rows[c]) + " rows"));
        folder_.Write("out/keep.txt", "earlier run");
        for (const std::string& name : folder_.Entries()) {
            EXPECT_THAT(name, Not(HasSubstr(".out."))) << "left behind";
        }
    }
}

// A square with a quick way round two sides and a short, slow way round the others: each accumulated
// attribute is measured along the least-cost path of the impedance, whichever attribute that is.
TEST_F(CommandTest, AccumulatedAttributesFollowTheLeastCostPath) {
    const std::filesystem::path square = folder_.Write("square.hnet",
                                                       "network name=Square kind=2 sr=projected:9\n"
                                                       "attribute Minutes cost units=21\n"
                                                       "attribute Meters cost units=9\n"
                                                       "junction 1 0 0\n"
                                                       "junction 2 100 0\n"
                                                       "junction 3 100 100\n"
                                                       "junction 4 0 100\n"
                                                       "edge 1 1 2 Minutes=1/1 Meters=100/100\n"
                                                       "edge 2 2 3 Minutes=1/1 Meters=100/100\n"
                                                       "edge 3 1 4 Minutes=5/5 Meters=100/100\n"
                                                       "edge 4 4 3 Minutes=5/5 Meters=10/10\n");
    const std::filesystem::path from = folder_.Write("from.csv", "Name,X,Y\nA,0,0\n");
    const std::filesystem::path to = folder_.Write("to.csv", "Name,X,Y\nC,100,100\n");

    struct Case {
        const char* impedance;
        const char* accumulate;
        const char* line;
    };

    const Case cases[] = {
        {"Minutes", "Meters",
         "ObjectID,X,Y,Name,OriginID,DestinationID,DestinationRank,Total_Minutes,"
         "Total_Meters\r\n1,,,\"A - C\",1,1,1,2,200"},
        {"Meters", "Minutes",
         "ObjectID,X,Y,Name,OriginID,DestinationID,DestinationRank,Total_Minutes,"
         "Total_Meters\r\n1,,,\"A - C\",1,1,1,10,110"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.impedance);
        std::vector<std::string> arguments = OdArguments(square, from, to);
        arguments.insert(arguments.end(), {"--impedance", c.impedance, "--accumulate", c.accumulate});
        const CommandResult result = RunCommand(kCommand, arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(host::testing::TempFolder::Read(output_ / "ODLines.csv"), HasSubstr(c.line));
    }
}

TEST_F(CommandTest, ProgressGoesToStderrAsLinesWithoutATerminal) {
    std::vector<std::string> arguments = OdArguments(network_, origins_, destinations_);
    arguments.pop_back();
    const CommandResult result = RunCommand(kCommand, arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.err,
                AllOf(HasSubstr("Loading streets.hnet: 0%"), HasSubstr("Loading streets.hnet: 100%"),
                      HasSubstr("Solving: 0%"), HasSubstr("Computing \"ODLines\" for \"C\": 0%"),
                      HasSubstr("Writing \"ODLines\": 100%")));
    // Progress never reaches stdout, which has the summary alone.
    EXPECT_THAT(result.out, Not(HasSubstr("%")));
}

}  // namespace
}  // namespace meridane::tools::testing
