// The group steps' moves between routes on 100-customer Solomon instances: the best-known routes with every
// fifth customer taken out, improved by a tabu search of the improvement steps' settings over transfers
// and exchanges (kinds 14 and 15) on all vehicles. The counters give the cost and the routed customers
// before and after and the iterations run.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/os/memory.h"

#include "bench/vrp/Require.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/SolomonSetup.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace meridane::VRP {
namespace {

struct Instance {
    const char* file;
    const char* tour;
};

const Instance kInstances[] = {
    {"C101.txt", "C101.100.10.828937.tour"},
    {"R101.txt", "R101.100.19.1650798.tour"},
    {"RC201.txt", "RC201.100.4.1406937.tour"},
};

// The instance set up as the solver does, with the tour's routes loaded less every fifth customer; every
// order marked and every vehicle laid out.
struct Start {
    vrptest::SolomonSetup setup;

    Start(const vrptest::SolomonInstance& instance, const std::vector<std::vector<int32_t>>& routes)
        : setup(instance) {
        Folder& folder = *setup.folder;
        for (int32_t r = 0; r < folder.routes().count(); ++r) {
            Route& route = *folder.routes().get_route(r);
            bench::Require(route.begin_load_stops());
            if (size_t(r) < routes.size()) {
                for (const int32_t c : routes[size_t(r)]) {
                    if (c % 5 != 0) {
                        // The violation bits do not matter for what is timed.
                        std::ignore = route.LoadStop(kOrderStop, uint32_t(c));
                    }
                }
            }
            // The violation bits do not matter for what is timed.
            std::ignore = route.EndLoadStops(true, true);
        }
        folder.orders().for_each([](Order* order) { order->marked = 1; });
        for (int32_t r = 0; r < folder.routes().count(); ++r) {
            Route& route = *folder.routes().get_route(r);
            if (route.sequence()->count() == 0) {
                // The violation bits do not matter for what is timed.
                std::ignore = route.sequence()->init_empty();
            }
            folder.objective().evaluate_route(route);
        }
        folder.objective().recompute();
    }

    std::vector<Route*> routes() const {
        std::vector<Route*> list;
        for (int32_t r = 0; r < setup.folder->routes().count(); ++r) {
            list.push_back(setup.folder->routes().get_route(r));
        }
        return list;
    }
};

void BM_TabuSearchTransferAndExchange(benchmark::State& state) {
    const Instance& which = kInstances[state.range(0)];
    std::string error;
    const auto instance = vrptest::ReadSolomon(vrptest::DataFile(which.file), error);
    const auto tour = vrptest::ReadTourSection(vrptest::DataFile(which.tour), error);
    if (!instance || !tour) {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto routes = vrptest::DecodeLkhRoutes(*tour, instance->customer_count());
    const uint32_t kinds[] = {14, 15};
    Folder_obj before;
    Folder_obj after;
    int64_t iterations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Start start(*instance, routes);
        Folder& folder = *start.setup.folder;
        before = folder.objective().totals;
        Greedy_nbr_hood* nbr = Greedy_nbr_hood::create(folder, 2, kinds);
        std::vector<Route*> list = start.routes();
        Tabu_search tabu(300, 8, 50, 0.0, 0.0);
        state.ResumeTiming();
        bench::Require(nbr->set_up(tabu, int32_t(list.size()), list.data(), INT32_MAX, kOpen, kOpen) == kOk);
        benchmark::DoNotOptimize(tabu.run(*nbr));
        nbr->tear_down();
        state.PauseTiming();
        after = folder.objective().totals;
        iterations = tabu.iteration();
        platform::mem::Delete(nbr);
        state.ResumeTiming();
    }
    state.SetLabel(instance->name);
    state.counters["cost_before"] = before.cost;
    state.counters["cost_after"] = after.cost;
    state.counters["routed_before"] = before.orders_routed;
    state.counters["routed_after"] = after.orders_routed;
    state.counters["iterations"] = double(iterations);
}

BENCHMARK(BM_TabuSearchTransferAndExchange)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace meridane::VRP
