/*
 * Reads the performance counter for a stopwatch and sums the intervals as whole ticks, so no
 * rounding enters the running total.
 */
#include "containers/Stopwatch.h"

#include "platform/com/types.h"
#include "platform/os/clock.h"

namespace meridane {

namespace {

int64_t Counter() noexcept {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

}  // namespace

Stopwatch::Stopwatch() noexcept {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    frequency_ = frequency.QuadPart;
}

void Stopwatch::Start() noexcept {
    start_ = Counter();
}

void Stopwatch::Stop() noexcept {
    stop_ = Counter();
    total_ += stop_ - start_;
}

void Stopwatch::StopCounted(int64_t times) noexcept {
    stop_ = Counter();
    // With times = 3 and an interval of 200 ticks the total grows by 600.
    total_ += times * (stop_ - start_);
}

}  // namespace meridane
