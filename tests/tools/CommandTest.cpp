// The command itself, run as a user runs it: help texts, exit codes, messages that name the file and line,
// and an output folder that is written whole or not at all.

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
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

// The command runs as a separate process from the path compiled in here, so the tests see what a
// user sees: exit code, stdout, stderr and files.
const std::filesystem::path kCommand = MERIDANE_CLI_PATH;
const std::filesystem::path kData = MERIDANE_DATA_DIR;

// Junction 1 to 2 takes 1 minute and 2 to 3 takes 2, so the whole line takes 3. Edge 1 is open
// from junction 1 to 2, edge 2 runs both ways. Tests rely on Minutes being the only cost attribute
// and on there being no hierarchy attribute.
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

// A lies on junction 1 and asks for one destination through its own column; B lies on junction 3
// and leaves that cell empty. The lower-case headings also show that the coordinate columns are
// found whatever their case.
constexpr char kOrigins[] = "name,x,y,TargetDestinationCount\nA,0,0,1\nB,100,100,\n";
constexpr char kDestinationsJson[] = R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"Name": "C", "CurbApproach": 0}, "geometry": {"type": "Point", "coordinates": [100, 0]}}
]})";

// A solver sub-command and the options of its two point files (the route's second is its point barriers).
struct SubCommand {
    std::string name;
    std::string first;
    std::string second;
};

// Tests pick entries by index: 0 is od and 1 is closest-facility. The incidents come first for
// closest-facility, so the origins file serves as its incidents and the destinations file as its
// facilities.
const SubCommand kSubCommands[] = {{"od", "--origins", "--destinations"},
                                   {"closest-facility", "--incidents", "--facilities"},
                                   {"route", "--stops", "--point-barriers"}};

// A folder with a small network, points and the paths a run writes to.
class CommandTest : public ::testing::Test {
protected:
    // Runs before each test, so no test sees another's files. The output path is only named here
    // and not created, which lets the checks read its existence as a sign that the command wrote
    // it.
    void SetUp() override {
        network_ = folder_.Write("streets.hnet", kHnet);
        origins_ = folder_.Write("origins.csv", kOrigins);
        destinations_ = folder_.Write("destinations.geojson", kDestinationsJson);
        output_ = folder_.File("out");
    }

    std::vector<std::string> OdArguments(const std::filesystem::path& network,
                                         const std::filesystem::path& origins,
                                         const std::filesystem::path& destinations) const {
        return Arguments(kSubCommands[0], network, origins, destinations);
    }

    // The order is part of the contract. Index 4 is the first point file, which two tests replace;
    // the value of an option follows it directly, which others use to find it; and --quiet comes
    // last, so that pop_back removes it.
    std::vector<std::string> Arguments(const SubCommand& command,
                                       const std::filesystem::path& network,
                                       const std::filesystem::path& first,
                                       const std::filesystem::path& second) const {
        return {command.name,   "--network",     network.string(), command.first,    first.string(),
                command.second, second.string(), "--output",       output_.string(), "--quiet"};
    }

