// The hierarchical mode of the search engine on porto given three levels by the speeds of its roads (the
// lengths of porto.gr over the travel times of porto-t.gr), timed on the 100 x 100 matrix of the exact
// benchmark beside the exact mode and 100 Boost.Graph one-to-all runs, with the relative excess of its costs
// over the exact ones. The roads cost their lengths, as in the exact benchmark, or their travel times, the
// cost a hierarchy of speeds serves: a fast road is then also a cheap one. Each is timed with the callers'
// default climbing settings and with faster climbs. Both engine modes keep the full matrix, so that the
// costs can be read back; the hierarchical mode is also timed without it, when the destination searches
// file remaining costs instead of marking the chains to follow. BM_Hierarchy_SideBySide prints the ratios
// and the excess.

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/model/DimacsParser.h"
#include "platform/hxcore/string.h"

#include "bench/host/RoadSearches.h"
#include "search/MultiAStarEngine.h"
#include "solver/SearchLocation.h"

namespace meridane {
namespace {

constexpr int32_t kMatrixSize = 100;

// What the roads cost.
enum class RoadCost {
    kLength = 0,
    kTime = 1
};

// Porto with its roads' levels: 80 km/h and more level 1, 45 km/h and more level 2, the rest level 3. Level 1
// alone falls apart into short pieces; levels 1 and 2 together are one piece but for a few per cent.
struct LevelledRoad {
    explicit LevelledRoad(RoadCost cost) {
        model = host::bench::LevelledRoadNetwork(cost == RoadCost::kTime, &error);
        if (!model) {
            return;
        }
        if (FAILED(host::CreateNetworkDataset(model, nullptr, u"Levelled", dataset.GetAddressOf()))) {
            error = "the network could not be published";
            model.reset();
        }
    }

    std::shared_ptr<const host::NetworkModel> model;
    ComPtr<INetworkDataset> dataset;
    std::string error;
};

LevelledRoad& Road(RoadCost cost) {
    static LevelledRoad byLength(RoadCost::kLength);
    static LevelledRoad byTime(RoadCost::kTime);
    return cost == RoadCost::kLength ? byLength : byTime;
}

solver::SearchLocation AtJunction(int32_t eid, int32_t index) {
    solver::SearchLocation location;
    location.ElementType = solver::SearchLocation::kJunction;
    location.ElementEID = eid;
    location.Index = index;
    location.SideAlong = location.SideAgainst = 1;
    return location;
}

double MillisecondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One engine over a forward star of its own, searching by the hierarchy or not.
class MatrixEngine {
public:
    bool Open(
        LevelledRoad& road, bool hierarchical, bool fullMatrix, int32_t transitions, int32_t scannedEdges) {
        ComPtr<INetwork> network;
        road.dataset->QueryInterface(IID_PPV_ARGS(network.GetAddressOf()));
        if (!network || FAILED(network->CreateForwardStar(star_.GetAddressOf()))) {
            return false;
        }
        if (hierarchical) {
            ComPtr<INetworkAttribute> levels;
            if (FAILED(road.dataset->get_AttributeByName(HxCore::BString(u"RoadClass"),
                                                         levels.GetAddressOf())) ||
                FAILED(star_->putref_HierarchyAttribute(levels.Get()))) {
                return false;
            }
        }
        engine_ = std::make_unique<MultiAStarEngine>();
        const int32_t ids[] = {road.model->AttributeIdBase()};
        if (FAILED(engine_->Initialize(star_.Get(), ids, {}, {}, 3, 10.0, transitions, scannedEdges, 0.0,
                                       100))) {
            return false;
        }
        engine_->FullMatrix = fullMatrix ? 1 : 0;
        return true;
    }

    bool Solve(const std::vector<solver::SearchLocation>& origins,
               const std::vector<solver::SearchLocation>& destinations) {
        return SUCCEEDED(engine_->Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0,
                                        nullptr, nullptr, nullptr, nullptr, nullptr));
    }

    double Cost(int32_t origin, int32_t destination) const {
        uint64_t record = 0;
        double cost = DBL_MAX;
        engine_->GetResult(origin, destination, &record, &cost);
        return cost;
    }

    const MultiAStarEngine& Engine() const noexcept { return *engine_; }

private:
    ComPtr<IForwardStar> star_;
    std::unique_ptr<MultiAStarEngine> engine_;
};

// Records scanned per search of each side in the last solve.
void PrintScans(const char* name, const MultiAStarEngine& engine) {
    const OriginStats& origins = engine.OriginStatistics;
    const DestStats& destinations = engine.DestStatistics;
    const auto perOrigin = origins.FullOriginSearchCount > 0
                               ? static_cast<double>(origins.ScannedEdgeCount) / origins.FullOriginSearchCount
                               : 0.0;
    const auto perDestination = engine.DestinationEntries.empty()
                                    ? 0.0
                                    : static_cast<double>(destinations.ScannedEdgeCount) /
                                          static_cast<double>(engine.DestinationEntries.size());
    std::printf("%s: %.0f records scanned per origin search, %.0f per destination search\n", name, perOrigin,
                perDestination);
}

// The matrix of the exact benchmark: origins and destinations drawn alternately from one seeded generator.
void DrawMatrix(const host::NetworkModel& model,
                std::vector<solver::SearchLocation>* origins,
                std::vector<solver::SearchLocation>* destinations) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int32_t> pick(1, model.JunctionCount());
    for (int32_t k = 0; k < kMatrixSize; ++k) {
        origins->push_back(AtJunction(pick(random), k + 1));
        destinations->push_back(AtJunction(pick(random), 1000 + k));
    }
}

