/*
 * Turns a list of tour stops into an engine folder with a single route and loads order sequences
 * into it. TourTable describes the folder and the fixture builds it; the constructor then sets on
 * the built objects what that table does not carry: depot windows, service at both ends, start
 * times, objective and improvement step. Only after that does load put a sequence of the orders on
 * the route.
 */
#include "tests/support/vrp/RouteSolverTour.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/RoutesDriver.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace vrptest {

using namespace meridane::VRP;

namespace {

// A stop left at its default ready and due has no window. One stop with a window, depots included,
// is enough to switch tw_kind to 1 for the whole folder.
bool HasWindow(const TourStop& stop) {
    return stop.ready > 0.0 || stop.due < kOpen;
}

FolderTable TourTable(const std::vector<TourStop>& stops) {
    EXPECT_GE(stops.size(), 2u);
    // The two end stops are not orders: 6 stops give 4 orders, taken from positions 1 to 4, and 2
    // stops give none.
    const int32_t orders = static_cast<int32_t>(stops.size()) - 2;
    const TourStop& first = stops.front();
    const TourStop& last = stops.back();
    FolderTable table{.dimensions = 3,
                      .tw_kind = std::any_of(stops.begin(), stops.end(), HasWindow) ? 1u : 0u,
                      .depots = {{.id = first.id, .node = first.node}, {.id = last.id, .node = last.node}}};
    for (int32_t k = 1; k <= orders; ++k) {
        const TourStop& stop = stops[size_t(k)];
        table.orders.push_back({.id = stop.id,
                                .node = stop.node,
                                .service = stop.service,
                                .ready = stop.ready,
                                .due = stop.due});
    }
    table.routes = {{.id = 1, .max_orders = orders, .start_depot = first.id, .end_depot = last.id}};
    return table;
}

}  // namespace

RouteSolverTour::RouteSolverTour(Impedance_calc& calc, const std::vector<TourStop>& stops)
    : fixture_(TourTable(stops), calc) {
    Folder& f = folder();
    Route& r = route();
    const TourStop& first = stops.front();
    const TourStop& last = stops.back();
    for (const TourStop* stop : {&first, &last}) {
        // The table gives the depots only an id and a node, so their windows are set here, on the
        // depots found by id.
        const Window window{stop->ready, stop->due, kOpen};
        EXPECT_EQ(f.depots().find(stop->id)->SetTW(1, &window), kOk);
    }
    // Single-tour mode comes before the route's sequence, which then tracks no loads.
    f.routes().single_tour = 1;
    r.start_service_time = first.service;
    r.end_service_time = last.service;
    // Computed from the route's own present limit: a limit of 5 becomes 2 * 5 + 7 = 17.
    EXPECT_EQ(r.set_max_orders(2 * r.MaxOrderCount + 7), kOk);
    EXPECT_FALSE(r.sequence()->tracks_loads());
    // Without a start time the tour starts at 0, or at any time when it has windows.
    r.earliest_start = 0.0;
    r.latest_start = f.routes().tw_kind() == 0 ? 0.0 : kOpen;
    EXPECT_EQ(f.objective().SetObjParams({1.0, 1.0, 11.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0, 0}), kOk);
    f.objective().reschedule_routes();
    const uint32_t kinds[] = {0, 1};
    EXPECT_EQ(AddImproveStep(f, 1, Tabu_search(300, 8, 50, 0.0, 0.0), 2, kinds, 0), kOk);
}

void RouteSolverTour::load(const std::vector<int32_t>& orderIds) {
    Route& r = route();
    // The orders go in between the begin and end calls, in the sequence given. The depots are not
    // passed, as the route has them from its table row. A failed expectation is recorded and the
    // loading continues.
    EXPECT_TRUE(r.begin_load_stops());
    for (const int32_t id : orderIds) {
        EXPECT_EQ(r.LoadStop(kOrderStop, uint32_t(id)), 0u);
    }
    EXPECT_EQ(r.EndLoadStops(true, true), 0u);
    // Marks every order of the folder, including those that orderIds leaves out.
    folder().orders().for_each([](Order* order) { order->marked = 1; });
    r.active = 1;
}

}  // namespace vrptest
