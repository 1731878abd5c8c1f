#pragma once

#include <cstdint>

#include "vrp/engine/Status.h"
#include "vrp/engine/WorkArray.h"
#include "vrp/engine/model/TwAlgo.h"

namespace meridane::VRP {

class Route_segment;
class Tw_view;
struct Time_block;

// Each stop's first window as soft: an early arrival waits for its start, a late one is served at once and
// its lateness recorded as violation. The route starts as late as avoids waiting, within its start window,
// the orders' InboundArriveTime and OutboundDepartTime bounds and MaxTotalTime.
class Soft_tw_algo final : public Tw_algo {
public:
    // Per position, the earliest service start from which the rest of the route needs no waiting and the
    // latest from which no later stop is late (or the window start where the two cannot both hold).
    struct Pair {
        double lo, hi;
    };

    // Null when memory fails.
    static Soft_tw_algo* create(Route_segment& sequence) noexcept;

    Tw_algo* clone(Route_segment& target) const noexcept override;
    uint32_t schedule() noexcept override;
    // The schedule's codes for the sequence with the stop virtually in place; on 0 the result's total
    // wait, violation, violated stops and total time are those of that sequence. The sequence is unchanged.
    uint32_t evaluate_insertion(const Tw_insertion& trial) noexcept override;
    // Every pair of the last scheduling has lo and hi at or above 0.
    bool check() const noexcept override;

    // The pairs of the last scheduling, for inspection; null before the first.
    const Pair* pairs() const noexcept { return pairs_.get(); }

    int32_t paired() const noexcept { return paired_; }

    // The route start the last scheduling or evaluation chose.
    double start() const noexcept { return start_; }

private:
    explicit Soft_tw_algo(Route_segment& sequence) noexcept : sequence_(&sequence) {}

    bool reserve(int32_t stops) noexcept;
    // Pairs, start and timetable of a view; the pairs are stored only when asked.
    uint32_t run(const Tw_view& view,
                 double latestInbound,
                 double earliestOutbound,
                 double accumulated,
                 Pair* pairs,
                 Time_block* result) noexcept;
    // The start for a start pair within the route's bounds (into start_); 0x200 / 0x10 when none.
    uint32_t choose_start(
        double lo, double hi, double latestInbound, double earliestOutbound, double accumulated) noexcept;
    // An insertion evaluated from the last scheduling's pairs and times: the pairs rebuilt backward from the
    // first unchanged position after the change, and the times replayed forward only where they change.
    uint32_t replay(const Tw_view& view, const Tw_insertion& trial) noexcept;

    Route_segment* sequence_;
    // Sized for one stop more than the sequence's capacity.
    Work_array<Pair> pairs_;
    int32_t pair_capacity_ = 0;
    int32_t paired_ = 0;
    double start_ = kUnset;
    // Whether the stops hold the times of the pairs' scheduling: it succeeded, and it was the sequence's
    // last (of that schedule count).
    bool timed_ = false;
    uint32_t timed_at_ = 0;
};

}  // namespace meridane::VRP
