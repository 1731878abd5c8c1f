// The improvement search over one route of n scattered orders in a bad order: a local search with
// relocation and 2-opt to its end, a tabu search of the improvement steps' settings, and the travel-time
// neighbour lists of three routes. The counters give the cost before and after and the moves applied.

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/os/memory.h"

#include "bench/vrp/Require.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace meridane::VRP {
namespace {

// One search problem: a folder whose routes share one depot at node 0 and hold n orders. The
// routes get a plain pointer to calc, so calc is declared before folder: members are destroyed in
// reverse order, and the matrix therefore outlives the routes that point to it.
struct Problem {
    std::unique_ptr<vrptest::MatrixImpedance> calc;
    std::unique_ptr<Folder> folder;

    Problem(int32_t orders, int32_t routes) {
        calc = std::make_unique<vrptest::MatrixImpedance>(
            vrptest::MatrixImpedance::Scattered(orders + 1, 7, 1000.0));
        folder = std::make_unique<Folder>(Folder::kPlanar, 1, 0, nullptr);
        Depot* depot = folder->add_depot(0);
        depot->node = 0;
        std::vector<Route*> list;
        for (int32_t r = 0; r < routes; ++r) {
            Route* route = folder->add_route(r + 1, calc.get());
            route->start_depot = route->end_depot = depot;
            bench::Require(route->update_depot_stops());
            route->MaxOrderCount = orders;
            bench::Require(route->set_max_orders(2 * orders + 7) == kOk);
            route->latest_start = kOpen;
            // The violation bits do not matter for what is timed.
            std::ignore = route->sequence()->init_empty();
            list.push_back(route);
        }
        for (int32_t i = 1; i <= orders; ++i) {
            Order* order = folder->add_order(i);
            order->node = i;
            order->SetSvcTime(5.0);
            order->marked = 1;
            // Orders are dealt out by id, whatever their place on the plane, which gives the
            // search something to improve. With three routes, order 1 goes to list[1], order 2 to
            // list[2] and order 3 to list[0].
            Route_segment& sequence = *list[size_t(i % routes)]->sequence();
            // The position of the current last stop, so each new order goes in just before it and
            // a route visits its orders in rising id.
            order->stop->position = sequence.count() - 1;
            // The violation bits do not matter for what is timed.
            std::ignore = sequence.insert_stop(order->stop);
            folder->mark_order_routed(order);
        }
        for (Route* route : list) {
            folder->objective().evaluate_route(*route);
        }
        // Comes after every route has been evaluated; RunSearch reads totals.cost straight after
        // construction as the cost before the search.
        folder->objective().recompute();
    }

    std::vector<Route*> routes() const {
        std::vector<Route*> list;
        for (int32_t r = 0; r < folder->routes().count(); ++r) {
            list.push_back(folder->routes().get_route(r));
        }
        return list;
    }
};

// A search leaves its route improved, so each iteration builds a new Problem, with the clock
// paused, to start again from the same bad order. The one heuristic object serves all iterations,
// and the counters show the last of them.
void RunSearch(benchmark::State& state, Search_heuristic& heuristic) {
    const uint32_t kinds[] = {0, 1};
    double before = 0.0;
    double after = 0.0;
    int64_t moves = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Problem p(int32_t(state.range(0)), 1);
        Greedy_nbr_hood* nbr = Greedy_nbr_hood::create(*p.folder, 2, kinds);
        std::vector<Route*> routes = p.routes();
        before = p.folder->objective().totals.cost;
        state.ResumeTiming();
        // Require is a function, not a macro, so set_up runs in every build type.
        bench::Require(nbr->set_up(heuristic, 1, routes.data(), INT32_MAX, kOpen, kOpen) == kOk);
        benchmark::DoNotOptimize(heuristic.run(*nbr));
        nbr->tear_down();
        state.PauseTiming();
        after = p.folder->objective().totals.cost;
        moves = heuristic.iteration();
        // The neighbourhood was created on this iteration's folder, so it is deleted while p still
        // exists.
        platform::mem::Delete(nbr);
        state.ResumeTiming();
    }
    state.counters["cost_before"] = before;
    state.counters["cost_after"] = after;
    state.counters["iterations"] = double(moves);
    state.SetComplexityN(state.range(0));
}

void BM_LocalSearchRelocationAnd2Opt(benchmark::State& state) {
    Local_search local(INT32_MAX, 0.0, 0.0);
    RunSearch(state, local);
}

void BM_TabuSearchRelocationAnd2Opt(benchmark::State& state) {
    // The same settings that OneRouteBench.cpp gives its improvement step; change both together to
    // keep the two benchmarks comparable.
    Tabu_search tabu(300, 8, 50, 0.0, 0.0);
    RunSearch(state, tabu);
}

// Times set_up and tear_down alone: the heuristic is passed in but never run, so no move changes
// the routes and one Problem can serve all iterations.
void BM_TravelTimeNeighbourLists(benchmark::State& state) {
    Problem p(int32_t(state.range(0)), 3);
    p.folder->homogeneous = 1;
    const uint32_t kinds[] = {0};
    Greedy_nbr_hood* nbr = Greedy_nbr_hood::create(*p.folder, 1, kinds);
    Local_search local(INT32_MAX, 0.0, 0.0);
    std::vector<Route*> routes = p.routes();
    for (auto _ : state) {
        // The count 3 must match the number of routes built above, since routes.data() carries no
        // length.
        benchmark::DoNotOptimize(nbr->set_up(local, 3, routes.data(), 10, 50.0, kOpen));
        nbr->tear_down();
    }
    platform::mem::Delete(nbr);
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_LocalSearchRelocationAnd2Opt)->RangeMultiplier(2)->Range(16, 128)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TabuSearchRelocationAnd2Opt)->RangeMultiplier(2)->Range(16, 64)->Unit(benchmark::kMillisecond);
// Sizes 16, 64, 256 and 1024.
BENCHMARK(BM_TravelTimeNeighbourLists)
    ->RangeMultiplier(4)
    ->Range(16, 1024)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace meridane::VRP
