/*
 * Sets up small one-route problems with breaks for tests: from given rows, from a chain of legs,
 * or from random draws. The helpers fill a travel matrix and hand it to the BreakRoute
 * constructor, which builds the folder, adds the breaks and lays out the sequence. The orders then
 * exist in the folder but stand in no sequence until insert() places them. Failed set-up calls are
 * reported as gtest expectations.
 */
#include "tests/support/vrp/BreakRoute.h"

#include <gtest/gtest.h>

#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Window.h"

namespace vrptest {

using namespace meridane::VRP;

// The matrix must be in calc before the fixture is made, because the routes keep the address of
// calc. As calc is declared before f, it also outlives the folder.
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
    for (int32_t i = 1; i <= orders; ++i) {
        table.orders.push_back({.id = i, .node = i, .x = double(i), .service = service});
    }
    f = std::make_unique<FolderFixture>(table, calc);
    // The breaks have to be added before init_empty() at the end, which lays them out between the
    // depots.
    for (size_t k = 0; k < breaks.size(); ++k) {
        Break* brk = route().add_break(uint32_t(100 + k), kind);
        EXPECT_NE(brk, nullptr);
        EXPECT_EQ(brk->set_break_time(breaks[k].duration), kOk);
        if (breaks[k].due >= 0.0) {
            const Window window{breaks[k].ready, breaks[k].due, breaks[k].due};
            EXPECT_EQ(brk->SetTW(1, &window), kOk);
        }
        if (kind != Break::kTimeWindow) {
            EXPECT_EQ(brk->SetMaxTimeBetweenBreaks(breaks[k].max_value), kOk);
        }
        brk->paid = breaks[k].paid ? 1 : 0;
    }
    // Only the internal bit fails the test, so a route may start out with other violation bits
    // set.
    EXPECT_EQ(seq().init_empty() & violation::kInternal, 0u);
}

uint32_t BreakRoute::insert(int32_t id, int32_t position) {
    order(id).position = position;
    return seq().insert_stop(&order(id));
}

MatrixImpedance TwoNodes() {
    MatrixImpedance m(2);
    m.set_both(0, 1, 40.0, 4.0);
    return m;
}

BreakRoute ChainRoute(const std::vector<double>& legs, double service, uint32_t twKind) {
    // The last leg leads back to the depot, so legs needs at least one entry: {5, 7, 9} gives two
    // orders with 0 -> 1 = 5, 1 -> 2 = 7 and 2 -> 0 = 9.
    const auto n = int32_t(legs.size()) - 1;
    MatrixImpedance m(n + 1);
    for (int32_t i = 0; i < n; ++i) {
        m.set(uint32_t(i), uint32_t(i + 1), legs[size_t(i)], 1.0);
    }
    m.set(uint32_t(n), 0, legs[size_t(n)], 1.0);
    // BreakRoute cannot be moved, so it has to be built directly in the return statement; a named
    // local would not compile.
    return BreakRoute(std::move(m), n, Break::kTimeWindow, {}, service, twKind);
}

std::unique_ptr<BreakRoute> RandomBreakRoute(std::mt19937& random,
                                             int32_t kind,
                                             const RandomBreaks& ranges,
                                             uint32_t twKind) {
    auto pick = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(random);
    };
    const int32_t n = pick(ranges.min_orders, ranges.max_orders);
    MatrixImpedance matrix(n + 1);
    for (int32_t i = 0; i <= n; ++i) {
        for (int32_t j = 0; j <= n; ++j) {
            // Each direction is drawn by itself, so the times need not be symmetric. The diagonal
            // has time 0 but still a drawn distance.
            matrix.set(uint32_t(i), uint32_t(j), i == j ? 0.0 : double(pick(0, ranges.max_leg)),
                       double(pick(0, 9)));
        }
    }
    std::vector<BreakRow> breaks(size_t(pick(ranges.min_breaks, ranges.max_breaks)));
    const bool travel = kind == Break::kMaxTravelTimeBetweenBreaks;
    for (BreakRow& b : breaks) {
        b.duration = double(pick(1, ranges.max_duration));
        b.paid = pick(0, 1) == 1;
        if (kind == Break::kTimeWindow && ranges.windows && pick(0, 2) > 0) {
            b.ready = double(pick(0, 150));
            b.due = b.ready + pick(ranges.min_width, ranges.max_width);
        }
        // Time-window breaks get a maximum from the work range as well; the constructor passes it
        // on only for the other kinds.
        b.max_value = double(travel ? pick(ranges.travel_low, ranges.travel_high)
                                    : pick(ranges.work_low, ranges.work_high));
    }
    auto route = std::make_unique<BreakRoute>(std::move(matrix), n, kind, breaks,
                                              double(pick(0, ranges.max_service)), twKind);
    if (travel && ranges.time_to_end && !breaks.empty() && pick(0, 3) == 0) {
        route->route().break_at(int32_t(breaks.size()) - 1)->set_max_time_to_end_depot(double(pick(20, 150)));
    }
    return route;
}

}  // namespace vrptest