    // Nothing under the output's name, and no temporary folder left beside it.
    void ExpectNothingWritten() const {
        // The network and points stay in the folder, so only the output's own name and names made
        // from it are looked for.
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

// The help goes to stdout with exit code 0. The lists hold not only options but also values, input
// fields, an environment variable and output columns that a user has to learn from the help.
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
    const CommandResult closest = RunCommand(kCommand, {"closest-facility", "--help"});
    EXPECT_EQ(closest.exitCode, 0);
    for (const char* option :
         {"--facilities", "--incidents", "--target-count", "--default-cutoff", "--travel-direction",
          "to-facility", "from-facility", "--time-of-day", "--output-lines", "true-shape", "--traversal",
          "--point-barriers", "--line-barriers", "--polygon-barriers", "IncidentID and FacilityID",
          "FacilityRank"}) {
        EXPECT_THAT(closest.out, HasSubstr(option));
    }
    const CommandResult route = RunCommand(kCommand, {"route", "--help"});
    EXPECT_EQ(route.exitCode, 0);
    for (const char* option :
         {"--stops", "RouteName", "Sequence", "TimeWindowStart", "CurbApproach", "--find-best-sequence",
          "--preserve-first-stop", "--no-preserve-last-stop", "--use-time-windows", "--time-windows-utc",
          "--time-of-day", "--output-lines", "--traversal", "--point-barriers", "--line-barriers",
          "--polygon-barriers", "FirstStopID"}) {
        EXPECT_THAT(route.out, HasSubstr(option));
    }
    // The route sub-command takes no target count; the usage errors below check that it refuses
    // one.
    EXPECT_THAT(route.out, Not(HasSubstr("--target-count")));
}

// These cases are whole command lines and not changes to a good one, because several of the errors
// are options left out.
TEST_F(CommandTest, UsageErrorsExitWithTwo) {
    // The empty list is the command without a sub-command, and the next two lack required options.
    // An option can be right for one sub-command and wrong for another: true-shape lines belong to
    // closest-facility but are refused for od, and --target-count is refused for route.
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
        {"od", "--network", network_.string(), "--origins", origins_.string(), "--destinations",
         destinations_.string(), "--output", output_.string(), "--output-lines", "true-shape"},
        {"closest-facility", "--network", network_.string(), "--incidents", origins_.string(), "--output",
         output_.string()},
        {"closest-facility", "--network", network_.string(), "--incidents", origins_.string(), "--facilities",
         destinations_.string(), "--output", output_.string(), "--travel-direction", "sideways"},
        {"route", "--network", network_.string(), "--stops", origins_.string(), "--output", output_.string(),
         "--output-lines", "curved"},
        {"route", "--network", network_.string(), "--stops", origins_.string(), "--output", output_.string(),
         "--target-count", "2"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        // The case has no name, so the trace prints its arguments.
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const CommandResult result = RunCommand(kCommand, arguments);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        // The exit code alone would not tell the user what is wrong, so a refusal without a
        // message fails too.
        EXPECT_FALSE(result.err.empty());
        ExpectNothingWritten();
    }
}

// Each case replaces one input of a good run, or adds options; the message must name the file and line. Every
// solver sub-command reads its inputs alike, so each gives the same message and exit code.
TEST_F(CommandTest, BadInputNamesTheFileAndLineAndWritesNothing) {
    // A case changes the good run in two ways, which may be combined: a file written to the test
    // folder, and options with their values.
    struct Case {
        std::string name;
        // Empty when the case needs no file of its own. A relative name; an equal value in the
        // options is expanded to the full path.
        std::string file;
        // Text with NUL bytes needs its length given, or the string would end at the first: "X,Y"
        // and "0,0" with their line breaks and three NULs make 4 + 4 + 3 = 11 bytes.
        std::string text;
        // "network", "origins" or "destinations": which input the file replaces.
        std::string role;
        // Pairs of an option and its value. The loop below steps by two, so a flag without a value
        // does not fit here.
        std::vector<std::string> extra;
        // A part of the expected stderr. It must suit the three sub-commands alike, so it names
        // none of them.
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
        {"line barrier of one position",
         "lines.geojson",
         "{\"type\": \"FeatureCollection\", \"features\": [\n{\"geometry\": {\"type\": \"LineString\", "
         "\"coordinates\": [[0, 0]]}}]}",
         "",
         {"--line-barriers", "lines.geojson"},
         "lines.geojson line 2: feature 1: a line has fewer than two positions"},
        {"coordinate columns without csv points",
         "o.geojson",
         kDestinationsJson,
         "origins",
         {"--y-field", "North"},
         "--x-field and --y-field apply to CSV points only"},
        {"line barriers as csv",
         "lines.csv",
         "X,Y\n0,0\n",
         "",
         {"--line-barriers", "lines.csv"},
         "lines.csv: unknown line format '.csv' (use a .geojson file)"},
        {"polygon ring not closed",
         "areas.geojson",
         "{\"type\": \"FeatureCollection\", \"features\": [\n{\"geometry\": {\"type\": \"Polygon\", "
         "\"coordinates\": [[[0, 0], [1, 0], [1, 1], [0, 1]]]}}]}",
         "",
         {"--polygon-barriers", "areas.geojson"},
         "areas.geojson line 2: feature 1: a polygon ring does not end where it starts"},
        {"point in the polygon barriers",
         "areas.geojson",
         "{\"type\": \"FeatureCollection\", \"features\": [\n{\"geometry\": {\"type\": \"Point\", "
         "\"coordinates\": [0, 0]}}]}",
         "",
         {"--polygon-barriers", "areas.geojson"},
         "areas.geojson line 2: feature 1: the geometry is not a Polygon or MultiPolygon"},
        {"geojson number beyond a double",
         "d.geojson",
         "{\"type\": \"FeatureCollection\", \"features\": [\n{\"geometry\": {\"type\": \"Point\", "
         "\"coordinates\":\n[1e400, 43.7]}}]}",
         "destinations",
         {},
         "d.geojson line 3: the number '1e400' is out of the range of a double"},
        {"csv latin-1 byte",
         "o.csv",
         "X,Y,Name\n0,0,caf\xE9\n",
         "origins",
         {},
         "o.csv line 2 column 8: the byte 0xE9 is not UTF-8"},
        {"csv NUL byte",
         "o.csv",
         std::string("X,Y\n0,0\n\0\0\0", 11),
         "origins",
         {},
         "o.csv line 3 column 1: a NUL byte"},
        {"geojson truncated UTF-8",
         "d.geojson",
         std::string(kDestinationsJson).replace(std::string(kDestinationsJson).find("\"C\""), 3, "\"\xC3\""),
         "destinations",
         {},
         "d.geojson line 2 column 45: the byte 0xC3 is not UTF-8"},
        {"gr weight from 2^53",
         "big.gr",
         "p sp 2 1\na 1 2 9007199254740993\n",
         "network",
         {},
         "big.gr: line 2, column 7: weight '9007199254740993' is 2^53 (9007199254740992) or more"},
        {"search tolerance zero",
         "",
         "",
         "",
         {"--search-tolerance", "0"},
         "--search-tolerance: 0 is not a number greater than 0"},
        {"line position not numbers",
         "lines.geojson",
         "{\"type\": \"FeatureCollection\", \"features\": [\n{\"geometry\": {\"type\": "
         "\"MultiLineString\", \"coordinates\": [[[0, 0], [1, \"north\"]]]}}]}",
         "",
         {"--line-barriers", "lines.geojson"},
         "lines.geojson line 2: feature 1: a position is not two numbers"},
    };
    // Every case runs with each of the three sub-commands, which shows that they share one way of
    // reading and refusing input.
    for (const SubCommand& command : kSubCommands) {
        for (const Case& c : cases) {
            SCOPED_TRACE(command.name + ": " + c.name);
            // The paths start from the good inputs again for each case, so a replaced input does
            // not carry over to the next.
            std::filesystem::path network = network_;
            std::filesystem::path origins = origins_;
            std::filesystem::path destinations = destinations_;
            if (!c.file.empty()) {
                const std::filesystem::path file = folder_.Write(c.file, c.text);
                // A file without a role, such as a registry or a barrier file, is written here but
                // reaches the command only through the case's options.
                if (c.role == "network") {
                    network = file;
                } else if (c.role == "origins") {
                    origins = file;
                } else if (c.role == "destinations") {
                    destinations = file;
                }
            }
            // This case needs two files, a good graph and bad coordinates, and its own file is the
            // graph. It is found by name, so renaming the case means changing this line too.
            if (c.name == "co line") {
                folder_.Write("bad.co", "p aux sp co 2\nv 1 x 2\n");
            }
            std::vector<std::string> arguments = Arguments(command, network, origins, destinations);
            for (size_t i = 0; i < c.extra.size(); i += 2) {
                // The cases are written in terms of od. Here --origins becomes the first point
                // option of the sub-command, --incidents or --stops.
                const std::string option = c.extra[i] == "--origins" ? command.first : c.extra[i];
                std::string value = c.extra[i + 1];
                // The command needs the full path, which the table cannot know for a bare name.
                // bad.co is listed apart because it is not the case's own file.
                if (value == "bad.co" || value == c.file) {
                    value = folder_.File(value).string();
                }
                // An option of the good run takes the case's value; any other is added.
                const auto given = std::find(arguments.begin(), arguments.end(), option);
                // Replaced in place so that the option is not given twice. The missing network,
                // for example, takes the place of the good one, while --line-barriers is new and
                // goes to the end.
                if (given != arguments.end()) {
                    *(given + 1) = value;
                } else {
                    arguments.insert(arguments.end(), {option, value});
                }
            }
            const CommandResult result = RunCommand(kCommand, arguments);
            EXPECT_EQ(result.exitCode, 2) << result.err;
            EXPECT_THAT(result.err, HasSubstr(c.message));
            // A check after each case, so one that leaves output behind is named by its own trace
            // and not by a later one.
            ExpectNothingWritten();
        }
    }
}

// Option values the solvers cannot use are refused in the user's terms, by the sub-commands that take them.
TEST_F(CommandTest, SolverOptionValuesAreRefusedInTheUsersTerms) {
    struct Case {
        std::vector<std::string> extra;
        std::string message;
    };

    // The message has to repeat the value as the user typed it, nan and inf included. --hierarchy
    // is a flag and stands alone, so these options are appended whole and not in pairs. It fails
    // here because the test network has no such attribute.
    const Case cases[] = {
        {{"--default-cutoff", "nan"}, "--default-cutoff: nan is not a number of at least 0"},
        {{"--default-cutoff", "inf"}, "--default-cutoff: inf is not a number of at least 0"},
        {{"--default-cutoff", "-1"}, "--default-cutoff: -1 is not a number of at least 0"},
        {{"--target-count", "0"}, "--target-count: 0 is not a whole number of at least 1"},
        {{"--hierarchy"}, "--hierarchy: the network has no hierarchy attribute"},
    };
    // Only od and closest-facility: route does not take --target-count.
    for (const SubCommand& command : {kSubCommands[0], kSubCommands[1]}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(command.name + " " + c.extra[0]);
            std::vector<std::string> arguments = Arguments(command, network_, origins_, destinations_);
            arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
            const CommandResult result = RunCommand(kCommand, arguments);
            EXPECT_EQ(result.exitCode, 2) << result.err;
            EXPECT_THAT(result.err, AllOf(HasSubstr(c.message), Not(HasSubstr("179769"))));
            ExpectNothingWritten();
        }
    }
}

