#pragma once

#include <cstdint>

namespace meridane::VRP {

class Route_segment;

// Violation bits of the time-window algorithms.
namespace violation {
inline constexpr uint32_t kWindowDuration = 0x10;
inline constexpr uint32_t kHardWindow = 0x80;
}  // namespace violation

// Turns a sequence's legs and service times into a timetable: service start, wait and violation time of
// every stop. One object per sequence, bound to it and chosen by the folder's time-window setting.
class Tw_algo {
public:
    virtual ~Tw_algo() = default;
    Tw_algo(const Tw_algo&) = delete;
    Tw_algo& operator=(const Tw_algo&) = delete;

    // An algorithm of the same class bound to the target sequence; null when memory fails.
    virtual Tw_algo* clone(Route_segment& target) const noexcept = 0;
    // Fills the timetable of the bound sequence; 0 when feasible, else violation bits.
    virtual uint32_t schedule() noexcept = 0;

    // An operation no algorithm serves.
    virtual uint32_t reserved() noexcept { return 0x40000000u; }

    // Self-test of the work state.
    virtual bool check() const noexcept = 0;

protected:
    Tw_algo() = default;
};

}  // namespace meridane::VRP
