// The route's best insertion as construction drives it: one order, each position evaluated in place, and a
// pair, whose positions need trial copies where their bound can still win, as the route grows.

#include <memory>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/vrp/Require.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"

namespace meridane::VRP {
namespace {

// A route of n orders at random points, with one more order and an unrouted pair (at the nodes of the first
// and last routed orders) waiting; no quantities, no windows.
struct Problem {
    std::unique_ptr<vrptest::MatrixImpedance> calc;
    std::unique_ptr<Folder> folder;
    Route* route = nullptr;
    Order* spare = nullptr;
    Order* pair_second = nullptr;

    explicit Problem(int32_t orders) {
        calc = std::make_unique<vrptest::MatrixImpedance>(
            vrptest::MatrixImpedance::Scattered(orders + 2, 42, 1000.0));
        folder = std::make_unique<Folder>(Folder::kPlanar, 1, 0, nullptr);
        Depot* depot = folder->add_depot(0);
        depot->node = 0;
        route = folder->add_route(1, calc.get());
        route->start_depot = route->end_depot = depot;
        bench::Require(route->update_depot_stops());
        route->MaxOrderCount = orders + 3;
        bench::Require(route->set_max_orders(2 * orders + 13) == kOk);
        route->latest_start = kOpen;
        // The violation bits do not matter for what is timed.
        std::ignore = route->sequence()->init_empty();
        auto make = [&](int32_t id, int32_t node) {
            Order* order = folder->add_order(id);
            order->node = node;
            order->SetSvcTime(5.0);
            return order;
        };
        for (int32_t i = 1; i <= orders; ++i) {
            Order* order = make(i, i);
            order->stop->position = route->sequence()->count() - 1;
            // The violation bits do not matter for what is timed.
            std::ignore = route->sequence()->insert_stop(order->stop);
        }
        spare = make(orders + 1, orders + 1);
        Order* pairFirst = make(orders + 2, 1);
        pair_second = make(orders + 3, orders);
        pair_second->set_before_related_order(pairFirst, kOpen);
        folder->objective().evaluate_route(*route);
    }
};

void Insert(benchmark::State& state, bool pair) {
    Problem p(int32_t(state.range(0)));
    Order_stop* stop = (pair ? p.pair_second : p.spare)->stop;
    for (auto _ : state) {
        Stop* extra = nullptr;
        Route_eval record;
        benchmark::DoNotOptimize(p.route->eval_order_insertion(nullptr, stop, &extra, record));
    }
    state.SetComplexityN(state.range(0));
}

void BM_BestInsertion(benchmark::State& state) {
    Insert(state, false);
}

void BM_BestPairInsertion(benchmark::State& state) {
    Insert(state, true);
}

BENCHMARK(BM_BestInsertion)->RangeMultiplier(4)->Range(8, 512)->Complexity();
BENCHMARK(BM_BestPairInsertion)->RangeMultiplier(4)->Range(8, 128)->Complexity();

}  // namespace
}  // namespace meridane::VRP
