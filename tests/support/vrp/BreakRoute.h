#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

namespace vrptest {

struct BreakRow {
    double duration;
    // A time-window break's window (none when due is below 0) or an allowance break's maximum.
    double ready = -1.0, due = -1.0;
    double max_value = meridane::VRP::kOpen;
    bool paid = true;
};

// One route from depot node 0 over orders 1..n at nodes 1..n, with breaks of one kind and the folder's
// time-window setting; the sequence is laid out with the breaks between the depots.
class BreakRoute {
public:
    BreakRoute(MatrixImpedance matrix,
               int32_t orders,
               int32_t kind,
               const std::vector<BreakRow>& breaks,
               double service = 0.0,
               uint32_t twKind = 0);
    // The folder's routes hold the provider's address.
    BreakRoute(BreakRoute&&) = delete;

    meridane::VRP::Route& route() { return *f->route(0); }

    meridane::VRP::Route_segment& seq() { return *route().sequence(); }

    meridane::VRP::Break_stop& brk(int32_t i) { return *route().break_at(i)->stop; }

    meridane::VRP::Order_stop& order(int32_t id) { return *f->order(id)->stop; }

    // Inserts an order's stop before a position; the insertion's bits.
    uint32_t insert(int32_t id, int32_t position);

    MatrixImpedance calc;
    std::unique_ptr<FolderFixture> f;
};

// Nodes 0 and 1, 40 apart each way (distance 4).
MatrixImpedance TwoNodes();

// The ranges of a random break route (whole numbers throughout).
struct RandomBreaks {
    int32_t min_orders = 2, max_orders = 9;
    int32_t max_leg = 30;
    int32_t min_breaks = 1, max_breaks = 4;
    int32_t max_duration = 20;
    // Time-window breaks: a window in two of three, [ready, ready + width] with ready up to 150.
    bool windows = true;
    int32_t min_width = 0, max_width = 60;
    // Allowance breaks: the maximum between these, for travel and for work time.
    int32_t travel_low = 20, travel_high = 120;
    int32_t work_low = 60, work_high = 400;
    // A quarter of the travel-time routes limit the time from the last break to the end depot.
    bool time_to_end = true;
    int32_t max_service = 6;
};

// A route over a random matrix with random breaks of one kind, its orders not yet placed.
std::unique_ptr<BreakRoute> RandomBreakRoute(std::mt19937& random,
                                             int32_t kind,
                                             const RandomBreaks& ranges,
                                             uint32_t twKind = 0);

// A route without breaks over the chain 0 -> 1 -> ... -> n -> 0 with the given legs (distance 1 each),
// orders placed in id order, under a time-window setting.
BreakRoute ChainRoute(const std::vector<double>& legs, double service, uint32_t twKind);

}  // namespace vrptest
