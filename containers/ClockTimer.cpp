#include "containers/ClockTimer.h"

#include "platform/os/clock.h"

namespace meridane {

namespace {

int64_t RuntimeClock() noexcept {
    return platform::crt::clock();
}

// The clock value kept in 32 bits, as the runtime's clock_t is.
int32_t Ticks(ClockTimer::Clock clock) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(clock()));
}

}  // namespace

ClockTimer::ClockTimer(double* total, Clock clock) noexcept
    : total_(total),
      clock_(clock ? clock : &RuntimeClock),
      start_(Ticks(clock_)) {}

ClockTimer::~ClockTimer() {
    if (!stopped_) {
        stop();
    }
}

void ClockTimer::stop() noexcept {
    stop_ = Ticks(clock_);
    stopped_ = true;
    if (total_) {
        // The wrap of the unsigned difference is intended: it gives the signed 32-bit interval.
        const auto elapsed =
            static_cast<int32_t>(static_cast<uint32_t>(stop_) - static_cast<uint32_t>(start_));
        *total_ += elapsed / 1000.0;
    }
}

}  // namespace meridane
