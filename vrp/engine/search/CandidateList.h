#pragma once

#include <cstdint>

#include "vrp/engine/Status.h"

namespace meridane::VRP {

class Candidate;
class Route;

// Decides, step by step, which waiting order the insertion inserts next and where. A list lives for one
// insertion: prepared once, then next, insert_next and update in turn until next answers false.
class Candidate_list {
public:
    virtual ~Candidate_list() = default;

    // 0, 3 when memory fails, or a status of the list's own preparation.
    virtual Status prepare() noexcept = 0;
    // Whether an order is offered; the candidate that describes it, when the list keeps candidates.
    [[nodiscard]] virtual bool next(Candidate*& candidate) noexcept = 0;
    // Inserts the offered order; the route that received it. 0, or 2 when no route took it.
    virtual Status insert_next(Route*& route) noexcept = 0;
    // Tells the list that a route changed (and whether the route estimates did).
    virtual Status update(Route* route, bool estimatesChanged) noexcept = 0;
    // Orders still offered.
    virtual int32_t count() const noexcept = 0;
};

}  // namespace meridane::VRP
