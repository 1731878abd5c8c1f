// The route's stop sequence as insertion and moves drive it: a full evaluation of a route of n orders, one
// insertion and removal in the middle (each ends with an evaluation), the dynamic seed zone's added
// penalty, and a trial insertion in the middle under each time-window setting, as the route grows.

#include <cmath>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/vrp/Require.h"
#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/SeedZone.h"
#include "vrp/engine/model/Window.h"

namespace meridane::VRP {
namespace {

// Planar points by node id; time and distance are the Euclidean length.
class PointImpedance final : public Impedance_calc {
public:
    explicit PointImpedance(std::vector<std::pair<double, double>> points) : points_(std::move(points)) {}

    bool no_per_stop_delay() override { return true; }

    bool query(uint32_t from, uint32_t to, double& time, double& distance) override {
        const auto& a = points_[from];
        const auto& b = points_[to];
        time = distance = std::hypot(a.first - b.first, a.second - b.second);
        return true;
    }

private:
    std::vector<std::pair<double, double>> points_;
};

struct Problem {
    std::unique_ptr<PointImpedance> calc;
    std::unique_ptr<Folder> folder;
    Route* route = nullptr;
    Order* spare = nullptr;

    explicit Problem(int32_t orders, uint32_t twKind = 0) {
        std::mt19937 random(42);
        std::uniform_real_distribution<double> coordinate(0.0, 1000.0);
        std::vector<std::pair<double, double>> points(size_t(orders) + 2);
        for (auto& p : points) {
            p = {coordinate(random), coordinate(random)};
        }
        calc = std::make_unique<PointImpedance>(points);
        folder = std::make_unique<Folder>(Folder::kPlanar, 1, twKind, nullptr);
        Depot* depot = folder->add_depot(0);
        depot->node = 0;
        route = folder->add_route(1, calc.get());
        route->start_depot = route->end_depot = depot;
        bench::Require(route->update_depot_stops());
        route->MaxOrderCount = orders + 1;
        bench::Require(route->set_max_orders(2 * orders + 9) == kOk);
        route->latest_start = kOpen;
        route->sequence()->set_zone(Seed_zone::create(*folder, Seed_zone::kDynamic, orders + 1));
        // The violation bits do not matter for what is timed.
        std::ignore = route->sequence()->init_empty();
        for (int32_t i = 1; i <= orders + 1; ++i) {
            Order* order = folder->add_order(i);
            order->node = i;
            order->x = points[size_t(i)].first;
            order->y = points[size_t(i)].second;
            order->SetSvcTime(5.0);
            // Wide windows: every order can be served, and the time-window algorithms do all their work.
            const Window window{0.0, 1e7, 2e7};
            order->SetTW(1, &window);
            if (i <= orders) {
                order->stop->position = route->sequence()->count() - 1;
                // The violation bits do not matter for what is timed.
                std::ignore = route->sequence()->insert_stop(order->stop);
            } else {
                spare = order;
            }
        }
    }
};

void BM_EvaluateRoute(benchmark::State& state) {
    Problem p(int32_t(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.route->sequence()->evaluate(true));
    }
    state.SetComplexityN(state.range(0));
}

void BM_InsertAndRemoveInTheMiddle(benchmark::State& state) {
    Problem p(int32_t(state.range(0)));
    Route_segment& sequence = *p.route->sequence();
    const int32_t middle = sequence.count() / 2;
    for (auto _ : state) {
        p.spare->stop->position = middle;
        benchmark::DoNotOptimize(sequence.insert_stop(p.spare->stop));
        benchmark::DoNotOptimize(sequence.remove_stop_at(middle));
    }
    state.SetComplexityN(state.range(0));
}

void BM_SeedZoneAddedPenalty(benchmark::State& state) {
    Problem p(int32_t(state.range(0)));
    const Zone& zone = *p.route->sequence()->zone();
    Stop* added[] = {p.spare->stop};
    for (auto _ : state) {
        double x = 0.0;
        double y = 0.0;
        benchmark::DoNotOptimize(zone.evaluate_with(added, 1, x, y));
    }
    state.SetComplexityN(state.range(0));
}

// The legs and breaks, then the time-window part, of inserting the spare order in the middle.
void TrialInsertions(benchmark::State& state, Problem& p) {
    Route_segment& sequence = *p.route->sequence();
    const int32_t middle = sequence.count() / 2;
    p.spare->stop->prepare_for_route();
    for (auto _ : state) {
        Time_block record;
        uint32_t bits = sequence.evaluate_insertion_times(p.spare->stop, middle, record);
        bits |= sequence.evaluate_stop_insertion(p.spare->stop, middle, record);
        benchmark::DoNotOptimize(bits);
    }
    state.SetComplexityN(state.range(0));
}

// The second argument is the time-window setting (0 none, 1 soft, 2 hard, 3 two windows).
void BM_TrialInsertion(benchmark::State& state) {
    Problem p(int32_t(state.range(0)), uint32_t(state.range(1)));
    TrialInsertions(state, p);
}

// The same insertion of an order whose only window has closed before the vehicle can get there: the hard
// and two-window settings refuse it.
void BM_TrialInsertionMissed(benchmark::State& state) {
    Problem p(int32_t(state.range(0)), uint32_t(state.range(1)));
    const Window closed{0.0, 1.0, 1.0};
    p.spare->SetTW(1, &closed);
    TrialInsertions(state, p);
}

BENCHMARK(BM_EvaluateRoute)->RangeMultiplier(4)->Range(8, 2048)->Complexity();
BENCHMARK(BM_InsertAndRemoveInTheMiddle)->RangeMultiplier(4)->Range(8, 2048)->Complexity();
BENCHMARK(BM_SeedZoneAddedPenalty)->RangeMultiplier(4)->Range(8, 2048)->Complexity();
BENCHMARK(BM_TrialInsertion)->ArgsProduct({{8, 128, 2048}, {0, 1, 2, 3}});
BENCHMARK(BM_TrialInsertionMissed)->ArgsProduct({{8, 128, 2048}, {2, 3}});

}  // namespace
}  // namespace meridane::VRP
