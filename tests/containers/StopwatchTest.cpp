/*
 * Checks a stopwatch whose Stop adds the time since the last Start to a total that is kept across
 * intervals until Reset.
 */
#include "containers/Stopwatch.h"

#include <gtest/gtest.h>

namespace meridane {
namespace {

TEST(Stopwatch, StopAddsTheIntervalFromTheLastStart) {
    Stopwatch watch;
    // Ticks are nanoseconds, which is why Seconds is compared with the total divided by 1e9.
    EXPECT_EQ(watch.frequency(), 1000000000);
    EXPECT_EQ(watch.total(), 0);
    watch.Start();
    watch.Stop();
    const int64_t first = watch.stop() - watch.start();
    EXPECT_GE(first, 0);
    EXPECT_EQ(watch.total(), first);
    // A second Stop without a new Start counts from the same start again.
    watch.Stop();
    EXPECT_EQ(watch.total(), first + (watch.stop() - watch.start()));
    EXPECT_GE(watch.stop() - watch.start(), first);
    EXPECT_DOUBLE_EQ(watch.Seconds(), static_cast<double>(watch.total()) / 1e9);
    watch.Reset();
    EXPECT_EQ(watch.total(), 0);
}

TEST(Stopwatch, StopCountedAddsTheIntervalThatManyTimes) {
    Stopwatch watch;
    watch.Start();
    watch.Stop();
    const int64_t first = watch.total();
    watch.Start();
    watch.StopCounted(16);
    // start and stop describe the latest interval only, so the earlier one enters through first.
    EXPECT_EQ(watch.total(), first + 16 * (watch.stop() - watch.start()));
}

}  // namespace
}  // namespace meridane
