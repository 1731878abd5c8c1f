#pragma once

#include <cstdint>

#include "vrp/engine/Status.h"
#include "vrp/engine/model/RouteSegment.h"

namespace meridane::VRP {

// What a route would be after an evaluated change: its penalised and plain cost and the order and time
// blocks of its sequence summary. Searches keep one per candidate.
struct Route_eval {
    double cost = kOpen;
    double plain_cost = kOpen;
    Order_block orders;
    Time_block times;

    // The moving legs of an evaluation that has none yet, so that any evaluated trial is kept first.
    static constexpr int32_t kNoLegs = INT32_MAX;

    // A record with no trial kept: both costs open and no legs.
    static Route_eval none() noexcept {
        Route_eval record;
        record.times.moving_legs = kNoLegs;
        return record;
    }
};

// Whether a trial (penalised cost, plain cost, moving legs) beats the best so far: a lower penalised cost
// beyond the relative tolerance, then a lower plain cost, then fewer moving legs. An open (FLT_MAX or more)
// trial never beats a finite best and any finite trial beats an open one; between two open ones only the
// legs decide.
bool IsBetter(double cost,
              double plainCost,
              int32_t legs,
              double bestCost,
              double bestPlain,
              int32_t bestLegs) noexcept;

inline bool IsBetter(const Route_eval& trial, const Route_eval& best) noexcept {
    return IsBetter(trial.cost, trial.plain_cost, trial.times.moving_legs, best.cost, best.plain_cost,
                    best.times.moving_legs);
}

}  // namespace meridane::VRP
