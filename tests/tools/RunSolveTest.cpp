// The solve path every solver sub-command shares, driven with a session that plays the solver on the
// in-memory host: points into the context's classes and located, settings handed over, the solver's
// messages printed with their type, output classes written whole, and failures with their exit codes.

#include <cstdio>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "platform/text/utf.h"

#include "tests/support/TempFolder.h"
#include "tests/tools/CapturedStream.h"
#include "tests/tools/FakeODSession.h"
#include "tools/InterruptibleCancelTracker.h"
#include "tools/PointTable.h"
#include "tools/SolverSession.h"
#include "tools/ToolError.h"

namespace meridane::tools::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test writes its CSV inputs into one temporary folder, runs the solve through Run or
// FailingRun, then checks the files in "out", the captured streams and what the fake session
// recorded. Tests set target_, tolerance_ and the session's switches before running, since Run
// reads them at each call.
class RunSolveTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(host::RegisterClasses(), S_OK); }

    // The interrupt is static state that outlives the fixture; left set, it would cancel the
    // solves of later tests in the same process.
    void TearDown() override { InterruptibleCancelTracker::ClearInterrupt(); }

    // Reads the two point files and runs the solve into folder/out.
    void Run(std::string_view originsCsv,
             std::string_view destinationsCsv,
             OutputFormat format = OutputFormat::Csv) {
        SolveInputs inputs;
        inputs.points.emplace_back(u"Origins", ReadPointTable(folder_.Write("origins.csv", originsCsv), {}));
        // The names given here are the context's classes the points go into, and they also name
        // the output files, as in Origins.csv.
        inputs.points.emplace_back(u"Destinations",
                                   ReadPointTable(folder_.Write("destinations.csv", destinationsCsv), {}));
        inputs.settings.impedance = "Minutes";
        inputs.settings.options.targetCount = target_;
        inputs.format = format;
        inputs.searchTolerance = tolerance_;
        OutputFolder output(folder_.File("out"));
        // On a failure the ToolError passes through here to the caller, with output destroyed on
        // the way; the failure tests then expect no "out" folder.
        RunSolve(session_, nullptr, inputs, output, nullptr, {out_.Get(), err_.Get()});
    }

    // The exit code of a run that must fail.
    int FailingRun(std::string_view originsCsv, std::string* message) {
        try {
            Run(originsCsv, "X,Y\n100,100\n");
        } catch (const ToolError& error) {
            *message = error.what();
            return error.ExitCode();
        }
        // Nothing was thrown: 0 differs from the failure code the test expects, so its comparison
        // fails. The message keeps its earlier value.
        return 0;
    }

    host::testing::TempFolder folder_;
    // One session serves every Run of a test, so solveCount adds up across runs.
    FakeODSession session_;
    std::optional<int> target_;
    std::optional<double> tolerance_;
    // Like err_, gathers the text of all runs in a test; it is not emptied between them.
    CapturedStream out_;
    CapturedStream err_;
};

