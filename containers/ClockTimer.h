#pragma once

#include <cstdint>

namespace meridane {

// Measures elapsed seconds with the C runtime clock (1000 ticks per second) and adds them to a caller's
// accumulator when it stops: explicitly, or when it goes out of scope without having been stopped. The tick
// difference is taken as a signed 32-bit number, so a clock that wraps in 32 bits still gives the interval.
class ClockTimer {
public:
    // A clock in milliseconds; the C runtime clock unless a test gives another.
    using Clock = int64_t (*)() noexcept;

    // total may be null: the timer then only records its stop time.
    explicit ClockTimer(double* total, Clock clock = nullptr) noexcept;
    ~ClockTimer();

    ClockTimer(const ClockTimer&) = delete;
    ClockTimer& operator=(const ClockTimer&) = delete;

    // Records the stop time and adds (stop - start) / 1000.0 to the accumulator.
    void stop() noexcept;

    int32_t start_ticks() const noexcept { return start_; }

    int32_t stop_ticks() const noexcept { return stop_; }

private:
    double* total_;
    Clock clock_;
    int32_t start_;
    int32_t stop_ = 0;
    bool stopped_ = false;
};

}  // namespace meridane
