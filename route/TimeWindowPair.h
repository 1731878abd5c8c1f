#pragma once

#include <cstdint>

namespace meridane {

// Up to two time windows of a stop. Each window is (a start, b end, c latest start with allowed violation);
// FLT_MAX is an open end and -FLT_MAX an unset value.
struct TimeWindowPair {
    struct Window {
        double a;
        double b;
        double c;
    };

    uint32_t count = 0;
    Window windows[2] = {};

    // Count 0 with all six values -FLT_MAX.
    TimeWindowPair() noexcept;

    // Stores (a, b, c) as window 1 when 0 <= a <= b <= c and, with two windows, b and an end c that is not
    // open both lie before the second window's start; raises a count of 0 to 1. False changes nothing.
    bool Set(double a, double b, double c) noexcept;

    // The rules of a stored pair: count at most 2, unset windows all negative, used windows ordered and not
    // negative, window 1 before window 2.
    bool Validate() const noexcept;
};

}  // namespace meridane
