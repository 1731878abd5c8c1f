/*
 * Answers Windows-style time calls from two standard clocks: the steady clock drives the
 * performance counter and clock(), while the system clock, read in CurrentInstant, feeds the
 * calendar calls. Two pieces of shared state can divert them: a fixed time that replaces the
 * system clock reading, and an observer that takes the place of real sleeping. Each has its own
 * mutex. The scope guards save the previous state when built and put it back when destroyed, so
 * overlapping guards of one kind must end in the reverse order of their creation.
 */
#include "platform/os/clock.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The moment the platform library was loaded: the origin of clock().
SteadyClock::time_point LoadTime() noexcept {
    // Set by whichever call comes first, so a static initialiser elsewhere that calls clock()
    // before kLoadTime is initialised still gets a valid origin.
    static const SteadyClock::time_point start = SteadyClock::now();
    return start;
}

// Fixes the origin during static initialisation, before any caller can ask.
[[maybe_unused]] const SteadyClock::time_point kLoadTime = LoadTime();

// The mutex guards both other members, so a reader never pairs the flag of one guard with the time
// of another.
struct FixedTime {
    std::mutex mutex;
    bool fixed = false;
    platform::clock::Now now{};
};

FixedTime& Fixed() noexcept {
    static FixedTime state;
    return state;
}

// The pointer refers to the function inside a live ScopedSleepObserver; null means that Sleep
// really sleeps.
struct SleepHook {
    std::mutex mutex;
    const std::function<void(DWORD)>* observer = nullptr;
};

SleepHook& Hook() noexcept {
    static SleepHook hook;
    return hook;
}

// The offset of the process time zone from UTC at the given moment, in seconds.
int32_t ZoneOffset(time_t seconds) noexcept {
    std::tm local{};
    if (!localtime_r(&seconds, &local)) {
        // A moment whose local year does not fit std::tm is treated as UTC.
        return 0;
    }
    return static_cast<int32_t>(local.tm_gmtoff);
}

struct Instant {
    int64_t utcSeconds;
    int32_t utcOffsetSeconds;
    int32_t milliseconds;
};

Instant CurrentInstant() noexcept {
    {
        FixedTime& state = Fixed();
        std::lock_guard lock(state.mutex);
        if (state.fixed) {
            // A fixed time has whole seconds only, so the millisecond part is 0.
            return {state.now.utcSeconds, state.now.utcOffsetSeconds, 0};
        }
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(since).count();
    // Floor division keeps the millisecond part in [0, 1000) for moments before 1970 as well.
    int64_t seconds = milliseconds / 1000;
    int64_t rest = milliseconds % 1000;
    // For -1 ms the division gives 0 seconds and rest -1, which becomes second -1 and 999 ms.
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    return {seconds, ZoneOffset(static_cast<time_t>(seconds)), static_cast<int32_t>(rest)};
}

// The range a SYSTEMTIME can hold: 1601-01-01 to 30827-12-31, in seconds since 1970.
constexpr int64_t kFirstSystemTime = -11'644'473'600;
constexpr int64_t kLastSystemTime = 910'670'515'199;

// The civil date and time of a count of seconds since 1970 (no leap seconds), clamped to that range.
void ToSystemTime(int64_t seconds, int32_t milliseconds, SYSTEMTIME* out) noexcept {
    using namespace std::chrono;
    // Keeps the year within what both std::chrono::year and a WORD can hold, however extreme a
    // fixed time is.
    seconds = std::clamp(seconds, kFirstSystemTime, kLastSystemTime);
    const sys_seconds moment{std::chrono::seconds(seconds)};
    // Rounding down rather than towards zero keeps the time of day non-negative: second -1 falls
    // on 1969-12-31 at 23:59:59.
    const sys_days day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss<std::chrono::seconds> clockTime{moment - day};
    out->wYear = static_cast<WORD>(static_cast<int>(date.year()));
    out->wMonth = static_cast<WORD>(static_cast<unsigned>(date.month()));
    out->wDay = static_cast<WORD>(static_cast<unsigned>(date.day()));
    // c_encoding counts from Sunday as 0, as wDayOfWeek does.
    out->wDayOfWeek = static_cast<WORD>(weekday{day}.c_encoding());
    out->wHour = static_cast<WORD>(clockTime.hours().count());
    out->wMinute = static_cast<WORD>(clockTime.minutes().count());
    out->wSecond = static_cast<WORD>(clockTime.seconds().count());
    out->wMilliseconds = static_cast<WORD>(milliseconds);
}

}  // namespace

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) noexcept {
    if (!counter) {
        return FALSE;
    }
    // The unit must stay in step with the frequency reported by QueryPerformanceFrequency.
    counter->QuadPart =
        std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) noexcept {
    if (!frequency) {
        return FALSE;
    }
    frequency->QuadPart = 1'000'000'000;
    return TRUE;
}