void BM_Hierarchy_SideBySide(benchmark::State& state) {
    const auto cost = static_cast<RoadCost>(state.range(0));
    LevelledRoad& road = Road(cost);
    if (!road.model) {
        state.SkipWithError(road.error.c_str());
        return;
    }
    std::vector<solver::SearchLocation> origins;
    std::vector<solver::SearchLocation> destinations;
    DrawMatrix(*road.model, &origins, &destinations);
    MatrixEngine exact;
    MatrixEngine hierarchical;
    MatrixEngine hierarchicalCosts;
    // The climbing settings: the transitions and the scanned records a search needs to ascend a level.
    const auto transitions = static_cast<int32_t>(state.range(1));
    const auto scannedEdges = static_cast<int32_t>(state.range(2));
    if (!exact.Open(road, false, true, transitions, scannedEdges) ||
        !hierarchical.Open(road, true, true, transitions, scannedEdges) ||
        !hierarchicalCosts.Open(road, true, false, transitions, scannedEdges)) {
        state.SkipWithError("an engine did not initialise");
        return;
    }
    host::bench::BoostSearch boost(*road.model);
    double exactMs = 0.0;
    double hierarchicalMs = 0.0;
    double costsOnlyMs = 0.0;
    double boostMs = 0.0;
    bool failed = false;
    for (auto _ : state) {
        exactMs += MillisecondsOf([&] { failed = !exact.Solve(origins, destinations) || failed; });
        hierarchicalMs +=
            MillisecondsOf([&] { failed = !hierarchical.Solve(origins, destinations) || failed; });
        costsOnlyMs +=
            MillisecondsOf([&] { failed = !hierarchicalCosts.Solve(origins, destinations) || failed; });
        boostMs += MillisecondsOf([&] {
            for (const solver::SearchLocation& origin : origins) {
                boost.Run(static_cast<int32_t>(origin.ElementEID));
            }
        });
    }
    if (failed) {
        state.SkipWithError("a solve failed");
        return;
    }
    // The excess of the hierarchical costs over the exact ones, over the pairs the exact mode reaches.
    double sum = 0.0;
    double worst = 0.0;
    int32_t pairs = 0;
    int32_t unreached = 0;
    int32_t below = 0;
    for (int32_t o = 0; o < kMatrixSize; ++o) {
        for (int32_t d = 0; d < kMatrixSize; ++d) {
            const double want = exact.Cost(o, d);
            if (!(want < DBL_MAX) || want <= 0.0) {
                continue;
            }
            const double got = hierarchical.Cost(o, d);
            if (!(got < DBL_MAX)) {
                ++unreached;
                continue;
            }
            const double excess = (got - want) / want;
            below += excess < -1e-9 ? 1 : 0;
            sum += excess;
            worst = std::max(worst, excess);
            ++pairs;
        }
    }
    const double mean = pairs > 0 ? sum / pairs : 0.0;
    PrintScans("exact", exact.Engine());
    PrintScans("hierarchical", hierarchical.Engine());
    PrintScans("hierarchical without the full matrix", hierarchicalCosts.Engine());
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["exact_ms"] = exactMs / iterations;
    state.counters["hierarchical_ms"] = hierarchicalMs / iterations;
    state.counters["costs_only_ms"] = costsOnlyMs / iterations;
    state.counters["boost100_ms"] = boostMs / iterations;
    state.counters["mean_excess_pct"] = 100.0 * mean;
    state.counters["worst_excess_pct"] = 100.0 * worst;
    std::printf(
        "roads by %s, %d transitions and %d scanned records to ascend: hierarchical 100 x 100 (full matrix) "
        "%.1f ms: "
        "exact / hierarchical %.2f (goal 5), hierarchical / "
        "100 "
        "Boost.Graph runs %.2f; without the full matrix %.1f ms (exact / that %.2f); excess over exact: mean "
        "%.3f%% (goal under 2%%), worst %.2f%%, %d pairs, %d unreached, %d below exact\n",
        cost == RoadCost::kLength ? "length" : "time", transitions, scannedEdges, hierarchicalMs / iterations,
        exactMs / hierarchicalMs, hierarchicalMs / boostMs, costsOnlyMs / iterations, exactMs / costsOnlyMs,
        100.0 * mean, 100.0 * worst, pairs, unreached, below);
}

// By length, then by time: the callers' default climbing settings, then faster climbs.
BENCHMARK(BM_Hierarchy_SideBySide)
    ->ArgNames({"cost", "transitions", "scans"})
    ->Args({0, 16, 2000})
    ->Args({0, 8, 250})
    ->Args({1, 16, 2000})
    ->Args({1, 8, 250})
    ->Args({1, 6, 250})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace meridane