TEST_F(RunSolveTest, PointsAreLoadedAndLocatedAndEveryOutputClassIsWritten) {
    // The setting for the whole solve, kept apart from the first origin's own
    // TargetDestinationCount of 2, which must come out in its row.
    target_ = 1;
    Run("Name,X,Y,TargetDestinationCount,Comment\nfirst,0,1,2,x\nsecond,100,50,,y\n",
        "Name,X,Y\nnear,100,0\nfar,100,100\n");
    EXPECT_EQ(session_.applied.impedance, "Minutes");
    EXPECT_EQ(session_.applied.options.targetCount, 1);

    // Origins: ObjectIDs 1 and 2 in file order, the fields the class has, and each row on the network.
    const std::string origins = host::testing::TempFolder::Read(folder_.File("out/Origins.csv"));
    EXPECT_THAT(origins,
                HasSubstr("ObjectID,X,Y,Name,SourceID,SourceOID,PosAlong,SideOfEdge,SnapX,SnapY,SnapZ,"
                          "DistanceToNetworkInMeters,TargetDestinationCount\r\n"));
    EXPECT_THAT(origins, HasSubstr("\r\n1,0,1,\"first\",1,1,0,"));
    // After the name come SourceID 1, SourceOID 2 and PosAlong 0.5: the point (100,50) lies
    // halfway along its edge.
    EXPECT_THAT(origins, HasSubstr("\r\n2,100,50,\"second\",1,2,0.5,"));
    // The first origin's row ends with its distance to the network, 1 for the point (0,1), and its
    // own count of 2.
    EXPECT_THAT(origins, HasSubstr(",1,2\r\n"));
    // The column the class lacks is left out, with a warning naming it.
    EXPECT_THAT(origins, ::testing::Not(HasSubstr("Comment")));
    EXPECT_THAT(err_.Text(), HasSubstr("origins.csv: the class Origins has no field 'Comment'"));

    const std::string lines = host::testing::TempFolder::Read(folder_.File("out/ODLines.csv"));
    // The fake's costs are straight-line distances between the points as given: (0,1) to (100,0)
    // is the root of 10001, about 100.005, and to (100,100) the root of 19801, about 140.716. The
    // second origin is 50 from both destinations, and the tie is ranked in destination order.
    // Lines have no point, so X and Y stay empty.
    EXPECT_EQ(lines,
              "ObjectID,X,Y,OriginID,DestinationID,DestinationRank,Total_Minutes\r\n"
              "1,,,1,1,1,100.00499987500625\r\n"
              "2,,,1,2,2,140.71602609511115\r\n"
              "3,,,2,1,1,50\r\n"
              "4,,,2,2,2,50\r\n");
    // The exact list also shows that no temporary folder is left beside "out".
    EXPECT_THAT(folder_.Entries(), ElementsAre("destinations.csv", "origins.csv", "out"));
    EXPECT_THAT(out_.Text(), AllOf(HasSubstr("Output written to " + folder_.File("out").string()),
                                   HasSubstr("ODLines.csv"), HasSubstr("4 rows")));
    EXPECT_THAT(err_.Text(), HasSubstr("warning 30101: Some origins are far from the network."));
}

TEST_F(RunSolveTest, PointsBeyondTheSearchToleranceStayUnlocatedForTheSolver) {
    // The first origin is 5 from the network and is located; the second, at (50,40), is beyond 10
    // and is not.
    tolerance_ = 10.0;
    Run("X,Y\n0,5\n50,40\n", "X,Y\n100,0\n");
    EXPECT_THAT(err_.Text(), HasSubstr("origins.csv: 1 of 2 points are not on the network"));
    const std::string origins = host::testing::TempFolder::Read(folder_.File("out/Origins.csv"));
    EXPECT_THAT(origins, HasSubstr("\r\n1,0,5,,1,1,0,"));
    // An unlocated row is kept in the output, with -1 for SourceID, SourceOID and PosAlong.
    EXPECT_THAT(origins, HasSubstr("\r\n2,50,40,,-1,-1,-1,"));
    // A point off the network is a warning, not a failure: the solve still runs.
    EXPECT_EQ(session_.solveCount, 1);
}

TEST_F(RunSolveTest, GeoJsonOutputHoldsTheShapes) {
    Run("X,Y\n0,0\n", "X,Y\n100,0\n", OutputFormat::GeoJson);
    EXPECT_THAT(folder_.Entries(), ElementsAre("destinations.csv", "origins.csv", "out"));
    const std::string origins = host::testing::TempFolder::Read(folder_.File("out/Origins.geojson"));
    EXPECT_THAT(origins, HasSubstr(R"("geometry":{"type":"Point","coordinates":[0,0]})"));
    EXPECT_TRUE(std::filesystem::exists(folder_.File("out/ODLines.geojson")));
    // The format replaces CSV output instead of adding to it.
    EXPECT_FALSE(std::filesystem::exists(folder_.File("out/ODLines.csv")));
}