// A solve whose times run past the last date a date field holds fails rather than write them.
TEST_F(CommandTest, TimesPastTheLastDateFailTheSolve) {
    // The solve starts in the last minute of the year 9999. A is 1 minute from C, so the first
    // route would end at 00:00 on the first day of the year 10000.
    const CommandResult result =
        RunCommand(kCommand, {"closest-facility", "--network", network_.string(), "--incidents",
                              origins_.string(), "--facilities", destinations_.string(), "--output",
                              output_.string(), "--quiet", "--time-of-day", "9999-12-31 23:59"});
    // Exit code 1 and not 2: the start time is a valid date by itself, and only the solve's result
    // goes beyond the range.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("CFRoutes row 1: the EndTime falls outside the years 100 to 9999"));
    ExpectNothingWritten();
}

// --output never takes away what the command did not write: the working folder and its parents, a folder
// that holds an input, and a folder of other files (unless --overwrite) are refused with everything left as
// it was.
TEST_F(CommandTest, AnOutputThatWouldTakeTheUsersFilesIsRefused) {
    // The work folder becomes the working folder of some runs; the foreign one holds a file that
    // the command did not write. Their notes show after each run whether anything was taken.
    const std::filesystem::path work = folder_.File("work");
    const std::filesystem::path foreign = folder_.File("foreign");
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(foreign);
    folder_.Write("work/notes.txt", "mine");
    folder_.Write("foreign/notes.txt", "mine");

    struct Case {
        std::string name;
        // The folder the command is started in, against which the outputs "." and ".." are
        // resolved.
        std::filesystem::path workingFolder;
        std::string output;
        std::vector<std::string> extra;
        int exitCode;
        std::string message;
    };

    // --overwrite does not lift the refusal of the working folder. The case on the inputs' folder
    // starts in "/", so that the folder is neither the working folder nor one of its parents and
    // the check on inputs has to refuse it.
    const Case cases[] = {
        {"the working folder", folder_.Path(), ".", {}, 2, "the folder is the working folder or holds it"},
        {"the working folder with --overwrite",
         work,
         ".",
         {"--overwrite"},
         2,
         "the folder is the working folder or holds it"},
        {"a parent of the working folder", work, "..", {}, 2, "the folder is the working folder or holds it"},
        {"the folder of the inputs",
         "/",
         folder_.Path().string() + "/",
         {},
         2,
         "the folder holds the input " + network_.string()},
        {"a folder of other files",
         {},
         foreign.string(),
         {},
         2,
         "the folder is not empty and was not written by meridane; name a new folder, or add --overwrite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = OdArguments(network_, origins_, destinations_);
        *(std::find(arguments.begin(), arguments.end(), "--output") + 1) = c.output;
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        const CommandResult result = RunCommand(kCommand, arguments, {}, c.workingFolder);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.message));
        // These files are read after each case, since a run that reports a refusal could still
        // have moved or deleted them first.
        EXPECT_EQ(host::testing::TempFolder::Read(work / "notes.txt"), "mine");
        EXPECT_EQ(host::testing::TempFolder::Read(foreign / "notes.txt"), "mine");
        EXPECT_TRUE(std::filesystem::exists(network_));
        // Looks for hidden names of every kind, not just those made from "out", because the cases
        // use other output folders whose temporary names would differ.
        for (const std::string& name : folder_.Entries()) {
            EXPECT_FALSE(name.starts_with(".")) << name << " left behind";
        }
    }
    // --overwrite replaces the folder of other files, and the run after replaces its own output.
    std::vector<std::string> arguments = OdArguments(network_, origins_, destinations_);
    *(std::find(arguments.begin(), arguments.end(), "--output") + 1) = foreign.string();
    // Added last, so that pop_back below takes it away again for the second run.
    arguments.push_back("--overwrite");
    ASSERT_EQ(RunCommand(kCommand, arguments).exitCode, 0);
    // Replacing means the whole folder: the foreign file is gone and not kept beside the new
    // output.
    EXPECT_FALSE(std::filesystem::exists(foreign / "notes.txt"));
    arguments.pop_back();
    // The same folder was refused above without --overwrite. It is accepted now because its
    // content comes from the command itself.
    const CommandResult again = RunCommand(kCommand, arguments);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(std::filesystem::exists(foreign / "ODLines.csv"));
}

