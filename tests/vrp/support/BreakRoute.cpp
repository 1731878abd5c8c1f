/*
 * Builds a one-route folder with breaks for tests, then places orders in the route on request. The
 * constructor fills the table, adds the breaks and lays out the sequence last; orders join it only
 * through insert.
 */
#include "tests/vrp/support/BreakRoute.h"

#include <gtest/gtest.h>

#include "vrp/engine/Break.h"
#include "vrp/engine/Window.h"

namespace vrptest {

using namespace meridane::VRP;

BreakRoute::BreakRoute(MatrixImpedance matrix,
                       int32_t orders,
                       int32_t kind,
                       const std::vector<BreakRow>& breaks,
                       double service,
                       uint32_t twKind)
    : calc(std::move(matrix)) {
    FolderTable table{.dimensions = 1,
                      .tw_kind = twKind,
                      .depots = {{.id = 0, .node = 0}},
                      .routes = {{.id = 1, .max_orders = orders + 5, .start_depot = 0, .end_depot = 0}}};
    // Order i sits at node i, so the matrix needs orders + 1 nodes.
    for (int32_t i = 1; i <= orders; ++i) {
        table.orders.push_back({.id = i, .node = i, .x = double(i), .service = service});
    }
    f = std::make_unique<FolderFixture>(table, calc);
    for (size_t k = 0; k < breaks.size(); ++k) {
        Break* brk = route().add_break(uint32_t(100 + k), kind);
        EXPECT_NE(brk, nullptr);
        EXPECT_EQ(brk->set_break_time(breaks[k].duration), kOk);
        // The default due of -1 leaves the break without a window.
        if (breaks[k].due >= 0.0) {
            const Window window{breaks[k].ready, breaks[k].due, breaks[k].due};
            EXPECT_EQ(brk->SetTW(1, &window), kOk);
        }
        if (kind != Break::kTimeWindow) {
            EXPECT_EQ(brk->SetMaxTimeBetweenBreaks(breaks[k].max_value), kOk);
        }
        brk->paid = breaks[k].paid ? 1 : 0;
    }
    // Only the internal bit fails the setup; other violation bits are let through.
    EXPECT_EQ(seq().init_empty() & violation::kInternal, 0u);
}

// insert_stop receives only the stop, so the position must be stored on it first.
uint32_t BreakRoute::insert(int32_t id, int32_t position) {
    order(id).position = position;
    return seq().insert_stop(&order(id));
}

MatrixImpedance TwoNodes() {
    MatrixImpedance m(2);
    m.set_both(0, 1, 40.0, 4.0);
    return m;
}

}  // namespace vrptest
