/*
 * Lets a time-window algorithm read a sequence by view position, either as it stands or with a
 * trial stop virtually in place, and takes the computed times back. Reads past the insertion shift
 * down by one, and a change list may replace a stop's windows and service time. Without a trial,
 * results go into the sequence's own stops; with one, only into the trial's outputs, so the stops
 * keep their times.
 */
#include "vrp/engine/model/TwView.h"

#include <algorithm>

#include "vrp/engine/Status.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

namespace {

const TimeWindowPair kNoWindows{};

const TimeWindowPair* WindowsOf(const Stop& stop) noexcept {
    const TimeWindowPair* pair = stop.time_windows();
    return pair ? pair : &kNoWindows;
}

}  // namespace

int32_t Tw_view::count() const noexcept {
    return seq_.count() + (trial_ ? 1 : 0);
}

Tw_view::Entry Tw_view::at(int32_t i) const noexcept {
    if (!trial_ || i < trial_->position) {
        return source(i, seq_.stop_at(i)->leg_time, trial_ ? trial_->before : nullptr);
    }
    if (i == trial_->position) {
        return Entry{trial_->leg_in, trial_->stop->service_time, WindowsOf(*trial_->stop)};
    }
    // With the insertion at 2, view position 3 is sequence stop 2, reached over leg_out instead of
    // its stored leg; position 4 is stop 3 with its own leg_time.
    const double leg = i == trial_->position + 1 ? trial_->leg_out : seq_.stop_at(i - 1)->leg_time;
    return source(i - 1, leg, trial_->after);
}

Stop* Tw_view::stop(int32_t i) const noexcept {
    if (!trial_ || i < trial_->position) {
        return seq_.stop_at(i);
    }
    return i == trial_->position ? nullptr : seq_.stop_at(i - 1);
}

void Tw_view::totals(double& latestInbound, double& earliestOutbound, double& accumulated) const noexcept {
    latestInbound = 0.0;
    earliestOutbound = kOpen;
    accumulated = 0.0;
    for (int32_t i = 0; i < seq_.count(); ++i) {
        const Stop& stop = *seq_.stop_at(i);
        latestInbound = std::max(latestInbound, stop.earliest_route_start());
        earliestOutbound = std::min(earliestOutbound, stop.latest_route_end());
        // The first stop's leg_time leads from nothing in this sequence, so it is left out.
        accumulated += (i > 0 ? stop.leg_time : 0.0) + stop.service_time;
    }
}

Tw_view::Entry Tw_view::source(int32_t j, double leg, const Change_list* changes) const noexcept {
    const Stop& stop = *seq_.stop_at(j);
    if (changes) {
        // Entries match by sequence index, not view position, and the first match wins. The
        // returned windows point into the list, which must outlive the Entry.
        for (int32_t k = 0; k < std::min(changes->count, Change_list::kMaxEntries); ++k) {
            const Stop_change& change = changes->entries[k];
            if (change.position == j) {
                return Entry{leg, change.service_time, &change.windows};
            }
        }
    }
    return Entry{leg, stop.service_time, WindowsOf(stop)};
}

void Tw_view::write(
    int32_t i, double serviceStart, double wait, double violation, double service) const noexcept {
    if (!trial_) {
        Stop& stop = *seq_.stop_at(i);
        stop.service_start = serviceStart;
        stop.wait_time = wait;
        stop.violation_time = violation;
        return;
    }
    // Service start 120, wait 20 and service 15 give arrival 100 and departure 135.
    const double arrival = serviceStart - wait;
    const double departure = serviceStart + service;
    if (trial_->arrivals) {
        trial_->arrivals[i] = arrival;
    }
    if (trial_->departures) {
        trial_->departures[i] = departure;
    }
    if (i == trial_->position) {
        if (trial_->stop_arrival) {
            *trial_->stop_arrival = arrival;
        }
        if (trial_->stop_departure) {
            *trial_->stop_departure = departure;
        }
    }
}

}  // namespace meridane::VRP