void GetLocalTime(SYSTEMTIME* time) noexcept {
    if (!time) {
        return;
    }
    const Instant now = CurrentInstant();
    int64_t local = 0;
    if (__builtin_add_overflow(now.utcSeconds, int64_t{now.utcOffsetSeconds}, &local)) {
        // The sum overflows only far outside the SYSTEMTIME range, so ToSystemTime clamps the
        // unshifted value to the same end.
        local = now.utcSeconds;
    }
    ToSystemTime(local, now.milliseconds, time);
}

void GetSystemTime(SYSTEMTIME* time) noexcept {
    if (!time) {
        return;
    }
    const Instant now = CurrentInstant();
    ToSystemTime(now.utcSeconds, now.milliseconds, time);
}

void Sleep(DWORD milliseconds) noexcept {
    {
        SleepHook& hook = Hook();
        std::lock_guard lock(hook.mutex);
        // The call runs with the mutex held, so a guard ending on another thread waits for it and
        // cannot destroy the function while it runs.
        if (hook.observer) {
            (*hook.observer)(milliseconds);
            return;
        }
    }
    // The lock is already released here, so sleeping threads hold up neither each other nor a
    // guard.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace platform::crt {

int64_t clock() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - LoadTime()).count();
}

int64_t time(int64_t* out) noexcept {
    const int64_t seconds = CurrentInstant().utcSeconds;
    if (out) {
        *out = seconds;
    }
    return seconds;
}

bool localtime(int64_t seconds, std::tm* out) noexcept {
    if (!out) {
        return false;
    }
    bool fixed = false;
    int32_t offset = 0;
    {
        FixedTime& state = Fixed();
        std::lock_guard lock(state.mutex);
        fixed = state.fixed;
        offset = state.now.utcOffsetSeconds;
    }
    if (!fixed) {
        const time_t value = static_cast<time_t>(seconds);
        return localtime_r(&value, out) != nullptr;
    }
    // Under a fixed time the fixed offset is the time zone, for every moment.
    int64_t shifted = 0;
    if (__builtin_add_overflow(seconds, int64_t{offset}, &shifted)) {
        return false;
    }
    const time_t value = static_cast<time_t>(shifted);
    // Reading the shifted seconds as UTC yields the local fields: second 0 with offset 3600 gives
    // 01:00:00. gmtime_r also fills in UTC's own zone fields, so they are overwritten below.
    if (!gmtime_r(&value, out)) {
        return false;
    }
    out->tm_isdst = 0;
    out->tm_gmtoff = offset;
    out->tm_zone = "";
    return true;
}

}  // namespace platform::crt

namespace platform::clock {

Now CurrentTime() noexcept {
    const Instant now = CurrentInstant();
    return {now.utcSeconds, now.utcOffsetSeconds};
}

ScopedFixedTime::ScopedFixedTime(int64_t utcSeconds, int32_t utcOffsetSeconds) noexcept {
    FixedTime& state = Fixed();
    std::lock_guard lock(state.mutex);
    previousFixed_ = state.fixed;
    previous_ = state.now;
    state.fixed = true;
    state.now = {utcSeconds, utcOffsetSeconds};
}

ScopedFixedTime::~ScopedFixedTime() {
    FixedTime& state = Fixed();
    std::lock_guard lock(state.mutex);
    state.fixed = previousFixed_;
    state.now = previous_;
}

ScopedSleepObserver::ScopedSleepObserver(std::function<void(DWORD)> observer) noexcept
    : observer_(std::move(observer)) {
    SleepHook& hook = Hook();
    std::lock_guard lock(hook.mutex);
    previous_ = hook.observer;
    // The hook keeps the address of this member, so the guard must stay where it was built until
    // its destructor runs.
    hook.observer = &observer_;
}

ScopedSleepObserver::~ScopedSleepObserver() {
    SleepHook& hook = Hook();
    std::lock_guard lock(hook.mutex);
    hook.observer = previous_;
}

}  // namespace platform::clock
