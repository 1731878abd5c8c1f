#pragma once

#include <cstdint>

namespace meridane::VRP {

class Depot;
class Renewal_stop;
class Route;
class Route_segment;

// A route's capacity renewal at a depot; heap-allocated by the route and freed with it.
class Renewal {
public:
    Renewal(int32_t renewalId, Depot& depot, Route& route) noexcept
        : renewal_id(renewalId),
          depot(&depot),
          route(&route) {}

    // A new stop for this renewal with its service time; null when the pool is exhausted.
    Renewal_stop* make_stop(Route_segment* owner) noexcept;

    int32_t renewal_id;
    Depot* depot;
    Route* route;
    // Set by the front end, which copies it into the stop as well.
    double service_time = 0.0;
    Renewal_stop* stop = nullptr;
};

}  // namespace meridane::VRP