// Run from the build tree, the library finds its configuration beside itself as an installed one does;
// pointed at a folder without it, the message names the file looked for and how to point at another.
TEST_F(CommandTest, TheLibraryFindsItsConfigurationOrNamesIt) {
    const CommandResult found =
        RunCommand(kCommand, OdArguments(network_, origins_, destinations_), {"MERIDANE_HOME="});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    // The folder exists but holds no configuration, so what fails is the opening of the file. The
    // command line itself is right, hence exit code 1 and not 2.
    const std::filesystem::path empty = folder_.File("empty");
    std::filesystem::create_directory(empty);
    const CommandResult missing = RunCommand(kCommand, OdArguments(network_, origins_, destinations_),
                                             {"MERIDANE_HOME=" + empty.string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_THAT(missing.err, HasSubstr("The configuration file " + empty.string() +
                                       "/Resources/Meridane/TQSolverConfiguration.xml cannot be opened; set "
                                       "MERIDANE_HOME to the installation folder"));
}

// With CSV output no line shapes are made, since CSV cannot hold them; asking for them says so.
TEST_F(CommandTest, CsvOutputMakesNoLineShapes) {
    // The request conflicts with the format, since no --format is given and the output is CSV, but
    // that is a warning and not a refusal: the solve still runs and writes its lines.
    std::vector<std::string> arguments = OdArguments(network_, origins_, destinations_);
    arguments.insert(arguments.end(), {"--output-lines", "straight"});
    const CommandResult result = RunCommand(kCommand, arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("warning: --output-lines: the CSV output has no shape column"));
    // The first row has ObjectID 1 and then empty X and Y cells, so the columns are kept but hold
    // no shape.
    EXPECT_THAT(host::testing::TempFolder::Read(output_ / "ODLines.csv"), HasSubstr("\n1,,,"));
}

// Registry values the library cannot use are replaced by their defaults with a warning, not used silently.
TEST_F(CommandTest, UnusableRegistryValuesAreNamedInWarnings) {
    // The first of each pair goes into the JSON as it stands, so the text value carries its own
    // quotes. The second is the end of the expected warning: one value of the wrong type, one
    // number below the range, both replaced by 16.
    const std::pair<std::string, std::string> cases[] = {
        {"\"lots\"", "NumTransitions 'lots' is not a whole number; 16 is used instead."},
        {"-5", "NumTransitions -5 is outside 1 to 256; 16 is used instead."},
    };
    for (const auto& [value, warning] : cases) {
        SCOPED_TRACE(value);
        // In the raw string each double backslash is JSON's escape for one. The expected message
        // below is an ordinary literal, where the doubled backslash again means one, so both name
        // the same key.
        const std::filesystem::path registry = folder_.Write(
            "registry.json",
            R"({"HKCU": {"Software\\ZANT\\Meridane\\ODCostMatrix\\MultiAStarAlgo": {"NumTransitions": )" +
                value + "}}}");
        std::vector<std::string> arguments = OdArguments(network_, origins_, destinations_);
        arguments.insert(arguments.end(), {"--registry", registry.string()});
        const CommandResult result = RunCommand(kCommand, arguments);
        // The run succeeds despite the bad value, so the warning is all that tells the user about
        // the replacement.
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(
            result.err,
            HasSubstr("warning: The registry value Software\\ZANT\\Meridane\\ODCostMatrix\\MultiAStarAlgo\\" +
                      warning));
    }
}

// The file is made unreadable as JSON on purpose: a good one would leave no trace in the output,
// while the refusal that names its path shows that the variable was followed.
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
    // Longitude and latitude headings are accepted as the coordinate columns without --x-field or
    // --y-field. The point is the start of the line in the network file.
    const std::filesystem::path lineOrigins = folder_.Write("lo.csv", "Lon,Lat\n7.40,43.73\n");
    // A usable registry file; the first case passes it with --registry to show that a good one
    // does not disturb the solve.
    const std::filesystem::path registry =
        folder_.Write("registry.json", R"({"HKCU": {"Software\\ZANT\\Meridane": {"LogIndexUsage": 1}}})");
    const std::string monacoGr = (kData / "roads/monaco.gr").string();
    const std::string monacoCo = (kData / "roads/monaco.co").string();
    const std::string sampleOrigins = (kData / "od/monaco-origins.csv").string();
    const std::string sampleDestinations = (kData / "od/monaco-destinations.csv").string();
    const std::string rome = (kData / "roads/rome99.gr").string();
    const std::string out = output_.string();
    // Four network inputs: the text format, a graph with coordinates, a graph without them, and
    // GeoJSON lines. The first case also gives the impedance as "minutes" although the attribute
    // is Minutes, so the names are matched without regard to case.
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
    // An empty folder is taken; after that each run replaces the output of the one before, with a file
    // added to it.
    std::filesystem::create_directory(output_);
    // What each case writes: its file and its number of lines. In the first, A (target count 1) and B (on
    // junction 3, at the end of the two-way edge 2) both reach C on junction 2.
    const std::vector<std::string> files = {"ODLines.geojson", "ODLines.csv", "ODLines.csv", "ODLines.csv"};
    // Matched to the cases by index, so a new case needs an entry here and in the file names
    // above. The last case has one point as both origin and destination, hence 1 row.
    const std::vector<int> rows = {2, 24, 2, 1};
    for (size_t c = 0; c < cases.size(); ++c) {
        const std::vector<std::string>& arguments = cases[c];
        // The third argument is the network's path, which tells the cases apart.
        SCOPED_TRACE(arguments[2]);
        const CommandResult result = RunCommand(kCommand, arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(result.out, AllOf(HasSubstr("Output written to " + out), HasSubstr(files[c])));
        // The new output replaced the folder whole.
        std::vector<std::string> written;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(output_)) {
            written.push_back(entry.path().filename().string());
        }
        // A directory is listed in no fixed order, so the names are sorted before the comparison.
        // The dot sorts before letters, which puts .meridane-output first.
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, (std::vector<std::string>{".meridane-output", files[c]}));
        const std::string text = host::testing::TempFolder::Read(output_ / files[c]);
        // The first case writes GeoJSON, where the total is a quoted property name; the others
        // write CSV and are known by their heading.
        EXPECT_THAT(text, HasSubstr(c == 0 ? "\"Total_Minutes\"" : "OriginID,DestinationID,DestinationRank"));
        EXPECT_THAT(result.out, HasSubstr(std::to_string(rows[c]) + " rows"));
        // Left for the next run. Its exact listing of the folder shows that this file has gone,
        // and its success shows that an added file does not make the folder count as somebody
        // else's.
        folder_.Write("out/keep.txt", "earlier run");
        for (const std::string& name : folder_.Entries()) {
            EXPECT_THAT(name, Not(HasSubstr(".out."))) << "left behind";
        }
    }
}

