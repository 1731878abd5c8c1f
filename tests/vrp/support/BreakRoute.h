#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/vrp/support/FolderBuilder.h"
#include "tests/vrp/support/MatrixImpedance.h"
#include "vrp/engine/Route.h"
#include "vrp/engine/RouteSegment.h"
#include "vrp/engine/Stop.h"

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

}  // namespace vrptest
