#pragma once

#include <cstdint>

#include "platform/os/memory.h"

#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

// A trial copy of a stop sequence, freed when it goes out of scope; stops put into it are let go then (their
// owner cleared, their position unset). Test the object before use: a failed copy is empty.
class Route_trial {
public:
    explicit Route_trial(const Route_segment& source) noexcept : copy_(Route_segment::clone(source)) {}

    ~Route_trial() { reset(); }

    Route_trial(const Route_trial&) = delete;
    Route_trial& operator=(const Route_trial&) = delete;

    explicit operator bool() const noexcept { return copy_ != nullptr; }

    Route_segment* operator->() const noexcept { return copy_; }

    Route_segment& operator*() const noexcept { return *copy_; }

    // Inserts an unheld stop before a position of the copy; false when the copy refused it. The bits of the
    // copy's evaluation stay in bits().
    bool put(Stop* stop, int32_t position) noexcept {
        if (stop->owner()) {
            return false;
        }
        stop->position = position;
        bits_ = copy_->insert_stop(stop);
        return stop->owner() == copy_;
    }

    uint32_t bits() const noexcept { return bits_; }

    void reset() noexcept {
        platform::mem::Delete(copy_);
        copy_ = nullptr;
    }

private:
    Route_segment* copy_;
    uint32_t bits_ = 0;
};

// Whether the stops of a sequence from one position up to (not including) another fit the route's capacity
// as a trip of their own: loaded with their deliveries at its start, each stop then changing the load.
bool TripFits(const Route_segment& sequence, int32_t from, int32_t to) noexcept;

// Whether a renewal visit before a position would leave loads that fit: the part of its trip before the
// visit, and with both also the part after it up to the trip's end. True when loads are not tracked.
bool RenewalSplitFits(const Route_segment& sequence, int32_t position, bool both) noexcept;

}  // namespace meridane::VRP
