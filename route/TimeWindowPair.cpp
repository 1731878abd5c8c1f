/*
 * Keeps one or two ordered time windows whose unused slots are negative, so Validate can tell a
 * used window from an unset one by sign. Set writes only the first window and never raises the
 * count above 1.
 */
#include "route/TimeWindowPair.h"

#include <cfloat>

namespace meridane {

namespace {

constexpr double kUnset = -static_cast<double>(FLT_MAX);
constexpr double kOpen = static_cast<double>(FLT_MAX);

bool Ordered(const TimeWindowPair::Window& w) noexcept {
    return w.a >= 0.0 && w.a <= w.b && w.b <= w.c;
}

bool AllNegative(const TimeWindowPair::Window& w) noexcept {
    return w.a < 0.0 && w.b < 0.0 && w.c < 0.0;
}

}  // namespace

TimeWindowPair::TimeWindowPair() noexcept {
    windows[0] = {kUnset, kUnset, kUnset};
    windows[1] = {kUnset, kUnset, kUnset};
}

bool TimeWindowPair::Set(double a, double b, double c) noexcept {
    // Negating the whole test also refuses a NaN, which fails every comparison.
    if (!(0.0 <= a && a <= b && b <= c)) {
        return false;
    }
    if (count == 2) {
        const double secondStart = windows[1].a;
        // With a second start of 100 and b = 90, an open c or c = 99 passes, but c = 100 is
        // refused.
        if (!(b < secondStart) || !(c == kOpen || c < secondStart)) {
            return false;
        }
    }
    windows[0] = {a, b, c};
    if (count == 0) {
        count = 1;
    }
    return true;
}

bool TimeWindowPair::Validate() const noexcept {
    switch (count) {
        case 0:
            return AllNegative(windows[0]) && AllNegative(windows[1]);
        case 1:
            return Ordered(windows[0]) && AllNegative(windows[1]);
        case 2:
            return Ordered(windows[0]) && Ordered(windows[1]) && windows[0].b < windows[1].a &&
                   (windows[0].c == kOpen || windows[0].c < windows[1].a);
        default:
            return false;
    }
}

}  // namespace meridane
