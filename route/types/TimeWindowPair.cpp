/*
 * Stores up to two time windows and refuses changes that would break their order. The first window
 * must exist before the second is set, and each setter finishes its tests before writing. Validate
 * applies the same rules to a record as a whole, since its fields can also be written directly.
 */
#include "route/types/TimeWindowPair.h"

#include <cmath>

namespace meridane {

namespace {

// 2^-41: the relative tolerance of CompareDoublesRelative.
constexpr double kRelativeTolerance = 4.547473508864641e-13;

bool IsOrderedWindow(double start, double end, double latest) noexcept {
    return !(start < 0.0) && !(end < 0.0) && !(latest < 0.0) && !(start > end) && !(end > latest);
}

// Whether a first window ending at end1 with latest1 leaves room for a second window starting at start2.
bool PrecedesSecond(double end1, double latest1, double start2) noexcept {
    if (end1 >= start2) {
        return false;
    }
    // An open latest1 sets no bound here, but a limited one must lie before the second start: with
    // end1 = 50 and latest1 = 60, a start2 of 60 is refused and 61 accepted.
    return !(latest1 < kOpenTime && latest1 >= start2);
}

}  // namespace

bool TimeWindowPair::SetTW1(double start, double end, double latest) noexcept {
    if (!IsOrderedWindow(start, end, latest)) {
        return false;
    }
    if (count == 2 && !PrecedesSecond(end, latest, start2)) {
        return false;
    }
    start1 = start;
    end1 = end;
    latest1 = latest;
    if (count == 0) {
        count = 1;
    }
    return true;
}

bool TimeWindowPair::SetTW2(double start, double end, double latest) noexcept {
    if (count == 0 || !IsOrderedWindow(start, end, latest) || !PrecedesSecond(end1, latest1, start)) {
        return false;
    }
    start2 = start;
    end2 = end;
    latest2 = latest;
    count = 2;
    return true;
}

bool TimeWindowPair::Validate() const noexcept {
    if (count > 2) {
        return false;
    }
    if (count == 0) {
        return start1 < 0.0 && end1 < 0.0 && latest1 < 0.0 && start2 < 0.0 && end2 < 0.0 && latest2 < 0.0;
    }
    if (!IsOrderedWindow(start1, end1, latest1)) {
        return false;
    }
    if (count == 1) {
        return start2 < 0.0 && end2 < 0.0 && latest2 < 0.0;
    }
    if (start2 < 0.0 || end2 < 0.0 || latest2 < 0.0 || end1 >= start2 || start2 > end2 || end2 > latest2) {
        return false;
    }
    return !(latest1 < kOpenTime && latest1 >= start2);
}

int32_t CompareDoublesRelative(double a, double b) noexcept {
    // The tolerance grows with the operands: for two values near 1000000 it is about 0.0000009.
    // For two zeros it is 0, and the strict comparisons below still report them equal.
    const double tolerance = (std::fabs(a) + std::fabs(b)) * kRelativeTolerance;
    const double difference = a - b;
    if (difference < -tolerance) {
        return -1;
    }
    if (difference > tolerance) {
        return 1;
    }
    return 0;
}

}  // namespace meridane
