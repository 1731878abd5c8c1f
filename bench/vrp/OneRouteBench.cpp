// The route set's whole solve of one route (insertion of the waiting orders, then one tabu step over
// relocation and 2-opt in single-tour mode) on the TSPLIB instances of the shared data, each a closed tour
// whose first and last stops stay at city 1, set up as the route solver's sequencer sets up such a tour.
// Each instance reports its tour length, the proven optimum and the excess over it beside the time of the
// solve. The solve's time grows steeply with the cities, so instances above 300 cities are left out unless
// MERIDANE_ONE_ROUTE_MAX_CITIES names a larger limit. When MERIDANE_ONE_ROUTE_TOUR_DIR names a folder,
// each solve writes its tour there (instance.tour, one city a line), for comparing the tours of two builds.

#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/vrp/TsplibCases.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/RoutesDriver.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace meridane::VRP {
namespace {

// The tour's problem: city 0 as the start and end depots, every other city an order with an open window,
// three empty quantity dimensions, the route solver's objective and its one improvement step. Null when the
// engine refuses a part of it.
std::unique_ptr<Folder> BuildTour(const vrptest::TspInstance& instance, Impedance_calc& calc) {
    auto folder = std::make_unique<Folder>(Folder::kPlanar, 3, 0, nullptr);
    const Window open{0.0, kOpen, kOpen};
    Depot* start = folder->add_depot(0);
    Depot* end = folder->add_depot(instance.size());
    Route* route = folder->add_route(1, &calc);
    if (!folder->usable() || !start || !end || !route || start->SetTW(1, &open) != kOk ||
        end->SetTW(1, &open) != kOk) {
        return nullptr;
    }
    start->node = end->node = 0;
    for (int32_t city = 1; city < instance.size(); ++city) {
        Order* order = folder->add_order(city);
        if (!order || order->SetTW(1, &open) != kOk) {
            return nullptr;
        }
        order->node = city;
    }
    folder->routes().single_tour = 1;
    route->start_depot = start;
    route->end_depot = end;
    route->MaxOrderCount = instance.size() - 1;
    const uint32_t kinds[] = {0, 1};
    if (route->set_max_orders(2 * route->MaxOrderCount + 7) != kOk ||
        folder->objective().SetObjParams({1.0, 1.0, 11.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0, 0}) != kOk ||
        AddImproveStep(*folder, 1, Tabu_search(300, 8, 50, 0.0, 0.0), 2, kinds, 0) != kOk) {
        return nullptr;
    }
    folder->objective().reschedule_routes();
    return folder;
}

void BM_OneRoute_ClosedTour(benchmark::State& state, const vrptest::TspInstance& instance, int64_t optimum) {
    TsplibImpedance calc(instance);
    std::unique_ptr<Folder> folder = BuildTour(instance, calc);
    if (!folder) {
        state.SkipWithError("the engine refused the tour's set-up");
        return;
    }
    for (auto _ : state) {
        if (folder->routes().solve() != kOk) {
            state.SkipWithError("the solve failed");
            return;
        }
    }
    std::vector<uint32_t> path = {0};
    const Route_segment& sequence = *folder->routes().get_route(0)->sequence();
    for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
        const Stop* stop = sequence.stop_at(p);
        path.push_back(stop->kind() == kOrderStop
                           ? uint32_t(static_cast<const Order_stop*>(stop)->order().id())
                           : uint32_t(instance.size()));
    }
    path.push_back(0);
    WriteTour("MERIDANE_ONE_ROUTE_TOUR_DIR", instance, path);
    ReportClosedTour(state, instance, optimum, path);
}

int32_t MaxCities() {
    if (const char* limit = std::getenv("MERIDANE_ONE_ROUTE_MAX_CITIES");
        limit != nullptr && *limit != '\0') {
        return std::atoi(limit);
    }
    return 300;
}

// One benchmark per instance of data/tsp within the limit, smallest first.
const bool kRegistered = [] {
    RegisterTsplibBenchmarks("BM_OneRoute_ClosedTour", BM_OneRoute_ClosedTour, MaxCities());
    return true;
}();

}  // namespace
}  // namespace meridane::VRP
