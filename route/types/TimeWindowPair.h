#pragma once

#include <cstdint>

namespace meridane {

// The largest single-precision value held in a double: an open end of a time window.
inline constexpr double kOpenTime = 3.4028234663852886e38;

// Up to two time windows of one stop, in time units from the problem's time origin. A window not in force
// holds -kOpenTime in its three slots; latest is the end plus the allowed violation (kOpenTime: no limit).
// Every comparison is the plain IEEE one: no tolerance applies to time windows.
struct TimeWindowPair {
    uint32_t count = 0;
    double start1 = -kOpenTime;
    double end1 = -kOpenTime;
    double latest1 = -kOpenTime;
    double start2 = -kOpenTime;
    double end2 = -kOpenTime;
    double latest2 = -kOpenTime;

    // Sets the first window; false, and the record unchanged, when a value is negative, the three are out of
    // order, or the window would reach the second one. Sets the count to 1 when it was 0.
    bool SetTW1(double start, double end, double latest) noexcept;
    // Sets the second window after the first; false, and the record unchanged, when there is no first window,
    // a value is negative, the three are out of order or the first window reaches this one. Count 2.
    bool SetTW2(double start, double end, double latest) noexcept;
    // Whether the record holds 0, 1 or 2 windows as the setters leave them.
    bool Validate() const noexcept;
};

// -1, 0 or 1: a below, equal to or above b within a tolerance of (|a| + |b|) x 2^-41. NaN compares equal.
int32_t CompareDoublesRelative(double a, double b) noexcept;

}  // namespace meridane
