// The scheduler over long sequences of stops with one or two windows each and a free side at every stop,
// as the curb-approach resolution hands it a route: time per solve as the sequence grows.

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "route/PiecewiseLinearScheduler.h"
#include "route/types/TimeWindowPair.h"

namespace meridane {
namespace {

// Windows that open in order along the route, some with a second window later in the day.
std::vector<SchedulerStop> MakeRoute(int32_t count) {
    std::mt19937 random(42);
    std::uniform_real_distribution<double> leg(1.0, 10.0);
    std::uniform_int_distribution<int32_t> coin(0, 3);
    std::vector<SchedulerStop> stops(static_cast<size_t>(count));
    double clock = 0.0;
    for (SchedulerStop& stop : stops) {
        stop.option = 3;
        stop.costFirstToFirst = leg(random);
        stop.costFirstToRight = leg(random);
        stop.costRightToFirst = leg(random);
        stop.costRightToRight = leg(random);
        clock += 5.0;
        stop.windowCount = coin(random) == 0 ? 2 : 1;
        stop.windowStarts[0] = clock;
        stop.windowEnds[0] = clock + 20.0;
        stop.windowLatest[0] = coin(random) == 0 ? kOpenTime : clock + 30.0;
        if (stop.windowCount == 2) {
            stop.windowLatest[0] = clock + 30.0;
            stop.windowStarts[1] = clock + 60.0;
            stop.windowEnds[1] = clock + 80.0;
            stop.windowLatest[1] = kOpenTime;
        }
    }
    return stops;
}

void BM_ScheduleRoute(benchmark::State& state) {
    const std::vector<SchedulerStop> route = MakeRoute(static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<SchedulerStop> stops = route;
        bool solved = false;
        double cost = 0.0;
        PiecewiseLinearScheduler::Solve(10.0, -1.0, -1.0, static_cast<int32_t>(stops.size()), stops.data(),
                                        &solved, &cost);
        benchmark::DoNotOptimize(cost);
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_ScheduleRoute)->RangeMultiplier(4)->Range(8, 2048)->Complexity();

}  // namespace
}  // namespace meridane
