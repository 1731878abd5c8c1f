// The progressor the command draws on stderr, over the host's progressor.

#include "tools/StderrProgressor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"

#include "tests/tools/CapturedStream.h"

namespace meridane::tools::testing {
namespace {

using ::testing::HasSubstr;

// Draws one phase of 40 steps into a captured stream and compares the whole text. Phase creates
// the progressor, begins, steps and ends it in that order, and reads the stream last, so what End
// writes is included.
class StderrProgressorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(host::RegisterClasses(), S_OK); }

    // A phase of 40 steps.
    std::string Phase(bool terminal, bool quiet) {
        ComPtr<StderrProgressor> progressor = StderrProgressor::Create(stream_.Get(), terminal, quiet);
        EXPECT_TRUE(progressor);
        progressor->Begin("Locating", 40);
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(progressor->Step(), S_OK);
        }
        LONG steps = 0;
        EXPECT_EQ(progressor->get_StepCount(&steps), S_OK);
        EXPECT_EQ(steps, 40);
        progressor->End();
        return stream_.Text();
    }

    CapturedStream stream_;
};

TEST_F(StderrProgressorTest, WithoutATerminalALineForEachTenth) {
    // A tenth of 40 steps is 4 steps, so the three steps between print nothing: one line at 0% and
    // ten more make eleven.
    EXPECT_EQ(Phase(false, false),
              "Locating: 0%\nLocating: 10%\nLocating: 20%\nLocating: 30%\nLocating: 40%\nLocating: 50%\n"
              "Locating: 60%\nLocating: 70%\nLocating: 80%\nLocating: 90%\nLocating: 100%\n");
}

TEST_F(StderrProgressorTest, OnATerminalOneBarRedrawnInPlace) {
    const std::string text = Phase(true, false);
    // The first newline is also the last character, so redraws go back with a carriage return and
    // only the finished bar ends its line.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_THAT(text, HasSubstr("\rLocating"));
    EXPECT_THAT(text, HasSubstr("[##############################] 100%\n"));
}

TEST_F(StderrProgressorTest, QuietDrawsNothing) {
    EXPECT_EQ(Phase(false, true), "");
}

}  // namespace
}  // namespace meridane::tools::testing
