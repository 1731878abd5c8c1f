/*
 * Loads the TSPLIB instances with their optima, registers a benchmark for each one within a size
 * limit, and turns a solved path into counters, a label and, on request, a file. The first call of
 * TsplibCases reads the folder and keeps the sorted list until the program ends; registered
 * benchmarks hold references into that list. After its timed loop a benchmark hands over its path,
 * which has city 0 at both ends.
 */
#include "bench/vrp/TsplibCases.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/SharedDataFolder.h"

namespace meridane::VRP {

namespace {

// "name : value" lines of TSPLIB's table of optima.
std::map<std::string, int64_t> ReadOptima(const std::filesystem::path& path) {
    std::map<std::string, int64_t> optima;
    std::ifstream in(path);
    std::string name, colon;
    int64_t value = 0;
    // White space must stand on both sides of the colon, as each line is read as three words.
    // Reading stops at the first entry that does not fit, and a repeated name keeps its last
    // value.
    while (in >> name >> colon >> value) {
        optima[name] = value;
    }
    return optima;
}

std::vector<TsplibCase> ReadCases() {
    const std::filesystem::path folder = testsupport::SharedDataFolder() / "tsp";
    const auto optima = ReadOptima(folder / "bestSolutions.txt");
    std::vector<TsplibCase> cases;
    std::error_code ignored;
    // With the error code, a missing folder gives an empty range instead of an exception, and the
    // message for an empty list below then reports it.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().extension() != ".tsp") {
            continue;
        }
        std::string error;
        auto instance = vrptest::ReadTsplib(entry.path().string(), error);
        // The optimum is looked up by file name without its extension, not by the name inside the
        // instance: a280.tsp needs an entry a280.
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
    // Directory order is unspecified, so equal sizes are ordered by name to keep the benchmark
    // order the same from run to run.
    std::sort(cases.begin(), cases.end(), [](const TsplibCase& a, const TsplibCase& b) {
        return a.instance->size() != b.instance->size() ? a.instance->size() < b.instance->size()
                                                        : a.instance->name < b.instance->name;
    });
    return cases;
}

}  // namespace

const std::vector<TsplibCase>& TsplibCases() {
    // Built on first use because the benchmarks register while namespace-scope variables are being
    // initialised; a plain global here might not be constructed yet at that point.
    static const std::vector<TsplibCase> cases = ReadCases();
    return cases;
}

void RegisterTsplibBenchmarks(const std::string& prefix, TsplibBenchmark run, int32_t maxCities) {
    for (const TsplibCase& c : TsplibCases()) {
        if (c.instance->size() > maxCities) {
            continue;
        }
        // The instance goes by reference, which holds because the static list is never changed.
        // One iteration matters to OneRouteBench.cpp, which builds its folder outside the timed
        // loop: a second solve would start from the finished tour.
        benchmark::RegisterBenchmark((prefix + "/" + c.instance->name).c_str(), run, std::cref(*c.instance),
                                     c.optimum)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

void ReportClosedTour(benchmark::State& state,
                      const vrptest::TspInstance& instance,
                      int64_t optimum,
                      const std::vector<uint32_t>& path) {
    // The length is recomputed from the instance, over a tour that must visit every city once.
    std::vector<int32_t> cities(path.begin(), path.end() - (path.empty() ? 0 : 1));
    // Visits per city. For five cities, the path 0 3 3 4 2 0 gives city 3 two visits and city 1
    // none, so only three cities count exactly one and the tour is refused.
    std::vector<int32_t> seen(size_t(instance.size()), 0);
    for (const int32_t city : cities) {
        if (city >= 0 && city < instance.size()) {
            ++seen[size_t(city)];
        }
    }
    // The size test comes first so that front() and back() are not called on an empty path.
    if (path.size() != size_t(instance.size()) + 1 || path.front() != 0 || path.back() != 0 ||
        std::count(seen.begin(), seen.end(), 1) != instance.size()) {
        state.SkipWithError("the tour is not a closed tour through every city");
        return;
    }
    const int64_t length = instance.tour_length(cities);
    // A length of 10250 against an optimum of 10000 gives 2.5; the optimum must not be zero.
    const double excess = 100.0 * double(length - optimum) / double(optimum);
    state.counters["cities"] = instance.size();
    state.counters["excess_pct"] = excess;
    // Counters round to six digits; the label keeps the lengths whole.
    std::ostringstream label;
    label << "length " << length << ", optimum " << optimum << ", excess " << std::fixed
          << std::setprecision(2) << excess << "%";
    state.SetLabel(label.str());
}

void WriteTour(const char* folderVariable,
               const vrptest::TspInstance& instance,
               const std::vector<uint32_t>& path) {
    const char* dir = std::getenv(folderVariable);
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    // The folder is not created here, and an existing tour file is replaced. Cities are written as
    // numbered in the path, from 0, with the closing 0 included.
    std::ofstream out(std::filesystem::path(dir) / (instance.name + ".tour"));
    for (const uint32_t city : path) {
        out << city << "\n";
    }
}

}  // namespace meridane::VRP