// A square with a quick way round two sides and a short, slow way round the others: each accumulated
// attribute is measured along the least-cost path of the impedance, whichever attribute that is.
TEST_F(CommandTest, AccumulatedAttributesFollowTheLeastCostPath) {
    // From junction 1 to 3 the way through 2 takes 1 + 1 = 2 Minutes and 100 + 100 = 200 Meters.
    // The way through 4 takes 5 + 5 = 10 Minutes and 100 + 10 = 110 Meters. Each attribute
    // therefore prefers a different way.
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

    // By Minutes the totals are 2 and 200, by Meters 10 and 110. An attribute minimised on its own
    // would give 2 and 110 in both cases. The columns keep the order of the network's attributes,
    // whichever of them is the impedance.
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
        // The expected text joins the heading and the first row with CRLF, so it checks the column
        // order and the values together.
        EXPECT_THAT(host::testing::TempFolder::Read(output_ / "ODLines.csv"), HasSubstr(c.line));
    }
}

// The square of the test above, an incident at A and a facility at C: the quick way runs through junction 2
// (Minutes 2), the slow one through junction 4 (Minutes 10). Each kind of barrier closes the quick way.
TEST_F(CommandTest, BarriersOfEveryKindCloseTheQuickWay) {
    const std::filesystem::path square = folder_.Write("square.hnet",
                                                       "network name=Square kind=2 sr=projected:9\n"
                                                       "attribute Minutes cost units=21\n"
                                                       "junction 1 0 0\n"
                                                       "junction 2 100 0\n"
                                                       "junction 3 100 100\n"
                                                       "junction 4 0 100\n"
                                                       "edge 1 1 2 Minutes=1/1\n"
                                                       "edge 2 2 3 Minutes=1/1\n"
                                                       "edge 3 1 4 Minutes=5/5\n"
                                                       "edge 4 4 3 Minutes=5/5\n");
    const std::filesystem::path incidents = folder_.Write("incidents.csv", "Name,X,Y\nA,0,0\n");
    const std::filesystem::path facilities =
        folder_.Write("facilities.geojson", R"({"type": "FeatureCollection",
"features": [{"type": "Feature", "properties": {"Name": "C"}, "geometry": {"type": "Point", "coordinates": [100, 100]}}]})");
    // Halfway along edge 2, which runs from (100, 0) to (100, 100).
    const std::filesystem::path points = folder_.Write("points.csv", "Name,X,Y\nroadworks,100,50\n");
    // Crosses edge 1 at (50, 0), from 10 below it to 10 above.
    const std::filesystem::path lines =
        folder_.Write("lines.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"Name": "fence"},
 "geometry": {"type": "MultiLineString", "coordinates": [[[50, -10], [50, 10]]]}}]})");
    // Counter-clockwise, as GeoJSON has it, with a hole that does not reach the street.
    const std::filesystem::path polygons =
        folder_.Write("polygons.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"Name": "closed"},
 "geometry": {"type": "Polygon", "coordinates": [[[90, -10], [110, -10], [110, 10], [90, 10], [90, -10]],
                                                 [[91, -9], [91, -8], [92, -8], [91, -9]]]}}]})");

    struct Case {
        std::string option;
        std::filesystem::path file;
        // The end of a row of CFRoutes. The comma before the number and the line end after it pin
        // the whole cell, so 2 is not found within 12.
        std::string total;
    };

    // The incidents name their coordinate columns; the GeoJSON files have their geometry.
    const std::filesystem::path incidentsEN =
        folder_.Write("incidents-en.csv", "Name,Easting,Northing\nA,0,0\n");
    // The first case has no barrier and shows that the quick way is taken when it is open: 1 + 1 =
    // 2. With a barrier the route has to go round: 5 + 5 = 10.
    const Case cases[] = {{"", {}, ",2\r\n"},
                          {"--point-barriers", points, ",10\r\n"},
                          {"--line-barriers", lines, ",10\r\n"},
                          {"--polygon-barriers", polygons, ",10\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::vector<std::string> arguments = Arguments(kSubCommands[1], square, incidents, facilities);
        if (!c.option.empty()) {
            arguments.insert(arguments.end(), {c.option, c.file.string()});
        }
        // One case also names the coordinate columns, once in another case than the heading. The
        // facilities and barriers of that run are GeoJSON, so it shows that the column names do
        // not disturb files without columns.
        if (c.option == "--line-barriers") {
            // Index 4 is the path after --incidents in the list that Arguments makes.
            arguments[4] = incidentsEN.string();
            arguments.insert(arguments.end(), {"--x-field", "easting", "--y-field", "Northing"});
        }
        const CommandResult result = RunCommand(kCommand, arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr("CFRoutes.csv"));
        const std::string routes = host::testing::TempFolder::Read(output_ / "CFRoutes.csv");
        EXPECT_THAT(routes, AllOf(HasSubstr("\"A - C\""), HasSubstr(c.total))) << routes;
    }
}

