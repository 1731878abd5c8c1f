#pragma once

#include <cstdint>

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/model/TwAlgo.h"

namespace meridane::VRP {

class Route_segment;
class Stop;

// A sequence as a time-window algorithm reads it: the bound sequence, or the sequence with a stop virtually
// inserted and some stops' windows and service times replaced by a trial's change lists.
class Tw_view {
public:
    struct Entry {
        double leg;
        double service;
        // The windows in force; never null (a pair without windows for none).
        const TimeWindowPair* windows;
    };

    explicit Tw_view(const Route_segment& seq) noexcept : seq_(seq) {}

    Tw_view(const Route_segment& seq, const Tw_insertion& trial) noexcept : seq_(seq), trial_(&trial) {}

    int32_t count() const noexcept;
    Entry at(int32_t i) const noexcept;

    // The stop of the sequence at a view position; null for the inserted stop.
    Stop* stop(int32_t i) const noexcept;

    const Tw_insertion* trial() const noexcept { return trial_; }

    // Of the bound sequence: the latest InboundArriveTime, the earliest OutboundDepartTime and the travel
    // and service time along it.
    void totals(double& latestInbound, double& earliestOutbound, double& accumulated) const noexcept;

    // Writes one position's times: to the stop of the bound sequence, or to the trial's outputs.
    void write(int32_t i, double serviceStart, double wait, double violation, double service) const noexcept;

private:
    Entry source(int32_t j, double leg, const Change_list* changes) const noexcept;

    const Route_segment& seq_;
    const Tw_insertion* trial_ = nullptr;
};

}  // namespace meridane::VRP
