// The output folder as an interrupt meets it: the writing stops at the next piece and nothing is left, and
// a second interrupt, which ends the process at once, still takes the staging folder with it. The folder
// put in place has the mode the user's umask gives new folders.

#include "tools/OutputFolder.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "tools/InterruptibleCancelTracker.h"
#include "tools/ToolError.h"

namespace meridane::tools::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Takes an OutputFolder through its life, from construction on a target path through WriteFile to
// Commit, and checks what is left in the parent folder when that life ends normally, by an
// interrupt or by a signal. Every test gets its own temporary folder. The interrupt request
// outlives a test, so TearDown clears it; otherwise the writing in the next test would be stopped
// as well.
class OutputFolderTest : public ::testing::Test {
protected:
    void TearDown() override { InterruptibleCancelTracker::ClearInterrupt(); }

    host::testing::TempFolder folder_;
};

TEST_F(OutputFolderTest, TheFolderPutInPlaceHasTheUmasksMode) {
    for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        // The mask belongs to the whole process, so it is put back right after the inner scope,
        // which holds the folder's creation, Commit and destruction. Mask 027, for example, must
        // give mode 0750.
        const mode_t previous = umask(mask);
        {
            OutputFolder output(folder_.File("out"));
            output.WriteFile("a.csv", "x\n");
            output.Commit();
        }
        umask(previous);
        struct stat status = {};
        ASSERT_EQ(stat(folder_.File("out").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0777 & ~mask) << std::oct << mask;
    }
}

TEST_F(OutputFolderTest, AnInterruptWhileWritingStopsTheWriterAndLeavesNothing) {
    int piecesAfterInterrupt = 0;
    try {
        OutputFolder output(folder_.File("out"));
        output.WriteFile("big.csv", [&](const OutputFolder::PieceSink& sink) {
            for (int piece = 0; piece < 1000000; ++piece) {
                // Pieces 0 to 9 are accepted; the request comes just before piece 10 is offered,
                // so that very call must return false and the counter stays 0.
                if (piece == 10) {
                    InterruptibleCancelTracker::RequestInterrupt();
                }
                if (!sink("row\n")) {
                    // As the host's writers do when a piece is refused.
                    throw std::runtime_error("the writer gave up");
                }
                piecesAfterInterrupt += piece >= 10 ? 1 : 0;
            }
        });
        output.Commit();
        ADD_FAILURE() << "written whole";
    } catch (const ToolError& error) {
        // Only a ToolError is caught here. WriteFile must therefore report the interrupt in place
        // of the writer's own runtime_error, which would fail the test.
        EXPECT_EQ(error.ExitCode(), kExitSolveFailed);
        EXPECT_THAT(error.what(), HasSubstr("interrupted; nothing was written"));
    }
    EXPECT_EQ(piecesAfterInterrupt, 0);
    EXPECT_THAT(folder_.Entries(), IsEmpty());
}

TEST_F(OutputFolderTest, ASecondInterruptEndsTheProcessAndTakesTheStagingFolder) {
    // The second interrupt kills the process that receives it, so it is raised in a child while
    // the parent looks at the result.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InterruptibleCancelTracker::InstallHandler();
        OutputFolder output(folder_.File("out"));
        output.WriteFile("a.csv", "x\n");
        raise(SIGINT);
        raise(SIGINT);
        // Reached only if the signals did not end the child. The exit code 0 then fails the
        // WIFSIGNALED check, and _exit keeps the child from running the rest of the parent's
        // tests.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_THAT(folder_.Entries(), IsEmpty());
}

TEST_F(OutputFolderTest, AnEarlierOutputIsReplacedWhole) {
    for (const char* file : {"first.csv", "second.csv"}) {
        OutputFolder output(folder_.File("out"));
        output.WriteFile(file, "x\n");
        output.Commit();
    }
    // A single entry shows that neither a staging folder nor the replaced output stays beside the
    // new one.
    EXPECT_THAT(folder_.Entries(), ElementsAre("out"));
    EXPECT_FALSE(std::filesystem::exists(folder_.File("out/first.csv")));
    EXPECT_TRUE(std::filesystem::exists(folder_.File("out/second.csv")));
}

}  // namespace
}  // namespace meridane::tools::testing