// The stops' fields reach the route solver's class in their types: route names group the stops (route B has
// one stop only), dates and times fill the time windows (s1's ends before it starts), and the solver's
// messages say so. A value a field cannot take ends the command before the solve.
TEST_F(CommandTest, RouteStopsReachTheSolverWithTheirFields) {
    // s1 stands first in the file but second in its route. Its window runs from 09:00 to 08:00, s2
    // has none, and s3 gives times without a date. Route B has s3 alone, one stop short of a
    // route.
    const std::filesystem::path stops =
        folder_.Write("stops.csv",
                      "Name,RouteName,Sequence,X,Y,TimeWindowStart,TimeWindowEnd,CurbApproach,Attr_Minutes\n"
                      "s1,A,2,100,0,2026-12-28 09:00,2026-12-28 08:00,1,0.5\n"
                      "s2,A,1,0,0,,,,\n"
                      "s3,B,1,100,100,08:00,09:00,,\n");
    // The stops path has to stay at index 4, where the second half of the test replaces it.
    std::vector<std::string> arguments = {
        "route",          "--network", network_.string(),    "--stops",       stops.string(),    "--output",
        output_.string(), "--quiet",   "--use-time-windows", "--time-of-day", "2026-12-28 07:30"};
    const CommandResult result = RunCommand(kCommand, arguments);
    // Just not 2: the values were readable, so the command must not refuse them as bad input. What
    // the solver makes of the two bad stops is told by its messages.
    EXPECT_NE(result.exitCode, 2) << result.err;
    EXPECT_THAT(
        result.err,
        AllOf(HasSubstr("Location \"s1\" in \"Stops\" has a time window with start value later than end "
                        "value."),
              HasSubstr("Need at least 2 valid stops for route \"B\".")));

    const std::filesystem::path bad = folder_.Write("bad.csv",
                                                    "Name,X,Y,TimeWindowStart\n"
                                                    "s1,0,0,2026-12-28 08:00\n"
                                                    "s2,100,0,soon\n");
    arguments[4] = bad.string();
    const CommandResult refused = RunCommand(kCommand, arguments);
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_THAT(refused.err,
                HasSubstr("bad.csv line 3: the value 'soon' of 'TimeWindowStart' is not a date and "
                          "time YYYY-MM-DD HH:MM[:SS] or a time HH:MM[:SS]"));
    // Both runs name the same output folder, so this also fails if the first one left something
    // there.
    ExpectNothingWritten();
}

