#pragma once

// The TSPLIB instances of the shared data that the engine's one-route benchmarks solve as closed tours, and
// how a benchmark reports a tour: its length recomputed from the instance, the proven optimum and the excess
// over it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/support/vrp/Instances.h"
#include "vrp/engine/ImpedanceCalc.h"

namespace meridane::VRP {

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

struct TsplibCase {
    std::unique_ptr<vrptest::TspInstance> instance;
    int64_t optimum;
};

// Every instance of data/tsp (MERIDANE_DATA_DIR, else the shared data beside the project) that has an
// optimum in its bestSolutions.txt, smallest first; read once. Files that cannot be used are named on
// standard error.
const std::vector<TsplibCase>& TsplibCases();

// Registers the benchmark once per instance of TsplibCases() with at most maxCities cities, named
// prefix/instance, one iteration each, in milliseconds.
using TsplibBenchmark = void (*)(benchmark::State&, const vrptest::TspInstance&, int64_t);
void RegisterTsplibBenchmarks(const std::string& prefix, TsplibBenchmark run, int32_t maxCities);

// Sets the state's counters and label from a path of cities that must run from city 0 through every other
// city once back to city 0; an error on the state when it does not.
void ReportClosedTour(benchmark::State& state,
                      const vrptest::TspInstance& instance,
                      int64_t optimum,
                      const std::vector<uint32_t>& path);

// Writes the path (one city a line) to instance.tour in the folder that the environment variable names, for
// comparing the tours of two builds; nothing when the variable is unset or empty.
void WriteTour(const char* folderVariable,
               const vrptest::TspInstance& instance,
               const std::vector<uint32_t>& path);

}  // namespace meridane::VRP
