// The engine's travelling-salesman solver on every TSPLIB instance of the shared data, as a closed tour from
// city 1 with the folder's default settings. Each instance reports its tour length (recomputed from the
// instance), the proven optimum and the excess over it in percent, beside the time of one solve.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "route/ImpedanceCalc.h"
#include "tests/vrp/support/Instances.h"
#include "vrp/engine/Depot.h"
#include "vrp/engine/Folder.h"
#include "vrp/engine/SimpleTsp.h"

namespace meridane::VRP {
namespace {

std::filesystem::path DataDirectory() {
    if (const char* dir = std::getenv("MERIDANE_DATA_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    return std::filesystem::path(MERIDANE_SOURCE_DIR) / ".." / "shared" / "data";
}

// TSPLIB's rounded Euclidean distance as travel time and distance, computed on demand.
class TsplibImpedance final : public Impedance_calc {
public:
    explicit TsplibImpedance(const vrptest::TspInstance& instance) : instance_(instance) {}

    bool no_per_stop_delay() override { return true; }

    bool query(uint32_t from, uint32_t to, double& time, double& distance) override {
        time = distance = static_cast<double>(instance_.distance(int32_t(from), int32_t(to)));
        return true;
    }

private:
    const vrptest::TspInstance& instance_;
};

// "name : value" lines of TSPLIB's table of optima.
std::map<std::string, int64_t> ReadOptima(const std::filesystem::path& path) {
    std::map<std::string, int64_t> optima;
    std::ifstream in(path);
    std::string name, colon;
    int64_t value = 0;
    while (in >> name >> colon >> value) {
        optima[name] = value;
    }
    return optima;
}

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
    // The length is recomputed from the instance, over a tour that must visit every city once.
    std::vector<int32_t> cities(tour.begin(), tour.end() - 1);
    std::vector<int32_t> seen(size_t(instance.size()), 0);
    for (const int32_t city : cities) {
        ++seen[size_t(city)];
    }
    if (tour.size() != size_t(instance.size()) + 1 || tour.back() != 0 ||
        std::count(seen.begin(), seen.end(), 1) != instance.size()) {
        state.SkipWithError("the tour is not a closed tour through every city");
        return;
    }
    const int64_t length = instance.tour_length(cities);
    const double excess = 100.0 * double(length - optimum) / double(optimum);
    state.counters["cities"] = instance.size();
    state.counters["excess_pct"] = excess;
    // Counters round to six digits; the label keeps the lengths whole.
    std::ostringstream label;
    label << "length " << length << ", optimum " << optimum << ", excess " << std::fixed
          << std::setprecision(2) << excess << "%";
    state.SetLabel(label.str());
}

// Registers one benchmark per instance of data/tsp, smallest first.
const bool kRegistered = [] {
    const std::filesystem::path folder = DataDirectory() / "tsp";
    const auto optima = ReadOptima(folder / "bestSolutions.txt");
    struct Case {
        std::unique_ptr<vrptest::TspInstance> instance;
        int64_t optimum;
    };
    static std::vector<Case> cases;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().extension() != ".tsp") {
            continue;
        }
        std::string error;
        auto instance = vrptest::ReadTsplib(entry.path().string(), error);
        const auto optimum = optima.find(entry.path().stem().string());
        if (!instance || optimum == optima.end()) {
            std::cerr << "*** bench_vrp: " << entry.path()
                      << " skipped: " << (instance ? "no optimum in bestSolutions.txt" : error) << "\n";
            continue;
        }
        cases.push_back({std::make_unique<vrptest::TspInstance>(std::move(*instance)), optimum->second});
    }
    if (cases.empty()) {
        std::cerr << "*** bench_vrp: no TSPLIB instance under " << folder
                  << "; set MERIDANE_DATA_DIR to the shared data directory.\n";
    }
    std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) {
        return a.instance->size() != b.instance->size() ? a.instance->size() < b.instance->size()
                                                        : a.instance->name < b.instance->name;
    });
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(("BM_SimpleTsp_ClosedTour/" + c.instance->name).c_str(),
                                     BM_SimpleTsp_ClosedTour, std::cref(*c.instance), c.optimum)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
}  // namespace meridane::VRP
