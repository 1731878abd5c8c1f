#pragma once

// Clocks: the performance counter (steady, nanoseconds), the C runtime clock (wall-time milliseconds since
// the platform library was loaded, as on Windows), local time with a test hook, and Sleep with a test hook.

#include <cstdint>
#include <ctime>
#include <functional>

#include "platform/com/types.h"

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) noexcept;
// 1e9 ticks per second.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) noexcept;
void GetLocalTime(SYSTEMTIME* time) noexcept;
void GetSystemTime(SYSTEMTIME* time) noexcept;
void Sleep(DWORD milliseconds) noexcept;

namespace platform::crt {

inline constexpr int32_t kClocksPerSec = 1000;

// Milliseconds of the steady clock since the platform library was loaded.
int64_t clock() noexcept;
// Seconds since 1970 (the fixed time under ScopedFixedTime).
int64_t time(int64_t* out) noexcept;
bool localtime(int64_t seconds, std::tm* out) noexcept;

}  // namespace platform::crt

namespace platform::clock {

struct Now {
    int64_t utcSeconds;
    int32_t utcOffsetSeconds;
};

// The current time and the process time zone's offset (or the fixed time of a test).
Now CurrentTime() noexcept;

// Test hook: fixes the current time and offset while the guard lives.
class ScopedFixedTime {
public:
    ScopedFixedTime(int64_t utcSeconds, int32_t utcOffsetSeconds) noexcept;
    ~ScopedFixedTime();
    ScopedFixedTime(const ScopedFixedTime&) = delete;
    ScopedFixedTime& operator=(const ScopedFixedTime&) = delete;

private:
    bool previousFixed_;
    Now previous_;
};

// Test hook: while the guard lives, Sleep on every thread hands the requested milliseconds to the observer
// instead of sleeping; afterwards the previous observer, or real sleeping, comes back. The observer runs
// under the hook's lock: it must not throw or call Sleep.
class ScopedSleepObserver {
public:
    explicit ScopedSleepObserver(std::function<void(DWORD)> observer) noexcept;
    ~ScopedSleepObserver();
    ScopedSleepObserver(const ScopedSleepObserver&) = delete;
    ScopedSleepObserver& operator=(const ScopedSleepObserver&) = delete;

private:
    std::function<void(DWORD)> observer_;
    const std::function<void(DWORD)>* previous_;
};

}  // namespace platform::clock
