#pragma once

#include <cstdint>

namespace meridane {

// Accumulates elapsed time in performance-counter ticks: Start reads the counter, Stop reads it again and
// adds the interval to the total. A second Stop without a new Start adds the interval from the same start
// again. Seconds are total / frequency, the frequency being read at construction.
class Stopwatch {
public:
    Stopwatch() noexcept;

    void Start() noexcept;
    void Stop() noexcept;
    // Stop, the interval counting `times` times: a caller that times one run of a repeated step in several
    // adds it for the runs it stands for.
    void StopCounted(int64_t times) noexcept;

    // Sets the total back to 0.
    void Reset() noexcept { total_ = 0; }

    double Seconds() const noexcept {
        return frequency_ > 0 ? static_cast<double>(total_) / frequency_ : 0.0;
    }

    int64_t start() const noexcept { return start_; }

    int64_t stop() const noexcept { return stop_; }

    int64_t total() const noexcept { return total_; }

    int64_t frequency() const noexcept { return frequency_; }

private:
    int64_t start_ = 0;
    int64_t stop_ = 0;
    int64_t total_ = 0;
    int64_t frequency_ = 0;
};

}  // namespace meridane
