// The engine's travelling-salesman solver on every TSPLIB instance of the shared data, as a closed tour from
// city 1 with the folder's default settings. Each instance reports its tour length (recomputed from the
// instance), the proven optimum and the excess over it in percent, beside the time of one solve. When
// MERIDANE_SIMPLE_TSP_TOUR_DIR names a folder, each solve writes its tour there (instance.tour, one city a
// line).

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/vrp/TsplibCases.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/search/SimpleTsp.h"

namespace meridane::VRP {
namespace {

void BM_SimpleTsp_ClosedTour(benchmark::State& state, const vrptest::TspInstance& instance, int64_t optimum) {
    TsplibImpedance calc(instance);
    Folder folder(Folder::kPlanar, 0, 0, nullptr);
    Depot* depot = folder.add_depot(0);
    depot->node = 0;
    Route* route = folder.add_route(1, &calc);
    route->start_depot = route->end_depot = depot;
    route->MaxOrderCount = instance.size();
    std::vector<uint32_t> nodes;
    for (int32_t city = 1; city < instance.size(); ++city) {
        nodes.push_back(uint32_t(city));
    }
    Simple_TSP solver;
    if (solver.init(*route) != kOk) {
        state.SkipWithError("the solver refused the default settings");
        return;
    }
    Tsp_vector<uint32_t> tour;
    for (auto _ : state) {
        benchmark::DoNotOptimize(solver.solve(nodes, tour, 0.0));
    }
    const std::vector<uint32_t> path(tour.begin(), tour.end());
    WriteTour("MERIDANE_SIMPLE_TSP_TOUR_DIR", instance, path);
    ReportClosedTour(state, instance, optimum, path);
}

// One benchmark per instance of data/tsp, smallest first.
const bool kRegistered = [] {
    RegisterTsplibBenchmarks("BM_SimpleTsp_ClosedTour", BM_SimpleTsp_ClosedTour, INT32_MAX);
    return true;
}();

}  // namespace
}  // namespace meridane::VRP
