#pragma once

#include <cstdint>

#include "platform/os/memory.h"

namespace meridane::VRP {

class Route_segment;
class Stop;
struct Change_list;
struct Time_block;

// Violation bits of the time-window algorithms.
namespace violation {
inline constexpr uint32_t kWindowDuration = 0x10;
inline constexpr uint32_t kHardWindow = 0x80;
inline constexpr uint32_t kMissedWindows = 0x100;
}  // namespace violation

// A trial insertion of one stop into a sequence: where, the legs into and out of it, the stops of the
// sequence (by their current positions) whose windows and service times it changes before and after the
// position, the record to fill and the optional outputs. The arrays are indexed by the position in the
// sequence with the stop in place.
struct Tw_insertion {
    Stop* stop = nullptr;
    int32_t position = 0;
    double leg_in = 0.0;
    double leg_out = 0.0;
    const Change_list* before = nullptr;
    const Change_list* after = nullptr;
    Time_block* result = nullptr;
    double* arrivals = nullptr;
    double* departures = nullptr;
    double* stop_arrival = nullptr;
    double* stop_departure = nullptr;
};

// Turns a sequence's legs and service times into a timetable: service start, wait and violation time of
// every stop. One object per sequence, bound to it and chosen by the folder's time-window setting.
class Tw_algo {
public:
    virtual ~Tw_algo() = default;
    Tw_algo(const Tw_algo&) = delete;
    Tw_algo& operator=(const Tw_algo&) = delete;

    // Algorithms come from the allocation hook: destroy frees one, Release does it for a unique_ptr.
    static void destroy(Tw_algo* algo) noexcept { platform::mem::Delete(algo); }

    struct Release {
        void operator()(Tw_algo* algo) const noexcept { destroy(algo); }
    };

    // An algorithm of the same class bound to the target sequence; null when memory fails.
    virtual Tw_algo* clone(Route_segment& target) const noexcept = 0;
    // Fills the timetable of the bound sequence; 0 when feasible, else violation bits.
    virtual uint32_t schedule() noexcept = 0;

    // The schedule's codes for the sequence with the stop virtually in place; on 0 the result's waiting,
    // violation and total time are set. The sequence is unchanged.
    virtual uint32_t evaluate_insertion(const Tw_insertion& trial) noexcept = 0;

    // An operation no algorithm serves.
    virtual uint32_t reserved() noexcept { return 0x40000000u; }

    // Self-test of the work state.
    virtual bool check() const noexcept = 0;

protected:
    Tw_algo() = default;
};

}  // namespace meridane::VRP
