/*
 * Builds repeatable scattered routing problems and runs engine heuristics on them. Scatter makes
 * the coordinates, the matrix turns them into travel costs, and ScatterTable describes a folder
 * where order i sits at node i, matching the coordinate index. SearchProblem joins these, places
 * and marks the orders and prices the routes. The free functions read a route back, price a
 * sequence by loading it and run a heuristic over chosen routes.
 */
#include "tests/support/vrp/SearchFixture.h"

#include <tuple>

#include <gtest/gtest.h>

#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

namespace vrptest {

using namespace meridane::VRP;

Scatter::Scatter(int32_t customers, uint32_t seed) {
    uint32_t state = seed;
    auto next = [&] {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same points on every
        // platform.
        state = state * 1103515245u + 12345u;
        // Drops the low eight bits, which repeat with short periods in such a generator, and keeps
        // one of 1000 steps: a remainder of 437 gives 43.7, and the largest value is 99.9.
        return double((state >> 8) % 1000u) / 10.0;
    };
    for (int32_t i = 0; i < customers; ++i) {
        xs.push_back(next());
        ys.push_back(next());
    }
}

FolderTable ScatterTable(int32_t customers, int32_t routes) {
    FolderTable table{.dimensions = 1, .depots = {{.id = 0, .node = 0}}};
    for (int32_t i = 1; i <= customers; ++i) {
        table.orders.push_back({.id = i, .node = i, .service = 1.0});
    }
    for (int32_t r = 0; r < routes; ++r) {
        table.routes.push_back({.id = r + 1, .max_orders = customers, .start_depot = 0, .end_depot = 0});
    }
    return table;
}

std::vector<int32_t> OrderIds(const Route& route) {
    std::vector<int32_t> ids;
    const Route_segment& sequence = *route.sequence();
    // Skips the first and last positions: a count of 5 reads 1, 2 and 3. Written as p + 1 < count,
    // the test also reads nothing from an empty sequence.
    for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
        const Stop* stop = sequence.stop_at(p);
        ids.push_back(stop->kind() == kOrderStop ? static_cast<const Order_stop*>(stop)->order().id() : -1);
    }
    return ids;
}

double LoadedCost(Folder& folder, Route& route, const std::vector<int32_t>& ids) {
    // This call changes the route: what it held is unassigned and the given ids are loaded in its
    // place.
    folder.unassign_route(&route);
    EXPECT_TRUE(route.begin_load_stops());
    for (const int32_t id : ids) {
        EXPECT_EQ(route.LoadStop(kOrderStop, uint32_t(id)), 0u);
    }
    // The huge value loses any comparison with a real cost, so a sequence that fails to load never
    // looks cheaper.
    return route.EndLoadStops(true, true) == 0 ? route.cost : 1e300;
}

namespace {

// Lets the initializer list put the interrupt in the table before the fixture is built from it.
FolderTable WithInterrupt(FolderTable table, Interrupt* interrupt) {
    table.interrupt = interrupt;
    return table;
}

}  // namespace

// The members are initialized in their declared order, and each needs the one before: calc reads
// the scatter's points and the fixture takes calc. Reordering them in the struct would break this.
SearchProblem::SearchProblem(int32_t customers,
                             int32_t routes,
                             const std::vector<std::vector<int32_t>>& placement,
                             Interrupt* interrupt)
    : scatter(customers),
      calc(MatrixImpedance::FromPoints(scatter.xs, scatter.ys)),
      fixture(WithInterrupt(ScatterTable(customers, routes), interrupt), calc) {
    for (size_t r = 0; r < placement.size(); ++r) {
        for (const int32_t id : placement[r]) {
            fixture.place(int32_t(r), id);
            fixture.order(id)->marked = 1;
        }
    }
    reprice();
}

void SearchProblem::reprice() {
    for (int32_t r = 0; r < folder().routes().count(); ++r) {
        Route& route = *fixture.route(r);
        // The route is priced from the summary the evaluation leaves, whatever its violations.
        if (route.sequence()->count() > 0) {
            std::ignore = route.sequence()->evaluate(true);
        }
        folder().objective().evaluate_route(route);
    }
    // The totals come last, once each route has its new price.
    folder().objective().recompute();
}

EnginePtr<Greedy_nbr_hood> MakeNeighborhood(Folder& folder, std::vector<uint32_t> kinds) {
    return EnginePtr<Greedy_nbr_hood>(Greedy_nbr_hood::create(folder, int32_t(kinds.size()), kinds.data()));
}

int32_t RunOnRoutes(Folder& folder,
                    std::vector<Route*> routes,
                    Search_heuristic& heuristic,
                    std::vector<uint32_t> kinds) {
    auto nbr = MakeNeighborhood(folder, std::move(kinds));
    EXPECT_EQ(nbr->set_up(heuristic, int32_t(routes.size()), routes.data(), INT32_MAX, kOpen, kOpen), kOk);
    // The status is held so that tear_down runs after a failed run too, and before the pointer
    // frees the neighbourhood.
    const int32_t status = heuristic.run(*nbr);
    nbr->tear_down();
    return status;
}

}  // namespace vrptest