// With the best sequence the route visits a, b, c (3 minutes) although the file gives a, c, b, and the
// stops' Sequence says so.
TEST_F(CommandTest, TheBestSequenceReordersTheStops) {
    // In file order the route costs 3 minutes from a to c and 2 back to b, 5 together; through b
    // it costs 1 + 2 = 3. b stands last in the file, so --no-preserve-last-stop is needed to let
    // it move to the middle.
    const std::filesystem::path stops = folder_.Write("stops.csv", "Name,X,Y\na,0,0\nc,100,100\nb,100,0\n");
    const CommandResult result = RunCommand(
        kCommand, {"route", "--network", network_.string(), "--stops", stops.string(), "--output",
                   output_.string(), "--quiet", "--find-best-sequence", "--no-preserve-last-stop"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string written = host::testing::TempFolder::Read(output_ / "Stops.csv");
    std::istringstream lines(written);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::vector<std::string> header;
    // The cell is added inside the condition, before it is read. The read that finds the end of
    // the line therefore leaves one empty cell too many at the back.
    for (std::istringstream cells(line); std::getline(cells, header.emplace_back(), ',');) {
    }
    // A name that is not there gives the size of the header, one past its last index, which the
    // assertion below catches.
    const auto column = [&](const std::string& name) {
        return std::find(header.begin(), header.end(), name) - header.begin();
    };
    const auto name = column("Name");
    const auto sequence = column("Sequence");
    // One less than the size, so that the extra empty cell does not pass for a column. Both
    // indexes are then fit for the rows.
    ASSERT_LT(static_cast<size_t>(std::max(name, sequence)), header.size() - 1) << written;
    std::map<std::string, std::string> sequences;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        for (std::istringstream row(line); std::getline(row, cells.emplace_back(), ',');) {
        }
        // Keyed by name, so the order of the rows does not matter. The names keep the quotes they
        // have in the CSV, and at() throws on a row that is too short.
        sequences[cells.at(static_cast<size_t>(name))] = cells.at(static_cast<size_t>(sequence));
    }
    EXPECT_EQ(sequences, (std::map<std::string, std::string>{{"\"a\"", "1"}, {"\"b\"", "2"}, {"\"c\"", "3"}}))
        << written;
    const std::string routes = host::testing::TempFolder::Read(output_ / "Routes.csv");
    // The stops give no RouteName, and the route is named after its first and last stop. Ending in
    // c, it confirms the new order a second time.
    EXPECT_THAT(routes, HasSubstr("\"a - c\"")) << routes;
}

TEST_F(CommandTest, ProgressGoesToStderrAsLinesWithoutATerminal) {
    std::vector<std::string> arguments = OdArguments(network_, origins_, destinations_);
    // Takes away --quiet, the last of the shared arguments, which would suppress the progress.
    arguments.pop_back();
    // The lines' shapes are written, and their writing reported, in GeoJSON.
    arguments.insert(arguments.end(), {"--format", "geojson"});
    const CommandResult result = RunCommand(kCommand, arguments);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // Loading, solving and writing each report their progress, with the file, the destination or
    // the output class named. The start and end of loading are both expected; the order of the
    // lines is not checked.
    EXPECT_THAT(result.err,
                AllOf(HasSubstr("Loading streets.hnet: 0%"), HasSubstr("Loading streets.hnet: 100%"),
                      HasSubstr("Solving: 0%"), HasSubstr("Computing \"ODLines\" for \"C\": 0%"),
                      HasSubstr("Writing \"ODLines\": 100%")));
    // Progress never reaches stdout, which has the summary alone.
    EXPECT_THAT(result.out, Not(HasSubstr("%")));
}

}  // namespace
}  // namespace meridane::tools::testing
