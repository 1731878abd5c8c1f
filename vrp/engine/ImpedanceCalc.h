#pragma once

#include <cstdint>

namespace meridane::VRP {

// The travel-cost provider of an engine route: time and distance between two network nodes. Implemented by
// the route and VRP solvers; the engine never owns one.
class Impedance_calc {
public:
    virtual ~Impedance_calc() = default;

    // True when travel between two nodes carries no fixed per-stop delay.
    virtual bool no_per_stop_delay() = 0;

    // Travel time and distance from one node to another; false when the query did not succeed.
    virtual bool query(uint32_t from, uint32_t to, double& time, double& distance) = 0;
};

}  // namespace meridane::VRP