TEST_F(RunSolveTest, FailuresEndWithTheirExitCodeAndWriteNothing) {
    // One failing run: the origins text, how the session should behave, and the exit code and
    // message part expected.
    struct Case {
        std::string name;
        std::string origins;
        bool failSolve = false;
        std::optional<int> target;
        int exitCode = 0;
        std::string message;
    };

    const Case cases[] = {
        {"value of the wrong type",
         "X,Y,TargetDestinationCount\n0,0,1\n0,1,two\n",
         false,
         {},
         kExitBadInput,
         "origins.csv line 3: the value 'two' of 'TargetDestinationCount' is not a whole number"},
        {"fraction for a whole number",
         "X,Y,TargetDestinationCount\n0,0,1.5\n",
         false,
         {},
         kExitBadInput,
         "origins.csv line 2: the value '1.5' of 'TargetDestinationCount' is not a whole number"},
        {"setting refused by the solver", "X,Y\n0,0\n", false, 1000, kExitBadInput,
         "the solver refuses the settings: Invalid argument."},
        {"solve fails", "X,Y\n0,0\n", true, {}, kExitSolveFailed, "the solve failed: No solution found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session_.failSolve = c.failSolve;
        // Assigned even when empty: the 1000 of the refused setting would otherwise carry over and
        // stop the last case before its solve.
        target_ = c.target;
        std::string message;
        EXPECT_EQ(FailingRun(c.origins, &message), c.exitCode);
        EXPECT_THAT(message, HasSubstr(c.message));
        // Checked after each case, as all share the folder; only the two input files, rewritten by
        // every run, may be there.
        EXPECT_THAT(folder_.Entries(), ElementsAre("destinations.csv", "origins.csv"));
    }
    // The solver's messages come before its failure, each with its type and code.
    EXPECT_THAT(err_.Text(), AllOf(HasSubstr("warning 30101: Some origins are far from the network.\n"),
                                   HasSubstr("error 30102: No valid origins.\n")));
}

TEST_F(RunSolveTest, AnInterruptCancelsTheSolveAndWritesNothing) {
    // Makes the fake raise the interrupt while it is solving, so the cancel has to reach a solve
    // already under way.
    session_.interruptSolve = true;
    std::string message;
    EXPECT_EQ(FailingRun("X,Y\n0,0\n", &message), kExitSolveFailed);
    EXPECT_TRUE(session_.sawCancel);
    EXPECT_THAT(message, HasSubstr("interrupted; nothing was written"));
    EXPECT_THAT(folder_.Entries(), ElementsAre("destinations.csv", "origins.csv"));

    // Interrupted before the solve: the points are not even loaded.
    session_.interruptSolve = false;
    // The interrupt raised by the first run is still set, as only TearDown clears it, so this run
    // starts out interrupted.
    EXPECT_EQ(FailingRun("X,Y\n0,0\n", &message), kExitSolveFailed);
    // Still 1 from the first run: the second never reached the solver.
    EXPECT_EQ(session_.solveCount, 1);
}

TEST_F(RunSolveTest, ACommittedRunReplacesTheEarlierOutput) {
    Run("X,Y\n0,0\n", "X,Y\n100,0\n");
    // A file no run writes, so it disappears only if the second run replaces the folder whole
    // rather than overwriting files of the same name.
    folder_.Write("out/old.csv", "old");
    Run("X,Y\n0,0\n", "X,Y\n100,0\n");
    EXPECT_FALSE(std::filesystem::exists(folder_.File("out/old.csv")));
    EXPECT_TRUE(std::filesystem::exists(folder_.File("out/ODLines.csv")));
    EXPECT_THAT(folder_.Entries(), ElementsAre("destinations.csv", "origins.csv", "out"));
}

}  // namespace
}  // namespace meridane::tools::testing
